// Session-at-once recording on CD (MMC-3 SEND CUE SHEET with write type 2) and audio
// tracks in track-at-once (track mode 0, data block type 0): the cue sheet's layout of
// pre-gaps, index points, main-data forms and lead-out; writes from the first pre-gap on;
// the session closed by SYNCHRONIZE CACHE at the lead-out; and the refusals, each with its
// CDB and sense.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

// One cue sheet entry: CTL/ADR, TNO, INDEX, DATA FORM, SCMS, absolute MSF of an LBA.
struct Entry {
  uint8_t controlAdr, tno, index, form;
  int32_t lba;
};

std::vector<uint8_t> CueSheet(std::initializer_list<Entry> entries) {
  std::vector<uint8_t> sheet;
  for (const Entry& e : entries) {
    int32_t at = e.lba + 150;
    sheet.insert(sheet.end(), {e.controlAdr, e.tno, e.index, e.form, 0, uint8_t(at / 4500), uint8_t(at / 75 % 60),
                               uint8_t(at % 75)});
  }
  return sheet;
}

Answer SendCueSheet(VirtualRecorder& r, const std::vector<uint8_t>& sheet) {
  return Out(r, Cdb(10, 0x5D).Be24(6, uint32_t(sheet.size())), sheet);
}

// WRITE(10) at a signed LBA (the first pre-gap starts at -150).
Answer WriteAt(VirtualRecorder& r, int32_t lba, uint16_t count, std::vector<uint8_t> data) {
  return Out(r, Cdb(10, 0x2A).Be32(2, uint32_t(lba)).Be16(7, count), std::move(data));
}

// Writes `count` blocks of `size` bytes from `lba` in runs of 25, byte i of block b being
// (b + i) ^ seed; returns the last answer.
Answer WriteBlocks(VirtualRecorder& r, int32_t lba, uint32_t count, uint32_t size, uint8_t seed) {
  Answer last;
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min<uint32_t>(25, count - done);
    std::vector<uint8_t> data(size_t(n) * size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((lba + int32_t(done + i / size) + i % size) ^ seed);
    last = WriteAt(r, lba + int32_t(done), uint16_t(n), data);
    if (!last.Good()) return last;
    done += n;
  }
  return last;
}

class SessionAtOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
    recorder.SetImmediateBusyMs(0);
  }
  void Parameters(uint8_t writeType = 2, bool testWrite = false) {
    WriteParameters p;
    p.writeType = writeType;
    p.multiSession = 3;
    p.testWrite = testWrite;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  }
  // Two Mode 1 tracks: track 1 data 0..299 after the 150-block pre-gap from -150; track 2's
  // pre-gap 300..449 and data 450..699; the lead-out at 700.
  std::vector<uint8_t> TwoDataTracks() {
    return CueSheet({{0x41, 0x00, 0x00, 0x14, -150},
                     {0x41, 0x01, 0x00, 0x10, -150},
                     {0x41, 0x01, 0x01, 0x10, 0},
                     {0x41, 0x02, 0x00, 0x10, 300},
                     {0x41, 0x02, 0x01, 0x10, 450},
                     {0x41, 0xAA, 0x01, 0x14, 700}});
  }
  VirtualRecorder recorder;
};

