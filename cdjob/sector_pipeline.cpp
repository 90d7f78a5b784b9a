// The sector plan of a Video-CD: track 1 from the image file with data block type 10, then
// each MPEG track with data block type 13 as 30 front-margin sectors, the data sectors, 45
// rear-margin and 150 trailing sectors, all at explicit addresses, eight sectors per write
// where possible.
#include <cstring>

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
constexpr std::uint32_t kRetries = 15;
constexpr std::uint32_t kKbPerSpeedFactor = 176;
constexpr std::uint32_t kFileNumber = 1;

// A sector of 2324 zero bytes behind the given subheader (repeated in bytes 4–7).
struct MarginSector {
  std::uint8_t bytes[2332] = {};
  MarginSector(std::uint8_t file, std::uint8_t channel, std::uint8_t submode, std::uint8_t coding) {
    const std::uint8_t subheader[4] = {file, channel, submode, coding};
    std::memcpy(bytes, subheader, 4);
    std::memcpy(bytes + 4, subheader, 4);
  }
};

const MarginSector kFrontSector(kFileNumber, 0, 0x60, 0x00);  // real-time, Form 2
const MarginSector kRearSector(kFileNumber, 0, 0x00, 0x00);
const MarginSector kTrailingSector(0, 0, 0x00, 0x00);

void ShowPipelineMessage(const char* text) {
  win::MessageBoxA(win::GetActiveWindow(), text, MessageText(Msg::Error), win::MB_OK);
}

}  // namespace

bool QM_CALL CdBurnJob::WriteWithRetry(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buffer,
                                       std::uint32_t blockSize) {
  DriveManagerInterface* manager = JobDriveManager();
  if (manager->WriteSectors(sector, count, buffer, blockSize)) return true;
  for (std::uint32_t retry = 0; retry < kRetries; ++retry) {
    if (manager->WriteSectors(sector, count, buffer, blockSize)) return true;
    win::Sleep(50);
  }
  return false;
}

std::int32_t CdBurnJob::PercentOf(std::uint32_t sector) const {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(sector) * 100 / totalSectors_);
}

bool CdBurnJob::Report(std::uint32_t sector, std::int32_t stage) { return Progress(PercentOf(sector), stage); }

void CdBurnJob::SetRecordingSpeed() {
  std::uint32_t speed = writeSpeed_ == 0 ? 0xFFFF : writeSpeed_ * kKbPerSpeedFactor;
  JobDriveManager()->SetSpeed(speed, true);
}

// Slow recorders get time to drain their buffer before the cache is synchronised.
void CdBurnJob::WaitAtTrackEnd(std::uint32_t sector, std::int32_t stage) {
  if (writeSpeed_ != 0 && writeSpeed_ < 8) Wait(60 / writeSpeed_, PercentOf(sector), stage);
}

void CdBurnJob::EndTrack(std::FILE* source) {
  JobDriveManager()->SynchronizeCache();
  if (source != nullptr) builder_->CloseSource(source);
  source_ = nullptr;
}

bool CdBurnJob::WriteGrouped(std::uint32_t first, std::uint32_t end, std::uint32_t blockSize, std::int32_t stage,
                             Fill fill, const char* groupFailure, const char* singleFailure) {
  std::uint32_t k = first;
  for (; k + kGroup < end; k += kGroup) {
    if (!(this->*fill)(kGroup) || !WriteWithRetry(k, kGroup, sectors_, blockSize)) {
      if (groupFailure) ShowPipelineMessage(groupFailure);
      return false;
    }
    if (!Report(k, stage)) return false;
  }
  for (; k < end; ++k) {
    if (!(this->*fill)(1) || !WriteWithRetry(k, 1, sectors_, blockSize)) {
      if (singleFailure) ShowPipelineMessage(singleFailure);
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
      ShowPipelineMessage(failure);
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
    if (builder_->ReadBlock(pack, 1, source_) != kPackBytes) return false;
    builder_->MakeXaSector(pack, kFileNumber, sectors_ + i * kXaSectorBytes);
  }
  return true;
}

bool CdBurnJob::WriteFirstTrack() {
  DriveManagerInterface* manager = JobDriveManager();
  if (!manager->SetWriteParameters(kDataBlockForm1, kTrackModeData, kTrackAtOnce, testWrite_, underrunFree_))
    return false;
  source_ = builder_->OpenSource(imagePath_.c_str());
  if (source_ == nullptr) return false;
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

bool CdBurnJob::WriteMpegTrack(const FileEntry& file) {
  DriveManagerInterface* manager = JobDriveManager();
  if (!manager->SetWriteParameters(kDataBlockMixed, kTrackModeData, kTrackAtOnce, testWrite_, underrunFree_)) {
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
  SetRecordingSpeed();

  const std::uint32_t s = file.start;
  const std::uint32_t dataEnd = s + kFrontMargin + file.sectors;
  const bool written =
      WriteRepeated(s, kFrontMargin, kFrontSector.bytes, PercentOf(s), kStageMpegTracks,
                    "Write Sector(former30) Failed!") &&
      WriteGrouped(s + kFrontMargin, dataEnd, kXaSectorBytes, kStageMpegTracks, &CdBurnJob::FillMpegSectors,
                   "Write Sector(date) Failed!", "Write Sector(remnant) Failed!") &&
      WriteRepeated(dataEnd, kRearMargin, kRearSector.bytes, -1, kStageMpegTracks, "Write Sector(aft45) Failed!") &&
      WriteRepeated(dataEnd + kRearMargin, kTrailing, kTrailingSector.bytes, -1, kStageMpegTracks,
                    "Write Sector(aft150) Failed!");
  if (!written) {
    EndTrack(source_);
    return false;
  }
  WaitAtTrackEnd(dataEnd + kRearMargin + kTrailing, kStageMpegTracks);
  if (!manager->SynchronizeCache()) {
    ShowPipelineMessage("FlushCache Failed!");
    EndTrack(source_);
    return false;
  }
  builder_->CloseSource(source_);
  source_ = nullptr;
  return true;
}

}  // namespace qm
