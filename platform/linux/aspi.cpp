// "WNASPI32.DLL": there only while a host or test has installed an ASPI module.
#include <mutex>
#include <strings.h>

#include <cstring>

#include "platform/control.h"
#include "platform/linux/handles.h"
#include "platform/win_aspi.h"
#include "platform/win_device.h"

namespace {

// One installation of an ASPI module, as a loaded module.
class AspiModule final : public qm::platform::HandleObject {
 public:
  AspiModule(qm_aspi_support_info_fn supportInfo, qm_aspi_send_fn send) : supportInfo(supportInfo), send(send) {}
  const qm_aspi_support_info_fn supportInfo;
  const qm_aspi_send_fn send;
};

struct AspiState {
  std::mutex lock;
  qm_aspi_support_info_fn supportInfo = nullptr;
  qm_aspi_send_fn send = nullptr;
  win::HMODULE module = nullptr;  // the handle of the current installation, once loaded
};

AspiState& State() {
  static AspiState state;
  return state;
}

bool IsAspiName(const char* name) {
  return name != nullptr && (strcasecmp(name, "WNASPI32.DLL") == 0 || strcasecmp(name, "WNASPI32") == 0);
}

}  // namespace

extern "C" void qm_install_aspi(qm_aspi_support_info_fn support_info, qm_aspi_send_fn send) {
  std::lock_guard guard(State().lock);
  // A module handle of an earlier installation stops resolving anything.
  if (State().module != nullptr) qm::platform::RemoveHandle(State().module);
  State().module = nullptr;
  State().supportInfo = support_info;
  State().send = send;
}

namespace win {

HMODULE LoadLibraryA(const char* name) {
  if (!IsAspiName(name)) return nullptr;
  std::lock_guard guard(State().lock);
  if (State().supportInfo == nullptr && State().send == nullptr) return nullptr;
  // A new handle when none was given out yet for this installation, or it was closed.
  if (State().module == nullptr || !qm::platform::FindHandle(State().module))
    State().module = qm::platform::NewHandle(
        [] { return std::make_shared<AspiModule>(State().supportInfo, State().send); }, nullptr);
  return State().module;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  auto aspi = qm::platform::FindHandleOf<AspiModule>(module);
  if (!aspi || name == nullptr) return nullptr;
  if (std::strcmp(name, "GetASPI32SupportInfo") == 0) return reinterpret_cast<FARPROC>(aspi->supportInfo);
  if (std::strcmp(name, "SendASPI32Command") == 0) return reinterpret_cast<FARPROC>(aspi->send);
  return nullptr;
}

}  // namespace win
