// googletest's port customisation for the "win32" thread model, which has no std::mutex or
// std::condition_variable: the one class that needs them, the start signal of googletest's
// own helper threads, waits by spinning instead. The tests never start those threads.
#ifndef QM_TESTS_WIN32_GTEST_CUSTOM_PORT_H
#define QM_TESTS_WIN32_GTEST_CUSTOM_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) __builtin_ia32_pause();
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing

#endif
