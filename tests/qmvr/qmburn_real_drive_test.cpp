// qmburn through its real-drive path: under `qmvr run` the disc's drive is /dev/sr0, which
// the platform finds by listing /dev and reaches through SG_IO, as it would a recorder on the
// machine. What qmburn records there is exported and read by independent tools.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cctype>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::HaveTool;
using qm::testing::ReadFile;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

// The address sanitizer's runtime this process runs with, empty in a build without it. A
// sanitized qmburn takes the preload library only behind that runtime, so it is put first.
std::string SanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* name = info->dlpi_name;
        if (name != nullptr && std::strstr(name, "/libasan.so") != nullptr) *static_cast<std::string*>(out) = name;
        return 0;
      },
      &found);
  return found;
}

class QmburnRealDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A new disc of the medium, in a file of its own.
  std::string Disc(const std::string& media) {
    std::string disc = *work_ / (media + "-" + std::to_string(++discs_) + ".qmvr");
    int status = -1;
    std::string output = Qmvr("new --media " + media + " " + disc, &status);
    EXPECT_EQ(status, 0) << output;
    return disc;
  }

  std::string Qmvr(const std::string& arguments, int* status, const std::string& environment = "") {
    return Shell("cd " + work_->Path() + " && " + environment + QMVR_PATH + " " + arguments, status);
  }

  // qmburn run by `qmvr run` on the disc; with `logged`, every SCSI command it sends goes to
  // a new Log().
  // With `driveKind`, the disc is in a drive of that kind (qmvr run --drive).
  std::string Qmburn(const std::string& disc, const std::string& arguments, int* status, bool logged = false,
                     const std::string& driveKind = "") {
    static const std::string runtime = SanitizerRuntime();
    std::string program = std::string(QMBURN_PATH) + " " + arguments;
    if (!runtime.empty()) program = "sh -c 'LD_PRELOAD=" + runtime + ":$LD_PRELOAD exec \"$0\" \"$@\"' " + program;
    fs::remove(Log());
    return Qmvr("run " + DriveOption(driveKind) + disc + " -- " + program, status,
                logged ? "QMVR_LOG=" + Log() + " " : "");
  }
  // Another program run by `qmvr run` on the disc, its standard error with its output.
  std::string Under(const std::string& driveKind, const std::string& disc, const std::string& program) {
    return Qmvr("run " + DriveOption(driveKind) + disc + " -- " + program + " 2>&1", nullptr);
  }
  static std::string DriveOption(const std::string& kind) { return kind.empty() ? "" : "--drive " + kind + " "; }

  std::string Log() { return *work_ / "commands.log"; }
  // How many commands of the log have the operation code (two hex digits, "53").
  std::string CountOf(const std::string& opcode) { return Shell("grep -c '^" + opcode + " ' " + Log() + " || true"); }

  std::string Export(const std::string& disc, const std::string& image) {
    int status = -1;
    std::string output = Qmvr("export " + disc + " " + image, &status);
    EXPECT_EQ(status, 0) << output;
    return *work_ / image;
  }

  std::unique_ptr<ScratchFolder> work_;
  int discs_ = 0;
};

