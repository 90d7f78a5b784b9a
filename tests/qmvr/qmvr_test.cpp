// qmvr: new, info and export of a disc file, and run, which presents the disc's drive to a
// program as /dev/sr0 and /dev/sg0 (checked by drive_probe through the Linux interface).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscDescription;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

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

// A shell script run in `dir` with TMPDIR=dir/tmp, qmvr as $qmvr, and helpers: `started F`
// waits until the program has written its pid into F, `alive P` whether process P runs.
std::string Script(const TempDir& dir, const std::string& body) {
  std::string script = "cd " + dir.Path().string() + " && mkdir -p tmp && export TMPDIR=" + dir.File("tmp") +
                       " && qmvr=" + QMVR_PATH + R"sh( && {
started() { n=0; while [ ! -s "$1" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done; }
alive() { [ -e /proc/$1 ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$1/stat 2>/dev/null; }
ended() { n=0; while alive "$1" && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done; ! alive "$1"; }

)sh" + body + "\n}";
  int status = -1;
  std::ofstream(dir.File("script.sh")) << script;
  std::string output = RunTool("sh " + dir.File("script.sh"), &status);
  return output + "(script status " + std::to_string(status) + ")";
}

// Stopped by a signal that asks it to end, qmvr passes it on to its program, waits for it,
// saves the disc and removes what it made: its folder, the disc's lock file.
TEST(Qmvr, RunStoppedBySigtermOrSighupEndsItsProgramAndCleansUp) {
  for (const char* signal : {"TERM", "HUP"}) {
    TempDir dir;
    int status = -1;
    Qmvr("new --media cd-r " + dir.File("disc.qmvr"), &status);
    ASSERT_EQ(status, 0);
    std::string output = Script(dir, std::string(R"sh(
$qmvr run disc.qmvr -- sh -c 'echo $$ > program.pid; exec sleep 1000' & q=$!
started program.pid
kill -)sh") + signal + R"sh( $q; wait $q; echo "qmvr ended: $?"
alive $(cat program.pid) && echo "the program still runs"
echo "left in tmp: [$(ls -A tmp)]"
[ -e disc.qmvr.lock ] && echo "the lock file stays"
$qmvr info disc.qmvr >/dev/null && echo "the disc opens again")sh");
    const int number = std::string(signal) == "TERM" ? 15 : 1;
    EXPECT_NE(output.find("qmvr ended: " + std::to_string(128 + number)), std::string::npos) << signal << output;
    EXPECT_EQ(output.find("the program still runs"), std::string::npos) << signal << output;
    EXPECT_NE(output.find("left in tmp: []"), std::string::npos) << signal << output;
    EXPECT_EQ(output.find("the lock file stays"), std::string::npos) << signal << output;
    EXPECT_NE(output.find("the disc opens again"), std::string::npos) << signal << output;
  }
}

// Killed outright, qmvr cannot clean up: its program is ended for it, and the next run
// removes the folder and the lock file it left, but not the folder of a run still going on.
TEST(Qmvr, TheNextRunRemovesWhatAKilledRunLeft) {
  TempDir dir;
  int status = -1;
  Qmvr("new --media cd-r " + dir.File("disc.qmvr"), &status);
  ASSERT_EQ(status, 0);
  Qmvr("new --media dvd+rw " + dir.File("other.qmvr"), &status);
  ASSERT_EQ(status, 0);
  std::string output = Script(dir, R"sh(
$qmvr run disc.qmvr -- sh -c 'echo $$ > killed.pid; exec sleep 1000' & q=$!
started killed.pid
kill -KILL $q; wait $q
ended $(cat killed.pid) && echo "the killed run's program ended"
echo "after the kill: $(ls -A tmp | wc -l) folder(s)"
[ -e disc.qmvr.lock ] && echo "a lock file was left"
$qmvr run other.qmvr -- sh -c 'echo $$ > live.pid; exec sleep 1000' & live=$!
started live.pid
$qmvr run disc.qmvr -- true && echo "the next run ran"
echo "beside a live run: $(ls -A tmp | wc -l) folder(s)"
[ -e disc.qmvr.lock ] && echo "the lock file stays"
kill -TERM $live; wait $live
echo "at the end: [$(ls -A tmp)]")sh");
  EXPECT_NE(output.find("the killed run's program ended"), std::string::npos) << output;
  EXPECT_NE(output.find("after the kill: 1 folder(s)"), std::string::npos) << output;
  EXPECT_NE(output.find("a lock file was left"), std::string::npos) << "the case to mend is not made" << output;
  EXPECT_NE(output.find("the next run ran"), std::string::npos) << output;
  EXPECT_NE(output.find("beside a live run: 1 folder(s)"), std::string::npos) << output;
  EXPECT_EQ(output.find("the lock file stays"), std::string::npos) << output;
  EXPECT_NE(output.find("at the end: []"), std::string::npos) << output;
}

// Two wodim runs onto one drive, the second started a second after the first began to write:
// the second finds the drive held (EBUSY) and records nothing; the first's track reads back
// as its source. The first takes its track from a pipe that is fed half before the second
// starts and the rest after it has ended, so the first holds the drive the whole time.
TEST(Qmvr, ASecondWodimIsRefusedWhileTheFirstRecords) {
  int status = -1;
  RunTool("command -v wodim", &status);
  if (status != 0) GTEST_SKIP() << "wodim is not installed";
  TempDir dir;
  Qmvr("new --media cd-r " + dir.File("disc.qmvr"), &status);
  ASSERT_EQ(status, 0);
  std::ofstream(dir.File("both.sh")) << R"sh(
mkfifo feed
wodim dev=/dev/sr0 gracetime=0 fs=1m -tao tsize=3000s -data - < feed > first.log 2>&1 & first=$!
exec 3> feed
head -c $((1000 * 2048)) first.bin >&3
n=0; until grep -q '^2a ' commands.log || [ $n -ge 3000 ]; do sleep 0.01; n=$((n+1)); done
sleep 1
wodim dev=/dev/sr0 gracetime=0 -tao -data second.bin > second.log 2>&1; echo "second wodim: $?"
tail -c +$((1000 * 2048 + 1)) first.bin >&3
exec 3>&-
wait $first; echo "first wodim: $?"
)sh";
  std::string output = Script(dir, R"sh(
head -c $((3000 * 2048)) /dev/urandom > first.bin
head -c $((300 * 2048)) /dev/urandom > second.bin
QMVR_LOG=commands.log $qmvr run disc.qmvr -- sh both.sh
cat second.log
$qmvr run disc.qmvr -- dd if=/dev/sr0 bs=2048 count=3000 status=none | cmp - first.bin && echo "the first's track reads back"
$qmvr info disc.qmvr)sh");
  EXPECT_NE(output.find("first wodim: 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("second wodim: 0"), std::string::npos) << output;
  EXPECT_NE(output.find("Device or resource busy"), std::string::npos) << output;
  EXPECT_NE(output.find("the first's track reads back"), std::string::npos) << output;
  EXPECT_NE(output.find("track 1: start 0, 3000 blocks recorded"), std::string::npos) << output;
  EXPECT_EQ(output.find("track 2"), std::string::npos) << "the second added no track\n" << output;
}

}  // namespace
