// The whole stack as a host sees it: libcore.so loaded by the host framework, a virtual
// recorder attached at a free drive letter, the clock instant and every message box
// recorded.
#ifndef QM_TESTS_SUPPORT_STACK_H
#define QM_TESTS_SUPPORT_STACK_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/control.h"
#include "vdrive/virtual_recorder.h"

namespace qm::testing {

struct Box {
  void* owner;
  std::string text;
  std::string caption;
  std::uint32_t flags;
};

// Records every message box while it lives.
class BoxRecorder {
 public:
  BoxRecorder() { qm_set_message_sink(&BoxRecorder::Sink, this); }
  ~BoxRecorder() { qm_set_message_sink(nullptr, nullptr); }
  const std::vector<Box>& Boxes() const { return boxes_; }
  bool Saw(const std::string& text) const {
    for (const Box& box : boxes_)
      if (box.text == text) return true;
    return false;
  }
  void Clear() { boxes_.clear(); }
  // The package's console lines (UTF-8), each with its line end: they come through the same
  // sink, and are no boxes.
  const std::string& Lines() const { return lines_; }

 private:
  static int Sink(void* context, void* owner, const char* text, const char* caption, std::uint32_t flags) {
    auto* self = static_cast<BoxRecorder*>(context);
    if ((flags & QM_MESSAGE_LINE) != 0)
      self->lines_ += std::string(text) + "\n";
    else
      self->boxes_.push_back({owner, text, caption, flags});
    return 1;
  }
  std::vector<Box> boxes_;
  std::string lines_;
};

class Stack {
 public:
  // Attaches a recorder with the given medium, then loads the package.
  explicit Stack(const vdrive::DiscDescription& medium, vdrive::Config config = {}) : recorder_(config) {
    qm_set_clock_instant(1);
    loaded_ = recorder_.Load(medium).ok;
    letter_ = qm_first_free_letter();
    attached_ = letter_ != 0 && qm_attach_device(letter_, recorder_.Device());
    std::string error;
    hostLoaded_ = host_.Load(QM_CORE_PATH, &error);
    if (!hostLoaded_) ADD_FAILURE() << error;
  }
  ~Stack() {
    host_.Unload();
    if (attached_) qm_detach_device(letter_);
    qm_set_clock_instant(0);
  }

  bool Ready() const { return loaded_ && attached_ && hostLoaded_; }
  char Letter() const { return letter_; }
  vdrive::VirtualRecorder& Recorder() { return recorder_; }
  qm::host::Host& Host() { return host_; }
  BoxRecorder& Boxes() { return boxes_; }

  template <class T>
  T* Create(std::uint32_t classId) {
    return host_.Create<T>(classId);
  }

 private:
  BoxRecorder boxes_;
  vdrive::VirtualRecorder recorder_;
  qm::host::Host host_;
  char letter_ = 0;
  bool loaded_ = false;
  bool attached_ = false;
  bool hostLoaded_ = false;
};

// A folder of its own under the build tree's temporary folder, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& file) const { return path_ + "/" + file; }

 private:
  std::string path_;
};

// A scratch prefix holding the build as `cmake --install` lays it out, for tests that run
// the installed programs as a person does; the install's status and output.
ScratchFolder* InstallBuild(const std::string& name, int* status, std::string* output);

// Runs a shell command; its standard output, and the exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr);
bool HaveTool(const std::string& tool);
// Sleeps on the platform clock (instant in these tests).
void SleepOnTheClock(unsigned milliseconds);

// MPEG streams made by ffmpeg with 2324-byte packs: "ntsc-vcd", "pal-vcd", "pal-svcd", ...
// Made once per process into a shared folder; empty when ffmpeg fails.
std::string MakeStream(const std::string& target, double seconds, const std::string& name);

// The whole content of a file (empty when it cannot be read).
inline std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qm::testing

#endif
