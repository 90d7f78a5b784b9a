// The drive letters and the control functions over them (control.h), shared by both
// implementations.
#include "platform/drive_letters.h"

#include <array>

#include "platform/lock.h"

namespace qm::platform {
namespace {

struct Letters {
  Lock lock;
  std::array<LetterBinding, 26> bindings{};
};

// Constant-initialised, so that it is there before any static constructor asks for it.
Letters letters;

int IndexOf(char letter) { return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1; }

}  // namespace

LetterBinding BindingAt(char letter) {
  const int index = IndexOf(NormalisedLetter(letter));
  if (index < 0) return {};
  BindSystemDrivesOnce();
  std::lock_guard guard(letters.lock);
  return letters.bindings[index];
}

bool BindAt(char letter, qm_device* device, const qm_device_access* access) {
  const int index = IndexOf(letter);
  if (index < 0 || device == nullptr) return false;
  std::lock_guard guard(letters.lock);
  LetterBinding& slot = letters.bindings[index];
  if (slot.device != nullptr) return false;
  slot = LetterBinding{device, access};
  return true;
}

void ClearLetters() {
  std::lock_guard guard(letters.lock);
  letters.bindings.fill(LetterBinding{});
}

bool AllowsOpen(const LetterBinding& binding, bool readWrite) {
  const qm_device_access* access = binding.access;
  return access == nullptr || access->open == nullptr || access->open(binding.device, readWrite ? 1 : 0) != 0;
}

bool AnswersAddressQuery(const LetterBinding& binding) {
  const qm_device_access* access = binding.access;
  return access == nullptr || access->answers_address == nullptr || access->answers_address(binding.device) != 0;
}

void NoteClosed(const LetterBinding& binding) {
  if (binding.access != nullptr && binding.access->closed != nullptr) binding.access->closed(binding.device);
}

}  // namespace qm::platform

using qm::platform::BindingAt;

extern "C" int qm_attach_device(char letter, qm_device* device) {
  return qm_attach_device_with_access(letter, device, nullptr);
}

extern "C" int qm_attach_device_with_access(char letter, qm_device* device, const qm_device_access* access) {
  if (device == nullptr || device->ops == nullptr || device->ops->execute == nullptr) return 0;
  qm::platform::BindSystemDrivesOnce();
  return qm::platform::BindAt(letter, device, access) ? 1 : 0;
}

extern "C" qm_device* qm_detach_device(char letter) {
  const int index = qm::platform::IndexOf(letter);
  if (index < 0) return nullptr;
  qm::platform::BindSystemDrivesOnce();
  std::lock_guard guard(qm::platform::letters.lock);
  qm_device* device = qm::platform::letters.bindings[index].device;
  qm::platform::letters.bindings[index] = {};
  return device;
}

extern "C" qm_device* qm_device_at(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  return BindingAt(letter).device;
}
