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
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  if (path.back() != '/') path.push_back('/');
  if (buffer == nullptr || path.size() + 1 > size) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

}  // namespace win
