#include "dvdjob/dvd_burn_job.h"

#include <cstring>
#include <string>

#include "device/drive_info.h"
#include "drives/drive_manager.h"
#include "drives/sector_writer.h"
#include "dvdjob/dvd_image_producer.h"
#include "package/classes.h"
#include "package/component.h"
#include "platform/job_folder.h"
#include "platform/win.h"
#include "bridge/dvd_image_builder.h"

namespace qm {
namespace {

constexpr std::uint32_t kDataBlockMode1 = 8;
constexpr std::uint32_t kTrackModeIncremental = 4;
constexpr std::uint32_t kTrackModeDvd = 5;
constexpr std::uint32_t kWriteTypeTrackAtOnce = 1;
constexpr std::uint32_t kWriteTypeSessionAtOnce = 2;
// Sequential DVD recording is in ECC blocks of 16 sectors; a reservation is a whole number
// of them.
constexpr std::int32_t kEccBlockSectors = 16;

std::int32_t RoundedToEccBlocks(std::int32_t sectors) {
  return (sectors + kEccBlockSectors - 1) / kEccBlockSectors * kEccBlockSectors;
}

bool QM_CALL AlwaysGoOn(std::int32_t, std::int32_t, const char*) { return true; }


class DvdBurnJob final : public Singleton<DvdBurnJob, DvdBurnJobInterface> {
 public:
  // The UDF writer's sectors for the disc go to the job's sector writer, which asks the
  // job's progress callback whether to go on while it waits for the drive.
  DvdBurnJob() {
    producer_.writer.driveOutput = SectorWriter::WriteDvdSectors;
    producer_.writer.driveOutputContext = &sectorWriter_;
    sectorWriter_.SetKeepWaiting(KeepWaitingForDrive, this);
  }

  bool QM_CALL Init() override { return true; }

  // The copy goes to a file of a job folder of its own, not to a fixed path that could be
  // someone's, and goes with the folder at the end.
  bool QM_CALL SelfTest() override {
    platform::JobFolder folder;
    const std::string copyPath = folder.NewFile("udf.udf", win::MAX_PATH);
    if (copyPath.empty()) return false;
    const bool setUp = Setup('I', AlwaysGoOn, false, true, kDvdCopyImage, copyPath.c_str(), "DVD");
    if (!setUp) {
      imageCopyPath_ = nullptr;
      return false;
    }
    static const char* const kFiles[][2] = {
        {"AUDIO_TS\\", ""},
        {"VIDEO_TS\\", ""},
        {"VIDEO_TS\\VIDEO_TS.IFO", "D:\\temp\\DISK_0\\VIDEO_TS.IFO"},
        {"VIDEO_TS\\VIDEO_TS.VOB", "D:\\temp\\DISK_0\\VIDEO_TS.BUP"},
        {"VIDEO_TS\\VTS_01_0.IFO", "D:\\temp\\DISK_0\\VTS_01_0.IFO"},
        {"VIDEO_TS\\VTS_01_1.VOB", "D:\\temp\\DISK_0\\VTS_01_1.VOB"},
        {"VIDEO_TS\\VTS_01_0.BUP", "D:\\temp\\DISK_0\\VTS_01_0.BUP"},
    };
    for (const auto& file : kFiles) AddDiscFile(file[0], file[1]);
    Burn();
    imageCopyPath_ = nullptr;  // the folder's path goes with it
    return true;
  }

  bool QM_CALL AddDiscFile(const char* discPath, const char* sourcePath) override {
    if (sourcePath == nullptr) sourcePath = "";
    if (isoBuilder_ == nullptr || !DvdImageProducer::FitsFields(discPath, sourcePath)) return false;
    // Both file systems get the entry, or neither does.
    return isoBuilder_->AddFile(discPath, sourcePath) && producer_.AddPath(producer_.Root(), discPath, sourcePath);
  }

