// Run-time loaded modules: the system's, unless a host or test has installed an ASPI module
// (control.h), which then stands for "WNASPI32.DLL".
#include <cstring>

#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win_device.h"

#include <windows.h>

namespace {

struct InstalledAspi {
  qm::platform::Lock lock;
  qm_aspi_support_info_fn supportInfo = nullptr;
  qm_aspi_send_fn send = nullptr;
  int generation = 0;  // the installation a module handle stands for
};

InstalledAspi installed;

// Module handles of installations: odd values above the user address space, which no
// system module handle takes.
constexpr std::uintptr_t kInstalledModuleBase = 0x90000001u;

win::HMODULE InstalledModule(int generation) {
  return reinterpret_cast<win::HMODULE>(kInstalledModuleBase + 4u * static_cast<std::uintptr_t>(generation & 0xFFFF));
}

bool IsAspiName(const char* name) {
  return name != nullptr && (lstrcmpiA(name, "WNASPI32.DLL") == 0 || lstrcmpiA(name, "WNASPI32") == 0);
}

}  // namespace

extern "C" void qm_install_aspi(qm_aspi_support_info_fn support_info, qm_aspi_send_fn send) {
  std::lock_guard guard(installed.lock);
  ++installed.generation;  // handles of an earlier installation stop resolving anything
  installed.supportInfo = support_info;
  installed.send = send;
}

namespace win {

HMODULE LoadLibraryA(const char* name) {
  if (IsAspiName(name)) {
    std::lock_guard guard(installed.lock);
    if (installed.supportInfo != nullptr || installed.send != nullptr) return InstalledModule(installed.generation);
  }
  return ::LoadLibraryA(name);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return nullptr;
  {
    std::lock_guard guard(installed.lock);
    if (module == InstalledModule(installed.generation) &&
        (installed.supportInfo != nullptr || installed.send != nullptr)) {
      if (std::strcmp(name, "GetASPI32SupportInfo") == 0) return reinterpret_cast<FARPROC>(installed.supportInfo);
      if (std::strcmp(name, "SendASPI32Command") == 0) return reinterpret_cast<FARPROC>(installed.send);
      return nullptr;
    }
  }
  const auto value = reinterpret_cast<std::uintptr_t>(module);
  if (value >= kInstalledModuleBase && value < kInstalledModuleBase + 4u * 0x10000u) return nullptr;  // uninstalled
  return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), name));
}

}  // namespace win
