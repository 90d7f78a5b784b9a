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
constexpr std::uint32_t kPsdBytes = 24;
constexpr std::uint32_t kTracksSvdBytes = 19;

enum class DiscKind { VideoCd, SuperVideoCd };

// One MPEG track on the disc.
struct TrackPlace {
  std::uint32_t start;    // first sector (its 30 front-margin sectors come first)
  std::uint32_t sectors;  // data sectors
};

// Each writes whole 2048-byte sectors; bytes after the content are zero unless stated.
void PutInfo(std::uint8_t* sector, DiscKind kind);
void PutEntries(std::uint8_t* sector, DiscKind kind, const TrackPlace* tracks, std::size_t trackCount);
// 32 sectors of 0xFF, the first beginning with the offsets of lists 1 and 2.
void PutLot(std::uint8_t* sectors);
void PutPsd(std::uint8_t* sector);
void PutTracksSvd(std::uint8_t* sector);

// The Super Video-CD scan tables, padded to whole sectors. `points` are disc addresses
// (sector + 150); `trackPointBytes` holds 3 × the points of each track.
std::vector<std::uint8_t> MakeSearchDat(const std::vector<std::uint32_t>& points);
std::vector<std::uint8_t> MakeScanData(const TrackPlace* tracks, std::size_t trackCount,
                                       const std::vector<std::uint32_t>& trackPointBytes,
                                       const std::vector<std::uint32_t>& points);
// False when a 16-bit count or offset of the scan tables would wrap.
bool ScanTablesRepresentable(std::size_t trackCount, const std::vector<std::uint32_t>& trackPointBytes);

// A track occupies its start to start + sectors + 224 (front margin, data, rear margin,
// trailing sectors); its end for the scan data is one past that.
constexpr std::uint32_t TrackEnd(const TrackPlace& track) { return track.start + track.sectors + 225; }

}  // namespace qm::vcd

#endif
