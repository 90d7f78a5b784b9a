// The commands of qmburn. Each returns the process's exit status.
#ifndef QM_CLI_COMMANDS_H
#define QM_CLI_COMMANDS_H

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "drives/drive_manager.h"

namespace qm::cli {

// Helpers the commands share: a line on standard error (format with up to two %s), the
// name of an MMC profile, the letters of the drives found, whether a real drive is there.
void Say(const char* format, const std::string& a = "", const std::string& b = "");
const char* MediumName(std::uint32_t media);
std::string Letters(DriveManagerInterface* drives);
bool RealDriveAttached();

int RunDrives(const Options& options);
int RunMedia(const Options& options);
int RunVcd(const Options& options);
int RunErase(const Options& options);
int RunDvd(const Options& options);  // dvd_command.cpp

}  // namespace qm::cli

#endif
