// The pieces the first track is made of: byte orders and time codes, directory records and
// their limits, the scan-information search, and where the scan tables go when they grow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "vcd/control_files.h"
#include "vcd/first_track.h"
#include "vcd/iso9660.h"
#include "vcd/scan_points.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DiscBytes, NumbersInEveryByteOrder) {
  Bytes b(8, 0);
  qm::bytes::PutBoth32(b.data(), 0, 900);
  EXPECT_EQ(b, (Bytes{0x84, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x84}));
  qm::bytes::PutBoth16(b.data(), 0, 2048);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x00, 0x08, 0x08, 0x00}));
  qm::bytes::PutBe32(b.data(), 4, 0x01020304);
  EXPECT_EQ(qm::bytes::GetBe32(b.data(), 4), 0x01020304u);
  EXPECT_EQ(qm::bytes::GetLe32(b.data(), 4), 0x04030201u);
}

TEST(DiscBytes, TimeCodesAreBcdMinutesSecondsFrames) {
  struct Case {
    std::uint32_t sectors;
    Bytes msf;
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},      {150, {0x00, 0x02, 0x00}},     {1202, {0x00, 0x16, 0x02}},
      {4499, {0x00, 0x59, 0x74}},   {45000, {0x10, 0x00, 0x00}},  {51579, {0x11, 0x27, 0x54}},
      {332950, {0x73, 0x59, 0x25}}, {449999, {0x99, 0x59, 0x74}},
  };
  for (const Case& c : cases) {
    Bytes b(3, 0xEE);
    qm::bytes::PutMsf(b.data(), 0, c.sectors);
    EXPECT_EQ(b, c.msf) << c.sectors;
    EXPECT_EQ(qm::bytes::GetMsf(b.data(), 0), c.sectors);
  }
}

TEST(DirectoryRecords, LengthIsEvenAndGrowsByTheXaField) {
  struct Case {
    const char* id;
    std::uint32_t xa;
    std::size_t length;
  };
  const Case cases[] = {{"\0", 0, 34}, {"CDI", 0, 36}, {"MPEGAV", 0, 40}, {"SEGMENT", 0, 40},
                        {"AVSEQ01.DAT;1", 1, 60}, {"INFO.VCD;1", 0, 44}, {"SCANDATA.DAT;1", 0, 48}};
  for (const Case& c : cases) {
    const std::size_t n = c.id[0] == '\0' ? 1 : std::strlen(c.id);
    EXPECT_EQ(qm::iso::RecordLength({c.id, n, 0, 0, false, c.xa}), c.length) << c.id;
  }
}

TEST(DirectoryRecords, ARecordThatWouldPassItsSectorIsRefusedAndNothingIsWritten) {
  const qm::iso::RecordingTime time;
  std::vector<std::uint8_t> sector(2048, 0);
  qm::iso::DirectorySector directory(sector.data(), 22, 20, time);
  // Self, parent and 33 track records fill 68 + 33 × 60 = 2048 bytes exactly.
  for (int i = 1; i <= 33; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "AVSEQ%02d.DAT;1", i);
    ASSERT_TRUE(directory.AddFile(name, 1052, 2048, static_cast<std::uint32_t>(i))) << i;
  }
  const std::vector<std::uint8_t> before = sector;
  EXPECT_FALSE(directory.AddFile("AVSEQ34.DAT;1", 1052, 2048, 34));
  EXPECT_FALSE(directory.Healthy());
  EXPECT_EQ(sector, before);
}

TEST(DirectoryRecords, TheDescriptorHoldsExactlyA34ByteRootRecord) {
  std::vector<std::uint8_t> sector(2048, 0xEE);
  ASSERT_TRUE(qm::iso::PutPrimaryVolumeDescriptor(sector.data(), 900, 76, 18, 19, 20, {}));
  EXPECT_EQ(sector[156], 34);
  EXPECT_EQ(sector[190], ' ');
}

// Where the scan tables go as they grow: SEARCH.DAT from 185 and TRACKS.SVD after it;
// SCANDATA.DAT from 210 unless TRACKS.SVD reaches it; nothing past sector 899.
TEST(ScanTables, GrowingTablesMoveTheScanDataOrAreRefused) {
  const qm::vcd::TrackPlace track{1052, 200000};
  struct Case {
    std::size_t points;
    qm::vcd::ComposeResult result;
    std::uint32_t scanDataSector;  // 0: not composed
  };
  const Case cases[] = {
      {0, qm::vcd::ComposeResult::Done, 210},
      {16379, qm::vcd::ComposeResult::Done, 210},  // SEARCH.DAT 185–208, TRACKS.SVD 209
      {16380, qm::vcd::ComposeResult::Done, 211},  // SEARCH.DAT 185–209, TRACKS.SVD 210
      {240000, qm::vcd::ComposeResult::Done, 538},  // SEARCH.DAT 352 sectors, SCANDATA.DAT 538–889
      {250000, qm::vcd::ComposeResult::TablesTooLarge, 0},  // SCANDATA.DAT would end at 919
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    std::vector<std::uint32_t> points(c.points, 1300);
    const std::vector<std::uint32_t> bytes = {static_cast<std::uint32_t>(3 * c.points)};
    const std::vector<std::uint8_t> search = qm::vcd::MakeSearchDat(points);
    const qm::vcd::TrackVideo video{true, 75 * 60 * 45};
    const std::vector<std::uint8_t> scan = qm::vcd::MakeScanData(&video, 1, bytes, points);
    EXPECT_EQ(search.size(), (3 * c.points + 2060) / 2048 * 2048);
    EXPECT_EQ(scan.size(), (3 * c.points + 6 + 2065) / 2048 * 2048);
    std::vector<std::uint8_t> image;
    const qm::vcd::FirstTrackContents contents{qm::vcd::DiscKind::SuperVideoCd, &track, 1, &search, &scan};
    ASSERT_EQ(qm::vcd::ComposeFirstTrack(contents, {}, &image), c.result);
    if (c.scanDataSector == 0) continue;
    ASSERT_EQ(image.size(), 900u * 2048);
    const std::uint32_t searchSectors = static_cast<std::uint32_t>(search.size() / 2048);
    EXPECT_EQ(std::memcmp(image.data() + (185 + searchSectors) * 2048, "TRACKSVD", 8), 0);
    EXPECT_EQ(std::memcmp(image.data() + c.scanDataSector * 2048, "SCAN_VCD", 8), 0);
    EXPECT_EQ(std::memcmp(image.data() + 185 * 2048, search.data(), search.size()), 0);
    EXPECT_EQ(std::memcmp(image.data() + c.scanDataSector * 2048, scan.data(), scan.size()), 0);
  }
}

TEST(ScanTables, CountsAndOffsetsMustFitTheir16BitFields) {
  using qm::vcd::ScanTablesRepresentable;
  EXPECT_TRUE(ScanTablesRepresentable(1, {3 * 65535}));
  EXPECT_FALSE(ScanTablesRepresentable(1, {3 * 65536}));
  // The offset of track 2 is 3 × T + the bytes of track 1.
  EXPECT_TRUE(ScanTablesRepresentable(2, {65535 - 6, 3}));
  EXPECT_FALSE(ScanTablesRepresentable(2, {65535 - 6 + 3, 3}));
}

}  // namespace
