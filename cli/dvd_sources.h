// The video files of `qmburn dvd FILE...`: each is probed before anything is written, the
// standard and the bit rate are chosen for all of them, and then each is converted and
// handed, as it is made, to the VIDEO_TS writer as one title. The folder is then recorded as
// any VIDEO_TS folder is. Each check says what is wrong on standard error.
#ifndef QM_CLI_DVD_SOURCES_H
#define QM_CLI_DVD_SOURCES_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "convert/converter.h"

namespace qm::cli {

// A title of the disc: its file and what it is converted into.
struct DvdTitle {
  std::string file;
  convert::SourceFacts facts;
  convert::Target target;
  std::vector<double> chapters;  // starts in seconds, the first 0
};

struct DvdTitles {
  std::vector<DvdTitle> titles;
  double seconds = 0;            // all of them together
  std::uint64_t streamBytes = 0; // what their converted streams take at most
};

// Whether the arguments name video files (true) or one VIDEO_TS folder (false). A folder
// among several arguments is refused: false, with *status set, after saying why.
bool ArgumentsNameVideoFiles(const std::vector<std::string>& files, bool* videoFiles, int* status);

// Probes each file (one that cannot be read or holds no video is named and refused), takes
// the standard (--standard, else the first file's frame rate) and the chapters, and the
// video bit rate at which all fit `capacityBytes` of `medium` (the medium's name with its
// article, for the refusal: "a DVD-R"). False, with *status set, after saying why.
bool PlanDvdTitles(const Options& options, std::uint64_t capacityBytes, const std::string& medium, DvdTitles* plan,
                   int* status);

// `folder`'s file system has room for the converted streams; says how much is missing.
bool RoomForTitles(const std::string& folder, const DvdTitles& plan, int* status);

// Converts every title into `parent`/VIDEO_TS, with the progress of each unless `quiet`.
// A failure or a stop (Ctrl-C) leaves no VIDEO_TS there. False, with *status set, after
// saying why.
bool AuthorVideoTs(const DvdTitles& plan, const std::string& parent, bool quiet, int* status);

// The volume label a disc of `file` gets: its name's stem in capitals, as ISO 9660's
// d-characters (A-Z, 0-9, _), at most 32 of them; "DVD_VIDEO" when nothing is left.
std::string LabelForFile(const std::string& file);

// `qmburn dvd --author-only DIR FILE...`: DIR/VIDEO_TS written (DIR made when missing; a
// VIDEO_TS there that holds anything is refused). The exit status.
int AuthorOnly(const Options& options);

}  // namespace qm::cli

#endif
