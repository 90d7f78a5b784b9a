// The platform's handle table: every handle it gives out names one object here.
#ifndef QM_PLATFORM_HANDLES_H
#define QM_PLATFORM_HANDLES_H

#include <memory>

#include "platform/win_types.h"

namespace qm::platform {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

win::HANDLE AddHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> FindHandle(win::HANDLE handle);
bool RemoveHandle(win::HANDLE handle);

// A handle to the object `make()` returns, or `failure` when there is no memory for it: the
// services answer as the operating system does, with their failure value, never by throwing
// into the package.
template <class Make>
win::HANDLE NewHandle(Make make, win::HANDLE failure) noexcept {
  try {
    return AddHandle(make());
  } catch (...) {
    return failure;
  }
}

template <class T>
std::shared_ptr<T> FindHandleOf(win::HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// Whether the clock is set to instant (control.h).
bool ClockIsInstant();
// Moves the instant clock on without waiting.
void AdvanceClock(win::DWORD milliseconds);

}  // namespace qm::platform

#endif
