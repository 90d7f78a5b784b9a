#include "platform/win32/lock.h"

#include <windows.h>

namespace qm::platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

void Lock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

}  // namespace qm::platform
