#include <atomic>
#include <chrono>
#include <thread>

#include "platform/control.h"
#include "platform/linux/handles.h"
#include "platform/win_clock.h"

namespace {

std::atomic<bool> instant{false};
// Time that instant sleeps have added to the real clock.
std::atomic<std::uint64_t> skippedMs{0};

std::uint64_t RealMs() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

namespace qm::platform {

bool ClockIsInstant() { return instant; }
void AdvanceClock(win::DWORD milliseconds) { skippedMs += milliseconds; }

}  // namespace qm::platform

extern "C" void qm_set_clock_instant(int on) { instant = on != 0; }

extern "C" uint64_t qm_clock_now_ms(void) { return RealMs() + skippedMs; }

namespace win {

void Sleep(DWORD milliseconds) {
  if (instant) {
    qm::platform::AdvanceClock(milliseconds);
    // Let the other threads run, as a real sleep would.
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() { return static_cast<DWORD>(qm_clock_now_ms()); }

}  // namespace win
