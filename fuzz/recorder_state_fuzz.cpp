// The virtual recorder's state file: OpenState over any text either loads a disc that then
// answers the reads and queries a program makes, or refuses the file with a reason; it
// never reads outside the disc's image or trusts a count it did not check. The state names
// its image ("image disc.bin"); beside it lies an image of 8 MiB of zeros, made anew for
// every input.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vdrive/virtual_recorder.h"

namespace {

// READ TOC, READ DISC INFORMATION, READ TRACK INFORMATION of the first track, READ CD of
// block 0, READ(10) of block 0: what every program asks of a loaded disc.
const std::uint8_t kQueries[][12] = {
    {0x43, 0x02, 0x00, 0, 0, 0, 0, 0x08, 0x00, 0, 0, 0},
    {0x51, 0x00, 0, 0, 0, 0, 0, 0x00, 0x22, 0, 0, 0},
    {0x52, 0x01, 0, 0, 0, 0x01, 0, 0x00, 0x30, 0, 0, 0},
    {0xBE, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0xF8, 0, 0},
    {0x28, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0},
};

constexpr off_t kImageBytes = 8 << 20;

// A folder of the fuzzer process's own with the state and its image; removed at exit.
class DiscFolder {
 public:
  DiscFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qmfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
  }
  ~DiscFolder() {
    unlink(State().c_str());
    unlink(Image().c_str());
    rmdir(folder_.c_str());
  }
  std::string State() const { return folder_ + "/disc.qmvr"; }
  std::string Image() const { return folder_ + "/disc.bin"; }

  bool Hold(const std::uint8_t* data, std::size_t size) const {
    std::FILE* state = std::fopen(State().c_str(), "wb");
    if (state == nullptr) return false;
    bool written = size == 0 || std::fwrite(data, 1, size, state) == size;
    if (std::fclose(state) != 0 || !written) return false;
    // Zeros, without taking disk space: cut to nothing, then extended.
    return truncate(Image().c_str(), 0) == 0 || errno == ENOENT ? MakeImage() : false;
  }

 private:
  bool MakeImage() const {
    std::FILE* image = std::fopen(Image().c_str(), "ab");
    if (image == nullptr) return false;
    std::fclose(image);
    return truncate(Image().c_str(), kImageBytes) == 0;
  }
  std::string folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DiscFolder disc;
  if (!disc.Hold(data, size)) return 0;
  qm::vdrive::Config config;
  config.immediateBusyMs = 0;
  qm::vdrive::VirtualRecorder recorder(config);
  if (!recorder.OpenState(disc.State())) return 0;
  recorder.Summary();
  qm_device* device = recorder.Device();
  static std::uint8_t answer[2352];
  for (const auto& cdb : kQueries) {
    qm_scsi_command command{cdb, 12, QM_DATA_IN, answer, sizeof answer, 60};
    qm_scsi_outcome outcome{};
    device->ops->execute(device, &command, &outcome);
  }
  return 0;
}
