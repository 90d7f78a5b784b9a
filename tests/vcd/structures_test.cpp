// The pieces the first track is made of: byte orders and time codes, directory records and
// their limits, the pictures and times the scan points come from, and where the scan
// tables go when they grow.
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

// --- pictures of hand-made packs (ISO 13818-1 pack and PES headers, ISO 13818-2 headers)

// A 2324-byte MPEG-2 pack: pack header, one video packet with `payload` (and a time stamp
// when `pts` is given), then a padding packet to the end.
Bytes Pack(const Bytes& payload, long long pts = -1) {
  Bytes b = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  Bytes pes = {0x81, static_cast<std::uint8_t>(pts >= 0 ? 0x80 : 0x00), static_cast<std::uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0) {
    const auto t = static_cast<std::uint64_t>(pts);
    pes.insert(pes.end(), {static_cast<std::uint8_t>(0x21 | ((t >> 29) & 0x0E)), static_cast<std::uint8_t>(t >> 22),
                           static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 1), static_cast<std::uint8_t>(t >> 7),
                           static_cast<std::uint8_t>(((t << 1) & 0xFE) | 1)});
  }
  pes.insert(pes.end(), payload.begin(), payload.end());
  b.insert(b.end(), {0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(pes.size() >> 8), static_cast<std::uint8_t>(pes.size())});
  b.insert(b.end(), pes.begin(), pes.end());
  const std::size_t rest = 2324 - b.size() - 6;
  b.insert(b.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(rest >> 8), static_cast<std::uint8_t>(rest)});
  b.resize(2324, 0xFF);
  return b;
}

// Start codes and headers: sequence header (480 × 576, 25 frames per second), group
// header, picture header of a temporal reference and coding type (1 I, 2 P), slice data.
const Bytes kSequence = {0x00, 0x00, 0x01, 0xB3, 0x1E, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE0, 0x18};
const Bytes kGroup = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
Bytes PictureHeader(std::uint32_t temporalReference, std::uint32_t type) {
  return {0x00, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(temporalReference >> 2),
          static_cast<std::uint8_t>(((temporalReference & 3) << 6) | (type << 3)), 0xFF, 0xF8};
}
const Bytes kSlice = {0x00, 0x00, 0x01, 0x01, 0x2A, 0x55, 0x2A, 0x55};
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Pictures, IPicturesAreEnteredWhereTheirHeadersBeginAndTimedByTheirStamps) {
  constexpr long long kFrame = 3600;  // 25 frames per second in 90 kHz ticks
  constexpr long long kFirst = 900000;
  // Block 0: sequence, group and I-picture 0, stamped. Block 1: P-picture 1, unstamped.
  // Block 2: P-picture 2, stamped, then the first two bytes of the next group's start code.
  // Block 3: the rest of it and I-picture 0 of the new group, unstamped. Block 4: P-picture 1
  // of that group, stamped one picture after that I-picture is shown. Block 5 is no pack.
  const Bytes blocks[] = {
      Pack(Join({kSequence, kGroup, PictureHeader(0, 1), kSlice}), kFirst),
      Pack(Join({PictureHeader(1, 2), kSlice})),
      Pack(Join({PictureHeader(2, 2), kSlice, {0x00, 0x00}}), kFirst + 2 * kFrame),
      Pack(Join({{0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}, PictureHeader(0, 1), kSlice})),
      Pack(Join({PictureHeader(1, 2), kSlice}), kFirst + 4 * kFrame),
      Bytes(2324, 0x00),
  };
  qm::vcd::PictureScanner scanner;
  for (std::uint32_t n = 0; n < 6; ++n) scanner.AddBlock(blocks[n].data(), n + 100);
  const qm::vcd::TrackPictures pictures = scanner.Finish();
  EXPECT_TRUE(pictures.timed);
  EXPECT_EQ(pictures.span, static_cast<std::uint64_t>(4 * kFrame));
  ASSERT_EQ(pictures.entries.size(), 2u);
  EXPECT_EQ(pictures.entries[0].block, 100u);
  EXPECT_EQ(pictures.entries[0].time, 0u);
  EXPECT_EQ(pictures.entries[1].block, 102u) << "where the group header's start code begins";
  EXPECT_EQ(pictures.entries[1].time, static_cast<std::uint64_t>(3 * kFrame)) << "one picture before P-picture 1";
}

