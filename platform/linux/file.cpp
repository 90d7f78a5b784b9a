// File lookups by stat(2), file times in the Win32 epoch, GBK to UTF-16 by iconv.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/win_file.h"

namespace win {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochDifference = 11'644'473'600;

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(std::uint64_t ticks) {
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

FILETIME FromUnix(const timespec& time) {
  std::uint64_t seconds = static_cast<std::uint64_t>(time.tv_sec) + kEpochDifference;
  return FromTicks(seconds * kTicksPerSecond + static_cast<std::uint64_t>(time.tv_nsec) / 100);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (inverse of
// the civil-from-days algorithm of H. Hinnant).
void CivilFromDays(std::int64_t days, int* year, unsigned* month, unsigned* day, unsigned* weekday) {
  *weekday = static_cast<unsigned>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

struct FindHandle {
  int unused;
};

}  // namespace

HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data) {
  struct stat status {};
  if (path == nullptr || data == nullptr || ::stat(path, &status) != 0) return INVALID_HANDLE_VALUE;
  std::memset(data, 0, sizeof *data);
  if (S_ISDIR(status.st_mode))
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISREG(status.st_mode))
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  else
    data->dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
  data->ftLastWriteTime = FromUnix(status.st_mtim);
  data->ftLastAccessTime = FromUnix(status.st_atim);
  data->ftCreationTime = FromUnix(status.st_ctim);
  auto size = static_cast<std::uint64_t>(status.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  std::strncpy(data->cFileName, name, MAX_PATH - 1);
  auto* handle = new (std::nothrow) FindHandle{};
  return handle != nullptr ? static_cast<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  delete static_cast<FindHandle*>(handle);
  return 1;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) return 0;
  std::uint64_t ticks = Ticks(*utc);
  auto seconds = static_cast<std::time_t>(ticks / kTicksPerSecond) - static_cast<std::time_t>(kEpochDifference);
  std::tm broken{};
  if (localtime_r(&seconds, &broken) == nullptr) return 0;
  *local = FromTicks(ticks + static_cast<std::uint64_t>(static_cast<std::int64_t>(broken.tm_gmtoff)) * kTicksPerSecond);
  return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (time == nullptr || out == nullptr) return 0;
  std::uint64_t ticks = Ticks(*time);
  std::uint64_t seconds = ticks / kTicksPerSecond;
  auto days = static_cast<std::int64_t>(seconds / 86400) - static_cast<std::int64_t>(kEpochDifference / 86400);
  std::uint64_t inDay = seconds % 86400;
  int year = 0;
  unsigned month = 0, day = 0, weekday = 0;
  CivilFromDays(days, &year, &month, &day, &weekday);
  out->wYear = static_cast<WORD>(year);
  out->wMonth = static_cast<WORD>(month);
  out->wDay = static_cast<WORD>(day);
  out->wDayOfWeek = static_cast<WORD>(weekday);
  out->wHour = static_cast<WORD>(inDay / 3600);
  out->wMinute = static_cast<WORD>(inDay / 60 % 60);
  out->wSecond = static_cast<WORD>(inDay % 60);
  out->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10'000);
  return 1;
}

void GetLocalTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  FILETIME utc = FromUnix(now);
  FILETIME local{};
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  FileTimeToSystemTime(&local, out);
}

int MultiByteToWideChar(UINT, DWORD, const char* text, int length, WCHAR* wide, int wideLength) {
  if (text == nullptr || wideLength < 0) return 0;
  std::size_t inLeft = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::vector<char> out(inLeft * 2 + 2);
  char* in = const_cast<char*>(text);
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t units = 0;
  bool failed = false;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      failed = true;
      break;
    }
    // A byte that is not GBK: U+FFFD, as the system does with its default character.
    if (outLeft < 2) {
      failed = true;
      break;
    }
    *outPtr++ = '\xFD';
    *outPtr++ = '\xFF';
    outLeft -= 2;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  if (failed) return 0;
  units = static_cast<std::size_t>(outPtr - out.data()) / 2;
  if (wideLength == 0) return static_cast<int>(units);
  if (wide == nullptr || units > static_cast<std::size_t>(wideLength)) return 0;
  for (std::size_t i = 0; i < units; ++i)
    wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(out[2 * i]) | (static_cast<unsigned char>(out[2 * i + 1]) << 8));
  return static_cast<int>(units);
}

}  // namespace win

namespace win {

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (from == nullptr || to == nullptr) return 0;
  if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) return ::rename(from, to) == 0;
  // Without replacing: a second name first (refused when `to` exists), then the first goes.
  if (::link(from, to) != 0) return 0;
  ::unlink(from);
  return 1;
}

std::FILE* CreateNewFileStream(const char* path) {
  if (path == nullptr) return nullptr;
  const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, "wb");
  if (stream == nullptr) ::close(descriptor);
  return stream;
}

}  // namespace win
