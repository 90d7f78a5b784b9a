// File lookups, file times, the local clock, ANSI-to-UTF-16 conversion, moves and new files,
// through the system.
#include "platform/win_file.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include <windows.h>

namespace {

// The package's texts are code page 936 whatever the system's ANSI code page is.
constexpr UINT kPackageCodePage = 936;

::FILETIME ToSystem(const win::FILETIME& time) { return {time.dwLowDateTime, time.dwHighDateTime}; }
win::FILETIME FromSystem(const ::FILETIME& time) { return {time.dwLowDateTime, time.dwHighDateTime}; }

}  // namespace

namespace win {

HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data) {
  if (path == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
  ::WIN32_FIND_DATAA found{};
  ::HANDLE handle = ::FindFirstFileA(path, &found);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  std::memset(data, 0, sizeof *data);
  const DWORD kind = found.dwFileAttributes;
  data->dwFileAttributes = (kind & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY
                           : (kind & FILE_ATTRIBUTE_DEVICE) ? FILE_ATTRIBUTE_DEVICE
                                                               : FILE_ATTRIBUTE_NORMAL;
  data->ftCreationTime = FromSystem(found.ftCreationTime);
  data->ftLastAccessTime = FromSystem(found.ftLastAccessTime);
  data->ftLastWriteTime = FromSystem(found.ftLastWriteTime);
  data->nFileSizeHigh = found.nFileSizeHigh;
  data->nFileSizeLow = found.nFileSizeLow;
  std::memcpy(data->cFileName, found.cFileName, sizeof data->cFileName);
  std::memcpy(data->cAlternateFileName, found.cAlternateFileName, sizeof data->cAlternateFileName);
  return handle;
}

BOOL FindClose(HANDLE handle) { return ::FindClose(handle); }

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) return 0;
  const ::FILETIME in = ToSystem(*utc);
  ::FILETIME out{};
  if (!::FileTimeToLocalFileTime(&in, &out)) return 0;
  *local = FromSystem(out);
  return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (time == nullptr || out == nullptr) return 0;
  const ::FILETIME in = ToSystem(*time);
  ::SYSTEMTIME system{};
  if (!::FileTimeToSystemTime(&in, &system)) return 0;
  *out = {system.wYear, system.wMonth, system.wDayOfWeek, system.wDay,
          system.wHour, system.wMinute, system.wSecond,    system.wMilliseconds};
  return 1;
}

void GetLocalTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  ::SYSTEMTIME system{};
  ::GetLocalTime(&system);
  *out = {system.wYear, system.wMonth, system.wDayOfWeek, system.wDay,
          system.wHour, system.wMinute, system.wSecond,    system.wMilliseconds};
}

int MultiByteToWideChar(UINT, DWORD flags, const char* text, int length, WCHAR* wide, int wideLength) {
  return ::MultiByteToWideChar(kPackageCodePage, flags, text, length, reinterpret_cast<wchar_t*>(wide), wideLength);
}

}  // namespace win

namespace win {

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (from == nullptr || to == nullptr) return 0;
  // The NT family's call; the 95 family exports it only as a stub, or not at all.
  using MoveFileEx = BOOL(WINAPI*)(LPCSTR, LPCSTR, ::DWORD);
  static const auto move = reinterpret_cast<MoveFileEx>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "MoveFileExA")));
  if (move != nullptr) {
    if (move(from, to, flags)) return 1;
    if (::GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return 0;
  }
  if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 && ::GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES &&
      !::DeleteFileA(to))
    return 0;
  return ::MoveFileA(from, to);
}

std::FILE* CreateNewFileStream(const char* path) {
  if (path == nullptr) return nullptr;
  // msvcrt's fopen has no exclusive mode (it ignores "x"); the system's creation has.
  ::HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(descriptor, "wb");
  if (stream == nullptr) ::_close(descriptor);  // closes the handle too
  return stream;
}

}  // namespace win
