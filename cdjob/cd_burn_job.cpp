#include <cstdio>
#include <cstring>
#include <string>

#include "cdjob/cd_burn_job_impl.h"
#include "drives/ready_probe.h"
#include "package/boundary.h"
#include "package/letters.h"
#include "package/classes.h"
#include "package/messages.h"
#include "platform/win.h"

namespace qm {
namespace {

constexpr std::uint32_t kMpeg1 = 1;  // DetectMpegKind
constexpr std::uint32_t kTrackTail = 225;  // 30 front + 45 rear + 150 trailing sectors
// A drive that reports no write speed: its waits are timed as for this speed factor.
constexpr std::uint32_t kNominalSpeed = 8;

int ShowJobMessage(Msg text, Msg caption) {
  return ShowBox(win::GetActiveWindow(), {MessagePiece(text)}, MessagePiece(caption), win::MB_OK);
}

// A stream is read as 2324-byte packs: a name the builder reads otherwise (".DAT" raw
// sectors, ".ISO" an image) is no stream's.
bool NamesPlainPacks(const char* path) {
  const std::size_t length = std::strlen(path);
  return length <= VcdImageBuilder::kMaxPathLength && !EndsWithLetters(path, length, "DAT") &&
         !EndsWithLetters(path, length, "ISO");
}

// The first track's image file, "h.iso" in the job's own folder.
constexpr char kImageName[] = "h.iso";

void PrintNumber(std::int64_t number) { win::PrintLine(std::to_string(number).c_str()); }

bool PrintProgress(std::int32_t percent, std::int32_t stage) {
  PrintNumber(percent);
  PrintNumber(stage);
  return true;
}

// Ticks of 100 ms that the job waits before the first write, at speed factor 1: 8 seconds,
// shorter at higher speeds. A drive that answers ready may still be spinning up to the
// write speed and calibrating its laser; the first WRITE waits until that is done.
constexpr std::uint32_t kSpinUpTicksAtSingleSpeed = 80;
// The pause after each MPEG track, once its cache is synchronised: the drive links the
// track's end in the background before it takes the next track's write parameters.
constexpr win::DWORD kPauseBetweenTracksMs = 300;

}  // namespace

void* CdBurnJobFactory() { return CdBurnJob::Factory(); }

CdBurnJob::~CdBurnJob() {
  EndAbandonedProbe();
  workFolder_.Remove();
  files_.clear();
  if (builder_ != nullptr) builder_->Release();
  ReleaseDriveManager();
}

bool QM_CALL CdBurnJob::Init() {
  builder_ = CreateObject<VcdImageBuilder>(QM_CLASS_VCD_IMAGE_BUILDER);
  return builder_ != nullptr;
}

void CdBurnJob::EndAbandonedProbe() {
  if (abandonedProbe_ == nullptr) return;
  win::WaitForSingleObject(abandonedProbe_, win::INFINITE);
  CloseReadinessProbe(abandonedProbe_);
  abandonedProbe_ = nullptr;
}

void CdBurnJob::ReleaseDriveManager() {
  EndAbandonedProbe();
  sectorWriter_.Use(nullptr);
  if (driveManager_ != nullptr) driveManager_->Release();
  driveManager_ = nullptr;
}

bool QM_CALL CdBurnJob::Prepare(std::uint32_t driveLetter, CdProgress progress) {
  return AtBoundary(false, [&] { return PrepareDrive(driveLetter, progress); });
}

bool CdBurnJob::PrepareDrive(std::uint32_t driveLetter, CdProgress progress) {
  // A second Prepare gives back the reference the first one took.
  ReleaseDriveManager();
  driveManager_ = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (driveManager_ == nullptr || !driveManager_->EnumerateDrives()) return false;
  question_.manager = driveManager_;
  sectorWriter_.Use(driveManager_);
  sectorWriter_.SetKeepWaiting(KeepWaitingForDrive, this);
  driveLetter_ = static_cast<std::uint8_t>(driveLetter);
  // Every preparation gets a folder and an image file of its own, never one met before;
  // they go with the next preparation or the job (a host may read the image after Burn).
  workFolder_.Remove();
  imagePath_ = workFolder_.NewFile(kImageName, VcdImageBuilder::kMaxPathLength + 1);
  if (imagePath_.empty() || !builder_->SetImagePath(imagePath_.c_str())) {
    ShowBox(win::GetActiveWindow(), {PackagePiece("Cannot create the first track's image file!")},
            MessagePiece(Msg::Error), win::MB_OK);
    return false;
  }
  files_.clear();
  firstTrackSectors_ = 900;
  progress_ = progress;
  if (!driveManager_->SelectDrive(driveLetter_)) return false;
  busy_ = false;
  return true;
}

bool QM_CALL CdBurnJob::AddFile(const char* path) {
  return AtBoundary(false, [&] { return ListFile(path); });
}

bool CdBurnJob::ListFile(const char* path) {
  std::uint32_t kind = DetectMpegKind(path);
  if (kind == 0) return false;
  bool super = kind != kMpeg1;
  if (!files_.empty() && super != isSuper_) return false;
  return ListPlaced(FileEntry{path, 0, 0}, super);
}

// The builder places a file by its size, a stream by its most sectors; the set takes either.
bool CdBurnJob::ListPlaced(FileEntry entry, bool super) {
  // A new set is fitted to the blank in the drive: most blanks hold 80 minutes, some 74.
  if (files_.empty()) {
    blankSectors_ = LoadedBlankCapacity();
    builder_->SetSectorLimit(blankSectors_);
  }
  // Room in the list first: once the builder has placed the track, the list must take it.
  files_.reserve(files_.size() + 1);
  entry.start = entry.stream ? builder_->AppendTrack(entry.sectors)
                             : builder_->AddMpegFile(entry.path.c_str(), &entry.sectors);
  if (entry.start == 0) {
    ExplainRefusal(entry);
    return false;
  }
  if (files_.empty()) isSuper_ = super;
  files_.push_back(std::move(entry));
  return true;
}

bool QM_CALL CdBurnJob::AddStream(const char* path, std::uint32_t kind, std::uint32_t mostSectors) {
  return AtBoundary(false, [&] { return ListStream(path, kind, mostSectors); });
}

// A stream is placed in the builder's table with its most sectors, so that the files after it
// are fitted as they will lie at most; the recording places it where it ends.
bool CdBurnJob::ListStream(const char* path, std::uint32_t kind, std::uint32_t mostSectors) {
  if (path == nullptr || (kind != 1 && kind != 2) || mostSectors == 0 || !NamesPlainPacks(path)) return false;
  const bool super = kind != kMpeg1;
  if (!files_.empty() && super != isSuper_) return false;
  return ListPlaced(FileEntry{path, mostSectors, 0, true}, super);
}

std::uint32_t CdBurnJob::BlankCapacity(const MediumInfo& medium) const {
  return medium.present && medium.cd && medium.recordable ? medium.capacity : 0;
}

std::uint32_t CdBurnJob::LoadedBlankCapacity() const {
  MediumInfo medium{};
  if (!driveManager_->DescribeMedium(&medium, nullptr)) return 0;
  return BlankCapacity(medium);
}

std::uint32_t CdBurnJob::TrackEndOf(const FileEntry& file) {
  return file.start + file.sectors + VcdImageBuilder::kTrackSpacing;
}

std::uint32_t CdBurnJob::SetEnd() const { return TrackEndOf(files_.back()); }

// The blank may have changed since the files were added (or none was loaded then).
bool CdBurnJob::SetFitsTheBlank(const MediumInfo& medium) const {
  const std::uint32_t capacity = BlankCapacity(medium);
  const std::uint32_t end = SetEnd();
  if (capacity == 0 || end <= capacity) return true;
  char text[512];
  std::snprintf(text, sizeof text,
                "The files need %.1f minutes of disc (%u sectors), but the blank in the drive holds %.1f minutes "
                "(%u sectors). Nothing was recorded.",
                end / 4500.0, end, capacity / 4500.0, capacity);
  ShowBox(win::GetActiveWindow(), {PackagePiece(text)}, MessagePiece(Msg::Error), win::MB_OK);
  return false;
}

// Why the builder refused a track: the disc's 32 tracks, the blank's capacity (74 minutes,
// the last track start at sector 332,800, when no blank told its own), or the file itself.
void CdBurnJob::ExplainRefusal(const FileEntry& entry) const {
  constexpr const char* kCaption = "error\xA3\xA1";
  const std::uint64_t next = files_.empty() ? VcdImageBuilder::kFirstTrackStart : std::uint64_t{SetEnd()};
  const std::uint64_t need = next + entry.sectors + VcdImageBuilder::kTrackSpacing;
  const std::uint32_t limit = blankSectors_ != 0 ? blankSectors_ : VcdImageBuilder::kLastTrackStart;
  char text[512];
  if (files_.size() >= VcdImageBuilder::kMaxTracks) {
    std::snprintf(text, sizeof text, "Insert File error\xA3\xA1 A disc holds at most %u MPEG tracks.",
                  VcdImageBuilder::kMaxTracks);
  } else if (entry.sectors > 0 && need > limit) {
    std::snprintf(text, sizeof text,
                  "Insert File error\xA3\xA1 With %s the files need %.1f minutes of disc (%llu sectors), but %s "
                  "%.1f minutes (%u sectors). Nothing was recorded.",
                  entry.path.c_str(), need / 4500.0, static_cast<unsigned long long>(need),
                  blankSectors_ != 0 ? "the blank in the drive holds"
                                     : "with no blank that tells its capacity a Video-CD takes at most",
                  limit / 4500.0, limit);
  } else {
    std::snprintf(text, sizeof text, "Insert File error\xA3\xA1");
  }
  win::MessageBoxA(nullptr, text, kCaption, win::MB_OK);
}

std::uint32_t QM_CALL CdBurnJob::DetectMpegKind(const char* path) { return builder_->DetectMpegKind(path); }

bool QM_CALL CdBurnJob::ClearFiles() {
  files_.clear();
  // The image's track table goes with the list, so that the next files are placed anew.
  RestartTrackTable();
  return true;
}

void CdBurnJob::RestartTrackTable() {
  if (!imagePath_.empty()) builder_->SetImagePath(imagePath_.c_str());
}

std::uint32_t CdBurnJob::SpeedForWaits(std::uint32_t speed) const { return speed != 0 ? speed : kNominalSpeed; }

// What may allocate is the first track's image; a failure there is that track's failure.
std::uint32_t QM_CALL CdBurnJob::Burn(bool testWrite, std::uint32_t writeSpeed, std::uint32_t finishSpeed,
                                      bool keepOpen, bool underrunFree) {
  return AtBoundary(kBurnFirstTrackFailed,
                    [&] { return Record(testWrite, writeSpeed, finishSpeed, keepOpen, underrunFree); });
}

std::uint32_t CdBurnJob::Record(bool testWrite, std::uint32_t writeSpeed, std::uint32_t finishSpeed, bool keepOpen,
                                bool underrunFree) {
  // The drive takes one command at a time: a readiness probe that a stopped wait left
  // running ends before this recording sends anything.
  EndAbandonedProbe();
  if (driveManager_ == nullptr) return kBurnRecorderNotReady;  // not prepared
  if (files_.empty()) {
    ShowBox(win::GetActiveWindow(), {PackagePiece("No MPEG file to record!")}, MessagePiece(Msg::Error), win::MB_OK);
    return kBurnNothingToRecord;
  }
  if (writeSpeed == 0 || finishSpeed == 0) {
    DriveInfo info{};
    driveManager_->GetDriveInfo(driveLetter_, &info);
    writeSpeed = finishSpeed = info.maxWriteSpeed;
  }
  if (busy_) {
    ShowMessage(MessageRecord(Msg::Recall));
    return kBurnAlreadyRunning;
  }
  // compat(CdBurnJobTest.CancellationEndsTheRecordingWithTheStagesResult): only a recording
  // that succeeds clears busy_; after a failed one, Burn answers kBurnAlreadyRunning, as
  // hosts expect.
  busy_ = true;
  underrunFree_ = underrunFree;
  if (underrunFree_) {
    DriveInfo info{};
    driveManager_->GetDriveInfo(driveLetter_, &info);
    if (info.underrunProtection == 0) underrunFree_ = false;
  }
  const FileEntry& last = files_.back();
  totalSectors_ = last.start + last.sectors + kTrackTail;
  writeSpeed_ = writeSpeed;
  testWrite_ = testWrite;

  keepOpen_ = keepOpen;
  finishSpeed_ = finishSpeed;
  const bool firstTrackLast = AnyStream();
  // Files alone: the image is built before the drive is touched, so that a set the image cannot
  // describe leaves the disc as it was. With a stream it describes what the streams gave.
  if (!firstTrackLast && !(isSuper_ ? builder_->BuildSvcdImage() : builder_->BuildVcdImage()))
    return kBurnFirstTrackFailed;
  if (std::uint32_t disc = CheckDisc(0); disc != 0) return disc;
  // A stop asked during the spin-up pause ends the wait as one asked while the drive became
  // ready: a drive that answers at once leaves the pause as the callback's only chance.
  if (!WaitUntilReady(0, kStageWaitingForRecorder) ||
      !Wait(kSpinUpTicksAtSingleSpeed / SpeedForWaits(writeSpeed_), 0, kStageWaitingForRecorder)) {
    ShowMessage(MessageRecord(Msg::EraseNotReady));
    return kBurnRecorderNotReady;
  }
  const std::uint32_t recorded = firstTrackLast ? RecordFirstTrackLast() : RecordFirstTrackFirst();
  if (recorded != kBurnSucceeded) return recorded;
  return EndSession();
}

bool CdBurnJob::AnyStream() const {
  for (const FileEntry& file : files_)
    if (file.stream) return true;
  return false;
}

std::uint32_t CdBurnJob::RecordFirstTrackFirst() {
  if (!WriteFirstTrack()) {
    ShowMessage(MessageRecord(Msg::WriteFirstTrackFail));
    driveManager_->SynchronizeCache();
    return kBurnFirstTrackFailed;
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!WriteMpegTrack(files_[i], static_cast<std::uint32_t>(i + 1))) {
      ShowMessage(MessageRecord(Msg::WriteMpegFail));
      driveManager_->SynchronizeCache();
      return kBurnMpegTrackFailed;
    }
    win::Sleep(kPauseBetweenTracksMs);
  }
  return kBurnSucceeded;
}

