// qmburn as a person runs it: installed into a prefix, started from a folder of its own,
// with its output, its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vdrive/mmc.h"
#include "vdrive/virtual_recorder.h"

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

  // Runs qmburn with `arguments` in the test's own folder (ended after two minutes: a run
  // that hangs fails its test).
  std::string Qmburn(const std::string& arguments, int* status) {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH timeout 120 " + (*prefix_ / "bin/qmburn") + " " +
                     arguments,
                 status);
  }
  std::string QmburnCommand() const { return "env -u LD_LIBRARY_PATH " + (*prefix_ / "bin/qmburn"); }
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

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One track as `qmburn media` lists it.
struct ListedTrack {
  unsigned number = 0, start = 0, blocks = 0;  // blocks: the size, or what is recorded
  bool complete = true;
};

std::vector<ListedTrack> ListedTracks(const std::string& media) {
  std::vector<ListedTrack> tracks;
  std::istringstream lines(media);
  for (std::string line; std::getline(lines, line);) {
    ListedTrack track;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), " track %u start %u %15s %u", &track.number, &track.start, kind, &track.blocks) != 4)
      continue;
    track.complete = std::string(kind) == "size";
    tracks.push_back(track);
  }
  return tracks;
}

// The INDEX 01 of every track of a cue sheet, in blocks from the start of the bin.
std::vector<unsigned> CueStarts(const std::string& cue) {
  std::vector<unsigned> starts;
  std::istringstream lines(cue);
  for (std::string line; std::getline(lines, line);) {
    unsigned minutes = 0, seconds = 0, frames = 0;
    if (std::sscanf(line.c_str(), " INDEX 01 %u:%u:%u", &minutes, &seconds, &frames) == 3)
      starts.push_back((minutes * 60 + seconds) * 75 + frames);
  }
  return starts;
}

// What `media` says of a disc is what its cue sheet and bin hold: the same tracks at the
// same starts, and a bin that holds every block up to where the last track ends (the
// blocks recorded of a track being written; its size, run-out included, of a complete one).
// A recording killed between a write and the save that counts it leaves blocks after them
// that are not the disc's: `media` only reads, and the next run that records cuts them.
// A save killed between its renames leaves the new cue sheet aside, named in the state as a
// rename still to do ("rename-from CUE.qm-XXXXXX", "rename-to CUE"): `media` reads the disc
// as that state describes it, and renames nothing, so the cue sheet it describes is the one
// the state names, while it is still there (the state keeps naming renames already done; an
// aside that no state names is what a save killed earlier left).
std::string CueSheetOfTheState(const std::string& cuePath, const std::string& statePath) {
  const fs::path cue(cuePath);
  std::istringstream lines(ReadBytes(statePath));
  std::string from;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rename-from ", 0) == 0) from = line.substr(12);
    if (line == "rename-to " + cue.filename().string() && !from.empty() && fs::exists(cue.parent_path() / from))
      return cue.parent_path() / from;
  }
  return cuePath;
}

void ExpectMediaDescribesTheImage(const std::string& media, const std::string& cuePath, const std::string& binPath) {
  const std::string statePath = cuePath.substr(0, cuePath.size() - 4) + ".qmvr";
  std::vector<ListedTrack> tracks = ListedTracks(media);
  std::vector<unsigned> starts = CueStarts(ReadBytes(CueSheetOfTheState(cuePath, statePath)));
  ASSERT_FALSE(tracks.empty()) << media;
  ASSERT_EQ(tracks.size(), starts.size()) << media << ReadBytes(CueSheetOfTheState(cuePath, statePath));
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i].start, starts[i]) << media;
  const ListedTrack& last = tracks.back();
  EXPECT_GE(fs::file_size(binPath), std::uint64_t(last.start + last.blocks) * 2352) << media;
}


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

