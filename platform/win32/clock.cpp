// The clock: the system's tick count and Sleep, unless a host or test sets it to instant.
// The tick count is the 32-bit one every Windows has; it wraps after 49.7 days, and each
// wrap seen adds 2^32 milliseconds to the 64-bit time (so the clock must be read at least
// once in that span, which every wait of the package does).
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
std::uint32_t lastTick = 0;   // the tick count when last read
std::uint64_t wrappedMs = 0;  // 2^32 for each wrap of the tick count seen


// The 64-bit time of the tick count: a tick below the last one read is one wrap on.
std::uint64_t ExtendedTickCount(std::uint32_t tick) {
  if (tick < lastTick) wrappedMs += std::uint64_t{1} << 32;
  lastTick = tick;
  return wrappedMs + tick;
}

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
  return qm::platform::ExtendedTickCount(::GetTickCount()) + qm::platform::skippedMs;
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
