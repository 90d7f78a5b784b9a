// The recorder's engine: the drive's state (write parameters, speeds, buffer, readiness,
// injected faults), the disc in the tray, and one handler per MMC command.
#ifndef QM_VDRIVE_ENGINE_H
#define QM_VDRIVE_ENGINE_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vdrive/command.h"
#include "vdrive/disc.h"
#include "vdrive/sector_store.h"
#include "vdrive/virtual_recorder.h"

namespace qm::vdrive {

// Operation codes (MMC-5, SPC-3).
namespace op {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kReadSubChannel = 0x42;
constexpr uint8_t kReadTocPmaAtip = 0x43;
constexpr uint8_t kReadHeader = 0x44;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatusNotification = 0x4A;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kSendOpcInformation = 0x54;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kReadDvdStructure = 0xAD;
constexpr uint8_t kSetStreaming = 0xB6;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kMechanismStatus = 0xBD;
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kSendDvdStructure = 0xBF;
}  // namespace op

// The write parameters mode page (page code 5, MMC-3 layout, page length 0x32).
struct WriteParameters {
  static constexpr uint8_t kPageCode = 0x05;
  static constexpr uint8_t kPageLength = 0x32;
  static constexpr size_t kBytes = 2 + kPageLength;
  std::array<uint8_t, kBytes> page{};

  uint8_t WriteType() const { return page[2] & 0x0F; }
  bool TestWrite() const { return page[2] & 0x10; }
  bool UnderrunProtection() const { return page[2] & 0x40; }
  uint8_t MultiSession() const { return page[3] >> 6; }
  uint8_t TrackMode() const { return page[3] & 0x0F; }
  uint8_t DataBlockType() const { return page[4] & 0x0F; }
  uint8_t SessionFormat() const { return page[8]; }
  // Sub-header bytes 0..3 (file, channel, submode, coding) at page bytes 48..51.
  const uint8_t* Subheader() const { return &page[48]; }
};

// Write types and data block types of the write parameters page.
constexpr uint8_t kWriteTypeIncremental = 0;  // packet on CD, incremental on DVD-R
constexpr uint8_t kWriteTypeTrackAtOnce = 1;
constexpr uint8_t kWriteTypeSessionAtOnce = 2;  // disc-at-once on DVD-R
constexpr uint8_t kBlockRawAudio = 0;           // 2352 bytes of CD-DA
constexpr uint8_t kBlockMode1 = 8;              // 2048 bytes
constexpr uint8_t kBlockMode2Form1 = 10;        // 2048 bytes, sub-header from the page
constexpr uint8_t kBlockMode2Mixed = 13;        // 2332 bytes: sub-header + 2324
constexpr uint8_t kMultiSessionNextAllowed = 3;

// A session-at-once recording as SEND CUE SHEET lays it out (MMC-3 6.2): each track's
// pre-gap (index 0) and data (index 1 on), with the main-data form of each, and the
// lead-out. Addresses are LBAs; the first session's first pre-gap starts at -150.
struct CueTrack {
  uint16_t number = 0;
  uint8_t control = 0;  // the Q sub-channel control nibble
  uint8_t dataMode = 0;  // 0 audio, 1 Mode 1, 2 Mode 2
  int64_t pregapStart = 0;
  int64_t start = 0;
  int64_t end = 0;  // the next track's pre-gap, or the lead-out
  uint8_t pregapForm = 0;
  uint8_t dataForm = 0;
  std::vector<int64_t> indexes;  // where index 2, 3, ... start
};

struct CuePlan {
  std::vector<CueTrack> tracks;
  int64_t leadOut = 0;
  int64_t next = 0;  // the next block the host sends
  int64_t firstWrite = 0;
};

// The raw CD sectors the host sent whole (audio, raw data forms), which the write cache
// must leave as they are: ranges of slots [first, end), shared with the cache's thread.
class CompleteSectors {
 public:
  void Add(uint32_t first, uint32_t end);
  void Clear();
  // Finishes (sync, header, EDC, parity) the slots of a run that are not complete.
  void FinishRun(uint8_t* slots, uint32_t firstSlot, size_t count);

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

class Engine {
 public:
  explicit Engine(Config config);
  ~Engine();

