// CdBurnJob (class 0x02854AFC): records a Video-CD or Super Video-CD. The host names the
// recorder, adds the MPEG files in playing order and starts the recording. Operations in
// slot order.
//
// A track may also come from a stream that is still being made (AddStream: a pipe, say, that
// a converter writes into), whose size is known only when it ends. A set with such a track
// is recorded with its first track last: the first track is reserved (RESERVE TRACK, track
// at once), the MPEG tracks follow in order, each stream read to its end as it is written,
// and the first track, whose tables describe them all, is then written into the reservation.
#ifndef QM_CDJOB_CD_BURN_JOB_H
#define QM_CDJOB_CD_BURN_JOB_H

#include <cstdint>

#include "package/component_base.h"

namespace qm {

// Progress: (percent, stage) → false asks the job to stop. Plain C convention.
using CdProgress = bool (*)(std::int32_t percent, std::int32_t stage);

// Stages reported with the progress.
constexpr std::int32_t kStageWaitingForRecorder = 2;
constexpr std::int32_t kStageFirstTrack = 3;
constexpr std::int32_t kStageMpegTracks = 4;
constexpr std::int32_t kStageFinishing = 5;

// Results of Burn.
constexpr std::uint32_t kBurnSucceeded = 0;
constexpr std::uint32_t kBurnNoUsableMedium = 1;
constexpr std::uint32_t kBurnNothingToRecord = 2;
constexpr std::uint32_t kBurnRecorderNotReady = 9;
constexpr std::uint32_t kBurnFirstTrackFailed = 10;
constexpr std::uint32_t kBurnMpegTrackFailed = 11;
constexpr std::uint32_t kBurnSessionNotClosed = 12;
constexpr std::uint32_t kBurnAlreadyRunning = 100;

class CdBurnJobInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase
  virtual bool QM_CALL SelfTest() = 0;                                          // 4
  virtual bool QM_CALL Prepare(std::uint32_t driveLetter, CdProgress progress) = 0;  // 5
  virtual bool QM_CALL AddFile(const char* path) = 0;                           // 6
  virtual std::uint32_t QM_CALL Burn(bool testWrite, std::uint32_t writeSpeed, std::uint32_t finishSpeed,
                                     bool keepOpen, bool underrunFree) = 0;     // 7
  virtual std::uint32_t QM_CALL DetectMpegKind(const char* path) = 0;           // 8: 0, 1 or 2
  virtual bool QM_CALL ClearFiles() = 0;                                        // 9
  virtual bool QM_CALL WaitUntilReady(std::int32_t percent, std::int32_t stage) = 0;  // 10
  virtual bool QM_CALL Wait(std::uint32_t ticks, std::int32_t percent, std::int32_t stage) = 0;  // 11
  virtual bool QM_CALL WriteWithRetry(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buffer,
                                      std::uint32_t blockSize) = 0;             // 12
  virtual std::uint32_t QM_CALL CheckDisc(std::uint32_t ignored) = 0;           // 13: 0 go on, 1 no medium
  // 14: adds the next track from the stream at `path`, 2324-byte packs of an MPEG-1 (`kind`
  // 1) or MPEG-2 (2) stream, read only while the track is recorded and to its end. At most
  // `mostSectors` packs: the set is fitted to the disc with that many, as AddFile fits a
  // file. False, with nothing added, for another kind than the set's, a path the sources'
  // rules refuse, or a set that would not fit.
  virtual bool QM_CALL AddStream(const char* path, std::uint32_t kind, std::uint32_t mostSectors) = 0;

 protected:
  ~CdBurnJobInterface() = default;
};

}  // namespace qm

#endif
