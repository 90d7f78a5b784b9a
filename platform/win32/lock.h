// A lock for the win32 implementation: a spin lock on one interlocked word, usable from
// static storage without construction order (its initial state is all zeros), and by
// std::lock_guard. Every Windows the package runs on has the interlocked exchange, which
// the compiler writes inline; the slim reader/writer locks came only with Vista. A lock
// here guards a few reads and writes, so a waiter spins briefly and then sleeps.
#ifndef QM_PLATFORM_WIN32_LOCK_H
#define QM_PLATFORM_WIN32_LOCK_H

#include <mutex>  // std::lock_guard

namespace qm::platform {

class Lock {
 public:
  constexpr Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();

 private:
  volatile long state_ = 0;  // 1 while held
};

}  // namespace qm::platform

#endif
