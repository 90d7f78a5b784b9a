#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_user.h"

namespace win {

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (module != nullptr || buffer == nullptr || size == 0) return 0;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return 0;
  DWORD length = static_cast<DWORD>(n) < size ? static_cast<DWORD>(n) : size - 1;
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  return length;
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  const char* folder = std::getenv("TMPDIR");
  // No allocation: the path is copied as it stands, with its separator added.
  const char* path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  const std::size_t length = std::strlen(path);
  const bool separated = path[length - 1] == '/';
  const std::size_t total = length + (separated ? 0 : 1);
  if (buffer == nullptr || total + 1 > size) return static_cast<DWORD>(total + 1);
  std::memcpy(buffer, path, length);
  if (!separated) buffer[length] = '/';
  buffer[total] = '\0';
  return static_cast<DWORD>(total);
}

}  // namespace win
