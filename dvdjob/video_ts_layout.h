// Where the files of a DVD-Video's VIDEO_TS folder must lie on the disc. The IFOs record it:
// VIDEO_TS.IFO gives each title set's first sector relative to its own first sector (the
// title search pointer table) and where its menu VOB and backup lie; each VTS_nn_0.IFO gives
// its menu VOB, title VOBs and backup relative to itself. Players navigate by those
// addresses, so the disc must hold the files exactly there (DVD-Video, Part 3: VMGI_MAT,
// TT_SRPT, VTSI_MAT).
#ifndef QM_DVDJOB_VIDEO_TS_LAYOUT_H
#define QM_DVDJOB_VIDEO_TS_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qm::dvd {

struct VideoTsFile {
  std::string name;        // as on the disc, such as "VTS_01_1.VOB"
  std::string sourcePath;
};

struct PlannedFile {
  std::string name;
  std::uint32_t offset = 0;   // first sector, relative to VIDEO_TS.IFO's first sector
  std::uint32_t sectors = 0;  // sectors of its data
};

// The placement the IFOs ask for, in ascending order of offset, for every file of the video
// set (VIDEO_TS.IFO/.VOB/.BUP and each title set's IFO, VOBs and BUP). Files of the folder
// that no IFO accounts for are left out. False, with a reason for a person in `error`, when
// an IFO cannot be read, a file it needs is missing, or the files do not fit where the IFOs
// place them.
bool PlanVideoTs(const std::vector<VideoTsFile>& files, std::vector<PlannedFile>* plan, std::string* error);

}  // namespace qm::dvd

#endif
