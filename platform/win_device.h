// Drive services: version information, run-time loaded modules (ASPI), drive types, drive
// devices opened by "\\.\X:" and the SCSI pass-through I/O control requests on them.
#ifndef QM_PLATFORM_WIN_DEVICE_H
#define QM_PLATFORM_WIN_DEVICE_H

#include <cstddef>

#include "platform/win_types.h"

namespace win {

using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using ULONG = std::uint32_t;
using ULONG_PTR = std::uintptr_t;

// Version information. The platform reports the NT family unless a host or test picks
// the 95 family (control.h).
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // set by the caller to sizeof(OSVERSIONINFOA)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

// False when `info` is null or its size field is too small.
QM_PLATFORM_EXPORT BOOL GetVersionExA(OSVERSIONINFOA* info);

// Modules. The only module there is: "WNASPI32.DLL", and only while an ASPI module is
// installed (control.h). A module stays loaded for the life of the process.
QM_PLATFORM_EXPORT HMODULE LoadLibraryA(const char* name);
// "GetASPI32SupportInfo" and "SendASPI32Command" of the ASPI module; null otherwise.
QM_PLATFORM_EXPORT FARPROC GetProcAddress(HMODULE module, const char* name);

// Drive types of a root path "X:\".
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_CDROM = 5;

// DRIVE_CDROM for a letter with a device, DRIVE_NO_ROOT_DIR otherwise.
QM_PLATFORM_EXPORT UINT GetDriveTypeA(const char* rootPath);

// Opening a drive device "\\.\X:".
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// A handle to the drive device at the letter, or INVALID_HANDLE_VALUE when there is none,
// the name is not a drive device, or the device refuses the access asked for (some
// devices open for reading only). CloseHandle closes it.
QM_PLATFORM_EXPORT HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                                      DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// I/O control requests on a drive device.
constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x0004D004;
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x0004D014;
constexpr DWORD IOCTL_SCSI_GET_ADDRESS = 0x00041018;

// Data direction of a pass-through request.
constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// Buffered form: the data lie in the same buffer as the header, at DataBufferOffset.
struct SCSI_PASS_THROUGH {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;  // asked for; on return the bytes written
  UCHAR DataIn;
  ULONG DataTransferLength;  // on return the bytes transferred
  ULONG TimeOutValue;        // seconds
  ULONG_PTR DataBufferOffset;
  ULONG SenseInfoOffset;  // from the start of the header
  UCHAR Cdb[16];
};

// Direct form: the data stay in the caller's buffer.
struct SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH_DIRECT)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  void* DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};

struct SCSI_ADDRESS {
  ULONG Length;  // sizeof(SCSI_ADDRESS)
  UCHAR PortNumber;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
};

// Runs one request on a drive device. The pass-through forms succeed when the command
// reached the device; its SCSI status, the sense bytes asked for and the bytes
// transferred come back in the header. They fail when the handle is not an open drive
// device, the device is no longer attached, the header or buffer sizes are wrong, a
// command sends data on a handle opened for reading only, or the device could not take
// the command at all.
QM_PLATFORM_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD controlCode, void* inBuffer, DWORD inSize,
                                        void* outBuffer, DWORD outSize, DWORD* bytesReturned, void* overlapped);

}  // namespace win

#endif
