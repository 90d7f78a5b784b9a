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

// One file of a DVD-Video recording: its path on the disc ("VIDEO_TS\\VTS_01_1.VOB") and its
// source; directories have no source.
struct DiscFile {
  std::string discPath;
  std::string source;
};

// Reads the DVD just recorded in the selected drive back with READ(10): the image from
// sector 0 against `imagePath` (the metadata image the job wrote first), and every sector of
// every file against its source, at the extent the disc's ISO 9660 directory gives it.
// True when all match; otherwise says where the first difference is.
bool VerifyDvd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<DiscFile>& files);

// The sizes of the sources as a recording starts; after a failed one, says which of them
// changed size or went away meanwhile (true when one did).
std::vector<std::uintmax_t> SourceSizes(const std::vector<std::string>& files);
bool ReportChangedSources(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes);

}  // namespace qm::cli

#endif
