// A lock for the win32 implementation: one slim reader/writer lock, usable from static
// storage without construction order (its initial state is all zeros).
#ifndef QM_PLATFORM_WIN32_LOCK_H
#define QM_PLATFORM_WIN32_LOCK_H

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

class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.lock(); }
  ~Locked() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

}  // namespace qm::platform

#endif
