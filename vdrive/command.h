// One command in flight: its CDB, the host's data buffer, and the answer being built.
#ifndef QM_VDRIVE_COMMAND_H
#define QM_VDRIVE_COMMAND_H

#include <cstddef>
#include <cstdint>

#include "platform/device.h"

namespace qm::vdrive {

struct Sense {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
};

// The sense data of the refusals (SPC-3 / MMC-5 additional sense codes).
namespace sense {
constexpr Sense kNone{0x00, 0x00, 0x00};
constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
constexpr Sense kFormatInProgress{0x02, 0x04, 0x04};
constexpr Sense kOperationInProgress{0x02, 0x04, 0x07};
constexpr Sense kNoMedium{0x02, 0x3A, 0x00};
constexpr Sense kWriteError{0x03, 0x0C, 0x00};
constexpr Sense kUnrecoveredReadError{0x03, 0x11, 0x00};
constexpr Sense kParameterListLengthError{0x05, 0x1A, 0x00};
constexpr Sense kInvalidOperationCode{0x05, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidAddressForWrite{0x05, 0x21, 0x02};
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
constexpr Sense kInvalidFieldInParameterList{0x05, 0x26, 0x00};
constexpr Sense kCommandSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kIncompatibleMedium{0x05, 0x30, 0x00};
constexpr Sense kCannotReadIncompatibleFormat{0x05, 0x30, 0x02};
constexpr Sense kMediumNotFormatted{0x05, 0x30, 0x10};
constexpr Sense kSavingNotSupported{0x05, 0x39, 0x00};
constexpr Sense kIllegalModeForTrack{0x05, 0x64, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
}  // namespace sense

class Command {
 public:
  Command(const qm_scsi_command& command, qm_scsi_outcome* outcome) : command_(command), outcome_(outcome) {
    outcome_->status = QM_STATUS_GOOD;
    outcome_->residual = command.data_length;
  }

  uint8_t Opcode() const { return Byte(0); }
  // CDB byte i; bytes past the CDB's length read as zero.
  uint8_t Byte(size_t i) const { return i < command_.cdb_length ? command_.cdb[i] : 0; }
  uint32_t Be16(size_t i) const { return static_cast<uint32_t>(Byte(i)) << 8 | Byte(i + 1); }
  uint32_t Be24(size_t i) const { return static_cast<uint32_t>(Byte(i)) << 16 | Be16(i + 1); }
  uint32_t Be32(size_t i) const { return static_cast<uint32_t>(Byte(i)) << 24 | Be24(i + 1); }
  uint8_t CdbLength() const { return command_.cdb_length; }
  const uint8_t* Cdb() const { return command_.cdb; }
  uint32_t DataLength() const { return command_.data_length; }

  void Refuse(Sense sense);
  bool Refused() const { return outcome_->status != QM_STATUS_GOOD; }
  qm_scsi_outcome* Outcome() { return outcome_; }

  // Data to the host: at most `allocation` (the CDB's allocation length) of `available`
  // bytes, as far as the host's buffer reaches.
  void Send(const uint8_t* bytes, uint32_t available, uint32_t allocation);
  // The host's buffer for `count` bytes of data in, or null when it is smaller or the
  // command carries no data to the host. MarkSent records what was filled.
  uint8_t* InBuffer(uint32_t count) const;
  void MarkSent(uint32_t count) { outcome_->residual = command_.data_length - count; }
  // The host's data for a data-out command: its first `count` bytes, or null when it
  // sent fewer. MarkReceived records how many the command took.
  const uint8_t* Received(uint32_t count) const;
  bool SendsData() const { return command_.direction == QM_DATA_OUT; }
  void MarkReceived(uint32_t count) { outcome_->residual = command_.data_length - count; }

 private:
  const qm_scsi_command& command_;
  qm_scsi_outcome* outcome_;
};

}  // namespace qm::vdrive

#endif
