// The package's readiness-probe threads: every probe is started and closed here, so that
// the package can wait for the ones still running before its code goes away. A probe ends
// when its TEST UNIT READY ends, which the transport bounds by the command's time-out.
#ifndef QM_DRIVES_READY_PROBE_H
#define QM_DRIVES_READY_PROBE_H

#include <atomic>
#include <cstdint>

#include "drives/drive_manager.h"
#include "platform/win_sync.h"

namespace qm {

// What a readiness probe is handed: the drive manager it asks TEST UNIT READY, and where it
// leaves the answer, read only after the probe has ended. Its owner keeps it alive until
// then; one probe at a time uses it.
struct ReadinessQuestion {
  DriveManagerInterface* manager = nullptr;
  std::atomic<std::uint8_t> ready{0};
};

// Clears the answer and starts a probe that asks `question->manager` whether the drive is
// ready, holding a reference to the manager while it runs; null when none could be started.
win::HANDLE StartReadinessQuestion(ReadinessQuestion* question);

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
