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

}  // namespace

void PutInfo(std::uint8_t* sector, DiscKind kind) {
  std::memset(sector, 0, kSectorBytes);
  const bool super = (kind == DiscKind::SuperVideoCd);
  PutText(sector, 0, super ? "SUPERVCD" : "VIDEO_CD", 8);
  sector[8] = super ? 0x01 : 0x02;  // version
  sector[9] = 0x00;                 // system profile
  std::memset(sector + 10, ' ', 16);  // album identifier
  PutBe16(sector, 26, 1);             // number of volumes
  PutBe16(sector, 28, 1);             // volume number
  if (super) return;
  sector[43] = 0x80;                    // flags
  bytes::PutBe32(sector, 44, kPsdBytes);  // play-sequence descriptor size
  sector[48] = 0x00;                    // first segment address 00:02:00
  sector[49] = 0x02;
  sector[50] = 0x00;
  sector[51] = 0x08;       // offset multiplier
  PutBe16(sector, 52, 2);  // highest list identifier
  PutBe16(sector, 54, 0);  // highest segment number
}

void PutEntries(std::uint8_t* sector, DiscKind kind, const TrackPlace* tracks, std::size_t trackCount) {
  std::memset(sector, 0, kSectorBytes);
  PutText(sector, 0, "ENTRYVCD", 8);
  sector[8] = (kind == DiscKind::SuperVideoCd) ? 1 : 2;
  PutBe16(sector, 10, static_cast<std::uint32_t>(trackCount));
  for (std::size_t i = 0; i < trackCount; ++i) {
    sector[12 + 4 * i] = static_cast<std::uint8_t>(i + 2);  // track 1 is the first track itself
    PutMsf(sector, 13 + 4 * i, tracks[i].start + bytes::kAddressOffset);
  }
}

void PutLot(std::uint8_t* sectors) {
  std::memset(sectors, 0xFF, kLotSectors * kSectorBytes);
  // Two reserved bytes, list 1 at play-sequence offset 0, list 2 at offset 2.
  const std::uint8_t head[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(sectors, head, sizeof head);
}

void PutPsd(std::uint8_t* sector) {
  // A play list (0x10) of one item: list 1, no previous list, next and return at offset 2
  // (byte 16), playing time 0, wait 5, auto-pause wait 0, play item 2; then an end list.
  const std::uint8_t psd[kPsdBytes] = {0x10, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00,
                                       0x05, 0x00, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memset(sector, 0, kSectorBytes);
  std::memcpy(sector, psd, sizeof psd);
}

void PutTracksSvd(std::uint8_t* sector) {
  const std::uint8_t tracks[kTracksSvdBytes] = {'T', 'R', 'A', 'C', 'K', 'S', 'V', 'D', 0x01, 0x00,
                                                0x02, 0x02, 0x21, 0x70, 0x02, 0x21, 0x70, 0x01, 0x01};
  std::memset(sector, 0, kSectorBytes);
  std::memcpy(sector, tracks, sizeof tracks);
}

std::vector<std::uint8_t> MakeSearchDat(const std::vector<std::uint32_t>& points) {
  std::vector<std::uint8_t> file(WholeSectors(13 + 3 * points.size()) * kSectorBytes, 0);
  PutText(file.data(), 0, "SEARCHSV", 8);
  file[8] = 0x00;
  file[9] = 0x01;
  PutBe16(file.data(), 10, static_cast<std::uint32_t>(points.size() & 0xFFFF));
  file[12] = 0x01;  // time interval
  for (std::size_t k = 0; k < points.size(); ++k) PutMsf(file.data(), 13 + 3 * k, points[k]);
  return file;
}

std::vector<std::uint8_t> MakeScanData(const TrackPlace* tracks, std::size_t trackCount,
                                       const std::vector<std::uint32_t>& trackPointBytes,
                                       const std::vector<std::uint32_t>& points) {
  const std::size_t t = trackCount;
  std::vector<std::uint8_t> file(WholeSectors(18 + 6 * t + 3 * points.size()) * kSectorBytes, 0);
  std::uint8_t* f = file.data();
  PutText(f, 0, "SCAN_VCD", 8);
  f[8] = 0x00;
  f[9] = 0x01;
  PutBe16(f, 10, static_cast<std::uint32_t>(points.size() & 0xFFFF));
  PutBe16(f, 12, static_cast<std::uint32_t>(t));
  PutBe16(f, 14, 0);
  for (std::size_t i = 0; i < t; ++i) PutMsf(f, 16 + 3 * i, TrackEnd(tracks[i]) - tracks[0].start);
  PutBe16(f, 16 + 3 * t, static_cast<std::uint32_t>(3 * t));
  std::uint32_t offset = static_cast<std::uint32_t>(3 * t);
  for (std::size_t j = 0; j < t; ++j) {
    f[18 + 3 * t + 3 * j] = static_cast<std::uint8_t>(j + 1);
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
