// The CD recording job's object: its state and the sector pipeline that puts the first
// track and the MPEG tracks on the disc.
#ifndef QM_CDJOB_CD_BURN_JOB_IMPL_H
#define QM_CDJOB_CD_BURN_JOB_IMPL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "drives/drive_manager.h"
#include "drives/medium.h"
#include "package/component.h"
#include "drives/ready_probe.h"
#include "drives/sector_writer.h"
#include "platform/job_folder.h"
#include "platform/win_types.h"
#include "vcd/vcd_image_builder.h"

namespace qm {

class CdBurnJob final : public Singleton<CdBurnJob, CdBurnJobInterface> {
 public:
  CdBurnJob() = default;
  ~CdBurnJob();

  bool QM_CALL Init() override;
  bool QM_CALL SelfTest() override;
  bool QM_CALL Prepare(std::uint32_t driveLetter, CdProgress progress) override;
  bool QM_CALL AddFile(const char* path) override;
  std::uint32_t QM_CALL Burn(bool testWrite, std::uint32_t writeSpeed, std::uint32_t finishSpeed, bool keepOpen,
                             bool underrunFree) override;
  std::uint32_t QM_CALL DetectMpegKind(const char* path) override;
  bool QM_CALL ClearFiles() override;
  bool QM_CALL WaitUntilReady(std::int32_t percent, std::int32_t stage) override;
  bool QM_CALL Wait(std::uint32_t ticks, std::int32_t percent, std::int32_t stage) override;
  bool QM_CALL WriteWithRetry(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buffer,
                              std::uint32_t blockSize) override;
  std::uint32_t QM_CALL CheckDisc(std::uint32_t ignored) override;
  bool QM_CALL AddStream(const char* path, std::uint32_t kind, std::uint32_t mostSectors) override;

 private:
  // The work of the operations above, which run it at the C boundary (package/boundary.h).
  bool PrepareDrive(std::uint32_t driveLetter, CdProgress progress);
  bool ListFile(const char* path);
  bool ListStream(const char* path, std::uint32_t kind, std::uint32_t mostSectors);

  std::uint32_t Record(bool testWrite, std::uint32_t writeSpeed, std::uint32_t finishSpeed, bool keepOpen,
                       bool underrunFree);
  bool RecordSample();

  struct FileEntry {
    std::string path;
    std::uint32_t sectors;  // 2324-byte units (at most, for a stream not yet recorded)
    std::uint32_t start;    // first disc sector of the track
    bool stream = false;    // read from a stream as it is recorded
  };
  bool ListPlaced(FileEntry entry, bool super);

  bool AnyStream() const;
  // The recording orders: the first track first, or reserved first and written last.
  std::uint32_t RecordFirstTrackFirst();
  std::uint32_t RecordFirstTrackLast();
  std::uint32_t EndSession();

  // Sector pipeline (sector_pipeline.cpp).
  bool WriteFirstTrack();
  bool ReserveFirstTrack();
  bool WriteMpegTrack(const FileEntry& file, std::uint32_t fileNumber);
  bool WriteStreamedTrack(FileEntry* file, std::uint32_t fileNumber);
  bool StartMpegTrack(const FileEntry& file, std::uint32_t fileNumber);
  bool EndMpegTrack(const FileEntry& file, std::uint32_t dataEnd, bool written);
  // Fills up to `count` sectors from the stream, each pack given to the builder's scan; the
  // sectors filled, the last of the stream marked as the record's end.
  std::uint32_t FillStreamSectors(std::uint32_t count);
  bool StreamFits(std::uint32_t sector, const FileEntry& file);
  void ReportInvalidPacks(const FileEntry& file);
  // Fills `count` consecutive sectors into the write buffer; false when the source fails.
  using Fill = bool (CdBurnJob::*)(std::uint32_t count);
  bool WriteGrouped(std::uint32_t first, std::uint32_t end, std::uint32_t blockSize, std::int32_t stage, Fill fill,
                    const char* groupFailure, const char* singleFailure);
  bool WriteRepeated(std::uint32_t first, std::uint32_t count, const std::uint8_t* sector, std::int32_t percent,
                     std::int32_t stage, const char* failure);
  bool FillImageSectors(std::uint32_t count);
  bool FillMpegSectors(std::uint32_t count);
  bool Report(std::uint32_t sector, std::int32_t stage);
  bool Progress(std::int32_t percent, std::int32_t stage);
  std::int32_t PercentOf(std::uint32_t sector) const;
  void EndTrack(std::FILE* source);
  void SetRecordingSpeed();
  void WaitAtTrackEnd(std::uint32_t sector, std::int32_t stage);
  std::uint32_t SpeedForWaits(std::uint32_t speed) const;

