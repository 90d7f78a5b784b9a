// What the drive manager reads from the disc: next writable address, free blocks, free
// space, the kind of DVD and the session layout. The drive answers are laid out as MMC's
// READ TRACK INFORMATION and READ TOC formats 0 and 2 define.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/drives/manager_fixture.h"

namespace drives_test {
namespace {

using ::testing::ElementsAre;

constexpr std::uint32_t kCdR80Blocks = 359849;  // an 80-minute CD-R's user area

// --- next writable address ------------------------------------------------------------

TEST_F(DriveManagerTest, NextWritableAddressOfABlankDisc) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').trackInfo[255] = TrackInfo(
      {.track = 1, .blank = true, .nextWritable = 0, .nextWritableValid = true, .freeBlocks = kCdR80Blocks});
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetNextWritableAddress(), 0);
}

// After a track of 0x2A2F8 blocks written track-at-once, the incomplete track 2 starts
// behind its run-out and pre-gap.
TEST_F(DriveManagerTest, NextWritableAddressAfterOneTrack) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').trackInfo[255] = TrackInfo({.track = 2,
                                         .blank = true,
                                         .start = 0x0002A38C,
                                         .nextWritable = 0x0002A38C,
                                         .nextWritableValid = true,
                                         .freeBlocks = 0x0002B61D});
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  EXPECT_EQ(manager->GetNextWritableAddress(), 0x0002A38C);
  EXPECT_THAT(recorder.Calls(), ElementsAre("ReadTrackInfo 255"));
}

// A drive that refuses READ TRACK INFORMATION: the start of the descriptor behind the last
// track of the table of contents, the lead-out of tracks 1 to 3.
TEST_F(DriveManagerTest, NextWritableAddressFromTheTableOfContents) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').toc = Toc(1, {0, 10552, 20000}, 0x0003A0F2);
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  EXPECT_EQ(manager->GetNextWritableAddress(), 0x0003A0F2);
  EXPECT_THAT(recorder.Calls(), ElementsAre("ReadTrackInfo 255", "ReadToc 804 0"));
}

TEST_F(DriveManagerTest, NextWritableAddressUnknownWhenBothReadsFail) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetNextWritableAddress(), -1);
}

// A last track number above 99 would point outside the table that was read.
TEST_F(DriveManagerTest, NextWritableAddressRejectsATrackNumberPast99) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Bytes toc = Toc(1, {0}, 5000);
  toc[3] = 0xFF;
  Drive('E').toc = toc;
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetNextWritableAddress(), -1);
}

// --- free blocks and free space -------------------------------------------------------

struct FreeBlocksCase {
  const char* name;
  std::vector<std::uint32_t> freeOfTracks;  // tracks 1, 2, …; the next track is refused
  std::uint32_t expected;
};

TEST_F(DriveManagerTest, FreeBlocksAreTheFirstNonZeroOfTheTracks) {
  const FreeBlocksCase cases[] = {
      {"blank disc", {kCdR80Blocks}, kCdR80Blocks},
      {"closed track 1, open track 2", {0, 0x00049A4B}, 0x00049A4B},
      {"only closed tracks", {0, 0, 0}, 0},
      {"track 1 refused", {}, 0},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  for (const FreeBlocksCase& c : cases) {
    Drive('E').trackInfo.clear();
    for (std::size_t i = 0; i < c.freeOfTracks.size(); ++i) {
      auto track = static_cast<std::uint8_t>(i + 1);
      Drive('E').trackInfo[track] = TrackInfo({.track = track, .freeBlocks = c.freeOfTracks[i]});
    }
    ASSERT_TRUE(manager->SelectDrive('E'));
    EXPECT_EQ(manager->GetFreeBlocks(), c.expected) << c.name;
  }
}

TEST_F(DriveManagerTest, FreeBlocksStopAtTrack99) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  for (std::uint32_t track = 1; track <= 100; ++track) {
    Drive('E').trackInfo[track] = TrackInfo({.track = static_cast<std::uint8_t>(track), .freeBlocks = track == 100});
  }
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  EXPECT_EQ(manager->GetFreeBlocks(), 0u);
  EXPECT_EQ(recorder.Calls().size(), 99u);
}

struct FreeSpaceCase {
  const char* name;
  std::uint32_t mediaType;
  std::uint32_t dvdMediaType;
  std::uint32_t freeBlocks;  // of track 1
  std::uint32_t expected;
};

