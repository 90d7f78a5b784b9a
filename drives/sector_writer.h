// The sector writer below both recording jobs: every WRITE (10) of a recording goes through
// it, by the drive manager's WriteSectors. It splits what it is given into transfers WRITE
// (10) can carry, gathers sectors into whole ECC blocks of 16 where the medium takes no
// less, and when the drive refuses a write it reads the sense data and does what they ask
// (drives/write_sense.h): waits for a drive that is becoming ready or busy with a long write,
// sends a passing failure again by its job's rules, and gives up at once on a medium error
// or a refused command, with a message that names the sense. While it waits it asks its job,
// through a callback, whether to go on, so that the job reports progress and can stop.
//
// The same rules close the session (DriveManager::CloseSession, through RepeatCommand).
#ifndef QM_DRIVES_SECTOR_WRITER_H
#define QM_DRIVES_SECTOR_WRITER_H

#include <cstdint>
#include <string>

#include "drives/drive_manager.h"
#include "drives/write_sense.h"

namespace qm {

// How long a job waits for a drive that says it is becoming ready (or busy with a long
// write) before it gives up: 8 minutes. The slowest a drive is busy during a recording is
// closing: a CD session at 1× writes its lead-in and lead-out (about 2.5 minutes), a small
// DVD-R at 1× pads its lead-out out to the minimum radius (up to about 4 minutes); spin-up,
// power calibration and the background start of a DVD+RW format take well under a minute.
// Twice the slowest leaves room for slow drives, and a drive that never gets ready ends
// the job within minutes. Counted in the intervals of the polls that found the drive not
// ready (a refused write every 100 ms, a readiness answer every second), not read off the
// clock: with the platform's clock instant, the clock races on while a probe thread starts,
// and the limit would end a wait that the drive has hardly begun.
constexpr std::uint32_t kBecomingReadyLimitMs = 8 * 60 * 1000;

// How a failure that the sense data leave open (no sense, or a passing fault) is retried.
struct RetryRules {
  std::uint32_t attempts;  // in all, the first included; 0: as long as the buffer drains
  std::uint32_t pauseMs;   // between attempts
  bool firstRetryAtOnce;   // the first retry follows the failure without a pause
  bool untilBufferDrains;  // before each retry, wait until the drive's buffer is half empty
};

// The CD job's: 16 attempts, the retries 50 ms apart.
constexpr RetryRules kCdWriteRetries{16, 50, true, false};
// The DVD job's: again each time the drive's buffer has drained below half, until a write
// fails after the buffer was seen empty (or could not be read, or did not drain in a minute).
constexpr RetryRules kDvdWriteRetries{0, 0, false, true};
// Closing a session: 10 attempts, 200 ms apart (the drive may still be busy with the track).
constexpr RetryRules kCloseSessionRetries{10, 200, false, false};

// Asked every 100 ms while the writer waits for the drive (not between counted retries),
// with the first sector of the write waiting; false stops the wait and fails the write
// without a message.
using KeepWaitingForDrive = bool (*)(void* context, std::uint32_t sector);

// One command and what the rules need to know after it failed.
struct RepeatedCommand {
  bool (*send)(void* context);
  // The sense of the refusal; false when there is none.
  bool (*lastSense)(void* context, Sense* sense);
  // The bytes waiting in the drive's buffer, −1 when unreadable (rules that wait for it).
  std::int32_t (*bufferLevel)(void* context);
  void* context;
};

enum class CommandEnd { kDone, kFailed, kStopped };

struct WaitingCallback {
  KeepWaitingForDrive keepWaiting = nullptr;
  void* context = nullptr;
  std::uint32_t sector = 0;
};

// Sends the command until it succeeds (kDone), the sense data or the rules give up
// (kFailed, with why in `failure`) or the callback stops a wait (kStopped). `bufferBytes`:
// the size of the drive's buffer, for the rules that wait for it to drain.
CommandEnd RepeatCommand(const RepeatedCommand& command, const RetryRules& rules, std::int32_t bufferBytes,
                         const WaitingCallback& waiting, std::string* failure);

class SectorWriter {
 public:
  explicit SectorWriter(const RetryRules& rules) : rules_(rules) {}
  SectorWriter(const SectorWriter&) = delete;
  SectorWriter& operator=(const SectorWriter&) = delete;

  // The drive manager the writes go to (borrowed; null: none, every write fails).
  void Use(DriveManagerInterface* drives) { drives_ = drives; }
  void SetKeepWaiting(KeepWaitingForDrive keepWaiting, void* context);
  // The size of the drive's buffer in bytes, for rules that wait for it to drain.
  void SetBufferBytes(std::int32_t bytes) { bufferBytes_ = bytes; }
  // On: 2048-byte sectors are gathered and go out in whole ECC blocks of 16, as restricted
  // overwrite takes them; the writes must then come in ascending, contiguous order, the
  // first at a multiple of 16. Flush writes the rest. Switching it drops what is gathered.
  void GatherEccBlocks(bool on);

  // Writes `count` blocks of `blockSize` bytes from `data` at `sector` (gathered, when on).
  // False when the drive refused them for good (a message says why), when the callback
  // stopped a wait, or when gathered writes do not follow one another.
  bool Write(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data, std::uint32_t blockSize);
  // Writes what is gathered, padded with zero sectors to a whole ECC block.
  bool Flush();
  // Why the last write failed ("" after a success or a stop).
  const std::string& Failure() const { return failure_; }
  // The last write failed because the callback stopped a wait: no failure to report.
  bool Stopped() const { return stopped_; }

  // Write with 2048-byte sectors, in the form of the UDF writer's drive output
  // (udf/udf_descriptor_writer.h); `writer` is the SectorWriter.
  static bool WriteDvdSectors(void* writer, std::uint32_t sector, const std::uint8_t* data, std::uint32_t count);

  static constexpr std::uint32_t kEccBlockSectors = 16;
  static constexpr std::uint32_t kDvdSectorBytes = 2048;

 private:
  bool Send(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data, std::uint32_t blockSize);
  bool SendTransfer(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data, std::uint32_t blockSize);
  void ReportFailure(std::uint32_t sector, std::uint32_t count);

  RetryRules rules_;
  DriveManagerInterface* drives_ = nullptr;
  WaitingCallback waiting_;
  std::int32_t bufferBytes_ = 0;
  std::string failure_;
  bool stopped_ = false;

  bool gather_ = false;
  static constexpr std::uint32_t kGatherSectors = 2 * kEccBlockSectors;
  std::uint8_t gathered_[kGatherSectors * kDvdSectorBytes] = {};
  std::uint32_t gatherStart_ = 0;
  std::uint32_t gatheredCount_ = 0;
};

}  // namespace qm

#endif