// The first track is reserved, the MPEG tracks are placed anew as they are written (a stream's
// size is its own only once it has ended), and the image made from them fills the reservation.
std::uint32_t CdBurnJob::RecordFirstTrackLast() {
  if (!ReserveFirstTrack()) {
    ShowMessage(MessageRecord(Msg::WriteFirstTrackFail));
    return kBurnFirstTrackFailed;
  }
  RestartTrackTable();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    FileEntry& file = files_[i];
    const auto number = static_cast<std::uint32_t>(i + 1);
    bool written = false;
    if (file.stream) {
      file.start = i == 0 ? VcdImageBuilder::kFirstTrackStart : TrackEndOf(files_[i - 1]);
      written = WriteStreamedTrack(&file, number);
    } else {
      file.start = builder_->AddMpegFile(file.path.c_str(), &file.sectors);
      written = file.start != 0 && WriteMpegTrack(file, number);
    }
    if (!written) {
      ShowMessage(MessageRecord(Msg::WriteMpegFail));
      driveManager_->SynchronizeCache();
      return kBurnMpegTrackFailed;
    }
    win::Sleep(kPauseBetweenTracksMs);
  }
  reportOffset_ = SetEnd();
  const bool written = (isSuper_ ? builder_->BuildSvcdImage() : builder_->BuildVcdImage()) && WriteFirstTrack();
  reportOffset_ = 0;
  if (!written) {
    ShowMessage(MessageRecord(Msg::WriteFirstTrackFail));
    driveManager_->SynchronizeCache();
    return kBurnFirstTrackFailed;
  }
  return kBurnSucceeded;
}

