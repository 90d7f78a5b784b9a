#include "vdrive/engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/control.h"
#include "vdrive/bytes.h"
#include "vdrive/ecma130.h"

namespace qm::vdrive {
namespace {

// The CDB length of an operation code's group (SPC-3), 0 for the vendor-specific groups.
size_t GroupCdbLength(uint8_t opcode) {
  switch (opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    case 5:
      return 12;
    default:
      return 0;
  }
}

// Control byte: NACA (bit 2) and LINK (bit 0) are not supported.
constexpr uint8_t kControlUnsupportedBits = 0x05;

}  // namespace

void CompleteSectors::Add(uint32_t first, uint32_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ranges_.empty() && ranges_.back().second == first)
    ranges_.back().second = end;
  else
    ranges_.emplace_back(first, end);
}

void CompleteSectors::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ranges_.clear();
}

// CD blocks are placed in the write cache as they arrive and finished (sync, header, EDC,
// parity) on the cache's own thread, just before they are written; the sectors the host
// sent whole stay as they came.
void CompleteSectors::FinishRun(uint8_t* slots, uint32_t firstSlot, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    uint32_t slot = firstSlot + static_cast<uint32_t>(i);
    bool complete = std::any_of(ranges_.begin(), ranges_.end(),
                                [slot](const auto& range) { return slot >= range.first && slot < range.second; });
    if (!complete) ecma130::FinishSector(slots + i * kCdSlotBytes, slot);
  }
}

Engine::Engine(Config config)
    : config_(std::move(config)),
      readSpeed_(config_.currentReadSpeed),
      writeSpeed_(config_.currentWriteSpeed),
      staging_(static_cast<size_t>(kStagingBlocks) * kCdSlotBytes) {
  if (config_.writeSpeeds.empty()) config_.writeSpeeds.push_back(config_.maxWriteSpeed);
  std::sort(config_.writeSpeeds.begin(), config_.writeSpeeds.end(), std::greater<>());
  std::sort(config_.dvdWriteSpeeds.begin(), config_.dvdWriteSpeeds.end(), std::greater<>());
  ResetWriteParameters();
  bufferCheckedMs_ = qm_clock_now_ms();
}

Engine::~Engine() { SaveLocked(); }

void Engine::Execute(const qm_scsi_command& command, qm_scsi_outcome* outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command c(command, outcome);
  Dispatch(c);
  AfterCommand(c);
}

bool Engine::AllowedWhileBusy(uint8_t opcode) const {
  switch (opcode) {
    case op::kTestUnitReady:
    case op::kRequestSense:
    case op::kInquiry:
    case op::kGetConfiguration:
    case op::kModeSense10:
    case op::kReadBufferCapacity:
    case op::kSetCdSpeed:
    case op::kSetStreaming:
    case op::kGetPerformance:
    case op::kGetEventStatusNotification:
    case op::kMechanismStatus:
    case op::kPreventAllowMediumRemoval:
      return true;
    default:
      return false;
  }
}

