// Track-at-once on CD-R (MMC-5 with the write parameters of MMC-3): where each track
// lands, what READ TRACK INFORMATION, READ DISC INFORMATION and READ TOC report about it,
// and multi-session recording.
#include <gtest/gtest.h>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::Medium;

constexpr uint32_t kCd80Blocks = 359849;

class TrackAtOnce : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(recorder.Load(qm::vdrive::NewDisc(Medium::CdR))); }

  // Mode 2 Form 1 blocks of 2048 bytes (data block type 10), sub-header from the page.
  void UseForm1(uint8_t multiSession = 3) {
    WriteParameters p;
    p.dataBlockType = 10;
    p.sessionFormat = 0x20;
    p.multiSession = multiSession;
    p.subheader[2] = 0x08;  // submode: data
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  }
  // Mode 2 blocks of 2332 bytes with their own sub-headers (data block type 13).
  void UseMixed(uint8_t multiSession = 3) {
    WriteParameters p;
    p.dataBlockType = 13;
    p.sessionFormat = 0x20;
    p.multiSession = multiSession;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  }
  void WriteTrack(uint32_t lba, uint32_t blocks, uint32_t blockSize) {
    ASSERT_EQ(NextWritableAddress(recorder), lba);
    Answer a = WriteRun(recorder, lba, blocks, blockSize);
    ASSERT_TRUE(a.Good()) << SenseText(a);
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
  }

  VirtualRecorder recorder;
};

TEST_F(TrackAtOnce, BlankDiscOffersTrackOneAtZero) {
  Answer t = ReadTrack(recorder, 0xFF);
  ASSERT_TRUE(t.Good());
  EXPECT_EQ(t.Be16(0), 46u);  // data length of the 48-byte answer
  EXPECT_EQ(t[2], 1);         // track 1
  EXPECT_EQ(t[3], 1);         // session 1
  EXPECT_EQ(t[6] & 0x40, 0x40) << "blank";
  EXPECT_EQ(t[6] & 0x80, 0) << "not reserved";
  EXPECT_EQ(t[7] & 0x01, 0x01) << "next writable address valid";
  EXPECT_EQ(t.Be32(8), 0u);
  EXPECT_EQ(t.Be32(12), 0u);
  EXPECT_EQ(t.Be32(16), kCd80Blocks) << "free blocks of an 80-minute disc";
}

TEST_F(TrackAtOnce, ThreeTracksLandAfterRunOutAndPregap) {
  // Track 1: 900 blocks at 0. Next: 900 + 2 run-out + 150 pre-gap = 1052.
  UseForm1();
  WriteTrack(0, 900, 2048);
  EXPECT_EQ(NextWritableAddress(recorder), 1052);
  // Track 2 written 1052..1551: next at 1551 + 1 + 2 + 150 = 1704.
  UseMixed();
  WriteTrack(1052, 500, 2332);
  EXPECT_EQ(NextWritableAddress(recorder), 1704);
  WriteTrack(1704, 300, 2332);
  EXPECT_EQ(NextWritableAddress(recorder), 2156);

  struct Expected {
    uint32_t number, start, size, lastRecorded;
  };
  for (Expected e : {Expected{1, 0, 902, 899}, Expected{2, 1052, 502, 1551}, Expected{3, 1704, 302, 2003}}) {
    SCOPED_TRACE(e.number);
    Answer t = ReadTrack(recorder, e.number);
    ASSERT_TRUE(t.Good());
    EXPECT_EQ(t[2], e.number);
    EXPECT_EQ(t[3], 1);
    EXPECT_EQ(t[5] & 0x0F, 4) << "track mode: data, uninterrupted";
    EXPECT_EQ(t[6] & 0x0F, 2) << "data mode 2";
    EXPECT_EQ(t[6] & 0xC0, 0) << "neither reserved nor blank";
    EXPECT_EQ(t[7], 0x02) << "last recorded address valid, no next writable address";
    EXPECT_EQ(t.Be32(8), e.start);
    EXPECT_EQ(t.Be32(16), 0u) << "no free blocks";
    EXPECT_EQ(t.Be32(24), e.size) << "data and run-out";
    EXPECT_EQ(t.Be32(28), e.lastRecorded);
  }
  // The invisible track 4 starts at the next writable address; a pre-gap LBA belongs to it.
  Answer invisible = ReadTrack(recorder, 4);
  ASSERT_TRUE(invisible.Good());
  EXPECT_EQ(invisible.Be32(12), 2156u);
  EXPECT_EQ(invisible.Be32(16), kCd80Blocks - 2156);
  EXPECT_EQ(ReadTrackInformation(recorder, 0, 1600)[2], 3) << "pre-gap of track 3";
  EXPECT_EQ(ReadTrackInformation(recorder, 0, 1552)[2], 2) << "run-out of track 2";
  EXPECT_TRUE(ReadTrack(recorder, 5).Refused(5, 0x24, 0));
}