TEST(Pictures, AStampAppliesToThePictureThatBeginsInItsPacketAndTheLastPicturesCount) {
  constexpr long long kFrame = 3600;
  // The stamp of block 1 belongs to P-picture 2, which begins there, not to P-picture 1,
  // whose start code began in block 0. P-picture 3 is unstamped but shown last.
  const Bytes blocks[] = {
      Pack(Join({kSequence, kGroup, PictureHeader(0, 1), kSlice, {0x00, 0x00, 0x01}}), 0),
      Pack(Join({{0x00, 0x00, 0x50}, kSlice, PictureHeader(2, 2), kSlice}), 2 * kFrame),
      Pack(Join({PictureHeader(3, 2), kSlice})),
  };
  qm::vcd::PictureScanner scanner;
  for (std::uint32_t n = 0; n < 3; ++n) scanner.AddBlock(blocks[n].data(), n);
  const qm::vcd::TrackPictures pictures = scanner.Finish();
  EXPECT_EQ(pictures.span, static_cast<std::uint64_t>(3 * kFrame));
  ASSERT_EQ(pictures.entries.size(), 1u);
  EXPECT_EQ(pictures.entries[0].time, 0u);
}

TEST(Pictures, BlocksWithoutStampsGiveNoTimes) {
  qm::vcd::PictureScanner scanner;
  const Bytes block = Pack(Join({kSequence, kGroup, PictureHeader(0, 1), kSlice}));
  scanner.AddBlock(block.data(), 0);
  const qm::vcd::TrackPictures pictures = scanner.Finish();
  EXPECT_FALSE(pictures.timed);
  EXPECT_TRUE(pictures.entries.empty());
  EXPECT_TRUE(qm::vcd::ChooseScanBlocks(pictures).empty());
}

// One point for each 0.5 s before the end of the playing time, on the I-picture at or
// before its time, or the next one when that lies more than 0.5 s back.
TEST(ScanPoints, EachHalfSecondTakesTheIPictureAtOrBeforeItUnlessTooFarBack) {
  auto every = [](std::uint64_t step, std::uint64_t first, std::size_t count) {
    std::vector<qm::vcd::EntryPicture> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({static_cast<std::uint32_t>(10 * (i + 1)), first + i * step});
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<qm::vcd::EntryPicture> entries;
    std::uint64_t span;
    std::vector<std::uint32_t> blocks;
  };
  const Case cases[] = {
      // Groups of 15 pictures at 25 per second: I-pictures every 0.6 s.
      {"pal", every(54000, 0, 6), 270000, {10, 10, 20, 30, 40, 50}},
      // Groups of 18 at 29.97: at 3.0 s the I-picture of 2.4024 s is 0.5976 s back.
      {"ntsc", every(54054, 0, 7), 279000, {10, 10, 20, 30, 40, 50, 60}},
      // The span ends on a half second: no point for that time itself.
      {"exact end", every(45000, 0, 3), 90000, {10, 20}},
      // An open group's first pictures come before the I-picture.
      {"late first", every(54000, 9000, 2), 100000, {10, 10, 20}},
      {"one picture", every(54000, 0, 1), 0, {10}},
      {"no I-picture", {}, 90000, {}},
  };
  for (const Case& c : cases) {
    qm::vcd::TrackPictures pictures;
    pictures.timed = true;
    pictures.entries = c.entries;
    pictures.span = c.span;
    EXPECT_EQ(qm::vcd::ChooseScanBlocks(pictures), c.blocks) << c.name;
  }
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
