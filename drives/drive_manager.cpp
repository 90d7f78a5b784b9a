// DriveManager: the device class list, the forwarding operations of the last level, and
// the operations that combine several device commands.
#include <cstdio>
#include <cstring>

#include "device/recorder_device.h"
#include "drives/drive_manager_impl.h"
#include "drives/drive_model.h"
#include "drives/medium_model.h"
#include "drives/mmc_answers.h"
#include "drives/ready_probe.h"
#include "drives/sector_writer.h"
#include "package/classes.h"
#include "platform/win.h"

namespace qm {
namespace {

// MMC profile of BD-R in sequential recording mode.
constexpr std::uint32_t kProfileBdRSequential = 0x41;

// compat(SelfTestTest.CreatesAnEmptyLogAndChecksDriveJ): the self-test writes its log at a
// fixed place and checks the fixed drive J, as hosts that run it expect.
// The self-test's log: the root of drive C on Windows; the current folder elsewhere, where
// a drive-letter path means nothing.
#if defined(_WIN32)
constexpr const char* kSelfTestLog = "c:\\cdrw.log";
#else
constexpr const char* kSelfTestLog = "cdrw.log";
#endif
// 不能打开记录文件！ (code page 936)
constexpr const char* kCannotOpenLog = "\xB2\xBB\xC4\xDC\xB4\xF2\xBF\xAA\xBC\xC7\xC2\xBC\xCE\xC4\xBC\xFE\xA3\xA1";
constexpr std::uint32_t kSelfTestLetter = 'J';

// Erasing a disc takes about 350 / speed × 10 seconds at an even CD speed factor. A drive
// that reports no write speed is taken as the slowest (1×); the estimate is never 0, which
// means failure.
std::uint32_t EraseEstimate(std::uint32_t maxWriteSpeed) {
  std::uint32_t speed = maxWriteSpeed != 0 ? maxWriteSpeed : 1;
  std::uint32_t tens = 350 / speed;
  return (tens != 0 ? tens : 1) * 10;
}

// Creates the self-test's empty log; a box tells when it cannot be created.
void CreateSelfTestLog() {
  std::FILE* log = std::fopen(kSelfTestLog, "w");
  if (log == nullptr) {
    win::MessageBoxA(nullptr, kCannotOpenLog, kCannotOpenLog, win::MB_OK);
    return;
  }
  std::fclose(log);
}

}  // namespace

void* DriveManagerFactory() { return DriveManager::Factory(); }

DriveManager::~DriveManager() {
  if (runningProbe != nullptr) CloseReadinessProbe(runningProbe);
}

bool QM_CALL DriveManager::Init() {
  classes.classCount = 0;
  classes.classIds[0] = 0;
  return true;
}

bool QM_CALL DriveManager::SelfTest() {
  CreateSelfTestLog();
  EnumerateDrives();
  std::uint8_t letters[kMaxDriveLetters] = {};
  GetDriveLetters(letters);
  if (!SelectDrive(kSelfTestLetter)) return false;
  GetMediaType();
  GetNextWritableAddress();
  return true;
}

// A full list (254 identifiers and the terminator) refuses more and stays as it is.
bool QM_CALL DriveManager::AddDeviceClass(std::uint32_t classId) {
  if (classId == 0 || classes.classCount + 1 >= kDeviceClassSlots) return false;
  classes.classIds[classes.classCount++] = classId;
  classes.classIds[classes.classCount] = 0;
  return true;
}

// The drive may still be busy with the last track: by the sector writer's rules, a drive
// that says it is becoming ready is waited for, one that refuses the close for good is not
// asked again, and any other failure is tried again 200 ms later, 10 attempts in all.
bool QM_CALL DriveManager::CloseSession(bool multiSession) {
  if (current == nullptr) return false;
  struct Close {
    RecorderInterface* device;
    bool multiSession;
  } close{current, multiSession};
  const RepeatedCommand command{
      [](void* self) { return static_cast<Close*>(self)->device->CloseSession(static_cast<Close*>(self)->multiSession); },
      [](void* self, Sense* sense) { return static_cast<Close*>(self)->device->GetLastSense(&sense->key); }, nullptr,
      &close};
  std::string failure;
  return RepeatCommand(command, kCloseSessionRetries, 0, WaitingCallback{}, &failure) == CommandEnd::kDone;
}

bool QM_CALL DriveManager::GetLastSense(std::uint8_t* keyAscAscq) {
  return current != nullptr && current->GetLastSense(keyAscAscq);
}

bool QM_CALL DriveManager::SetSpeed(std::uint32_t kbPerSecond, bool forWriting) {
  return current != nullptr && current->SetSpeed(kbPerSecond, forWriting);
}

bool QM_CALL DriveManager::ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) {
  return current != nullptr && current->ReadToc(buffer, length, format);
}

bool QM_CALL DriveManager::ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                      std::uint32_t blockSize) {
  return current != nullptr && current->ReadBlocks(block, count, buffer, blockSize);
}

bool QM_CALL DriveManager::ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) {
  return current != nullptr && current->ReadCdRaw(block, count, buffer);
}

bool QM_CALL DriveManager::WriteSectors(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                        std::uint32_t blockSize) {
  return current != nullptr && current->WriteBlocks(block, count, buffer, blockSize);
}

bool QM_CALL DriveManager::SynchronizeCache() { return current != nullptr && current->SynchronizeCache(); }

bool QM_CALL DriveManager::TestUnitReady() { return current != nullptr && current->TestUnitReady(); }

