// The clock: the system's tick count and Sleep, unless a host or test sets it to instant.
#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win32/seam.h"
#include "platform/win_clock.h"

#include <windows.h>

namespace qm::platform {
namespace {

Lock clockLock;
bool instant = false;
std::uint64_t skippedMs = 0;  // time that instant sleeps have added to the system's clock

}  // namespace

bool ClockIsInstant() {
  std::lock_guard guard(clockLock);
  return instant;
}

void AdvanceClock(win::DWORD milliseconds) {
  std::lock_guard guard(clockLock);
  skippedMs += milliseconds;
}

}  // namespace qm::platform

extern "C" void qm_set_clock_instant(int on) {
  std::lock_guard guard(qm::platform::clockLock);
  qm::platform::instant = on != 0;
}

extern "C" uint64_t qm_clock_now_ms(void) {
  std::lock_guard guard(qm::platform::clockLock);
  return ::GetTickCount64() + qm::platform::skippedMs;
}

namespace win {

void Sleep(DWORD milliseconds) {
  if (qm::platform::ClockIsInstant()) {
    qm::platform::AdvanceClock(milliseconds);
    ::Sleep(0);  // let the other threads run, as a real sleep would
    return;
  }
  ::Sleep(milliseconds);
}

DWORD GetTickCount() { return static_cast<DWORD>(qm_clock_now_ms()); }

}  // namespace win
