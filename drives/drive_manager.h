// DriveManager (class 0x028ADF2F): the device classes, the drives found, the selected drive
// and the recorder operations offered to jobs and host. Operations in slot order.
//
// `DriveManagerInterface` is the complete table that callers hold: the 37 slots 0–36 that
// every host knows, then the package's own from slot 37 on (37–41). It has no state
// and no code, so a caller (or a test's stand-in) needs nothing but this header. The drive
// manager implements it in two levels and the class itself (drives/drive_manager_impl.h):
//   DriveListBase  the drive list and the selected device; the slots marked "list" below
//   DiscKindBase   GetDiscKind
//   DriveManager   the class list and every other slot
#ifndef QM_DRIVES_DRIVE_MANAGER_H
#define QM_DRIVES_DRIVE_MANAGER_H

#include <cstdint>

#include "device/drive_info.h"
#include "drives/drive_capabilities.h"
#include "drives/medium.h"
#include "package/component_base.h"

namespace qm {

#pragma pack(push, 1)
struct TrackLayout {
  std::uint16_t start;  // low 16 bits of the track start address
  std::uint16_t size;   // low 16 bits of the track size in blocks
  std::uint8_t number;  // 1 to 99
  std::uint8_t mode;    // 0 for track mode 0, 8 for 4, 10 for 7, else 0
};
#pragma pack(pop)

struct SessionLayout {
  std::uint32_t trackCount;
  TrackLayout* tracks;  // supplied by the caller
};

// Characters of GetDriveIdentity's text, its terminator not counted.
constexpr std::uint32_t kDriveIdentityLength = 24;

// Keep-waiting callback of WaitUntilReady: false stops the wait.
using KeepWaiting = bool (*)();
// The same, handed the context its caller gave WaitUntilReadyFor.
using KeepWaitingFor = bool (*)(void* context);

class DriveManagerInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase
  virtual bool QM_CALL SelfTest() = 0;                                                  // 4
  virtual bool QM_CALL AddDeviceClass(std::uint32_t classId) = 0;                       // 5
  virtual bool QM_CALL CloseSession(bool multiSession) = 0;                             // 6
  virtual bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) = 0;        // 7
  virtual bool QM_CALL SelectDrive(std::uint32_t letter) = 0;                           // 8 list
  virtual bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) = 0;  // 9
  virtual bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t blockSize) = 0;                         // 10
  virtual bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) = 0;  // 11
  virtual bool QM_CALL WriteSectors(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                    std::uint32_t blockSize) = 0;                       // 12
  virtual std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) = 0;                 // 13 list
  virtual bool QM_CALL SynchronizeCache() = 0;                                          // 14
  virtual bool QM_CALL EnumerateDrives() = 0;                                           // 15 list
  virtual bool QM_CALL TestUnitReady() = 0;                                             // 16
  virtual bool QM_CALL WaitUntilReady(KeepWaiting keepWaiting) = 0;                     // 17
  virtual bool QM_CALL Erase(bool quick) = 0;                                           // 18
  virtual std::uint32_t QM_CALL EraseDrive(std::uint32_t letter, bool quick) = 0;       // 19
  virtual std::uint32_t QM_CALL GetMediaType() = 0;                                     // 20
  virtual bool QM_CALL FormatUnit() = 0;                                                // 21 list
  virtual bool QM_CALL TestWrite() = 0;                                                 // 22 list
  virtual bool QM_CALL ReserveTrack(std::uint32_t blocks) = 0;                          // 23 list
  virtual bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) = 0;    // 24 list
  virtual bool QM_CALL CloseTrack() = 0;                                                // 25
  virtual bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                          std::uint32_t writeType, std::uint32_t testWrite,
                                          std::uint32_t underrunProtection) = 0;        // 26
  virtual std::int32_t QM_CALL GetNextWritableAddress() = 0;                            // 27
  virtual std::int32_t QM_CALL GetBufferBytesInUse() = 0;                               // 28 list
  virtual std::int32_t QM_CALL GetBufferBytesFree() = 0;                                // 29 list
  virtual std::uint32_t QM_CALL GetFreeSpace() = 0;                                     // 30
  virtual bool QM_CALL GetDriveInfo(std::uint32_t letter, DriveInfo* info) = 0;         // 31
  virtual std::uint32_t QM_CALL GetDiscKind() = 0;                                      // 32
  virtual std::uint32_t QM_CALL GetSessionLayout(SessionLayout* sessions) = 0;          // 33
  virtual bool QM_CALL SendDvdTimestamp() = 0;                                          // 34 list
  virtual bool QM_CALL SendOpc() = 0;                                                   // 35 list
  virtual std::uint32_t QM_CALL GetFreeBlocks() = 0;                                    // 36 list
  // 37: describes the medium in the selected drive (drives/medium.h); with `tracks` (room for
  // kMediumMaxTracks, or null), also lists its recorded and reserved tracks. False, with
  // `medium` describing no medium, when no drive is selected.
  virtual bool QM_CALL DescribeMedium(MediumInfo* medium, MediumTrack* tracks) = 0;
  // The sense key, additional sense code and qualifier with which the drive refused the
  // last command (device slot 34); false when it was not refused with sense data.
  virtual bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) = 0;                      // 38
  // WaitUntilReady, with a callback that is handed `context` each time it is asked.
  virtual bool QM_CALL WaitUntilReadyFor(KeepWaitingFor keepWaiting, void* context) = 0;  // 39
  // 40: the whole name of the drive at `letter`: INQUIRY's vendor (8 characters) and product
  // identification (16), space-padded as the drive reports them, zero-terminated in `text`
  // (room for kDriveIdentityLength + 1). DriveInfo's name keeps only 15 of the product's.
  virtual bool QM_CALL GetDriveIdentity(std::uint32_t letter, char* text, std::uint32_t length) = 0;
  // 41: what the drive at `letter` can do (drives/drive_capabilities.h): every profile it
  // lists and which of them it records, its write features, write speeds and buffer. Selects
  // the drive's device at the letter, as GetDriveInfo does. False, with `drive` empty, when
  // there is no such drive or it answers neither GET CONFIGURATION nor the capabilities page.
  virtual bool QM_CALL DescribeDrive(std::uint32_t letter, DriveCapabilities* drive) = 0;

 protected:
  ~DriveManagerInterface() = default;
};

}  // namespace qm

#endif
