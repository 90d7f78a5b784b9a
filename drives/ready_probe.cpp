// WaitUntilReady: TEST UNIT READY runs on a probe thread of its own, so that a command the
// drive never answers cannot block the caller, who polls the probe and may give up. Every
// probe thread is listed here until it has ended and its owner has let go of it.
#include <atomic>

#include "drives/drive_manager_impl.h"
#include "drives/ready_probe.h"
#include "package/component.h"
#include "platform/win.h"

namespace qm {

namespace {

constexpr win::DWORD kPollMs = 100;
constexpr win::DWORD kProbeEnded = 1;

// At most one probe per waiter is left running (the next wait watches it again), and there
// are two waiters, the drive manager and the CD job; the rest is margin.
constexpr int kProbeSlots = 8;

struct ProbeSlot {
  win::HANDLE thread = nullptr;
  bool ownerClosed = false;  // the registry closes the handle once the thread has ended
};

ProbeSlot probeSlots[kProbeSlots];
std::atomic_flag probeSlotsLock;

bool Ended(win::HANDLE thread) {
  win::DWORD exitCode = 0;
  return !win::GetExitCodeThread(thread, &exitCode) || exitCode != win::STILL_ACTIVE;
}

// Closes the handles of ended probes whose owners have let go. Under the lock.
void ReapEndedProbes() {
  for (ProbeSlot& slot : probeSlots) {
    if (slot.thread == nullptr || !slot.ownerClosed || !Ended(slot.thread)) continue;
    win::CloseHandle(slot.thread);
    slot = {};
  }
}

// The library's unload waits for the probes a host that never detached left running.
struct EndProbesAtUnload {
  ~EndProbesAtUnload() { EndReadinessProbes(); }
} endProbesAtUnload;

enum class ProbeOutcome { Ended, Stopped, Unobservable };

// The probe holds a reference to the manager, taken before it starts, so that the manager
// and its devices outlive a wait that stopped watching, and a probe that starts late still
// asks the manager that started it. It touches the question only before it lets go.
win::DWORD AskReadiness(win::LPVOID parameter) {
  auto* question = static_cast<ReadinessQuestion*>(parameter);
  DriveManagerInterface* manager = question->manager;
  question->ready = manager->TestUnitReady() ? 1 : 0;
  manager->Release();
  return kProbeEnded;
}

// Without a callback the wait goes on until the drive is ready.
bool StillWaiting(KeepWaitingFor keepWaiting, void* context) {
  win::Sleep(kPollMs);
  return keepWaiting == nullptr || keepWaiting(context);
}

ProbeOutcome WatchProbe(win::HANDLE probe, KeepWaitingFor keepWaiting, void* context) {
  for (;;) {
    win::DWORD exitCode = 0;
    if (!win::GetExitCodeThread(probe, &exitCode)) return ProbeOutcome::Unobservable;
    if (exitCode != win::STILL_ACTIVE) return ProbeOutcome::Ended;
    if (!StillWaiting(keepWaiting, context)) return ProbeOutcome::Stopped;
  }
}

// WaitUntilReady's plain callback, asked through the context form.
bool AskPlainCallback(void* context) {
  KeepWaiting keepWaiting = *static_cast<KeepWaiting*>(context);
  return keepWaiting == nullptr || keepWaiting();
}

}  // namespace

win::HANDLE StartReadinessQuestion(ReadinessQuestion* question) {
  question->ready = 0;
  question->manager->AddRef();
  win::HANDLE probe = StartReadinessProbe(AskReadiness, question);
  if (probe == nullptr) question->manager->Release();
  return probe;
}

win::HANDLE StartReadinessProbe(win::LPTHREAD_START_ROUTINE start, win::LPVOID parameter) {
  InstanceGuard guard(probeSlotsLock);
  ReapEndedProbes();
  for (ProbeSlot& slot : probeSlots) {
    if (slot.thread != nullptr) continue;
    slot.thread = win::CreateThread(nullptr, 0, start, parameter, 0, nullptr);
    return slot.thread;
  }
  return nullptr;
}

void CloseReadinessProbe(win::HANDLE probe) {
  InstanceGuard guard(probeSlotsLock);
  for (ProbeSlot& slot : probeSlots)
    if (slot.thread == probe) slot.ownerClosed = true;
  ReapEndedProbes();
}

void EndReadinessProbes() {
  for (int index = 0; index < kProbeSlots; ++index) {
    win::HANDLE thread = nullptr;
    {
      InstanceGuard guard(probeSlotsLock);
      thread = probeSlots[index].thread;
    }
    // Waited for outside the lock: the probe itself may close handles while it ends.
    if (thread != nullptr) win::WaitForSingleObject(thread, win::INFINITE);
  }
  InstanceGuard guard(probeSlotsLock);
  ReapEndedProbes();
}

bool QM_CALL DriveManager::WaitUntilReady(KeepWaiting keepWaiting) {
  return WaitUntilReadyFor(AskPlainCallback, &keepWaiting);
}

bool QM_CALL DriveManager::WaitUntilReadyFor(KeepWaitingFor keepWaiting, void* context) {
  for (;;) {
    // A probe that an earlier wait left running is watched, not joined by a second one; it
    // still reads the question, which is written only while no probe runs.
    win::HANDLE probe = runningProbe;
    runningProbe = nullptr;
    if (probe == nullptr) {
      question.manager = this;
      probe = StartReadinessQuestion(&question);
    }
    if (probe == nullptr) return false;
    ProbeOutcome outcome = WatchProbe(probe, keepWaiting, context);
    if (outcome == ProbeOutcome::Stopped) {
      runningProbe = probe;
      return false;
    }
    CloseReadinessProbe(probe);
    if (outcome == ProbeOutcome::Unobservable) return false;
    if (question.ready != 0) return true;
    if (!StillWaiting(keepWaiting, context)) return false;
  }
}

}  // namespace qm