TEST_F(QmburnRealDriveTest, DrivesAndMediaFindTheDriveInDev) {
  int status = -1;
  std::string disc = Disc("dvd-r");
  std::string output = Qmburn(disc, "drives", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("D:  /dev/sr0  QMBURN"), std::string::npos) << output;
  EXPECT_NE(output.find("medium  DVD-R, blank"), std::string::npos) << output;
  EXPECT_EQ(output.find("no optical drive found"), std::string::npos) << output;

  struct Case {
    const char* media;
    const char* shown;
    const char* status;
  };
  const Case cases[] = {
      {"cd-r", "CD-R", "blank"},
      {"cd-rw", "CD-RW", "blank"},
      {"dvd-r", "DVD-R", "blank"},
      {"dvd-rw", "DVD-RW (sequential)", "blank"},
      {"dvd-rw-ro", "DVD-RW (restricted overwrite)", "formatted"},
      {"dvd+rw", "DVD+RW", "not formatted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    output = Qmburn(Disc(c.media), "media --drive D", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string("medium        ") + c.shown + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("status        ") + c.status), std::string::npos) << output;
  }
}

// Each line of `text` that begins with `start`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
  return lines;
}

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The hexadecimal number at `at` of each line, of those that hold `part`.
std::set<unsigned> NumbersAt(const std::vector<std::string>& lines, std::size_t at, const std::string& part = "") {
  std::set<unsigned> numbers;
  for (const std::string& line : lines)
    if (Has(line, part)) numbers.insert(static_cast<unsigned>(std::stoul(line.substr(at, 4), nullptr, 16)));
  return numbers;
}

// Every decimal number of the text that `unit` follows ("8467 kB/s", "8467k ,").
std::vector<std::string> NumbersBefore(const std::string& text, const std::string& unit) {
  std::vector<std::string> numbers;
  for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (begin < at) numbers.push_back(text.substr(begin, at - begin));
  }
  return numbers;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `qmburn drives` on each kind of drive says what independent programs read from it:
// xorriso's profile list (-list_profiles: every profile, the current one marked) and write
// speeds (-list_speeds), wodim's write speeds of the capabilities page (-prcap); the whole
// product name; and the profiles that each kind of drive records.
TEST_F(QmburnRealDriveTest, DrivesShowsWhatTheDriveReportsOfItself) {
  if (!HaveTool("xorriso") || !HaveTool("wodim")) GTEST_SKIP() << "xorriso or wodim is not installed";
  struct Case {
    const char* kind;
    const char* media;
    std::set<unsigned> writes;     // what a drive of the kind records
    std::set<unsigned> readsOnly;  // and only reads
  };
  const Case cases[] = {
      {"cd-rw", "cd-rw", {0x09, 0x0A}, {0x08}},
      {"dvd-rw", "dvd-rw", {0x09, 0x0A, 0x11, 0x13, 0x14}, {0x08, 0x10}},
      {"dvd+rw", "dvd+r", {0x09, 0x0A, 0x11, 0x13, 0x14, 0x1A, 0x1B}, {0x08, 0x10, 0x2B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string disc = Disc(c.media);
    int status = -1;
    const std::string shown = Qmburn(disc, "drives", &status, false, c.kind);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find("D:  /dev/sr0  QMBURN  VIRTUAL RECORDER\n"), std::string::npos) << "the whole product\n" << shown;

    const std::string xorriso = Under(c.kind, disc, "xorriso -outdev /dev/sr0 -list_profiles all -list_speeds");
    // "Profile      : 0x0009 (CD-R) (current)"; "    profile 0009h  CD-R   writes, current"
    const std::vector<std::string> theirs = LinesStarting(xorriso, "Profile      : 0x");
    const std::vector<std::string> ours = LinesStarting(shown, "    profile ");
    ASSERT_FALSE(theirs.empty()) << xorriso;
    EXPECT_EQ(NumbersAt(ours, 12), NumbersAt(theirs, 17)) << shown << xorriso;
    EXPECT_EQ(NumbersAt(ours, 12, ", current"), NumbersAt(theirs, 17, "(current)")) << shown << xorriso;
    EXPECT_EQ(NumbersAt(ours, 12, " writes"), c.writes) << shown;
    EXPECT_EQ(NumbersAt(ours, 12, " reads"), c.readsOnly) << shown;

    // Write speeds in kB/s: xorriso's (without its lowest and highest, "L" and "H"),
    // wodim's of the capabilities page, and qmburn's.
    const auto fromXorriso = NumbersBefore(Joined(LinesStarting(xorriso, "Write speed  :")), "k ,");
    const auto fromWodim = NumbersBefore(Joined(LinesStarting(Under(c.kind, disc, "wodim -prcap dev=/dev/sr0"),
                                                              "  Write speed #")),
                                         " kB/s");
    const auto fromQmburn = NumbersBefore(Joined(LinesStarting(shown, "    write   ")), " kB/s");
    ASSERT_FALSE(fromXorriso.empty()) << xorriso;
    EXPECT_EQ(fromQmburn, fromXorriso) << shown << xorriso;
    EXPECT_EQ(fromQmburn, fromWodim) << shown;
    EXPECT_NE(shown.find("[GET PERFORMANCE]"), std::string::npos) << shown;
  }
}

class QmburnRealDriveDvdTest : public QmburnRealDriveTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor", "7z", "isoinfo", "udfinfo", "lsdvd"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    QmburnRealDriveTest::SetUp();
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
  }

  // What independent readers find in the image: every file as its source (7z), the UDF
  // volume (udfinfo), the ISO names at addresses the IFOs hold (isoinfo -l), the titles
  // and chapters of the source folder (lsdvd).
  void ExpectDvdVideoIn(const std::string& image) {
    int status = -1;
    std::string seven = *work_ / "seven";
    Shell("7z x -o" + seven + " " + image, &status);
    ASSERT_EQ(status, 0);
    for (const auto& entry : fs::directory_iterator(videoTs_))
      EXPECT_TRUE(ReadFile(seven + "/VIDEO_TS/" + entry.path().filename().string()) == ReadFile(entry.path()))
          << entry.path();
    fs::remove_all(seven);
    std::string udf = Shell("udfinfo " + image, &status);
    EXPECT_EQ(status, 0) << udf;
    EXPECT_NE(udf.find("numfiles=" + std::to_string(std::distance(fs::directory_iterator(videoTs_), {}))),
              std::string::npos)
        << udf;
    auto listing = qm::testing::IsoListing(image);
    EXPECT_EQ(listing.count("/VIDEO_TS/VIDEO_TS.IFO"), 1u);
    EXPECT_EQ(listing.count("/VIDEO_TS/VTS_02_1.VOB"), 1u);
    EXPECT_EQ(qm::testing::IfoAddressFaults(image, listing), "");
    std::string titles = Shell("lsdvd " + image + " 2>/dev/null | grep '^Title'");
    EXPECT_NE(titles.find("Title: 01, Length: 00:00:02.000 Chapters: 02"), std::string::npos) << titles;
    EXPECT_NE(titles.find("Title: 02, Length: 00:00:02.000 Chapters: 01"), std::string::npos) << titles;
  }

  std::string videoTs_;
};

