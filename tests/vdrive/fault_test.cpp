// Injected faults, a state file that cannot take the recorded blocks, and the write
// buffer's fill model (READ BUFFER CAPACITY).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "platform/control.h"
#include "platform/win.h"
#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::Config;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR))); }
  Answer WriteNext(uint16_t blocks = 1) {
    int64_t at = NextWritableAddress(recorder);
    return Write10(recorder, uint32_t(at), blocks, Blocks(uint32_t(at), blocks, 2048));
  }
  VirtualRecorder recorder;
};

TEST_F(Faults, NextWritesFailAndChangeNothing) {
  recorder.FailNextWrites(2);
  EXPECT_TRUE(WriteNext().Refused(3, 0x0C, 0x00));
  EXPECT_TRUE(WriteNext().Refused(3, 0x0C, 0x00));
  EXPECT_EQ(NextWritableAddress(recorder), 0);
  EXPECT_TRUE(WriteNext().Good());
  EXPECT_EQ(NextWritableAddress(recorder), 1);
}

TEST_F(Faults, EveryNthWriteFails) {
  recorder.FailEveryNthWrite(3);
  std::vector<bool> good;
  for (int i = 0; i < 7; ++i) good.push_back(WriteNext().Good());
  EXPECT_EQ(good, (std::vector<bool>{true, true, false, true, true, false, true}));
  EXPECT_EQ(NextWritableAddress(recorder), 5);
  recorder.ClearFaults();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(WriteNext().Good());
}

// While the process may write no file past a given size, the blocks the recorder took into
// its write cache cannot reach the state file: the drive then refuses further writes and
// SYNCHRONIZE CACHE with a write error, and keeps what it took. Once the file may grow,
// SYNCHRONIZE CACHE writes it all out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit old_{};
  void (*handler_)(int);
};

TEST(WriteCache, BlocksTheStateFileCannotTakeAreRefusedThenWrittenOut) {
  TempDir dir;
  std::string path = dir.File("disc.qmvr");
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.CreateState(path, NewDisc(Medium::CdR)));
  ASSERT_TRUE(SetWriteParameters(recorder, WriteParameters{}).Good());
  uint32_t taken = 0;
  Answer refused;
  {
    // Room for the state and 100 sectors.
    FileSizeLimit limit(64 * 1024 + 100 * 2352);
    for (int i = 0; i < 1000 && refused.status == 0; ++i) {
      Answer a = Write10(recorder, taken, 27, Blocks(taken, 27, 2048, 0x5C));
      if (a.Good())
        taken += 27;
      else
        refused = a;
    }
    EXPECT_TRUE(refused.Refused(3, 0x0C, 0x00)) << SenseText(refused);
    EXPECT_GT(taken, 100u) << "the cache took more than the file could";
    EXPECT_EQ(NextWritableAddress(recorder), taken) << "the refused write changed nothing";
    EXPECT_TRUE(SynchronizeCache(recorder).Refused(3, 0x0C, 0x00));
    EXPECT_EQ(ReadTrack(recorder, 0xFF)[2], 1) << "the track stays open";
  }
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  EXPECT_EQ(ReadTrack(recorder, 1).Be32(24), taken + 2) << "closed with every block taken";
  EXPECT_EQ(Read10(recorder, 0, 27).data, Blocks(0, 27, 2048, 0x5C));
  EXPECT_EQ(Read10(recorder, taken - 27, 27).data, Blocks(taken - 27, 27, 2048, 0x5C));
  ASSERT_TRUE(recorder.SaveState());
  // The export holds them.
  ASSERT_TRUE(recorder.ExportCue(dir.File("disc.bin"), dir.File("disc.cue")));
  std::vector<uint8_t> bin = ReadFile(dir.File("disc.bin"));
  ASSERT_EQ(bin.size(), size_t(taken + 2) * 2352);
  EXPECT_EQ(std::vector<uint8_t>(bin.begin() + 16, bin.begin() + 16 + 2048), Blocks(0, 1, 2048, 0x5C));
  // And so does the disc reopened.
  recorder.Unload();
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(path));
  for (uint32_t lba = 0; lba < taken; lba += 27)
    ASSERT_EQ(Read10(reopened, lba, 27).data, Blocks(lba, 27, 2048, 0x5C)) << lba;
}

