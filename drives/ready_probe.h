// The package's readiness-probe threads: every probe is started and closed here, so that
// the package can wait for the ones still running before its code goes away. A probe ends
// when its TEST UNIT READY ends, which the transport bounds by the command's time-out.
#ifndef QM_DRIVES_READY_PROBE_H
#define QM_DRIVES_READY_PROBE_H

#include "platform/win_sync.h"

namespace qm {

// Starts `start(parameter)` on a probe thread; null when no thread could be started.
win::HANDLE StartReadinessProbe(win::LPTHREAD_START_ROUTINE start, win::LPVOID parameter);
// Gives back the handle of a probe that its owner no longer watches (it may still run).
void CloseReadinessProbe(win::HANDLE probe);
// Waits until every probe started here has ended. Called when the library unloads (a
// static object's destructor, which runs before the code is unmapped), so that no probe
// runs package code after that.
void EndReadinessProbes();

}  // namespace qm

#endif