TEST_F(SessionAtOnce, RecordsTheCueSheetsLayoutAndClosesAtTheLeadOut) {
  Parameters();
  ASSERT_TRUE(SendCueSheet(recorder, TwoDataTracks()).Good());
  ASSERT_TRUE(WriteBlocks(recorder, -150, 150 + 300 + 150 + 250, 2048, 0x31).Good());
  // Short of the lead-out nothing is closed; at it, SYNCHRONIZE CACHE closes the session.
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x03, 1) << "appendable: multi-session allowed";
  EXPECT_EQ(disc[4], 2) << "the closed session and the empty next one";
  Answer toc = ReadToc(recorder, 0);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc.Be32(4 + 4), 0u);
  EXPECT_EQ(toc.Be32(4 + 8 + 4), 450u);
  EXPECT_EQ(toc[4 + 16 + 2], 0xAA);
  EXPECT_EQ(toc.Be32(4 + 16 + 4), 700u) << "the lead-out where the cue sheet put it";
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(24), 300u) << "no run-out between session-at-once tracks";
  EXPECT_EQ(ReadTrack(recorder, 2).Be32(24), 250u);
  // What was written reads back, pre-gaps included.
  auto expected = [](int32_t lba) {
    std::vector<uint8_t> block(2048);
    for (size_t i = 0; i < 2048; ++i) block[i] = uint8_t((lba + i) ^ 0x31);
    return block;
  };
  for (int32_t lba : {0, 299, 300, 449, 450, 699}) {
    Answer user = ReadCd(recorder, uint32_t(lba), 1, 0x10, 2);
    ASSERT_TRUE(user.Good()) << lba << " " << SenseText(user);
    EXPECT_EQ(user.data, expected(lba)) << lba;
  }
  EXPECT_EQ(Read10(recorder, 450, 1).data, expected(450));
  EXPECT_TRUE(Read10(recorder, 700, 1).Refused(5, 0x21, 0x00)) << "the lead-out";
}

TEST_F(SessionAtOnce, RefusesWhatTheCueSheetDoesNotAllow) {
  std::vector<uint8_t> sheet = TwoDataTracks();
  Parameters(1);
  EXPECT_TRUE(SendCueSheet(recorder, sheet).Refused(5, 0x2C, 0x00)) << "track-at-once write parameters";
  Parameters();
  EXPECT_TRUE(WriteBlocks(recorder, -150, 1, 2048, 0).Refused(5, 0x2C, 0x00)) << "no cue sheet sent";
  std::vector<uint8_t> ragged(sheet.begin(), sheet.end() - 3);
  EXPECT_TRUE(SendCueSheet(recorder, ragged).Refused(5, 0x26, 0x00)) << "not whole entries";
  EXPECT_TRUE(SendCueSheet(recorder, CueSheet({{0x41, 0x00, 0x00, 0x14, -150},
                                               {0x41, 0x01, 0x00, 0x10, -150},
                                               {0x41, 0x01, 0x01, 0x10, 10},
                                               {0x41, 0xAA, 0x01, 0x14, 700}}))
                  .Refused(5, 0x26, 0x00))
      << "track 1 must start at the next writable address";
  EXPECT_TRUE(SendCueSheet(recorder, CueSheet({{0x41, 0x00, 0x00, 0x14, -150},
                                               {0x41, 0x01, 0x01, 0x00, 0},
                                               {0x41, 0xAA, 0x01, 0x14, 700}}))
                  .Refused(5, 0x26, 0x00))
      << "an audio form in a data track";
  EXPECT_TRUE(SendCueSheet(recorder, CueSheet({{0x41, 0x00, 0x00, 0x14, -150},
                                               {0x41, 0x01, 0x01, 0x50, 0},
                                               {0x41, 0xAA, 0x01, 0x14, 700}}))
                  .Refused(5, 0x26, 0x00))
      << "sub-channel data is not taken";
  EXPECT_TRUE(SendCueSheet(recorder, CueSheet({{0x41, 0x01, 0x01, 0x10, 0}, {0x41, 0xAA, 0x01, 0x14, 700}}))
                  .Refused(5, 0x26, 0x00))
      << "no lead-in entry";
  ASSERT_TRUE(SendCueSheet(recorder, sheet).Good());
  EXPECT_TRUE(WriteBlocks(recorder, 0, 1, 2048, 0).Refused(5, 0x21, 0x02)) << "writes start at the first pre-gap";
  EXPECT_TRUE(WriteAt(recorder, -150, 2, std::vector<uint8_t>(2 * 2352)).Refused(5, 0x64, 0x00))
      << "raw blocks where the form is 2048 bytes";
  ASSERT_TRUE(WriteBlocks(recorder, -150, 10, 2048, 0).Good());
  EXPECT_TRUE(SendCueSheet(recorder, sheet).Refused(5, 0x2C, 0x00)) << "once writing has begun";
  EXPECT_TRUE(WriteBlocks(recorder, -150 + 10, 1000, 2048, 0).Refused(5, 0x21, 0x02)) << "past the lead-out";
}