TEST_F(Faults, SlowToBecomeReady) {
  recorder.StayNotReady(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(TestUnitReady(recorder).Refused(2, 0x04, 0x01)) << i;
  EXPECT_TRUE(TestUnitReady(recorder).Good());
}

TEST_F(Faults, RefusedCommandsAndMediumType) {
  recorder.RefuseGetConfiguration(true);
  recorder.RefuseReadTrackInformation(true);
  recorder.ReportMediumType(0x12);
  EXPECT_TRUE(GetConfiguration(recorder, 2, 0).Refused(5, 0x20, 0x00));
  EXPECT_TRUE(ReadTrack(recorder, 0xFF).Refused(5, 0x20, 0x00));
  EXPECT_EQ(ModeSense10(recorder, 0x2A)[2], 0x12);
  EXPECT_TRUE(ReadDiscInformation(recorder).Good()) << "other commands as usual";
  recorder.ClearFaults();
  EXPECT_TRUE(GetConfiguration(recorder, 2, 0).Good());
  EXPECT_TRUE(ReadTrack(recorder, 0xFF).Good());
  EXPECT_EQ(ModeSense10(recorder, 0x2A)[2], 0x10);
}

TEST(CommandLog, KeepsEveryCdbWithItsAnswer) {
  VirtualRecorder recorder;
  recorder.KeepCommandLog(true);
  TestUnitReady(recorder);
  Inquiry(recorder);
  auto log = recorder.CommandLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(log[0].status, QM_STATUS_CHECK_CONDITION);
  EXPECT_EQ(log[0].asc, 0x3A);
  EXPECT_EQ(log[1].cdb[0], 0x12);
  EXPECT_EQ(log[1].dataLength, 96u);
  EXPECT_EQ(log[1].status, QM_STATUS_GOOD);
}

// The buffer fills with what is written and empties at the write speed on the platform
// clock. A 1x writer (176 kB/s) and 1 MB of data make real time negligible.
class Buffer : public ::testing::Test {
 protected:
  static Config Slow() {
    Config config;
    config.currentWriteSpeed = 176;
    config.writeSpeeds = {176};
    config.bufferSizeKB = 4096;
    return config;
  }
  void SetUp() override {
    qm_set_clock_instant(1);
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  }
  void TearDown() override { qm_set_clock_instant(0); }
  uint32_t InUse() {
    Answer a = ReadBufferCapacity(recorder);
    EXPECT_TRUE(a.Good());
    EXPECT_EQ(a.Be16(0), 10u);
    EXPECT_EQ(a.Be32(4), 4096u * 1024);
    return a.Be32(4) - a.Be32(8);
  }
  void WriteMegabyte() { ASSERT_TRUE(WriteRun(recorder, uint32_t(NextWritableAddress(recorder)), 512, 2048).Good()); }

  VirtualRecorder recorder{Slow()};
};

TEST_F(Buffer, FillsWithWritesAndDrainsAtTheWriteSpeed) {
  EXPECT_EQ(InUse(), 0u);
  WriteMegabyte();
  uint32_t full = InUse();
  EXPECT_GT(full, 1000000u);
  EXPECT_LE(full, 512u * 2048);
  win::Sleep(3000);  // 3 s at 176 kB/s: 528,000 bytes
  uint32_t later = InUse();
  EXPECT_LT(later, full - 500000);
  EXPECT_GT(later, 0u);
  win::Sleep(10000);
  EXPECT_EQ(InUse(), 0u);
  // SYNCHRONIZE CACHE waits until it is empty.
  WriteMegabyte();
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  EXPECT_EQ(InUse(), 0u);
  // Blocks form: byte 3 bit 0, available length in blocks.
  Answer blocks = In(recorder, Cdb(10, 0x5C).Set(1, 1).Be16(7, 12), 12);
  EXPECT_EQ(blocks[3] & 1, 1);
  EXPECT_EQ(blocks.Be32(8), 4096u * 1024 / 2048);
}

TEST_F(Buffer, DrainsSlowlyOrNotAtAll) {
  recorder.SetBufferDrainPercent(10);
  WriteMegabyte();
  uint32_t full = InUse();
  win::Sleep(3000);  // 52,800 bytes at a tenth of the speed
  EXPECT_GT(InUse(), full - 100000);
  EXPECT_LT(InUse(), full);
  recorder.SetBufferDrainPercent(0);
  uint32_t stuck = InUse();
  win::Sleep(600000);
  EXPECT_EQ(InUse(), stuck);
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  EXPECT_EQ(InUse(), stuck) << "not even on SYNCHRONIZE CACHE";
}

}  // namespace
