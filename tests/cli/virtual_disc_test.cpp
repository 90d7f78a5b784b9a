// The virtual disc's files after what users do to them: two roads recorded into one folder,
// a DVD recording killed half-way and then asked about with `qmburn media`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

class VirtualDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string Qmburn(const std::string& arguments, int* status = nullptr) {
    return qm::testing::RunInstalledQmburn(work_->Path(), arguments, status);
  }
  std::unique_ptr<ScratchFolder> work_;
};

// `qmburn vcd` and `qmburn dvd` with no recorder write ./disc.cue and ./disc.iso: each disc
// keeps a state of its own, so that `media` and `erase` still find the Video-CD after a DVD
// was recorded beside it.
TEST_F(VirtualDiscTest, AVideoCdAndADvdInOneFolderKeepTheirOwnState) {
  for (const char* tool : {"ffmpeg", "dvdauthor", "vcd-info"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string stream = qm::testing::MakeStream("pal-vcd", 4.0, "virtual-disc-pal.mpg");
  std::string videoTs = qm::testing::MakeDvdVideo();
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(videoTs.empty());
  int status = -1;
  std::string output = Qmburn("vcd --quiet " + stream, &status);
  ASSERT_EQ(status, 0) << output;
  output = Qmburn("dvd --quiet " + videoTs, &status);
  ASSERT_EQ(status, 0) << output;
  ASSERT_NE(Shell("vcd-info --no-banner --cue-file " + (*work_ / "disc.cue") + " 2>&1").find("VCD 2.0 detected"),
            std::string::npos);
  output = Qmburn("media --image disc.cue", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("medium        CD-R\n"), std::string::npos) << output;
  EXPECT_NE(output.find("session 1: 2 tracks"), std::string::npos) << output;
  output = Qmburn("media --image disc.iso", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("medium        DVD-R\n"), std::string::npos) << output;
  EXPECT_NE(output.find("status        complete"), std::string::npos) << output;
  // The same with names in capitals, as another system may give them.
  ASSERT_EQ((Qmburn("vcd --quiet --image UP.CUE " + stream, &status), status), 0);
  ASSERT_EQ((Qmburn("dvd --quiet --image UP.ISO " + videoTs, &status), status), 0);
  EXPECT_NE(Qmburn("media --image UP.CUE").find("medium        CD-R\n"), std::string::npos);
  EXPECT_NE(Qmburn("media --image UP.ISO").find("medium        DVD-R\n"), std::string::npos);
}

// A DVD-R recording killed while it writes its reserved track leaves the state saved at the
// reservation (nothing written yet) and the image with the blocks written since. This is
// that state, as such a run leaves it: `media` must show the blocks the image holds as the
// open track's, and must not cut the image. Killed at once after the reservation, the
// image holds nothing and the reserved track still counts, with its session.
TEST_F(VirtualDiscTest, MediaKeepsWhatAKilledDvdRecordingWrote) {
  for (const char* written : {"6959", "0"}) {
    std::ofstream(*work_ / "k.iso.qmvr") << "QM-VIRTUAL-RECORDER-DISC 3\n"
                                        "image k.iso\n"
                                        "medium dvd-r\n"
                                        "capacity 2298496\n"
                                        "write-protected 0\n"
                                        "formatted 0\n"
                                        "finalized 0\n"
                                        "written-end 0\n"
                                        "session 1 0 0 0\n"
                                        "track 1 1 0 0 0 27312 5 1 reserved stored\n"
                                        "end\n";
    const std::uintmax_t blocks = std::stoul(written);
    std::ofstream(*work_ / "k.iso") << std::string(blocks * 2048, 'v');
    int status = -1;
    std::string output = Qmburn("media --image k.iso", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("status        appendable"), std::string::npos) << output;
    EXPECT_NE(output.find("sessions      1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("session 1: 1 track, open"), std::string::npos) << output;
    EXPECT_NE(output.find("recorded " + std::string(6 - std::string(written).size(), ' ') + written), std::string::npos)
        << output;
    EXPECT_EQ(fs::file_size(*work_ / "k.iso"), blocks * 2048);
  }
}

// The same with real runs: SIGKILL at moments through the recording of a DVD folder onto an
// image that held an earlier disc; after each, `media` describes the blocks the image holds
// and leaves them there.
TEST_F(VirtualDiscTest, AfterAKillAtAnyMomentMediaAgreesWithTheDvdImage) {
  for (const char* tool : {"ffmpeg", "dvdauthor"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string small = qm::testing::MakeDvdVideo();
  std::string large = qm::testing::MakeDvdVideo(40.0);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  const std::string qmburn = qm::testing::InstalledPrefix() + "/bin/qmburn";
  const std::string image = *work_ / "k.iso";
  int caught = 0;
  for (int attempt = 0; attempt < 60 && caught < 6; ++attempt) {
    int status = -1;
    ASSERT_EQ((Qmburn("dvd --quiet --image k.iso " + small, &status), status), 0);
    struct stat earlier {};
    ASSERT_EQ(stat(image.c_str(), &earlier), 0);
    pid_t child = fork();
    if (child == 0) {
      if (chdir(work_->Path().c_str()) != 0) _exit(127);
      execl(qmburn.c_str(), "qmburn", "dvd", "--quiet", "--image", "k.iso", large.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits for the new image to replace the earlier one and grow to a size that moves
    // with the attempt, then kills.
    const off_t target = static_cast<off_t>(2048) * 600 * (attempt % 10);
    for (;;) {
      struct stat now {};
      if (stat(image.c_str(), &now) == 0 && now.st_ino != earlier.st_ino && now.st_size > target) break;
      if (waitpid(child, &status, WNOHANG) == child) break;
      usleep(20);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) continue;
    std::uintmax_t held = fs::file_size(image) / 2048;
    ++caught;
    std::string output = Qmburn("media --image k.iso", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(fs::file_size(image) / 2048, held) << "media cut the image:\n" << output;
    if (held > 0 && output.find("status        appendable") != std::string::npos) {
      std::string count = std::to_string(held);
      EXPECT_NE(output.find("recorded " + std::string(count.size() < 6 ? 6 - count.size() : 0, ' ') + count),
                std::string::npos)
          << "the image holds " << held << " blocks:\n" << output;
    }
  }
  if (caught == 0) GTEST_SKIP() << "no run was caught in the middle";
}

}  // namespace