TEST_F(TrackAtOnce, IncompleteTrackReportsItsNextWritableAddress) {
  UseForm1();
  ASSERT_TRUE(WriteRun(recorder, 0, 100, 2048).Good());
  Answer t = ReadTrack(recorder, 0xFF);
  ASSERT_TRUE(t.Good());
  EXPECT_EQ(t[2], 1);
  EXPECT_EQ(t[6] & 0x40, 0) << "no longer blank";
  EXPECT_EQ(t[7], 0x03);
  EXPECT_EQ(t.Be32(12), 100u);
  EXPECT_EQ(t.Be32(16), kCd80Blocks - 100);
  EXPECT_EQ(t.Be32(28), 99u);
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x03, 1) << "incomplete disc";
  EXPECT_EQ((disc[2] >> 2) & 0x03, 1) << "incomplete session";
  // CLOSE TRACK closes it as SYNCHRONIZE CACHE does.
  ASSERT_TRUE(CloseTrackSession(recorder, 1, 1).Good());
  EXPECT_EQ(NextWritableAddress(recorder), 252);
}

TEST_F(TrackAtOnce, TableOfContentsListsTheClosedTracks) {
  UseForm1();
  WriteTrack(0, 900, 2048);
  UseMixed();
  WriteTrack(1052, 500, 2332);
  WriteTrack(1704, 300, 2332);

  Answer toc = ReadToc(recorder, 0);
  ASSERT_TRUE(toc.Good());
  ASSERT_EQ(toc.Be16(0), 2u + 8 * 4);
  EXPECT_EQ(toc[2], 1);
  EXPECT_EQ(toc[3], 3);
  struct Entry {
    uint8_t number;
    uint32_t lba;
  };
  Entry entries[] = {{1, 0}, {2, 1052}, {3, 1704}, {0xAA, 2006}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(toc[4 + 8 * i + 1], 0x14) << "ADR 1, control 4 (data)";
    EXPECT_EQ(toc[4 + 8 * i + 2], entries[i].number);
    EXPECT_EQ(toc.Be32(4 + 8 * i + 4), entries[i].lba);
  }
  // Addresses in MSF: track 2 at 1052 + 150 = 00:16:02.
  Answer msf = ReadToc(recorder, 0, 2, true);
  ASSERT_TRUE(msf.Good());
  EXPECT_EQ(msf.Be16(0), 2u + 8 * 3);
  EXPECT_EQ(msf[4 + 2], 2);
  EXPECT_EQ(msf.Be32(4 + 4), 0x00001002u);
  // The format in bits 7-6 of the last CDB byte, as drives before MMC-3 took it (1: sessions).
  Answer old = In(recorder, Cdb(10, 0x43).Be16(7, 12).Set(9, 0x40), 12);
  EXPECT_TRUE(old.Refused(5, 0x24, 0)) << "no closed session yet";
}

TEST_F(TrackAtOnce, ClosedSessionLeavesTheDiscAppendable) {
  UseForm1();
  WriteTrack(0, 900, 2048);
  UseMixed();
  WriteTrack(1052, 500, 2332);
  WriteTrack(1704, 300, 2332);
  ASSERT_TRUE(CloseSession(recorder).Good());

  Answer disc = ReadDiscInformation(recorder);
  ASSERT_TRUE(disc.Good());
  EXPECT_EQ(disc.Be16(0), 32u);
  EXPECT_EQ(disc[2], 0x01) << "not erasable, last session empty, disc incomplete";
  EXPECT_EQ(disc[3], 1);
  EXPECT_EQ(disc[4], 2) << "the empty second session counts";
  EXPECT_EQ(disc[5], 4);
  EXPECT_EQ(disc[6], 4);
  EXPECT_EQ(disc[8], 0x20) << "CD-ROM XA";
  // Lead-in of session 2: 2006 + 6750 lead-out = 8756, i.e. MSF of 8906 = 01:58:56.
  EXPECT_EQ(disc.Be32(16), 0x00013A38u);
  EXPECT_EQ(disc.Be32(20), 0x004F3B4Au) << "last possible lead-out 79:59:74";
  // First session: 6750 lead-out, 4500 lead-in, 150 pre-gap after its lead-out at 2006.
  EXPECT_EQ(NextWritableAddress(recorder), 2006 + 6750 + 4500 + 150);

  Answer session = ReadToc(recorder, 1);
  ASSERT_TRUE(session.Good());
  EXPECT_EQ(session.Be16(0), 10u);
  EXPECT_EQ(session[3], 1) << "last complete session";
  EXPECT_EQ(session[6], 1) << "its first track";
}

