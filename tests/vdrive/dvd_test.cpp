// DVD recording: incremental and disc-at-once DVD-R with reservations, borders, DVD+R
// sessions, formatting DVD+RW and DVD-RW, blanking, overwritable media, the time stamp,
// and the .iso export.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/control.h"
#include "platform/win.h"
#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscDescription;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

class Dvd : public ::testing::Test {
 protected:
  void Load(Medium medium, bool formatted = true) {
    DiscDescription description = NewDisc(medium);
    description.formatted = formatted;
    ASSERT_TRUE(recorder.Load(description));
  }
  void Incremental(uint8_t multiSession = 0, uint8_t writeType = 0) {
    WriteParameters p;
    p.writeType = writeType;
    p.trackMode = 5;
    p.multiSession = multiSession;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  }
  uint16_t Profile() { return uint16_t(GetConfiguration(recorder, 2, 0).Be16(6)); }

  TempDir dir;
  VirtualRecorder recorder;
};

TEST_F(Dvd, IncrementalTrackStaysOpenUntilClosed) {
  Load(Medium::DvdMinusR);
  Incremental();
  ASSERT_TRUE(WriteRun(recorder, 0, 100, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer open = ReadTrack(recorder, 0xFF);
  EXPECT_EQ(open[2], 1) << "synchronising does not close a DVD track";
  EXPECT_EQ(open.Be32(12), 100u);
  EXPECT_EQ(open[6] & 0x20, 0x20) << "incremental";
  EXPECT_EQ(open.Be32(20), 16u) << "blocking factor: one ECC block";
  ASSERT_TRUE(CloseTrackSession(recorder, 1, 1).Good());
  Answer closed = ReadTrack(recorder, 1);
  EXPECT_EQ(closed.Be32(24), 100u);
  EXPECT_EQ(closed[7] & 0x01, 0);
  // The next track starts at the next ECC block.
  EXPECT_EQ(NextWritableAddress(recorder), 112);
  EXPECT_EQ(ReadTrack(recorder, 0xFF)[2], 2);
}

TEST_F(Dvd, ReservationIsRoundedWrittenInsideAndPaddedOnClose) {
  Load(Medium::DvdMinusRwSequential);
  Incremental();
  ASSERT_TRUE(ReserveTrack(recorder, 1000).Good());
  Answer reserved = ReadTrack(recorder, 1);
  ASSERT_TRUE(reserved.Good());
  EXPECT_EQ(reserved[6] & 0xC0, 0xC0) << "reserved and blank";
  EXPECT_EQ(reserved.Be32(24), 1008u) << "rounded up to whole ECC blocks";
  EXPECT_EQ(reserved.Be32(16), 1008u);
  EXPECT_EQ(reserved.Be32(12), 0u);
  // The invisible track follows the reservation.
  Answer invisible = ReadTrack(recorder, 0xFF);
  EXPECT_EQ(invisible[2], 2);
  EXPECT_EQ(invisible.Be32(12), 1008u);
  ASSERT_TRUE(WriteRun(recorder, 0, 300, 2048, 0x5A).Good());
  Answer partly = ReadTrack(recorder, 1);
  EXPECT_EQ(partly[6] & 0xC0, 0x80) << "reserved, no longer blank";
  EXPECT_EQ(partly.Be32(12), 300u);
  EXPECT_EQ(partly.Be32(16), 708u);
  // Writes stay inside: the reservation's rest, or the track after it.
  EXPECT_TRUE(Write10(recorder, 300, 709, Blocks(300, 709, 2048)).Refused(5, 0x21, 0x02));
  ASSERT_TRUE(WriteRun(recorder, 1008, 32, 2048, 0x33).Good());
  // Closing the session records the reservation's rest as zeros.
  ASSERT_TRUE(CloseSession(recorder).Good());
  Answer complete = ReadTrack(recorder, 1);
  EXPECT_EQ(complete[6] & 0xC0, 0);
  EXPECT_EQ(complete.Be32(28), 1007u) << "recorded to the end";
  EXPECT_EQ(ReadTrack(recorder, 2).Be32(24), 32u);
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 2) << "multi-session 00: the disc is closed";
  Answer rest = Read10(recorder, 1000, 8);
  ASSERT_TRUE(rest.Good());
  EXPECT_EQ(rest.data, std::vector<uint8_t>(8 * 2048, 0));

  std::string iso = dir.File("disc.iso");
  ASSERT_TRUE(recorder.ExportIso(iso));
  std::vector<uint8_t> image = ReadFile(iso);
  ASSERT_EQ(image.size(), size_t(1040) * 2048);
  std::vector<uint8_t> first = Blocks(0, 300, 2048, 0x5A);
  EXPECT_EQ(std::memcmp(image.data(), first.data(), first.size()), 0);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 300 * 2048, image.begin() + 1008 * 2048),
            std::vector<uint8_t>(708 * 2048, 0));
  std::vector<uint8_t> second = Blocks(1008, 32, 2048, 0x33);
  EXPECT_EQ(std::memcmp(image.data() + 1008 * 2048, second.data(), second.size()), 0);
}