std::uint32_t CdBurnJob::EndSession() {
  driveManager_->SetSpeed(kFastest, true);
  if (!driveManager_->CloseSession(keepOpen_) && !testWrite_) {
    ShowMessage(MessageRecord(Msg::CloseSessionFail));
    return kBurnSessionNotClosed;
  }
  Wait(2000 / SpeedForWaits(finishSpeed_), 99, kStageFinishing);
  WaitUntilReady(99, kStageFinishing);
  busy_ = false;
  return kBurnSucceeded;
}

std::uint32_t QM_CALL CdBurnJob::CheckDisc(std::uint32_t) {
  MediumInfo medium{};
  driveManager_->DescribeMedium(&medium, nullptr);
  if (!medium.cd || !medium.recordable) return kBurnNoUsableMedium;
  if (!files_.empty() && !SetFitsTheBlank(medium)) return kBurnNoUsableMedium;
  if (!medium.blankable) return 0;
  driveManager_->SetSpeed(kFastest, true);
  if (!medium.holdsData) return 0;
  // A test write sends nothing that changes the disc: a rewritable disc that holds data is
  // not erased for it, and cannot take it.
  if (testWrite_) {
    ShowBox(win::GetActiveWindow(),
            {PackagePiece("The CD-RW holds data, and a test write does not erase it: erase the disc first.")},
            MessagePiece(Msg::Error), win::MB_OK);
    return kBurnNoUsableMedium;
  }
  if (!driveManager_->Erase(true)) ShowJobMessage(Msg::EraseFail, Msg::DiskInfo);
  return 0;
}

