// Test write (simulation), blanking and readiness after immediate commands.
#include <gtest/gtest.h>

#include "platform/control.h"
#include "platform/win.h"
#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

void RecordTwoTracks(VirtualRecorder& r, bool testWrite, uint8_t multiSession = 3) {
  WriteParameters p;
  p.testWrite = testWrite;
  p.dataBlockType = 10;
  p.sessionFormat = 0x20;
  p.multiSession = multiSession;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
  ASSERT_TRUE(WriteRun(r, 0, 900, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(r).Good());
  p.dataBlockType = 13;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
  ASSERT_EQ(NextWritableAddress(r), 1052);
  ASSERT_TRUE(Write10(r, 1052, 20, Mode2Blocks(1052, 20, 0x20)).Good());
  ASSERT_TRUE(SynchronizeCache(r).Good());
}

TEST(TestWrite, EveryCommandIsAcceptedAndTheDiscStaysBlank) {
  TempDir dir;
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.CreateState(dir.File("disc.qmvr"), NewDisc(Medium::CdR)));
  RecordTwoTracks(recorder, true);
  // While simulating, the drive behaves as if it recorded.
  EXPECT_EQ(NextWritableAddress(recorder), 1224);
  EXPECT_EQ(ReadTrack(recorder, 2).Be32(8), 1052u);
  ASSERT_TRUE(CloseSession(recorder).Good());
  // Closing the session ends the simulation: nothing was kept.
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x00) << "blank";
  EXPECT_EQ(NextWritableAddress(recorder), 0);
  EXPECT_TRUE(ReadToc(recorder, 0).Refused(5, 0x24, 0x00));
  EXPECT_TRUE(Read10(recorder, 10, 1).Refused(5, 0x21, 0x00));
  EXPECT_EQ(recorder.Summary().status, DiscStatus::Blank);
  recorder.Unload();  // a disc's files are held by one recorder at a time
  {
    VirtualRecorder reopened;
    ASSERT_TRUE(reopened.OpenState(dir.File("disc.qmvr")));
    EXPECT_EQ(reopened.Summary().status, DiscStatus::Blank);
  }
  // Then the same recording for real.
  ASSERT_TRUE(recorder.OpenState(dir.File("disc.qmvr")));
  RecordTwoTracks(recorder, false);
  EXPECT_EQ(Read10(recorder, 10, 1).data, Blocks(10, 1, 2048));
}

TEST(TestWrite, LeavingTestWriteDropsTheSimulation) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
  RecordTwoTracks(recorder, false, 0);
  ASSERT_TRUE(CloseSession(recorder).Good());
  WriteParameters simulate;
  simulate.testWrite = true;
  ASSERT_TRUE(SetWriteParameters(recorder, simulate).Good());
  ASSERT_TRUE(Blank(recorder, 0).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 0) << "blank, as simulated";
  ASSERT_TRUE(SetWriteParameters(recorder, WriteParameters{}).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 2) << "the recorded disc again";
  EXPECT_EQ(Read10(recorder, 899, 1).data, Blocks(899, 1, 2048));
}

TEST(Blanking, MinimalAndFullBlankEraseTheDisc) {
  for (uint8_t type : {0, 1}) {
    SCOPED_TRACE(int(type));
    VirtualRecorder recorder;
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
    RecordTwoTracks(recorder, false);
    ASSERT_TRUE(CloseSession(recorder).Good());
    ASSERT_TRUE(Blank(recorder, type).Good());
    Answer disc = ReadDiscInformation(recorder);
    EXPECT_EQ(disc[2], 0x10) << "erasable, empty";
    EXPECT_EQ(disc[4], 1);
    EXPECT_EQ(NextWritableAddress(recorder), 0);
    EXPECT_TRUE(ReadCd(recorder, 10, 1).Refused(5, 0x21, 0x00));
    // And it records again from the start.
    RecordTwoTracks(recorder, false);
    EXPECT_EQ(ReadCd(recorder, 10, 1, 0x10).data, Blocks(10, 1, 2048));
  }
}

class Readiness : public ::testing::Test {
 protected:
  void SetUp() override {
    qm_set_clock_instant(1);
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
  }
  void TearDown() override { qm_set_clock_instant(0); }
  VirtualRecorder recorder;
};

TEST_F(Readiness, NotReadyForAWhileAfterAnImmediateCommand) {
  recorder.SetImmediateBusyMs(60000);
  RecordTwoTracks(recorder, false);
  ASSERT_TRUE(CloseSession(recorder, true).Good());
  Answer first = TestUnitReady(recorder);
  EXPECT_TRUE(first.Refused(2, 0x04, 0x07)) << "operation in progress";
  EXPECT_EQ(first.sense[15], 0x80) << "progress indication valid";
  // Identification and the buffer answer meanwhile; the medium does not.
  EXPECT_TRUE(Inquiry(recorder).Good());
  EXPECT_TRUE(GetConfiguration(recorder, 2, 0).Good());
  EXPECT_TRUE(ReadBufferCapacity(recorder).Good());
  EXPECT_TRUE(ReadDiscInformation(recorder).Refused(2, 0x04, 0x07));
  EXPECT_TRUE(RequestSense(recorder)[12] == 0x04);
  win::Sleep(30000);
  Answer half = TestUnitReady(recorder);
  EXPECT_TRUE(half.Refused(2, 0x04, 0x07));
  uint32_t progress = uint32_t(half.sense[16]) << 8 | half.sense[17];
  EXPECT_GE(progress, 0x7000u);
  EXPECT_LT(progress, 0x9000u);
  win::Sleep(31000);
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 1) << "the session was closed";
}

TEST_F(Readiness, ImmediateBlankAndConfigurableBusyTime) {
  recorder.SetImmediateBusyMs(60000);
  ASSERT_TRUE(Blank(recorder, 1, true).Good());
  EXPECT_TRUE(TestUnitReady(recorder).Refused(2, 0x04, 0x07));
  win::Sleep(61000);
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  // Not immediate: ready at once. Busy time 0: ready at once.
  ASSERT_TRUE(Blank(recorder, 1).Good());
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  recorder.SetImmediateBusyMs(0);
  ASSERT_TRUE(Blank(recorder, 0, true).Good());
  EXPECT_TRUE(TestUnitReady(recorder).Good());
}

TEST_F(Readiness, DefaultBusyTimePassesOnTheInstantClock) {
  ASSERT_TRUE(Blank(recorder, 1, true).Good());
  EXPECT_TRUE(TestUnitReady(recorder).Refused(2, 0x04, 0x07));
  int probes = 0;
  while (!TestUnitReady(recorder).Good() && probes < 1000) {
    win::Sleep(100);  // as a host polls
    ++probes;
  }
  EXPECT_GT(probes, 0);
  EXPECT_LE(probes, 11) << "about a second of platform time";
}

}  // namespace
