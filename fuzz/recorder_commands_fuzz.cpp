// The virtual recorder answering any sequence of command blocks with any data: every
// command is answered, none reads or writes outside its buffers. The input's format is
// recorder_command_records.h's.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz/recorder_command_records.h"
#include "vdrive/virtual_recorder.h"

namespace records = qm::fuzz::recorder_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::vdrive::Config config;
  config.immediateBusyMs = 0;
  qm::vdrive::VirtualRecorder recorder(config);
  qm::vdrive::DiscDescription disc = qm::vdrive::NewDisc(records::kMedia[size % std::size(records::kMedia)]);
  disc.capacity = 4096;  // a small disc keeps each run short
  if (!recorder.Load(disc)) return 0;
  qm_device* device = recorder.Device();

  std::size_t at = 0;
  std::vector<std::uint8_t> buffer;
  for (std::size_t commands = 0; at + records::kHeadBytes <= size && commands < records::kMaxCommands; ++commands) {
    std::uint8_t cdbLength = static_cast<std::uint8_t>(6 + (data[at] & 0x0F));
    std::uint8_t direction = data[at + 1] % 3;
    std::uint32_t length = static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += records::kHeadBytes;
    std::uint8_t cdb[22] = {};
    for (std::uint8_t i = 0; i < cdbLength && at < size; ++i) cdb[i] = data[at++];
    cdb[0] = records::Operation(cdb[0]);
    buffer.assign(length, 0);
    if (direction == QM_DATA_OUT)
      for (std::uint32_t i = 0; i < length && at < size; ++i) buffer[i] = data[at++];
    qm_scsi_command command{cdb, cdbLength, direction, length ? buffer.data() : nullptr, length, 60};
    qm_scsi_outcome outcome{};
    device->ops->execute(device, &command, &outcome);
  }
  return 0;
}
