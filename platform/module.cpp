#include <unistd.h>

#include <cstring>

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

}  // namespace win
