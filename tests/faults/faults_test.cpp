// The fault matrix, end to end: qmburn records onto the virtual recorder with a fault
// injected (QMBURN_FAULTS, see cli/faults.cpp) and ends with the job's documented result
// code (cdjob/cd_burn_job.h) or qmburn's own exit status, and a message that says what
// happened. Every run is bounded by a time-out, and qmburn is the sanitized build, so a
// hang, a crash or a leak fails the case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::MakeStream;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

// Exit statuses: the job's result codes, and qmburn's own.
constexpr int kSucceeded = 0, kFailure = 1, kRecorderNotReady = 9, kFirstTrackFailed = 10, kMpegTrackFailed = 11,
              kVerifyFailed = 3;

class FaultMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = qm::testing::InstallBuild("faults-prefix", &installStatus_, &installOutput_);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    // Checked here, not in the suite's set-up: a failed install fails every case.
    ASSERT_EQ(installStatus_, 0) << installOutput_;
    if (!qm::testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    work_ = std::make_unique<ScratchFolder>("faults");
    stream_ = MakeStream("ntsc-vcd", 1.0, "faults.mpg");
    ASSERT_FALSE(stream_.empty());
    fs::copy_file(stream_, *work_ / "a.mpg");
    fs::copy_file(stream_, *work_ / "b.mpg");
  }

  // qmburn COMMAND in the test's folder with the faults and a limit of its files' size (KB,
  // 0: none); its output and error lines, and the exit status.
  std::string Run(const std::string& command, const std::string& faults, const std::string& arguments, int* status,
                  int fileLimitKb = 0) {
    std::string limit = fileLimitKb ? "ulimit -f " + std::to_string(fileLimitKb) + "; " : "";
    return Shell("cd " + work_->Path() + " && " + limit + "env -u LD_LIBRARY_PATH QMBURN_FAULTS='" + faults +
                     "' timeout 300 " + (*prefix_ / "bin/qmburn") + " " + command + " --quiet " + arguments + " 2>&1",
                 status);
  }
  std::string Record(const std::string& faults, const std::string& arguments, int* status, int fileLimitKb = 0) {
    return Run("vcd", faults, arguments, status, fileLimitKb);
  }

  static ScratchFolder* prefix_;
  static inline int installStatus_ = -1;
  static inline std::string installOutput_;
  std::unique_ptr<ScratchFolder> work_;
  std::string stream_;
};

ScratchFolder* FaultMatrix::prefix_ = nullptr;

struct FaultCase {
  const char* name;
  std::string faults;
  std::string arguments;
  int status;
  const char* message;  // a line of what qmburn said
};

