// The sector plan of a Video-CD: track 1 from the image file with data block type 10, then
// each MPEG track with data block type 13 as 30 front-margin sectors, the data sectors, 45
// rear-margin and 150 trailing sectors, all at explicit addresses, eight sectors per write
// where possible. The sectors of track n + 1 carry CD-XA file number n, the number its
// AVSEQ record names; the last data sector ends the record, the last rear-margin sector
// the file (CD-XA 4.2).
#include <cstring>
#include <string>

#include "cdjob/cd_burn_job_impl.h"
#include "package/messages.h"
#include "platform/win.h"

namespace qm {
namespace {

constexpr std::uint32_t kDataBlockForm1 = 10;     // CD-XA Mode 2 Form 1, 2048 bytes
constexpr std::uint32_t kDataBlockMixed = 13;     // CD-XA Mode 2, subheader + 2324 bytes
constexpr std::uint32_t kTrackModeData = 4;
constexpr std::uint32_t kTrackAtOnce = 1;
constexpr std::uint32_t kFrontMargin = 30;
constexpr std::uint32_t kRearMargin = 45;
constexpr std::uint32_t kTrailing = 150;
constexpr std::uint32_t kKbPerSpeedFactor = 176;
// CD-XA submode bits (subheader byte 2): end of record, real-time, Form 2, end of file.
constexpr std::uint8_t kEndOfRecord = 0x01;
constexpr std::uint8_t kRealTime = 0x40;
constexpr std::uint8_t kForm2 = 0x20;
constexpr std::uint8_t kEndOfFile = 0x80;

// Fills a sector of 2324 zero bytes behind the subheader (file, channel 0, submode, coding
// 0), repeated in bytes 4–7. Every sector of an MPEG track is Form 2: the margins belong to
// the track's file (its record covers them), the trailing sectors are empty Form 2 sectors.
void PutMarginSector(std::uint8_t* sector, std::uint32_t fileNumber, std::uint8_t submode) {
  std::memset(sector, 0, 2332);
  sector[0] = sector[4] = static_cast<std::uint8_t>(fileNumber);
  sector[2] = sector[6] = submode;
}

void ShowPipelineMessage(const char* text) {
  ShowBox(win::GetActiveWindow(), {PackagePiece(text)}, MessagePiece(Msg::Error), win::MB_OK);
}

}  // namespace

// The sector writer's CD rules (drives/sector_writer.h): a failure without a verdict in its
// sense data is tried 16 times in all, 50 ms apart; a drive becoming ready is waited for; a
// medium error or a refused write ends at once, with a message naming the sense.
bool QM_CALL CdBurnJob::WriteWithRetry(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buffer,
                                       std::uint32_t blockSize) {
  return sectorWriter_.Write(sector, count, buffer, blockSize);
}

std::int32_t CdBurnJob::PercentOf(std::uint32_t sector) const {
  const std::uint64_t percent = (std::uint64_t{sector} + reportOffset_) * 100 / totalSectors_;
  return static_cast<std::int32_t>(reportOffset_ != 0 && percent > 99 ? 99 : percent);
}

bool CdBurnJob::Report(std::uint32_t sector, std::int32_t stage) { return Progress(PercentOf(sector), stage); }

void CdBurnJob::SetRecordingSpeed() {
  std::uint32_t speed = writeSpeed_ == 0 ? 0xFFFF : writeSpeed_ * kKbPerSpeedFactor;
  driveManager_->SetSpeed(speed, true);
}

// Slow recorders get time to drain their buffer before the cache is synchronised.
void CdBurnJob::WaitAtTrackEnd(std::uint32_t sector, std::int32_t stage) {
  if (writeSpeed_ != 0 && writeSpeed_ < 8) Wait(60 / writeSpeed_, PercentOf(sector), stage);
}

void CdBurnJob::EndTrack(std::FILE* source) {
  driveManager_->SynchronizeCache();
  if (source != nullptr) builder_->CloseSource(source);
  source_ = nullptr;
}

bool CdBurnJob::WriteGrouped(std::uint32_t first, std::uint32_t end, std::uint32_t blockSize, std::int32_t stage,
                             Fill fill, const char* groupFailure, const char* singleFailure) {
  std::uint32_t k = first;
  for (; k + kGroup < end; k += kGroup) {
    if (!(this->*fill)(kGroup) || !WriteWithRetry(k, kGroup, sectors_, blockSize)) {
      if (groupFailure && !sectorWriter_.Stopped()) ShowPipelineMessage(groupFailure);
      return false;
    }
    if (!Report(k, stage)) return false;
  }
  for (; k < end; ++k) {
    if (!(this->*fill)(1) || !WriteWithRetry(k, 1, sectors_, blockSize)) {
      if (singleFailure && !sectorWriter_.Stopped()) ShowPipelineMessage(singleFailure);
      return false;
    }
    if (!Report(k, stage)) return false;
  }
  return true;
}

bool CdBurnJob::WriteRepeated(std::uint32_t first, std::uint32_t count, const std::uint8_t* sector,
                              std::int32_t percent, std::int32_t stage, const char* failure) {
  for (std::uint32_t k = first; k < first + count; ++k) {
    if (!WriteWithRetry(k, 1, sector, kXaSectorBytes)) {
      // A wait the host stopped is a cancellation, which ends the track without a message.
      if (!sectorWriter_.Stopped()) ShowPipelineMessage(failure);
      return false;
    }
    if (!Progress(percent < 0 ? PercentOf(k) : percent, stage)) return false;
  }
  return true;
}

bool CdBurnJob::FillImageSectors(std::uint32_t count) {
  return builder_->ReadBlock(sectors_, count, source_) == count * kImageSectorBytes;
}

bool CdBurnJob::FillMpegSectors(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* pack = packs_ + i * kPackBytes;
    std::uint8_t* sector = sectors_ + i * kXaSectorBytes;
    if (builder_->ReadBlock(pack, 1, source_) != kPackBytes) return false;
    if (!builder_->MakeXaSector(pack, fileNumber_, sector)) ++invalidPacks_;
    if (--packsLeft_ == 0) {  // the last pack ends the record
      sector[2] |= kEndOfRecord;
      sector[6] |= kEndOfRecord;
    }
  }
  return true;
}

