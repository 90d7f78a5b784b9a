// ASPI for Win32: the request kinds and status values of SendASPI32Command, and the two
// entry points of "WNASPI32.DLL" (see win_device.h for loading it).
#ifndef QM_PLATFORM_WIN_ASPI_H
#define QM_PLATFORM_WIN_ASPI_H

#include <cstddef>

#include "platform/win_types.h"

namespace win {

// Command codes (byte 0 of every request block).
constexpr BYTE SC_HA_INQUIRY = 0x00;
constexpr BYTE SC_GET_DEV_TYPE = 0x01;
constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
constexpr BYTE SC_ABORT_SRB = 0x03;
constexpr BYTE SC_GET_DISK_INFO = 0x06;

// Status values (byte 1, and the result of SendASPI32Command).
constexpr BYTE SS_PENDING = 0x00;
constexpr BYTE SS_COMP = 0x01;
constexpr BYTE SS_ABORTED = 0x02;
constexpr BYTE SS_ERR = 0x04;
constexpr BYTE SS_INVALID_CMD = 0x80;
constexpr BYTE SS_INVALID_HA = 0x81;
constexpr BYTE SS_NO_DEVICE = 0x82;
constexpr BYTE SS_NO_ADAPTERS = 0xE8;

// Request flags of an execute block.
constexpr BYTE SRB_DIR_IN = 0x08;
constexpr BYTE SRB_DIR_OUT = 0x10;
constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

// Peripheral device type of a CD-ROM device.
constexpr BYTE DTYPE_CDROM = 0x05;

// Block sizes as the transport zeroes them.
constexpr std::size_t kAspiInquiryBlockSize = 80;
constexpr std::size_t kAspiDeviceTypeBlockSize = 80;
constexpr std::size_t kAspiDiskInfoBlockSize = 34;
// Abort: command code, status, adapter, flags, 4 reserved bytes, then the block to abort.
constexpr std::size_t kAspiAbortTargetOffset = 8;
constexpr std::size_t kAspiAbortBlockSize = kAspiAbortTargetOffset + sizeof(void*);

// Field offsets of the enumeration blocks.
constexpr std::size_t kAspiStatusOffset = 1;
constexpr std::size_t kAspiAdapterOffset = 2;
constexpr std::size_t kAspiTargetOffset = 8;
constexpr std::size_t kAspiLunOffset = 9;
constexpr std::size_t kAspiInquiryMaxTargetsOffset = 45;  // byte 3 of the adapter-unique parameters
constexpr std::size_t kAspiDeviceTypeOffset = 10;
constexpr std::size_t kAspiDiskFlagsOffset = 10;
constexpr std::size_t kAspiDriveNumberOffset = 11;

// GetASPI32SupportInfo: status in bits 8-15, number of host adapters in bits 0-7.
using GetASPI32SupportInfoFn = DWORD (*)();
// SendASPI32Command: one request block; returns the ASPI status.
using SendASPI32CommandFn = DWORD (*)(void* requestBlock);

}  // namespace win

#endif
