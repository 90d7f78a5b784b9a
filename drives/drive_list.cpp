// The drive manager's first level: the drive list, drive selection and the operations that
// go straight to the selected device.
#include <algorithm>

#include "device/recorder_device.h"
#include "drives/drive_manager.h"
#include "drives/drive_manager_impl.h"
#include "drives/mmc_answers.h"

namespace qm {
namespace {

// TestWrite: a simulated Mode 1 track-at-once write of one zero block.
constexpr std::uint32_t kMode1DataBlock = 8;
constexpr std::uint32_t kDataTrackMode = 4;
constexpr std::uint32_t kTrackAtOnce = 1;
constexpr std::uint32_t kTestWriteReservation = 1000;
constexpr std::uint32_t kBlockSize = 2048;
constexpr std::uint8_t kZeroBlock[kBlockSize] = {};

RecorderInterface* Share(RecorderInterface* device) {
  if (device != nullptr) device->AddRef();
  return device;
}

RecorderInterface* CreateDevice(std::uint32_t classId) { return CreateObject<RecorderInterface>(classId); }

// Binds `device` to the letter and asks whether it drives a usable MMC recorder there.
bool DrivesRecorderAt(RecorderInterface* device, std::uint8_t letter) {
  return device->SelectDrive(letter) && device->ProbeDrive();
}

}  // namespace

DriveListBase::~DriveListBase() {
  ReplaceCurrent(nullptr);
  for (std::uint32_t i = 0; i < driveCount; ++i) {
    if (drives[i].device != nullptr) drives[i].device->Release();
  }
}

void DriveListBase::ReplaceCurrent(RecorderInterface* device) {
  RecorderInterface* previous = current;
  current = device;
  if (previous != nullptr) previous->Release();
}

// A device that drives the letter: the first class's device when it accepts the drive or
// when it is the only class, else the first further class whose device accepts it.
RecorderInterface* DriveListBase::RecorderFor(std::uint8_t letter) {
  const DeviceClassList& list = *deviceClasses;
  RecorderInterface* first = CreateDevice(list.classIds[0]);
  if (first != nullptr) {
    if (DrivesRecorderAt(first, letter) || list.classCount == 1) return first;
    first->Release();
  }
  for (std::uint32_t j = 1; j < list.classCount; ++j) {
    if (list.classIds[j] == 0) continue;
    RecorderInterface* device = CreateDevice(list.classIds[j]);
    if (device == nullptr) continue;
    if (DrivesRecorderAt(device, letter)) return device;
    device->Release();
  }
  return nullptr;
}

void DriveListBase::AppendDrive(std::uint8_t letter, RecorderInterface* device) {
  drives[driveCount++] = DriveEntry{letter, device};
}

bool QM_CALL DriveListBase::EnumerateDrives() {
  if (listBuilt) return true;
  if (deviceClasses == nullptr || deviceClasses->classCount == 0) return false;
  RecorderInterface* lister = CreateDevice(deviceClasses->classIds[0]);
  if (lister == nullptr) return false;
  ReplaceCurrent(lister);

  std::uint8_t letters[kMaxDriveLetters + 1] = {};
  std::uint32_t count = std::min(current->GetDriveLetters(letters), kMaxDriveLetters);
  for (std::uint32_t i = 0; i < count; ++i) {
    RecorderInterface* device = RecorderFor(letters[i]);
    AppendDrive(letters[i], device);
    ReplaceCurrent(Share(device));
  }
  listBuilt = driveCount != 0;
  // With no drive found, the device (and with it the transport, which finds the drives when
  // it starts) is given back, so that a later call looks for drives afresh.
  if (!listBuilt) ReplaceCurrent(nullptr);
  return listBuilt;
}

bool QM_CALL DriveListBase::SelectDrive(std::uint32_t letter) {
  const auto wanted = static_cast<std::uint8_t>(letter);
  if (wanted == 0) return false;
  for (std::uint32_t i = 0; i < driveCount; ++i) {
    if (drives[i].letter != wanted) continue;
    // A drive that no class accepted has no device to select.
    if (drives[i].device == nullptr) return false;
    ReplaceCurrent(Share(drives[i].device));
    return current->SelectDrive(wanted);
  }
  return false;
}

std::uint32_t QM_CALL DriveListBase::GetDriveLetters(std::uint8_t* out) {
  return current != nullptr ? current->GetDriveLetters(out) : 0;
}

bool QM_CALL DriveListBase::FormatUnit() { return current != nullptr && current->FormatUnit(); }

bool QM_CALL DriveListBase::TestWrite() {
  if (current == nullptr) return false;
  current->SetSpeed(kFastest, true);
  if (!current->SetWriteParameters(kMode1DataBlock, kDataTrackMode, kTrackAtOnce, 1, 1)) return false;
  if (!current->ReserveTrack(kTestWriteReservation)) return false;
  return current->WriteBlocks(0, 1, kZeroBlock, kBlockSize);
}

bool QM_CALL DriveListBase::ReserveTrack(std::uint32_t blocks) {
  return current != nullptr && current->ReserveTrack(blocks);
}

bool QM_CALL DriveListBase::ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) {
  return current != nullptr && current->ReadTrackInfo(buffer, track);
}

std::int32_t QM_CALL DriveListBase::GetBufferBytesInUse() {
  return current != nullptr ? current->GetBufferBytesInUse() : -1;
}

std::int32_t QM_CALL DriveListBase::GetBufferBytesFree() {
  return current != nullptr ? current->GetBufferBytesFree() : -1;
}

bool QM_CALL DriveListBase::SendDvdTimestamp() { return current != nullptr && current->SendDvdTimestamp(); }

bool QM_CALL DriveListBase::SendOpc() { return current != nullptr && current->SendOpc(); }

std::uint32_t QM_CALL DriveListBase::GetFreeBlocks() {
  for (std::uint32_t track = 1; track <= mmc::kLastTrackNumber; ++track) {
    std::uint8_t info[mmc::kTrackInfoLength] = {};
    if (!ReadTrackInfo(info, track)) return 0;
    std::uint32_t freeBlocks = mmc::GetBe32(info, mmc::kTrackInfoFreeBlocks);
    if (freeBlocks != 0) return freeBlocks;
  }
  return 0;
}

}  // namespace qm
