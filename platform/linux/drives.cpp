// The machine's optical drives at the letters (platform/drive_letters.h): each /dev/srN is
// found the first time anyone looks at the letters and bound from D on, in numeric order.
// Finding a drive does not keep it open (platform/linux/sg_device.h).
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/drive_letters.h"
#include "platform/linux/sg_device.h"
#include "platform/win_device.h"

namespace qm::platform {
namespace {

struct RealDrives {
  std::mutex lock;
  bool bound = false;
  std::vector<std::unique_ptr<SgDevice>> drives;  // owned here, bound or not
};

RealDrives& Real() {
  static RealDrives real;
  return real;
}

// Called with the lock held.
void BindRealDrives(RealDrives& real) {
  real.bound = true;
  real.drives = FindOpticalDrives("/dev", RealSgSystemCalls());
  char next = kFirstDriveLetter;
  for (auto& drive : real.drives) {
    while (next <= 'Z' && !BindAt(next, drive->Device(), SgDevice::Access())) ++next;
    if (next > 'Z') break;
  }
}

// The real drive bound at the letter, or null.
SgDevice* RealDriveAt(char letter) {
  qm_device* device = BindingAt(letter).device;
  std::lock_guard guard(Real().lock);
  for (auto& drive : Real().drives)
    if (drive->Device() == device) return drive.get();
  return nullptr;
}

void Copy(const std::string& text, char* to, std::uint32_t size) {
  if (to == nullptr || size == 0) return;
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(to, text.data(), length);
  to[length] = '\0';
}

}  // namespace

void BindSystemDrivesOnce() {
  std::lock_guard guard(Real().lock);
  if (!Real().bound) BindRealDrives(Real());
}

}  // namespace qm::platform

extern "C" char qm_first_free_letter(void) {
  for (char letter = qm::platform::kFirstDriveLetter; letter <= 'Z'; ++letter)
    if (qm::platform::BindingAt(letter).device == nullptr) return letter;
  return 0;
}

extern "C" void qm_reset_drives(int rescan_real_drives) {
  using qm::platform::Real;
  std::lock_guard guard(Real().lock);
  qm::platform::ClearLetters();
  Real().drives.clear();
  if (rescan_real_drives)
    qm::platform::BindRealDrives(Real());
  else
    Real().bound = true;  // a machine without real drives from now on
}

extern "C" int qm_drive_held_elsewhere(char letter, char* holder, uint32_t holder_size) {
  qm::platform::Copy("", holder, holder_size);
  qm::platform::SgDevice* drive = qm::platform::RealDriveAt(letter);
  if (drive == nullptr || !drive->HeldElsewhere()) return 0;
  qm::platform::Copy(qm::platform::ProgramHolding(drive->Device()->description), holder, holder_size);
  return 1;
}

namespace win {

UINT GetDriveTypeA(const char* rootPath) {
  // "X:\" (or "X:") names the drive at X.
  if (rootPath == nullptr || rootPath[0] == '\0' || rootPath[1] != ':') return DRIVE_NO_ROOT_DIR;
  if (rootPath[2] != '\0' && !(rootPath[2] == '\\' && rootPath[3] == '\0')) return DRIVE_NO_ROOT_DIR;
  return qm::platform::BindingAt(rootPath[0]).device != nullptr ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
}

}  // namespace win
