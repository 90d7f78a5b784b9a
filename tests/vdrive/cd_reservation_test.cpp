// RESERVE TRACK on CD-R and CD-RW in track-at-once recording (MMC-5 with the write
// parameters of MMC-3): the reservation takes the invisible track's place at the next
// writable address with the blocks asked for (no ECC-block rounding as on DVD); writes go
// inside it; the next track starts after its run-out and the next pre-gap, as after a
// closed track-at-once track of the reserved size.
#include <gtest/gtest.h>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

constexpr uint32_t kCd80Blocks = 359849;

class CdReservation : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override { ASSERT_TRUE(recorder.Load(NewDisc(GetParam()))); }

  // Track-at-once with the given data block type: 8 Mode 1, 10 Mode 2 Form 1, 13 Mode 2.
  void TrackAtOnce(uint8_t dataBlockType = 8, bool testWrite = false) {
    WriteParameters p;
    p.dataBlockType = dataBlockType;
    p.sessionFormat = dataBlockType == 8 ? 0x00 : 0x20;
    p.multiSession = 3;
    p.testWrite = testWrite;
    p.subheader[2] = 0x08;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  }

  VirtualRecorder recorder;
};

TEST_P(CdReservation, TakesTheInvisibleTracksPlaceWithTheSizeAskedFor) {
  TrackAtOnce();
  ASSERT_TRUE(ReserveTrack(recorder, 1000).Good());

  Answer reserved = ReadTrack(recorder, 1);
  ASSERT_TRUE(reserved.Good()) << SenseText(reserved);
  EXPECT_EQ(reserved[2], 1);
  EXPECT_EQ(reserved[3], 1);
  EXPECT_EQ(reserved[5] & 0x0F, 4) << "track mode of the write parameters: data, uninterrupted";
  EXPECT_EQ(reserved[6] & 0xC0, 0xC0) << "reserved and blank";
  EXPECT_EQ(reserved[6] & 0x20, 0) << "not packet";
  EXPECT_EQ(reserved[6] & 0x0F, 1) << "Mode 1";
  EXPECT_EQ(reserved[7] & 0x03, 0x01) << "next writable address valid, nothing recorded";
  EXPECT_EQ(reserved.Be32(8), 0u);
  EXPECT_EQ(reserved.Be32(12), 0u) << "next writable address";
  EXPECT_EQ(reserved.Be32(16), 1000u) << "free blocks: not rounded to ECC blocks";
  EXPECT_EQ(reserved.Be32(20), 0u) << "no fixed packets";
  EXPECT_EQ(reserved.Be32(24), 1002u) << "track size: the reservation and its run-out";

  // The invisible track follows: 1000 + 2 run-out + 150 pre-gap.
  Answer invisible = ReadTrack(recorder, 0xFF);
  ASSERT_TRUE(invisible.Good());
  EXPECT_EQ(invisible[2], 2);
  EXPECT_EQ(invisible[3], 1);
  EXPECT_EQ(invisible[6] & 0xC0, 0x40) << "blank, not reserved";
  EXPECT_EQ(invisible.Be32(8), 1152u);
  EXPECT_EQ(invisible.Be32(12), 1152u);
  EXPECT_EQ(invisible.Be32(16), kCd80Blocks - 1152);
  EXPECT_EQ(NextWritableAddress(recorder), 1152);
  // The reservation's pre-gap-free range and run-out belong to track 1, the next pre-gap
  // to the invisible track.
  EXPECT_EQ(ReadTrackInformation(recorder, 0, 1001)[2], 1);
  EXPECT_EQ(ReadTrackInformation(recorder, 0, 1002)[2], 2);

  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x05) << "incomplete session, appendable disc";
  EXPECT_EQ(disc[6], 2) << "last track of the last session: the invisible one";
  EXPECT_EQ(recorder.Summary().status, DiscStatus::Appendable);
}

