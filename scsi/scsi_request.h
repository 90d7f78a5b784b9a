// The request block that carries one SCSI command (the ASPI execute-SCSI-command block,
// 80 bytes on 32-bit x86), and the address of one drive.
#ifndef QM_SCSI_SCSI_REQUEST_H
#define QM_SCSI_SCSI_REQUEST_H

#include <cstdint>

#include "platform/win_types.h"

namespace qm {

// Request flags (byte 3).
constexpr std::uint8_t kRequestEventNotify = 0x40;
constexpr std::uint8_t kRequestDataIn = 0x08;
constexpr std::uint8_t kRequestDataOut = 0x10;
constexpr std::uint8_t kRequestFlagsIn = kRequestEventNotify | kRequestDataIn;    // 0x48
constexpr std::uint8_t kRequestFlagsOut = kRequestEventNotify | kRequestDataOut;  // 0x50
constexpr std::uint8_t kRequestFlagsNoData = kRequestEventNotify;                 // 0x40

// Status (byte 1).
constexpr std::uint8_t kStatusPending = 0;
constexpr std::uint8_t kStatusCompleted = 1;
constexpr std::uint8_t kStatusError = 4;

struct ScsiRequest {
  std::uint8_t commandCode;  // 2: execute SCSI command
  std::uint8_t status;
  std::uint8_t adapter;
  std::uint8_t flags;
  std::uint32_t reserved4;
  std::uint8_t target;
  std::uint8_t lun;
  std::uint16_t reserved10;
  std::uint32_t dataLength;
  std::uint8_t* data;
  std::uint8_t senseLength;  // 14
  std::uint8_t cdbLength;    // 6, 10 or 12
  std::uint8_t adapterStatus;
  std::uint8_t targetStatus;
  win::HANDLE event;
  std::uint8_t reserved28[20];
  std::uint8_t cdb[16];
  std::uint8_t sense[16];
};

struct DriveAddress {
  std::uint8_t adapter;
  std::uint8_t target;
  std::uint8_t lun;
  std::uint8_t letter;  // upper-case ASCII
};

}  // namespace qm

#endif
