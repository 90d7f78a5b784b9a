// WaitUntilReady: TEST UNIT READY runs on a probe thread of its own, so that a command the
// drive never answers cannot block the caller, who polls the probe and may give up.
#include "drives/drive_manager_impl.h"
#include "platform/win.h"

namespace qm {

// The probe's verdict. Written only by the probe, cleared and read only while no probe runs
// (a wait never starts a second probe while an earlier one is still running).
std::uint8_t driveReadyFlag = 0;

namespace {

constexpr win::DWORD kPollMs = 100;
constexpr win::DWORD kProbeEnded = 1;

enum class ProbeOutcome { Ended, Stopped, Unobservable };

// The probe is handed a reference to the manager, taken before it starts, so that the
// manager and its devices outlive a wait that stopped watching, and a probe that starts
// late still asks the manager that started it.
win::DWORD ProbeReadiness(win::LPVOID parameter) {
  auto* manager = static_cast<DriveManagerInterface*>(parameter);
  driveReadyFlag = manager->TestUnitReady() ? 1 : 0;
  manager->Release();
  return kProbeEnded;
}

// Without a callback the wait goes on until the drive is ready.
bool StillWaiting(KeepWaiting keepWaiting) {
  win::Sleep(kPollMs);
  return keepWaiting == nullptr || keepWaiting();
}

ProbeOutcome WatchProbe(win::HANDLE probe, KeepWaiting keepWaiting) {
  for (;;) {
    win::DWORD exitCode = 0;
    if (!win::GetExitCodeThread(probe, &exitCode)) return ProbeOutcome::Unobservable;
    if (exitCode != win::STILL_ACTIVE) return ProbeOutcome::Ended;
    if (!StillWaiting(keepWaiting)) return ProbeOutcome::Stopped;
  }
}

win::HANDLE StartProbe(DriveManagerInterface* manager) {
  driveReadyFlag = 0;
  manager->AddRef();
  win::HANDLE probe = win::CreateThread(nullptr, 0, ProbeReadiness, manager, 0, nullptr);
  if (probe == nullptr) manager->Release();
  return probe;
}

}  // namespace

bool QM_CALL DriveManager::WaitUntilReady(KeepWaiting keepWaiting) {
  for (;;) {
    // A probe that an earlier wait left running is watched, not joined by a second one.
    win::HANDLE probe = runningProbe;
    runningProbe = nullptr;
    if (probe == nullptr) probe = StartProbe(this);
    if (probe == nullptr) return false;
    ProbeOutcome outcome = WatchProbe(probe, keepWaiting);
    if (outcome == ProbeOutcome::Stopped) {
      runningProbe = probe;
      return false;
    }
    win::CloseHandle(probe);
    if (outcome == ProbeOutcome::Unobservable) return false;
    if (driveReadyFlag != 0) return true;
    if (!StillWaiting(keepWaiting)) return false;
  }
}

}  // namespace qm
