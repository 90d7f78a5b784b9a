// How a recording is interrupted: Ctrl-C (SIGINT) stops it at the next progress report, as
// the job's cancellation does. And, for the tests of the recording's failure paths, faults
// that the environment variable QMBURN_FAULTS injects into the virtual recorder and the
// sources (qmburn(1) lists them).
#ifndef QM_CLI_FAULTS_H
#define QM_CLI_FAULTS_H

#include <cstdint>
#include <string>

#include "vdrive/virtual_recorder.h"

namespace qm::cli {

// A checkpoint of a run besides the jobs' own stages (CD 2 to 5, DVD 6 and 7) and the read
// back (8), where the faults can stop it: every check made and nothing written yet.
constexpr std::int32_t kStageBeforeRecording = 1;
// Converting a source into a Video-CD stream, before the recording's checkpoint.
constexpr std::int32_t kStageConverting = 9;

// Catches SIGINT, SIGTERM and SIGHUP for the recording (each stops it as Ctrl-C does); ignores SIGXFSZ, so that a file over the size limit
// fails its write (EFBIG) and is reported instead of ending the process.
void CatchInterruptions();
bool Interrupted();

// The faults QMBURN_FAULTS names, given to `recorder`; false with the reason for a fault
// it does not know. With QMVR_LOG naming a file, the recorder also keeps every command it
// answers, for CommandLogAtEnd.
bool InjectFaults(vdrive::VirtualRecorder* recorder, std::string* error);
// For a road that converts before its recorder is attached (the DVD's video files): the
// stops QMBURN_FAULTS asks for while converting; InjectFaults takes the rest later.
void InjectConversionStops();
// Appends the commands the virtual recorder answered to the QMVR_LOG file when the run
// ends, one a line as `qmvr run` logs them (the command block, the bytes, the status and
// sense). Declared after the session, so that it ends while the recorder still lives.
class CommandLogAtEnd {
 public:
  CommandLogAtEnd() = default;
  ~CommandLogAtEnd();
  CommandLogAtEnd(const CommandLogAtEnd&) = delete;
  CommandLogAtEnd& operator=(const CommandLogAtEnd&) = delete;
};
// At each progress report: the faults of this stage. False when the recording is to stop.
bool GoOnAtStage(std::int32_t stage);
// After the recording, before it is verified: the defects to put on the disc.
void DamageRecordedDisc(vdrive::VirtualRecorder* recorder);

}  // namespace qm::cli

#endif
