// The SCSI pass-through requests on a drive device bound to a device of ours, as both
// implementations answer them (internal to the platform): each request is read from the
// system's own structures as the system's port driver reads them and becomes one call of the
// device's `execute`. The structure types come from the implementation (the Linux one defines
// them in win_device.h, the Windows one takes the system's), so this is written over them.
#ifndef QM_PLATFORM_PASS_THROUGH_H
#define QM_PLATFORM_PASS_THROUGH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/command_access.h"
#include "platform/device.h"
#include "platform/drive_letters.h"

namespace qm::platform {

// The system's control codes and data directions of the requests.
constexpr std::uint32_t kIoctlScsiPassThrough = 0x0004D004;
constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x0004D014;
constexpr std::uint32_t kIoctlScsiGetAddress = 0x00041018;
constexpr std::uint8_t kPassThroughDataOut = 0;
constexpr std::uint8_t kPassThroughDataIn = 1;
constexpr std::uint8_t kPassThroughDataUnspecified = 2;

// An open drive device as a request sees it: the device still bound at the handle's letter
// (null when it was detached since the open) and whether the handle was opened for writing.
struct PassThroughTarget {
  LetterBinding binding;
  bool canWrite = false;
};

namespace pass_through {

inline std::uint8_t Direction(std::uint8_t dataIn) {
  if (dataIn == kPassThroughDataIn) return QM_DATA_IN;
  if (dataIn == kPassThroughDataOut) return QM_DATA_OUT;
  return QM_DATA_NONE;
}

inline bool FitsIn(std::size_t offset, std::size_t length, std::size_t size) {
  return offset <= size && length <= size - offset;
}

// Both forms share everything but where the data lie; `header` is at the start of the
// `size`-byte buffer.
template <class Header>
bool Run(const PassThroughTarget& target, Header& header, std::size_t size, std::uint8_t* data,
         std::uint32_t length) {
  if (header.Length != sizeof(Header) || header.CdbLength == 0 || header.CdbLength > sizeof header.Cdb) return false;
  if (header.DataIn > kPassThroughDataUnspecified) return false;
  if (header.SenseInfoLength > 0 &&
      (header.SenseInfoOffset < sizeof(Header) || !FitsIn(header.SenseInfoOffset, header.SenseInfoLength, size)))
    return false;
  const std::uint8_t direction = Direction(header.DataIn);
  if (direction != QM_DATA_NONE && length > 0 && data == nullptr) return false;
  // A handle opened for reading only sends no data and no command that changes anything.
  if (!target.canWrite && (direction == QM_DATA_OUT || !OnlyReads(header.Cdb[0]))) return false;
  qm_device* device = target.binding.device;
  if (device == nullptr) return false;

  qm_scsi_command command{};
  command.cdb = header.Cdb;
  command.cdb_length = header.CdbLength;
  command.direction = direction;
  command.data = direction == QM_DATA_NONE ? nullptr : data;
  command.data_length = direction == QM_DATA_NONE ? 0 : length;
  command.timeout_seconds = header.TimeOutValue;
  qm_scsi_outcome outcome{};
  if (device->ops->execute(device, &command, &outcome) != 0) return false;

  header.ScsiStatus = outcome.status;
  const std::uint8_t sense = std::min<std::uint8_t>(
      {outcome.sense_length, header.SenseInfoLength, static_cast<std::uint8_t>(sizeof outcome.sense)});
  if (sense > 0) std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + header.SenseInfoOffset, outcome.sense, sense);
  header.SenseInfoLength = sense;
  header.DataTransferLength = command.data_length - std::min(outcome.residual, command.data_length);
  return true;
}

// The buffered form: the data lie in the same buffer, at DataBufferOffset.
template <class Header>
bool Buffered(const PassThroughTarget& target, void* buffer, std::size_t size) {
  if (size < sizeof(Header)) return false;
  auto& header = *static_cast<Header*>(buffer);
  const std::size_t length = header.DataIn == kPassThroughDataUnspecified ? 0 : header.DataTransferLength;
  if (length > 0 && (header.DataBufferOffset < sizeof header || !FitsIn(header.DataBufferOffset, length, size)))
    return false;
  return Run(target, header, size, static_cast<std::uint8_t*>(buffer) + (length > 0 ? header.DataBufferOffset : 0),
             static_cast<std::uint32_t>(length));
}

// The direct form: the data stay in the caller's buffer.
template <class Header>
bool Direct(const PassThroughTarget& target, void* buffer, std::size_t size) {
  if (size < sizeof(Header)) return false;
  auto& header = *static_cast<Header*>(buffer);
  return Run(target, header, size, static_cast<std::uint8_t*>(header.DataBuffer), header.DataTransferLength);
}

template <class Address>
bool AnswerAddress(const PassThroughTarget& target, void* buffer, std::size_t size, std::uint32_t* returned) {
  qm_device* device = target.binding.device;
  if (device == nullptr || buffer == nullptr || size < sizeof(Address)) return false;
  if (!AnswersAddressQuery(target.binding)) return false;
  auto& address = *static_cast<Address*>(buffer);
  address.Length = sizeof(Address);
  address.PortNumber = device->port;
  address.PathId = device->path;
  address.TargetId = device->target;
  address.Lun = device->lun;
  *returned = sizeof(Address);
  return true;
}

}  // namespace pass_through

// One I/O control request on a drive device bound to a device of ours: the address query or
// either pass-through form, read from the input buffer and answered in the output buffer.
// `*returned` gets the bytes of the answer (0 when the request failed).
template <class PassThrough, class PassThroughDirect, class Address>
bool ControlBoundDevice(const PassThroughTarget& target, std::uint32_t code, void* in, std::size_t inSize, void* out,
                        std::size_t outSize, std::uint32_t* returned) {
  *returned = 0;
  if (code == kIoctlScsiGetAddress) return pass_through::AnswerAddress<Address>(target, out, outSize, returned);
  if (code != kIoctlScsiPassThrough && code != kIoctlScsiPassThroughDirect) return false;
  if (in == nullptr || out == nullptr || outSize < inSize) return false;
  if (out != in) std::memmove(out, in, inSize);
  const bool done = code == kIoctlScsiPassThrough ? pass_through::Buffered<PassThrough>(target, out, outSize)
                                                  : pass_through::Direct<PassThroughDirect>(target, out, outSize);
  if (done) *returned = static_cast<std::uint32_t>(outSize);
  return done;
}

}  // namespace qm::platform

#endif