void Engine::Dispatch(Command& c) {
  if (c.CdbLength() == 0 || c.Cdb() == nullptr) return c.Refuse(sense::kInvalidOperationCode);
  uint8_t opcode = c.Opcode();
  size_t length = GroupCdbLength(opcode);
  if (length == 0) return c.Refuse(sense::kInvalidOperationCode);
  if (c.CdbLength() < length) return c.Refuse(sense::kInvalidFieldInCdb);
  if (c.Byte(length - 1) & kControlUnsupportedBits) return c.Refuse(sense::kInvalidFieldInCdb);
  if (Busy() && !AllowedWhileBusy(opcode)) {
    c.Refuse(busySense_);
    uint16_t progress = BusyProgress();
    qm_scsi_outcome* outcome = c.Outcome();
    outcome->sense[15] = 0x80;  // SKSV: the progress indication is valid
    PutBe16(outcome->sense, 16, progress);
    return;
  }
  switch (opcode) {
    case op::kTestUnitReady:
      return TestUnitReady(c);
    case op::kRequestSense:
      return RequestSense(c);
    case op::kFormatUnit:
      return FormatUnit(c);
    case op::kInquiry:
      return Inquiry(c);
    case op::kStartStopUnit:
    case op::kPreventAllowMediumRemoval:
      return;  // the tray of a virtual drive stays shut
    case op::kReadFormatCapacities:
      return ReadFormatCapacities(c);
    case op::kReadCapacity:
      return ReadCapacity(c);
    case op::kRead10:
      return Read10(c);
    case op::kWrite10:
      return Write10(c);
    case op::kSynchronizeCache:
      return SynchronizeCache(c);
    case op::kReadSubChannel:
      return ReadSubChannel(c);
    case op::kReadTocPmaAtip:
      return ReadTocPmaAtip(c);
    case op::kReadHeader:
      return ReadHeader(c);
    case op::kGetEventStatusNotification:
      return GetEventStatusNotification(c);
    case op::kGetPerformance:
      return GetPerformance(c);
    case op::kSetStreaming:
      return SetStreaming(c);
    case op::kGetConfiguration:
      return GetConfiguration(c);
    case op::kReadDiscInformation:
      return ReadDiscInformation(c);
    case op::kReadTrackInformation:
      return ReadTrackInformation(c);
    case op::kReserveTrack:
      return ReserveTrack(c);
    case op::kSendOpcInformation:
      return SendOpcInformation(c);
    case op::kModeSelect10:
      return ModeSelect10(c);
    case op::kModeSense10:
      return ModeSense10(c);

    case op::kCloseTrackSession:
      return CloseTrackSession(c);
    case op::kSendCueSheet:
      return SendCueSheet(c);
    case op::kReadBufferCapacity:
      return ReadBufferCapacity(c);
    case op::kBlank:
      return Blank(c);
    case op::kReadDvdStructure:
      return ReadDvdStructure(c);
    case op::kSetCdSpeed:
      return SetCdSpeed(c);
    case op::kReadCd:
      return ReadCd(c);
    case op::kReadCdMsf:
      return ReadCdMsf(c);
    case op::kRead12:
      return Read12(c);
    case op::kVerify10:
      return Verify10(c);
    case op::kMechanismStatus:
      return MechanismStatus(c);
    case op::kSendDvdStructure:
      return SendDvdStructure(c);
    default:
      return c.Refuse(sense::kInvalidOperationCode);
  }
}

void Engine::AfterCommand(Command& c) {
  const qm_scsi_outcome* outcome = c.Outcome();
  if (c.Refused())
    lastSense_ = {static_cast<uint8_t>(outcome->sense[2] & 0x0F), outcome->sense[12], outcome->sense[13]};
  else
    lastSense_ = sense::kNone;
  // The layout is saved at once; a run of writes only moves a track's recorded count,
  // which the next change (or the end) saves.
  if (changed_) SaveLocked();
  if (keepLog_) {
    LoggedCommand entry;
    entry.cdb.assign(c.Cdb(), c.Cdb() + c.CdbLength());
    entry.dataLength = c.DataLength();
    entry.status = outcome->status;
    entry.senseKey = c.Refused() ? outcome->sense[2] & 0x0F : 0;
    entry.asc = c.Refused() ? outcome->sense[12] : 0;
    entry.ascq = c.Refused() ? outcome->sense[13] : 0;
    log_.push_back(std::move(entry));
  }
}

bool Engine::RequireMedium(Command& c) {
  if (CurrentDisc().Present()) return true;
  c.Refuse(sense::kNoMedium);
  return false;
}

