// The files of a virtual disc as qmburn and qmvr leave them: commands that only look leave
// every file as it was, a lock that cannot be taken is a refusal, and an erase killed at any
// moment, or refused by its folder, leaves a disc that opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/file_facts.h"
#include "tests/support/stack.h"
#include "tests/vdrive/mmc.h"
#include "vdrive/virtual_recorder.h"

namespace {

using qm::testing::HaveTool;
using qm::testing::MakeStream;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

// A user and group no one of this machine is, for files of "another user".
constexpr int kOtherUser = 4321;
constexpr int kThirdUser = 4322;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using qm::testing::Facts;
using qm::testing::Names;

// For each system call a traced run made in the process that first names `marker`: how
// many it made before that line and in all (from `strace -o log`). With `after`, the line
// counted from is the first naming `marker` that follows one naming `after`.
std::map<std::string, std::pair<int, int>> CallsAround(const std::string& log, const std::string& marker,
                                                       const std::string& after = "") {
  std::map<std::string, std::pair<int, int>> calls;
  std::istringstream lines(ReadBytes(log));
  std::vector<std::pair<std::string, std::string>> made;  // pid, call
  std::string pid;
  size_t markerAt = std::string::npos;
  bool afterSeen = after.empty();
  for (std::string line; std::getline(lines, line);) {
    // "name(arguments) = result", after the process's number when several are traced.
    size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    std::string head = line.substr(0, paren);
    size_t space = head.rfind(' ');
    made.emplace_back(space == std::string::npos ? "" : head.substr(0, space),
                      space == std::string::npos ? head : head.substr(space + 1));
    if (!afterSeen && line.find(after) != std::string::npos) afterSeen = true;
    if (afterSeen && markerAt == std::string::npos && line.find(marker) != std::string::npos) {
      markerAt = made.size() - 1;
      pid = made.back().first;
    }
  }
  for (size_t i = 0; i < made.size(); ++i) {
    if (made[i].first != pid) continue;
    auto& [before, total] = calls[made[i].second];
    ++total;
    if (i < markerAt) ++before;
  }
  return calls;
}

class DiscFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    std::string output;
    prefix_ = qm::testing::InstallBuild("prefix-disc-files", &status, &output);
    ASSERT_EQ(status, 0) << output;
    // Runs of other users reach the installed programs.
    fs::permissions(prefix_->Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A program of the install run in `folder` (the test's own by default), as `user` when
  // given; stopped after two minutes, so that a run that hangs fails its test.
  std::string Run(const std::string& program, const std::string& arguments, int* status, int user = -1,
                  const std::string& folder = "") {
    std::string as = user < 0 ? "" : "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
                                         " --clear-groups ";
    return Shell("cd " + (folder.empty() ? work_->Path() : folder) + " && " + as + "env -u LD_LIBRARY_PATH " +
                     "ASAN_OPTIONS=detect_leaks=0 timeout 120 " + (*prefix_ / ("bin/" + program)) + " " + arguments,
                 status);
  }
  std::string Qmburn(const std::string& arguments, int* status, int user = -1, const std::string& folder = "") {
    return Run("qmburn", arguments, status, user, folder);
  }
  std::string Qmvr(const std::string& arguments, int* status, int user = -1, const std::string& folder = "") {
    return Run("qmvr", arguments, status, user, folder);
  }
  std::string Stream(const char* target, double seconds, const char* name) {
    std::string path = MakeStream(target, seconds, name);
    if (path.empty()) ADD_FAILURE() << "ffmpeg could not make " << name;
    return path;
  }

  static ScratchFolder* prefix_;
  std::unique_ptr<ScratchFolder> work_;
};

ScratchFolder* DiscFilesTest::prefix_ = nullptr;

// `media` and `qmvr info` only read: the state, the cue sheet and the image keep their
// inode, times, owner, mode and bytes (files of another user, as root finds them in a
// shared folder), and no file comes or goes.
TEST_F(DiscFilesTest, MediaAndInfoLeaveEveryFileOfTheDiscAsItWas) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + a, &status), status), 0);
  {
    qm::vdrive::VirtualRecorder recorder;
    ASSERT_TRUE(recorder.ReplaceState(*work_ / "d.iso.qmvr", qm::vdrive::NewDisc(qm::vdrive::Medium::DvdPlusRw),
                                      "", *work_ / "d.iso"));
    ASSERT_TRUE(mmc::WriteRun(recorder, 0, 64, 2048, 0x5A).Good());
  }
  const std::vector<std::string> files = {"x.qmvr", "x.bin", "x.cue", "d.iso.qmvr", "d.iso"};
  for (const std::string& file : files) {
    if (geteuid() == 0) {
      ASSERT_EQ(chown((*work_ / file).c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(chmod((*work_ / file).c_str(), 0640), 0);
  }
  std::map<std::string, std::string> before;
  for (const std::string& file : files) before[file] = Facts(*work_ / file);
  const std::set<std::string> names = Names(work_->Path());
  struct Case {
    std::string command;
    bool qmvr;
    std::string says;
  };
  const Case cases[] = {
      {"media --image x.cue", false, "CD-R"},
      {"info x.qmvr", true, "cd-r, complete"},
      {"media --image d.iso", false, "DVD+RW"},
      {"info d.iso.qmvr", true, "dvd+rw"},
  };
  for (const Case& c : cases) {
    std::string output = c.qmvr ? Qmvr(c.command, &status) : Qmburn(c.command, &status);
    EXPECT_EQ(status, 0) << c.command << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.command << ": " << output;
    for (const std::string& file : files) EXPECT_EQ(Facts(*work_ / file), before[file]) << c.command << ": " << file;
    EXPECT_EQ(Names(work_->Path()), names) << c.command;
  }
}

// A recording over a disc replaces its files by new ones that keep the owner and mode of
// the ones they replace.
TEST_F(DiscFilesTest, ARecordingKeepsTheOwnerAndModeOfTheFilesItReplaces) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image x.cue " + a, &status), status), 0);
  for (const char* file : {"x.qmvr", "x.bin", "x.cue"}) {
    if (geteuid() == 0) {
      ASSERT_EQ(chown((*work_ / file).c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(chmod((*work_ / file).c_str(), 0604), 0);
  }
  struct stat earlier {};
  ASSERT_EQ(stat((*work_ / "x.bin").c_str(), &earlier), 0);
  std::string output = Qmburn("vcd --quiet --image x.cue " + a, &status);
  ASSERT_EQ(status, 0) << output;
  for (const char* file : {"x.qmvr", "x.bin", "x.cue"}) {
    struct stat now {};
    ASSERT_EQ(stat((*work_ / file).c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0604u) << file;
    if (geteuid() == 0) {
      EXPECT_EQ(now.st_uid, static_cast<uid_t>(kOtherUser)) << file;
    }
  }
  struct stat replaced {};
  ASSERT_EQ(stat((*work_ / "x.bin").c_str(), &replaced), 0);
  EXPECT_NE(replaced.st_ino, earlier.st_ino) << "the image was written in place";
}

// Two runs onto one disc whose lock belongs to another user: the one that holds it records
// its disc; the other, whether it may not open the lock or finds it held, is refused with
// the lock's owner named, and changes nothing.
TEST_F(DiscFilesTest, TwoRunsOnOneDiscWhoseLockBelongsToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  if (!HaveTool("strace") || !HaveTool("flock")) GTEST_SKIP() << "needs strace and flock";
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  std::string b = Stream("ntsc-vcd", 1.5, "cli-b15.mpg");
  ScratchFolder shared("shared-lock");
  fs::permissions(shared.Path(), fs::perms::all | fs::perms::sticky_bit);
  for (const std::string& source : {a, b}) {
    fs::copy_file(source, shared / fs::path(source).filename().string());
    fs::permissions(shared / fs::path(source).filename().string(), fs::perms::owner_all | fs::perms::others_read);
  }
  const std::string first = fs::path(a).filename(), second = fs::path(b).filename();
  // Where the first run has just taken the disc's lock: its first stat after the flock of
  // the lock file (the run's own folders are locked too), counted in a run traced
  // beforehand into a folder of its own.
  ScratchFolder rehearsal("shared-lock-rehearsal");
  fs::permissions(rehearsal.Path(), fs::perms::all | fs::perms::sticky_bit);
  fs::copy_file(a, rehearsal / first);
  // Each traced run has a temporary folder of its own, empty, so that what it does there
  // before it takes the lock (the sweep of folders killed runs left) is the same each time.
  ScratchFolder rehearsalTmp("shared-lock-rehearsal-tmp"), firstTmp("shared-lock-first-tmp");
  for (const ScratchFolder* tmp : {&rehearsalTmp, &firstTmp})
    fs::permissions(tmp->Path(), fs::perms::all | fs::perms::sticky_bit);
  int status = -1;
  // The main thread alone is traced: the counts are its own, and no other thread stops.
  std::string strace = "strace -qq -o " + (rehearsal / "trace.log") + " -e trace=openat,flock,newfstatat ";
  Shell("cd " + rehearsal.Path() + " && setpriv --reuid=" + std::to_string(kOtherUser) + " --regid=" +
            std::to_string(kOtherUser) + " --clear-groups env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 TMPDIR=" +
            rehearsalTmp.Path() + " " + strace + (*prefix_ / "bin/qmburn") + " vcd --quiet --image x.cue " + first,
        &status);
  ASSERT_EQ(status, 0) << ReadBytes(rehearsal / "trace.log");
  auto calls = CallsAround(rehearsal / "trace.log", "flock(", "x.qmvr.lock");
  ASSERT_GT(calls["newfstatat"].first, 0) << ReadBytes(rehearsal / "trace.log");
  int stopAt = calls["newfstatat"].first + 1;

  // The first run, of the lock's owner, stopped while it holds the lock.
  const std::string env = "env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 ";
  auto as = [](int user) {
    return "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) + " --clear-groups ";
  };
  std::string script = "cd " + shared.Path() + " || exit 1; " + as(kOtherUser) + env + "TMPDIR=" + firstTmp.Path() +
                       " timeout 120 strace -qq -o /dev/null -e inject=newfstatat:signal=STOP:when=" +
                       std::to_string(stopAt) + " " + (*prefix_ / "bin/qmburn") + " vcd --quiet --image x.cue " +
                       first + " > first.log 2>&1 & tracer=$!; " +  // timeout, its strace, its qmburn
                       "for i in $(seq 1 1200); do [ -e x.qmvr.lock ] && ! flock -n x.qmvr.lock true && break; "
                       "sleep 0.05; done; ";
  // The second: of a user who may not open the lock, then root, who finds it held.
  script += as(kThirdUser) + env + (*prefix_ / "bin/qmburn") + " vcd --quiet --image x.cue " + second +
            " > third.log 2>&1; echo $? > third.status; " + env + (*prefix_ / "bin/qmburn") +
            " vcd --quiet --image x.cue " + second + " > root.log 2>&1; echo $? > root.status; " +
            "kill -CONT $(pgrep -P $(pgrep -P $tracer)); wait $tracer; echo $? > first.status";
  std::string ran = Shell(script, &status);
  SCOPED_TRACE(ran);
  const std::string owner = "uid " + std::to_string(kOtherUser);
  EXPECT_EQ(ReadBytes(shared / "first.status"), "0\n") << ReadBytes(shared / "first.log");
  for (const char* run : {"third", "root"}) {
    SCOPED_TRACE(run);
    std::string log = ReadBytes(shared / (std::string(run) + ".log"));
    EXPECT_EQ(ReadBytes(shared / (std::string(run) + ".status")), "1\n") << log;
    EXPECT_NE(log.find(owner), std::string::npos) << log;
  }
  EXPECT_NE(ReadBytes(shared / "third.log").find("cannot be opened for writing"), std::string::npos);
  EXPECT_NE(ReadBytes(shared / "root.log").find("in use by another run"), std::string::npos);
  // The disc is the first run's: its track reads back as its source.
  fs::create_directories(shared / "rip");
  Shell("cd " + (shared / "rip") + " && vcdxrip -q --cue-file=" + (shared / "x.cue"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ReadBytes(shared / "rip/avseq01.mpg") == ReadBytes(a)) << "the disc is not the first run's";
}

// Killed at any file-system call of `erase`, the disc is the earlier one or blank, and
// `media` opens it: every call that opens, reads, writes, renames, removes or changes a
// file or a folder, from the moment the run takes the disc's lock (the sanitizers' own
// pipe probes, and the closing and mapping of files, aside).
TEST_F(DiscFilesTest, EraseKilledAtAnyFileSystemCallLeavesTheEarlierOrABlankDisc) {
  if (!HaveTool("strace")) GTEST_SKIP() << "needs strace";
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --media cd-rw --image x.cue " + a, &status), status), 0);
  const std::string earlierMedia = Qmburn("media --image x.cue", &status);
  std::map<std::string, std::string> earlier;
  for (const char* file : {"x.qmvr", "x.bin", "x.cue"}) earlier[file] = ReadBytes(*work_ / file);
  auto putBack = [&] {
    for (const std::string& name : Names(work_->Path()))
      if (!earlier.count(name)) fs::remove(*work_ / name);
    for (const auto& [file, bytes] : earlier) std::ofstream(*work_ / file, std::ios::binary | std::ios::trunc) << bytes;
  };
  std::string traced = Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 strace "
                             "-qq -o trace.log -e trace=%file,%desc " + (*prefix_ / "bin/qmburn") +
                             " erase --image x.cue", &status);
  ASSERT_EQ(status, 0) << traced;
  const std::string blankMedia = Qmburn("media --image x.cue", &status);
  ASSERT_NE(blankMedia.find("status        blank"), std::string::npos) << blankMedia;
  auto calls = CallsAround(*work_ / "trace.log", "x.qmvr.lock");
  ASSERT_FALSE(calls.empty());
  const std::set<std::string> aside = {"close", "mmap", "munmap", "pipe2", "write", "mprotect", "dup", "dup2", "dup3"};
  int kills = 0, keptEarlier = 0, blank = 0;
  for (const auto& [call, counts] : calls) {
    if (aside.count(call)) continue;
    for (int n = counts.first + 1; n <= counts.second; ++n) {
      SCOPED_TRACE("killed at " + call + " number " + std::to_string(n));
      putBack();
      std::string output = Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 "
                                 "strace -qq -o /dev/null -e inject=" + call + ":signal=KILL:when=" +
                                 std::to_string(n) + " " + (*prefix_ / "bin/qmburn") + " erase --image x.cue",
                                 &status);
      ++kills;
      std::string media = Qmburn("media --image x.cue", &status);
      ASSERT_EQ(status, 0) << media;
      if (media == earlierMedia) {
        EXPECT_TRUE(ReadBytes(*work_ / "x.bin") == earlier["x.bin"]) << "the earlier disc changed";
        ++keptEarlier;
      } else {
        EXPECT_EQ(media, blankMedia) << output;
        ++blank;
      }
      // What the kill left is finished, or removed, by the next run that changes the disc.
      std::string again = Qmburn("erase --image x.cue", &status);
      EXPECT_EQ(status, 0) << again;
      EXPECT_EQ(Qmburn("media --image x.cue", &status), blankMedia);
      for (const std::string& name : Names(work_->Path()))
        EXPECT_TRUE(name == "x.qmvr" || name == "x.bin" || name == "trace.log") << "left behind: " << name;
    }
  }
  std::printf("%d kills: earlier disc kept %d, blank %d\n", kills, keptEarlier, blank);
  EXPECT_GT(keptEarlier, 0);
  EXPECT_GT(blank, 0);
}

// In a folder its user may not change, with files they may write, `erase` is refused and
// the disc stays as it was: whether the run cannot make its lock there, or finds one a
// killed run left and cannot make the empty image beside the disc's.
TEST_F(DiscFilesTest, EraseInAFolderThatCannotChangeLeavesTheDisc) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int user = geteuid() == 0 ? kOtherUser : -1;
  for (bool staleLock : {false, true}) {
    SCOPED_TRACE(staleLock ? "with a lock left by a killed run" : "without a lock");
    ScratchFolder folder(staleLock ? "erase-readonly-lock" : "erase-readonly");
    if (user >= 0) {
      ASSERT_EQ(chown(folder.Path().c_str(), kOtherUser, kOtherUser), 0);
    }
    fs::copy_file(a, folder / "a.mpg");
    fs::permissions(folder / "a.mpg", fs::perms::owner_all | fs::perms::others_read);
    int status = -1;
    std::string output = Qmburn("vcd --quiet --media cd-rw --image x.cue a.mpg", &status, user, folder.Path());
    ASSERT_EQ(status, 0) << output;
    if (staleLock) {
      std::ofstream(folder / "x.qmvr.lock") << "";
      if (user >= 0) {
        ASSERT_EQ(chown((folder / "x.qmvr.lock").c_str(), kOtherUser, kOtherUser), 0);
      }
    }
    const std::string media = Qmburn("media --image x.cue", &status, user, folder.Path());
    const std::string bin = ReadBytes(folder / "x.bin"), state = ReadBytes(folder / "x.qmvr");
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    output = Qmburn("erase --image x.cue", &status, user, folder.Path());
    EXPECT_NE(status, 0) << output;
    EXPECT_EQ(output.find("erased"), std::string::npos) << output;
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
    EXPECT_EQ(Qmburn("media --image x.cue", &status, user, folder.Path()), media);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ReadBytes(folder / "x.bin") == bin);
    EXPECT_EQ(ReadBytes(folder / "x.qmvr"), state);
    fs::permissions(folder.Path(), fs::perms::owner_all);
  }
}

// A FIFO, a socket or a link in place of the disc's files makes no command wait or reach
// another file: each is refused at once, naming the file.
TEST_F(DiscFilesTest, WhatIsNotADiscFileIsRefusedAtOnce) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --media cd-rw --image x.cue " + a, &status), status), 0);
  const std::string state = ReadBytes(*work_ / "x.qmvr"), bin = ReadBytes(*work_ / "x.bin");
  const std::string precious(1 << 20, 'p');
  fs::create_directories(*work_ / "other");
  struct Plant {
    const char* name;
    const char* file;
    std::string make;
    const char* says;
  };
  const Plant plants[] = {
      {"a FIFO as the state", "x.qmvr", "mkfifo x.qmvr", "x.qmvr is not a plain file"},
      {"a socket as the state", "x.qmvr",
       "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"x.qmvr\")'", "x.qmvr"},
      {"a link to another file as the image", "x.bin", "ln -s other/precious x.bin", "x.bin is a symbolic link"},
  };
  const char* const commands[] = {"media --image x.cue", "erase --image x.cue", "info x.qmvr", "export x.qmvr y.cue"};
  for (const Plant& plant : plants) {
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(plant.name) + ": " + command);
      std::ofstream(*work_ / "other/precious", std::ios::binary | std::ios::trunc) << precious;
      fs::remove(*work_ / plant.file);
      Shell("cd " + work_->Path() + " && " + plant.make, &status);
      ASSERT_EQ(status, 0);
      bool qmvr = std::string(command).rfind("info", 0) == 0 || std::string(command).rfind("export", 0) == 0;
      std::string output = qmvr ? Qmvr(command, &status) : Qmburn(command, &status);
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find(plant.says), std::string::npos) << output;
      EXPECT_EQ(ReadBytes(*work_ / "other/precious"), precious) << "another file was changed";
      fs::remove(*work_ / plant.file);
      std::ofstream(*work_ / "x.qmvr", std::ios::binary | std::ios::trunc) << state;
      std::ofstream(*work_ / "x.bin", std::ios::binary | std::ios::trunc) << bin;
    }
  }
}

