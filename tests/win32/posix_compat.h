// POSIX calls that the shared tests use and the Windows C library lacks, for the Windows
// test build only (included ahead of each test source that needs it).
#ifndef QM_TESTS_WIN32_POSIX_COMPAT_H
#define QM_TESTS_WIN32_POSIX_COMPAT_H

#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// Makes a new folder from `pattern` (ending in "XXXXXX") under a name nobody has; the name is
// written into `pattern`. Null when none could be made.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(pattern + length - 6, "XXXXXX", 6);
    if (_mktemp(pattern) == nullptr) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int) { return _putenv((std::string(name) + "=" + value).c_str()); }
inline int unsetenv(const char* name) { return _putenv((std::string(name) + "=").c_str()); }

#endif
