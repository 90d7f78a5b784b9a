#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/win_user.h"

namespace qm::platform {

std::string AnsiToUtf8(const char* ansi) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return ansi;  // no converter: pass the bytes on
  char* in = const_cast<char*>(ansi);
  size_t inLeft = std::strlen(ansi);
  char chunk[256];
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(chunk, outPtr - chunk);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not GBK
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace qm::platform
