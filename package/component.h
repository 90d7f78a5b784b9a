// The package's component machinery: reference counting, the two kinds of factory, and
// the package's way to reach the host, over the component base (package/component_base.h)
// that hosts see. Used inside the package only; not installed.
#ifndef QM_PACKAGE_COMPONENT_H
#define QM_PACKAGE_COMPONENT_H

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "package/abi.h"
#include "package/component_base.h"

namespace qm {

static_assert(std::atomic_ref<std::int32_t>::required_alignment <= alignof(std::int32_t));

// The count after adding one.
inline std::int32_t IncrementCount(std::int32_t& count) {
  return std::atomic_ref<std::int32_t>(count).fetch_add(1, std::memory_order_relaxed) + 1;
}

// The count after taking one away; acquire-release, so that whoever takes it to 0 sees
// every write of the other holders before the destructor runs.
inline std::int32_t DecrementCount(std::int32_t& count) {
  return std::atomic_ref<std::int32_t>(count).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// Adds one unless the count is already 0 (an object on its way out); true when it added.
inline bool IncrementUnlessZero(std::int32_t& count) {
  std::atomic_ref<std::int32_t> counter(count);
  std::int32_t seen = counter.load(std::memory_order_relaxed);
  while (seen > 0) {
    if (counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
  return false;
}

// Guards a singleton's instance pointer between the factory and the last Release; held
// only for a few instructions, so a spin is enough and needs no operating-system lock.
class InstanceGuard {
 public:
  explicit InstanceGuard(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~InstanceGuard() { flag_.clear(std::memory_order_release); }
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

// Slot 0 for the most derived class `Derived`.
template <class Derived, class Interface>
class Destroyable : public Interface {
  // A virtual destructor would take two table entries and shift every slot.
  static_assert(!std::has_virtual_destructor_v<Interface>);

 public:
  ComponentBase* Destroy(std::uint32_t flags) override {
    auto* self = static_cast<Derived*>(this);
    self->~Derived();
    if (flags & kFreeMemory) ::operator delete(static_cast<void*>(self));
    return self;
  }
};

// A counted class with one live object (`Derived::instance`). The factory and the last
// Release agree on `instance` under a guard: a factory that finds the object already on its
// way out (count 0) builds a new one rather than reviving it.
template <class Derived, class Interface>
class Singleton : public Destroyable<Derived, Interface> {
 public:
  void QM_CALL AddRef() override { IncrementCount(this->refCount); }
  std::int32_t QM_CALL Release() override {
    std::int32_t remaining = DecrementCount(this->refCount);
    if (remaining == 0) {
      {
        InstanceGuard guard(instanceLock);
        if (instance == this) instance = nullptr;
      }
      this->Destroy(kFreeMemory);
    }
    return remaining;
  }

  static inline Derived* instance = nullptr;

  // Returns the live object with one more reference, or builds and initialises a new one.
  static void* Factory() {
    {
      InstanceGuard guard(instanceLock);
      if (instance != nullptr && IncrementUnlessZero(instance->refCount)) return instance;
    }
    auto* object = new (std::nothrow) Derived();
    if (object == nullptr) return nullptr;
    if (!object->Init()) {
      object->AddRef();
      object->Release();  // 1 → 0: destroys it
      return nullptr;
    }
    object->AddRef();
    InstanceGuard guard(instanceLock);
    instance = object;
    return object;
  }

 private:
  static inline std::atomic_flag instanceLock;
};

// A class that makes a new object per request; the first Release destroys it.
template <class Derived, class Interface>
class PerRequest : public Destroyable<Derived, Interface> {
 public:
  void QM_CALL AddRef() override {}
  std::int32_t QM_CALL Release() override {
    this->Destroy(kFreeMemory);
    return 0;
  }

  static void* Factory() {
    auto* object = new (std::nothrow) Derived();
    if (object == nullptr) return nullptr;
    if (!object->Init()) {
      object->Release();
      return nullptr;
    }
    return object;
  }
};

// The host's table, stored by QM_ConnectPackage.
HostServices* Host();
void SetHost(HostServices* host);

// A component of the class `classId` from the host, or null.
template <class T>
T* CreateObject(std::uint32_t classId) {
  return static_cast<T*>(Host()->CreateObject(classId));
}

}  // namespace qm

#endif
