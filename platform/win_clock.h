// The clock: every fixed wait of the package goes through Sleep, so that a host that runs
// only virtual recorders can make those waits cost no wall time (see control.h).
#ifndef QM_PLATFORM_WIN_CLOCK_H
#define QM_PLATFORM_WIN_CLOCK_H

#include "platform/win_types.h"

namespace win {

QM_PLATFORM_EXPORT void Sleep(DWORD milliseconds);
// Milliseconds since the platform started, on the same clock as Sleep.
QM_PLATFORM_EXPORT DWORD GetTickCount();

}  // namespace win

#endif