bool QM_CALL DriveManager::Erase(bool quick) {
  if (current == nullptr) return false;
  current->SetSpeed(kFastest, true);
  return current->Blank(quick);
}

// Erases the disc in the drive at `letter`; a letter that cannot be selected erases
// nothing, not the disc of the drive selected before.
std::uint32_t QM_CALL DriveManager::EraseDrive(std::uint32_t letter, bool quick) {
  DriveInfo info{};
  GetDriveInfo(letter, &info);
  const std::uint32_t maxWriteSpeed = info.maxWriteSpeed;
  if (!SelectDrive(letter)) return 0;
  SetSpeed(kFastest, true);
  if (!Erase(quick)) return 0;
  return EraseEstimate(maxWriteSpeed);
}

std::uint32_t QM_CALL DriveManager::GetMediaType() {
  return current != nullptr ? current->GetMediaType() : kMediaUnknown;
}

bool QM_CALL DriveManager::CloseTrack() { return current != nullptr && current->CloseTrack(); }

bool QM_CALL DriveManager::SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                              std::uint32_t writeType, std::uint32_t testWrite,
                                              std::uint32_t underrunProtection) {
  return current != nullptr &&
         current->SetWriteParameters(dataBlockType, trackMode, writeType, testWrite, underrunProtection);
}

// The incomplete track's next writable address; when the drive cannot tell it, the
// address behind the last track of the table of contents (the lead-out's start).
std::int32_t QM_CALL DriveManager::GetNextWritableAddress() {
  std::uint8_t info[mmc::kTrackInfoLength] = {};
  if (ReadTrackInfo(info, mmc::kIncompleteTrack)) {
    return static_cast<std::int32_t>(mmc::GetBe32(info, mmc::kTrackInfoNextWritable));
  }
  std::uint8_t toc[mmc::kTocLength] = {};
  if (!ReadToc(toc, mmc::kTocLength, mmc::kTocFormat)) return -1;
  const std::uint32_t lastTrack = toc[mmc::kTocLastTrack];
  // Track numbers end at 99, so descriptor 99 is the last that the buffer holds.
  if (lastTrack > mmc::kLastTrackNumber) return -1;
  const std::uint32_t descriptor = mmc::kTocHeaderLength + lastTrack * mmc::kTocDescriptorLength;
  return static_cast<std::int32_t>(mmc::GetBe32(toc, descriptor + mmc::kTocDescriptorStart));
}

std::uint32_t DriveManager::SumOfTrackSizes() {
  std::uint32_t sum = 0;
  for (std::uint32_t track = 1; track <= mmc::kLastTrackNumber; ++track) {
    std::uint8_t info[mmc::kTrackInfoLength] = {};
    if (!ReadTrackInfo(info, track)) break;
    sum += mmc::GetBe32(info, mmc::kTrackInfoSize);
  }
  return sum;
}

// Write-once media report their free blocks in the track information; rewritable ones
// that report none have the space behind the next writable address.
// compat(DriveManagerTest.FreeSpaceByMediaType): the rule goes by the profile of a BD-R in
// sequential recording and the DVD's book type, as hosts that call this slot expect; the
// medium model (DescribeMedium) gives every medium's free blocks.
std::uint32_t QM_CALL DriveManager::GetFreeSpace() {
  if (GetMediaType() != kProfileBdRSequential) return GetFreeBlocks();
  const std::uint32_t kind = GetDiscKind();
  if (kind == kDiscDvdMinusR || kind == kDiscDvdPlusR) return GetFreeBlocks();
  if (GetFreeBlocks() != 0) return 0;
  const std::uint32_t sum = SumOfTrackSizes();
  if (sum == 0) return 0;
  const std::int32_t next = GetNextWritableAddress();
  // An unknown address, or one behind the tracks, leaves no space to report.
  if (next < 0 || static_cast<std::uint32_t>(next) >= sum) return 0;
  return sum - static_cast<std::uint32_t>(next);
}

bool QM_CALL DriveManager::GetDriveInfo(std::uint32_t letter, DriveInfo* info) {
  return current != nullptr && current->GetDriveInfo(letter, info);
}

}  // namespace qm

namespace qm {

bool QM_CALL DriveManager::DescribeMedium(MediumInfo* medium, MediumTrack* tracks) {
  return DescribeLoadedMedium(current, medium, tracks);
}

bool QM_CALL DriveManager::GetDriveIdentity(std::uint32_t letter, char* text, std::uint32_t length) {
  // INQUIRY: 96 bytes, the vendor identification from byte 8, the product's after it.
  constexpr std::size_t kInquiryLength = 96;
  constexpr std::size_t kVendorOffset = 8;
  if (current == nullptr || text == nullptr || length <= kDriveIdentityLength) return false;
  std::uint8_t inquiry[kInquiryLength] = {};
  if (!current->SelectDrive(letter) || !current->Inquiry(inquiry)) return false;
  std::memcpy(text, inquiry + kVendorOffset, kDriveIdentityLength);
  text[kDriveIdentityLength] = '\0';
  return true;
}

bool QM_CALL DriveManager::DescribeDrive(std::uint32_t letter, DriveCapabilities* drive) {
  if (drive == nullptr) return false;
  if (current == nullptr || !current->SelectDrive(letter)) {
    std::memset(drive, 0, sizeof *drive);
    return false;
  }
  return DescribeDriveOf(current, drive);
}

}  // namespace qm
