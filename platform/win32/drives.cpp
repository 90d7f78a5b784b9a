// Drive letters: the system's drives, and devices that a host or test attaches at letters
// (control.h). An attached device takes its letter over from whatever the system has there.
#include <array>

#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win32/seam.h"
#include "platform/win_device.h"

#include <windows.h>

namespace qm::platform {
namespace {

constexpr char kFirstDriveLetter = 'D';

struct Letters {
  Lock lock;
  std::array<qm_device*, 26> devices{};
  std::array<const qm_device_access*, 26> access{};
  bool systemDrivesHidden = false;
};

Letters letters;

}  // namespace

qm_device* AttachedDevice(char letter) {
  const char normal = NormalisedLetter(letter);
  if (normal == 0) return nullptr;
  std::lock_guard guard(letters.lock);
  return letters.devices[normal - 'A'];
}

const qm_device_access* AttachedAccess(char letter) {
  const char normal = NormalisedLetter(letter);
  if (normal == 0) return nullptr;
  std::lock_guard guard(letters.lock);
  return letters.access[normal - 'A'];
}

bool SystemDrivesHidden() {
  std::lock_guard guard(letters.lock);
  return letters.systemDrivesHidden;
}

}  // namespace qm::platform

using qm::platform::letters;

extern "C" int qm_attach_device(char letter, qm_device* device) {
  return qm_attach_device_with_access(letter, device, nullptr);
}

extern "C" int qm_attach_device_with_access(char letter, qm_device* device, const qm_device_access* access) {
  if (device == nullptr || device->ops == nullptr || device->ops->execute == nullptr) return 0;
  if (letter < 'A' || letter > 'Z') return 0;
  std::lock_guard guard(letters.lock);
  qm_device*& slot = letters.devices[letter - 'A'];
  if (slot != nullptr) return 0;
  slot = device;
  letters.access[letter - 'A'] = access;
  return 1;
}

extern "C" qm_device* qm_detach_device(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  std::lock_guard guard(letters.lock);
  qm_device* device = letters.devices[letter - 'A'];
  letters.devices[letter - 'A'] = nullptr;
  letters.access[letter - 'A'] = nullptr;
  return device;
}

extern "C" qm_device* qm_device_at(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  std::lock_guard guard(letters.lock);
  return letters.devices[letter - 'A'];
}

extern "C" char qm_first_free_letter(void) {
  for (char letter = qm::platform::kFirstDriveLetter; letter <= 'Z'; ++letter)
    if (win::GetDriveTypeA(std::array<char, 4>{letter, ':', '\\', '\0'}.data()) == DRIVE_NO_ROOT_DIR) return letter;
  return 0;
}

extern "C" void qm_reset_drives(int rescan_real_drives) {
  std::lock_guard guard(letters.lock);
  letters.devices.fill(nullptr);
  letters.access.fill(nullptr);
  letters.systemDrivesHidden = rescan_real_drives == 0;
}

namespace win {

UINT GetDriveTypeA(const char* rootPath) {
  // "X:\" (or "X:") names the drive at X.
  if (rootPath != nullptr && rootPath[0] != '\0' && rootPath[1] == ':' &&
      (rootPath[2] == '\0' || (rootPath[2] == '\\' && rootPath[3] == '\0'))) {
    if (qm::platform::AttachedDevice(rootPath[0]) != nullptr) return DRIVE_CDROM;
    if (qm::platform::SystemDrivesHidden()) return DRIVE_NO_ROOT_DIR;
  }
  return ::GetDriveTypeA(rootPath);
}

}  // namespace win
