// Drive devices "\\.\X:" and their I/O control requests: the system's, or, for a device
// attached at the letter, one call of its `execute` per pass-through request, read from the
// system's own request structures as the system's port driver reads them.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32/lock.h"
#include "platform/win32/seam.h"
#include "platform/win_device.h"

#include <windows.h>
#include <ntddscsi.h>

namespace qm::platform {
namespace {

// An open attached device. It names the device by letter and checks at every use that the
// device is still attached there, so a detached device is never reached.
struct AttachedHandle {
  char letter;
  qm_device* device;
  bool canWrite;
};

// By handle value, the object's own address; a request in progress keeps its handle's
// object alive when another thread closes the handle.
Lock handlesLock;
std::map<win::HANDLE, std::shared_ptr<const AttachedHandle>> openHandles;

std::shared_ptr<const AttachedHandle> FindAttached(win::HANDLE handle) {
  std::lock_guard guard(handlesLock);
  auto found = openHandles.find(handle);
  return found == openHandles.end() ? nullptr : found->second;
}

std::uint8_t Direction(UCHAR dataIn) {
  if (dataIn == SCSI_IOCTL_DATA_IN) return QM_DATA_IN;
  if (dataIn == SCSI_IOCTL_DATA_OUT) return QM_DATA_OUT;
  return QM_DATA_NONE;
}

bool FitsIn(std::size_t offset, std::size_t length, std::size_t size) { return offset <= size && length <= size - offset; }

// Both forms share everything but where the data lie; `header` is at the start of the
// `size`-byte buffer.
template <class Header>
BOOL Run(const AttachedHandle& handle, Header& header, std::size_t size, std::uint8_t* data, std::uint32_t length) {
  if (header.Length != sizeof(Header) || header.CdbLength == 0 || header.CdbLength > sizeof header.Cdb) return FALSE;
  if (header.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return FALSE;
  if (header.SenseInfoLength > 0 &&
      (header.SenseInfoOffset < sizeof(Header) || !FitsIn(header.SenseInfoOffset, header.SenseInfoLength, size)))
    return FALSE;
  const std::uint8_t direction = Direction(header.DataIn);
  if (direction != QM_DATA_NONE && length > 0 && data == nullptr) return FALSE;
  if (direction == QM_DATA_OUT && !handle.canWrite) return FALSE;
  qm_device* device = AttachedDevice(handle.letter);
  if (device != handle.device) return FALSE;  // detached since it was opened
  qm_scsi_command command{};
  command.cdb = header.Cdb;
  command.cdb_length = header.CdbLength;
  command.direction = direction;
  command.data = direction == QM_DATA_NONE ? nullptr : data;
  command.data_length = direction == QM_DATA_NONE ? 0 : length;
  command.timeout_seconds = header.TimeOutValue;
  qm_scsi_outcome outcome{};
  if (device->ops->execute(device, &command, &outcome) != 0) return FALSE;
  header.ScsiStatus = outcome.status;
  const std::uint8_t sense = std::min<std::uint8_t>(
      {outcome.sense_length, header.SenseInfoLength, static_cast<std::uint8_t>(sizeof outcome.sense)});
  if (sense > 0) std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + header.SenseInfoOffset, outcome.sense, sense);
  header.SenseInfoLength = sense;
  header.DataTransferLength = command.data_length - std::min(outcome.residual, command.data_length);
  return TRUE;
}

BOOL PassThrough(const AttachedHandle& handle, void* buffer, std::size_t size) {
  if (size < sizeof(SCSI_PASS_THROUGH)) return FALSE;
  auto& header = *static_cast<SCSI_PASS_THROUGH*>(buffer);
  const std::size_t length = header.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED ? 0 : header.DataTransferLength;
  if (length > 0 && (header.DataBufferOffset < sizeof header || !FitsIn(header.DataBufferOffset, length, size)))
    return FALSE;
  return Run(handle, header, size, static_cast<std::uint8_t*>(buffer) + (length > 0 ? header.DataBufferOffset : 0),
             static_cast<std::uint32_t>(length));
}

BOOL PassThroughDirect(const AttachedHandle& handle, void* buffer, std::size_t size) {
  if (size < sizeof(SCSI_PASS_THROUGH_DIRECT)) return FALSE;
  auto& header = *static_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
  return Run(handle, header, size, static_cast<std::uint8_t*>(header.DataBuffer), header.DataTransferLength);
}

BOOL Address(const AttachedHandle& handle, void* buffer, std::size_t size, ::DWORD* returned) {
  qm_device* device = AttachedDevice(handle.letter);
  if (device != handle.device || buffer == nullptr || size < sizeof(SCSI_ADDRESS)) return FALSE;
  const qm_device_access* access = AttachedAccess(handle.letter);
  if (access != nullptr && access->answers_address != nullptr && access->answers_address(device) == 0) return FALSE;
  auto& address = *static_cast<SCSI_ADDRESS*>(buffer);
  address.Length = sizeof(SCSI_ADDRESS);
  address.PortNumber = device->port;
  address.PathId = device->path;
  address.TargetId = device->target;
  address.Lun = device->lun;
  *returned = sizeof(SCSI_ADDRESS);
  return TRUE;
}

BOOL Control(const AttachedHandle& handle, ::DWORD code, void* in, ::DWORD inSize, void* out, ::DWORD outSize,
             ::DWORD* returned) {
  if (code == IOCTL_SCSI_GET_ADDRESS) return Address(handle, out, outSize, returned);
  if (code != IOCTL_SCSI_PASS_THROUGH && code != IOCTL_SCSI_PASS_THROUGH_DIRECT) return FALSE;
  // The request is read from the input buffer and answered in the output buffer.
  if (in == nullptr || out == nullptr || outSize < inSize) return FALSE;
  if (out != in) std::memmove(out, in, inSize);
  const BOOL done = code == IOCTL_SCSI_PASS_THROUGH ? PassThrough(handle, out, outSize)
                                                      : PassThroughDirect(handle, out, outSize);
  if (done) *returned = outSize;
  return done;
}

}  // namespace

bool CloseSeamHandle(win::HANDLE handle) {
  std::shared_ptr<const AttachedHandle> closed;
  {
    std::lock_guard guard(handlesLock);
    auto found = openHandles.find(handle);
    if (found == openHandles.end()) return false;
    closed = std::move(found->second);
    openHandles.erase(found);
  }
  // The device hears of it only while it is still the one attached at the letter.
  const qm_device_access* access = AttachedAccess(closed->letter);
  if (AttachedDevice(closed->letter) == closed->device && access != nullptr && access->closed != nullptr)
    access->closed(closed->device);
  return true;
}

}  // namespace qm::platform

