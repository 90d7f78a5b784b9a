// The virtual recorder answering any sequence of command blocks with any data: every
// command is answered, none reads or writes outside its buffers.
//
// Input: repeated records of [CDB length (low 4 bits + 6)] [direction] [data length, 2
// bytes] [CDB bytes] [data bytes for data-out]. A first CDB byte below 0x80 picks one of
// the operation codes a recorder knows, so that most commands reach a handler.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recorder/virtual_recorder.h"

namespace {

const std::uint8_t kOperations[] = {
    0x00, 0x03, 0x04, 0x12, 0x1B, 0x1E, 0x23, 0x25, 0x28, 0x2A, 0x2F, 0x35, 0x42, 0x43, 0x44, 0x46, 0x4A,
    0x51, 0x52, 0x53, 0x54, 0x55, 0x5A, 0x5B, 0x5C, 0x5D, 0xA1, 0xAC, 0xAD, 0xB6, 0xBB, 0xBE, 0xBF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::recorder::Config config;
  config.immediateBusyMs = 0;
  qm::recorder::VirtualRecorder recorder(config);
  const qm::recorder::Medium media[] = {qm::recorder::Medium::CdR, qm::recorder::Medium::CdRw,
                                        qm::recorder::Medium::DvdMinusR, qm::recorder::Medium::DvdPlusRw};
  qm::recorder::DiscDescription disc = qm::recorder::NewDisc(media[size % 4]);
  disc.capacity = 4096;  // a small disc keeps each run short
  if (!recorder.Load(disc)) return 0;
  qm_device* device = recorder.Device();

  std::size_t at = 0;
  std::vector<std::uint8_t> buffer;
  for (int commands = 0; at + 4 <= size && commands < 64; ++commands) {
    std::uint8_t cdbLength = static_cast<std::uint8_t>(6 + (data[at] & 0x0F));
    std::uint8_t direction = data[at + 1] % 3;
    std::uint32_t length = static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    std::uint8_t cdb[22] = {};
    for (std::uint8_t i = 0; i < cdbLength && at < size; ++i) cdb[i] = data[at++];
    if (cdb[0] < 0x80) cdb[0] = kOperations[cdb[0] % sizeof kOperations];
    buffer.assign(length, 0);
    if (direction == QM_DATA_OUT)
      for (std::uint32_t i = 0; i < length && at < size; ++i) buffer[i] = data[at++];
    qm_scsi_command command{cdb, cdbLength, direction, length ? buffer.data() : nullptr, length, 60};
    qm_scsi_outcome outcome{};
    device->ops->execute(device, &command, &outcome);
  }
  return 0;
}