TEST_F(SessionAtOnce, AudioTracksWithIndexPointsAndPregapsTheHostSends) {
  Parameters();
  // Track 1 audio 0..299 with index 2 at 100; track 2's pre-gap 300..374 holds audio the
  // host sends; its data 375..599; the lead-out at 600. TNO and INDEX in BCD.
  ASSERT_TRUE(SendCueSheet(recorder, CueSheet({{0x01, 0x00, 0x00, 0x01, -150},
                                               {0x01, 0x01, 0x00, 0x00, -150},
                                               {0x01, 0x01, 0x01, 0x00, 0},
                                               {0x01, 0x01, 0x02, 0x00, 100},
                                               {0x01, 0x02, 0x00, 0x00, 300},
                                               {0x01, 0x02, 0x01, 0x00, 375},
                                               {0x01, 0xAA, 0x01, 0x01, 600}}))
                  .Good());
  ASSERT_TRUE(WriteBlocks(recorder, -150, 750, 2352, 0x77).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer toc = ReadToc(recorder, 0);
  EXPECT_EQ(toc[4 + 1], 0x10) << "ADR 1, audio";
  EXPECT_EQ(toc.Be32(4 + 8 + 4), 375u);
  auto expected = [](int32_t lba) {
    std::vector<uint8_t> block(2352);
    for (size_t i = 0; i < 2352; ++i) block[i] = uint8_t((lba + i) ^ 0x77);
    return block;
  };
  for (int32_t lba : {0, 150, 299, 300, 374, 375, 599}) {
    Answer audio = ReadCd(recorder, uint32_t(lba), 1, 0x10, 1);  // CD-DA expected
    ASSERT_TRUE(audio.Good()) << lba << " " << SenseText(audio);
    EXPECT_EQ(audio.data, expected(lba)) << lba;
  }
  EXPECT_TRUE(Read10(recorder, 10, 1).Refused(5, 0x64, 0x00)) << "audio has no 2048-byte user data";
  EXPECT_TRUE(ReadCd(recorder, 10, 1, 0x10, 2).Refused(5, 0x64, 0x00)) << "not Mode 1";
  TempDir dir;
  ASSERT_TRUE(recorder.ExportCue(dir.File("a.bin"), dir.File("a.cue")));
  std::string cue = ReadText(dir.File("a.cue"));
  EXPECT_NE(cue.find("TRACK 01 AUDIO"), std::string::npos) << cue;
  EXPECT_NE(cue.find("INDEX 00 00:04:00"), std::string::npos) << cue;
  std::vector<uint8_t> bin = ReadFile(dir.File("a.bin"));
  ASSERT_EQ(bin.size(), 600u * 2352);
  EXPECT_TRUE(std::equal(bin.begin() + 320 * 2352, bin.begin() + 321 * 2352, expected(320).begin()))
      << "the pre-gap's audio is in the image";
}

// READ CD with sub-channel data selection (byte 10): formatted Q (2), raw P-W (1), R-W (4).
Answer ReadCdSubchannel(VirtualRecorder& r, uint32_t lba, uint32_t count, uint8_t fields, uint8_t selection,
                        uint32_t bytesPerBlock) {
  return In(r, Cdb(12, 0xBE).Be32(2, lba).Be24(6, count).Set(9, fields).Set(10, selection), count * bytesPerBlock);
}

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* p = text; p[0] && p[1]; p += 2) bytes.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