bool Engine::RequireRecordable(Command& c) {
  const Disc& disc = CurrentDisc();
  // A disc opened to be inspected takes no change, as a write-protected one.
  if (store_.ReadOnly()) {
    c.Refuse(sense::kWriteProtected);
    return false;
  }
  if (disc.Traits().readOnly || !ConfigWrites(config_, disc.medium)) {
    c.Refuse(sense::kIncompatibleMedium);
    return false;
  }
  if (disc.writeProtected) {
    c.Refuse(sense::kWriteProtected);
    return false;
  }
  return true;
}

bool Engine::Simulating() {
  if (!parameters_.TestWrite() || !disc_.Traits().testWrite) return false;
  if (!simulation_) simulation_ = disc_;
  return true;
}

void Engine::BeginBusy(Sense sense) {
  if (config_.immediateBusyMs == 0) return;
  busyStartMs_ = qm_clock_now_ms();
  busyUntilMs_ = busyStartMs_ + config_.immediateBusyMs;
  busySense_ = sense;
}

bool Engine::Busy() const { return qm_clock_now_ms() < busyUntilMs_; }

uint16_t Engine::BusyProgress() const {
  uint64_t total = busyUntilMs_ - busyStartMs_;
  uint64_t done = std::min<uint64_t>(qm_clock_now_ms() - busyStartMs_, total);
  return total ? static_cast<uint16_t>(done * 0xFFFF / total) : 0;
}

WriteParameters Engine::DefaultWriteParameters() const {
  // Power-on values for the medium in the tray: track-at-once of Mode 1 data on CD,
  // incremental recording on DVD; audio pause 150 blocks.
  WriteParameters p;
  p.page[0] = WriteParameters::kPageCode;
  p.page[1] = WriteParameters::kPageLength;
  bool dvd = disc_.Present() && !disc_.Traits().cd;
  p.page[2] = dvd ? kWriteTypeIncremental : kWriteTypeTrackAtOnce;
  p.page[3] = dvd ? 5 : 4;
  p.page[4] = kBlockMode1;
  PutBe16(p.page.data(), 14, 150);
  return p;
}

void Engine::ResetWriteParameters() { parameters_ = DefaultWriteParameters(); }

uint32_t Engine::BlockBytes() const {
  if (!CurrentDisc().Traits().cd) return 2048;
  switch (parameters_.DataBlockType()) {
    case kBlockRawAudio:
      return static_cast<uint32_t>(ecma130::kSectorSize);
    case kBlockMode2Mixed:
      return static_cast<uint32_t>(ecma130::kMode2BlockSize);
    default:
      return 2048;
  }
}

void Engine::DrainBuffer() {
  uint64_t now = qm_clock_now_ms();
  // Write speeds are in kB/s of 1000 bytes: one byte per millisecond per kB/s.
  uint64_t drained = (now - bufferCheckedMs_) * writeSpeed_ * faults_.drainPercent / 100;
  bufferFill_ -= std::min(bufferFill_, drained);
  bufferCheckedMs_ = now;
}

void Engine::FillBuffer(uint64_t bytes) {
  DrainBuffer();
  bufferFill_ = std::min(BufferBytes(), bufferFill_ + bytes);
}

void Engine::EmptyBuffer() {
  DrainBuffer();
  if (faults_.drainPercent > 0) bufferFill_ = 0;
}

Result Engine::SaveLocked(bool erasing) {
  if (!disc_.Present() || store_.ReadOnly()) return Result::Ok();
  // A disc that did not change since it was opened or saved keeps its files as they are.
  if (!store_.Named() || (!changed_ && !writtenSinceSave_)) return store_.Flush();
  // A disc replacing another takes its place with its first recorded block; until then the
  // one it replaces stays as it is (a reservation, a format or a time stamp alone, with
  // every write refused after it, records nothing). Erasing a disc is a change of its own.
  if (store_.Replacing() && !writtenSinceSave_ && !erasing) return Result::Ok();
  if (Result ended = EndImageWithDisc(); !ended) return ended;
  std::string cue = store_.CuePath().empty() ? "" : CueSheet(disc_, store_.ImagePath(), store_.CuePath());
  Result result = store_.WriteState(disc_.Serialize(), cue);
  if (result) changed_ = writtenSinceSave_ = false;
  return result;
}

