// qmvr: new, info and export of a disc file, and run, which presents the disc's drive to a
// program as /dev/sr0 and /dev/sg0 (checked by drive_probe through the Linux interface).
#include <gtest/gtest.h>

#include <string>

#include "tests/recorder/mmc.h"

namespace {

using namespace mmc;
using qm::recorder::DiscDescription;
using qm::recorder::Medium;
using qm::recorder::NewDisc;

// The arguments are pasted into one command line as they stand, so callers quote whatever must
// stay a single word, and a temporary path containing a space would be split.
std::string Qmvr(const std::string& arguments, int* status) {
  return RunTool(std::string(QMVR_PATH) + " " + arguments, status);
}

TEST(Qmvr, NewInfoAndExport) {
  TempDir dir;
  std::string disc = dir.File("plus.qmvr");
  int status = -1;
  Qmvr("new --media dvd+rw " + disc, &status);
  ASSERT_EQ(status, 0);
  std::string info = Qmvr("info " + disc, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(info.find("dvd+rw, blank, 2295104 blocks"), std::string::npos) << "a new DVD+RW is unformatted: " << info;
  // A disc file is never replaced.
  std::string before = ReadText(disc);
  Qmvr("new --media cd-r " + disc, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadText(disc), before);
  // Status 2 answers a request that is wrong in itself, such as an unknown medium or command;
  // status 1 answers a valid request that the disc file's state rules out.
  Qmvr("new --media cd-rom " + dir.File("rom.qmvr"), &status);
  EXPECT_EQ(status, 2) << "not a recordable medium";
  Qmvr("export " + disc + " " + dir.File("out.iso"), &status);
  EXPECT_EQ(status, 1) << "nothing recorded";
  // The disc is as blank as for the .iso export, yet the status is 2, so the output name's ending
  // is judged before the disc's contents.
  Qmvr("export " + disc + " " + dir.File("out.img"), &status);
  EXPECT_EQ(status, 2);
  Qmvr("frobnicate", &status);
  EXPECT_EQ(status, 2);
}

TEST(Qmvr, RunPresentsTheDriveToTheProgramAndWhatItStarts) {
  TempDir dir;
  std::string disc = dir.File("disc.qmvr");
  {
    // The inner scope ends the recorder before qmvr opens the same disc, whose files one recorder
    // holds at a time.
    VirtualRecorder recorder;
    ASSERT_TRUE(recorder.CreateState(disc, NewDisc(Medium::DvdPlusRw)));
    ASSERT_TRUE(WriteRun(recorder, 0, 64, 2048, 0x5A).Good());
  }
  int status = -1;
  std::string output = Qmvr("run " + disc + " -- " + QMVR_PROBE_PATH, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // Empty output would also contain no FAIL, so this line shows that the probe got past its exec.
  EXPECT_NE(output.find("ok after exec the inherited descriptor is the drive"), std::string::npos) << output;
}

TEST(Qmvr, RunSavesTheDiscAndEndsWithTheProgramsStatus) {
  TempDir dir;
  std::string disc = dir.File("disc.qmvr");
  int status = -1;
  Qmvr("new --media cd-r " + disc, &status);
  ASSERT_EQ(status, 0);
  Qmvr("run " + disc + " -- sh -c 'exit 3'", &status);
  EXPECT_EQ(status, 3);
  // Single quotes leave $$ to the inner sh, which therefore kills itself; SIGTERM is 15, giving
  // 143.
  Qmvr("run " + disc + " -- sh -c 'kill -TERM $$'", &status);
  EXPECT_EQ(status, 128 + 15);
  Qmvr("run " + disc + " -- " + dir.File("no-such-program"), &status);
  EXPECT_EQ(status, 127);
  Qmvr("run " + dir.File("missing.qmvr") + " -- true", &status);
  EXPECT_EQ(status, 1);
  // No socket folder is left behind in the temporary folder qmvr was given.
  std::string tmp = dir.File("tmp");
  std::filesystem::create_directories(tmp);
  RunTool("TMPDIR=" + tmp + " " + QMVR_PATH + " run " + disc + " -- true", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