TEST_P(CdReservation, WritesGoInsideItAndTheNextTrackAfterIt) {
  TrackAtOnce();
  ASSERT_TRUE(ReserveTrack(recorder, 1000).Good());
  ASSERT_TRUE(WriteRun(recorder, 0, 600, 2048, 0x11).Good());
  Answer partly = ReadTrack(recorder, 1);
  EXPECT_EQ(partly[6] & 0xC0, 0x80) << "reserved, no longer blank";
  EXPECT_EQ(partly[7] & 0x03, 0x03) << "next writable address and last recorded address valid";
  EXPECT_EQ(partly.Be32(12), 600u);
  EXPECT_EQ(partly.Be32(16), 400u);
  EXPECT_EQ(partly.Be32(24), 1002u) << "the size does not change as it is written";
  EXPECT_EQ(partly.Be32(28), 599u);

  // Writes outside the reservation's next writable address, or past its end, are refused.
  EXPECT_TRUE(Write10(recorder, 601, 1, Blocks(601, 1, 2048)).Refused(5, 0x21, 0x02));
  EXPECT_TRUE(Write10(recorder, 600, 401, Blocks(600, 401, 2048)).Refused(5, 0x21, 0x02));
  EXPECT_TRUE(Write10(recorder, 1000, 1, Blocks(1000, 1, 2048)).Refused(5, 0x21, 0x02)) << "run-out";
  EXPECT_TRUE(Write10(recorder, 1002, 1, Blocks(1002, 1, 2048)).Refused(5, 0x21, 0x02)) << "pre-gap";
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(12), 600u);

  // The invisible track may be recorded while the reservation is not full.
  ASSERT_TRUE(WriteRun(recorder, 1152, 100, 2048, 0x22).Good());
  ASSERT_TRUE(WriteRun(recorder, 600, 400, 2048, 0x11).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());

  // Track-at-once closes both: the reservation recorded to its end, and track 2.
  Answer first = ReadTrack(recorder, 1);
  EXPECT_EQ(first[6] & 0xC0, 0) << "complete";
  EXPECT_EQ(first[7] & 0x03, 0x02) << "no next writable address";
  EXPECT_EQ(first.Be32(16), 0u);
  EXPECT_EQ(first.Be32(24), 1002u);
  EXPECT_EQ(first.Be32(28), 999u);
  Answer second = ReadTrack(recorder, 2);
  EXPECT_EQ(second.Be32(8), 1152u);
  EXPECT_EQ(second.Be32(24), 102u);
  EXPECT_EQ(NextWritableAddress(recorder), 1152 + 102 + 150);

  EXPECT_EQ(Read10(recorder, 0, 16).data, Blocks(0, 16, 2048, 0x11));
  EXPECT_EQ(Read10(recorder, 990, 10).data, Blocks(990, 10, 2048, 0x11));
  EXPECT_EQ(Read10(recorder, 1152, 4).data, Blocks(1152, 4, 2048, 0x22));
  ASSERT_TRUE(CloseSession(recorder).Good());
  Answer toc = ReadToc(recorder, 0);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc.Be32(4 + 8 + 4), 1152u) << "track 2 in the table of contents";
}

TEST_P(CdReservation, ClosingAPartlyRecordedReservationRecordsItsRestAsZeros) {
  TrackAtOnce(10);
  ASSERT_TRUE(ReserveTrack(recorder, 100).Good());
  EXPECT_EQ(ReadTrack(recorder, 1)[6] & 0x0F, 2) << "Mode 2, as data block type 10 says";
  ASSERT_TRUE(WriteRun(recorder, 0, 10, 2048, 0x33).Good());
  // A partly recorded reservation stays writable after SYNCHRONIZE CACHE.
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(12), 10u);
  ASSERT_TRUE(CloseTrackSession(recorder, 1, 1).Good());

  Answer closed = ReadTrack(recorder, 1);
  EXPECT_EQ(closed[6] & 0xC0, 0);
  EXPECT_EQ(closed[7] & 0x01, 0);
  EXPECT_EQ(closed.Be32(24), 102u);
  EXPECT_EQ(closed.Be32(28), 99u) << "recorded to the end";
  EXPECT_EQ(Read10(recorder, 0, 10).data, Blocks(0, 10, 2048, 0x33));
  EXPECT_EQ(Read10(recorder, 10, 90).data, std::vector<uint8_t>(90 * 2048, 0));
  // The run-out reads as READ CD has it: Mode 2 Form 2 zeros here, which READ(10) refuses.
  EXPECT_TRUE(Read10(recorder, 100, 1).Refused(5, 0x64, 0x00)) << "run-out";
  EXPECT_TRUE(Read10(recorder, 102, 1).Refused(5, 0x21, 0x00)) << "past the run-out";
  EXPECT_EQ(NextWritableAddress(recorder), 252);
}

TEST_P(CdReservation, TakesTheModeOfTheWriteParameters) {
  TrackAtOnce(10);
  ASSERT_TRUE(ReserveTrack(recorder, 50).Good());
  // Mode 1 blocks into the Mode 2 reservation.
  TrackAtOnce(8);
  EXPECT_TRUE(Write10(recorder, 0, 1, Blocks(0, 1, 2048)).Refused(5, 0x64, 0x00));
  // Form 2 blocks with their own sub-headers may go into a Mode 2 track.
  TrackAtOnce(13);
  EXPECT_TRUE(Write10(recorder, 0, 2, Mode2Blocks(0, 2, 0x20)).Good());
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(12), 2u);
}

