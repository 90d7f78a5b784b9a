// Scan points of a Super Video-CD: the blocks of each MPEG track that carry scan
// information user data, recorded as the disc addresses at which those blocks are written.
#ifndef QM_VCD_SCAN_POINTS_H
#define QM_VCD_SCAN_POINTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcd/control_files.h"
#include "vcd/source_file.h"

namespace qm::vcd {

// Scan information starts within the first 581 bytes of a block: a user-data start code,
// the scan-information tag 0x10 and its length 0x0E, and the first bytes of its content.
constexpr std::uint8_t kScanInformation[8] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80};
constexpr std::size_t kLastScanInformationOffset = 580;

// True when the pattern begins at one of the offsets 0 to 580 of the block's `length` bytes.
bool HoldsScanInformation(const std::uint8_t* block, std::size_t length);

// The disc address (sector + 150) at which data block `block` of the track is written.
constexpr std::uint32_t BlockAddress(const TrackPlace& track, std::uint32_t block) {
  return track.start + kFrontMarginSectors + block + 150;
}

struct ScanSource {
  const char* path;  // empty: the track has no source file to scan
  TrackPlace place;
  SourceKind kind;
};

struct ScanPoints {
  std::vector<std::uint32_t> points;           // disc addresses, all tracks in order
  std::vector<std::uint32_t> trackPointBytes;  // 3 × the points of each track
};

// Reads every source in order. A file that cannot be opened shows "打开文件失败！" and
// contributes no points; only blocks the track records are examined.
ScanPoints CollectScanPoints(const ScanSource* sources, std::size_t count);

}  // namespace qm::vcd

#endif
