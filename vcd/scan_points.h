// Scan points of a Super Video-CD: for every half second of each MPEG track's playing time,
// the disc address of an I-picture a player can start at, so that time search and fast
// forward land where they should.
#ifndef QM_VCD_SCAN_POINTS_H
#define QM_VCD_SCAN_POINTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcd/control_files.h"
#include "vcd/source_file.h"
#include "vcd/video_pictures.h"

namespace qm::vcd {

constexpr std::uint64_t kScanInterval = kPtsTicksPerSecond / 2;

// The disc address (sector + 150) at which data block `block` of the track is written.
constexpr std::uint32_t BlockAddress(const TrackPlace& track, std::uint32_t block) {
  return track.start + kFrontMarginSectors + block + 150;
}

// The blocks of a track's scan points: point k for the time k × 0.5 s, for every k with
// k × 0.5 s before the end of the playing time (one point at least when the track has an
// I-picture). Each is the I-picture at or before its time; when that one lies more than
// half a second back (groups of pictures longer than 0.5 s), the I-picture after the time
// is nearer and is taken instead, so that no point is more than 0.5 s from its time.
std::vector<std::uint32_t> ChooseScanBlocks(const TrackPictures& pictures);

struct ScanSource {
  const char* path;  // empty: the track has no source file to scan
  TrackPlace place;
  SourceKind kind;
  const TrackPictures* scanned = nullptr;  // a track scanned as it was recorded: not read again
};

struct ScanPoints {
  std::vector<std::uint32_t> points;           // disc addresses, all tracks in order
  std::vector<std::uint32_t> trackPointBytes;  // 3 × the points of each track
  std::vector<TrackPictures> tracks;           // what each track's video showed
};

// Reads every source in order, only the blocks the track records (a scanned track's pictures
// are taken as they are). A file that cannot be
// opened shows "打开文件失败！" and contributes no points; an ISO-image source has none.
ScanPoints CollectScanPoints(const ScanSource* sources, std::size_t count);

}  // namespace qm::vcd

#endif
