// What the DVD-Video road decides before it converts: the frame's shape a source is shown
// in, and the video bit rate that makes a set of titles fit the medium.
#ifndef QM_CONVERT_DVD_H
#define QM_CONVERT_DVD_H

#include <cstdint>

namespace qm::convert {

// The video's average bit rate: at most the ceiling (more is no better on a DVD's 9.8 Mbit/s
// peak), at least the floor (below it 720-wide pictures break into blocks).
constexpr std::int64_t kDvdVideoCeiling = 8000000;
constexpr std::int64_t kDvdVideoFloor = 1500000;
// AC-3 stereo, 48 kHz.
constexpr std::int64_t kDvdAudioBitRate = 192000;
// A single-layer DVD (DVD-5): 2,295,104 sectors of 2048 bytes.
constexpr std::uint64_t kDvd5Bytes = 4700372992ULL;

// True when a picture of `displayAspect` (width to height as shown) is nearer 16:9 than 4:3,
// by ratio; it is then pillarboxed or letterboxed into that frame, never stretched.
bool WideFrameFor(double displayAspect);

struct DvdBitRatePlan {
  bool fits = false;
  std::int64_t videoBitRate = 0;  // bits a second; the floor when it does not fit
  double longestSeconds = 0;      // the most play time the medium holds at the floor
};

// The video bit rate for titles playing `seconds` together on a medium of `capacityBytes`,
// leaving room for the file system, the IFO files and the packs' own headers.
DvdBitRatePlan PlanDvdBitRate(double seconds, std::uint64_t capacityBytes);

// The bytes a converted title of `seconds` at `videoBitRate` takes, with a margin.
std::uint64_t DvdStreamBytes(double seconds, std::int64_t videoBitRate);

}  // namespace qm::convert

#endif
