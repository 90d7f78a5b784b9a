#include "tests/drives/fake_recorder.h"

#include <algorithm>
#include <cstring>

namespace drives_test {

std::vector<std::string> FakeRecorder::Calls() {
  std::lock_guard guard(lock_);
  return calls_;
}

void FakeRecorder::ClearCalls() {
  std::lock_guard guard(lock_);
  calls_.clear();
}

int FakeRecorder::TestUnitReadyCalls() {
  std::lock_guard guard(lock_);
  return testUnitReadyCalls_;
}

void FakeRecorder::SetNotReadyAnswers(std::uint8_t letter, int count) {
  std::lock_guard guard(lock_);
  drives[letter].notReadyAnswers = count;
}

void FakeRecorder::SetReadyGate(bool open) {
  std::lock_guard guard(lock_);
  gateOpen_ = open;
  gateChanged_.notify_all();
}

void FakeRecorder::Log(std::string call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

FakeDrive* FakeRecorder::Selected() {
  if (refuseEverything) return nullptr;
  auto found = drives.find(selected_);
  return found == drives.end() ? nullptr : &found->second;
}

bool QM_CALL FakeRecorder::DiagnosticProbe() {
  Log("DiagnosticProbe");
  return true;
}

bool QM_CALL FakeRecorder::ProbeDrive() {
  Log("ProbeDrive");
  FakeDrive* drive = Selected();
  return drive != nullptr && drive->recorder;
}

bool QM_CALL FakeRecorder::CloseSession(bool allowNextSession) {
  Log("CloseSession " + std::to_string(allowNextSession));
  FakeDrive* drive = Selected();
  if (drive == nullptr) return false;
  const bool failing = drive->closeSessionFailures > 0;
  if (failing) --drive->closeSessionFailures;
  return Refusable(drive, !failing);
}

bool FakeRecorder::Refusable(FakeDrive* drive, bool accepted) {
  lastSense_.clear();
  if (drive == nullptr) return false;
  if (!accepted) lastSense_ = drive->refusalSense;
  return accepted;
}

bool QM_CALL FakeRecorder::GetLastSense(std::uint8_t* keyAscAscq) {
  if (lastSense_.size() != 3) return false;
  std::copy(lastSense_.begin(), lastSense_.end(), keyAscAscq);
  return true;
}

bool QM_CALL FakeRecorder::SetSpeed(std::uint32_t kbPerSecond, bool forWriting) {
  Log("SetSpeed " + std::to_string(kbPerSecond) + " " + std::to_string(forWriting));
  return Answer(true);
}

bool QM_CALL FakeRecorder::SelectDrive(std::uint32_t letter) {
  Log(std::string("SelectDrive ") + static_cast<char>(letter));
  if (refuseEverything) return false;
  if (std::find(listed.begin(), listed.end(), letter) == listed.end()) return false;
  selected_ = static_cast<std::uint8_t>(letter);
  return true;
}

bool QM_CALL FakeRecorder::ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) {
  Log("ReadToc " + std::to_string(length) + " " + std::to_string(format));
  FakeDrive* drive = Selected();
  if (drive == nullptr) return false;
  const Bytes* answer = format == 0 ? &drive->toc : format == 2 ? &drive->fullToc : nullptr;
  if (answer == nullptr || answer->empty()) return false;
  std::memcpy(buffer, answer->data(), std::min<std::size_t>(length, answer->size()));
  return true;
}

bool QM_CALL FakeRecorder::ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) {
  Log("ReadCdRaw " + std::to_string(block) + " " + std::to_string(count));
  if (!Answer(true)) return false;
  buffer[0] = kReadMarker;
  return true;
}

bool QM_CALL FakeRecorder::WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                       std::uint32_t blockSize) {
  std::size_t length = static_cast<std::size_t>(count) * blockSize;
  bool zeros = std::all_of(buffer, buffer + length, [](std::uint8_t b) { return b == 0; });
  Log("WriteBlocks " + std::to_string(block) + " " + std::to_string(count) + " " + std::to_string(blockSize) +
      (zeros ? " zeros" : " data"));
  FakeDrive* drive = Selected();
  return Refusable(drive, drive != nullptr && drive->writeAccepted);
}

std::uint32_t QM_CALL FakeRecorder::GetDriveLetters(std::uint8_t* out) {
  Log("GetDriveLetters");
  if (refuseEverything) return 0;
  std::copy(listed.begin(), listed.end(), out);
  return static_cast<std::uint32_t>(listed.size());
}

bool QM_CALL FakeRecorder::SynchronizeCache() {
  Log("SynchronizeCache");
  return Answer(true);
}

