// User-interface and process services: message boxes, the active window, the module path,
// text conversion.
#ifndef QM_PLATFORM_WIN_USER_H
#define QM_PLATFORM_WIN_USER_H

#include <string>

#include "platform/win_types.h"

namespace win {

// Shows `text` under `caption` through the platform's message sink. Both are ANSI
// (code page 936) text; the sink receives them as UTF-8.
QM_PLATFORM_EXPORT int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
QM_PLATFORM_EXPORT HWND GetActiveWindow();
// One line of the package's console output, `text` (ANSI, code page 936) without its line
// end: to the message sink as a line (QM_MESSAGE_LINE in control.h), or to standard output
// when no sink is set.
QM_PLATFORM_EXPORT void PrintLine(const char* text);
// With a null module: the path of the running executable. Returns the number of characters
// copied without the terminator; the text is cut to size − 1 characters when it is longer.
QM_PLATFORM_EXPORT DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// The folder for temporary files, with its trailing separator: $TMPDIR, else /tmp. Returns
// the number of characters, or the size needed (with the terminator) when `size` is too small.
QM_PLATFORM_EXPORT DWORD GetTempPathA(DWORD size, char* buffer);

}  // namespace win

namespace qm::platform {

// Code page 936 (GBK) to UTF-8, for whatever reaches a person. Bytes that are not valid
// GBK come out as U+FFFD.
std::string AnsiToUtf8(const char* ansi);

}  // namespace qm::platform

#endif