// --test over an earlier disc image, on CD-R and CD-RW: the image and its cue sheet stay as they were.
TEST_F(QmburnTest, ATestWriteKeepsTheEarlierImage) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  for (const char* media : {"cd-r", "cd-rw"}) {
    SCOPED_TRACE(media);
    int status = -1;
    ASSERT_EQ((Qmburn(std::string("vcd --quiet --image x.cue --media ") + media + " " + a, &status), status), 0);
    const std::string bin = ReadBytes(*work_ / "x.bin"), cue = ReadBytes(*work_ / "x.cue");
    std::string output = Qmburn(std::string("vcd --quiet --test --image x.cue --media ") + media + " " + a, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "test write finished; nothing was recorded\n");
    EXPECT_TRUE(ReadBytes(*work_ / "x.bin") == bin);
    EXPECT_EQ(ReadBytes(*work_ / "x.cue"), cue);
  }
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
      {"vcd --image out.cue notes.txt", "notes.txt cannot be read as a video"},
      {"vcd --image out.cue " + mpeg1 + " " + mpeg2, "a disc holds only one kind"},
      {"vcd --image out.cue --svcd " + mpeg1, "but --svcd decides the disc"},
      {"vcd --image out.cue --standard secam " + mpeg1, "--standard takes pal or ntsc"},
      {"vcd --image out.cue --output-stream nowhere notes.txt", "notes.txt cannot be read"},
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

// Bad usage is refused by its exit status 2 before anything is made: a flag given a value
// (getopt_long's rule), no command, an image whose extension belongs to the other road, and
// an image name a cue sheet cannot hold. The folder holds afterwards what it held before.
TEST_F(QmburnTest, BadUsageIsRefusedBeforeAnythingIsWritten) {
  const std::string mpeg = Stream("pal-vcd", 1.0, "cli-a.mpg");
  fs::create_directories(*work_ / "dvd/VIDEO_TS");
  std::ofstream(*work_ / "dvd/VIDEO_TS/VIDEO_TS.IFO") << "not looked at\n";
  const std::string vcd = "vcd " + mpeg + " ";
  const std::string dvd = "dvd dvd ";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"", "usage: qmburn COMMAND"},
      {vcd + "--test=no", "--test takes no value"},
      {vcd + "--verify=no", "--verify takes no value"},
      {vcd + "--keep-open=false", "--keep-open takes no value"},
      {vcd + "--no-burnfree=yes", "--no-burnfree takes no value"},
      {vcd + "--quiet=no", "--quiet takes no value"},
      {vcd + "--svcd=no", "--svcd takes no value"},
      {vcd + "--help=no", "--help takes no value"},
      {dvd + "--test=no", "--test takes no value"},
      {dvd + "--verify=no", "--verify takes no value"},
      {dvd + "--keep-open=false", "--keep-open takes no value"},
      {dvd + "--no-record=no --copy meta.img", "--no-record takes no value"},
      {dvd + "--quiet=no", "--quiet takes no value"},
      {"erase --image out.cue --full=no", "--full takes no value"},
      {"media --image out.cue --quiet=no", "--quiet takes no value"},
      {"drives --quiet=no", "--quiet takes no value"},
      {vcd + "--image out.iso", "vcd --image takes a .cue name"},
      {vcd + "--image out.bin", "vcd --image takes a .cue name"},
      {dvd + "--image out.cue", "dvd --image takes an .iso name"},
      {vcd + "--image 'a\"b.cue'", "a cue sheet cannot name"},
  };
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work_->Path())) names.insert(entry.path().string());
    return names;
  };
  const std::set<std::string> before = listing();
  for (const Case& c : cases) {
    int status = -1;
    const std::string output = Qmburn(c.arguments, &status);
    EXPECT_EQ(status, 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << ": " << output;
    EXPECT_EQ(listing(), before) << c.arguments << " left a file";
  }
}

