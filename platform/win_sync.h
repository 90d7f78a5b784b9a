// Kernel objects: handles, events and threads.
#ifndef QM_PLATFORM_WIN_SYNC_H
#define QM_PLATFORM_WIN_SYNC_H

#include <cstddef>

#include "platform/win_types.h"

namespace win {

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 259;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Closes any handle the platform gave out. A closed handle is never given out again, so a
// late use of it fails instead of reaching another object.
QM_PLATFORM_EXPORT BOOL CloseHandle(HANDLE handle);

QM_PLATFORM_EXPORT HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
QM_PLATFORM_EXPORT BOOL SetEvent(HANDLE event);
QM_PLATFORM_EXPORT BOOL ResetEvent(HANDLE event);

// Waits for an event to be signalled or a thread to end. With the clock set to instant, a
// wait with a finite time-out does not block: an object that is not signalled yet gives
// WAIT_TIMEOUT at once and the clock moves on by the time-out.
QM_PLATFORM_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Starts `start(parameter)` on a new thread; the handle reports its exit code.
QM_PLATFORM_EXPORT HANDLE CreateThread(void* attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                                       LPVOID parameter, DWORD flags, DWORD* threadId);
// STILL_ACTIVE while the thread runs, then the value its start routine returned.
QM_PLATFORM_EXPORT BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

}  // namespace win

#endif