TEST_F(Dvd, DiscAtOnceClosesWhenTheReservationIsRecorded) {
  Load(Medium::DvdMinusR);
  Incremental(0, 2);
  ASSERT_TRUE(ReserveTrack(recorder, 64).Good());
  ASSERT_TRUE(WriteRun(recorder, 0, 64, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x0E) << "complete";
  EXPECT_EQ(NextWritableAddress(recorder), -1);
}

TEST_F(Dvd, BorderClosedForAppendingThenASecondSession) {
  Load(Medium::DvdMinusR);
  Incremental(3);
  ASSERT_TRUE(WriteRun(recorder, 0, 50, 2048).Good());
  ASSERT_TRUE(CloseSession(recorder).Good());
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x01);
  EXPECT_EQ(disc[4], 2);
  int64_t second = NextWritableAddress(recorder);
  EXPECT_GE(second, 64) << "after the border";
  EXPECT_EQ(second % 16, 0);
  EXPECT_EQ(ReadTrack(recorder, 0xFF)[3], 2) << "in session 2";
  ASSERT_TRUE(WriteRun(recorder, uint32_t(second), 20, 2048).Good());
  Incremental(0);
  ASSERT_TRUE(CloseSession(recorder).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 2);
  Answer toc = ReadToc(recorder, 0);
  EXPECT_EQ(toc[3], 2);
  EXPECT_EQ(toc.Be32(4 + 8 + 4), uint32_t(second));
}

TEST_F(Dvd, PlusRSessionsAndFinalizing) {
  Load(Medium::DvdPlusR);
  ASSERT_TRUE(WriteRun(recorder, 0, 40, 2048).Good());
  ASSERT_TRUE(CloseTrackSession(recorder, 1, 1).Good());
  ASSERT_TRUE(CloseSession(recorder).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 1) << "a DVD+R session leaves the disc appendable";
  ASSERT_TRUE(CloseTrackSession(recorder, 6).Good()) << "finalize the disc";
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 2);
  EXPECT_TRUE(CloseTrackSession(recorder, 6).Good());
  Load(Medium::CdR);
  EXPECT_TRUE(CloseTrackSession(recorder, 6).Refused(5, 0x24, 0x00)) << "a DVD+R close function";
}

TEST_F(Dvd, PlusRwIsFormattedThenWrittenAnywhere) {
  recorder.SetImmediateBusyMs(600000);
  qm_set_clock_instant(1);
  Load(Medium::DvdPlusRw, false);
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 0) << "blank until formatted";
  Answer capacities = In(recorder, Cdb(10, 0x23).Be16(7, 252), 252);
  ASSERT_TRUE(capacities.Good());
  EXPECT_EQ(capacities[3], 16) << "current capacity and one formattable descriptor";
  EXPECT_EQ(capacities[8] & 0x03, 1) << "unformatted";
  EXPECT_EQ(capacities[12 + 4] >> 2, 0x26) << "DVD+RW basic format";
  ASSERT_TRUE(FormatUnit(recorder, 0x26, 0xFFFFFFFF, true).Good());
  Answer busy = TestUnitReady(recorder);
  EXPECT_TRUE(busy.Refused(2, 0x04, 0x04)) << "format in progress";
  EXPECT_EQ(busy.sense[15] & 0x80, 0x80) << "progress indication";
  win::Sleep(600000);
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  qm_set_clock_instant(0);
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x13, 0x12) << "erasable, complete";
  EXPECT_EQ(disc[7] & 0x03, 3) << "formatting completed";
  ASSERT_TRUE(Write10(recorder, 5000, 16, Blocks(5000, 16, 2048, 7)).Good());
  ASSERT_TRUE(Write10(recorder, 32, 3, Blocks(32, 3, 2048, 8)).Good());
  ASSERT_TRUE(Write10(recorder, 32, 1, Blocks(32, 1, 2048, 9)).Good()) << "overwrite";
  EXPECT_EQ(Read10(recorder, 5001, 1).data, Blocks(5001, 1, 2048, 7));
  EXPECT_EQ(Read10(recorder, 32, 1).data, Blocks(32, 1, 2048, 9));
  EXPECT_EQ(Read10(recorder, 100000, 1).data, std::vector<uint8_t>(2048, 0)) << "never written";
  EXPECT_TRUE(CloseSession(recorder).Good()) << "nothing to close on DVD+RW";
  std::string iso = dir.File("plus.iso");
  ASSERT_TRUE(recorder.ExportIso(iso));
  std::vector<uint8_t> image = ReadFile(iso);
  ASSERT_EQ(image.size(), size_t(5016) * 2048) << "to the last recorded block";
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 5000 * 2048, image.end()), Blocks(5000, 16, 2048, 7));
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 32 * 2048, image.begin() + 33 * 2048), Blocks(32, 1, 2048, 9))
      << "the later write";
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 32 * 2048), std::vector<uint8_t>(32 * 2048, 0));
  // A second export copies the state file's blocks: the same image.
  ASSERT_TRUE(recorder.ExportIso(dir.File("again.iso")));
  EXPECT_EQ(ReadFile(dir.File("again.iso")), image);
}

