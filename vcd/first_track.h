// The first track of a Video-CD or Super Video-CD as an image of 2048-byte sectors: a layout
// pass places every file, then each structure writes itself at its sectors.
//
// Sector plan: 0–15 zero; 16 primary volume descriptor; 17 terminator; 18 and 19 the type L
// and M path tables; 20 root; 21–24 and 26 the subdirectories; 150 INFO; 151 ENTRIES;
// 152–183 LOT; 184 PSD. Video-CD: LOT_X.VCD 185–216, PSD_X.VCD 217, CDI_VCD.APP 218.
// Super Video-CD: SEARCH.DAT from 185, TRACKS.SVD after it, SCANDATA.DAT from 210 (or
// after TRACKS.SVD when the search table reaches 210). All 900 sectors; nothing else.
#ifndef QM_VCD_FIRST_TRACK_H
#define QM_VCD_FIRST_TRACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcd/control_files.h"
#include "vcd/iso9660.h"

namespace qm::vcd {

constexpr std::uint32_t kFirstTrackSectors = 900;

struct FirstTrackContents {
  DiscKind kind;
  const TrackPlace* tracks;
  std::size_t trackCount;
  // Super Video-CD only: the scan tables, padded to whole sectors.
  const std::vector<std::uint8_t>* searchDat;
  const std::vector<std::uint8_t>* scanData;
  const TrackVideo* video = nullptr;  // one entry a track; null: NTSC, playing time unknown
};

enum class ComposeResult { Done, DirectoryFull, DescriptorFault, TablesTooLarge };

// Fills `image` with the 900 sectors of the first track.
ComposeResult ComposeFirstTrack(const FirstTrackContents& contents, const iso::RecordingTime& time,
                                std::vector<std::uint8_t>* image);

}  // namespace qm::vcd

#endif