TEST_F(FaultMatrix, EachFaultEndsWithItsResultAndSaysWhatHappened) {
  const std::string a = *work_ / "a.mpg", b = *work_ / "b.mpg";
  const FaultCase cases[] = {
      {"a write failing once", "fail-writes=1", "--image out.cue a.mpg", kSucceeded, "disc image written"},
      // Aborted commands are tried again, 16 times in all; a write error is not.
      {"a write aborted 15 times", "fail-writes=15,write-sense=B/00/00", "--image out.cue a.mpg", kSucceeded,
       "disc image written"},
      {"a write error", "fail-writes=2", "--image out.cue a.mpg", kFirstTrackFailed,
       "writing the first track failed (result 10)"},
      {"a write failing forever", "fail-writes=forever", "--image out.cue a.mpg", kFirstTrackFailed,
       "writing the first track failed (result 10)"},
      {"a drive slow to become ready", "not-ready=30", "--image out.cue a.mpg", kSucceeded, "disc image written"},
      // Given up after 8 minutes on the platform's clock, which qmburn makes instant here.
      {"a drive that never becomes ready", "not-ready=100000000", "--image out.cue a.mpg", kRecorderNotReady,
       "The recorder did not become ready within 8 minutes"},
      {"GET CONFIGURATION refused", "refuse=get-configuration", "--image out.cue a.mpg", kSucceeded,
       "disc image written"},
      {"READ TRACK INFORMATION refused", "refuse=read-track-information", "--image out.cue a.mpg", kSucceeded,
       "disc image written"},
      {"MODE SELECT refused", "refuse=mode-select", "--image out.cue a.mpg", kFirstTrackFailed,
       "writing the first track failed (result 10)"},
      {"a buffer that never drains", "drain=0", "--image out.cue a.mpg", kSucceeded, "disc image written"},
      {"an unwritable output folder", "", "--image a.mpg/out.cue a.mpg", kFailure, "qmburn: "},
      {"a source that shrinks", "shrink=" + a, "--image out.cue a.mpg", kMpegTrackFailed,
       "a.mpg changed while the disc was being recorded"},
      {"a source that vanishes", "vanish=" + b, "--image out.cue a.mpg b.mpg", kMpegTrackFailed,
       "b.mpg went away while the disc was being recorded"},
      // The drive is slow, so that the wait reports while the recorder is not ready yet.
      {"cancelled while waiting for the recorder", "not-ready=8,interrupt=2", "--image out.cue a.mpg",
       kRecorderNotReady, "the recording was interrupted"},
      {"cancelled in the first track", "interrupt=3", "--image out.cue a.mpg", kFirstTrackFailed,
       "the recording was interrupted"},
      {"cancelled in the MPEG tracks", "interrupt=4", "--image out.cue a.mpg", kMpegTrackFailed,
       "the recording was interrupted"},
      // The session is closed when the finishing waits begin: the disc is complete.
      {"cancelled while finishing", "interrupt=5", "--image out.cue a.mpg", kSucceeded, "disc image written"},
  };
  for (const FaultCase& c : cases) {
    fs::copy_file(stream_, a, fs::copy_options::overwrite_existing);
    fs::copy_file(stream_, b, fs::copy_options::overwrite_existing);
    int status = -1;
    std::string output = Record(c.faults, c.arguments, &status);
    EXPECT_EQ(status, c.status) << c.name << "\n" << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << "\n" << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << c.name << "\n" << output;
  }
}

// The sector writer's decisions on both roads, by the sense the refused writes answer: a
// drive becoming ready or busy with a long write is waited for (far beyond the 16 attempts
// of a CD write), a passing fault is tried again by the road's rules, and a medium error or
// a refused field or address ends the recording at once, with the sense named. (A refused
// write reaches the drive twice, in both pass-through forms.)
TEST_F(FaultMatrix, WriteFailuresAreWaitedForRetriedOrFatalAsTheSenseSays) {
  if (!qm::testing::HaveTool("dvdauthor")) GTEST_SKIP() << "no dvdauthor";
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(videoTs.empty());
  struct Case {
    const char* faults;
    bool recorded;
    const char* message;  // of a failure: the sense and what it means
  };
  const Case cases[] = {
      {"fail-writes=2", false, "sense 3/0C/00 (medium error: write error)"},
      {"fail-writes=2,write-sense=5/24/00", false, "sense 5/24/00 (illegal request: invalid field in CDB)"},
      {"fail-writes=2,write-sense=5/21/02", false, "sense 5/21/02 (illegal request: invalid address for write)"},
      {"fail-writes=2,write-sense=5/21/00", false, "sense 5/21/00 (illegal request: logical block address out of range)"},
      {"fail-writes=2,write-sense=3/11/00", false, "sense 3/11/00 (medium error: unrecovered read error)"},
      {"fail-writes=60,write-sense=2/04/08", true, nullptr},
      {"fail-writes=60,write-sense=2/04/01", true, nullptr},
      {"fail-writes=60,write-sense=2/04/07", true, nullptr},
      {"fail-writes=3,write-sense=B/00/00", true, nullptr},
      {"fail-writes=3,write-sense=6/29/00", true, nullptr},
      {"fail-writes=forever,write-sense=2/04/08", false,
       "the drive was still not ready after 8 minutes (sense 2/04/08 (not ready: long write in progress))"},
      {"fail-writes=forever,write-sense=B/00/00", false, "sense B/00/00 (aborted command"},
  };
  for (const Case& c : cases) {
    for (const char* road : {"vcd", "dvd"}) {
      const bool cd = std::string(road) == "vcd";
      int status = -1;
      const std::string output =
          cd ? Record(c.faults, "--image out.cue a.mpg", &status) : Run("dvd", c.faults, "--image out.iso " + videoTs, &status);
      const std::string what = std::string(road) + " with " + c.faults + "\n" + output;
      if (c.recorded) {
        EXPECT_EQ(status, kSucceeded) << what;
        EXPECT_NE(output.find("disc image written"), std::string::npos) << what;
        EXPECT_EQ(output.find("were not written"), std::string::npos) << what;
      } else {
        EXPECT_EQ(status, cd ? kFirstTrackFailed : kFailure) << what;
        EXPECT_NE(output.find(c.message), std::string::npos) << what;
        EXPECT_NE(output.find(" not written: "), std::string::npos) << what;
      }
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << what;
    }
  }
}

