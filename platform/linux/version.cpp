#include <atomic>
#include <cstring>

#include "platform/control.h"
#include "platform/win_device.h"

namespace {

std::atomic<int> family{QM_OS_WINDOWS_NT};

}  // namespace

extern "C" void qm_set_os_family(int newFamily) {
  family = newFamily == QM_OS_WINDOWS_95 ? QM_OS_WINDOWS_95 : QM_OS_WINDOWS_NT;
}

namespace win {

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return 0;
  const bool nt = family == QM_OS_WINDOWS_NT;
  info->dwMajorVersion = nt ? 5 : 4;  // Windows XP, Windows 95
  info->dwMinorVersion = nt ? 1 : 0;
  info->dwBuildNumber = nt ? 2600 : 950;
  info->dwPlatformId = nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return 1;
}

}  // namespace win
