#include "vdrive/command.h"

#include <algorithm>
#include <cstring>

namespace qm::vdrive {

void Command::Refuse(Sense sense) { qm_set_sense(outcome_, sense.key, sense.asc, sense.ascq); }

void Command::Send(const uint8_t* bytes, uint32_t available, uint32_t allocation) {
  if (command_.direction != QM_DATA_IN || command_.data == nullptr) return;
  uint32_t count = std::min({available, allocation, command_.data_length});
  std::memcpy(command_.data, bytes, count);
  MarkSent(count);
}

uint8_t* Command::InBuffer(uint32_t count) const {
  if (command_.direction != QM_DATA_IN || command_.data == nullptr || command_.data_length < count) return nullptr;
  return static_cast<uint8_t*>(command_.data);
}

const uint8_t* Command::Received(uint32_t count) const {
  if (command_.direction != QM_DATA_OUT || command_.data == nullptr || command_.data_length < count) return nullptr;
  return static_cast<const uint8_t*>(command_.data);
}

}  // namespace qm::vdrive
