// `qmburn dvd` given what cannot be recorded, and an output place that cannot take the
// image: as with `qmburn vcd`, refused before anything is written, with a clear message
// and the exit status of bad usage, and an earlier disc left as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::ReadFile;
using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

class DvdInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string Qmburn(const std::string& arguments, int* status = nullptr) {
    return qm::testing::RunInstalledQmburn(work_->Path(), arguments, status);
  }
  std::unique_ptr<ScratchFolder> work_;
  std::string videoTs_;
};

// `--image` naming a folder is bad usage (status 2), as `qmburn vcd` says it is.
TEST_F(DvdInputTest, AnImageNamingAFolderIsBadUsage) {
  fs::create_directories(*work_ / "out.iso");
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image out.iso " + videoTs_, &status);
  EXPECT_NE(output.find("out.iso is a folder"), std::string::npos) << output;
  EXPECT_EQ(status, 2) << output;
}

// A file system too small for the image: said before recording, naming the room needed and
// free, and an earlier disc at the path stays whole (`qmburn vcd` does both).
TEST_F(DvdInputTest, AFullFileSystemIsSaidBeforeRecording) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::create_directories(*work_ / "small");
  const std::string small = *work_ / "small";
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{small};
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image small/out.iso " + videoTs_, &status);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(small + "/out.iso")) << output;
  EXPECT_FALSE(fs::exists(small + "/out.qmvr")) << output;
}

// A file of the folder that cannot be read: named, refused with status 2, nothing written.
TEST_F(DvdInputTest, AnUnreadableFileIsRefusedBeforeRecording) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  fs::copy(videoTs_, *work_ / "VIDEO_TS");
  fs::permissions(*work_ / "VIDEO_TS/VTS_01_1.VOB", fs::perms::none);
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image out.iso VIDEO_TS", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("VTS_01_1.VOB"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(*work_ / "out.iso"));
}

// The earlier disc of an image stays whole when the next recording is refused.
TEST_F(DvdInputTest, ARefusedRecordingLeavesTheEarlierDisc) {
  int status = -1;
  ASSERT_EQ((Qmburn("dvd --quiet --image out.iso " + videoTs_, &status), status), 0);
  const std::vector<char> earlier = ReadFile(*work_ / "out.iso");
  const std::string media = Qmburn("media --image out.iso");
  fs::create_directories(*work_ / "bad/VIDEO_TS");
  fs::copy(videoTs_, *work_ / "bad/VIDEO_TS");
  ASSERT_EQ(mkfifo((*work_ / "bad/VIDEO_TS/VTS_01_0.BUP.FIFO").c_str(), 0600), 0);
  std::string output = Qmburn("dvd --quiet --image out.iso bad", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_TRUE(ReadFile(*work_ / "out.iso") == earlier);
  EXPECT_EQ(Qmburn("media --image out.iso"), media);
}

// The DVD job's working image lies in a folder of the run's own under the temporary folder,
// as the CD job's first track does, never beside the program: a run killed mid-way must not
// leave h.udf, h-2.udf, ... in the folder of qmburn (for an installed qmburn, /usr/bin).
// (Found so; mended since on main.)
TEST_F(DvdInputTest, AKilledRecordingLeavesNothingBesideTheProgram) {
  std::string large = qm::testing::MakeDvdVideo(40.0);
  ASSERT_FALSE(large.empty());
  const std::string bin = qm::testing::InstalledPrefix() + "/bin";
  for (int signal : {SIGKILL, SIGINT}) {
    pid_t child = fork();
    if (child == 0) {
      std::signal(SIGINT, SIG_DFL);
      if (chdir(work_->Path().c_str()) != 0) _exit(127);
      execl((bin + "/qmburn").c_str(), "qmburn", "dvd", "--quiet", "--image", "k.iso", large.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (!fs::exists(*work_ / "k.iso") && waitpid(child, &status, WNOHANG) == 0) usleep(20);
    kill(child, signal);
    waitpid(child, &status, 0);
    for (const auto& entry : fs::directory_iterator(bin))
      EXPECT_NE(entry.path().extension(), ".udf") << entry.path() << " left beside the program after signal " << signal;
  }
}

// Ctrl-C stops a DVD recording as it stops a CD's: at a progress report, saying so, with
// the recording's result rather than the signal's status 130, and nothing left behind.
TEST_F(DvdInputTest, CtrlCStopsTheRecordingAndSaysSo) {
  std::string large = qm::testing::MakeDvdVideo(40.0);
  ASSERT_FALSE(large.empty());
  const std::string qmburn = qm::testing::InstalledPrefix() + "/bin/qmburn";
  const std::string log = *work_ / "run.log";
  const std::string temporary = *work_ / "tmp";
  fs::create_directories(temporary);
  pid_t child = fork();
  if (child == 0) {
    std::signal(SIGINT, SIG_DFL);
    setenv("TMPDIR", temporary.c_str(), 1);
    if (chdir(work_->Path().c_str()) != 0 || !std::freopen(log.c_str(), "w", stderr)) _exit(127);
    execl(qmburn.c_str(), "qmburn", "dvd", "--quiet", "--image", "k.iso", large.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (!fs::exists(*work_ / "k.iso") && waitpid(child, &status, WNOHANG) == 0) usleep(20);
  kill(child, SIGINT);
  waitpid(child, &status, 0);
  std::ifstream in(log);
  std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status)) {
    EXPECT_NE(WEXITSTATUS(status), 0);
  }
  EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
  for (const auto& entry : fs::recursive_directory_iterator(temporary))
    ADD_FAILURE() << entry.path() << " left in the temporary folder";
}

// --copy naming the image itself: the metadata copy and the disc would be one file. Refused
// before anything is written, or both written whole; never "disc image written" over an
// image that holds only the metadata.
TEST_F(DvdInputTest, ACopyNamingTheImageIsNotReportedAsADisc) {
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image o.iso --copy o.iso " + videoTs_, &status);
  if (status == 0) {
    int tested = -1;
    Shell("7z t " + (*work_ / "o.iso") + " >/dev/null 2>&1", &tested);
    EXPECT_EQ(tested, 0) << "reported as a disc, but 7z cannot read its files:\n" << output;
  } else {
    EXPECT_EQ(status, 2) << output;
    EXPECT_FALSE(fs::exists(*work_ / "o.iso")) << output;
  }
}

}  // namespace
