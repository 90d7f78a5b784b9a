// The drive manager's two levels and the class itself (see drives/drive_manager.h).
#ifndef QM_DRIVES_DRIVE_MANAGER_IMPL_H
#define QM_DRIVES_DRIVE_MANAGER_IMPL_H

#include <cstdint>

#include "device/recorder_device.h"
#include "drives/drive_manager.h"
#include "drives/ready_probe.h"
#include "package/component.h"
#include "platform/win_types.h"

namespace qm {

// Room for 254 identifiers and the 0 terminator behind the last.
constexpr std::uint32_t kDeviceClassSlots = 255;

struct DeviceClassList {
  std::uint32_t classCount = 0;
  std::uint32_t classIds[kDeviceClassSlots] = {};
};

// The kind of DVD loaded, for the free-space computation.
enum DiscKind : std::uint32_t {
  kDiscDvdMinusR = 0,
  kDiscDvdMinusRw = 1,
  kDiscDvdPlusR = 2,
  kDiscDvdPlusRw = 3,
  kDiscOther = 4,
};

// The transport lists at most 23 drive letters (D to Z).
constexpr std::uint32_t kMaxDriveLetters = 23;

// One drive of the list: the letter as the transport lists it and the device bound to it
// (the entry holds one reference), or null when no registered class accepted the drive.
struct DriveEntry {
  std::uint8_t letter;
  RecorderInterface* device;
};

// The first level: the drive list, drive selection, and the operations that go straight to
// the selected device.
class DriveListBase : public DriveManagerInterface {
 public:
  bool QM_CALL SelectDrive(std::uint32_t letter) override;                    // 8
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) override;          // 13
  bool QM_CALL EnumerateDrives() override;                                    // 15
  bool QM_CALL FormatUnit() override;                                         // 21
  bool QM_CALL TestWrite() override;                                          // 22
  bool QM_CALL ReserveTrack(std::uint32_t blocks) override;                   // 23
  bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) override;  // 24
  std::int32_t QM_CALL GetBufferBytesInUse() override;                        // 28
  std::int32_t QM_CALL GetBufferBytesFree() override;                         // 29
  bool QM_CALL SendDvdTimestamp() override;                                   // 34
  bool QM_CALL SendOpc() override;                                            // 35
  std::uint32_t QM_CALL GetFreeBlocks() override;                             // 36

 protected:
  DriveListBase() = default;
  // Gives back every device reference the manager holds: `current`'s and each entry's.
  ~DriveListBase();

  // Makes `device` current, taking over one reference to it, and gives back the reference
  // of the device that was current.
  void ReplaceCurrent(RecorderInterface* device);

  bool listBuilt = false;
  RecorderInterface* current = nullptr;  // holds a reference of its own
  DriveEntry drives[kMaxDriveLetters] = {};
  std::uint32_t driveCount = 0;
  const DeviceClassList* deviceClasses = nullptr;  // the class's own list, set by the class

 private:
  RecorderInterface* RecorderFor(std::uint8_t letter);
  void AppendDrive(std::uint8_t letter, RecorderInterface* device);
};

// The second level: what kind of DVD is loaded.
class DiscKindBase : public DriveListBase {
 public:
  std::uint32_t QM_CALL GetDiscKind() override;  // 32

 protected:
  DiscKindBase() = default;
  ~DiscKindBase() = default;
};

class DriveManager final : public Singleton<DriveManager, DiscKindBase> {
 public:
  DriveManager() { deviceClasses = &classes; }
  ~DriveManager();

  bool QM_CALL Init() override;                                                         // 3
  bool QM_CALL SelfTest() override;                                                     // 4
  bool QM_CALL AddDeviceClass(std::uint32_t classId) override;                          // 5
  bool QM_CALL CloseSession(bool multiSession) override;                                // 6
  bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) override;           // 7
  bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) override;  // 9
  bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                          std::uint32_t blockSize) override;                            // 10
  bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) override;  // 11
  bool QM_CALL WriteSectors(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                            std::uint32_t blockSize) override;                          // 12
  bool QM_CALL SynchronizeCache() override;                                             // 14
  bool QM_CALL TestUnitReady() override;                                                // 16
  bool QM_CALL WaitUntilReady(KeepWaiting keepWaiting) override;                        // 17
  bool QM_CALL Erase(bool quick) override;                                              // 18
  std::uint32_t QM_CALL EraseDrive(std::uint32_t letter, bool quick) override;          // 19
  std::uint32_t QM_CALL GetMediaType() override;                                        // 20
  bool QM_CALL CloseTrack() override;                                                   // 25
  bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                  std::uint32_t writeType, std::uint32_t testWrite,
                                  std::uint32_t underrunProtection) override;           // 26
  std::int32_t QM_CALL GetNextWritableAddress() override;                               // 27
  std::uint32_t QM_CALL GetFreeSpace() override;                                        // 30
  bool QM_CALL GetDriveInfo(std::uint32_t letter, DriveInfo* info) override;            // 31
  std::uint32_t QM_CALL GetSessionLayout(SessionLayout* sessions) override;             // 33
  bool QM_CALL DescribeMedium(MediumInfo* medium, MediumTrack* tracks) override;        // 37
  bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) override;                         // 38
  bool QM_CALL WaitUntilReadyFor(KeepWaitingFor keepWaiting, void* context) override;   // 39
  bool QM_CALL GetDriveIdentity(std::uint32_t letter, char* text, std::uint32_t length) override;  // 40
  bool QM_CALL DescribeDrive(std::uint32_t letter, DriveCapabilities* drive) override;           // 41

 private:
  std::uint32_t SumOfTrackSizes();

  DeviceClassList classes;
  // A readiness probe that a stopped wait left running; the next wait watches it instead
  // of sending a second command to the same device.
  win::HANDLE runningProbe = nullptr;
  // What the probe asks and answers; one probe at a time uses it.
  ReadinessQuestion question;
};

}  // namespace qm

#endif
