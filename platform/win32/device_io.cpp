// Drive devices "\\.\X:" and their I/O control requests: the system's, or, for a device
// attached at the letter, the requests as platform/pass_through.h answers them.
#include <map>
#include <memory>

#include "platform/lock.h"
#include "platform/pass_through.h"
#include "platform/win32/seam.h"
#include "platform/win_device.h"

#include <windows.h>
#include <ntddscsi.h>

namespace qm::platform {
namespace {

static_assert(SCSI_IOCTL_DATA_OUT == kPassThroughDataOut && SCSI_IOCTL_DATA_IN == kPassThroughDataIn &&
              SCSI_IOCTL_DATA_UNSPECIFIED == kPassThroughDataUnspecified);
static_assert(IOCTL_SCSI_PASS_THROUGH == kIoctlScsiPassThrough &&
              IOCTL_SCSI_PASS_THROUGH_DIRECT == kIoctlScsiPassThroughDirect &&
              IOCTL_SCSI_GET_ADDRESS == kIoctlScsiGetAddress);

// An open attached device. It names the device by letter and checks at every use that the
// device is still attached there, so a detached device is never reached.
struct AttachedHandle {
  char letter;
  qm_device* device;
  bool canWrite;

  // The device as it is attached now; no device when it is no longer attached at the letter.
  PassThroughTarget Target() const {
    LetterBinding binding = BindingAt(letter);
    if (binding.device != device) binding = {};
    return PassThroughTarget{binding, canWrite};
  }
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
  const PassThroughTarget target = closed->Target();
  if (target.binding.device != nullptr) NoteClosed(target.binding);
  return true;
}

}  // namespace qm::platform

namespace win {

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  using namespace qm::platform;
  const char letter = DeviceLetter(name);
  if (letter != 0) {
    const LetterBinding binding = BindingAt(letter);
    if (binding.device != nullptr) {
      if (creationDisposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
      const bool write = (access & GENERIC_WRITE) != 0;
      if (!AllowsOpen(binding, write)) return INVALID_HANDLE_VALUE;
      auto handle = std::make_shared<const AttachedHandle>(AttachedHandle{letter, binding.device, write});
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
  BOOL done;
  if (const auto handle = qm::platform::FindAttached(device)) {
    std::uint32_t returned = 0;
    done = qm::platform::ControlBoundDevice<::SCSI_PASS_THROUGH, ::SCSI_PASS_THROUGH_DIRECT, ::SCSI_ADDRESS>(
               handle->Target(), controlCode, inBuffer, inSize, outBuffer, outSize, &returned)
               ? TRUE
               : FALSE;
    if (bytesReturned) *bytesReturned = returned;
  } else {
    ::DWORD returned = 0;
    done = ::DeviceIoControl(device, controlCode, inBuffer, inSize, outBuffer, outSize, &returned,
                             static_cast<LPOVERLAPPED>(overlapped));
    if (bytesReturned) *bytesReturned = returned;
  }
  return done;
}

}  // namespace win