// Rebinds the device to the letter, as the real one does.
bool QM_CALL FakeRecorder::GetDriveInfo(std::uint32_t letter, qm::DriveInfo* info) {
  Log(std::string("GetDriveInfo ") + static_cast<char>(letter));
  if (refuseEverything) return false;
  if (std::find(listed.begin(), listed.end(), letter) == listed.end()) return false;
  selected_ = static_cast<std::uint8_t>(letter);
  info->letter = static_cast<std::uint8_t>(letter);
  info->maxWriteSpeed = drives[selected_].maxWriteSpeed;
  return true;
}

bool QM_CALL FakeRecorder::Inquiry(std::uint8_t*) {
  Log("Inquiry");
  return Answer(true);
}

bool QM_CALL FakeRecorder::TestUnitReady() {
  std::unique_lock guard(lock_);
  calls_.push_back("TestUnitReady");
  ++testUnitReadyCalls_;
  gateChanged_.wait(guard, [this] { return gateOpen_; });
  FakeDrive* drive = Selected();
  if (drive == nullptr) return false;
  if (drive->notReadyAnswers > 0) {
    if (drive->notReadyAnswers != kNeverReady) --drive->notReadyAnswers;
    return false;
  }
  return true;
}

bool QM_CALL FakeRecorder::Blank(bool minimal) {
  Log("Blank " + std::to_string(minimal));
  FakeDrive* drive = Selected();
  return drive != nullptr && drive->blankAccepted;
}

std::uint32_t QM_CALL FakeRecorder::GetMediaType() {
  Log("GetMediaType");
  FakeDrive* drive = Selected();
  return drive != nullptr ? drive->mediaType : qm::kMediaUnknown;
}

bool QM_CALL FakeRecorder::FormatUnit() {
  Log("FormatUnit");
  return Answer(true);
}

bool QM_CALL FakeRecorder::ReserveTrack(std::uint32_t blocks) {
  Log("ReserveTrack " + std::to_string(blocks));
  FakeDrive* drive = Selected();
  return drive != nullptr && drive->reserveAccepted;
}

bool QM_CALL FakeRecorder::ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                      std::uint32_t blockSize) {
  Log("ReadBlocks " + std::to_string(block) + " " + std::to_string(count) + " " + std::to_string(blockSize));
  if (!Answer(true)) return false;
  buffer[0] = kReadMarker;
  return true;
}

bool QM_CALL FakeRecorder::ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) {
  Log("ReadTrackInfo " + std::to_string(track));
  FakeDrive* drive = Selected();
  if (drive == nullptr) return false;
  auto found = drive->trackInfo.find(track);
  if (found == drive->trackInfo.end()) return false;
  std::memcpy(buffer, found->second.data(), found->second.size());
  return true;
}

bool QM_CALL FakeRecorder::CloseTrack() {
  Log("CloseTrack");
  return Answer(true);
}

bool QM_CALL FakeRecorder::SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                              std::uint32_t writeType, std::uint32_t testWrite,
                                              std::uint32_t underrunProtection) {
  Log("SetWriteParameters " + std::to_string(dataBlockType) + " " + std::to_string(trackMode) + " " +
      std::to_string(writeType) + " " + std::to_string(testWrite) + " " + std::to_string(underrunProtection));
  FakeDrive* drive = Selected();
  return drive != nullptr && drive->writeParametersAccepted;
}

std::int32_t QM_CALL FakeRecorder::GetBufferBytesInUse() {
  Log("GetBufferBytesInUse");
  return Answer(true) ? kBytesInUse : -1;
}

std::int32_t QM_CALL FakeRecorder::GetBufferBytesFree() {
  Log("GetBufferBytesFree");
  return Answer(true) ? kBytesFree : -1;
}

std::uint32_t QM_CALL FakeRecorder::GetDvdMediaType() {
  Log("GetDvdMediaType");
  FakeDrive* drive = Selected();
  return drive != nullptr ? drive->dvdMediaType : qm::kMediaUnknown;
}

bool QM_CALL FakeRecorder::SendDvdTimestamp() {
  Log("SendDvdTimestamp");
  return Answer(true);
}

bool QM_CALL FakeRecorder::SendOpc() {
  Log("SendOpc");
  return Answer(true);
}

bool QM_CALL FakeRecorder::ReadWriteParameters(std::uint8_t*) {
  Log("ReadWriteParameters");
  return false;
}

bool QM_CALL FakeRecorder::ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t*) {
  Log("ReadDvdStructure " + std::to_string(format) + " " + std::to_string(length));
  return false;
}

