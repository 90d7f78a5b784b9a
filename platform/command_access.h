// Which SCSI commands only read (internal to the platform). A handle opened for reading only
// may send these and no other, as the operating systems allow on such a handle; on a real
// drive the other commands are the ones that need the drive for this process alone.
#ifndef QM_PLATFORM_COMMAND_ACCESS_H
#define QM_PLATFORM_COMMAND_ACCESS_H

#include <cstdint>

namespace qm::platform {

// True for the commands that read the drive, the medium or their state and change neither
// (SPC, SBC and MMC operation codes); false for every other, also for unknown ones.
inline bool OnlyReads(std::uint8_t operationCode) {
  switch (operationCode) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x08:  // READ(6)
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE(6)
    case 0x23:  // READ FORMAT CAPACITIES
    case 0x25:  // READ CAPACITY
    case 0x28:  // READ(10)
    case 0x3C:  // READ BUFFER
    case 0x42:  // READ SUB-CHANNEL
    case 0x43:  // READ TOC/PMA/ATIP
    case 0x44:  // READ HEADER
    case 0x46:  // GET CONFIGURATION
    case 0x4A:  // GET EVENT STATUS NOTIFICATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0x5A:  // MODE SENSE(10)
    case 0x5C:  // READ BUFFER CAPACITY
    case 0x88:  // READ(16)
    case 0xA4:  // REPORT KEY
    case 0xA8:  // READ(12)
    case 0xAC:  // GET PERFORMANCE
    case 0xAD:  // READ DISC STRUCTURE
    case 0xB9:  // READ CD MSF
    case 0xBD:  // MECHANISM STATUS
    case 0xBE:  // READ CD
      return true;
    default:
      return false;
  }
}

}  // namespace qm::platform

#endif
