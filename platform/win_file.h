// File-system lookups, file times, the local clock and ANSI-to-UTF-16 conversion, as the
// image writers use them: one directory entry by its path, its last-write time as local
// broken-down time, and names converted from code page 936.
#ifndef QM_PLATFORM_WIN_FILE_H
#define QM_PLATFORM_WIN_FILE_H

#include <cstdint>
#include <cstdio>

#include "platform/win_device.h"
#include "platform/win_types.h"

namespace win {

// 100-nanosecond intervals since 1 January 1601.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Neither a regular file nor a directory (a device, a pipe, a socket).
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;

constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

using WCHAR = char16_t;
constexpr UINT CP_ACP = 0;

// The entry named by `path` (no wildcards: the path names one file or folder). Returns
// INVALID_HANDLE_VALUE when there is none; a found entry's handle is closed by FindClose.
QM_PLATFORM_EXPORT HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data);
QM_PLATFORM_EXPORT BOOL FindClose(HANDLE handle);
QM_PLATFORM_EXPORT BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
QM_PLATFORM_EXPORT BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);
QM_PLATFORM_EXPORT void GetLocalTime(SYSTEMTIME* out);
// Code page 936 text to UTF-16. `length` −1: `text` ends at its zero byte, which is converted
// too. With `wideLength` 0 returns the units needed; otherwise the units written, or 0 when
// they do not fit.
QM_PLATFORM_EXPORT int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, WCHAR* wide,
                                           int wideLength);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// Renames the file `from` to `to`. With MOVEFILE_REPLACE_EXISTING a file at `to` is replaced
// (the 95 family has no replacing move: the file at `to` is deleted first); without it, a
// file at `to` makes the call fail.
QM_PLATFORM_EXPORT BOOL MoveFileExA(const char* from, const char* to, DWORD flags);

// A new file at `path`, opened for writing as a binary C stream: made by the system's
// exclusive creation (CREATE_NEW, O_EXCL), so that anything at `path`, a link included, is
// left alone and the call fails. Null when it cannot be made.
QM_PLATFORM_EXPORT std::FILE* CreateNewFileStream(const char* path);

}  // namespace win

#endif
