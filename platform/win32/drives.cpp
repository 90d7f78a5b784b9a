// Drive letters: the system's drives, and devices that a host or test attaches at letters
// (platform/drive_letters.h). An attached device takes its letter over from whatever the
// system has there.
#include <array>
#include <atomic>
#include <cstring>

#include "platform/control.h"
#include "platform/drive_letters.h"
#include "platform/win32/seam.h"
#include "platform/win_device.h"

#include <windows.h>

namespace qm::platform {
namespace {

std::atomic<bool> systemDrivesHidden{false};

}  // namespace

// The system binds its own drives.
void BindSystemDrivesOnce() {}

bool SystemDrivesHidden() { return systemDrivesHidden.load(); }

}  // namespace qm::platform

extern "C" char qm_first_free_letter(void) {
  for (char letter = qm::platform::kFirstDriveLetter; letter <= 'Z'; ++letter)
    if (win::GetDriveTypeA(std::array<char, 4>{letter, ':', '\\', '\0'}.data()) == DRIVE_NO_ROOT_DIR) return letter;
  return 0;
}

extern "C" void qm_reset_drives(int rescan_real_drives) {
  qm::platform::ClearLetters();
  qm::platform::systemDrivesHidden = rescan_real_drives == 0;
}

extern "C" int qm_drive_held_elsewhere(char letter, char* holder, uint32_t holder_size) {
  if (holder != nullptr && holder_size > 0) holder[0] = '\0';
  const char normal = qm::platform::NormalisedLetter(letter);
  if (normal == 0 || qm::platform::BindingAt(normal).device != nullptr || qm::platform::SystemDrivesHidden()) return 0;
  // The system's drive is held when it cannot be opened for reading and writing without
  // sharing it; who holds it the system does not say.
  const char path[] = {'\\', '\\', '.', '\\', normal, ':', '\0'};
  HANDLE probe = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return 0;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

namespace win {

UINT GetDriveTypeA(const char* rootPath) {
  // "X:\" (or "X:") names the drive at X.
  if (rootPath != nullptr && rootPath[0] != '\0' && rootPath[1] == ':' &&
      (rootPath[2] == '\0' || (rootPath[2] == '\\' && rootPath[3] == '\0'))) {
    if (qm::platform::BindingAt(rootPath[0]).device != nullptr) return DRIVE_CDROM;
    if (qm::platform::SystemDrivesHidden()) return DRIVE_NO_ROOT_DIR;
  }
  return ::GetDriveTypeA(rootPath);
}

}  // namespace win