// Each medium gets its preparation from the job, through the drive: a track reserved on a
// DVD-R (RESERVE TRACK), the time stamp on a DVD-RW in restricted overwrite (SEND DVD
// STRUCTURE), neither on a DVD+RW, which a user formats first (`qmburn erase`).
TEST_F(QmburnRealDriveDvdTest, RecordsADvdVideoOntoEachMedium) {
  struct Case {
    const char* media;
    bool formatFirst;
    const char* reservations;
    const char* timeStamps;
  };
  const Case cases[] = {
      {"dvd-r", false, "1\n", "0\n"},
      {"dvd-rw-ro", false, "0\n", "1\n"},
      {"dvd+rw", true, "0\n", "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    int status = -1;
    std::string disc = Disc(c.media);
    if (c.formatFirst) {
      std::string output = Qmburn(disc, "erase --drive D", &status);
      ASSERT_EQ(status, 0) << output;
      EXPECT_NE(output.find("disc in D: formatted"), std::string::npos) << output;
    }
    std::string output = Qmburn(disc, "dvd --quiet --drive D " + videoTs_, &status, true);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("DVD-Video recorded in D:"), std::string::npos) << output;
    EXPECT_EQ(CountOf("53"), c.reservations);
    EXPECT_EQ(CountOf("bf"), c.timeStamps);
    const std::string image = Export(disc, std::string(c.media) + ".iso");
    ExpectDvdVideoIn(image);
    output = Qmburn(disc, "media --drive D", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("blank"), std::string::npos) << output;
  }
}