// The first track's image over the file-size limit (1 MB of its 1.8): the write fails and
// says why, and the recording stops before anything reaches the disc.
TEST_F(FaultMatrix, AFullDiskWhileWritingTheFirstTrackImage) {
  int status = -1;
  std::string output = Record("", "--image out.cue a.mpg", &status, 1024);
  EXPECT_EQ(status, kFirstTrackFailed) << output;
  EXPECT_NE(output.find("Write ISO File Fail! File too large"), std::string::npos) << output;
  EXPECT_NE(output.find("writing the first track failed (result 10)"), std::string::npos) << output;
  EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
}

// The virtual disc on a file system without room for it (a 2 MB tmpfs, where the machine
// lets root mount one): qmburn names the image that would not fit and the reason before
// anything is recorded.
TEST_F(FaultMatrix, AFullDiskUnderTheVirtualDiscAndItsExport) {
  const std::string small = *work_ / "small";
  fs::create_directory(small);
  int status = -1;
  Shell("mount -t tmpfs -o size=2m tmpfs " + small + " 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::string output = Record("", "--image " + small + "/out.cue a.mpg", &status);
  bool nothingWritten = fs::is_empty(small);
  Shell("umount " + small);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find(small + "/out.bin: No space left on device"), std::string::npos) << output;
  EXPECT_EQ(output.find("Write Sector"), std::string::npos) << output;
  EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
  EXPECT_TRUE(nothingWritten);
}

// --verify reads the disc back: clean, it says so; with one block changed after recording,
// it names the sector and the source, and fails.
TEST_F(FaultMatrix, VerifyCatchesACorruptedSector) {
  int status = -1;
  std::string output = Record("", "--image out.cue --verify a.mpg", &status);
  EXPECT_EQ(status, kSucceeded) << output;
  EXPECT_NE(output.find("verified: every sector reads back as recorded"), std::string::npos) << output;

  // The first MPEG track starts at 1052; its data behind 30 front-margin sectors.
  output = Record("corrupt=1100", "--image out.cue --verify a.mpg", &status);
  EXPECT_EQ(status, kVerifyFailed) << output;
  EXPECT_NE(output.find("sector 1100 differs from a.mpg, pack 18, first at byte 100"),
            std::string::npos)
      << output;

  output = Record("corrupt=16", "--image out.cue --verify a.mpg", &status);
  EXPECT_EQ(status, kVerifyFailed) << output;
  EXPECT_NE(output.find("sector 16 differs from the first track's image"), std::string::npos) << output;
  EXPECT_NE(output.find("image sector 16, first at byte 100"), std::string::npos) << output;
}

