// What `qmburn drives` says of one drive: its whole name, the profiles it records and the
// ones it only reads, its write modes, write speeds and buffer, as the drive manager
// describes them (DescribeDrive).
#ifndef QM_CLI_DRIVE_REPORT_H
#define QM_CLI_DRIVE_REPORT_H

#include "drives/drive_manager.h"

namespace qm::cli {

// Prints the drive at `letter` on standard output; false, after a line saying that it does
// not answer, when the drive manager cannot describe it.
bool ReportDrive(DriveManagerInterface* drives, char letter);

}  // namespace qm::cli

#endif