TEST_F(Dvd, MinusRwFormatsToRestrictedOverwriteAndBlanksBack) {
  Load(Medium::DvdMinusRwSequential);
  EXPECT_EQ(Profile(), 0x14);
  ASSERT_TRUE(FormatUnit(recorder, 0x15, 0).Good()) << "quick format";
  EXPECT_EQ(Profile(), 0x13);
  ASSERT_TRUE(Write10(recorder, 160, 16, Blocks(160, 16, 2048)).Good());
  EXPECT_TRUE(Write10(recorder, 170, 16, Blocks(170, 16, 2048)).Refused(5, 0x21, 0x02)) << "whole ECC blocks";
  EXPECT_TRUE(Write10(recorder, 176, 8, Blocks(176, 8, 2048)).Refused(5, 0x21, 0x02));
  EXPECT_EQ(Read10(recorder, 165, 1).data, Blocks(165, 1, 2048));
  ASSERT_TRUE(Blank(recorder, 1).Good());
  EXPECT_EQ(Profile(), 0x14) << "blanking makes it sequential";
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 0);
  EXPECT_EQ(NextWritableAddress(recorder), 0);
  EXPECT_TRUE(Read10(recorder, 165, 1).Refused(5, 0x21, 0x00));
}

TEST_F(Dvd, RamIsRandomAccess) {
  // On a drive configured for DVD-RAM; the usual one records none.
  Load(Medium::DvdRam);
  EXPECT_TRUE(Write10(recorder, 12345, 1, Blocks(12345, 1, 2048)).Refused(5, 0x30, 0x00));
  qm::vdrive::Config config;
  config.readsDvdRam = config.writesDvdRam = true;
  VirtualRecorder ram(config);
  ASSERT_TRUE(ram.Load(NewDisc(Medium::DvdRam)));
  Answer disc = ReadDiscInformation(ram);
  EXPECT_EQ(disc[2] & 0x03, 3) << "random-access medium";
  ASSERT_TRUE(Write10(ram, 12345, 1, Blocks(12345, 1, 2048)).Good());
  EXPECT_EQ(Read10(ram, 12345, 1).data, Blocks(12345, 1, 2048));
  EXPECT_TRUE(Blank(ram, 0).Refused(5, 0x30, 0x00)) << "DVD-RAM is formatted, not blanked";
}

TEST_F(Dvd, TimeStampOnDvdMinusROnly) {
  Load(Medium::DvdMinusR);
  std::vector<uint8_t> stamp(22, 0);
  stamp[1] = 0x0E;
  const char* digits = "20040921130000";
  for (int i = 0; i < 14; ++i) stamp[8 + i] = uint8_t(digits[i]);
  Cdb send = Cdb(12, 0xBF).Set(7, 0x0F).Be16(8, 22);
  EXPECT_TRUE(Out(recorder, send, stamp).Good());
  std::vector<uint8_t> badMonth = stamp;
  badMonth[12] = '1';
  badMonth[13] = '3';
  EXPECT_TRUE(Out(recorder, send, badMonth).Refused(5, 0x26, 0x00));
  EXPECT_TRUE(Out(recorder, Cdb(12, 0xBF).Set(7, 0x04).Be16(8, 22), stamp).Refused(5, 0x24, 0x00));
  Load(Medium::DvdPlusR);
  EXPECT_TRUE(Out(recorder, send, stamp).Refused(5, 0x30, 0x00));
}

TEST_F(Dvd, CdCommandsOnADvd) {
  Load(Medium::DvdMinusR);
  Incremental();
  ASSERT_TRUE(WriteRun(recorder, 0, 16, 2048).Good());
  EXPECT_TRUE(ReadCd(recorder, 0, 1).Refused(5, 0x30, 0x02));
  EXPECT_TRUE(ReadToc(recorder, 4).Refused(5, 0x24, 0x00)) << "no ATIP";
  ASSERT_TRUE(CloseSession(recorder).Good());
  EXPECT_TRUE(ReadToc(recorder, 2).Refused(5, 0x24, 0x00)) << "full TOC is a CD format";
  EXPECT_TRUE(ReadToc(recorder, 0).Good());
  EXPECT_TRUE(recorder.ExportCue(dir.File("a.bin"), dir.File("a.cue")).error.find(".iso") != std::string::npos);
  Load(Medium::CdR);
  EXPECT_FALSE(recorder.ExportIso(dir.File("a.iso")));
}

}  // namespace