namespace win {

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  using namespace qm::platform;
  const char letter = DeviceLetter(name);
  if (letter != 0) {
    if (qm_device* device = AttachedDevice(letter)) {
      if (creationDisposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
      const bool write = (access & GENERIC_WRITE) != 0;
      const qm_device_access* allows = AttachedAccess(letter);
      if (allows != nullptr && allows->open != nullptr && allows->open(device, write ? 1 : 0) == 0)
        return INVALID_HANDLE_VALUE;
      auto handle = std::make_shared<const AttachedHandle>(AttachedHandle{letter, device, write});
      HANDLE value = const_cast<AttachedHandle*>(handle.get());
      std::lock_guard guard(handlesLock);
      openHandles.emplace(value, std::move(handle));
      return value;
    }
    if (SystemDrivesHidden()) return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileA(name, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security), creationDisposition,
                       flagsAndAttributes, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, void* overlapped) {
  ::DWORD returned = 0;
  BOOL done;
  if (const auto handle = qm::platform::FindAttached(device)) {
    done = qm::platform::Control(*handle, controlCode, inBuffer, inSize, outBuffer, outSize, &returned);
  } else {
    done = ::DeviceIoControl(device, controlCode, inBuffer, inSize, outBuffer, outSize, &returned,
                             static_cast<LPOVERLAPPED>(overlapped));
  }
  if (bytesReturned) *bytesReturned = returned;
  return done;
}

}  // namespace win
