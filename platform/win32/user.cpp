// Message boxes, the active window, the module path, the temporary folder and the package's
// text conversion, through the system.
#include <cstdio>
#include <string>

#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win_user.h"

#include <windows.h>

namespace {

// The package's texts are code page 936 whatever the system's ANSI code page is.
constexpr UINT kPackageCodePage = 936;

struct UserState {
  qm::platform::Lock lock;
  qm_message_sink sink = nullptr;
  void* context = nullptr;
  bool activeWindowSet = false;
  void* activeWindow = nullptr;
};

UserState state;

std::wstring Wide(const char* text, UINT codePage) {
  const int length = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

}  // namespace

namespace qm::platform {

std::string AnsiToUtf8(const char* ansi) { return Utf8(Wide(ansi, kPackageCodePage)); }

}  // namespace qm::platform

extern "C" void qm_set_message_sink(qm_message_sink sink, void* context) {
  std::lock_guard guard(state.lock);
  state.sink = sink;
  state.context = context;
}

extern "C" void qm_set_active_window(void* window) {
  std::lock_guard guard(state.lock);
  state.activeWindowSet = true;
  state.activeWindow = window;
}

namespace win {

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  qm_message_sink sink;
  void* context;
  {
    std::lock_guard guard(state.lock);
    sink = state.sink;
    context = state.context;
  }
  if (sink != nullptr) {
    const std::string body = qm::platform::AnsiToUtf8(text ? text : "");
    const std::string title = qm::platform::AnsiToUtf8(caption ? caption : "Error");
    return sink(context, owner, body.c_str(), title.c_str(), type);
  }
  // Shown in UTF-16, so that the texts read right under any ANSI code page.
  const std::wstring body = Wide(text ? text : "", kPackageCodePage);
  const std::wstring title = Wide(caption ? caption : "Error", kPackageCodePage);
  return ::MessageBoxW(static_cast<::HWND>(owner), body.c_str(), title.c_str(), type);
}

void PrintLine(const char* text) {
  qm_message_sink sink;
  void* context;
  {
    std::lock_guard guard(state.lock);
    sink = state.sink;
    context = state.context;
  }
  if (sink != nullptr) {
    const std::string line = qm::platform::AnsiToUtf8(text ? text : "");
    sink(context, nullptr, line.c_str(), "", QM_MESSAGE_LINE);
    return;
  }
  // The console shows the package's own code page.
  std::fputs(text ? text : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

HWND GetActiveWindow() {
  {
    std::lock_guard guard(state.lock);
    if (state.activeWindowSet) return state.activeWindow;
  }
  return ::GetActiveWindow();
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  const ::DWORD length = ::GetModuleFileNameA(static_cast<::HMODULE>(module), buffer, size);
  // Before Vista the system leaves a cut path without its terminator.
  if (length >= size) {
    buffer[size - 1] = '\0';
    return size - 1;
  }
  return length;
}

DWORD GetTempPathA(DWORD size, char* buffer) { return ::GetTempPathA(size, buffer); }

}  // namespace win
