// The virtual recorder: a software MMC CD/DVD recorder (MMC-5, with the CD write parameters
// of MMC-3) that records onto a disc image. It answers one command at a time through the
// platform's device contract (platform/device.h), so it can be attached at a drive letter
// like a real drive; it refuses what a real drive refuses, with CHECK CONDITION and the
// usual sense data.
//
// Typical use (a command line recording onto a new blank CD-R, then exporting it):
//
//   qm::vdrive::VirtualRecorder recorder;
//   recorder.CreateState("disc.qmvr", qm::vdrive::NewDisc(qm::vdrive::Medium::CdR));
//   qm_attach_device('X', recorder.Device());
//   ... record through the drive letter ...
//   qm_detach_device('X');
//   recorder.ExportCue("disc.bin", "disc.cue");
//
// A later run reopens the disc with OpenState("disc.qmvr") to append a session, inspect or
// erase it. The disc lives in two files: the state file holds its layout as text, and the
// image beside it ("disc.bin" for a CD, "disc.iso" for a DVD) holds its sectors once, as
// the exported image has them, stored sparsely, so a disc of several GB costs memory
// independent of its size and disc space for what was recorded; an export to the image's
// own path completes it in place. The state is replaced atomically at every change, and a
// disc's files are held by one recorder at a time (a second is refused). Writes reach the
// image through a write cache of fixed size, as a drive's do: SYNCHRONIZE CACHE (or any
// save, export or unload) writes it out, and answers a write error when the file cannot
// take it (the cache keeps it then).
#ifndef QM_VDRIVE_VIRTUAL_RECORDER_H
#define QM_VDRIVE_VIRTUAL_RECORDER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"

namespace qm::vdrive {

// The outcome of an operation of the recorder's own interface (not of an MMC command).
struct Result {
  bool ok = true;
  std::string error;  // what went wrong, for a person

  explicit operator bool() const { return ok; }
  static Result Ok() { return {}; }
  static Result Failure(std::string message) { return {false, std::move(message)}; }
};

// How a disc's files are opened: to record, erase or append (the disc is held alone), or
// to inspect it (nothing is written, not even the files' times or owners).
enum class Access : uint8_t { ReadWrite, ReadOnly };

// The media the recorder takes; each answers as the MMC profile of the same name.
enum class Medium : uint8_t {
  None,
  CdRom,                          // profile 0x08
  CdR,                            // 0x09
  CdRw,                           // 0x0A
  DvdRom,                         // 0x10
  DvdMinusR,                      // 0x11, sequential recording
  DvdRam,                         // 0x12
  DvdMinusRwRestrictedOverwrite,  // 0x13
  DvdMinusRwSequential,           // 0x14
  DvdPlusRw,                      // 0x1A
  DvdPlusR,                       // 0x1B
};

// "cd-r", "dvd+rw", ... and back; the names a command line takes.
const char* MediumName(Medium medium);
std::optional<Medium> MediumFromName(std::string_view name);
// The MMC profile number of a medium (0 for none).
uint16_t ProfileOf(Medium medium);
// Recordable blocks of the usual disc: 359,849 for an 80-minute CD, 2,298,496 for a 4.7 GB
// DVD-R or DVD-RW, 2,295,104 for DVD+R and DVD+RW, 2,236,704 for DVD-RAM.
uint32_t UsualCapacity(Medium medium);

enum class DiscStatus : uint8_t { Blank, Appendable, Complete };

// Sector form of a track given at load time. Its sectors read back as zeros in that form.
enum class TrackFormat : uint8_t { Mode1, Mode2Form1, Mode2Form2 };

struct TrackDescription {
  uint32_t blocks = 0;                           // user-data blocks
  TrackFormat format = TrackFormat::Mode2Form1;  // CD only; DVD tracks are 2048-byte blocks
  std::optional<uint32_t> start;                 // default: where track-at-once would put it
};

struct SessionDescription {
  std::vector<TrackDescription> tracks;
};

struct DiscDescription {
  Medium medium = Medium::None;
  // Blank: no sessions. Appendable or Complete: the sessions below, all closed (when none
  // are given, one session with one 2,048-block track). Read-only media are always
  // complete; formatted overwritable media hold one track over the whole disc.
  DiscStatus status = DiscStatus::Blank;
  std::vector<SessionDescription> sessions;
  uint32_t capacity = 0;        // recordable blocks; 0: the usual capacity
  bool writeProtected = false;  // a protected disc (DATA PROTECT on every change)
  bool formatted = true;        // DVD+RW: false loads a new, unformatted disc
};

// A new disc of the medium: blank, or for overwritable media formatted and empty.
inline DiscDescription NewDisc(Medium medium) {
  DiscDescription description;
  description.medium = medium;
  return description;
}

// What the recorder reports about itself. Speeds are in kilobytes per second (1x CD =
// 176 kB/s); every value appears in INQUIRY, the capabilities page 0x2A, GET CONFIGURATION
// or GET PERFORMANCE.
struct Config {
  std::string vendor = "QMBURN";             // INQUIRY bytes 8..15, space-padded
  std::string product = "VIRTUAL RECORDER";  // bytes 16..31
  std::string revision = "1.00";             // bytes 32..35