Result Engine::EndImageWithDisc() {
  const Disc& disc = disc_;
  if (!disc.Traits().cd || disc.tracks.empty()) return Result::Ok();
  uint64_t bytes = 0;
  if (Result sized = store_.ImageBytes(&bytes); !sized) return sized;
  uint32_t held = static_cast<uint32_t>(bytes / kCdSlotBytes);
  uint32_t end = disc.RecordedEnd();
  if (held >= end) return Result::Ok();
  // The last track's run-out (or the pre-gap of a track not yet written to): the blocks
  // past its recorded data that the layout counts.
  return MakeSectors(disc, disc.tracks.back(), held, end, store_.ImageFd(), staging_.data());
}

Result Engine::InstallDisc(Disc disc, SectorStore store) {
  Result saved = SaveLocked();
  disc_ = std::move(disc);
  store_ = std::move(store);
  store_.SetSlotBytes(disc_.SlotBytes());
  completeSectors_ = std::make_shared<CompleteSectors>();
  cue_.reset();
  if (disc_.Traits().cd)
    store_.SetFinisher([complete = completeSectors_](uint8_t* slots, uint32_t firstSlot, size_t count) {
      complete->FinishRun(slots, firstSlot, count);
    });
  else
    store_.SetFinisher(nullptr);
  simulation_.reset();
  busyUntilMs_ = 0;
  bufferFill_ = 0;
  changed_ = writtenSinceSave_ = false;
  mediaEventPending_ = disc_.Present();
  ResetWriteParameters();
  return saved;
}

Result Engine::Load(const DiscDescription& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  Disc disc;
  if (Result built = BuildDisc(description, &disc); !built) return built;
  SectorStore store;
  if (disc.Present())
    if (Result created = store.CreateTemporary(); !created) return created;
  return InstallDisc(std::move(disc), std::move(store));
}

Result Engine::CreateState(const std::string& path, const DiscDescription& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (description.medium == Medium::None) return Result::Failure("a state file holds a disc; name a medium");
  Disc disc;
  if (Result built = BuildDisc(description, &disc); !built) return built;
  SectorStore store;
  std::string image = DefaultImagePath(path, disc.Traits().cd);
  if (Result created = store.Create(path, image); !created) return created;
  if (Result written = store.WriteState(disc.Serialize(), ""); !written) {
    store.Close();
    unlink(image.c_str());
    return written;
  }
  return InstallDisc(std::move(disc), std::move(store));
}

Result Engine::ReplaceState(const std::string& path, const DiscDescription& description, const std::string& cuePath,
                            const std::string& imagePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (description.medium == Medium::None) return Result::Failure("a state file holds a disc; name a medium");
  Disc disc;
  if (Result built = BuildDisc(description, &disc); !built) return built;
  SectorStore store;
  std::string image = imagePath.empty() ? DefaultImagePath(path, disc.Traits().cd) : imagePath;
  if (Result replacing = store.Replace(path, image, cuePath); !replacing) return replacing;
  return InstallDisc(std::move(disc), std::move(store));
}

Result Engine::OpenState(const std::string& path, Access access) {
  std::lock_guard<std::mutex> lock(mutex_);
  SectorStore store;
  std::string text;
  if (Result opened = store.Open(path, &text, access); !opened) return opened;
  Disc disc;
  if (Result parsed = ParseDisc(text, &disc); !parsed) return Result::Failure(path + ": " + parsed.error);
  uint64_t imageBytes = 0;
  if (Result sized = store.ImageBytes(&imageBytes); !sized) return sized;
  const std::string saved = disc.Serialize();
  if (Result fits = FitToImage(imageBytes, &disc); !fits)
    return Result::Failure(path + ": " + fits.error + " (" + store.ImagePath() + ")");
  // A recording killed in the middle of a write leaves part of a block past the last one.
  uint64_t described = static_cast<uint64_t>(disc.RecordedEnd()) * disc.SlotBytes();
  if (!disc.Traits().overwritable && imageBytes > described) store.TrimImage(described);
  // What the image held past the saved layout is the disc's now, and saved with it.
  bool fitted = disc.Serialize() != saved;
  Result installed = InstallDisc(std::move(disc), std::move(store));
  changed_ = fitted;
  return installed;
}

