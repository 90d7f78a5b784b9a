// The lock of the platform's shared files: a spin lock on Windows (the "win32"
// thread model has no std::mutex), std::mutex elsewhere. Both work with std::lock_guard.
// Internal to the platform.
#ifndef QM_PLATFORM_LOCK_H
#define QM_PLATFORM_LOCK_H

#include <mutex>

#if defined(_WIN32)
#include "platform/win32/lock.h"
#else
namespace qm::platform {
using Lock = std::mutex;
}  // namespace qm::platform
#endif

#endif