// A DVD-R or DVD+R that holds a recording (closed, or left open for another session) is
// refused by the next one before anything is written, saying the disc is not blank, and
// keeps what it holds.
TEST_F(QmburnRealDriveDvdTest, ADiscOnceRecordedIsRefused) {
  struct Case {
    const char* media;
    const char* shown;
    const char* firstOptions;
  };
  const Case cases[] = {
      {"dvd-r", "DVD-R", ""},
      {"dvd+r", "DVD+R", ""},
      {"dvd+r", "DVD+R", "--keep-open "},
  };
  int made = -1;
  const std::string clip = *work_ / "clip.mp4";
  Shell("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=1 " + clip, &made);
  ASSERT_EQ(made, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.media) + " " + c.firstOptions);
    int status = -1;
    std::string disc = Disc(c.media);
    std::string output = Qmburn(disc, std::string("dvd --quiet ") + c.firstOptions + "--drive D " + videoTs_, &status);
    ASSERT_EQ(status, 0) << output;
    const auto before = ReadFile(Export(disc, "first.iso"));
    output = Qmburn(disc, "dvd --quiet --drive D " + videoTs_, &status, true);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("Plese insert empty disk!"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("the disc in D: is not blank (") + c.shown + ")"), std::string::npos) << output;
    EXPECT_EQ(output.find("the recording failed"), std::string::npos) << output;
    for (const char* opcode : {"2a", "aa", "53", "5b", "54", "bf", "55", "04", "a1"})
      EXPECT_EQ(CountOf(opcode), "0\n") << "nothing that writes: " << opcode;
    EXPECT_TRUE(ReadFile(Export(disc, "second.iso")) == before);
    // Video files meet the same refusal before their conversion, not after it.
    output = Qmburn(disc, "dvd --drive D " + clip, &status);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(std::string("the disc in D: is not blank (") + c.shown + ")"), std::string::npos) << output;
    EXPECT_EQ(output.find("converting"), std::string::npos) << output;
    EXPECT_TRUE(ReadFile(Export(disc, "third.iso")) == before);
  }
}

// A DVD-Video on a DVD+R is finalized for players, as an independent reader sees it
// (dvd+rw-mediainfo through the drive); --keep-open leaves it appendable.
TEST_F(QmburnRealDriveDvdTest, ADvdPlusRIsClosedUnlessKeptOpen) {
  if (!HaveTool("dvd+rw-mediainfo")) GTEST_SKIP() << "dvd+rw-mediainfo is not installed";
  const std::pair<const char*, const char*> cases[] = {{"", "complete"}, {"--keep-open ", "appendable"}};
  for (const auto& [options, expected] : cases) {
    SCOPED_TRACE(options);
    int status = -1;
    std::string disc = Disc("dvd+r");
    std::string output = Qmburn(disc, std::string("dvd --quiet ") + options + "--drive D " + videoTs_, &status);
    ASSERT_EQ(status, 0) << output;
    output = Qmvr("run " + disc + " -- dvd+rw-mediainfo /dev/sr0", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string(" Disc status:           ") + expected), std::string::npos) << output;
    output = Qmburn(disc, "media --drive D", &status);
    EXPECT_NE(output.find(std::string("status        ") + expected), std::string::npos) << output;
    ExpectDvdVideoIn(Export(disc, "disc.iso"));
  }
}

