// Every recording option on every virtual medium, on both roads, as a person runs qmburn:
// what the run exits with, which commands reach the recorder, and that nothing a user had
// is lost — the earlier disc where the row keeps it, every source byte for byte, no file
// beside the named outputs, nothing left in the temporary folder. And every stop (Ctrl-C,
// SIGTERM, SIGHUP) at every stage ends the same way and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"

namespace {

namespace fs = std::filesystem;
using qm::testing::HaveTool;
using qm::testing::ReadFile;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

enum class Road { Vcd, Dvd };

struct Medium {
  Road road;
  const char* name;  // as --media takes it
  bool simulates;    // has a test write of its own (MMC: the Test Write bit)
  bool writeOnce;
};

const Medium kMedia[] = {
    {Road::Vcd, "cd-r", true, true},          {Road::Vcd, "cd-rw", true, false},
    {Road::Dvd, "dvd-r", true, true},         {Road::Dvd, "dvd-rw", true, false},
    {Road::Dvd, "dvd-rw-ro", false, false},   {Road::Dvd, "dvd+r", false, true},
    {Road::Dvd, "dvd+rw", false, false},
};

// What a row does besides recording onto a new image.
enum class Option {
  Record,           // plain recording onto a new image
  Test,             // --test over an earlier disc
  Verify,           // --verify
  Copy,             // --copy meta.img (dvd)
  NoRecord,         // --no-record --copy meta.img (dvd)
  KeepOpen,         // --keep-open
  OverDisc,         // --image over an earlier disc of the same medium
  OverSource,       // --image whose files are a source, or inside the folder recorded
  OverForeign,      // --image naming a file that is no virtual disc's
  ThroughLink,      // --image naming a link to an earlier disc
  CopyOverSource,   // --copy naming a source (dvd)
  CopyOverState,    // --copy naming the disc's own state file (dvd)
  CopyUnwritable,   // --copy into a folder that is not there (dvd)
  EveryWriteFails,  // QMBURN_FAULTS=fail-writes=forever over an earlier disc
  QuoteInName,      // an image name a cue sheet cannot hold (vcd)
};

const char* OptionName(Option option) {
  switch (option) {
    case Option::Record: return "Record";
    case Option::Test: return "Test";
    case Option::Verify: return "Verify";
    case Option::Copy: return "Copy";
    case Option::NoRecord: return "NoRecord";
    case Option::KeepOpen: return "KeepOpen";
    case Option::OverDisc: return "OverDisc";
    case Option::OverSource: return "OverSource";
    case Option::OverForeign: return "OverForeign";
    case Option::ThroughLink: return "ThroughLink";
    case Option::CopyOverSource: return "CopyOverSource";
    case Option::CopyOverState: return "CopyOverState";
    case Option::CopyUnwritable: return "CopyUnwritable";
    case Option::EveryWriteFails: return "EveryWriteFails";
    case Option::QuoteInName: return "QuoteInName";
  }
  return "?";
}

bool RoadHas(Road road, Option option) {
  switch (option) {
    case Option::Copy:
    case Option::NoRecord:
    case Option::CopyOverSource:
    case Option::CopyOverState:
    case Option::CopyUnwritable:
      return road == Road::Dvd;
    case Option::QuoteInName:
      return road == Road::Vcd;
    default:
      return true;
  }
}

struct Row {
  Medium medium;
  Option option;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.medium.name << " " << OptionName(row.option); }

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const Medium& medium : kMedia)
    for (int o = 0; o <= static_cast<int>(Option::QuoteInName); ++o)
      if (RoadHas(medium.road, static_cast<Option>(o))) rows.push_back({medium, static_cast<Option>(o)});
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = std::string(info.param.medium.name) + "_" + OptionName(info.param.option);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = c == '+' ? 'P' : '_';
  return name;
}

// MMC operation codes of the commands that change a disc: WRITE (10), WRITE (12), WRITE AND
// VERIFY (10), RESERVE TRACK, FORMAT UNIT, CLOSE TRACK/SESSION, BLANK, SEND DVD STRUCTURE,
// SEND CUE SHEET.
const std::set<std::string> kChangingCommands = {"2a", "aa", "2e", "53", "04", "5b", "a1", "bf", "5d"};

// The operation codes of a QMVR_LOG file in order ("" lines for none).
std::vector<std::string> LoggedOperations(const std::string& log) {
  std::vector<std::string> operations;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.size() >= 2) operations.push_back(line.substr(0, 2));
  return operations;
}

