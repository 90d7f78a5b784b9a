#include "vcd/control_files.h"

#include <cstring>

#include "package/bytes.h"
#include "vcd/iso9660.h"

namespace qm::vcd {
namespace {

using bytes::PutBe16;
using bytes::PutMsf;
using bytes::PutText;
using iso::kSectorBytes;

std::size_t WholeSectors(std::size_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

// Play-sequence offsets count units of 8 bytes (INFO's offset multiplier).
constexpr std::uint8_t kPsdOffsetUnit = 8;
// Type, items, list, previous, next, return, playing time, wait and auto-pause wait.
constexpr std::size_t kPlayListHeadBytes = 14;
constexpr std::uint32_t kEndListBytes = 8;
// INFO's PAL flags: 98 bits, one a track.
constexpr std::size_t kPalFlagTracks = 98;
// Time codes count 100 minutes of 1/75 s before they wrap.
constexpr std::uint64_t kMsfWrapFrames = 100 * 60 * 75;

// Where the end list follows the play list of all tracks, in offset units.
std::uint32_t EndListOffset(std::size_t trackCount) {
  const std::size_t bytes = kPlayListHeadBytes + 2 * trackCount;
  return static_cast<std::uint32_t>((bytes + kPsdOffsetUnit - 1) / kPsdOffsetUnit);
}

}  // namespace

void PutInfo(std::uint8_t* sector, DiscKind kind, const TrackVideo* video, std::size_t trackCount) {
  std::memset(sector, 0, kSectorBytes);
  const bool super = (kind == DiscKind::SuperVideoCd);
  PutText(sector, 0, super ? "SUPERVCD" : "VIDEO_CD", 8);
  sector[8] = super ? 0x01 : 0x02;  // version
  sector[9] = 0x00;                 // system profile
  std::memset(sector + 10, ' ', 16);  // album identifier
  PutBe16(sector, 26, 1);             // number of volumes
  PutBe16(sector, 28, 1);             // volume number
  // PAL flags: one bit a track, track 1 of the MPEG tracks in the low bit of byte 30.
  for (std::size_t i = 0; video != nullptr && i < trackCount && i < kPalFlagTracks; ++i) {
    if (video[i].pal) sector[30 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  // Both kinds carry the play sequence written beside INFO, so both say so: its size, the
  // first segment address 00:02:00 (no segments), the offset unit and the highest list.
  // Only a Video-CD has the extended lists of EXT (flag 0x80).
  if (!super) sector[43] = 0x80;
  bytes::PutBe32(sector, 44, PsdBytes(trackCount));
  sector[48] = 0x00;
  sector[49] = 0x02;
  sector[50] = 0x00;
  sector[51] = kPsdOffsetUnit;
  PutBe16(sector, 52, 2);  // highest list identifier
  PutBe16(sector, 54, 0);  // highest segment number
}

void PutEntries(std::uint8_t* sector, DiscKind kind, const TrackPlace* tracks, std::size_t trackCount) {
  std::memset(sector, 0, kSectorBytes);
  PutText(sector, 0, "ENTRYVCD", 8);
  sector[8] = (kind == DiscKind::SuperVideoCd) ? 1 : 2;
  PutBe16(sector, 10, static_cast<std::uint32_t>(trackCount));
  for (std::size_t i = 0; i < trackCount; ++i) {
    // Track numbers in BCD, as every time code; track 1 is the first track itself.
    sector[12 + 4 * i] = bytes::ToBcd(static_cast<std::uint32_t>(i + 2));
    PutMsf(sector, 13 + 4 * i, tracks[i].start + bytes::kAddressOffset);
  }
}

void PutLot(std::uint8_t* sectors, std::size_t trackCount) {
  std::memset(sectors, 0xFF, kLotSectors * kSectorBytes);
  // Two reserved bytes, list 1 at play-sequence offset 0, list 2 (the end list) after it.
  PutBe16(sectors, 0, 0);
  PutBe16(sectors, 2, 0);
  PutBe16(sectors, 4, EndListOffset(trackCount));
}

std::uint32_t PsdBytes(std::size_t trackCount) {
  return EndListOffset(trackCount) * kPsdOffsetUnit + kEndListBytes;
}

void PutPsd(std::uint8_t* sector, std::size_t trackCount) {
  // A play list (0x10) of every track: list 1, no previous list, next and return at the end
  // list, playing time 0, wait 5, auto-pause wait 0, play items 2, 3, ... (the MPEG tracks);
  // then the end list at the next multiple of 8 bytes.
  std::memset(sector, 0, kSectorBytes);
  const std::uint32_t end = EndListOffset(trackCount);
  sector[0] = 0x10;
  sector[1] = static_cast<std::uint8_t>(trackCount);
  PutBe16(sector, 2, 1);       // list identifier
  PutBe16(sector, 4, 0xFFFF);  // previous list: none
  PutBe16(sector, 6, end);     // next list
  PutBe16(sector, 8, end);     // return list
  PutBe16(sector, 10, 0);      // playing time
  sector[12] = 5;              // wait time
  sector[13] = 0;              // auto-pause wait time
  for (std::size_t i = 0; i < trackCount; ++i)
    PutBe16(sector, kPlayListHeadBytes + 2 * i, static_cast<std::uint32_t>(i + 2));
  sector[end * kPsdOffsetUnit] = 0x1F;  // end list, 7 reserved bytes
}

void PutTracksSvd(std::uint8_t* sector, const TrackVideo* video, std::size_t trackCount) {
  std::memset(sector, 0, kSectorBytes);
  PutText(sector, 0, "TRACKSVD", 8);
  sector[8] = 0x01;  // version
  sector[9] = 0x00;
  sector[10] = static_cast<std::uint8_t>(trackCount);
  const std::size_t contents = 11 + 3 * trackCount;
  for (std::size_t i = 0; i < trackCount; ++i) {
    const TrackVideo track = video != nullptr ? video[i] : TrackVideo{};
    PutMsf(sector, 11 + 3 * i, track.playingFrames);
    // Bits 0–1 audio (01: one stream), bits 2–4 video (011 NTSC, 111 PAL).
    sector[contents + i] = static_cast<std::uint8_t>(0x01 | ((track.pal ? 0x7 : 0x3) << 2));
  }
}

std::vector<std::uint8_t> MakeSearchDat(const std::vector<std::uint32_t>& points) {
  std::vector<std::uint8_t> file(WholeSectors(13 + 3 * points.size()) * kSectorBytes, 0);
  PutText(file.data(), 0, "SEARCHSV", 8);
  file[8] = 0x01;  // version
  file[9] = 0x00;  // reserved
  PutBe16(file.data(), 10, static_cast<std::uint32_t>(points.size() & 0xFFFF));
  file[12] = 0x01;  // time interval
  for (std::size_t k = 0; k < points.size(); ++k) PutMsf(file.data(), 13 + 3 * k, points[k]);
  return file;
}

std::vector<std::uint8_t> MakeScanData(const TrackVideo* video, std::size_t trackCount,
                                       const std::vector<std::uint32_t>& trackPointBytes,
                                       const std::vector<std::uint32_t>& points) {
  const std::size_t t = trackCount;
  std::vector<std::uint8_t> file(WholeSectors(18 + 6 * t + 3 * points.size()) * kSectorBytes, 0);
  std::uint8_t* f = file.data();
  PutText(f, 0, "SCAN_VCD", 8);
  f[8] = 0x01;  // version
  f[9] = 0x00;  // reserved
  PutBe16(f, 10, static_cast<std::uint32_t>(points.size() & 0xFFFF));
  PutBe16(f, 12, static_cast<std::uint32_t>(t));
  PutBe16(f, 14, 0);  // no segment play items
  // The playing time up to the end of each track, which wraps after 99:59:74.
  std::uint64_t played = 0;
  for (std::size_t i = 0; i < t; ++i) {
    played += video != nullptr ? video[i].playingFrames : 0;
    PutMsf(f, 16 + 3 * i, static_cast<std::uint32_t>(played % kMsfWrapFrames));
  }
  // Where the MPEG tracks' entries start, then each track's number in the table of
  // contents (the first MPEG track is track 2) and the offset of its first point.
  PutBe16(f, 16 + 3 * t, static_cast<std::uint32_t>(3 * t));
  std::uint32_t offset = static_cast<std::uint32_t>(3 * t);
  for (std::size_t j = 0; j < t; ++j) {
    f[18 + 3 * t + 3 * j] = static_cast<std::uint8_t>(j + 2);
    PutBe16(f, 19 + 3 * t + 3 * j, offset & 0xFFFF);
    offset += j < trackPointBytes.size() ? trackPointBytes[j] : 0;
  }
  for (std::size_t k = 0; k < points.size(); ++k) PutMsf(f, 18 + 6 * t + 3 * k, points[k]);
  return file;
}

bool ScanTablesRepresentable(std::size_t trackCount, const std::vector<std::uint32_t>& trackPointBytes) {
  std::uint64_t offset = 3 * trackCount;
  std::uint64_t points = 0;
  for (std::size_t j = 0; j < trackCount && j < trackPointBytes.size(); ++j) {
    if (offset > 0xFFFF) return false;  // the offset written for track j
    offset += trackPointBytes[j];
    points += trackPointBytes[j] / 3;
  }
  return points <= 0xFFFF && trackCount <= 0xFFFF;
}

}  // namespace qm::vcd
