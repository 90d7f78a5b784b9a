// Drive letters and drive device names as both implementations read them (internal to the
// platform).
#ifndef QM_PLATFORM_DRIVE_NAMES_H
#define QM_PLATFORM_DRIVE_NAMES_H

#include <cstring>

namespace qm::platform {

// 'A' to 'Z' for a drive letter in either case, 0 for anything else.
inline char NormalisedLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// "\\.\X:" in either case: the letter, else 0.
inline char DeviceLetter(const char* name) {
  if (name == nullptr || std::strlen(name) != 6) return 0;
  if (std::strncmp(name, "\\\\.\\", 4) != 0 || name[5] != ':') return 0;
  return NormalisedLetter(name[4]);
}

}  // namespace qm::platform

#endif