std::uint8_t* QM_CALL FakeRecorder::ReadPhysicalFormat() {
  Log("ReadPhysicalFormat");
  return nullptr;
}

bool QM_CALL FakeRecorder::Unsupported() {
  Log("Unsupported");
  return false;
}

bool QM_CALL FakeRecorder::GetConfiguration(std::uint8_t*, std::uint32_t) {
  Log("GetConfiguration");
  return false;
}

bool QM_CALL FakeRecorder::ReadDiscInformation(std::uint8_t*, std::uint32_t) {
  Log("ReadDiscInformation");
  return false;
}

bool QM_CALL FakeRecorder::ReadFormatCapacities(std::uint8_t*, std::uint32_t) {
  Log("ReadFormatCapacities");
  return false;
}

bool QM_CALL FakeRecorder::GetFeatures(std::uint32_t, std::uint8_t*, std::uint32_t) {
  Log("GetFeatures");
  return false;
}

bool QM_CALL FakeRecorder::GetPerformance(std::uint32_t, std::uint8_t*, std::uint32_t) {
  Log("GetPerformance");
  return false;
}

bool QM_CALL FakeRecorder::ReadCapabilities(std::uint8_t*, std::uint32_t) {
  Log("ReadCapabilities");
  return false;
}

void PutBe16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

void PutBe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  PutBe16(bytes, offset, value >> 16);
  PutBe16(bytes, offset + 2, value & 0xFFFF);
}

// MMC track information block: data length (0–1), track number LSB (2), session number LSB
// (3), damage / copy / track mode (5), RT / blank / packet / FP / data mode (6), LRA_V /
// NWA_V (7), track start (8–11), next writable address (12–15), free blocks (16–19), fixed
// packet size (20–23), track size (24–27), last recorded address (28–31), track and session
// number MSBs (32, 33).
Bytes TrackInfo(const TrackInfoFields& fields) {
  Bytes info(38, 0);
  PutBe16(info, 0, 46);  // the whole block is 48 bytes; 38 are read
  info[2] = fields.track;
  info[3] = fields.session;
  info[5] = fields.trackMode & 0x0F;
  info[6] = static_cast<std::uint8_t>((fields.blank ? 0x40 : 0x00) | 0x01);  // data mode 1
  info[7] = fields.nextWritableValid ? 0x01 : 0x00;
  PutBe32(info, 8, fields.start);
  PutBe32(info, 12, fields.nextWritable);
  PutBe32(info, 16, fields.freeBlocks);
  PutBe32(info, 24, fields.size);
  return info;
}

// TOC format 0: data length (0–1), first and last track number (2, 3), then 8-byte
// descriptors: reserved, ADR / control, track number, reserved, start address (4–7).
Bytes Toc(std::uint8_t firstTrack, const std::vector<std::uint32_t>& trackStarts, std::uint32_t leadOut) {
  const std::size_t descriptors = trackStarts.size() + 1;
  Bytes toc(4 + descriptors * 8, 0);
  PutBe16(toc, 0, static_cast<std::uint32_t>(2 + descriptors * 8));
  toc[2] = firstTrack;
  toc[3] = static_cast<std::uint8_t>(firstTrack + trackStarts.size() - 1);
  for (std::size_t i = 0; i < descriptors; ++i) {
    std::size_t at = 4 + i * 8;
    toc[at + 1] = 0x14;  // ADR 1, data track
    toc[at + 2] = i < trackStarts.size() ? static_cast<std::uint8_t>(firstTrack + i) : 0xAA;
    PutBe32(toc, at + 4, i < trackStarts.size() ? trackStarts[i] : leadOut);
  }
  return toc;
}

// Full TOC: data length (0–1), first and last complete session (2, 3), then 11-byte
// descriptors: session, ADR / control, TNO, POINT, Min, Sec, Frame, Zero, PMIN, PSEC, PFRAME.
Bytes FullToc(std::uint8_t firstSession, std::uint8_t lastSession, const std::vector<FullTocEntry>& entries) {
  Bytes toc(4 + entries.size() * 11, 0);
  PutBe16(toc, 0, static_cast<std::uint32_t>(2 + entries.size() * 11));
  toc[2] = firstSession;
  toc[3] = lastSession;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t at = 4 + i * 11;
    toc[at + 0] = entries[i].session;
    toc[at + 1] = entries[i].adrControl;
    toc[at + 3] = entries[i].point;
    toc[at + 8] = entries[i].pmin;
    toc[at + 9] = entries[i].psec;
    toc[at + 10] = entries[i].pframe;
  }
  return toc;
}

}  // namespace drives_test
