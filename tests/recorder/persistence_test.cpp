// The disc lives in a state file: a later run reopens it to append, inspect or erase.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/recorder/mmc.h"

namespace {

using namespace mmc;
using qm::recorder::DiscStatus;
using qm::recorder::Medium;
using qm::recorder::NewDisc;

void UseForm1(VirtualRecorder& r, uint8_t multiSession) {
  WriteParameters p;
  p.dataBlockType = 10;
  p.sessionFormat = 0x20;
  p.multiSession = multiSession;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
}

class Persistence : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("disc.qmvr");
};

TEST_F(Persistence, ReopenedDiscAppendsASecondSession) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdR)));
    EXPECT_EQ(first.StatePath(), path);
    UseForm1(first, 3);
    ASSERT_TRUE(WriteRun(first, 0, 900, 2048, 0x11).Good());
    ASSERT_TRUE(SynchronizeCache(first).Good());
    ASSERT_TRUE(CloseSession(first).Good());
  }
  uint32_t second = 902 + 11400;
  {
    VirtualRecorder later;
    ASSERT_TRUE(later.OpenState(path));
    Answer disc = ReadDiscInformation(later);
    EXPECT_EQ(disc[2] & 0x0F, 0x01) << "appendable";
    EXPECT_EQ(NextWritableAddress(later), second);
    EXPECT_EQ(Read10(later, 450, 1).data, Blocks(450, 1, 2048, 0x11));
    UseForm1(later, 0);
    ASSERT_TRUE(WriteRun(later, second, 100, 2048, 0x22).Good());
    ASSERT_TRUE(SynchronizeCache(later).Good());
    ASSERT_TRUE(CloseSession(later).Good());
  }
  VirtualRecorder inspect;
  ASSERT_TRUE(inspect.OpenState(path));
  qm::recorder::DiscSummary summary = inspect.Summary();
  EXPECT_EQ(summary.status, DiscStatus::Complete);
  ASSERT_EQ(summary.sessions.size(), 2u);
  ASSERT_EQ(summary.tracks.size(), 2u);
  EXPECT_EQ(summary.tracks[1].start, second);
  EXPECT_EQ(summary.tracks[1].session, 2);
  EXPECT_NE(Describe(summary).find("session 2 closed"), std::string::npos) << Describe(summary);
  EXPECT_EQ(Read10(inspect, second + 99, 1).data, Blocks(second + 99, 1, 2048, 0x22));
  Answer full = ReadToc(inspect, 2);
  EXPECT_EQ(full[3], 2) << "both sessions in the full TOC";
}

TEST_F(Persistence, AnOpenTrackIsContinuedAfterReopening) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdR)));
    UseForm1(first, 0);
    ASSERT_TRUE(WriteRun(first, 0, 100, 2048).Good());
  }
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(NextWritableAddress(later), 100);
  UseForm1(later, 0);
  ASSERT_TRUE(WriteRun(later, 100, 50, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(later).Good());
  EXPECT_EQ(ReadTrack(later, 1).Be32(24), 152u);
  EXPECT_EQ(Read10(later, 99, 2).data, Blocks(99, 2, 2048));
}

TEST_F(Persistence, ErasedDiscStaysErased) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdRw)));
    UseForm1(first, 0);
    ASSERT_TRUE(WriteRun(first, 0, 200, 2048).Good());
    ASSERT_TRUE(CloseSession(first).Good());
  }
  {
    VirtualRecorder eraser;
    ASSERT_TRUE(eraser.OpenState(path));
    ASSERT_TRUE(Blank(eraser, 0).Good());
  }
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(later.Summary().status, DiscStatus::Blank);
  EXPECT_EQ(NextWritableAddress(later), 0);
}

TEST_F(Persistence, LargeDiscCostsOnlyWhatWasRecorded) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::DvdPlusRw)));
    ASSERT_TRUE(Write10(first, 2000000, 16, Blocks(2000000, 16, 2048)).Good());
    ASSERT_TRUE(Write10(first, 0, 16, Blocks(0, 16, 2048)).Good());
  }
  // The sectors are kept once, in the image beside the state, at their places.
  struct stat info {};
  ASSERT_EQ(stat(dir.File("disc.iso").c_str(), &info), 0);
  EXPECT_GT(info.st_size, 4000000000LL) << "the sectors sit at their places";
  EXPECT_LT(info.st_blocks * 512LL, 16LL << 20) << "a sparse file";
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_LT(info.st_blocks * 512LL, 64LL << 10) << "the state holds the layout alone";
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(Read10(later, 2000015, 1).data, Blocks(2000015, 1, 2048));
  EXPECT_EQ(Read10(later, 1000000, 1).data, std::vector<uint8_t>(2048, 0));
}

TEST_F(Persistence, BadFilesAreRefusedAndLoseNothing) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  // An existing file is not replaced.
  { std::ofstream(path) << "precious"; }
  qm::recorder::Result created = recorder.CreateState(path, NewDisc(Medium::CdR));
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadText(path), "precious");
  // Not a disc; a damaged disc; a missing one.
  EXPECT_FALSE(recorder.OpenState(path));
  std::string damaged = dir.File("damaged.qmvr");
  {
    VirtualRecorder writer;
    ASSERT_TRUE(writer.CreateState(damaged, NewDisc(Medium::DvdMinusR)));
  }
  std::vector<uint8_t> bytes = ReadFile(damaged);
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("capacity ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "kapacity ");
  { std::ofstream(damaged, std::ios::binary) << text; }
  qm::recorder::Result opened = recorder.OpenState(damaged);
  EXPECT_FALSE(opened);
  EXPECT_NE(opened.error.find("damaged"), std::string::npos) << opened.error;
  // A session without its track.
  std::string trackless = dir.File("trackless.qmvr");
  {
    VirtualRecorder writer;
    qm::recorder::DiscDescription appendable = NewDisc(Medium::CdR);
    appendable.status = DiscStatus::Appendable;
    ASSERT_TRUE(writer.CreateState(trackless, appendable));
  }
  bytes = ReadFile(trackless);
  text.assign(bytes.begin(), bytes.end());
  at = text.find("track 1 ");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, text.find('\n', at) + 1 - at);
  { std::ofstream(trackless, std::ios::binary) << text; }
  qm::recorder::Result sessionOnly = recorder.OpenState(trackless);
  EXPECT_FALSE(sessionOnly);
  EXPECT_NE(sessionOnly.error.find("session 1"), std::string::npos) << sessionOnly.error;
  EXPECT_FALSE(recorder.OpenState(dir.File("missing.qmvr")));
  // A disc of the first state file format (CD blocks without their sync, header and EDC).
  std::string older = dir.File("older.qmvr");
  { std::ofstream(older, std::ios::binary) << "QM-VIRTUAL-RECORDER-DISC 1\nmedium cd-r\ncapacity 359849\n" << '\0'; }
  qm::recorder::Result format1 = recorder.OpenState(older);
  EXPECT_FALSE(format1);
  EXPECT_NE(format1.error.find("earlier"), std::string::npos) << format1.error;
  // The loaded disc is still there.
  EXPECT_EQ(recorder.Summary().medium, Medium::CdR);
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  EXPECT_FALSE(recorder.CreateState(dir.File("none.qmvr"), NewDisc(Medium::None)));
}

}  // namespace