  // The sector writer's question while it waits for the drive: progress in the stage
  // being written, whose answer goes on or stops.
  static bool KeepWaitingForDrive(void* job, std::uint32_t sector);

  void ExplainRefusal(const FileEntry& entry) const;
  // The loaded blank's capacity in blocks (the medium model's, from the disc information and
  // the ATIP); 0 when the drive holds no recordable CD or tells none.
  std::uint32_t BlankCapacity(const MediumInfo& medium) const;
  std::uint32_t LoadedBlankCapacity() const;
  // The sector after the last track and the recorder's gap: where a next track would start.
  std::uint32_t SetEnd() const;
  static std::uint32_t TrackEndOf(const FileEntry& file);
  bool SetFitsTheBlank(const MediumInfo& medium) const;
  void ReleaseDriveManager();
  // Waits for a readiness probe that a stopped wait left running, so that no probe outlives
  // the drive manager it asks or this object.
  void EndAbandonedProbe();
  void RestartTrackTable();

  static constexpr std::uint32_t kGroup = 8;
  static constexpr std::uint32_t kImageSectorBytes = 2048;
  static constexpr std::uint32_t kPackBytes = 2324;
  static constexpr std::uint32_t kXaSectorBytes = 2332;

  std::uint8_t driveLetter_ = 0;
  platform::JobFolder workFolder_;  // holds imagePath_ while the job is prepared
  std::string imagePath_;
  bool busy_ = false;
  bool underrunFree_ = false;
  VcdImageBuilder* builder_ = nullptr;
  bool isSuper_ = false;
  bool testWrite_ = false;
  bool keepOpen_ = false;
  std::uint32_t finishSpeed_ = 0;
  CdProgress progress_ = nullptr;
  std::uint32_t firstTrackSectors_ = 900;
  std::vector<FileEntry> files_;
  // The capacity of the blank the set was fitted to when its first file was added; 0 when
  // there was none, and the builder's 74 minutes hold.
  std::uint32_t blankSectors_ = 0;
  std::uint32_t writeSpeed_ = 0;
  std::uint32_t totalSectors_ = 1;
  std::FILE* source_ = nullptr;  // the source being written
  win::HANDLE abandonedProbe_ = nullptr;
  // The drive manager that Prepare obtained (one reference), the readiness probes' question
  // and the writer of every sector, both on that manager.
  DriveManagerInterface* driveManager_ = nullptr;
  ReadinessQuestion question_;
  SectorWriter sectorWriter_{kCdWriteRetries};
  std::int32_t writingStage_ = kStageFirstTrack;
  // Sectors counted before the one being written, for the percent: the first track, written
  // last, reports after every MPEG track.
  std::uint32_t reportOffset_ = 0;

  // Fixed buffers, prepared before each write: one group of sectors and one of packs.
  std::uint8_t sectors_[kGroup * kXaSectorBytes] = {};
  std::uint8_t packs_[kGroup * kPackBytes] = {};
  // A stream is read one pack ahead, so that its last pack is known as the last.
  std::uint8_t nextPack_[kPackBytes] = {};
  bool haveNextPack_ = false;
  // The track being written: its CD-XA file number, packs still to come, invalid packs seen,
  // and its margin sectors.
  std::uint32_t fileNumber_ = 1;
  std::uint32_t packsLeft_ = 0;
  std::uint32_t invalidPacks_ = 0;
  std::uint8_t frontSector_[kXaSectorBytes] = {};
  std::uint8_t rearSector_[kXaSectorBytes] = {};
  std::uint8_t lastRearSector_[kXaSectorBytes] = {};
  std::uint8_t trailingSector_[kXaSectorBytes] = {};
};

}  // namespace qm

#endif