TEST_F(QmburnTest, TheVersionIsPrinted) {
  int status = -1;
  const std::string output = Qmburn("--version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "qmburn " QMBURN_VERSION "\n");  // the project's version, as CMake has it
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
  EXPECT_FALSE(fs::exists(*prefix_ / "bin/h.iso"));
  // The first track's image was the run's own, and went with it.
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    EXPECT_EQ(entry.path().filename().string().rfind("qm-job-", 0), std::string::npos) << entry.path();
}

// Two recordings at once, to different images, each record their own disc: the first
// track's file system of each names its own streams, and each track reads back as its
// source.
TEST_F(QmburnTest, TwoRecordingsAtOnceRecordTheirOwnDiscs) {
  std::string a = Stream("pal-vcd", 3.0, "cli-a3.mpg");
  std::string b = Stream("ntsc-vcd", 1.5, "cli-b15.mpg");
  for (int round = 0; round < 6; ++round) {
    int status = -1;
    std::string output = Shell("cd " + work_->Path() + " && (" + QmburnCommand() + " vcd --quiet --image one.cue " + a +
                                   " > one.log 2>&1; echo $? > one.status) & (cd " + work_->Path() + " && " +
                                   QmburnCommand() + " vcd --quiet --image two.cue " + b +
                                   " > two.log 2>&1; echo $? > two.status); wait",
                               &status);
    for (const char* disc : {"one", "two"}) {
      SCOPED_TRACE(std::string(disc) + " in round " + std::to_string(round));
      EXPECT_EQ(ReadBytes(*work_ / (std::string(disc) + ".status")), "0\n") << ReadBytes(*work_ / (std::string(disc) + ".log"));
      std::string rip = *work_ / (std::string("rip-") + disc);
      fs::create_directories(rip);
      Shell("cd " + rip + " && vcdxrip -q --cue-file=" + (*work_ / (std::string(disc) + ".cue")), &status);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(ReadBytes(rip + "/avseq01.mpg") == ReadBytes(disc == std::string("one") ? a : b))
          << "the disc holds another disc's track";
      fs::remove_all(rip);
    }
  }
  // Nothing of the runs is left beside the program.
  for (const auto& entry : fs::directory_iterator(*prefix_ / "bin"))
    EXPECT_TRUE(entry.path().filename() == "qmburn" || entry.path().filename() == "qmvr")
        << "left behind: " << entry.path();
}

// A second run on an image that a run holds is refused and changes nothing; once the
// first has ended, the image is free again.
TEST_F(QmburnTest, ARunOnAnImageAnotherRunHoldsIsRefused) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + a, &status), status), 0);
  std::string bin = ReadBytes(*work_ / "x.bin"), cue = ReadBytes(*work_ / "x.cue");
  {
    qm::vdrive::VirtualRecorder holder;
    ASSERT_TRUE(holder.OpenState(*work_ / "x.qmvr"));
    for (const char* arguments : {"vcd --quiet --image x.cue ", "media --image x.cue", "erase --image x.cue"}) {
      std::string output = Qmburn(arguments + std::string(arguments[0] == 'v' ? a : ""), &status);
      EXPECT_NE(status, 0) << arguments;
      EXPECT_NE(output.find("in use by another run"), std::string::npos) << arguments << ": " << output;
    }
  }
  EXPECT_TRUE(ReadBytes(*work_ / "x.bin") == bin);
  EXPECT_EQ(ReadBytes(*work_ / "x.cue"), cue);
  std::string output = Qmburn("media --image x.cue", &status);
  EXPECT_EQ(status, 0) << output;
}

// A recording that is refused, a test write, or a recording onto a disc too small leaves
// the disc recorded earlier as it was: its cue sheet, bin and state.
TEST_F(QmburnTest, ARefusedRecordingLeavesTheEarlierDiscAsItWas) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + a + " " + a, &status), status), 0);
  std::string before = Qmburn("media --image x.cue", &status);
  std::string bin = ReadBytes(*work_ / "x.bin"), cue = ReadBytes(*work_ / "x.cue");
  std::string tooMany;  // 33 tracks: one more than a Video-CD holds
  for (int i = 0; i < 33; ++i) tooMany += " " + a;
  for (const std::string& arguments : {"vcd --quiet --image x.cue" + tooMany, "vcd --quiet --test --image x.cue " + a}) {
    std::string output = Qmburn(arguments, &status);
    EXPECT_EQ(ReadBytes(*work_ / "x.bin") == bin, true) << arguments << ": " << output;
    EXPECT_EQ(ReadBytes(*work_ / "x.cue"), cue) << arguments;
    EXPECT_EQ(Qmburn("media --image x.cue", &status), before) << arguments;
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_->Path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"x.cue", "x.bin", "x.qmvr"}));
}