  bool QM_CALL Setup(std::uint8_t driveLetter, DvdProgress progress, bool testWrite, bool underrunProtection,
                     std::uint32_t mode, const char* imageCopyPath, const char* volumeLabel) override {
    driveLetter_ = driveLetter;
    testWriteOn_ = testWrite;
    totalSectors_ = 0;
    discEnd_ = 0;
    producer_.copyImage = mode == kDvdCopyImage || mode == kDvdCopyAndRecord;
    producer_.recordDisc = mode == kDvdRecord || mode == kDvdCopyAndRecord;
    imageCopyPath_ = imageCopyPath;
    if (isoBuilder_ == nullptr) isoBuilder_ = CreateObject<DvdImageBuilder>(QM_CLASS_DVD_IMAGE_BUILDER);
    if (isoBuilder_ == nullptr) return false;
    volumeLabel_ = volumeLabel != nullptr ? volumeLabel : "";
    isoBuilder_->StartImage(volumeLabel_);
    producer_.writer.progress = progress;
    if (!producer_.recordDisc) return true;
    if (driveManager_ == nullptr) {
      driveManager_ = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
      if (driveManager_ == nullptr) return false;
      sectorWriter_.Use(driveManager_);
    }
    driveManager_->EnumerateDrives();
    DriveInfo info{};
    driveManager_->GetDriveInfo(driveLetter_, &info);
    underrunProtectionOn_ = info.underrunProtection != 0 && underrunProtection;
    return driveManager_->SelectDrive(driveLetter_);
  }

  bool QM_CALL Burn() override {
    bool done = BuildAndRecord();
    // The working image is the job's own; the copy, if one was asked for, is the host's.
    producer_.RemoveImage();
    return done;
  }

  bool QM_CALL FinishImage() override {
    // A tree the ISO side cannot hold, or a file it cannot point at, is not recorded: its
    // directories would name the wrong data.
    if (!isoBuilder_->Layout()) return false;
    if (!GiveExtents(producer_.Root(), "")) return false;
    if (producer_.writer.imageFile != nullptr) {
      std::fclose(producer_.writer.imageFile);
      producer_.writer.imageFile = nullptr;
    }
    // The ISO side's volume is the whole disc, so that ISO 9660 readers take the UDF
    // structures at its end for part of it.
    isoBuilder_->SetVolumeSectors(discEnd_ > 0 ? discEnd_ : totalSectors_);
    if (!isoBuilder_->SetImagePath(producer_.ImagePath()) || !isoBuilder_->WriteIsoStructures()) return false;
    return producer_.BurnImage(imageCopyPath_);
  }

  std::int32_t QM_CALL GetFileStart(const char* name) override {
    const UdfTreeNode* entry = RootEntry(name);
    return entry != nullptr ? entry->firstSector : -1;
  }

  std::int32_t QM_CALL GetFileEnd(const char* name) override {
    const UdfTreeNode* entry = RootEntry(name);
    return entry != nullptr ? entry->endSector : -1;
  }

  void QM_CALL KeepDiscOpen(bool keepOpen) override { keepOpen_ = keepOpen; }

  std::int32_t QM_CALL LayOutImage() override {
    bool placed = isoBuilder_ != nullptr && producer_.BuildImage(volumeLabel_) && isoBuilder_->Layout();
    producer_.RemoveImage();
    if (!placed) return -1;
    return RoundedToEccBlocks(producer_.writer.totalSectors);
  }

 private:
  friend class Destroyable<DvdBurnJob, DvdBurnJobInterface>;
  ~DvdBurnJob() {
    if (isoBuilder_ != nullptr) isoBuilder_->Release();
    sectorWriter_.Use(nullptr);
    if (driveManager_ != nullptr) driveManager_->Release();
  }

