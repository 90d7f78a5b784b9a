// A lock for the win32 implementation: one slim reader/writer lock, usable from static
// storage without construction order (its initial state is all zeros), and by
// std::lock_guard.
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
  void* state_ = nullptr;  // the system's SRWLOCK
};

}  // namespace qm::platform

#endif
