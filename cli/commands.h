// The commands of qmburn. Each returns the process's exit status.
#ifndef QM_CLI_COMMANDS_H
#define QM_CLI_COMMANDS_H

#include "cli/options.h"

namespace qm::cli {

int RunDrives(const Options& options);
int RunMedia(const Options& options);
int RunVcd(const Options& options);
int RunErase(const Options& options);

}  // namespace qm::cli

#endif