  void Execute(const qm_scsi_command& command, qm_scsi_outcome* outcome);

  Result Load(const DiscDescription& description);
  Result CreateState(const std::string& path, const DiscDescription& description);
  Result ReplaceState(const std::string& path, const DiscDescription& description, const std::string& cuePath,
                      const std::string& imagePath);
  Result OpenState(const std::string& path, Access access);
  Result SaveState();
  std::string StatePath() const;
  std::string StoreError() const;
  void Unload();
  DiscSummary Summary() const;
  // Not const: what the write-behind buffer holds goes to the state file first.
  Result ExportCue(const std::string& binPath, const std::string& cuePath);
  Result ExportIso(const std::string& isoPath);

  void SetImmediateBusyMs(uint32_t milliseconds);
  void FailNextWrites(uint32_t count);
  void FailEveryNthWrite(uint32_t n);
  void SetWriteFaultSense(Sense sense);
  void StayNotReady(uint32_t probes);
  void RefuseGetConfiguration(bool refuse);
  void RefuseReadTrackInformation(bool refuse);
  void RefuseModeSelect(bool refuse);
  Result CorruptBlock(uint32_t lba, uint32_t byte);
  void SetBufferDrainPercent(uint32_t percent);
  void ReportMediumType(std::optional<uint8_t> mediumType);
  void ClearFaults();
  void KeepCommandLog(bool on);
  std::vector<LoggedCommand> CommandLog() const;

  const Config& GetConfig() const { return config_; }

 private:
  // One setting changed under the lock, as the commands read it.
  template <class Field, class Value>
  void SetLocked(Field& field, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = std::move(value);
  }

  struct Faults {
    uint32_t failNextWrites = 0;
    uint32_t failEveryNthWrite = 0;
    uint32_t writesSeen = 0;
    Sense writeFaultSense = sense::kWriteError;
    uint32_t notReadyProbes = 0;
    bool refuseGetConfiguration = false;
    bool refuseReadTrackInformation = false;
    bool refuseModeSelect = false;
    uint32_t drainPercent = 100;
    std::optional<uint8_t> mediumType;
  };

  void Dispatch(Command& c);
  bool AllowedWhileBusy(uint8_t opcode) const;
  void AfterCommand(Command& c);

