#include "platform/linux/handles.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/win_sync.h"

namespace qm::platform {
namespace {

struct HandleTable {
  std::mutex lock;
  std::map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
  std::uintptr_t next = 0x100;  // handle values are never reused
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

win::HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
  std::lock_guard guard(Table().lock);
  std::uintptr_t value = Table().next;
  Table().next += 4;
  Table().objects.emplace(value, std::move(object));
  return reinterpret_cast<win::HANDLE>(value);
}

std::shared_ptr<HandleObject> FindHandle(win::HANDLE handle) {
  std::lock_guard guard(Table().lock);
  auto found = Table().objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == Table().objects.end() ? nullptr : found->second;
}

bool RemoveHandle(win::HANDLE handle) {
  std::shared_ptr<HandleObject> removed;  // destroyed outside the lock
  std::lock_guard guard(Table().lock);
  auto found = Table().objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == Table().objects.end()) return false;
  removed = std::move(found->second);
  Table().objects.erase(found);
  return true;
}

}  // namespace qm::platform

namespace win {

BOOL CloseHandle(HANDLE handle) { return qm::platform::RemoveHandle(handle) ? 1 : 0; }

}  // namespace win