// On media that cannot simulate a recording, --test checks everything and sends nothing
// that writes, reserves, formats, closes or blanks: the medium is left as it was.
TEST_F(QmburnRealDriveDvdTest, ATestWriteOnMediaThatCannotSimulateLeavesThemUntouched) {
  const std::pair<const char*, const char*> cases[] = {
      {"dvd+r", "DVD+R"}, {"dvd+rw", "DVD+RW"}, {"dvd-rw-ro", "DVD-RW (restricted overwrite)"}};
  for (const auto& [media, shown] : cases) {
    SCOPED_TRACE(media);
    int status = -1;
    std::string disc = Disc(media);
    const std::string before = Qmburn(disc, "media --drive D", &status);
    const std::string info = Qmvr("info " + disc, &status);
    std::string output = Qmburn(disc, "dvd --quiet --test --drive D " + videoTs_, &status, true);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string(shown) + " cannot simulate a recording: checked everything, sent nothing that writes\n"),
              std::string::npos)
        << output;
    for (const char* opcode : {"2a", "aa", "53", "5b", "54", "bf", "55", "04", "a1"})
      EXPECT_EQ(CountOf(opcode), "0\n") << "nothing that writes: " << opcode;
    EXPECT_EQ(Qmburn(disc, "media --drive D", &status), before);
    EXPECT_EQ(Qmvr("info " + disc, &status), info);
  }
}

// A DVD+RW as it comes from the shop takes no WRITE before FORMAT UNIT (MMC: MEDIUM NOT
// FORMATTED). The recording formats it first.
TEST_F(QmburnRealDriveDvdTest, ANewDvdPlusRwIsFormattedFirst) {
  int status = -1;
  std::string disc = Disc("dvd+rw");
  std::string output = Qmburn(disc, "dvd --quiet --drive D " + videoTs_, &status, true);
  ASSERT_EQ(status, 0) << "the recording formats the disc first:\n" << output;
  EXPECT_EQ(CountOf("04"), "1\n") << "FORMAT UNIT";
  ExpectDvdVideoIn(Export(disc, "new.iso"));
}

