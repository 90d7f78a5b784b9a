#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/handles.h"
#include "platform/win_sync.h"

namespace qm::platform {
namespace {

// Something a wait can wait for.
class Waitable : public HandleObject {
 public:
  // True when signalled within the time-out.
  bool Wait(win::DWORD milliseconds) {
    std::unique_lock guard(lock_);
    if (milliseconds == win::INFINITE) {
      changed_.wait(guard, [this] { return IsSignalled(); });
      return true;
    }
    if (ClockIsInstant()) {
      if (IsSignalled()) return true;
      guard.unlock();
      AdvanceClock(milliseconds);
      return false;
    }
    return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return IsSignalled(); });
  }

 protected:
  virtual bool IsSignalled() const = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  void Set() {
    std::lock_guard guard(lock_);
    signalled_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard guard(lock_);
    signalled_ = false;
  }
  bool Consume(win::DWORD milliseconds) {
    bool signalled = Wait(milliseconds);
    if (signalled && !manualReset_) Reset();
    return signalled;
  }

 private:
  bool IsSignalled() const override { return signalled_; }
  const bool manualReset_;
  bool signalled_;
};

class Thread final : public Waitable {
 public:
  void Finish(win::DWORD exitCode) {
    std::lock_guard guard(lock_);
    exitCode_ = exitCode;
    finished_ = true;
    changed_.notify_all();
  }
  win::DWORD ExitCode() {
    std::lock_guard guard(lock_);
    return finished_ ? exitCode_ : win::STILL_ACTIVE;
  }

 private:
  bool IsSignalled() const override { return finished_; }
  bool finished_ = false;
  win::DWORD exitCode_ = 0;
};

}  // namespace
}  // namespace qm::platform

namespace win {

using qm::platform::Event;
using qm::platform::FindHandleOf;
using qm::platform::Thread;

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  return qm::platform::NewHandle([&] { return std::make_shared<Event>(manualReset != 0, initialState != 0); },
                                 nullptr);
}

BOOL SetEvent(HANDLE event) {
  auto object = FindHandleOf<Event>(event);
  if (!object) return 0;
  object->Set();
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  auto object = FindHandleOf<Event>(event);
  if (!object) return 0;
  object->Reset();
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (auto event = FindHandleOf<Event>(handle)) return event->Consume(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  if (auto thread = FindHandleOf<Thread>(handle)) return thread->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  return WAIT_FAILED;
}

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD* threadId) {
  if (start == nullptr) return nullptr;
  std::shared_ptr<Thread> state;
  HANDLE handle = qm::platform::NewHandle([&] { return state = std::make_shared<Thread>(); }, nullptr);
  if (handle == nullptr) return nullptr;
  try {
    std::thread([state, start, parameter] { state->Finish(start(parameter)); }).detach();
  } catch (...) {  // no thread (std::system_error) or no memory for it
    qm::platform::RemoveHandle(handle);
    return nullptr;
  }
  static std::atomic<DWORD> nextId{1};
  if (threadId) *threadId = nextId++;
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = FindHandleOf<Thread>(thread);
  if (!object || exitCode == nullptr) return 0;
  *exitCode = object->ExitCode();
  return 1;
}

}  // namespace win