  // Identification and drive state (commands_drive.cpp).
  void TestUnitReady(Command& c);
  void RequestSense(Command& c);
  void Inquiry(Command& c);
  void ModeSense10(Command& c);
  void ModeSelect10(Command& c);
  void GetConfiguration(Command& c);
  void SetCdSpeed(Command& c);
  void SetStreaming(Command& c);
  void GetPerformance(Command& c);
  void GetEventStatusNotification(Command& c);
  void ReadBufferCapacity(Command& c);
  size_t PutCapabilitiesPage(uint8_t* page, uint8_t pageControl) const;
  size_t PutErrorRecoveryPage(uint8_t* page, uint8_t pageControl) const;
  size_t PutTimeoutPage(uint8_t* page, uint8_t pageControl) const;
  // The write speed of the list nearest to `kBytesPerSecond` without exceeding it (the
  // slowest when all do).
  uint16_t ChooseWriteSpeed(uint32_t kBytesPerSecond) const;
  // The write speeds of the loaded medium, fastest first: the CD list, the DVD list up to
  // the rewritable medium's limit; none without a medium the drive records on. Without an
  // allocation, as the command that asks for them makes none.
  struct SpeedList {
    std::array<uint16_t, 32> speeds{};
    size_t count = 0;
    void Add(uint16_t speed) {
      if (count < speeds.size()) speeds[count++] = speed;
    }
    const uint16_t* begin() const { return speeds.data(); }
    const uint16_t* end() const { return speeds.data() + count; }
  };
  SpeedList MediumWriteSpeeds() const;
  // The medium's write speeds, or the CD ones without a medium the drive records on.
  SpeedList WriteSpeedsOrCd() const;
  // Disc information (commands_info.cpp).
  void ReadDiscInformation(Command& c);
  void ReadTrackInformation(Command& c);
  void ReadTocPmaAtip(Command& c);
  void ReadDvdStructure(Command& c);
  void ReadCapacity(Command& c);
  void ReadFormatCapacities(Command& c);
  // Recording (commands_write.cpp).
  void Write10(Command& c);
  void SynchronizeCache(Command& c);
  void CloseTrackSession(Command& c);
  void ReserveTrack(Command& c);
  void Blank(Command& c);
  void FormatUnit(Command& c);
  void SendOpcInformation(Command& c);
  void SendDvdStructure(Command& c);
  void SendCueSheet(Command& c);
  void WriteSessionAtOnce(Command& c);
  // Closes the session-at-once recording once every block up to the lead-out is written.
  bool FinishSessionAtOnce(Disc& disc, bool simulate);
  // A failure injected into this write (FailNextWrites, FailEveryNthWrite).
  bool InjectedWriteFault();
  Result StoreBlocks(uint32_t lba, uint32_t count, const uint8_t* data);
  // Stores CD blocks of a cue sheet's main-data form; `data` holds them back to back.
  Result StoreCueBlocks(uint32_t lba, uint32_t count, uint8_t form, const uint8_t* data);
  // Stores raw 2352-byte sectors as the host sent them.
  Result StoreRawSectors(uint32_t lba, uint32_t count, const uint8_t* data);
  // Reading back (commands_read.cpp).
  void Read10(Command& c);
  void Read12(Command& c);
  void ReadUserData(Command& c, uint32_t lba, uint32_t count);
  void ReadCd(Command& c);
  void ReadCdMsf(Command& c);
  void ReadCdSectors(Command& c, uint32_t lba, uint32_t count);
  void Verify10(Command& c);
  void MechanismStatus(Command& c);
  void ReadSubChannel(Command& c);
  void ReadHeader(Command& c);

  // Helpers.
  // The disc that commands see: the simulated one while a test write runs.
  Disc& CurrentDisc() { return simulation_ ? *simulation_ : disc_; }
  const Disc& CurrentDisc() const { return simulation_ ? *simulation_ : disc_; }
  bool RequireMedium(Command& c);
  // Refuses changes to a medium that cannot take them; true when recording may go on.
  bool RequireRecordable(Command& c);
  // Whether a change is simulated (test write on a medium that supports it); starts the
  // simulation on the first one.
  bool Simulating();
  void EndSimulation() { simulation_.reset(); }
  void BeginBusy(Sense sense);
  bool Busy() const;
  uint16_t BusyProgress() const;
  WriteParameters DefaultWriteParameters() const;
  void ResetWriteParameters();
  uint32_t BlockBytes() const;
  std::optional<Sense> CheckWriteParameters(const WriteParameters& parameters) const;
  void DrainBuffer();
  void FillBuffer(uint64_t bytes);
  void EmptyBuffer();
  uint64_t BufferBytes() const { return static_cast<uint64_t>(config_.bufferSizeKB) * 1024; }
  void MarkChanged() { changed_ = true; }
  // `erasing`: the disc was just erased aside, which is saved even before anything is written.
  Result SaveLocked(bool erasing = false);
  Result InstallDisc(Disc disc, SectorStore store);
  // Empties the disc's image and gives the disc `erased` (blank or formatted), saved at
  // once: when the save fails, the disc and its image stay as they were.
  Result EraseDisc(const Disc& erased);
  // Writes the blocks the layout counts at the end of a CD that the image lacks (the last
  // track's run-out), so that the image ends where the saved layout does.
  Result EndImageWithDisc();
  // Reads `count` blocks of a track's data from `lba`, one SlotBytes() slot per block: DVD
  // blocks of 2048 bytes, raw CD sectors. Blocks never recorded (of a loaded track, the
  // rest of a closed reservation) read as zeros in the track's form.
  Result ReadBlocks(const Disc& disc, const Track& track, uint32_t lba, uint32_t count, uint8_t* blocks);
  // The raw 2352-byte sector of a CD block: its data, or the pre-gap/run-out filler of the
  // track around it.
  Result RawSector(const Disc& disc, const Track& track, uint32_t lba, uint8_t* sector);
  // The raw sectors of a CD track's pre-gap (or run-out) from `lba`: what session-at-once
  // recording wrote there, else zero data in the track's mode.
  Result PregapSectors(const Track& track, uint32_t lba, uint32_t count, uint8_t* sectors);
  // Writes a CD's bin up to block `end` into `fd`: every track's gaps and unrecorded
  // blocks, and with copyRecorded its recorded blocks from the state file.
  Result WriteCdImage(const Disc& disc, uint32_t end, int fd, bool copyRecorded, uint8_t* sectors);
  // Writes the raw sectors of a track's blocks from `lba` to `end` (its pre-gap, data or
  // run-out) into an image file at their place, through `sectors` (kMadeSectors of them).
  Result MakeSectors(const Disc& disc, const Track& track, uint32_t lba, uint32_t end, int fd, uint8_t* sectors);

