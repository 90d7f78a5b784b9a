// Drive devices "\\.\X:" and the I/O control requests on them. A pass-through request
// becomes one call of the device's `execute`, as the system turns it into one request to
// the drive.
#include <algorithm>
#include <cstring>

#include "platform/linux/drive_table.h"
#include "platform/linux/handles.h"
#include "platform/win_device.h"

namespace qm::platform {
namespace {

// An open drive device. It names the device by letter and checks at every use that the
// device is still bound there, so a detached device is never reached.
class DeviceHandle final : public HandleObject {
 public:
  DeviceHandle(char letter, qm_device* device, bool canWrite) : letter_(letter), device_(device), canWrite_(canWrite) {}
  ~DeviceHandle() override {
    if (Device() != nullptr) NoteClosed(device_);
  }
  // The device, or null when it is no longer bound at the letter.
  qm_device* Device() const { return BoundDevice(letter_) == device_ ? device_ : nullptr; }
  bool CanWrite() const { return canWrite_; }

 private:
  const char letter_;
  qm_device* const device_;
  const bool canWrite_;
};

// Where the data of a pass-through request lie.
struct DataArea {
  std::uint8_t* bytes;
  std::uint32_t length;
};

std::uint8_t Direction(win::UCHAR dataIn) {
  switch (dataIn) {
    case win::SCSI_IOCTL_DATA_IN:
      return QM_DATA_IN;
    case win::SCSI_IOCTL_DATA_OUT:
      return QM_DATA_OUT;
    default:
      return QM_DATA_NONE;
  }
}

bool FitsIn(std::size_t offset, std::size_t length, std::size_t size) { return offset <= size && length <= size - offset; }

// Both forms share everything but where the data are; `header` lies at the start of
// `buffer` (`size` bytes, input and output).
template <class Header>
win::BOOL PassThrough(const DeviceHandle& handle, Header& header, std::size_t size, DataArea data,
                      win::DWORD* bytesReturned) {
  if (header.Length != sizeof(Header) || header.CdbLength == 0 || header.CdbLength > sizeof header.Cdb) return 0;
  if (header.DataIn > win::SCSI_IOCTL_DATA_UNSPECIFIED) return 0;
  if (header.SenseInfoLength > 0 && (header.SenseInfoOffset < sizeof(Header) ||
                                     !FitsIn(header.SenseInfoOffset, header.SenseInfoLength, size)))
    return 0;
  const std::uint8_t direction = Direction(header.DataIn);
  if (direction != QM_DATA_NONE && data.length > 0 && data.bytes == nullptr) return 0;
  if (direction == QM_DATA_OUT && !handle.CanWrite()) return 0;  // needs a handle opened for writing
  qm_device* device = handle.Device();
  if (device == nullptr) return 0;

  qm_scsi_command command{};
  command.cdb = header.Cdb;
  command.cdb_length = header.CdbLength;
  command.direction = direction;
  command.data = direction == QM_DATA_NONE ? nullptr : data.bytes;
  command.data_length = direction == QM_DATA_NONE ? 0 : data.length;
  command.timeout_seconds = header.TimeOutValue;
  qm_scsi_outcome outcome{};
  if (device->ops->execute(device, &command, &outcome) != 0) return 0;

  header.ScsiStatus = outcome.status;
  const std::uint8_t senseLength =
      std::min<std::uint8_t>({outcome.sense_length, header.SenseInfoLength, static_cast<std::uint8_t>(sizeof outcome.sense)});
  if (senseLength > 0) std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + header.SenseInfoOffset, outcome.sense, senseLength);
  header.SenseInfoLength = senseLength;
  header.DataTransferLength = command.data_length - std::min(outcome.residual, command.data_length);
  if (bytesReturned) *bytesReturned = static_cast<win::DWORD>(size);
  return 1;
}

win::BOOL Buffered(const DeviceHandle& handle, void* buffer, std::size_t size, win::DWORD* bytesReturned) {
  if (size < sizeof(win::SCSI_PASS_THROUGH)) return 0;
  auto& header = *static_cast<win::SCSI_PASS_THROUGH*>(buffer);
  std::size_t length = header.DataIn == win::SCSI_IOCTL_DATA_UNSPECIFIED ? 0 : header.DataTransferLength;
  if (length > 0 && (header.DataBufferOffset < sizeof header || !FitsIn(header.DataBufferOffset, length, size)))
    return 0;
  DataArea data{static_cast<std::uint8_t*>(buffer) + (length > 0 ? header.DataBufferOffset : 0),
                static_cast<std::uint32_t>(length)};
  return PassThrough(handle, header, size, data, bytesReturned);
}

win::BOOL Direct(const DeviceHandle& handle, void* buffer, std::size_t size, win::DWORD* bytesReturned) {
  if (size < sizeof(win::SCSI_PASS_THROUGH_DIRECT)) return 0;
  auto& header = *static_cast<win::SCSI_PASS_THROUGH_DIRECT*>(buffer);
  DataArea data{static_cast<std::uint8_t*>(header.DataBuffer), header.DataTransferLength};
  return PassThrough(handle, header, size, data, bytesReturned);
}

win::BOOL Address(const DeviceHandle& handle, void* buffer, std::size_t size, win::DWORD* bytesReturned) {
  qm_device* device = handle.Device();
  if (device == nullptr || buffer == nullptr || size < sizeof(win::SCSI_ADDRESS)) return 0;
  if (!AnswersAddressQuery(device)) return 0;
  auto& address = *static_cast<win::SCSI_ADDRESS*>(buffer);
  address.Length = sizeof(win::SCSI_ADDRESS);
  address.PortNumber = device->port;
  address.PathId = device->path;
  address.TargetId = device->target;
  address.Lun = device->lun;
  if (bytesReturned) *bytesReturned = sizeof(win::SCSI_ADDRESS);
  return 1;
}

}  // namespace
}  // namespace qm::platform

namespace win {

HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD creationDisposition, DWORD, HANDLE) {
  const char letter = qm::platform::DeviceLetter(name);
  if (letter == 0 || creationDisposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  qm_device* device = qm::platform::BoundDevice(letter);
  if (device == nullptr) return INVALID_HANDLE_VALUE;
  const bool write = (access & GENERIC_WRITE) != 0;
  if (!qm::platform::AllowsOpen(device, write)) return INVALID_HANDLE_VALUE;
  return qm::platform::NewHandle([&] { return std::make_shared<qm::platform::DeviceHandle>(letter, device, write); },
                                 INVALID_HANDLE_VALUE);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, void*) {
  using qm::platform::DeviceHandle;
  auto handle = qm::platform::FindHandleOf<DeviceHandle>(device);
  if (!handle) return 0;
  if (bytesReturned) *bytesReturned = 0;
  if (controlCode == IOCTL_SCSI_GET_ADDRESS) return qm::platform::Address(*handle, outBuffer, outSize, bytesReturned);
  if (controlCode != IOCTL_SCSI_PASS_THROUGH && controlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT) return 0;
  // The request is read from the input buffer and answered in the output buffer.
  if (inBuffer == nullptr || outBuffer == nullptr || outSize < inSize) return 0;
  if (outBuffer != inBuffer) std::memmove(outBuffer, inBuffer, inSize);
  if (controlCode == IOCTL_SCSI_PASS_THROUGH) return qm::platform::Buffered(*handle, outBuffer, outSize, bytesReturned);
  return qm::platform::Direct(*handle, outBuffer, outSize, bytesReturned);
}

}  // namespace win
