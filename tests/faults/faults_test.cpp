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
  // `environment`: further VAR=value words for qmburn's environment.
  std::string Run(const std::string& command, const std::string& faults, const std::string& arguments, int* status,
                  int fileLimitKb = 0, const std::string& environment = "") {
    std::string limit = fileLimitKb ? "ulimit -f " + std::to_string(fileLimitKb) + "; " : "";
    return Shell("cd " + work_->Path() + " && " + limit + "env -u LD_LIBRARY_PATH QMBURN_FAULTS='" + faults + "' " +
                     environment + " timeout 300 " + (*prefix_ / "bin/qmburn") + " " + command + " --quiet " +
                     arguments + " 2>&1",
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

// Stopped in the MPEG tracks, a Video-CD is a disc with an open session (MMC: disc status
// incomplete): `media` says it is appendable, lists the tracks recorded with their session
// open, and puts the next address behind them.
TEST_F(FaultMatrix, ACdCancelledInTheMpegTracksIsDescribedAsTheHalfWrittenDiscItIs) {
  int status = -1;
  std::string output = Record("interrupt=4", "--image out.cue a.mpg b.mpg", &status);
  ASSERT_EQ(status, kMpegTrackFailed) << output;
  std::string media = Run("media", "", "--image out.cue", &status);
  ASSERT_EQ(status, 0) << media;
  EXPECT_NE(media.find("status        appendable"), std::string::npos) << media;
  EXPECT_EQ(media.find("blank"), std::string::npos) << media;
  EXPECT_NE(media.find("sessions      1\n  session 1: 2 tracks, open\n"), std::string::npos) << media;
  const std::string next = "next address  ";
  const std::size_t at = media.find(next);
  ASSERT_NE(at, std::string::npos) << media;
  // The second track starts at 1052 (900 + 2 run-out + 150 pre-gap, as the first-track layout has it).
  EXPECT_NE(media.find("track  2  start   1052"), std::string::npos) << media;
  EXPECT_GT(std::stol(media.substr(at + next.size())), 1052) << media;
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

// One block damaged after the recording (corrupt=LBA: byte 124 of the raw sector, byte 100
// of a Mode 2 sector's user data), and the message that must name it.
struct Damage {
  const char* region;
  long sector;
  std::string message;
};

// --verify reads every sector of the Video-CD back. A clean disc of two MPEG tracks passes,
// naming the sectors compared; a block damaged anywhere the recording put one — the first
// track, the recorder's run-out and pre-gap between tracks, a front margin, the data, a rear
// margin, a trailing sector, the last run-out — fails the run with exit status 3 and names
// the sector and what it should hold. The layout is the Video-CD's: the first track at 0
// (900 sectors), each MPEG track at 1052 and then 377 sectors after the previous one's data,
// as 30 front-margin sectors, one sector per 2324-byte pack, 45 rear-margin and 150 trailing
// sectors; between tracks 2 run-out and 150 pre-gap sectors (track-at-once).
TEST_F(FaultMatrix, VerifyNamesADamagedSectorInEveryRegionOfAVideoCd) {
  const long packs = static_cast<long>(fs::file_size(*work_ / "a.mpg") / 2324);
  const long data = 1052 + 30, rear = data + packs, trailing = rear + 45, second = 1052 + packs + 377;
  const long runOut = second + 225 + packs;
  int status = -1;
  std::string output = Record("", "--image out.cue --verify a.mpg b.mpg", &status);
  ASSERT_EQ(status, kSucceeded) << output;
  EXPECT_NE(output.find("verified: sectors 0 to " + std::to_string(runOut + 1) + " read back as recorded"),
            std::string::npos)
      << output;

  const std::string gapBeforeA = "the run-out and pre-gap before the track of a.mpg";
  const Damage cases[] = {
      {"the first track", 16, "sector 16 differs from the first track's image"},
      {"the first track's run-out", 900, "sector 900 differs from " + gapBeforeA},
      {"a pre-gap", 1051, "sector 1051 differs from " + gapBeforeA},
      {"a front margin", 1052, "sector 1052 differs from the front margin of the track of a.mpg, first at byte 100"},
      {"a data sector", 1100, "sector 1100 differs from a.mpg, pack 18, first at byte 100"},
      {"the last data sector", rear - 1,
       "sector " + std::to_string(rear - 1) + " differs from a.mpg, pack " + std::to_string(packs - 1)},
      {"a rear margin", rear, "sector " + std::to_string(rear) + " differs from the rear margin of the track of a.mpg"},
      {"the last rear-margin sector", trailing - 1,
       "sector " + std::to_string(trailing - 1) + " differs from the rear margin of the track of a.mpg"},
      {"a trailing sector", trailing + 149,
       "sector " + std::to_string(trailing + 149) + " differs from the trailing sectors of the track of a.mpg"},
      {"the pre-gap of the second MPEG track", second - 1,
       "sector " + std::to_string(second - 1) + " differs from the run-out and pre-gap before the track of b.mpg"},
      {"the data of the second MPEG track", second + 30,
       "sector " + std::to_string(second + 30) + " differs from b.mpg, pack 0, first at byte 100"},
      {"the last run-out", runOut + 1,
       "sector " + std::to_string(runOut + 1) + " differs from the run-out of the last track"},
  };
  for (const Damage& c : cases) {
    output = Record("corrupt=" + std::to_string(c.sector), "--image out.cue --verify a.mpg b.mpg", &status);
    EXPECT_EQ(status, kVerifyFailed) << c.region << "\n" << output;
    EXPECT_NE(output.find("qmburn: verify: " + c.message), std::string::npos) << c.region << "\n" << output;
    EXPECT_EQ(output.find("verified:"), std::string::npos) << c.region << "\n" << output;
  }
}

// The volume size of an ISO 9660 image as isoinfo reads its primary descriptor; 0 when it
// cannot.
long IsoVolumeSectors(const std::string& image) {
  const std::string info = Shell("isoinfo -d -i " + image);
  const std::string key = "Volume size is: ";
  const std::size_t at = info.find(key);
  return at == std::string::npos ? 0 : std::stol(info.substr(at + key.size()));
}

// qmburn dvd --verify reads every sector of the volume back. A DVD-Video whose VIDEO_TS also
// holds names that are not 8.3 (.DS_Store, ._VTS_01_1.VOB, readme-first.txt: the ISO 9660
// side gives them other names) verifies. A block damaged anywhere the recording wrote —
// the metadata image, a file's data, the padding after a file, the end of the volume, its
// closing anchor on the last sector (UDF 2.2.3) — fails the run and is named; where the
// files and the volume's end lie, isoinfo reads from the exported image.
TEST_F(FaultMatrix, DvdVerifyNamesADamagedSectorInEveryRegionOfTheVolume) {
  if (!qm::testing::HaveTool("dvdauthor") || !qm::testing::HaveTool("isoinfo")) GTEST_SKIP() << "no dvdauthor or isoinfo";
  const std::string made = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(made.empty());
  fs::create_directories(*work_ / "dvd");
  fs::copy(made, *work_ / "dvd/VIDEO_TS", fs::copy_options::recursive);
  for (const char* name : {".DS_Store", "._VTS_01_1.VOB", "readme-first.txt"})
    std::ofstream(*work_ / ("dvd/VIDEO_TS/" + std::string(name)), std::ios::binary) << "not DVD-Video: " << name;
  int status = -1;
  std::string output = Run("dvd", "", "--image out.iso --verify dvd", &status);
  ASSERT_EQ(status, kSucceeded) << output;
  EXPECT_NE(output.find("verified: sectors 0 to "), std::string::npos) << output;
  const auto files = std::distance(fs::directory_iterator(*work_ / "dvd/VIDEO_TS"), fs::directory_iterator());
  EXPECT_NE(output.find("the data of the " + std::to_string(files) + " files"), std::string::npos) << output;

  const auto listing = qm::testing::IsoListing(*work_ / "out.iso");
  const auto vob = listing.find("/VIDEO_TS/VTS_01_1.VOB"), ifo = listing.find("/VIDEO_TS/VIDEO_TS.IFO"),
             bup = listing.find("/VIDEO_TS/VIDEO_TS.BUP");
  ASSERT_TRUE(vob != listing.end() && ifo != listing.end() && bup != listing.end());
  const long padding = ifo->second.first + (ifo->second.second + 2047) / 2048;
  ASSERT_LT(padding, bup->second.first) << "the IFO's spare sector lies before its backup";
  const long volume = IsoVolumeSectors(*work_ / "out.iso");
  ASSERT_GT(volume, vob->second.first);
  const Damage cases[] = {
      {"the metadata image", 16, "sector 16 differs from the metadata image"},
      {"a file's data", vob->second.first + 1,
       "sector " + std::to_string(vob->second.first + 1) + " differs from dvd/VIDEO_TS/VTS_01_1.VOB, its sector 1, "
       "first at byte 124"},
      {"the padding after a file", padding,
       "sector " + std::to_string(padding) + " differs from the padding after dvd/VIDEO_TS/VIDEO_TS.IFO"},
      {"the end of the volume", volume - 2, "sector " + std::to_string(volume - 2) + " differs from the end of the volume"},
      {"the closing anchor", volume - 1, "sector " + std::to_string(volume - 1) + " differs from the closing anchor"},
  };
  for (const Damage& c : cases) {
    output = Run("dvd", "corrupt=" + std::to_string(c.sector), "--image out.iso --verify dvd", &status);
    EXPECT_EQ(status, kVerifyFailed) << c.region << "\n" << output;
    EXPECT_NE(output.find("qmburn: verify: " + c.message), std::string::npos) << c.region << "\n" << output;
  }
}

// Ctrl-C while the disc is read back (SIGINT at the first report of the read-back, stage 8)
// stops it there, on either road, with the interrupted recording's message and status.
TEST_F(FaultMatrix, InterruptedWhileReadingBackStops) {
  const bool dvd = qm::testing::HaveTool("dvdauthor");
  const std::string videoTs = dvd ? qm::testing::MakeDvdVideo(1.0) : "";
  for (const std::string& run : {std::string("vcd --image out.cue --verify a.mpg"),
                                 std::string("dvd --image out.iso --verify ") + videoTs}) {
    if (run.rfind("dvd", 0) == 0 && videoTs.empty()) continue;
    int status = -1;
    const std::string command = run.substr(0, 3);
    std::string output = Run(command, "interrupt=8", run.substr(4), &status);
    EXPECT_EQ(status, kFailure) << run << "\n" << output;
    EXPECT_NE(output.find("qmburn: the recording was interrupted while the disc was read back"), std::string::npos)
        << run << "\n" << output;
    EXPECT_EQ(output.find("verified:"), std::string::npos) << run << "\n" << output;
  }
}

// --verify needs no temporary folder: without one the run keeps its images in a folder of
// the user's own and verifies a good disc. With no folder anywhere it is refused before
// anything is recorded: no disc image is made, and the message says what to do.
TEST_F(FaultMatrix, VerifyWithoutATemporaryFolderUsesTheUsersOwnOrIsRefusedBeforeRecording) {
  const std::string missing = "TMPDIR=" + (*work_ / "missing");
  const std::string home = *work_ / "home";
  fs::create_directories(home + "/.cache");
  fs::permissions(home + "/.cache", fs::perms::owner_all, fs::perm_options::replace);
  const std::string ownCache = "XDG_RUNTIME_DIR= XDG_CACHE_HOME= HOME=" + home + " " + missing;
  const std::string nowhere = "XDG_RUNTIME_DIR= XDG_CACHE_HOME= HOME=/nonexistent " + missing;
  int status = -1;
  std::string output = Run("vcd", "", "--image good.cue --verify a.mpg", &status, 0, ownCache);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("verified:"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(home + "/.cache")) << "the run's folder is removed at its end";
  output = Run("vcd", "", "--image out.cue --verify a.mpg", &status, 0, nowhere);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("no working folder can be made in"), std::string::npos) << output;
  EXPECT_NE(output.find("set TMPDIR to a folder you may write in"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(*work_ / "out.bin"));
  EXPECT_FALSE(fs::exists(*work_ / "out.qmvr"));
  if (!qm::testing::HaveTool("dvdauthor")) return;
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  output = Run("dvd", "", "--image out.iso --verify " + videoTs, &status, 0, nowhere);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("no working folder can be made in"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(*work_ / "out.iso"));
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
    int status = -1;
    // An earlier copy: a metadata image, as only one of those may be replaced.
    ASSERT_EQ((Run("dvd", "", "--no-record --copy copy.img " + videoTs, &status), status), 0);
    const std::vector<char> earlier = qm::testing::ReadFile(copy);
    std::string output = Run("dvd", std::string("interrupt=") + c.stage, "--image out.iso --copy copy.img " + videoTs,
                             &status);
    EXPECT_EQ(status, kFailure) << output;
    EXPECT_NE(output.find("qmburn: the recording was interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(copy + ".part")) << output;
    if (!c.discWritten) {
      EXPECT_TRUE(qm::testing::ReadFile(copy) == earlier) << "the earlier copy changed";
      EXPECT_FALSE(fs::exists(*work_ / "out.iso")) << "a disc that nothing reached is not made";
      continue;
    }
    std::string media = Run("media", "", "--image out.iso", &status);
    ASSERT_EQ(status, 0) << media;
    EXPECT_NE(media.find("status        appendable"), std::string::npos) << media;
    const std::string recorded = "recorded ";
    const std::size_t at = media.find(recorded);
    ASSERT_NE(at, std::string::npos) << "an open, incomplete track\n" << media;
    const long blocks = std::stol(media.substr(at + recorded.size()));
    EXPECT_GT(blocks, 0) << media;
    EXPECT_EQ(static_cast<long>(fs::file_size(*work_ / "out.iso")), blocks * 2048) << media;
  }
}

}  // namespace
