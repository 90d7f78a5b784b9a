// Read-back verification: what the recorder holds after a recording, read through the
// package's own read commands and compared sector by sector with what was meant.
#ifndef QM_CLI_VERIFY_H
#define QM_CLI_VERIFY_H

#include <cstdint>
#include <string>
#include <vector>

#include "drives/drive_manager.h"

namespace qm::cli {

// Exit status of a recording whose read-back differs from its sources.
constexpr int kExitVerifyFailed = 3;

// Reads the Video-CD just recorded in the selected drive back with READ CD: the first
// track's sectors against the first-track image `imagePath`, and each MPEG track's data
// sectors against the packs of its file. True when every sector matches; otherwise says
// where the first difference is (sector, file, pack or image sector, byte).
bool VerifyVcd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<std::string>& files);

// The sizes of the sources as a recording starts; after a failed one, says which of them
// changed size or went away meanwhile (true when one did).
std::vector<std::uintmax_t> SourceSizes(const std::vector<std::string>& files);
bool ReportChangedSources(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes);

}  // namespace qm::cli

#endif
