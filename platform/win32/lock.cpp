#include "platform/win32/lock.h"

#include <windows.h>

namespace qm::platform {

namespace {

// Spins that yield to threads of the same priority before the waiter sleeps, so that a
// holder of lower priority gets to run and release the lock.
constexpr unsigned kYieldingSpins = 64;

}  // namespace

void Lock::lock() {
  for (unsigned spins = 0; ::InterlockedExchange(&state_, 1) != 0; ++spins) ::Sleep(spins < kYieldingSpins ? 0 : 1);
}

void Lock::unlock() { ::InterlockedExchange(&state_, 0); }

}  // namespace qm::platform