// Tracks 1 and 2 of 1000 and 0x3000 blocks; next writable address 0x1800.
TEST_F(DriveManagerTest, FreeSpaceByMediaType) {
  const FreeSpaceCase cases[] = {
      {"CD-R", qm::kMediaCdR, qm::kMediaUnknown, 7000, 7000},
      {"DVD-R profile", qm::kMediaDvdR, qm::kMediaDvdR, 7000, 7000},
      {"profile 0x41, DVD-R book", 0x41, qm::kMediaDvdR, 7000, 7000},
      {"profile 0x41, DVD+R book", 0x41, qm::kMediaDvdPlusR, 7000, 7000},
      {"profile 0x41, DVD-RW book, free blocks reported", 0x41, qm::kMediaDvdRwRestricted, 7000, 0},
      {"profile 0x41, DVD-RW book, no free blocks", 0x41, qm::kMediaDvdRwRestricted, 0, 1000 + 0x3000 - 0x1800},
      {"profile 0x41, DVD+RW book, no free blocks", 0x41, qm::kMediaDvdPlusRw, 0, 1000 + 0x3000 - 0x1800},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  for (const FreeSpaceCase& c : cases) {
    FakeDrive& drive = Drive('E');
    drive.mediaType = c.mediaType;
    drive.dvdMediaType = c.dvdMediaType;
    drive.trackInfo[1] = TrackInfo({.track = 1, .freeBlocks = c.freeBlocks, .size = 1000});
    drive.trackInfo[2] = TrackInfo({.track = 2, .start = 1000, .size = 0x3000});
    drive.trackInfo[255] = TrackInfo({.track = 2, .nextWritable = 0x1800, .nextWritableValid = true});
    ASSERT_TRUE(manager->SelectDrive('E'));
    EXPECT_EQ(manager->GetFreeSpace(), c.expected) << c.name;
  }
}

// The subtraction never wraps: an address behind the tracks, or none, leaves 0.
TEST_F(DriveManagerTest, FreeSpaceNeverWrapsAround) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  FakeDrive& drive = Drive('E');
  drive.mediaType = 0x41;
  drive.dvdMediaType = qm::kMediaDvdRwRestricted;
  drive.trackInfo[1] = TrackInfo({.track = 1, .size = 1000});
  drive.trackInfo[255] = TrackInfo({.track = 1, .nextWritable = 1200, .nextWritableValid = true});
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetFreeSpace(), 0u);
}

TEST_F(DriveManagerTest, DiscKindFromTheDvdBookType) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {qm::kMediaDvdR, 0},     {qm::kMediaDvdRwRestricted, 1}, {qm::kMediaDvdRwSequential, 1},
      {qm::kMediaDvdPlusR, 2}, {qm::kMediaDvdPlusRw, 3},       {qm::kMediaDvdRom, 4},
      {qm::kMediaDvdRam, 4},   {qm::kMediaCdR, 4},             {qm::kMediaUnknown, 4},
      {2, 4},                  {10, 4},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  for (const auto& [mediaType, kind] : cases) {
    Drive('E').dvdMediaType = mediaType;
    EXPECT_EQ(manager->GetDiscKind(), kind) << mediaType;
  }
}

// --- session layout -------------------------------------------------------------------

constexpr std::uint8_t kData = 0x14;   // ADR 1, data track
constexpr std::uint8_t kMode5 = 0x54;  // ADR 5, data track

// Session 1: tracks 1 and 2 (with the B0 and C0 points of a disc left open); session 2:
// track 3. Points carry their minutes, seconds, frames.
Bytes TwoSessionFullToc() {
  return FullToc(1, 2, {
                           {1, kData, 0xA0, 1, 0x20, 0},   // first track 1, CD-ROM XA
                           {1, kData, 0xA1, 2, 0, 0},      // last track 2
                           {1, kData, 0xA2, 15, 40, 32},   // lead-out
                           {1, kData, 1, 0, 2, 0},
                           {1, kData, 2, 0, 12, 0},
                           {1, kMode5, 0xB0, 17, 10, 32},  // next program area
                           {1, kMode5, 0xC0, 0x9C, 0, 0},
                           {2, kData, 0xA0, 3, 0x20, 0},
                           {2, kData, 0xA1, 3, 0, 0},
                           {2, kData, 0xA2, 30, 0, 0},
                           {2, kData, 3, 17, 12, 32},
                       });
}

void ScriptTwoSessionDisc(FakeDrive& drive) {
  drive.fullToc = TwoSessionFullToc();
  drive.trackInfo[1] = TrackInfo({.track = 1, .session = 1, .trackMode = 4, .start = 0, .size = 750});
  drive.trackInfo[2] = TrackInfo({.track = 2, .session = 1, .trackMode = 5, .start = 750, .size = 0x00011000});
  drive.trackInfo[3] = TrackInfo({.track = 3, .session = 2, .trackMode = 7, .start = 0x00012DE2, .size = 0x1234});
}