// The index points a cue sheet gives are the disc's: the Q sub-channel tells them (mode 1
// Q of ECMA-130 22.3.3: BCD track, index, relative and absolute time; the CRC, stored
// inverted, as binascii.crc_hqx computes it), the exported cue sheet lists them, and the
// state file keeps them.
TEST_F(SessionAtOnce, IndexPointsAreInTheQSubChannelTheCueSheetAndTheState) {
  TempDir dir;
  std::string state = dir.File("disc.qmvr");
  auto writer = std::make_unique<VirtualRecorder>();
  VirtualRecorder& recorder = *writer;
  ASSERT_TRUE(recorder.CreateState(state, NewDisc(Medium::CdR)));
  recorder.SetImmediateBusyMs(0);
  WriteParameters p;
  p.writeType = 2;
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  // Track 1 audio 0..299, index 2 at 100, index 3 at 200; track 2's pre-gap 300..449, its
  // data 450..599; the lead-out at 600.
  ASSERT_TRUE(SendCueSheet(recorder, CueSheet({{0x01, 0x00, 0x00, 0x01, -150},
                                               {0x01, 0x01, 0x00, 0x00, -150},
                                               {0x01, 0x01, 0x01, 0x00, 0},
                                               {0x01, 0x01, 0x02, 0x00, 100},
                                               {0x01, 0x01, 0x03, 0x00, 200},
                                               {0x01, 0x02, 0x00, 0x00, 300},
                                               {0x01, 0x02, 0x01, 0x00, 450},
                                               {0x01, 0xAA, 0x01, 0x01, 600}}))
                  .Good());
  ASSERT_TRUE(WriteBlocks(recorder, -150, 750, 2352, 0x55).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());

  struct QCase {
    uint32_t lba;
    const char* q;  // 10 bytes, then the CRC
  };
  const QCase kQ[] = {
      {99, "01010100012400000324" "c9ed"},   // index 1, 00:01:24 into the track, at 00:03:24
      {200, "01010300025000000450" "bbaf"},  // index 3 from its point on
      {300, "01020000017400000600" "2d5b"},  // track 2's pause: its time counts down...
      {449, "01020000000000000774" "f159"},  // ...to zero at its end
      {450, "01020100000000000800" "98a7"},  // index 1 starts at zero
  };
  auto checkQ = [&](VirtualRecorder& r) {
    for (const QCase& c : kQ) {
      SCOPED_TRACE(c.lba);
      Answer q = ReadCdSubchannel(r, c.lba, 1, 0x00, 2, 16);
      ASSERT_TRUE(q.Good()) << SenseText(q);
      std::vector<uint8_t> expected = Hex(c.q);
      expected.resize(16, 0);
      EXPECT_EQ(q.data, expected);
    }
  };
  checkQ(recorder);
  // Each index point at its block, and the blocks before it in the one before.
  for (uint32_t lba : {99u, 100u, 199u, 200u}) {
    Answer q = ReadCdSubchannel(recorder, lba, 1, 0x00, 2, 16);
    EXPECT_EQ(q[2], lba < 100 ? 1 : lba < 200 ? 2 : 3) << lba;
  }
  // Audio then its sub-channel; the raw P-W symbols carry the same Q bit by bit, and P
  // through the pause.
  Answer both = ReadCdSubchannel(recorder, 299, 2, 0x10, 1, 2352 + 96);
  ASSERT_TRUE(both.Good()) << SenseText(both);
  ASSERT_EQ(both.data.size(), 2u * (2352 + 96));
  for (size_t i = 0; i < 2352; ++i) ASSERT_EQ(both[i], uint8_t((299 + i) ^ 0x55)) << i;
  for (int block = 0; block < 2; ++block) {
    const uint8_t* raw = both.data.data() + block * (2352 + 96) + 2352;
    std::vector<uint8_t> q(12, 0);
    for (size_t bit = 0; bit < 96; ++bit) {
      q[bit / 8] = uint8_t(q[bit / 8] | ((raw[bit] >> 6) & 1) << (7 - bit % 8));
      ASSERT_EQ(raw[bit] & 0x80, block == 0 ? 0 : 0x80) << "P: set in the pause only";
      ASSERT_EQ(raw[bit] & 0x3F, 0) << "R-W: nothing";
    }
    Answer formatted = ReadCdSubchannel(recorder, 299 + block, 1, 0x00, 2, 16);
    EXPECT_EQ(q, std::vector<uint8_t>(formatted.data.begin(), formatted.data.begin() + 12)) << block;
  }
  EXPECT_EQ(ReadCdSubchannel(recorder, 10, 1, 0x00, 4, 96).data, std::vector<uint8_t>(96, 0)) << "R-W";
  EXPECT_TRUE(ReadCdSubchannel(recorder, 10, 1, 0x10, 3, 2352 + 96).Refused(5, 0x24, 0x00)) << "no such selection";
  EXPECT_TRUE(ReadCdSubchannel(recorder, 10, 1, 0x10, 2, 2352).Refused(5, 0x24, 0x00)) << "no room for the Q";

  ASSERT_TRUE(recorder.ExportCue(dir.File("a.bin"), dir.File("a.cue")));
  std::string cue = ReadText(dir.File("a.cue"));
  EXPECT_NE(cue.find("    INDEX 01 00:00:00\n    INDEX 02 00:01:25\n    INDEX 03 00:02:50\n  TRACK 02 AUDIO\n"
                     "    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"),
            std::string::npos)
      << cue;
  // A later run finds them in the state.
  writer.reset();
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(state));
  checkQ(reopened);
  ASSERT_TRUE(reopened.ExportCue(dir.File("b.bin"), dir.File("b.cue")));
  std::string again = ReadText(dir.File("b.cue"));
  ASSERT_EQ(again.find("b.bin"), 6u) << again;
  EXPECT_EQ(again.replace(6, 5, "a.bin"), cue);
}