std::string ReadText(const std::string& path) {
  std::vector<char> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every file below `folder` (links as links), by its path relative to it, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) files[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) files[relative] = ReadText(it->path().string());
    else if (it->is_directory()) files[relative + "/"] = "";
    else files[relative] = "(special)";
  }
  return files;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    names.push_back(fs::relative(it->path(), folder).string());
  return names;
}

std::string Qmburn() { return std::string(QM_BUILD_DIR) + "/cli/qmburn"; }

// Runs qmburn in `folder` with its own temporary folder `tmp` and command log `log`.
std::string RunQmburn(const std::string& folder, const std::string& tmp, const std::string& log,
                const std::string& environment, const std::string& arguments, int* status) {
  return Shell("cd " + folder + " && env -u LD_LIBRARY_PATH -u QMBURN_FAULTS TMPDIR=" + tmp + " QMVR_LOG=" + log +
                   " " + environment + " timeout 300 " + Qmburn() + " " + arguments,
               status);
}

class RecordingTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    scratch_ = std::make_unique<ScratchFolder>("table-" + RowName({GetParam(), 0}));
    work_ = *scratch_ / "work";
    tmp_ = *scratch_ / "tmp";
    log_ = *scratch_ / "commands.log";
    fs::create_directories(work_);
    fs::create_directories(tmp_);
    if (GetParam().medium.road == Road::Vcd) {
      std::string stream = qm::testing::MakeStream("pal-vcd", 1.0, "table.mpg");
      ASSERT_FALSE(stream.empty());
      fs::copy_file(stream, work_ + "/clip1.mpg");
      fs::copy_file(stream, work_ + "/clip2.mpg");
    } else {
      std::string videoTs = qm::testing::MakeDvdVideo(1.0);
      ASSERT_FALSE(videoTs.empty());
      fs::create_directories(work_ + "/dvd");
      fs::copy(videoTs, work_ + "/dvd/VIDEO_TS");
    }
  }

  bool Vcd() const { return GetParam().medium.road == Road::Vcd; }
  std::string Sources() const { return Vcd() ? "clip1.mpg clip2.mpg" : "dvd"; }
  // The files of the image OUT (OUT.cue with its bin and state, or OUT.iso with its state).
  std::vector<std::string> ImageFiles(const std::string& stem) const {
    if (Vcd()) return {stem + ".cue", stem + ".bin", stem + ".qmvr"};
    return {stem + ".iso", stem + ".qmvr"};
  }
  std::string ImageArgument(const std::string& stem) const { return stem + (Vcd() ? ".cue" : ".iso"); }
  std::string Media() const { return std::string("--media ") + GetParam().medium.name; }

  // An earlier disc recorded at OUT, as a row over it finds it.
  void RecordEarlier(const std::string& stem) {
    int status = -1;
    std::string output = RunQmburn(work_, tmp_, *scratch_ / "earlier.log", "",
                             (Vcd() ? "vcd" : "dvd") + std::string(" --quiet ") + Media() + " --image " +
                                 ImageArgument(stem) + " " + (Vcd() ? "clip2.mpg" : "dvd"),
                             &status);
    ASSERT_EQ(status, 0) << output;
  }

  std::unique_ptr<ScratchFolder> scratch_;
  std::string work_, tmp_, log_;
};