// qmburn dvd --verify reads the DVD back with READ(10): clean, it says so; a changed sector
// of a title's video, or of the volume's ISO 9660 descriptor, is named and fails the run.
TEST_F(FaultMatrix, DvdVerifyCatchesACorruptedSector) {
  if (!qm::testing::HaveTool("dvdauthor") || !qm::testing::HaveTool("isoinfo")) GTEST_SKIP() << "no dvdauthor or isoinfo";
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(videoTs.empty());
  int status = -1;
  std::string output = Run("dvd", "", "--image out.iso --verify " + videoTs, &status);
  ASSERT_EQ(status, kSucceeded) << output;
  EXPECT_NE(output.find("verified: every sector reads back as recorded"), std::string::npos) << output;

  // Where the disc holds the first title's video, as isoinfo reads the exported image.
  const auto listing = qm::testing::IsoListing(*work_ / "out.iso");
  const auto vob = listing.find("/VIDEO_TS/VTS_01_1.VOB");
  ASSERT_NE(vob, listing.end());
  const long sector = vob->second.first + 1;
  output = Run("dvd", "corrupt=" + std::to_string(sector), "--image out.iso --verify " + videoTs, &status);
  EXPECT_EQ(status, kVerifyFailed) << output;
  EXPECT_NE(output.find("sector " + std::to_string(sector) + " differs from " + videoTs + "/VTS_01_1.VOB, its sector 1, "
                        "first at byte 124"),
            std::string::npos)
      << output;

  output = Run("dvd", "corrupt=16", "--image out.iso --verify " + videoTs, &status);
  EXPECT_EQ(status, kVerifyFailed) << output;
  EXPECT_NE(output.find("sector 16 differs from the metadata image"), std::string::npos) << output;
}

// Ctrl-C during qmburn dvd (SIGINT raised at the first progress report of a stage): while
// the metadata image is built nothing reaches the disc and an earlier --copy stays as it
// was; while the files' data is written the disc keeps what was written, and `media`
// describes exactly what the image holds. Either way qmburn says so and fails.
TEST_F(FaultMatrix, DvdInterruptedInEachStageSaysSoAndKeepsTheDiscConsistent) {
  if (!qm::testing::HaveTool("dvdauthor")) GTEST_SKIP() << "no dvdauthor";
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(videoTs.empty());
  struct Case {
    const char* stage;
    bool discWritten;
  };
  for (const Case& c : {Case{"6", false}, Case{"7", true}}) {
    SCOPED_TRACE(c.stage);
    fs::remove(*work_ / "out.iso");
    fs::remove(*work_ / "out.iso.qmvr");
    const std::string copy = *work_ / "copy.img";
    std::ofstream(copy, std::ios::binary) << "earlier";
    int status = -1;
    std::string output = Run("dvd", std::string("interrupt=") + c.stage, "--image out.iso --copy copy.img " + videoTs,
                             &status);
    EXPECT_EQ(status, kFailure) << output;
    EXPECT_NE(output.find("qmburn: the recording was interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(copy + ".part")) << output;
    if (!c.discWritten) {
      std::vector<char> kept = qm::testing::ReadFile(copy);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
      EXPECT_FALSE(fs::exists(*work_ / "out.iso")) << "a disc that nothing reached is not made";
      continue;
    }
    std::string media = Run("media", "", "--image out.iso", &status);
    ASSERT_EQ(status, 0) << media;
    const std::string recorded = "recorded ";
    const std::size_t at = media.find(recorded);
    ASSERT_NE(at, std::string::npos) << "an open, incomplete track\n" << media;
    const long blocks = std::stol(media.substr(at + recorded.size()));
    EXPECT_GT(blocks, 0) << media;
    EXPECT_EQ(static_cast<long>(fs::file_size(*work_ / "out.iso")), blocks * 2048) << media;
  }
}

}  // namespace