// Packs that are not valid MPEG are recorded as they stand; the user hears of them once a
// track, with their number.
void CdBurnJob::ReportInvalidPacks(const FileEntry& file) {
  if (invalidPacks_ == 0) return;
  // The message in its code page, then the count and the path (the host's) in the host's.
  const std::string detail = " (" + std::to_string(invalidPacks_) + " of " + std::to_string(file.sectors) +
                             " packs of " + file.path + " are not valid MPEG packs; they were recorded as they are)";
  ShowBox(win::GetActiveWindow(), {MessagePiece(Msg::InvalidMpegPacket), HostPiece(detail.c_str())},
          MessagePiece(Msg::ScanError), win::MB_OK);
}

bool CdBurnJob::WriteFirstTrack() {
  DriveManagerInterface* manager = driveManager_;
  if (!manager->SetWriteParameters(kDataBlockForm1, kTrackModeData, kTrackAtOnce, testWrite_, underrunFree_))
    return false;
  source_ = builder_->OpenSource(imagePath_.c_str());
  if (source_ == nullptr) return false;
  writingStage_ = kStageFirstTrack;
  SetRecordingSpeed();
  builder_->SetSourceKind(imagePath_.c_str());  // whole 2048-byte sectors
  if (!WriteGrouped(0, firstTrackSectors_, kImageSectorBytes, kStageFirstTrack, &CdBurnJob::FillImageSectors,
                    nullptr, nullptr)) {
    EndTrack(source_);
    return false;
  }
  WaitAtTrackEnd(firstTrackSectors_, kStageFirstTrack);
  bool synchronised = manager->SynchronizeCache();
  builder_->CloseSource(source_);
  source_ = nullptr;
  return synchronised;
}

// The first track's 900 sectors, reserved in the mode it is written in (CD-XA Mode 2 Form 1):
// the MPEG tracks then start where they start after a written first track.
bool CdBurnJob::ReserveFirstTrack() {
  return driveManager_->SetWriteParameters(kDataBlockForm1, kTrackModeData, kTrackAtOnce, testWrite_,
                                           underrunFree_) &&
         driveManager_->ReserveTrack(firstTrackSectors_);
}

// The write parameters, the source and the margin sectors of an MPEG track.
bool CdBurnJob::StartMpegTrack(const FileEntry& file, std::uint32_t fileNumber) {
  if (!driveManager_->SetWriteParameters(kDataBlockMixed, kTrackModeData, kTrackAtOnce, testWrite_, underrunFree_)) {
    ShowPipelineMessage("SetMode(13, 04 , false, true) Failed!");
    EndTrack(nullptr);
    return false;
  }
  source_ = builder_->OpenSource(file.path.c_str());
  if (source_ == nullptr) {
    ShowPipelineMessage("Cont't Open file!");
    EndTrack(nullptr);
    return false;
  }
  builder_->SetSourceKind(file.path.c_str());
  writingStage_ = kStageMpegTracks;
  SetRecordingSpeed();
  fileNumber_ = fileNumber;
  invalidPacks_ = 0;
  PutMarginSector(frontSector_, fileNumber, kRealTime | kForm2);
  PutMarginSector(rearSector_, fileNumber, kRealTime | kForm2);
  PutMarginSector(lastRearSector_, fileNumber, kEndOfFile | kRealTime | kForm2);
  PutMarginSector(trailingSector_, 0, kForm2);
  return true;
}