TEST_F(DriveManagerTest, SessionLayoutOfATwoSessionDisc) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ScriptTwoSessionDisc(Drive('E'));
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();

  qm::TrackLayout first[2] = {};
  qm::TrackLayout second[1] = {};
  qm::SessionLayout sessions[2] = {{99, first}, {99, second}};
  ASSERT_EQ(manager->GetSessionLayout(sessions), 2u);
  EXPECT_THAT(recorder.Calls(), ElementsAre("ReadToc 1104 2", "ReadTrackInfo 1", "ReadTrackInfo 2", "ReadTrackInfo 3"));
  ASSERT_EQ(sessions[0].trackCount, 2u);
  ASSERT_EQ(sessions[1].trackCount, 1u);
  // start and size keep their low 16 bits; track modes 4, 5 and 7 give 8, 0 and 10.
  EXPECT_EQ(first[0].start, 0);
  EXPECT_EQ(first[0].size, 750);
  EXPECT_EQ(first[0].number, 1);
  EXPECT_EQ(first[0].mode, 8);
  EXPECT_EQ(first[1].start, 750);
  EXPECT_EQ(first[1].size, 0x1000);
  EXPECT_EQ(first[1].number, 2);
  EXPECT_EQ(first[1].mode, 0);
  EXPECT_EQ(second[0].start, 0x2DE2);
  EXPECT_EQ(second[0].size, 0x1234);
  EXPECT_EQ(second[0].number, 3);
  EXPECT_EQ(second[0].mode, 10);
}

TEST_F(DriveManagerTest, SessionCountAloneWithANullArray) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ScriptTwoSessionDisc(Drive('E'));
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetSessionLayout(nullptr), 2u);
}

TEST_F(DriveManagerTest, SessionLayoutFailsWhenATrackCannotBeRead) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ScriptTwoSessionDisc(Drive('E'));
  Drive('E').trackInfo.erase(3);
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetSessionLayout(nullptr), 0u);
}

TEST_F(DriveManagerTest, SessionLayoutOfAnUnreadableTableIsEmpty) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  qm::SessionLayout sessions[1] = {{77, nullptr}};
  EXPECT_EQ(manager->GetSessionLayout(sessions), 0u);
  EXPECT_EQ(sessions[0].trackCount, 77u);
  EXPECT_THAT(recorder.Calls(), ElementsAre("ReadToc 1104 2"));
}

// A session whose caller gave no track array gets its count only.
TEST_F(DriveManagerTest, SessionWithoutATrackArrayGetsItsCount) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ScriptTwoSessionDisc(Drive('E'));
  ASSERT_TRUE(manager->SelectDrive('E'));
  qm::TrackLayout second[1] = {};
  qm::SessionLayout sessions[2] = {{0, nullptr}, {0, second}};
  ASSERT_EQ(manager->GetSessionLayout(sessions), 2u);
  EXPECT_EQ(sessions[0].trackCount, 2u);
  EXPECT_EQ(second[0].number, 3);
}

// The low four bits of byte 5 are the track mode; the damage and copy bits above them do
// not change the code.
TEST_F(DriveManagerTest, TrackModeGivesTheModeCode) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0, 0}, {4, 8}, {5, 0}, {7, 10}, {6, 0}, {2, 0}, {0x14, 8}, {0x25, 0}, {0x37, 10},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').fullToc = FullToc(1, 1, {{1, kData, 0xA0, 1, 0, 0}, {1, kData, 0xA1, 1, 0, 0}, {1, kData, 1, 0, 2, 0}});
  ASSERT_TRUE(manager->SelectDrive('E'));
  for (const auto& [byte5, mode] : cases) {
    Bytes info = TrackInfo({.track = 1, .size = 300});
    info[5] = byte5;
    Drive('E').trackInfo[1] = info;
    qm::TrackLayout track[1] = {};
    qm::SessionLayout session[1] = {{0, track}};
    ASSERT_EQ(manager->GetSessionLayout(session), 1u);
    EXPECT_EQ(track[0].mode, mode) << "byte 5 = " << int(byte5);
  }
}

// Tracks listed before the first session's A0 point belong to no session.
TEST_F(DriveManagerTest, TracksBeforeTheFirstSessionAreSkipped) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').fullToc = FullToc(1, 1, {{1, kData, 5, 0, 2, 0}, {1, kData, 0xA0, 1, 0, 0}, {1, kData, 1, 0, 2, 0}});
  Drive('E').trackInfo[1] = TrackInfo({.track = 1, .size = 300});
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  qm::TrackLayout track[1] = {};
  qm::SessionLayout session[1] = {{0, track}};
  ASSERT_EQ(manager->GetSessionLayout(session), 1u);
  EXPECT_EQ(session[0].trackCount, 1u);
  EXPECT_THAT(recorder.Calls(), ElementsAre("ReadToc 1104 2", "ReadTrackInfo 1"));
}

}  // namespace
}  // namespace drives_test