  bool readsCdR = true;
  bool readsCdRw = true;
  bool readsMethod2 = true;
  bool readsDvdRom = true;
  bool readsDvdR = true;
  // DVD-RAM is modelled only as far as random-access recording goes (no defect management,
  // no cartridge), and qmvr makes no such disc: the usual drive does not claim it.
  bool readsDvdRam = false;
  bool writesCdR = true;
  bool writesCdRw = true;
  bool writesDvdR = true;  // DVD-R and DVD-RW
  bool writesDvdRam = false;
  bool writesDvdPlus = true;  // DVD+R and DVD+RW (no flag of their own in page 0x2A)
  bool readsDvdPlus = true;   // DVD+R and DVD+RW, read only when writesDvdPlus is off
  // DVD+R DL: read (listed in GET CONFIGURATION with its feature's write bit off); the
  // recorder has no such disc to load.
  bool readsDvdPlusRDualLayer = true;
  bool testWrite = true;
  bool underrunFree = true;  // buffer underrun protection
  bool multiSession = true;

  uint16_t maxReadSpeed = 7056;  // 40x
  uint16_t currentReadSpeed = 7056;
  uint16_t maxWriteSpeed = 8467;  // 48x
  uint16_t currentWriteSpeed = 8467;
  // The write speeds SET CD SPEED chooses from, fastest first; empty: only maxWriteSpeed.
  std::vector<uint16_t> writeSpeeds = {8467, 7056, 5645, 4234, 2822, 1411};
  // The same for DVD media (1x DVD = 1,385 kB/s): 16x, 12x, 8x, 6x, 4x, 2x on DVD-R and
  // DVD+R; a rewritable DVD takes those up to its limit below (DVD-RW 6x, DVD+RW 8x).
  std::vector<uint16_t> dvdWriteSpeeds = {22160, 16620, 11080, 8310, 5540, 2770};
  uint16_t dvdMinusRwMaxSpeed = 8310;
  uint16_t dvdPlusRwMaxSpeed = 11080;
  uint16_t bufferSizeKB = 2048;

  // How long the recorder stays not ready after an immediate CLOSE TRACK/SESSION, BLANK or
  // FORMAT UNIT, on the platform clock (qm_clock_now_ms). 0: ready at once.
  uint32_t immediateBusyMs = 1000;

  // The SCSI address reported to an address query, and the text a person sees.
  uint8_t port = 1, path = 0, target = 0, lun = 0;
  std::string description = "virtual recorder";
};

// The drives of one kind, as a command line names them: "cd-rw" (records CD-R and CD-RW,
// reads no DVD), "dvd-rw" (also records DVD-R and DVD-RW, reads DVD-ROM; no DVD+ media),
// "dvd+rw" (also records DVD+R and DVD+RW and reads DVD+R DL: the recorder's own Config).
// Null for another name.
std::optional<Config> ConfigOfDriveKind(std::string_view kind);

// The disc as the recorder holds it, for inspection.
struct TrackSummary {
  uint16_t number = 0;
  uint16_t session = 0;
  uint32_t pregapStart = 0;  // CD: index 00; equals start when the pre-gap is not on the disc
  uint32_t start = 0;        // index 01
  uint32_t recordedBlocks = 0;
  uint32_t size = 0;     // as READ TRACK INFORMATION reports it
  uint8_t dataMode = 1;  // 1 (Mode 1, DVD) or 2 (CD-ROM XA Mode 2)
  bool complete = false;
  bool reserved = false;
};

struct SessionSummary {
  uint16_t number = 0;
  bool closed = false;
  uint8_t format = 0;         // 0x00 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
  uint32_t leadOutStart = 0;  // of a closed session
};

struct DiscSummary {
  Medium medium = Medium::None;
  DiscStatus status = DiscStatus::Blank;
  uint32_t capacity = 0;
  bool writeProtected = false;
  bool formatted = false;
  std::vector<SessionSummary> sessions;
  std::vector<TrackSummary> tracks;
  std::optional<uint32_t> nextWritableAddress;  // of the track the next write starts
};

// One line per session and track, for a person.
std::string Describe(const DiscSummary& disc);

// One command the recorder answered (kept when the log is on).
struct LoggedCommand {
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;
  uint8_t status = 0;
  uint8_t senseKey = 0, asc = 0, ascq = 0;
};

class Engine;

class VirtualRecorder {
 public:
  explicit VirtualRecorder(Config config = {});
  ~VirtualRecorder();  // saves the state file it works on
  VirtualRecorder(const VirtualRecorder&) = delete;
  VirtualRecorder& operator=(const VirtualRecorder&) = delete;

