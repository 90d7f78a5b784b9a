// Drive devices "\\.\X:" and the I/O control requests on them (platform/pass_through.h).
#include <memory>

#include "platform/drive_letters.h"
#include "platform/linux/handles.h"
#include "platform/pass_through.h"
#include "platform/win_device.h"

namespace qm::platform {
namespace {

static_assert(win::SCSI_IOCTL_DATA_OUT == kPassThroughDataOut && win::SCSI_IOCTL_DATA_IN == kPassThroughDataIn &&
              win::SCSI_IOCTL_DATA_UNSPECIFIED == kPassThroughDataUnspecified);
static_assert(win::IOCTL_SCSI_PASS_THROUGH == kIoctlScsiPassThrough &&
              win::IOCTL_SCSI_PASS_THROUGH_DIRECT == kIoctlScsiPassThroughDirect &&
              win::IOCTL_SCSI_GET_ADDRESS == kIoctlScsiGetAddress);

// An open drive device. It names the device by letter and checks at every use that the
// device is still bound there, so a detached device is never reached.
class DeviceHandle final : public HandleObject {
 public:
  DeviceHandle(char letter, qm_device* device, bool canWrite) : letter_(letter), device_(device), canWrite_(canWrite) {}
  ~DeviceHandle() override {
    const PassThroughTarget target = Target();
    if (target.binding.device != nullptr) NoteClosed(target.binding);
  }
  // The device as it is bound now; no device when it is no longer bound at the letter.
  PassThroughTarget Target() const {
    LetterBinding binding = BindingAt(letter_);
    if (binding.device != device_) binding = {};
    return PassThroughTarget{binding, canWrite_};
  }

 private:
  const char letter_;
  qm_device* const device_;
  const bool canWrite_;
};

}  // namespace
}  // namespace qm::platform

namespace win {

HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD creationDisposition, DWORD, HANDLE) {
  const char letter = qm::platform::DeviceLetter(name);
  if (letter == 0 || creationDisposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  const qm::platform::LetterBinding binding = qm::platform::BindingAt(letter);
  if (binding.device == nullptr) return INVALID_HANDLE_VALUE;
  const bool write = (access & GENERIC_WRITE) != 0;
  if (!qm::platform::AllowsOpen(binding, write)) return INVALID_HANDLE_VALUE;
  return qm::platform::NewHandle(
      [&] { return std::make_shared<qm::platform::DeviceHandle>(letter, binding.device, write); },
      INVALID_HANDLE_VALUE);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, void*) {
  auto handle = qm::platform::FindHandleOf<qm::platform::DeviceHandle>(device);
  if (bytesReturned) *bytesReturned = 0;
  if (!handle) return 0;
  std::uint32_t returned = 0;
  const bool done = qm::platform::ControlBoundDevice<SCSI_PASS_THROUGH, SCSI_PASS_THROUGH_DIRECT, SCSI_ADDRESS>(
      handle->Target(), controlCode, inBuffer, inSize, outBuffer, outSize, &returned);
  if (bytesReturned) *bytesReturned = returned;
  return done ? 1 : 0;
}

}  // namespace win