  bool BuildAndRecord() {
    if (isoBuilder_ == nullptr) return false;  // not set up
    if (!producer_.BuildImage(volumeLabel_)) return false;
    // The ISO side is laid out before the recorder is touched, so that a tree it refuses
    // leaves the disc as it was.
    if (!isoBuilder_->Layout()) return false;
    totalSectors_ = producer_.writer.totalSectors;
    if (producer_.recordDisc && !PrepareRecorder()) return false;
    if (dryRun_) return DryRun();
    if (!FinishImage()) return StopRecording();
    if (!producer_.recordDisc) return true;
    // The file data, then the end of the volume with its closing anchor.
    if (!producer_.WriteFileData(producer_.Root()) || !producer_.WriteVolumeEnd(discEnd_) || !sectorWriter_.Flush())
      return StopRecording();
    if (!driveManager_->SynchronizeCache()) return false;
    CloseDisc();
    return true;
  }

  // A test write on a medium that cannot simulate one: everything but the recorder's part —
  // the image and its copy are made, and nothing is sent that would write, reserve, format
  // or close.
  bool DryRun() {
    producer_.recordDisc = false;
    const bool done = FinishImage();
    producer_.recordDisc = true;
    return done;
  }

  // A DVD-Video is closed for players; a medium that is finalized by its close (DVD+R) is
  // left open for another session only when the host asked for it. The others close with the
  // next session allowed, as they always have: their recording has already closed them.
  void CloseDisc() {
    if (medium_.closeFinalizes && !keepOpen_) {
      driveManager_->CloseSession(false);
      return;
    }
    if (!driveManager_->CloseSession(true)) driveManager_->CloseSession(false);
  }

  // A recording cancelled by the progress callback, or ended by a write that failed for
  // good: what the recorder holds in its cache goes onto the disc, as the CD road does, and
  // the session stays open. False.
  bool StopRecording() {
    if (producer_.recordDisc) driveManager_->SynchronizeCache();
    return false;
  }

  bool PrepareRecorder() {
    dryRun_ = false;
    if (driveManager_ == nullptr || !driveManager_->SelectDrive(driveLetter_)) return false;
    driveManager_->DescribeMedium(&medium_, nullptr);
    // A write-once or sequential disc that holds data takes no recording from its first
    // sector: refused before anything is sent that writes.
    if (!medium_.overwritable && medium_.holdsData) {
      win::MessageBoxA(nullptr, "Plese insert empty disk!", "error", win::MB_OK);
      return false;
    }
    const bool sequentialDvd = medium_.reservedTrack || medium_.eccBlocks;
    discEnd_ = sequentialDvd ? RoundedToEccBlocks(totalSectors_) : totalSectors_;
    if (testWriteOn_ && !medium_.canTestWrite) {
      dryRun_ = true;
      return true;
    }
    driveManager_->SetSpeed(kFastest, true);
    sectorWriter_.GatherEccBlocks(medium_.eccBlocks);
    if (!sequentialDvd) {
      if (medium_.formatsToErase && !medium_.formatted && !Format()) return false;
      if (!SetWriteParameters(kTrackModeIncremental, kWriteTypeTrackAtOnce)) return false;
      TakeBufferSize();
      return true;
    }
    // Track-at-once is no DVD-R write type (MMC: incremental or session-at-once), so these
    // media get their own write parameters only. A DVD-RW in restricted overwrite is
    // overwritten in place and takes the time stamp; the others record into a reserved track.
    if (!SetWriteParameters(kTrackModeDvd, kWriteTypeSessionAtOnce)) return false;
    TakeBufferSize();
    driveManager_->SendOpc();
    if (medium_.timeStamp) {
      if (!driveManager_->SendDvdTimestamp())
        win::MessageBoxA(nullptr, "0x13 SendDVDStruct failed!", "Error!", win::MB_OK);
    } else if (!driveManager_->ReserveTrack(static_cast<std::uint32_t>(discEnd_))) {
      win::MessageBoxA(nullptr, "Reserve Track DVD-RX failed!", "Error!", win::MB_OK);
    }
    return true;
  }

  // A DVD+RW as it comes from the shop is not formatted and takes no WRITE before FORMAT UNIT
  // (MMC: MEDIUM NOT FORMATTED). The basic format goes on in the background; the disc takes
  // writes once the drive is ready again. False when the drive refuses or the host stops the wait.
  bool Format() {
    if (!driveManager_->FormatUnit()) {
      win::MessageBoxA(nullptr, "The new DVD+RW cannot be formatted for recording", "error", win::MB_OK);
      return false;
    }
    waitStart_ = win::GetTickCount();
    return driveManager_->WaitUntilReadyFor(KeepWaitingForFormat, this);
  }