TEST_P(RecordingTable, LosesNothingAndWritesOnlyWhatIsAsked) {
  const Row& row = GetParam();
  const bool vcd = Vcd();

  // What the row runs, the outputs it may leave, and what it expects.
  std::string arguments = std::string(vcd ? "vcd" : "dvd") + " --quiet " + Media();
  std::string environment;
  std::vector<std::string> outputs = ImageFiles("out");
  std::string image = ImageArgument("out");  // the image that holds the disc afterwards, if any
  std::vector<std::string> earlier;          // the earlier disc's files, when the row keeps them
  int exit = 0;
  bool recorderTouched = true;
  bool imageWritten = true;
  const char* says = nullptr;
  switch (row.option) {
    case Option::Record:
      arguments += " --image " + image;
      break;
    case Option::Test:
      RecordEarlier("out");
      earlier = ImageFiles("out");
      arguments += " --test --image " + image;
      imageWritten = false;
      says = row.medium.simulates ? "nothing was recorded"
                                  : "cannot simulate a recording: checked everything, sent nothing that writes";
      break;
    case Option::Verify:
      arguments += " --verify --image " + image;
      says = "verified";
      break;
    case Option::Copy:
      arguments += " --copy meta.img --image " + image;
      outputs.push_back("meta.img");
      break;
    case Option::NoRecord:
      arguments = "dvd --quiet --no-record --copy meta.img";
      outputs = {"meta.img"};
      recorderTouched = imageWritten = false;
      break;
    case Option::KeepOpen:
      arguments += " --keep-open --image " + image;
      // On the DVD road only a DVD+R has a session to keep open; any other disc is refused.
      if (!vcd && std::string(row.medium.name) != "dvd+r") {
        exit = 2;
        imageWritten = false;
        says = "--keep-open leaves a DVD+R open for another session";
      }
      break;
    case Option::OverDisc:
      RecordEarlier("out");
      arguments += " --image " + image;
      break;
    case Option::OverSource:
      // The image's bin is a source under another name, or the DVD's image lies in the folder
      // being recorded (a name of the image's own extension: another one is refused sooner).
      if (vcd) fs::create_hard_link(work_ + "/clip1.mpg", work_ + "/out.bin");
      arguments += std::string(" --image ") + (vcd ? "out.cue" : "dvd/VIDEO_TS/out.iso");
      exit = 2;
      recorderTouched = imageWritten = false;
      says = "being recorded";
      break;
    case Option::OverForeign:
      std::ofstream(work_ + "/" + image) << "a file of the user's own\n";
      arguments += " --image " + image;
      exit = 2;
      recorderTouched = imageWritten = false;
      says = "remove it or choose another name";
      break;
    case Option::ThroughLink:
      RecordEarlier("target");
      fs::create_symlink(ImageArgument("target"), work_ + "/" + image);
      outputs = ImageFiles("target");
      arguments += " --image " + image;
      image = ImageArgument("target");
      break;
    case Option::CopyOverSource:
      arguments += " --copy dvd/VIDEO_TS/VIDEO_TS.BUP --image " + image;
      exit = 2;
      recorderTouched = imageWritten = false;
      says = "being recorded";
      break;
    case Option::CopyOverState:
      RecordEarlier("out");
      earlier = ImageFiles("out");
      arguments += " --copy out.qmvr --image " + image;
      exit = 2;
      recorderTouched = imageWritten = false;
      says = "the disc's own file";
      break;
    case Option::CopyUnwritable:
      RecordEarlier("out");
      earlier = ImageFiles("out");
      arguments += " --copy nowhere/meta.img --image " + image;
      exit = 1;
      recorderTouched = imageWritten = false;
      says = "there is no folder nowhere";
      break;
    case Option::EveryWriteFails:
      RecordEarlier("out");
      earlier = ImageFiles("out");
      environment = "QMBURN_FAULTS=fail-writes=forever";
      arguments += " --image " + image;
      exit = vcd ? 10 : 1;  // the first track failed; the DVD recording failed
      imageWritten = false;
      break;
    case Option::QuoteInName:
      arguments += " --image 'a\"b.cue'";
      exit = 2;
      recorderTouched = imageWritten = false;
      says = "a cue sheet cannot name";
      break;
  }
  arguments += " " + Sources();
  const std::map<std::string, std::string> before = Snapshot(work_);

  int status = -1;
  const std::string output = RunQmburn(work_, tmp_, log_, environment, arguments, &status);
  SCOPED_TRACE(arguments + "\n" + output);

  EXPECT_EQ(status, exit);
  if (says != nullptr) {
    EXPECT_NE(output.find(says), std::string::npos);
  }
  const std::vector<std::string> operations = LoggedOperations(fs::exists(log_) ? ReadText(log_) : "");
  if (!recorderTouched) {
    EXPECT_TRUE(operations.empty()) << "the recorder was touched: " << operations.size();
  }
  if (row.option == Option::Test || (row.option == Option::KeepOpen && exit != 0)) {
    // A medium with a test write simulates (WRITE with the Test Write bit, which the
    // earlier image shows unchanged); any other is sent nothing that writes.
    for (const std::string& operation : operations) {
      if (exit != 0 || !row.medium.simulates || operation == "a1" || operation == "04") {
        EXPECT_EQ(kChangingCommands.count(operation), 0u) << "a test write sent " << operation;
      }
    }
  }
  if (imageWritten) {
    EXPECT_TRUE(fs::is_regular_file(work_ + "/" + image)) << image;
  }

  // Every file that was there is as it was, but for the named outputs a recording replaces;
  // nothing else is new.
  const std::map<std::string, std::string> after = Snapshot(work_);
  const std::set<std::string> named(outputs.begin(), outputs.end());
  for (const auto& [name, bytes] : before) {
    const bool replaceable = named.count(name) != 0 &&
                             std::find(earlier.begin(), earlier.end(), name) == earlier.end();
    auto now = after.find(name);
    ASSERT_NE(now, after.end()) << name << " is gone";
    if (!replaceable) {
      EXPECT_TRUE(now->second == bytes) << name << " changed";
    }
  }
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(before.count(name) != 0 || named.count(name) != 0) << "left beside the outputs: " << name;
  if (row.option == Option::ThroughLink) {
    EXPECT_TRUE(fs::is_symlink(work_ + "/" + ImageArgument("out"))) << "the link the user named is still a link";
  }
  EXPECT_EQ(Listing(tmp_), std::vector<std::string>{}) << "left in TMPDIR";

  // How the disc ends: closed, unless the row keeps it open.
  if (imageWritten && row.option != Option::NoRecord) {
    const std::string media = RunQmburn(work_, tmp_, *scratch_ / "media.log", "", "media --image " + image, &status);
    ASSERT_EQ(status, 0) << media;
    if (row.medium.writeOnce) {
      EXPECT_NE(media.find(row.option == Option::KeepOpen ? "status        appendable" : "status        complete"),
                std::string::npos)
          << media;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOptionOnEveryMedium, RecordingTable, ::testing::ValuesIn(AllRows()), RowName);

// A stop at a stage: the road, the stage (QMBURN_FAULTS interrupt=STAGE/SIGNAL), whether
// the run verifies.
struct Stop {
  Road road;
  int stage;
  const char* what;
};

const Stop kStops[] = {
    {Road::Vcd, 1, "BeforeTheFirstWrite"}, {Road::Vcd, 2, "WaitingForTheRecorder"},
    {Road::Vcd, 3, "DuringTheFirstTrack"}, {Road::Vcd, 4, "DuringTheTracks"},
    {Road::Vcd, 8, "DuringVerify"},        {Road::Dvd, 1, "BeforeTheFirstWrite"},
    {Road::Dvd, 6, "DuringTheImage"},      {Road::Dvd, 7, "DuringTheFileData"},
    {Road::Dvd, 8, "DuringVerify"},
};

void PrintTo(const Stop& stop, std::ostream* out) {
  *out << (stop.road == Road::Vcd ? "vcd " : "dvd ") << stop.what << " (stage " << stop.stage << ")";
}

class EveryStop : public ::testing::TestWithParam<Stop> {};

// SIGTERM and SIGHUP stop a recording as Ctrl-C does: the same exit status and the same
// lines, and nothing left in the temporary folder.
TEST_P(EveryStop, EndsAsCtrlCDoesAndLeavesNothing) {
  for (const char* tool : {"ffmpeg", "dvdauthor"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const Stop& stop = GetParam();
  const bool vcd = stop.road == Road::Vcd;
  ScratchFolder scratch(std::string("stop-") + (vcd ? "vcd-" : "dvd-") + stop.what);
  const std::string source = vcd ? qm::testing::MakeStream("pal-vcd", 1.0, "stop.mpg") : qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(source.empty());
  std::map<std::string, std::pair<int, std::string>> ends;
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    const std::string work = scratch / signal, tmp = scratch / (std::string(signal) + "-tmp");
    fs::create_directories(work);
    fs::create_directories(tmp);
    int status = -1;
    std::string output = RunQmburn(work, tmp, scratch / "log", "QMBURN_FAULTS=interrupt=" + std::to_string(stop.stage) + "/" + signal,
                             std::string(vcd ? "vcd" : "dvd") + " --quiet --verify --image " +
                                 (vcd ? "out.cue " : "out.iso ") + source,
                             &status);
    EXPECT_EQ(Listing(tmp), std::vector<std::string>{}) << "left in TMPDIR";
    ends[signal] = {status, output};
  }
  // Stopped before or while it records, the run fails and says so; how a stop during the
  // read-back ends is Ctrl-C's to decide, and the others' to follow.
  if (stop.stage != 8) {
    EXPECT_NE(ends["INT"].first, 0) << ends["INT"].second;
    EXPECT_NE(ends["INT"].second.find("the recording was interrupted"), std::string::npos) << ends["INT"].second;
  }
  for (const char* signal : {"TERM", "HUP"}) {
    EXPECT_EQ(ends[signal].first, ends["INT"].first) << signal;
    EXPECT_EQ(ends[signal].second, ends["INT"].second) << signal;
  }
}

INSTANTIATE_TEST_SUITE_P(AtEveryStage, EveryStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return std::string(info.param.road == Road::Vcd ? "Vcd" : "Dvd") + info.param.what;
                         });

}  // namespace

namespace {

// Starts qmburn recording a long stream in `work`, waits until its first track's image is
// in `tmp` (the run is in the middle of recording), sends `signal` and waits for the end.
// The run's output; its exit status in `status` (−1 when it never got that far).
std::string StopInTheMiddle(const std::string& work, const std::string& tmp, const std::string& signal, int* status) {
  const std::string stream = qm::testing::MakeStream("pal-vcd", 60.0, "long.mpg");
  return Shell("cd " + work + " && { env -u LD_LIBRARY_PATH -u QMBURN_FAULTS TMPDIR=" + tmp + " " + Qmburn() +
                   " vcd --quiet --image out.cue " + stream + " > run.log 2>&1 & pid=$!; "
                   "for i in $(seq 6000); do ls " + tmp + "/qmburn-run-*/qm-job-*/h.iso > /dev/null 2>&1 && break; "
                   "sleep 0.01; done; kill -" + signal + " $pid; wait $pid; echo $? > run.status; }; cat run.log",
               status) +
         "status " + ReadText(work + "/run.status");
}

}  // namespace

// A stop sent from outside while the tracks are recorded ends the run as Ctrl-C does,
// through its own end: nothing is left in the temporary folder.
TEST(StopsFromOutside, TermAndHupEndTheRunAndLeaveNothing) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchFolder scratch("stops-from-outside");
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    const std::string work = scratch / signal, tmp = scratch / (std::string(signal) + "-tmp");
    fs::create_directories(work);
    fs::create_directories(tmp);
    int status = -1;
    const std::string output = StopInTheMiddle(work, tmp, signal, &status);
    EXPECT_NE(output.find("the recording was interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("status 0\n"), std::string::npos) << output;
    EXPECT_EQ(Listing(tmp), std::vector<std::string>{}) << "left in TMPDIR";
  }
}

// kill -9 leaves the run's folder; the next run of the same user removes it, and leaves
// another user's alone.
TEST(StopsFromOutside, TheNextRunRemovesWhatAKilledRunLeft) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchFolder scratch("killed-run");
  const std::string work = scratch / "work", tmp = scratch / "tmp";
  fs::create_directories(work);
  fs::create_directories(tmp);
  int status = -1;
  StopInTheMiddle(work, tmp, "KILL", &status);
  ASSERT_FALSE(Listing(tmp).empty()) << "the killed run left nothing: it was not in the middle";
  const bool root = geteuid() == 0;
  const std::string others = tmp + "/qmburn-run-Other1";
  if (root) {
    fs::create_directories(others + "/qm-job-Other2");
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  }
  const std::string stream = qm::testing::MakeStream("pal-vcd", 1.0, "table.mpg");
  const std::string output = RunQmburn(work, tmp, scratch / "log", "", "vcd --quiet --image next.cue " + stream, &status);
  EXPECT_EQ(status, 0) << output;
  std::vector<std::string> left = Listing(tmp);
  if (root) {
    EXPECT_EQ(left, (std::vector<std::string>{"qmburn-run-Other1", "qmburn-run-Other1/qm-job-Other2"}));
  } else {
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// With a temporary folder that takes no folder, the run's working folder goes only to a
// folder of the user's own, never beside the program; with none, the run is refused with
// the reason and writes nothing.
TEST(StopsFromOutside, AnUnusableTmpdirFallsBackOnlyToTheUsersOwnFolders) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchFolder scratch("unusable-tmpdir");
  const std::string stream = qm::testing::MakeStream("pal-vcd", 1.0, "table.mpg");
  const std::string home = scratch / "home";
  fs::create_directories(home);
  const std::string run = "cd " + scratch.Path() + " && env -u LD_LIBRARY_PATH -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME " +
                          "TMPDIR=" + (scratch / "missing") + " HOME=" + home + " " + Qmburn() +
                          " vcd --quiet --image out.cue " + stream;
  int status = -1;
  std::string output = Shell(run, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("no working folder can be made in " + (scratch / "missing") + " (No such file or directory)"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(scratch / "out.cue"));
  fs::create_directories(home + "/.cache");
  fs::permissions(home + "/.cache", fs::perms::owner_all);
  output = Shell(run, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(Listing(home + "/.cache"), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(std::string(QM_BUILD_DIR) + "/cli"))
    EXPECT_EQ(entry.path().filename().string().rfind("qm-job-", 0), std::string::npos) << entry.path();
}