  Config config_;
  mutable std::mutex mutex_;
  Disc disc_;
  std::optional<Disc> simulation_;
  SectorStore store_;
  WriteParameters parameters_;
  uint16_t readSpeed_;
  uint16_t writeSpeed_;
  // The read/write error recovery page (01h) as a host last set it: page code, page
  // length 10, recovery flags, read retry count, 4 obsolete bytes, write retry count,
  // reserved, recovery time limit.
  std::array<uint8_t, 12> errorRecovery_{0x01, 0x0A, 0x00, 1, 0, 0, 0, 0, 1, 0, 0, 0};
  // GET EVENT STATUS NOTIFICATION reports the disc in the tray once as new media.
  bool mediaEventPending_ = false;
  // Write buffer fill, drained at the write speed over the platform clock.
  uint64_t bufferFill_ = 0;
  uint64_t bufferCheckedMs_ = 0;
  uint64_t busyStartMs_ = 0;
  uint64_t busyUntilMs_ = 0;
  Sense busySense_ = sense::kNone;
  Sense lastSense_ = sense::kNone;
  Faults faults_;
  std::optional<CuePlan> cue_;
  std::shared_ptr<CompleteSectors> completeSectors_ = std::make_shared<CompleteSectors>();
  // The layout changed since it was last saved, and must be saved after this command.
  bool changed_ = false;
  // Writes moved a track's recorded count: saved with the next change, SYNCHRONIZE CACHE or
  // SaveState, so that queries between writes leave the write cache to gather.
  bool writtenSinceSave_ = false;
  bool keepLog_ = false;
  std::vector<LoggedCommand> log_;
  // Reused for every answer and every chunk of sectors; nothing is allocated per sector.
  std::array<uint8_t, 4096> reply_{};
  std::vector<uint8_t> staging_;
};

// The cue sheet of a CD whose bin is `binPath`, naming it as seen from the cue sheet's
// folder; "" for a disc without tracks.
std::string CueSheet(const Disc& disc, const std::string& binPath, const std::string& cuePath);

// The raw sector of a block around a track's data (pre-gap, run-out): zero data in the
// track's mode, Form 2 in a Mode 2 track.
void EncodeGapSector(const Track& track, uint32_t lba, uint8_t* sector);

// Blocks moved per store access when writing or reading runs of sectors.
constexpr uint32_t kStagingBlocks = 64;

}  // namespace qm::vdrive

#endif
