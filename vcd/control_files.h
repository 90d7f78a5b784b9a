// The Video-CD 2.0 and Super Video-CD control files of the first track: disc information
// (INFO), entry points (ENTRIES), list offsets (LOT, LOT_X), play sequence (PSD, PSD_X),
// track table (TRACKS.SVD), and the Super Video-CD search and scan-data tables.
#ifndef QM_VCD_CONTROL_FILES_H
#define QM_VCD_CONTROL_FILES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::vcd {

constexpr std::size_t kLotSectors = 32;
constexpr std::uint32_t kTracksSvdBytes = 2048;  // one sector, as readers expect
// An MPEG track on the disc: 30 front-margin sectors, the data, 45 rear-margin sectors.
constexpr std::uint32_t kFrontMarginSectors = 30;
constexpr std::uint32_t kRearMarginSectors = 45;

enum class DiscKind { VideoCd, SuperVideoCd };

// One MPEG track on the disc.
struct TrackPlace {
  std::uint32_t start;    // first sector (its 30 front-margin sectors come first)
  std::uint32_t sectors;  // data sectors
};

// What a track's stream says of itself, for INFO and TRACKS.SVD.
struct TrackVideo {
  bool pal = false;                   // 25 frames per second, or 288 / 576 lines
  std::uint32_t playingFrames = 0;    // playing time in 1/75 s
};

// The bytes of the track's file on the disc: front margin, data and rear margin.
constexpr std::uint32_t TrackFileBytes(const TrackPlace& track) {
  return (kFrontMarginSectors + track.sectors + kRearMarginSectors) * 2048;
}

// Each writes whole 2048-byte sectors; bytes after the content are zero unless stated.
// `video` holds one entry per track (PAL tracks are flagged), or is null.
void PutInfo(std::uint8_t* sector, DiscKind kind, const TrackVideo* video, std::size_t trackCount);
void PutEntries(std::uint8_t* sector, DiscKind kind, const TrackPlace* tracks, std::size_t trackCount);
// 32 sectors of 0xFF, the first beginning with the offsets of lists 1 and 2.
void PutLot(std::uint8_t* sectors, std::size_t trackCount);
// The play sequence: one play list naming every track in order, then an end list.
// Returns its size in bytes (24 for one track).
std::uint32_t PsdBytes(std::size_t trackCount);
void PutPsd(std::uint8_t* sector, std::size_t trackCount);
void PutTracksSvd(std::uint8_t* sector, const TrackVideo* video, std::size_t trackCount);

// The Super Video-CD scan tables, padded to whole sectors. `points` are disc addresses
// (sector + 150); `trackPointBytes` holds 3 × the points of each track; `video` holds each
// track's playing time, which the scan data sum up track by track.
std::vector<std::uint8_t> MakeSearchDat(const std::vector<std::uint32_t>& points);
std::vector<std::uint8_t> MakeScanData(const TrackVideo* video, std::size_t trackCount,
                                       const std::vector<std::uint32_t>& trackPointBytes,
                                       const std::vector<std::uint32_t>& points);
// False when a 16-bit count or offset of the scan tables would wrap.
bool ScanTablesRepresentable(std::size_t trackCount, const std::vector<std::uint32_t>& trackPointBytes);

}  // namespace qm::vcd

#endif