// The rear margin and the trailing sectors after the data, which end at `dataEnd`, once the
// data were `written`; then the track's cache.
bool CdBurnJob::EndMpegTrack(const FileEntry& file, std::uint32_t dataEnd, bool written) {
  const char* rearFailure = "Write Sector(aft45) Failed!";
  written = written &&
            WriteRepeated(dataEnd, kRearMargin - 1, rearSector_, -1, kStageMpegTracks, rearFailure) &&
            WriteRepeated(dataEnd + kRearMargin - 1, 1, lastRearSector_, -1, kStageMpegTracks, rearFailure) &&
            WriteRepeated(dataEnd + kRearMargin, kTrailing, trailingSector_, -1, kStageMpegTracks,
                          "Write Sector(aft150) Failed!");
  ReportInvalidPacks(file);
  if (!written) {
    EndTrack(source_);
    return false;
  }
  WaitAtTrackEnd(dataEnd + kRearMargin + kTrailing, kStageMpegTracks);
  if (!driveManager_->SynchronizeCache()) {
    ShowPipelineMessage("FlushCache Failed!");
    EndTrack(source_);
    return false;
  }
  builder_->CloseSource(source_);
  source_ = nullptr;
  return true;
}

bool CdBurnJob::WriteMpegTrack(const FileEntry& file, std::uint32_t fileNumber) {
  if (!StartMpegTrack(file, fileNumber)) return false;
  packsLeft_ = file.sectors;
  const std::uint32_t s = file.start;
  const std::uint32_t dataEnd = s + kFrontMargin + file.sectors;
  const bool written =
      WriteRepeated(s, kFrontMargin, frontSector_, PercentOf(s), kStageMpegTracks, "Write Sector(former30) Failed!") &&
      WriteGrouped(s + kFrontMargin, dataEnd, kXaSectorBytes, kStageMpegTracks, &CdBurnJob::FillMpegSectors,
                   "Write Sector(date) Failed!", "Write Sector(remnant) Failed!");
  return EndMpegTrack(file, dataEnd, written);
}

std::uint32_t CdBurnJob::FillStreamSectors(std::uint32_t count) {
  std::uint32_t filled = 0;
  while (filled < count && haveNextPack_) {
    std::uint8_t* sector = sectors_ + filled * kXaSectorBytes;
    if (!builder_->MakeXaSector(nextPack_, fileNumber_, sector)) ++invalidPacks_;
    builder_->ScanStreamBlock(nextPack_);
    ++filled;
    haveNextPack_ = builder_->ReadBlock(nextPack_, 1, source_) == kPackBytes;
    if (!haveNextPack_) {  // the last pack ends the record
      sector[2] |= kEndOfRecord;
      sector[6] |= kEndOfRecord;
    }
  }
  return filled;
}

// A stream runs as long as it runs: its track, the margin, trailing sectors and gap after its
// data ending at `dataEnd`, must still end within the set's limit, as a placed track does.
bool CdBurnJob::StreamFits(std::uint32_t dataEnd, const FileEntry& file) {
  const std::uint32_t limit = blankSectors_ != 0 ? blankSectors_ : VcdImageBuilder::kLastTrackStart;
  if (std::uint64_t{dataEnd} + VcdImageBuilder::kTrackSpacing - kFrontMargin <= limit) return true;
  char text[VcdImageBuilder::kMaxPathLength + 200];
  std::snprintf(text, sizeof text,
                "The stream %s runs past the end of the disc (sector %u); the disc holds what was written so far.",
                file.path.c_str(), limit);
  ShowPipelineMessage(text);
  return false;
}

// A stream's track starts where the next track starts (file->start); its packs are written
// as they come, each scanned for the first track's tables, and the track is placed once the
// stream ends.
bool CdBurnJob::WriteStreamedTrack(FileEntry* file, std::uint32_t fileNumber) {
  if (!StartMpegTrack(*file, fileNumber)) return false;
  haveNextPack_ = builder_->ReadBlock(nextPack_, 1, source_) == kPackBytes;
  if (!haveNextPack_) {
    // The stream gave nothing: its maker failed or was stopped, and the host knows why.
    if (Progress(PercentOf(file->start), kStageMpegTracks))
      ShowPipelineMessage(("The stream " + file->path + " ended before its first pack.").c_str());
    EndTrack(source_);
    return false;
  }
  const std::uint32_t s = file->start;
  std::uint32_t k = s + kFrontMargin;
  bool written =
      WriteRepeated(s, kFrontMargin, frontSector_, PercentOf(s), kStageMpegTracks, "Write Sector(former30) Failed!");
  while (written && haveNextPack_) {
    const std::uint32_t count = FillStreamSectors(kGroup);
    if (!StreamFits(k + count, *file)) {
      written = false;
      break;
    }
    written = WriteWithRetry(k, count, sectors_, kXaSectorBytes);
    if (!written && !sectorWriter_.Stopped()) ShowPipelineMessage("Write Sector(date) Failed!");
    k += count;
    written = written && Report(k, kStageMpegTracks);
  }
  // A stream that ended because its maker stopped is no whole track: the host is asked first.
  written = written && Progress(PercentOf(k), kStageMpegTracks);
  file->sectors = k - s - kFrontMargin;
  if (written && builder_->PlaceStreamedTrack() != s) {
    ShowPipelineMessage(("The stream " + file->path + " does not fit the disc's track table.").c_str());
    written = false;
  }
  return EndMpegTrack(*file, k, written);
}

}  // namespace qm
