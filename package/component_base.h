// The component base a host sees: the first four slots that every component shares and
// its reference count. Standard C++17; the package's own machinery (counting, factories,
// the host pointer) is package/component.h, which the package alone uses.
//
// Binary interface: a component is a single-inheritance chain whose virtual functions are
// declared in slot order. Slot 0 takes the flags word (bit 0: free the memory) and runs the
// destructor chain. No class in a chain declares a virtual destructor (it would take two
// table entries and shift every slot); destructors are protected and non-virtual, and only
// slot 0 runs them.
#ifndef QM_PACKAGE_COMPONENT_BASE_H
#define QM_PACKAGE_COMPONENT_BASE_H

#include <cstdint>

#include "package/abi.h"

namespace qm {

constexpr std::uint32_t kFreeMemory = 1;

class ComponentBase {
 public:
  // slot 0: runs the destructor chain; frees the memory when bit 0 of `flags` is set.
  virtual ComponentBase* Destroy(std::uint32_t flags) = 0;
  // slot 1
  virtual void QM_CALL AddRef() = 0;
  // slot 2: the remaining count (0 once the object is destroyed)
  virtual std::int32_t QM_CALL Release() = 0;
  // slot 3: true when the object is usable
  virtual bool QM_CALL Init() = 0;

  // Plain 32 bits at the offset the host sees; changed only through the package's counting
  // helpers (package/component.h), atomically, because a readiness probe gives its
  // reference back on a thread of its own.
  std::int32_t refCount = 0;

 protected:
  ComponentBase() = default;
  ~ComponentBase() = default;
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;
};

}  // namespace qm

#endif