  // Nothing is being written yet, so the free bytes are the drive's whole buffer; the
  // sector writer waits by it.
  void TakeBufferSize() {
    producer_.writer.driveBufferSize = driveManager_->GetBufferBytesFree();
    sectorWriter_.SetBufferBytes(producer_.writer.driveBufferSize);
  }

  // The host's progress callback, asked whether to go on while the drive formats; a drive
  // not ready within kBecomingReadyLimitMs is given up, with a message.
  static bool KeepWaitingForFormat(void* job) {
    auto* self = static_cast<DvdBurnJob*>(job);
    if (win::GetTickCount() - self->waitStart_ >= kBecomingReadyLimitMs) {
      const std::string text = "The DVD+RW did not become ready within " +
                               std::to_string(kBecomingReadyLimitMs / 60000) + " minutes of formatting";
      win::MessageBoxA(nullptr, text.c_str(), "error", win::MB_OK);
      return false;
    }
    UdfProgress progress = self->producer_.writer.progress;
    return progress == nullptr || progress(0, UdfDescriptorWriter::kProgressImage, nullptr);
  }

  // The same while the sector writer waits for the drive, at the percentage of the write.
  static bool KeepWaitingForDrive(void* job, std::uint32_t sector) {
    const UdfDescriptorWriter& writer = static_cast<DvdBurnJob*>(job)->producer_.writer;
    return writer.progress == nullptr ||
           writer.progress(writer.PercentOf(sector), writer.progressMode, writer.progressText);
  }

  bool SetWriteParameters(std::uint32_t trackMode, std::uint32_t writeType) {
    return driveManager_->SetWriteParameters(kDataBlockMode1, trackMode, writeType, testWriteOn_,
                                             underrunProtectionOn_);
  }

  // Hands every file's first data sector to the ISO side, by its full path on the disc.
  bool GiveExtents(const UdfTreeNode* directory, const std::string& path) {
    for (std::int32_t i = 0; i < directory->children.count; ++i) {
      const UdfTreeNode* child = directory->children.items[i];
      std::string childPath = path + child->name;
      if (child->isDirectory != 0) {
        if (!GiveExtents(child, childPath + "\\")) return false;
      } else if (!isoBuilder_->SetFileExtent(childPath.c_str(), child->firstSector)) {
        return false;
      }
    }
    return true;
  }

  const UdfTreeNode* RootEntry(const char* name) const {
    const UdfTreeNode* root = producer_.Root();
    for (std::int32_t i = 0; name != nullptr && i < root->children.count; ++i)
      if (std::strcmp(root->children.items[i]->name, name) == 0) return root->children.items[i];
    return nullptr;
  }

  bool underrunProtectionOn_ = false;
  bool testWriteOn_ = false;
  DvdImageProducer producer_;
  const char* imageCopyPath_ = nullptr;
  DvdImageBuilder* isoBuilder_ = nullptr;
  const char* volumeLabel_ = "";
  std::int32_t totalSectors_ = 0;
  // The disc's last recorded sector + 1: the volume's end, on DVD-R and DVD-RW rounded up to
  // a whole ECC block (a reserved track, or restricted overwrite, records whole blocks).
  std::int32_t discEnd_ = 0;
  std::uint8_t driveLetter_ = 0;
  DriveManagerInterface* driveManager_ = nullptr;
  MediumInfo medium_{};
  bool keepOpen_ = false;
  // The test write asked for is one the medium cannot simulate: nothing goes to the recorder.
  bool dryRun_ = false;
  SectorWriter sectorWriter_{kDvdWriteRetries};
  win::DWORD waitStart_ = 0;  // of the wait for a formatting DVD+RW
};

}  // namespace

void* DvdBurnJobFactory() { return DvdBurnJob::Factory(); }

}  // namespace qm
