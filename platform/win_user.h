// User-interface and process services: message boxes, the active window, the module path,
// text conversion.
#ifndef QM_PLATFORM_WIN_USER_H
#define QM_PLATFORM_WIN_USER_H

#include <string>

#include "platform/win_file.h"  // CP_ACP
#include "platform/win_types.h"

namespace win {

// Shows `text` under `caption` through the platform's message sink. Both are ANSI
// (code page 936) text; the sink receives them as UTF-8. (ShowMessageBox below for texts
// that come from the host.)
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

// The code page of the package's own texts, whatever the system's ANSI code page is.
constexpr UINT kPackageCodePage = 936;

// A piece of a message box's text and the code page it is in: kPackageCodePage for the
// package's own texts; CP_ACP, the host's ANSI code page, for what the host supplied
// (its replacements of the package's texts, file paths). On Linux the two are the same.
struct BoxText {
  const char* text;
  UINT codePage;
};

// Shows a box whose text is the `count` pieces one after another, under `caption`, as
// MessageBoxA does. It takes no memory but its stack, so that a box telling of a failure
// shows its text also when memory has run out; a text past a few thousand characters is cut.
QM_PLATFORM_EXPORT int ShowMessageBox(HWND owner, const BoxText* pieces, int count, BoxText caption,
                                      UINT type);

}  // namespace win

namespace qm::platform {

// Code page 936 (GBK) to UTF-8, for whatever reaches a person. Bytes that are not valid
// GBK come out as U+FFFD.
std::string AnsiToUtf8(const char* ansi);

}  // namespace qm::platform

#endif
