// CdBurnJob (class 0x02854AFC): records a Video-CD or Super Video-CD. The host names the
// recorder, adds the MPEG files in playing order and starts the recording. Operations in
// slot order.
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

 protected:
  ~CdBurnJobInterface() = default;
};

}  // namespace qm

#endif