// Killed at any moment, a recording onto an image leaves a disc that `media` describes as
// its cue sheet and bin hold it: the earlier disc, untouched, or the new one as far as it
// got (an open session with its tracks), or complete.
TEST_F(QmburnTest, ARecordingKilledAtAnyMomentLeavesADiscMediaDescribes) {
  std::string earlier = Stream("pal-vcd", 1.0, "cli-a.mpg");
  std::string longer = Stream("pal-vcd", 150.0, "cli-long.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + earlier, &status), status), 0);
  std::string earlierMedia = Qmburn("media --image x.cue", &status);
  std::string earlierBin = ReadBytes(*work_ / "x.bin");
  // How long one whole recording takes here, to kill the others within it.
  auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ((Qmburn("vcd --quiet --image timed.cue " + longer + " " + earlier, &status), status), 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  unsigned seed = std::random_device{}();
  std::printf("kill moments drawn with seed %u over %.2f s\n", seed, seconds * 1.5);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, seconds * 1.5);
  int earlierKept = 0, cutShort = 0, completed = 0;
  for (int round = 0; round < 12; ++round) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.3f", moment(random));
    SCOPED_TRACE(std::string("killed after ") + delay + " s");
    Shell("cd " + work_->Path() + " && " + QmburnCommand() + " vcd --quiet --image x.cue " + longer + " " + earlier +
              " > /dev/null 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid 2> /dev/null; wait $pid",
          &status);
    std::string media = Qmburn("media --image x.cue", &status);
    ASSERT_EQ(status, 0) << media;
    ExpectMediaDescribesTheImage(media, *work_ / "x.cue", *work_ / "x.bin");
    if (media == earlierMedia) {
      EXPECT_TRUE(ReadBytes(*work_ / "x.bin") == earlierBin) << "the earlier disc changed";
      ++earlierKept;
    } else if (media.find("incomplete") != std::string::npos || media.find(", open") != std::string::npos) {
      ++cutShort;
    } else {
      std::string info = Shell("vcd-info -B -f --cue-file " + (*work_ / "x.cue"), &status);
      EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
      EXPECT_EQ(ListedTracks(media).size(), 3u) << media;
      ++completed;
    }
    // Put the earlier disc back for the next round.
    ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + earlier, &status), status), 0);
    earlierMedia = Qmburn("media --image x.cue", &status);
    earlierBin = ReadBytes(*work_ / "x.bin");
  }
  std::printf("earlier disc kept %d, cut short %d, completed %d\n", earlierKept, cutShort, completed);
  // Nothing a killed run set aside is left once the image is used again.
  for (const auto& entry : fs::directory_iterator(work_->Path()))
    EXPECT_EQ(entry.path().filename().string().find(".qm-"), std::string::npos) << entry.path();
}