Result Engine::EraseDisc(const Disc& erased) {
  // A disc that is itself replacing another (attached new over an earlier image) is erased
  // in place and stays aside like any unwritten replacement.
  const bool replacing = store_.Replacing();
  if (Result emptied = store_.Erase(); !emptied) return emptied;
  Disc earlier = std::exchange(disc_, erased);
  changed_ = true;
  Result saved = SaveLocked(!replacing);
  if (!saved) {
    store_.KeepEarlierImage();
    disc_ = std::move(earlier);
    changed_ = false;
  }
  return saved;
}

Result Engine::SaveState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

std::string Engine::StatePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.Path();
}

std::string Engine::StoreError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.LastError();
}

void Engine::Unload() {
  std::lock_guard<std::mutex> lock(mutex_);
  InstallDisc(Disc{}, SectorStore{});
}

DiscSummary Engine::Summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Summarize(disc_);
}

void Engine::SetImmediateBusyMs(uint32_t milliseconds) { SetLocked(config_.immediateBusyMs, milliseconds); }

void Engine::FailNextWrites(uint32_t count) { SetLocked(faults_.failNextWrites, count); }

void Engine::FailEveryNthWrite(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.failEveryNthWrite = n;
  faults_.writesSeen = 0;
}

void Engine::SetWriteFaultSense(Sense sense) { SetLocked(faults_.writeFaultSense, sense); }

void Engine::StayNotReady(uint32_t probes) { SetLocked(faults_.notReadyProbes, probes); }

void Engine::RefuseGetConfiguration(bool refuse) { SetLocked(faults_.refuseGetConfiguration, refuse); }

void Engine::RefuseReadTrackInformation(bool refuse) { SetLocked(faults_.refuseReadTrackInformation, refuse); }

void Engine::RefuseModeSelect(bool refuse) { SetLocked(faults_.refuseModeSelect, refuse); }

// The block is read, changed and written back through the cache, whose finisher completes
// the sector anew: its error-detection code agrees with the changed data, as when a defect
// got past the drive's correction.
Result Engine::CorruptBlock(uint32_t lba, uint32_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lba >= disc_.RecordedEnd()) return Result::Failure("block " + std::to_string(lba) + " is not recorded");
  std::vector<uint8_t> slot(store_.SlotBytes());
  // A CD block is changed as it reads back: a pre-gap or run-out block that holds nothing yet
  // gets its filler first, so that the defect is there to be read.
  const Track* track = disc_.Traits().cd ? disc_.TrackAt(lba) : nullptr;
  Result read = track != nullptr ? RawSector(disc_, *track, lba, slot.data()) : store_.Read(lba, slot.data(), 1);
  if (!read) return read;
  slot[byte % slot.size()] ^= 0xFF;
  uint8_t* room = nullptr;
  if (Result staged = store_.Stage(lba, 1, &room); !staged) return staged;
  std::memcpy(room, slot.data(), slot.size());
  return store_.Flush();
}

void Engine::SetBufferDrainPercent(uint32_t percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  DrainBuffer();
  faults_.drainPercent = percent;
}

void Engine::ReportMediumType(std::optional<uint8_t> mediumType) { SetLocked(faults_.mediumType, mediumType); }

void Engine::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  DrainBuffer();
  faults_ = Faults{};
}

void Engine::KeepCommandLog(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepLog_ = on;
  if (!on) log_.clear();
}

std::vector<LoggedCommand> Engine::CommandLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

}  // namespace qm::vdrive