TEST_F(SessionAtOnce, TestWriteLeavesTheDiscBlank) {
  Parameters(2, true);
  ASSERT_TRUE(SendCueSheet(recorder, TwoDataTracks()).Good());
  ASSERT_TRUE(WriteBlocks(recorder, -150, 850, 2048, 0).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Parameters(2, false);
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 0) << "blank";
  EXPECT_EQ(NextWritableAddress(recorder), 0);
}

TEST_F(SessionAtOnce, TrackAtOnceAudio) {
  // Track mode 0 (two-channel audio) with data block type 0 (2352 bytes); a data track
  // mode with raw blocks is refused.
  WriteParameters p;
  p.trackMode = 0;
  p.dataBlockType = 0;
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  EXPECT_TRUE(Write10(recorder, 0, 1, std::vector<uint8_t>(2048)).Refused(5, 0x64, 0x00)) << "2048-byte blocks";
  ASSERT_TRUE(WriteRun(recorder, 0, 300, 2352, 0x19).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer track = ReadTrack(recorder, 1);
  EXPECT_EQ(track[5] & 0x0F, 0) << "track mode: audio";
  EXPECT_EQ(track.Be32(24), 302u) << "data and run-out";
  Answer audio = ReadCd(recorder, 123, 2, 0x10, 1);
  ASSERT_TRUE(audio.Good()) << SenseText(audio);
  EXPECT_EQ(audio.data, Blocks(123, 2, 2352, 0x19));
  EXPECT_TRUE(Read10(recorder, 123, 1).Refused(5, 0x64, 0x00));
  p.trackMode = 4;
  EXPECT_TRUE(SetWriteParameters(recorder, p).Refused(5, 0x26, 0x00)) << "raw blocks in a data track";
}

}  // namespace