// The disc's sectors are kept once: beside the bin, the state holds the layout alone.
TEST_F(QmburnTest, TheDiscTakesTheRoomOfItsImage) {
  std::string a = Stream("pal-vcd", 20.0, "cli-a20.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + a, &status), status), 0);
  std::uint64_t used = 0;
  for (const auto& entry : fs::directory_iterator(work_->Path())) {
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    used += std::uint64_t(info.st_blocks) * 512;
  }
  std::uint64_t bin = fs::file_size(*work_ / "x.bin");
  EXPECT_LT(used, bin + (1u << 20)) << "the folder holds " << used << " bytes for a bin of " << bin;
}

// `media` shows the drive's own numbers: a track beyond 65,535 blocks with its whole size,
// and a recording stopped short as an open session with the tracks it recorded.
TEST_F(QmburnTest, MediaShowsTheTracksAsTheDriveReportsThem) {
  {
    qm::vdrive::VirtualRecorder recorder;
    qm::vdrive::DiscDescription disc = qm::vdrive::NewDisc(qm::vdrive::Medium::CdR);
    disc.status = qm::vdrive::DiscStatus::Appendable;
    disc.sessions = {{{{900, qm::vdrive::TrackFormat::Mode2Form1, std::nullopt},
                       {132178, qm::vdrive::TrackFormat::Mode2Form2, std::nullopt}}}};
    ASSERT_TRUE(recorder.CreateState(*work_ / "big.qmvr", disc));
  }
  int status = -1;
  std::string media = Qmburn("media --image big.cue", &status);
  ASSERT_EQ(status, 0) << media;
  EXPECT_NE(media.find("track  2  start   1052  size 132180  mode 2"), std::string::npos) << media;

  {
    // A recording that got 100 blocks into its first track.
    qm::vdrive::VirtualRecorder recorder;
    ASSERT_TRUE(recorder.CreateState(*work_ / "cut.qmvr", qm::vdrive::NewDisc(qm::vdrive::Medium::CdR)));
    ASSERT_TRUE(mmc::SetWriteParameters(recorder, mmc::WriteParameters{}).Good());
    ASSERT_TRUE(mmc::Write10(recorder, 0, 100, std::vector<std::uint8_t>(100 * 2048)).Good());
  }
  media = Qmburn("media --image cut.cue", &status);
  ASSERT_EQ(status, 0) << media;
  EXPECT_NE(media.find("status        appendable"), std::string::npos) << media;
  EXPECT_NE(media.find("session 1: 1 track, open"), std::string::npos) << media;
  EXPECT_NE(media.find("track  1  start      0  recorded    100  mode 1, incomplete"), std::string::npos) << media;
}

// What cannot be recorded from, or written to, is refused before anything is written,
// saying what is wrong.
TEST_F(QmburnTest, SourcesAndImagesThatCannotBeUsedAreRefusedFirst) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  ASSERT_EQ(mkfifo((*work_ / "pipe.mpg").c_str(), 0644), 0);
  fs::create_directories(*work_ / "folder.cue");
  fs::create_directories(*work_ / "sub");
  struct Case {
    std::string arguments;
    int exit;
    std::string says;
  };
  const Case cases[] = {
      {"vcd --image out.cue pipe.mpg", 2, "pipe.mpg is a FIFO"},
      {"vcd --image out.cue /dev/zero", 2, "/dev/zero is a character device"},
      {"vcd --image out.cue sub", 2, "sub is a folder"},
      {"vcd --image folder.cue " + a, 2, "folder.cue is a folder"},
      {"vcd --image sub " + a, 2, "vcd --image takes a .cue name"},
      {"vcd --image nowhere/out.cue " + a, 1, "there is no folder nowhere"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string output = Qmburn(c.arguments, &status);
    EXPECT_EQ(status, c.exit) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << ": " << output;
    EXPECT_FALSE(Exists("out.qmvr") || Exists("out.bin") || Exists("folder.qmvr") || Exists("sub.qmvr"))
        << c.arguments;
  }
}

TEST_F(QmburnTest, AFullDiskIsNamedBeforeRecording) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  std::string a = Stream("pal-vcd", 3.0, "cli-a3.mpg");
  fs::create_directories(*work_ / "small");
  int status = -1;
  Shell("mount -t tmpfs -o size=1m tmpfs " + (*work_ / "small") + " 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "cannot mount a file system here";
  std::string output = Qmburn("vcd --quiet --image small/x.cue " + a, &status);
  Shell("umount " + (*work_ / "small"));
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
  EXPECT_EQ(output.find("Write Sector"), std::string::npos) << output;
}

// A folder holding a disc recorded earlier that its user may not write: the recording is
// refused before it starts, naming the permission, and the earlier disc stays.
TEST_F(QmburnTest, AFolderItMayNotWriteIsNamedBeforeRecording) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  ScratchFolder folder("readonly");
  fs::copy_file(a, folder / "a.mpg");
  int status = -1;
  Shell("cd " + folder.Path() + " && " + QmburnCommand() + " vcd --quiet --image out.cue a.mpg", &status);
  ASSERT_EQ(status, 0);
  std::string bin = ReadBytes(folder / "out.bin");
  fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(prefix_->Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::string output = Shell("cd " + folder.Path() + " && setpriv --reuid=65534 --regid=65534 --clear-groups env -u "
                             "LD_LIBRARY_PATH TMPDIR=/tmp " + (*prefix_ / "bin/qmburn") +
                             " vcd --quiet --image out.cue a.mpg 2>&1", &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
  EXPECT_EQ(output.find("File exists"), std::string::npos) << output;
  EXPECT_TRUE(ReadBytes(folder / "out.bin") == bin);
}

// A source named by an absolute path of more than 259 bytes records as by a short one.
TEST_F(QmburnTest, ASourceWithALongPathRecords) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  std::string folder = work_->Path();
  while (folder.size() < 300) folder += "/a-rather-long-folder-name";
  fs::create_directories(folder);
  std::string source = folder + "/source.mpg";
  fs::copy_file(a, source);
  ASSERT_GE(fs::absolute(source).string().size(), 260u);
  int status = -1;
  std::string output = Qmburn("vcd --quiet --image long.cue " + source, &status);
  ASSERT_EQ(status, 0) << output;
  std::string info = Shell("vcd-info -B -f --cue-file " + (*work_ / "long.cue"), &status);
  EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
}

}  // namespace