  // The device to attach at a letter (qm_attach_device); it lives as long as this object.
  qm_device* Device() { return &slot_.device; }
  static VirtualRecorder* FromDevice(qm_device* device);

  // Media. Load keeps the sectors in an unnamed temporary file; CreateState makes a new
  // state file and its image (refused when either exists); OpenState reopens one. A failed
  // call leaves the loaded medium as it was.
  Result Load(const DiscDescription& description);
  Result CreateState(const std::string& path, const DiscDescription& description);
  // A new disc that takes the place of the one in `path` (if any) at its first change: a
  // refused or failed recording that changed nothing leaves that disc, its image and its
  // cue sheet as they were. With `cuePath`, the cue sheet is kept beside the image and
  // rewritten with every change of the layout. `imagePath`: in the state's folder; ""
  // for the usual name (disc.qmvr → disc.bin or disc.iso).
  Result ReplaceState(const std::string& path, const DiscDescription& description, const std::string& cuePath = "",
                      const std::string& imagePath = "");
  // Read-only: every change is refused as on a write-protected disc, and nothing is saved.
  Result OpenState(const std::string& path, Access access = Access::ReadWrite);
  // Writes the write cache and the disc's state to its state file (also done after every
  // command that changes the layout, and on destruction). Without a state file it writes
  // the cache only.
  Result SaveState();
  std::string StatePath() const;
  // What the last failed write of the disc's files said ("no space left on device"), or "".
  std::string StoreError() const;
  void Unload();  // empties the tray (the state file keeps the disc)

  DiscSummary Summary() const;

  // A CD as raw 2352-byte sectors (sector i of the bin is disc block i, gaps included) and
  // a cue sheet naming the bin; a DVD as 2048-byte sectors from 0 to the last recorded one.
  // An export to the disc's own image completes it in place (no copy); another copies the
  // recorded sectors. Either is written aside and renamed into place.
  Result ExportCue(const std::string& binPath, const std::string& cuePath) const;
  Result ExportIso(const std::string& isoPath) const;

  // Drive behaviour.
  void SetImmediateBusyMs(uint32_t milliseconds);

  // Fault injection, for the tests of the software that drives the recorder. A failed
  // write answers MEDIUM ERROR / WRITE ERROR (3/0C/00) and changes nothing.
  void FailNextWrites(uint32_t count);
  void FailEveryNthWrite(uint32_t n);            // 0: off
  // The sense the injected write failures answer instead, such as 2/04/08 (long write in
  // progress) or 0B/00/00 (aborted command).
  void SetWriteFaultSense(uint8_t key, uint8_t asc, uint8_t ascq);
  void StayNotReady(uint32_t probes);            // TEST UNIT READY answers 2/04/01
  void RefuseGetConfiguration(bool refuse);      // as a drive without it: 5/20/00
  void RefuseReadTrackInformation(bool refuse);  // 5/20/00
  void RefuseModeSelect(bool refuse);            // 5/20/00
  // Changes byte `byte` of recorded block `lba` as it reads back (a raw 2352-byte sector on a
  // CD, also in a pre-gap or run-out: its user data starts at byte 24 in Mode 2), a defect
  // found only by reading it back.
  Result CorruptBlock(uint32_t lba, uint32_t byte);
  // The rate the write buffer empties at, in percent of the current write speed: 100
  // normal, less drains slowly, 0 not at all (not even on SYNCHRONIZE CACHE).
  void SetBufferDrainPercent(uint32_t percent);
  // The medium-type byte of the mode parameter header; nullopt: the medium's own.
  void ReportMediumType(std::optional<uint8_t> mediumType);
  void ClearFaults();

  // The command log: every CDB with its status and sense, while on.
  void KeepCommandLog(bool on);
  std::vector<LoggedCommand> CommandLog() const;

 private:
  static int Execute(qm_device* device, const qm_scsi_command* command, qm_scsi_outcome* outcome);
  static const qm_device_ops* Operations();

  // The platform hands back the qm_device's address; the slot it begins leads to its owner.
  struct DeviceSlot {
    qm_device device;
    VirtualRecorder* owner;
  };
  DeviceSlot slot_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace qm::vdrive

#endif