// Polls in one-second waits (progress every 100 ms) and gives up, saying so, once the drive
// has answered "not ready" for kBecomingReadyLimitMs of polls, one a second. A probe the drive
// has not answered yet is watched as long as the transport lets its command run.
bool QM_CALL CdBurnJob::WaitUntilReady(std::int32_t percent, std::int32_t stage) {
  if (driveManager_ == nullptr) return false;
  constexpr std::uint32_t kPollTicks = 10;  // of 100 ms
  std::uint32_t notReadyMs = 0;
  auto timedOut = [&] {
    notReadyMs += kPollTicks * 100;
    if (notReadyMs < kBecomingReadyLimitMs) return false;
    const std::string text = "The recorder did not become ready within " +
                             std::to_string(kBecomingReadyLimitMs / 60000) + " minutes";
    win::MessageBoxA(win::GetActiveWindow(), text.c_str(), MessageText(Msg::Error), win::MB_OK);
    return true;
  };
  for (;;) {
    // A probe left running by an earlier wait is watched again rather than joined by a second.
    win::HANDLE probe = abandonedProbe_;
    abandonedProbe_ = nullptr;
    if (probe == nullptr) {
      probe = StartReadinessQuestion(&question_);
      if (probe == nullptr) return false;
    }
    win::DWORD exitCode = win::STILL_ACTIVE;
    for (;;) {
      if (!win::GetExitCodeThread(probe, &exitCode)) {
        CloseReadinessProbe(probe);
        return false;
      }
      if (exitCode != win::STILL_ACTIVE) break;
      if (!Wait(kPollTicks, percent, stage)) {
        abandonedProbe_ = probe;
        return false;
      }
    }
    CloseReadinessProbe(probe);
    if (question_.ready != 0) return true;
    if (!Wait(kPollTicks, percent, stage) || timedOut()) return false;
  }
}

bool CdBurnJob::KeepWaitingForDrive(void* job, std::uint32_t sector) {
  auto* self = static_cast<CdBurnJob*>(job);
  return self->Progress(self->PercentOf(sector), self->writingStage_);
}

bool QM_CALL CdBurnJob::Wait(std::uint32_t ticks, std::int32_t percent, std::int32_t stage) {
  for (std::uint32_t tick = 0; tick < ticks; ++tick) {
    win::Sleep(100);
    if (!Progress(percent, stage)) return false;
  }
  return true;
}

bool CdBurnJob::Progress(std::int32_t percent, std::int32_t stage) {
  return progress_ == nullptr || progress_(percent, stage);
}

bool QM_CALL CdBurnJob::SelfTest() {
  return AtBoundary(false, [&] { return RecordSample(); });
}

bool CdBurnJob::RecordSample() {
  Prepare('I', PrintProgress);
  AddFile("D:\\5.MPG");
  PrintNumber(Burn(false, 12, 12, true, true));
  ReleaseDriveManager();
  return true;
}

}  // namespace qm
