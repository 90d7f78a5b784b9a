// Read-back verification: what the recorder holds after a recording, read through the
// package's own read commands and compared sector by sector with what the job meant to
// write there — every sector from the disc's first to the end of what the job recorded.
#ifndef QM_CLI_VERIFY_H
#define QM_CLI_VERIFY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drives/drive_manager.h"
#include "vcd/vcd_image_builder.h"

namespace qm::cli {

// Exit status of a recording whose read-back differs from its sources.
constexpr int kExitVerifyFailed = 3;

enum class Verdict {
  Verified,     // every sector matched; a line on standard output says what was compared
  Differs,      // a sector differs or cannot be read, or a source changed: said on standard error
  Interrupted,  // stopped by Ctrl-C (or the progress callback) before the end
};

// Told the percent of the read-back done; false stops it.
using ReadBackProgress = std::function<bool(int percent)>;

// Runs `readBack` with its progress shown as the recording's was (a bar on a terminal, lines
// otherwise, nothing when `quiet`) in the stage "reading the disc back", where Ctrl-C stops
// it. `bytes`: what the disc holds, for the figures.
Verdict ShowingProgress(bool quiet, std::uint64_t bytes, const std::function<Verdict(const ReadBackProgress&)>& readBack);

// The exit status for a verdict: 0, kExitVerifyFailed, or after saying that the recording
// was interrupted while it was read back, that of an interrupted recording.
int VerdictStatus(Verdict verdict);

// Reads the Video-CD just recorded in the selected drive back with READ CD, every sector
// from the first track's first to the last track's run-out, and compares each sector's
// header, subheader and user data with what the CD pipeline wrote there: the first track
// with the first-track image `imagePath`; for each MPEG track its pre-gap and the run-out
// before it (empty Mode 2 sectors), its front margin, each data sector as `sources` makes
// it from the file's next pack (the same reading and CD-XA subheader as the recording), its
// rear margin and its trailing sectors; then the last track's run-out. `sizes`: the files'
// sizes when the recording started. Says where the first difference is (sector, what it
// holds, byte).
Verdict VerifyVcd(DriveManagerInterface* drives, VcdImageBuilder* sources, const std::string& imagePath,
                  const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes,
                  const ReadBackProgress& progress);

// One entry of a DVD-Video recording as the job was given it: its path on the disc
// ("VIDEO_TS\\VTS_01_1.VOB") and its source; directories have no source.
struct DiscFile {
  std::string discPath;
  std::string source;
};

// Reads the DVD just recorded in the selected drive back with READ(10), every sector of the
// volume, and compares it with what the DVD job wrote: the metadata image `imagePath` from
// sector 0; each file's data where the image's UDF file system places it (found by the
// names the disc gives the files), with the zeros of its last sector and of the padding up
// to the next; the zeros of the volume's end and its closing anchor. Says where the first
// difference is.
Verdict VerifyDvd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<DiscFile>& files,
                  const ReadBackProgress& progress);

// The sizes of the sources as a recording starts; after a failed one, says which of them
// changed size or went away meanwhile (true when one did).
std::vector<std::uintmax_t> SourceSizes(const std::vector<std::string>& files);
bool ReportChangedSources(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes);

}  // namespace qm::cli

#endif
