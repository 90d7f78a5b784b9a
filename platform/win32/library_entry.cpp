// The entry point of core.dll, and the system calls that its statically linked run-time
// support (libgcc's frame registration and emulated thread-local storage, libstdc++'s
// emergency exception pool) makes through the import table.
//
// That support keeps what it makes for the life of the process: a semaphore for each of its
// locks, a thread-local-storage slot, a heap arena. A library loaded once never notices; a
// host that loads and unloads its plug-ins would lose them at every cycle. So the library
// takes those import slots itself: each semaphore and slot made through them is noted here,
// and when the run-time support has finished its own unload work, whatever it left is given
// back. The same slots let the library run on the Windows it is for: the semaphores are made
// by the ANSI call that the 95 family implements, and the two wide-character module calls
// the support may make are answered by their ANSI forms.
//
// Linked as an object of the library itself (not through the platform's archive), so that
// its definitions of the import slots come before the system's import libraries.
#include <cstddef>

#include "platform/win32/lock.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

namespace __gnu_cxx {
// libstdc++: frees its emergency exception pool (meant for leak checkers, and for this).
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

// The run-time support makes a handful of each; more than this are left to it.
constexpr int kMaxNoted = 32;

struct Ledger {
  qm::platform::Lock lock;
  HANDLE semaphores[kMaxNoted]{};
  DWORD slots[kMaxNoted]{};
  int semaphoreCount = 0;
  int slotCount = 0;
};

Ledger ledger;

// The system's own calls whose import slots the library has taken.
template <class Function>
Function SystemCall(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name)));
}

using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);

template <class Value>
void Note(Value* list, int* count, Value value) {
  std::lock_guard guard(ledger.lock);
  if (*count < kMaxNoted) list[(*count)++] = value;
}

template <class Value>
void Forget(Value* list, int* count, Value value) {
  std::lock_guard guard(ledger.lock);
  for (int i = 0; i < *count; ++i) {
    if (list[i] == value) {
      list[i] = list[--*count];
      return;
    }
  }
}

// A wide name that is ASCII, as the run-time support's module names are, in ANSI; false for
// any other.
bool AsciiName(LPCWSTR wide, char* name, std::size_t size) {
  if (wide == nullptr) return false;
  std::size_t i = 0;
  for (; wide[i] != L'\0'; ++i) {
    if (wide[i] > 0x7F || i + 1 >= size) return false;
    name[i] = static_cast<char>(wide[i]);
  }
  name[i] = '\0';
  return true;
}

HANDLE WINAPI CreateSemaphoreNoted(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name) {
  if (name != nullptr) {  // the run-time support's semaphores have no name
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE semaphore = ::CreateSemaphoreA(attributes, initial, maximum, nullptr);
  if (semaphore != nullptr) Note(ledger.semaphores, &ledger.semaphoreCount, semaphore);
  return semaphore;
}

BOOL WINAPI CloseHandleNoted(HANDLE handle) {
  Forget(ledger.semaphores, &ledger.semaphoreCount, handle);
  static const auto close = SystemCall<CloseHandleFn>("CloseHandle");
  return close(handle);
}

DWORD WINAPI TlsAllocNoted() {
  static const auto alloc = SystemCall<TlsAllocFn>("TlsAlloc");
  const DWORD slot = alloc();
  if (slot != TLS_OUT_OF_INDEXES) Note(ledger.slots, &ledger.slotCount, slot);
  return slot;
}

BOOL WINAPI TlsFreeNoted(DWORD slot) {
  Forget(ledger.slots, &ledger.slotCount, slot);
  static const auto release = SystemCall<TlsFreeFn>("TlsFree");
  return release(slot);
}

HMODULE WINAPI GetModuleHandleAnsi(LPCWSTR wide) {
  if (wide == nullptr) return ::GetModuleHandleA(nullptr);
  char name[MAX_PATH];
  if (!AsciiName(wide, name, sizeof name)) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ::GetModuleHandleA(name);
}

HMODULE WINAPI LoadLibraryAnsi(LPCWSTR wide) {
  char name[MAX_PATH];
  if (!AsciiName(wide, name, sizeof name)) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ::LoadLibraryA(name);
}

// Gives back what the run-time support left, once none of its code runs any more.
void ReleaseRuntimeLeftovers() {
  static const auto close = SystemCall<CloseHandleFn>("CloseHandle");
  static const auto release = SystemCall<TlsFreeFn>("TlsFree");
  std::lock_guard guard(ledger.lock);
  for (int i = 0; i < ledger.semaphoreCount; ++i) close(ledger.semaphores[i]);
  for (int i = 0; i < ledger.slotCount; ++i) release(ledger.slots[i]);
  ledger.semaphoreCount = 0;
  ledger.slotCount = 0;
  __gnu_cxx::__freeres();
}

}  // namespace

// The import slots, under the names the compiler gives them for these stdcall calls.
extern "C" {
void* importCreateSemaphoreW __asm__("__imp__CreateSemaphoreW@16") = reinterpret_cast<void*>(&CreateSemaphoreNoted);
void* importCloseHandle __asm__("__imp__CloseHandle@4") = reinterpret_cast<void*>(&CloseHandleNoted);
void* importTlsAlloc __asm__("__imp__TlsAlloc@0") = reinterpret_cast<void*>(&TlsAllocNoted);
void* importTlsFree __asm__("__imp__TlsFree@4") = reinterpret_cast<void*>(&TlsFreeNoted);
void* importGetModuleHandleW __asm__("__imp__GetModuleHandleW@4") = reinterpret_cast<void*>(&GetModuleHandleAnsi);
void* importLoadLibraryW __asm__("__imp__LoadLibraryW@4") = reinterpret_cast<void*>(&LoadLibraryAnsi);
}

// The run-time support's entry first (it runs the static destructors and deregisters the
// frames at unload), then the leftovers. At process exit (reserved not null) the system takes
// everything back by itself.
extern "C" BOOL WINAPI QmLibraryEntry(HANDLE module, DWORD reason, LPVOID reserved) {
  const BOOL done = DllMainCRTStartup(module, reason, reserved);
  const bool unloaded = reason == DLL_PROCESS_DETACH || (reason == DLL_PROCESS_ATTACH && !done);
  if (unloaded && reserved == nullptr) ReleaseRuntimeLeftovers();
  return done;
}