TEST_P(CdReservation, SeveralReservationsFollowEachOther) {
  TrackAtOnce();
  ASSERT_TRUE(ReserveTrack(recorder, 300).Good());
  ASSERT_TRUE(ReserveTrack(recorder, 200).Good());
  Answer second = ReadTrack(recorder, 2);
  EXPECT_EQ(second[6] & 0xC0, 0xC0);
  EXPECT_EQ(second.Be32(8), 452u) << "300 + 2 run-out + 150 pre-gap";
  EXPECT_EQ(second.Be32(16), 200u);
  EXPECT_EQ(NextWritableAddress(recorder), 452 + 202 + 150);
  // The second one may be recorded first.
  ASSERT_TRUE(WriteRun(recorder, 452, 200, 2048).Good());
  EXPECT_EQ(ReadTrack(recorder, 2).Be32(16), 0u);
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(12), 0u);
}

TEST_P(CdReservation, FitsUpToTheLastBlockBeforeTheLeadOut) {
  TrackAtOnce();
  // The reservation and its run-out must end by the last possible lead-out start.
  EXPECT_TRUE(ReserveTrack(recorder, kCd80Blocks - 1).Refused(5, 0x24, 0x00));
  ASSERT_TRUE(ReserveTrack(recorder, kCd80Blocks - 2).Good());
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(24), kCd80Blocks);
  EXPECT_EQ(NextWritableAddress(recorder), -1) << "no room for another track";
}

TEST_P(CdReservation, InTestWriteNothingIsKept) {
  TempDir dir;
  ASSERT_TRUE(recorder.CreateState(dir.File("disc.qmvr"), NewDisc(GetParam())));
  TrackAtOnce(8, true);
  ASSERT_TRUE(ReserveTrack(recorder, 992).Good());
  ASSERT_TRUE(Write10(recorder, 0, 1, std::vector<uint8_t>(2048, 0)).Good());
  // While simulating, the drive answers as if it had reserved and recorded.
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(12), 1u);
  EXPECT_EQ(NextWritableAddress(recorder), 992 + 152);
  EXPECT_EQ(recorder.Summary().status, DiscStatus::Blank);
  EXPECT_TRUE(recorder.Summary().tracks.empty());

  // Leaving test write: the blank disc, with the invisible track 1 at 0.
  TrackAtOnce(8, false);
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x00) << "blank";
  Answer invisible = ReadTrack(recorder, 1);
  ASSERT_TRUE(invisible.Good());
  EXPECT_EQ(invisible[6] & 0xC0, 0x40) << "blank, not reserved";
  EXPECT_EQ(invisible.Be32(12), 0u);
  EXPECT_EQ(invisible.Be32(16), kCd80Blocks);
  recorder.Unload();  // a disc's files are held by one recorder at a time
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(dir.File("disc.qmvr")));
  EXPECT_EQ(reopened.Summary().status, DiscStatus::Blank);
}

TEST_P(CdReservation, PersistsAcrossReopen) {
  TempDir dir;
  std::string path = dir.File("disc.qmvr");
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(GetParam())));
    WriteParameters p;
    ASSERT_TRUE(SetWriteParameters(first, p).Good());
    ASSERT_TRUE(ReserveTrack(first, 500).Good());
    ASSERT_TRUE(WriteRun(first, 0, 40, 2048, 0x44).Good());
  }
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(path));
  Answer track = ReadTrack(reopened, 1);
  EXPECT_EQ(track[6] & 0xC0, 0x80);
  EXPECT_EQ(track.Be32(12), 40u);
  EXPECT_EQ(track.Be32(16), 460u);
  EXPECT_EQ(NextWritableAddress(reopened), 652);
  ASSERT_TRUE(WriteRun(reopened, 40, 460, 2048, 0x44).Good());
  EXPECT_EQ(Read10(reopened, 30, 20).data, Blocks(30, 20, 2048, 0x44));
}

TEST_P(CdReservation, ExportedWithItsRunOutAndTheNextPregap) {
  TempDir dir;
  TrackAtOnce();
  ASSERT_TRUE(ReserveTrack(recorder, 1000).Good());
  ASSERT_TRUE(WriteRun(recorder, 0, 1000, 2048).Good());
  ASSERT_TRUE(WriteRun(recorder, 1152, 30, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  ASSERT_TRUE(CloseSession(recorder).Good());
  std::string bin = dir.File("disc.bin"), cue = dir.File("disc.cue");
  ASSERT_TRUE(recorder.ExportCue(bin, cue));
  std::string sheet = ReadText(cue);
  // Track 2's pre-gap from 1002 (00:13:27), its data from 1152 (00:15:27).
  EXPECT_NE(sheet.find("TRACK 02 MODE1/2352\n    INDEX 00 00:13:27\n    INDEX 01 00:15:27\n"), std::string::npos)
      << sheet;
  EXPECT_EQ(ReadFile(bin).size(), size_t(1152 + 30 + 2) * 2352);
}

INSTANTIATE_TEST_SUITE_P(Media, CdReservation, ::testing::Values(Medium::CdR, Medium::CdRw),
                         [](const auto& info) { return info.param == Medium::CdR ? "CdR" : "CdRw"; });

}  // namespace