// An erased CD-RW is a CD-RW still when it is recorded again without --media.
TEST_F(DiscFilesTest, AnErasedCdRwStaysACdRw) {
  std::string a = Stream("pal-vcd", 1.0, "cli-a.mpg");
  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --media cd-rw --image x.cue " + a, &status), status), 0);
  std::string output = Qmburn("erase --image x.cue", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(Qmburn("media --image x.cue", &status).find("CD-RW"), std::string::npos);
  output = Qmburn("vcd --quiet --image x.cue " + a, &status);
  ASSERT_EQ(status, 0) << output;
  output = Qmburn("media --image x.cue", &status);
  EXPECT_NE(output.find("medium        CD-RW"), std::string::npos) << output;
  // Named, the medium is the one named.
  ASSERT_EQ((Qmburn("vcd --quiet --media cd-r --image x.cue " + a, &status), status), 0);
  output = Qmburn("media --image x.cue", &status);
  EXPECT_NE(output.find("medium        CD-R\n"), std::string::npos) << output;
}

// qmburn and qmvr name a disc's files alike and open each other's discs, a CD's and a
// DVD's: a blank made by `qmvr new` is shown by `qmburn media --image` and recorded onto by
// qmburn, and a disc qmburn made is shown by `qmvr info` (by the image's name or the
// state's) and exported by `qmvr export`, in a form vcd-info or lsdvd reads. Every disc keeps
// one state, X.qmvr, beside its image.
TEST_F(DiscFilesTest, EachProgramOpensTheDiscsTheOtherMakes) {
  for (const char* tool : {"ffmpeg", "dvdauthor", "vcd-info", "lsdvd"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string stream = Stream("pal-vcd", 1.0, "cli-a.mpg");
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(videoTs.empty());
  struct Case {
    const char* media;  // the blank qmvr makes, by its name in both programs
    const char* title;  // as `qmburn media` shows it
    const char* extension;
    std::string sources;
    std::vector<std::string> files;  // beside the state: the disc's own
    const char* reader;              // an independent reader of the export, and what it finds
    const char* reads;
  };
  const Case cases[] = {
      {"cd-rw", "CD-RW", ".cue", stream, {".bin", ".cue"}, "vcd-info --no-banner --cue-file ", "VCD 2.0 detected"},
      {"dvd-rw", "DVD-RW (sequential)", ".iso", videoTs, {".iso"}, "lsdvd ", "Title: 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    const bool cd = std::string(c.extension) == ".cue";
    const std::string road = cd ? "vcd" : "dvd";
    int status = -1;
    // Made by qmvr, recorded by qmburn.
    std::string output = Qmvr(std::string("new --media ") + c.media + " made.qmvr", &status);
    ASSERT_EQ(status, 0) << output;
    output = Qmburn("media --image made" + std::string(c.extension), &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string("medium        ") + c.title + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("status        blank"), std::string::npos) << output;
    output = Qmburn(road + " --quiet --image made" + c.extension + " " + c.sources, &status);
    ASSERT_EQ(status, 0) << output;
    output = Qmvr("info made.qmvr", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string(c.media) + ", complete"), std::string::npos) << output;
    // Made by qmburn, shown and exported by qmvr.
    output = Qmburn(road + " --quiet --image burnt" + c.extension + " " + c.sources, &status);
    ASSERT_EQ(status, 0) << output;
    for (const std::string& disc : {"burnt" + std::string(c.extension), std::string("burnt.qmvr")}) {
      output = Qmvr("info " + disc, &status);
      EXPECT_EQ(status, 0) << disc << ": " << output;
      EXPECT_NE(output.find(cd ? "cd-r, complete" : "dvd-r, complete"), std::string::npos) << disc << ": " << output;
    }
    std::set<std::string> expected;
    for (const char* stem : {"made", "burnt"}) {
      const std::string exported = std::string("out-") + stem + c.extension;
      output = Qmvr(std::string("export ") + stem + ".qmvr " + exported, &status);
      ASSERT_EQ(status, 0) << output;
      output = Shell(std::string(c.reader) + (*work_ / exported) + " 2>&1");
      EXPECT_NE(output.find(c.reads), std::string::npos) << exported << ": " << output;
      expected.insert(std::string(stem) + ".qmvr");
      for (const std::string& file : c.files) expected.insert(stem + file);
      expected.insert(exported);
      if (cd) expected.insert(std::string("out-") + stem + ".bin");
    }
    EXPECT_EQ(Names(work_->Path()), expected);
    for (const std::string& name : expected) fs::remove(*work_ / name);
  }
  int status = -1;
  std::string output = Qmvr("new --media dvd-r made.cue", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("made.cue names a CD's image; a DVD's is an .iso"), std::string::npos) << output;
  EXPECT_TRUE(Names(work_->Path()).empty());
}

// A DVD recorded by an earlier qmburn has its state in X.iso.qmvr: both programs still
// open it by either name, and a new recording onto X.iso keeps that state, with no second
// one beside it. A DVD and a CD recorded under one name (here the names qmburn gives with
// no recorder, ./disc.iso and ./disc.cue, the DVD first) keep a state each, and each
// program finds each disc by its image.
TEST_F(DiscFilesTest, AnEarlierDvdStateAndTwoDiscsUnderOneNameStillOpen) {
  if (!HaveTool("dvdauthor")) GTEST_SKIP() << "dvdauthor is not installed";
  const std::string stream = Stream("pal-vcd", 1.0, "cli-a.mpg");
  const std::string videoTs = qm::testing::MakeDvdVideo(1.0);
  ASSERT_FALSE(videoTs.empty());
  int status = -1;
  ASSERT_EQ((Qmburn("dvd --quiet --image old.iso " + videoTs, &status), status), 0);
  fs::rename(*work_ / "old.qmvr", *work_ / "old.iso.qmvr");
  const std::set<std::string> oldNames = {"old.iso", "old.iso.qmvr"};
  ASSERT_EQ(Names(work_->Path()), oldNames);
  struct Look {
    bool qmvr;
    std::string command;
    const char* says;
  };
  const Look looks[] = {
      {false, "media --image old.iso", "medium        DVD-R\n"},
      {true, "info old.iso", "dvd-r, complete"},
      {true, "info old.iso.qmvr", "dvd-r, complete"},
  };
  for (const Look& look : looks) {
    std::string output = look.qmvr ? Qmvr(look.command, &status) : Qmburn(look.command, &status);
    EXPECT_EQ(status, 0) << look.command << ": " << output;
    EXPECT_NE(output.find(look.says), std::string::npos) << look.command << ": " << output;
  }
  std::string output = Qmburn("dvd --quiet --media dvd+rw --image old.iso " + videoTs, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(Names(work_->Path()), oldNames);
  EXPECT_NE(Qmvr("info old.iso", &status).find("dvd+rw"), std::string::npos);
  for (const std::string& name : oldNames) fs::remove(*work_ / name);

  ASSERT_EQ((Qmburn("dvd --quiet " + videoTs, &status), status), 0);
  ASSERT_EQ((Qmburn("vcd --quiet " + stream, &status), status), 0);
  EXPECT_EQ(Names(work_->Path()),
            (std::set<std::string>{"disc.iso", "disc.qmvr", "disc.cue", "disc.bin", "disc.cue.qmvr"}));
  const Look both[] = {
      {false, "media --image disc.iso", "medium        DVD-R\n"},
      {false, "media --image disc.cue", "medium        CD-R\n"},
      {true, "info disc.iso", "dvd-r, complete"},
      {true, "info disc.cue", "cd-r, complete"},
      {true, "info disc.bin", "cd-r, complete"},
  };
  for (const Look& look : both) {
    output = look.qmvr ? Qmvr(look.command, &status) : Qmburn(look.command, &status);
    EXPECT_EQ(status, 0) << look.command << ": " << output;
    EXPECT_NE(output.find(look.says), std::string::npos) << look.command << ": " << output;
  }
  ASSERT_EQ((Qmburn("vcd --quiet --media cd-rw " + stream, &status), status), 0);
  EXPECT_NE(Qmvr("info disc.cue", &status).find("cd-rw, complete"), std::string::npos);
  EXPECT_NE(Qmvr("info disc.iso", &status).find("dvd-r, complete"), std::string::npos);
}

}  // namespace