// A Video-CD of two MPEG-1 streams onto a CD-R and a CD-RW, read by vcd-info and ripped by
// vcdxrip into the streams recorded.
TEST_F(QmburnRealDriveTest, RecordsAVideoCdOntoACdROrCdRw) {
  for (const char* tool : {"ffmpeg", "vcd-info", "vcdxrip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string a = qm::testing::MakeStream("pal-vcd", 2.0, "a.mpg");
  const std::string b = qm::testing::MakeStream("pal-vcd", 3.0, "b.mpg");
  ASSERT_FALSE(a.empty() || b.empty());
  for (const char* media : {"cd-r", "cd-rw"}) {
    SCOPED_TRACE(media);
    int status = -1;
    std::string disc = Disc(media);
    std::string output = Qmburn(disc, "vcd --quiet --drive D " + a + " " + b, &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("disc recorded in D:"), std::string::npos) << output;
    Export(disc, std::string(media) + ".cue");
    const std::string cue = *work_ / (std::string(media) + ".cue");
    output = Shell("vcd-info --no-banner -c " + cue, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("entries: 2"), std::string::npos) << output;
    const std::string rip = *work_ / (std::string(media) + "-rip");
    fs::create_directories(rip);
    output = Shell("cd " + rip + " && vcdxrip -c " + cue, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(ReadFile(rip + "/avseq01.mpg") == ReadFile(a));
    EXPECT_TRUE(ReadFile(rip + "/avseq02.mpg") == ReadFile(b));
    output = Qmburn(disc, "media --drive D", &status);
    EXPECT_NE(output.find("status        complete"), std::string::npos) << output;
  }
}

// A video converted for a real drive streams into the recording (the first track reserved,
// RESERVE TRACK, and written last) while the drive's buffer underrun protection is in use; a
// conversion may fall behind the drive, so without it, and for --verify, which reads the
// streams back, every file is converted first, as the run says. Each disc reads whole.
TEST_F(QmburnRealDriveTest, AVideoStreamsIntoTheDriveOnlyWhenNothingCanRunDry) {
  for (const char* tool : {"ffmpeg", "vcd-info", "vcdxrip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  int status = -1;
  Shell("cd " + work_->Path() + " && ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=6 -f lavfi "
        "-i sine=f=440:sample_rate=48000:duration=6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "phone.mp4 2>&1", &status);
  ASSERT_EQ(status, 0);
  const struct {
    const char* options;
    const char* convertedFirstBecause;  // "" when the conversion streams
  } rows[] = {
      {"", ""},
      {"--no-burnfree ", "--no-burnfree turns the drive's buffer underrun protection off"},
      {"--verify ", "--verify compares the disc with the converted streams"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const std::string disc = Disc("cd-r");
    std::string output = Qmburn(disc, std::string("vcd --drive D ") + row.options + "phone.mp4", &status, true);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("phone.mp4: converting to an NTSC Video-CD stream\n"), std::string::npos) << output;
    const std::string said = "every file is converted before the recording starts: ";
    if (*row.convertedFirstBecause != '\0')
      EXPECT_NE(output.find(said + row.convertedFirstBecause + "\n"), std::string::npos) << output;
    else
      EXPECT_EQ(output.find(said), std::string::npos) << output;
    EXPECT_EQ(CountOf("53"), *row.convertedFirstBecause != '\0' ? "0\n" : "1\n");
    const std::string cue = *work_ / ("disc-" + std::to_string(&row - rows) + ".cue");
    Export(disc, fs::path(cue).filename());
    output = Shell("vcd-info --no-banner -c " + cue + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("WARN"), std::string::npos) << output;
    EXPECT_NE(output.find("entries: 1"), std::string::npos) << output;
    const std::string rip = cue + "-rip";
    fs::create_directories(rip);
    output = Shell("cd " + rip + " && vcdxrip -q -c " + cue + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    // The whole 6 seconds, at 75 packs a second.
    EXPECT_GE(fs::file_size(rip + "/avseq01.mpg"), 6u * 75 * 2324);
  }
}

// Two qmburn runs onto one drive: the second, started while the first records (stopped
// there, after its first WRITE), is refused with the busy drive named, and the first, let go
// on, records a disc that independent readers find right.
TEST_F(QmburnRealDriveDvdTest, ASecondQmburnIsRefusedWhileTheFirstRecords) {
  static const std::string runtime = SanitizerRuntime();
  std::string disc = Disc("dvd-r");
  const std::string qmburn = (runtime.empty() ? std::string() : "LD_PRELOAD=" + runtime + ":$LD_PRELOAD ") + QMBURN_PATH;
  const std::string script = *work_ / "both.sh";
  std::ofstream(script) << "log=" << Log() << "\n"
                        << qmburn << " dvd --quiet --drive D " << videoTs_ << " > first.out 2>&1 & first=$!\n"
                        << R"sh(
until grep -q '^2a ' "$log" 2>/dev/null || ! kill -0 $first 2>/dev/null; do sleep 0.01; done
kill -STOP $first || echo "the first ended before the second could start"
)sh" << qmburn << " dvd --quiet --drive D " << videoTs_ << R"sh( > second.out 2>&1; echo "second qmburn: $?"
cat second.out
kill -CONT $first; wait $first; echo "first qmburn: $?"
cat first.out
)sh";
  int status = -1;
  fs::remove(Log());
  std::string output = Qmvr("run " + disc + " -- sh " + script, &status, "QMVR_LOG=" + Log() + " ");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("second qmburn: 1"), std::string::npos) << output;
  EXPECT_NE(output.find("qmburn: /dev/sr0 is busy: another program is using it"), std::string::npos) << output;
  EXPECT_NE(output.find("first qmburn: 0"), std::string::npos) << output;
  EXPECT_NE(output.find("DVD-Video recorded in D:"), std::string::npos) << output;
  EXPECT_EQ(CountOf("53"), "1\n") << "one track reserved, by the first";
  ExpectDvdVideoIn(Export(disc, "first.iso"));
}

}  // namespace
