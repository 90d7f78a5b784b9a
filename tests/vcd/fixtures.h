// Test fixtures of the Video-CD image tests: a scratch folder, MPEG streams made by ffmpeg at
// test time, a recorder of message boxes, and readers of files and image sectors.
#ifndef QM_TESTS_VCD_FIXTURES_H
#define QM_TESTS_VCD_FIXTURES_H

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/control.h"

namespace vcdtest {

namespace fs = std::filesystem;

constexpr std::size_t kPack = 2324;
constexpr std::size_t kSector = 2048;

// The process's scratch folder, removed at exit.
inline const fs::path& ScratchDir() {
  struct Dir {
    fs::path path;
    Dir() {
      path = fs::temp_directory_path() / ("qm_vcd_test_" + std::to_string(::getpid()));
      fs::create_directories(path);
    }
    ~Dir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static Dir dir;
  return dir.path;
}

inline std::string Scratch(const std::string& name) { return (ScratchDir() / name).string(); }

inline bool HaveTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string RunAndCapture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    ::pclose(pipe);
  }
  return out;
}

// An MPEG stream of `seconds` seconds made by ffmpeg for `target` ("ntsc-vcd", "pal-svcd");
// made once per name. Empty when ffmpeg is missing or fails.
inline std::string FfmpegStream(const std::string& name, const std::string& target, int seconds,
                                const std::string& extra = "") {
  const std::string path = Scratch(name);
  if (fs::exists(path)) return path;
  if (!HaveTool("ffmpeg")) return "";
  const bool svcd = target.find("svcd") != std::string::npos;
  const std::string video = svcd ? "size=480x576:rate=25" : "size=352x240:rate=29.97";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=" +
                              std::to_string(seconds) + ":" + video + " -f lavfi -i sine=duration=" +
                              std::to_string(seconds) + " -target " + target + " " + extra + " '" + path +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}

inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw 2352-byte Mode 2 sectors carrying the packs: sync, header, subheader, the pack, EDC.
inline std::vector<std::uint8_t> AsRawSectors(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + kPack <= stream.size(); at += kPack) {
    const std::uint8_t head[24] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                   0x00, 0x02, 0x00, 0x02, 0x01, 0x01, 0x62, 0x0F, 0x01, 0x01, 0x62, 0x0F};
    out.insert(out.end(), head, head + 24);
    out.insert(out.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + kPack));
    out.insert(out.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  }
  return out;
}

// Every message box shown while it lives, texts in UTF-8.
class BoxRecorder {
 public:
  struct Box {
    std::string text, caption;
    std::uint32_t flags;
    void* owner;
  };
  BoxRecorder() { qm_set_message_sink(&BoxRecorder::Sink, this); }
  ~BoxRecorder() { qm_set_message_sink(nullptr, nullptr); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;
  const std::vector<Box>& boxes() const { return boxes_; }
  // The package's console lines, each with its line end.
  const std::string& lines() const { return lines_; }
  void clear() { boxes_.clear(); }

 private:
  // The package's console lines come through the same sink; they are no boxes.
  static int Sink(void* context, void* owner, const char* text, const char* caption, std::uint32_t flags) {
    auto* self = static_cast<BoxRecorder*>(context);
    if ((flags & QM_MESSAGE_LINE) != 0)
      self->lines_ += std::string(text) + "\n";
    else
      self->boxes_.push_back({text, caption, flags, owner});
    return 1;
  }
  std::vector<Box> boxes_;
  std::string lines_;
};

// Big- and little-endian reads, independent of the code under test.
inline std::uint32_t Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
inline std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Be32(const std::uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }
inline std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

}  // namespace vcdtest

#endif
