// Letters of file names as the package compares them: ASCII only, without the C library's
// locale (and without its toupper, which not every Windows run-time the package loads into
// exports).
#ifndef QM_PACKAGE_LETTERS_H
#define QM_PACKAGE_LETTERS_H

#include <cstddef>

namespace qm {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the `length` characters of `path` end in the three upper-case `letters`, in any case.
inline bool EndsWithLetters(const char* path, std::size_t length, const char* letters) {
  if (length < 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (AsciiUpper(path[length - 3 + i]) != letters[i]) return false;
  return true;
}

}  // namespace qm

#endif
