// The virtual recorder's state file: OpenState over any bytes either loads a disc that then
// answers the reads and queries a program makes, or refuses the file with a reason; it
// never reads outside the file's sectors or trusts a count it did not check.
#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_file.h"
#include "recorder/virtual_recorder.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qm::fuzz::ScratchFile file(".qmvr");
  if (!file.Hold(data, size)) return 0;
  qm::recorder::Config config;
  config.immediateBusyMs = 0;
  qm::recorder::VirtualRecorder recorder(config);
  if (!recorder.OpenState(file.Path())) return 0;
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