TEST_F(TrackAtOnce, FullTocHasTheSessionPoints) {
  UseForm1();
  WriteTrack(0, 900, 2048);
  UseMixed();
  WriteTrack(1052, 500, 2332);
  ASSERT_TRUE(CloseSession(recorder).Good());

  Answer full = ReadToc(recorder, 2);
  ASSERT_TRUE(full.Good());
  // A0, A1, A2, two tracks, B0: 6 descriptors of 11 bytes.
  ASSERT_EQ(full.Be16(0), 2u + 6 * 11);
  EXPECT_EQ(full[2], 1);
  EXPECT_EQ(full[3], 1);
  auto descriptor = [&](size_t i) { return full.data.data() + 4 + 11 * i; };
  const uint8_t* a0 = descriptor(0);
  EXPECT_EQ(a0[0], 1);
  EXPECT_EQ(a0[1], 0x14);
  EXPECT_EQ(a0[3], 0xA0);
  EXPECT_EQ(a0[8], 1) << "first track";
  EXPECT_EQ(a0[9], 0x20) << "disc type CD-ROM XA";
  const uint8_t* a1 = descriptor(1);
  EXPECT_EQ(a1[3], 0xA1);
  EXPECT_EQ(a1[8], 2) << "last track";
  const uint8_t* a2 = descriptor(2);
  EXPECT_EQ(a2[3], 0xA2);
  // Lead-out at 1052 + 502 = 1554, MSF of 1704: 00:22:54.
  EXPECT_EQ(a2[8], 0);
  EXPECT_EQ(a2[9], 22);
  EXPECT_EQ(a2[10], 54);
  const uint8_t* t2 = descriptor(4);
  EXPECT_EQ(t2[3], 2);
  EXPECT_EQ(t2[8], 0);
  EXPECT_EQ(t2[9], 16);
  EXPECT_EQ(t2[10], 2);
  const uint8_t* b0 = descriptor(5);
  EXPECT_EQ(b0[1] >> 4, 5) << "ADR 5";
  EXPECT_EQ(b0[3], 0xB0);
  // Next program area: 1554 + 6750 + 4500 = 12804, MSF of 12954 = 02:52:54.
  EXPECT_EQ(b0[4], 2);
  EXPECT_EQ(b0[5], 52);
  EXPECT_EQ(b0[6], 54);
  EXPECT_EQ(b0[8], 79);
  EXPECT_EQ(b0[9], 59);
  EXPECT_EQ(b0[10], 74);
}

TEST_F(TrackAtOnce, SecondSessionClosedWithoutNextSessionCompletesTheDisc) {
  UseForm1();
  WriteTrack(0, 900, 2048);
  ASSERT_TRUE(CloseSession(recorder).Good());
  uint32_t second = 902 + 6750 + 4500 + 150;
  UseForm1(0);
  WriteTrack(second, 1000, 2048);
  ASSERT_TRUE(CloseSession(recorder).Good());

  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2], 0x0E) << "last session complete, disc finalized";
  EXPECT_EQ(disc[4], 2);
  EXPECT_EQ(disc[5], 2);
  EXPECT_EQ(disc[6], 2);
  EXPECT_EQ(disc.Be32(16), 0xFFFFFFFFu);
  EXPECT_EQ(NextWritableAddress(recorder), -1);
  EXPECT_TRUE(ReadTrack(recorder, 0xFF).Refused(5, 0x24, 0));

  Answer track = ReadTrack(recorder, 2);
  EXPECT_EQ(track[3], 2) << "session 2";
  EXPECT_EQ(track.Be32(8), second);
  Answer full = ReadToc(recorder, 2, 2);
  ASSERT_TRUE(full.Good());
  ASSERT_EQ(full.Be16(0), 2u + 4 * 11) << "A0, A1, A2 and track 2; no B0 on a finalized disc";
  EXPECT_EQ(full[2], 2);
  EXPECT_EQ(full[4], 2) << "session number";
  EXPECT_EQ(full[4 + 8], 2) << "A0: first track 2";
  Answer toc = ReadToc(recorder, 0);
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc.Be32(4 + 8 * 2 + 4), second + 1002) << "lead-out of the last session";
  // Writing anywhere now is refused.
  EXPECT_TRUE(Write10(recorder, second + 1002 + 6900, 1, Blocks(0, 1, 2048)).Refused(5, 0x21, 0x02));
}

TEST_F(TrackAtOnce, DataModeOfATrackCannotChange) {
  UseForm1();
  ASSERT_TRUE(WriteRun(recorder, 0, 10, 2048).Good());
  // Mode 1 blocks into the open Mode 2 track.
  WriteParameters mode1;
  ASSERT_TRUE(SetWriteParameters(recorder, mode1).Good());
  EXPECT_TRUE(Write10(recorder, 10, 1, Blocks(10, 1, 2048)).Refused(5, 0x64, 0x00));
  // Form 2 blocks (type 13) may follow Form 1 blocks in one Mode 2 track.
  UseMixed();
  EXPECT_TRUE(Write10(recorder, 10, 1, Mode2Blocks(10, 1, 0x20)).Good());
  EXPECT_EQ(NextWritableAddress(recorder), 11);
}

}  // namespace
