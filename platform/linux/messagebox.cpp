#include <cstdio>
#include <mutex>
#include <string>

#include "platform/control.h"
#include "platform/win_user.h"

namespace {

struct SinkState {
  std::mutex lock;
  qm_message_sink sink = nullptr;
  void* context = nullptr;
  void* activeWindow = nullptr;
};

SinkState& State() {
  static SinkState state;
  return state;
}

int DefaultSink(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  return win::IDOK;
}

}  // namespace

extern "C" void qm_set_message_sink(qm_message_sink sink, void* context) {
  std::lock_guard guard(State().lock);
  State().sink = sink;
  State().context = context;
}

extern "C" void qm_set_active_window(void* window) {
  std::lock_guard guard(State().lock);
  State().activeWindow = window;
}

namespace {

int ShowBox(win::HWND owner, const char* text, const char* caption, win::UINT type) {
  const std::string body = qm::platform::AnsiToUtf8(text ? text : "");
  const std::string title = qm::platform::AnsiToUtf8(caption ? caption : "Error");
  qm_message_sink sink;
  void* context;
  {
    std::lock_guard guard(State().lock);
    sink = State().sink;
    context = State().context;
  }
  if (sink == nullptr) return DefaultSink(body.c_str(), title.c_str());
  return sink(context, owner, body.c_str(), title.c_str(), type);
}

}  // namespace

namespace win {

// 0, as when the box cannot be shown, when there is no memory for its text.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  try {
    return ShowBox(owner, text, caption, type);
  } catch (...) {
    return 0;
  }
}

void PrintLine(const char* text) {
  try {
    const std::string line = qm::platform::AnsiToUtf8(text ? text : "");
    qm_message_sink sink;
    void* context;
    {
      std::lock_guard guard(State().lock);
      sink = State().sink;
      context = State().context;
    }
    if (sink != nullptr) {
      sink(context, nullptr, line.c_str(), "", QM_MESSAGE_LINE);
      return;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } catch (...) {
    // No memory for the line: it is lost, the recording goes on.
  }
}

HWND GetActiveWindow() {
  std::lock_guard guard(State().lock);
  return State().activeWindow;
}

// Every piece is in code page 936 here: the platform's ANSI code page is the package's.
int ShowMessageBox(HWND owner, const BoxText* pieces, int count, BoxText caption, UINT type) {
  try {
    std::string text;
    for (int i = 0; i < count; ++i)
      if (pieces[i].text != nullptr) text += pieces[i].text;
    return ShowBox(owner, text.c_str(), caption.text, type);
  } catch (...) {
    return 0;
  }
}

}  // namespace win
