// What an MPEG track's own stream says of its video: PAL or NTSC from the first sequence
// header (ISO 11172-2 2.4.2.3, ISO 13818-2 6.2.2.1), and the playing time from the
// presentation time stamps of its video packets (ISO 11172-1 2.4.3.3, ISO 13818-1 2.4.3.7).
#ifndef QM_VCD_TRACK_VIDEO_H
#define QM_VCD_TRACK_VIDEO_H

#include <cstdint>

#include "vcd/control_files.h"
#include "vcd/source_file.h"

namespace qm::vcd {

// Blocks read at each end of a track: enough for its first sequence header and for the
// last pictures' time stamps.
constexpr std::uint32_t kTrackEndBlocks = 256;

// Reads the first and the last blocks of the track's `sectors` source units. A file that
// cannot be read, or an ISO-image source, gives the defaults (NTSC, no playing time).
TrackVideo ReadTrackVideo(const char* path, SourceKind kind, std::uint32_t sectors);

// A span of 90 kHz ticks in 1/75 s, to the nearest.
std::uint32_t PlayingFrames(std::uint64_t ticks);

// The same from blocks in memory: the sequence header and time stamps of one block.
struct BlockVideo {
  bool sequenceHeader = false;  // a sequence header was found in the block's video data
  bool pal = false;
  bool stamped = false;         // a video packet of the block carries a time stamp
  std::uint64_t firstPts = 0, lastPts = 0;  // smallest and largest, in 90 kHz ticks
};
BlockVideo ReadBlockVideo(const std::uint8_t* block);
// Adds a block's facts to a track's: its first sequence header, the widest span of stamps.
void MergeBlockVideo(const BlockVideo& block, BlockVideo* into);
// The track's video from the facts of its end blocks.
TrackVideo TrackVideoOf(const BlockVideo& video);

}  // namespace qm::vcd

#endif
