// Message boxes, the active window, the module path, the temporary folder and the package's
// text conversion, through the system.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/control.h"
#include "platform/win32/lock.h"
#include "platform/win_user.h"

#include <windows.h>

namespace {

using win::BoxText;
using win::kPackageCodePage;

struct UserState {
  qm::platform::Lock lock;
  qm_message_sink sink = nullptr;
  void* context = nullptr;
  bool activeWindowSet = false;
  void* activeWindow = nullptr;
};

UserState state;

// The sink a host set, and its context, as they are now.
struct Sink {
  qm_message_sink call;
  void* context;
};
Sink CurrentSink() {
  std::lock_guard guard(state.lock);
  return {state.sink, state.context};
}

// A box's texts are made on the stack: a box that tells of a failure may come when memory has
// run out, and must still say what failed.
constexpr int kBoxUnits = 2048;

// UTF-16 text in a fixed buffer, made of pieces in their own code pages; cut when full.
class WideText {
 public:
  void Append(const BoxText& piece) {
    if (piece.text == nullptr) return;
    const int room = kBoxUnits - 1 - length_;
    if (room <= 0) return;
    const int bytes = static_cast<int>(std::strlen(piece.text));
    // n bytes never make more than n units, so a piece cut to the room always fits.
    int made = ::MultiByteToWideChar(piece.codePage, 0, piece.text, bytes, units_ + length_, room);
    if (made == 0 && bytes > room) made = ::MultiByteToWideChar(piece.codePage, 0, piece.text, room, units_ + length_, room);
    length_ += made;
    units_[length_] = L'\0';
  }
  const wchar_t* Units() const { return units_; }

 private:
  wchar_t units_[kBoxUnits] = {};
  int length_ = 0;
};

// The same text in UTF-8, for the sink.
class Utf8Text {
 public:
  explicit Utf8Text(const WideText& wide) {
    if (::WideCharToMultiByte(CP_UTF8, 0, wide.Units(), -1, bytes_, sizeof bytes_, nullptr, nullptr) == 0)
      bytes_[0] = '\0';
  }
  const char* Bytes() const { return bytes_; }

 private:
  char bytes_[3 * kBoxUnits] = {};  // a unit of UTF-16 makes at most three bytes
};

}  // namespace

namespace qm::platform {

std::string AnsiToUtf8(const char* ansi) {
  WideText wide;
  wide.Append({ansi, kPackageCodePage});
  return Utf8Text(wide).Bytes();
}

}  // namespace qm::platform

namespace win {

int ShowMessageBox(HWND owner, const BoxText* pieces, int count, BoxText caption, UINT type) {
  WideText body;
  for (int i = 0; i < count; ++i) body.Append(pieces[i]);
  WideText title;
  title.Append(caption.text != nullptr ? caption : BoxText{"Error", kPackageCodePage});
  const auto [sink, context] = CurrentSink();
  if (sink != nullptr) {
    const Utf8Text bodyBytes(body);
    const Utf8Text titleBytes(title);
    return sink(context, owner, bodyBytes.Bytes(), titleBytes.Bytes(), type);
  }
  // Shown in UTF-16, so that the texts read right under any ANSI code page.
  return ::MessageBoxW(static_cast<::HWND>(owner), body.Units(), title.Units(), type);
}

}  // namespace win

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
  const BoxText body{text != nullptr ? text : "", kPackageCodePage};
  return win::ShowMessageBox(owner, &body, 1, {caption, kPackageCodePage}, type);
}

void PrintLine(const char* text) {
  const auto [sink, context] = CurrentSink();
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
