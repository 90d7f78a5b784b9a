// Version information from the system; a host or test may pick the family it reports.
#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win_device.h"

#include <windows.h>

namespace {

qm::platform::Lock familyLock;
int chosenFamily = 0;  // 0: the system's own

int ChosenFamily() {
  std::lock_guard guard(familyLock);
  return chosenFamily;
}

}  // namespace

extern "C" void qm_set_os_family(int family) {
  std::lock_guard guard(familyLock);
  chosenFamily = family == QM_OS_WINDOWS_95 ? QM_OS_WINDOWS_95 : QM_OS_WINDOWS_NT;
}

namespace win {

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return 0;
  auto* system = reinterpret_cast<::OSVERSIONINFOA*>(info);  // same layout (system_layout.cpp)
  system->dwOSVersionInfoSize = sizeof(::OSVERSIONINFOA);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(system)) return 0;
#pragma GCC diagnostic pop
  const int family = ChosenFamily();
  if (family == QM_OS_WINDOWS_95) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 950;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  } else if (family == QM_OS_WINDOWS_NT && info->dwPlatformId != VER_PLATFORM_WIN32_NT) {
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  }
  return 1;
}

}  // namespace win
