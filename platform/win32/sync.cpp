// Events, waits and threads: the system's own kernel objects.
#include <new>

#include "platform/win32/seam.h"
#include "platform/win_sync.h"

#include <windows.h>

namespace {

// The package's start routines use the plain C convention; the system calls a WINAPI one.
struct ThreadStart {
  win::LPTHREAD_START_ROUTINE start;
  win::LPVOID parameter;
};

DWORD WINAPI RunThread(LPVOID argument) {
  const ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  return start.start(start.parameter);
}

}  // namespace

namespace win {

BOOL CloseHandle(HANDLE handle) {
  if (qm::platform::CloseSeamHandle(handle)) return 1;
  return ::CloseHandle(handle);
}

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
  return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(attributes), manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }
BOOL ResetEvent(HANDLE event) { return ::ResetEvent(event); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (milliseconds != INFINITE && qm::platform::ClockIsInstant()) {
    const DWORD result = ::WaitForSingleObject(handle, 0);
    if (result == WAIT_TIMEOUT) qm::platform::AdvanceClock(milliseconds);
    return result;
  }
  return ::WaitForSingleObject(handle, milliseconds);
}

HANDLE CreateThread(void* attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
  if (start == nullptr) return nullptr;
  auto* routine = new (std::nothrow) ThreadStart{start, parameter};
  if (routine == nullptr) return nullptr;
  ::DWORD id = 0;
  HANDLE thread = ::CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(attributes), stackSize, RunThread, routine,
                                 flags, &id);
  if (thread == nullptr) {
    delete routine;
    return nullptr;
  }
  if (threadId) *threadId = id;
  return thread;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  if (exitCode == nullptr) return 0;
  ::DWORD code = 0;
  if (!::GetExitCodeThread(thread, &code)) return 0;
  *exitCode = code;
  return 1;
}

}  // namespace win
