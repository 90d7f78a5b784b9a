// qmburn as a person runs it: installed into a prefix, started from a folder of its own,
// with its output, its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/stack.h"

namespace {

using qm::testing::MakeStream;
using qm::testing::Shell;
using qm::testing::ScratchFolder;

namespace fs = std::filesystem;

class QmburnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    std::string output;
    prefix_ = qm::testing::InstallBuild("prefix", &status, &output);
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Runs qmburn with `arguments` in the test's own folder.
  std::string Qmburn(const std::string& arguments, int* status) {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH " + (*prefix_ / "bin/qmburn") + " " + arguments,
               status);
  }
  std::string Stream(const char* target, double seconds, const char* name) {
    std::string path = MakeStream(target, seconds, name);
    if (path.empty()) ADD_FAILURE() << "ffmpeg could not make " << name;
    return path;
  }
  bool Exists(const std::string& file) { return fs::exists(*work_ / file); }

  static ScratchFolder* prefix_;
  std::unique_ptr<ScratchFolder> work_;
};

ScratchFolder* QmburnTest::prefix_ = nullptr;

TEST_F(QmburnTest, HelpForEveryCommand) {
  for (const char* arguments : {"--help", "help", "help vcd", "vcd --help", "drives --help", "media --help",
                                "erase --help"}) {
    int status = -1;
    std::string output = Qmburn(arguments, &status);
    EXPECT_EQ(status, 0) << arguments;
    EXPECT_NE(output.find("usage: qmburn"), std::string::npos) << arguments << ": " << output;
  }
  int status = -1;
  EXPECT_NE(Qmburn("vcd --help", &status).find("ffmpeg -target pal-vcd"), std::string::npos);
}

TEST_F(QmburnTest, DrivesOnAMachineWithoutARecorder) {
  int status = -1;
  std::string output = Qmburn("drives", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("no optical drive found"), std::string::npos) << output;
}

TEST_F(QmburnTest, RecordsAVideoCdImageThatVcdInfoReads) {
  std::string a = Stream("pal-vcd", 2.0, "cli-a.mpg");
  std::string b = Stream("pal-vcd", 1.0, "cli-b.mpg");
  int status = -1;
  std::string output = Qmburn("vcd --image out.cue " + a + " " + b, &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("disc image written: out.cue"), std::string::npos) << output;
  EXPECT_NE(output.find("% writing the MPEG tracks"), std::string::npos) << output;  // plain lines: no terminal
  ASSERT_TRUE(Exists("out.bin"));
  std::string info = Shell("vcd-info -B -f --cue-file " + (*work_ / "out.cue"), &status);
  EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;

  output = Qmburn("media --image out.cue", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("medium        CD-R"), std::string::npos) << output;
  EXPECT_NE(output.find("status        complete"), std::string::npos) << output;
  EXPECT_NE(output.find("3 tracks"), std::string::npos) << output;
}

TEST_F(QmburnTest, WithoutARecorderTheDiscGoesToDiscCue) {
  std::string a = Stream("pal-svcd", 1.0, "cli-s.mpg");
  int status = -1;
  std::string output = Qmburn("vcd --quiet " + a, &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("virtual blank CD-R"), std::string::npos) << output;
  EXPECT_EQ(output.find("% writing"), std::string::npos) << output;  // --quiet
  EXPECT_TRUE(Exists("disc.cue"));
  EXPECT_TRUE(Exists("disc.bin"));
  std::string info = Shell("vcd-info -B -f --cue-file " + (*work_ / "disc.cue"), &status);
  EXPECT_NE(info.find("SVCD detected"), std::string::npos) << info;
}

TEST_F(QmburnTest, ARewritableVirtualDiscIsErased) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image rw.cue --media cd-rw " + a, &status), status), 0);
  std::string output = Qmburn("erase --image rw.cue", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("erased"), std::string::npos) << output;
  output = Qmburn("media --image rw.cue", &status);
  EXPECT_NE(output.find("status        blank"), std::string::npos) << output;

  output = Qmburn("erase --image rw.cue --full", &status);
  EXPECT_EQ(status, 0) << output;
}

TEST_F(QmburnTest, ADiscThatIsNotRewritableIsNotErased) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image r.cue " + a, &status), status), 0);
  std::string output = Qmburn("erase --image r.cue", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("cannot be erased"), std::string::npos) << output;
}

// Each refusal says what to do, exits with 2 and writes nothing.
TEST_F(QmburnTest, RefusalsSayWhatToDoAndWriteNothing) {
  std::string mpeg1 = Stream("pal-vcd", 1.0, "cli-a.mpg");
  std::string mpeg2 = Stream("pal-svcd", 1.0, "cli-s.mpg");
  std::ofstream(*work_ / "notes.txt") << "not a stream\n";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"frobnicate", "unknown command"},
      {"vcd --image out.cue", "name at least one MPEG file"},
      {"vcd --image out.cue --speed fast " + mpeg1, "--speed takes a speed factor"},
      {"vcd --image out.cue --media dvd " + mpeg1, "--media takes cd-r or cd-rw"},
      {"vcd --image out.cue --drive E " + mpeg1, "either --drive or --image"},
      {"drives --full", "has no option --full"},
      {"vcd --image out.cue missing.mpg", "cannot read missing.mpg"},
      {"vcd --image out.cue notes.txt", "ffmpeg -i notes.txt -target pal-vcd"},
      {"vcd --image out.cue " + mpeg1 + " " + mpeg2, "a disc holds only one kind"},
      {"vcd --drive Q " + mpeg1, "no drive at Q:"},
      {"media --drive Q", "no drive at Q:"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string output = Qmburn(c.arguments, &status);
    EXPECT_EQ(status, 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << ": " << output;
    for (const char* file : {"out.cue", "out.bin", "out.qmvr", "disc.cue", "disc.bin", "disc.qmvr"})
      EXPECT_FALSE(Exists(file)) << c.arguments << " wrote " << file;
  }
}

// Installed where its user may not write, qmburn still records: the first track's image
// goes to the temporary folder.
TEST_F(QmburnTest, RecordsWhenTheProgramFolderIsNotWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  ScratchFolder folder("nobody");
  fs::permissions(folder.Path(), fs::perms::all);
  fs::copy_file(a, folder / "a.mpg");
  fs::permissions(folder / "a.mpg", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(prefix_->Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  int status = -1;
  std::string output = Shell("cd " + folder.Path() + " && setpriv --reuid=65534 --regid=65534 --clear-groups env -u "
                             "LD_LIBRARY_PATH TMPDIR=" + folder.Path() + " " + (*prefix_ / "bin/qmburn") +
                             " vcd --quiet --image out.cue a.mpg", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(fs::exists(folder / "out.bin")) << output;
  EXPECT_TRUE(fs::exists(folder / "h.iso")) << output;
  EXPECT_FALSE(fs::exists(*prefix_ / "bin/h.iso"));
}

}  // namespace
