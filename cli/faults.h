// How a recording is interrupted: Ctrl-C (SIGINT) stops it at the next progress report, as
// the job's cancellation does. And, for the tests of the recording's failure paths, faults
// that the environment variable QMBURN_FAULTS injects into the virtual recorder and the
// sources (qmburn(1) lists them).
#ifndef QM_CLI_FAULTS_H
#define QM_CLI_FAULTS_H

#include <cstdint>
#include <string>

#include "recorder/virtual_recorder.h"

namespace qm::cli {

// Catches SIGINT for the recording; ignores SIGXFSZ, so that a file over the size limit
// fails its write (EFBIG) and is reported instead of ending the process.
void CatchInterruptions();
bool Interrupted();

// The faults QMBURN_FAULTS names, given to `recorder`; false with the reason for a fault
// it does not know.
bool InjectFaults(recorder::VirtualRecorder* recorder, std::string* error);
// At each progress report: the faults of this stage. False when the recording is to stop.
bool GoOnAtStage(std::int32_t stage);
// After the recording, before it is verified: the defects to put on the disc.
void DamageRecordedDisc(recorder::VirtualRecorder* recorder);

}  // namespace qm::cli

#endif
