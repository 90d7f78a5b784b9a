// qmburn dvd on video files made by the ffmpeg program: each file is converted, authored as
// a title and recorded onto the virtual recorder, and the disc is judged by independent
// tools — lsdvd finds the titles, their chapters, lengths (within a second of the sources),
// standard, aspect and audio streams; 7z and dvdbackup extract every file alike; mplayer
// decodes each title to its end and seeks to each chapter, and mpv plays each title. The
// same sources authored by ffmpeg and dvdauthor give lsdvd the same titles. What cannot
// be made is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stack.h"

namespace {

using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

// A source file: ffmpeg's inputs and output options, and what its title must be.
struct Source {
  const char* name;
  const char* make;  // ffmpeg's arguments before the file name
  double seconds;
  const char* aspect;  // lsdvd's "Aspect ratio"
};

// What lsdvd -x tells of a title.
struct Title {
  double seconds = 0;
  std::vector<double> chapters;  // each chapter's length
  int audioStreams = 0;
  std::string format, aspect, audio;
};

double Clock(const std::string& text) {  // "00:01:02.500"
  int h = 0, m = 0;
  double s = 0;
  std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

std::string After(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::string rest = line.substr(at + key.size());
  return rest.substr(0, rest.find_first_of(",\n"));
}

std::vector<Title> Lsdvd(const std::string& disc, std::string* text) {
  *text = Shell("lsdvd -x " + disc + " 2>/dev/null");
  std::vector<Title> titles;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Title: ", 0) == 0) {
      titles.emplace_back();
      titles.back().seconds = Clock(After(line, "Length: "));
      titles.back().audioStreams = std::atoi(After(line, "Audio streams: ").c_str());
    } else if (titles.empty()) {
      continue;
    } else if (line.find("VTS: ") != std::string::npos) {
      titles.back().format = After(line, "Format: ");
      titles.back().aspect = After(line, "Aspect ratio: ");
    } else if (line.find("\tAudio: ") == 0) {
      titles.back().audio = After(line, "Format: ") + "/" + After(line, "Frequency: ");
    } else if (line.find("\tChapter: ") == 0) {
      titles.back().chapters.push_back(Clock(After(line, "Length: ")));
    }
  }
  return titles;
}

class DvdConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    std::string output;
    prefix_ = qm::testing::InstallBuild("prefix-dvd-conversion", &status, &output);
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "lsdvd", "7z", "dvdbackup", "mplayer", "mpv", "dvdauthor"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directory(*work_ / "tmp");
  }

  // Runs qmburn in the test's folder, its working files in tmp/ there; stdout and stderr.
  std::string Qmburn(const std::string& arguments, int* status, const std::string& environment = "") {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH TMPDIR=" + (*work_ / "tmp") + " " + environment +
                     " timeout 600 " + (*prefix_ / "bin/qmburn") + " " + arguments + " 2>&1",
                 status);
  }

  std::string Make(const Source& source) {
    int status = 0;
    std::string output = Shell("cd " + work_->Path() + " && ffmpeg -v error -y " + source.make + " " + source.name +
                                   " 2>&1",
                               &status);
    EXPECT_EQ(status, 0) << source.name << ": " << output;
    return source.name;
  }

  // Every file 7z and dvdbackup extract from the disc, the same bytes from both.
  void ExpectExtracted(const std::string& disc, std::size_t titleSets) {
    int status = 0;
    std::string seven = Shell("cd " + work_->Path() + " && 7z x -oseven " + disc + " 2>&1", &status);
    ASSERT_EQ(status, 0) << seven;
    std::string mirror = Shell("cd " + work_->Path() + " && dvdbackup -M -n M -i " + disc + " -o mirror 2>&1", &status);
    ASSERT_EQ(status, 0) << mirror;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*work_ / "seven/VIDEO_TS")) {
      const std::string name = entry.path().filename();
      names.push_back(name);
      EXPECT_EQ(qm::testing::ReadFile(entry.path()), qm::testing::ReadFile(*work_ / ("mirror/M/VIDEO_TS/" + name)))
          << name;
    }
    // The VMG's IFO and BUP, and each title set's IFO, BUP and at least one VOB.
    EXPECT_GE(names.size(), 2 + 3 * titleSets);
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"})
      EXPECT_TRUE(fs::exists(*work_ / ("seven/VIDEO_TS/" + std::string(name)))) << name;
    std::size_t mirrored = 0;
    for (const auto& entry : fs::directory_iterator(*work_ / "mirror/M/VIDEO_TS")) mirrored += entry.is_regular_file();
    EXPECT_EQ(mirrored, names.size());
    fs::remove_all(*work_ / "seven");
    fs::remove_all(*work_ / "mirror");
  }

  // The pictures mplayer decodes of title `n`, as seconds at `rate`.
  double MplayerSeconds(const std::string& disc, int n, double rate) {
    std::string text = Shell("cd " + work_->Path() + " && timeout 120 mplayer -benchmark -vo null -ao null -dvd-device " +
                             disc + " dvd://" + std::to_string(n) + " 2>&1 | tr '\\r' '\\n' | grep -a '^A:' | tail -1");
    // "A:   7.5 V:   7.4 A-V:  0.081 ct:  0.143 175/175 ..."
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return -1;
    std::size_t start = text.rfind(' ', slash);
    return std::atof(text.substr(start + 1, slash - start - 1).c_str()) / rate;
  }

  // Where mplayer's -chapter `chapter` of title `n` starts playing, from the title's start:
  // the picture shown after as many as from the first chapter.
  double MplayerChapterStart(const std::string& disc, int n, int chapter) {
    auto shown = [&](int c) {
      std::string text =
          Shell("cd " + work_->Path() + " && timeout 120 mplayer -vo null -ao null -frames 5 -dvd-device " + disc +
                " dvd://" + std::to_string(n) + " -chapter " + std::to_string(c) +
                " 2>&1 | tr '\\r' '\\n' | grep -a '^A:' | tail -1");
      return std::atof(After(text, "V:").c_str());
    };
    return shown(chapter) - shown(1);
  }

  // mpv plays title `n` (mpv counts from 0) of `seconds` to its end (and goes on as the
  // disc says after it, so it is stopped a second later); the furthest time it shows.
  double MpvEnd(const std::string& disc, int n, double seconds) {
    std::string text = Shell("cd " + work_->Path() + " && timeout 120 mpv --no-config --vo=null --ao=null --dvd-device=" +
                             disc + " dvd://" + std::to_string(n - 1) + " --end=" + std::to_string(seconds + 1) +
                             " '--term-status-msg=POS ${=time-pos}' 2>&1 | tr '\\r' '\\n' | grep -a 'POS \\|Exiting'");
    if (text.find("Exiting... (End of file)") == std::string::npos) return -1;
    double furthest = -1;
    for (std::size_t at = text.find("POS "); at != std::string::npos; at = text.find("POS ", at + 4))
      furthest = std::max(furthest, std::atof(text.c_str() + at + 4));
    return furthest;
  }

  static ScratchFolder* prefix_;
  std::unique_ptr<ScratchFolder> work_;
};

ScratchFolder* DvdConversionTest::prefix_ = nullptr;

// Pictures of each shape and sound of each kind; PAL rates.
const Source kPalSources[] = {
    // H.264/AAC 1080p (16:9).
    {"full_hd.mp4",
     "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=3 -f lavfi -i sine=f=440:sample_rate=48000:duration=3 "
     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
     3, "16/9"},
    // Two audio tracks in Matroska, 4:3: the first becomes the title's audio stream.
    {"two_tracks.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=f=440:duration=4 -f lavfi "
     "-i sine=f=880:duration=4 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
     4, "4/3"},
    // Portrait 9:16: pillarboxed into 4:3.
    {"portrait.mp4",
     "-f lavfi -i testsrc2=size=270x480:rate=25:duration=3.5 -f lavfi -i sine=f=440:duration=3.5 -c:v libx264 "
     "-preset ultrafast -pix_fmt yuv420p -c:a aac",
     3.5, "4/3"},
};

// Three files as three titles of a PAL disc, each as long as its source, shaped as it is
// nearer, with one AC-3 stream; decoded to its end by mplayer and played by mpv.
TEST_F(DvdConversionTest, ThreeFilesBecomeThreeTitles) {
  std::string names;
  for (const Source& source : kPalSources) names += " " + Make(source);
  int status = 0;
  std::string output = Qmburn("dvd --image disc.iso" + names, &status);
  ASSERT_EQ(status, 0) << output;
  for (const Source& source : kPalSources)
    EXPECT_NE(output.find(std::string(source.name) + ": converting to a PAL DVD-Video title"), std::string::npos)
        << output;
  EXPECT_NE(output.find("converting full_hd.mp4"), std::string::npos) << output;  // its progress
  EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));                                      // nothing left of the run

  std::string text;
  const std::vector<Title> titles = Lsdvd(*work_ / "disc.iso", &text);
  ASSERT_EQ(titles.size(), 3u) << text;
  EXPECT_NE(text.find("Disc Title: FULL_HD"), std::string::npos) << text;  // the label: the first file's name
  for (std::size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(kPalSources[i].name);
    EXPECT_NEAR(titles[i].seconds, kPalSources[i].seconds, 1.0);
    EXPECT_EQ(titles[i].chapters.size(), 1u);
    EXPECT_EQ(titles[i].audioStreams, 1);
    EXPECT_EQ(titles[i].audio, "ac3/48000");
    EXPECT_EQ(titles[i].format, "PAL");
    EXPECT_EQ(titles[i].aspect, kPalSources[i].aspect);
    const int n = static_cast<int>(i) + 1;
    EXPECT_NEAR(MplayerSeconds("disc.iso", n, 25.0), kPalSources[i].seconds, 1.0 / 25 + 0.01);
    EXPECT_GE(MpvEnd("disc.iso", n, titles[i].seconds), kPalSources[i].seconds - 1.0);
  }
  ExpectExtracted("disc.iso", 2);  // a 16:9 set and a 4:3 set
}

// NTSC from 30 frames a second; a source's own chapters become the title's, and mplayer's
// chapter seeks land within a second of them. ffmpeg and dvdauthor, given the same
// chapters, make titles lsdvd shows alike.
TEST_F(DvdConversionTest, NtscAndTheSourcesOwnChapters) {
  {
    std::ofstream meta(*work_ / "chapters.ffmeta");
    meta << ";FFMETADATA1\n"
         << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
         << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=5500\ntitle=Two\n"
         << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5500\nEND=8000\ntitle=Three\n";
  }
  const Source chaptered{"chaptered.mkv",
                         "-f lavfi -i testsrc2=size=320x180:rate=30000/1001:duration=8 -f lavfi -i sine=duration=8 "
                         "-i chapters.ffmeta -map 0 -map 1 -map_chapters 2 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p -c:a aac",
                         8, "16/9"};
  const Source plain{"plain.mp4",
                     "-f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p",
                     3, "4/3"};
  int status = 0;
  std::string output = Qmburn("dvd --image ntsc.iso " + Make(chaptered) + " " + Make(plain), &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("chaptered.mkv: converting to an NTSC DVD-Video title"), std::string::npos) << output;
  std::string text;
  const std::vector<Title> titles = Lsdvd(*work_ / "ntsc.iso", &text);
  ASSERT_EQ(titles.size(), 2u) << text;
  const double expected[] = {3.0, 2.5, 2.5};
  ASSERT_EQ(titles[0].chapters.size(), 3u) << text;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(titles[0].chapters[c], expected[c], 0.5) << "chapter " << c + 1;
  for (const Title& title : titles) {
    EXPECT_EQ(title.format, "NTSC");
    EXPECT_EQ(title.audioStreams, 1);  // a silent source gets silence
  }
  EXPECT_EQ(titles[0].aspect, "16/9");
  EXPECT_EQ(titles[1].aspect, "4/3");
  EXPECT_NEAR(titles[0].seconds, 8, 1.0);
  EXPECT_NEAR(titles[1].seconds, 3, 1.0);
  const double frame = 1001.0 / 30000;
  EXPECT_NEAR(MplayerSeconds("ntsc.iso", 1, 1 / frame), 8, frame + 0.01);
  EXPECT_NEAR(MplayerSeconds("ntsc.iso", 2, 1 / frame), 3, 3 * frame);  // 30 fps made 29.97
  EXPECT_NEAR(MplayerChapterStart("ntsc.iso", 1, 2), 3.0, 1.0);
  EXPECT_NEAR(MplayerChapterStart("ntsc.iso", 1, 3), 5.5, 1.0);
  for (int n : {1, 2}) EXPECT_GE(MpvEnd("ntsc.iso", n, titles[n - 1].seconds), titles[n - 1].seconds - 1.0) << n;
  ExpectExtracted("ntsc.iso", 2);

  // The peer: ffmpeg's ntsc-dvd target and dvdauthor with the same chapters.
  std::string made = Shell("cd " + work_->Path() +
            " && (ffmpeg -v error -i chaptered.mkv -target ntsc-dvd -aspect 16:9 a.mpg && ffmpeg -v error -i plain.mp4 "
            "-f lavfi -i anullsrc=r=48000 -shortest -target ntsc-dvd -aspect 4:3 b.mpg && export VIDEO_FORMAT=NTSC && "
            "dvdauthor -o peer -t -c 0,3,5.5 a.mpg && dvdauthor -o peer -t b.mpg && dvdauthor -o peer -T)",
        &status);
  ASSERT_EQ(status, 0) << made;
  std::string peerText;
  const std::vector<Title> peer = Lsdvd(*work_ / "peer", &peerText);
  ASSERT_EQ(peer.size(), titles.size()) << peerText;
  for (std::size_t i = 0; i < peer.size(); ++i) {
    EXPECT_EQ(peer[i].chapters.size(), titles[i].chapters.size()) << peerText << text;
    EXPECT_NEAR(peer[i].seconds, titles[i].seconds, 1.0) << peerText << text;
    EXPECT_EQ(peer[i].aspect, titles[i].aspect);
  }
}

// --chapters over the file's own, --standard over its rate, --author-only to a folder made
// for it; a VIDEO_TS that holds files is not written over.
TEST_F(DvdConversionTest, ChaptersStandardAndAuthorOnly) {
  const Source source{"ntsc_rate.mp4",
                      "-f lavfi -i testsrc2=size=320x240:rate=30:duration=7 -f lavfi -i sine=duration=7 -c:v libx264 "
                      "-preset ultrafast -pix_fmt yuv420p -c:a aac",
                      7, "4/3"};
  Make(source);
  int status = 0;
  std::string output =
      Qmburn("dvd --standard pal --chapters 0:00,0:02,4.5 --author-only made/here ntsc_rate.mp4", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("converting to a PAL DVD-Video title"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(*work_ / "disc.iso"));
  std::string text;
  const std::vector<Title> titles = Lsdvd(*work_ / "made/here", &text);
  ASSERT_EQ(titles.size(), 1u) << text;
  EXPECT_EQ(titles[0].format, "PAL");
  ASSERT_EQ(titles[0].chapters.size(), 3u) << text;
  const double expected[] = {2.0, 2.5, 2.5};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(titles[0].chapters[c], expected[c], 0.5) << "chapter " << c + 1;
  EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));

  // Again into the same folder: refused, the folder as it was.
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(*work_ / "made/here/VIDEO_TS")) before.push_back(entry.path());
  output = Qmburn("dvd --author-only made/here ntsc_rate.mp4", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("is there already and holds files"), std::string::npos) << output;
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(*work_ / "made/here/VIDEO_TS")) after.push_back(entry.path());
  EXPECT_EQ(after, before);
}

// What cannot be made is named and refused before anything is converted or written: no
// image, no command to the recorder, nothing in the run's folder. A stop while converting
// leaves nothing either.
TEST_F(DvdConversionTest, WhatCannotBeMadeIsRefusedBeforeAnythingIsWritten) {
  int status = 0;
  Shell("cd " + work_->Path() + " && ffmpeg -v error -f lavfi -i sine=duration=2 -c:a aac song.m4a && "
        "echo 'not a video' > notes.txt && mkdir folder && "
        // Ten hours of a picture every ten minutes: long, yet quick to make and to probe.
        "ffmpeg -v error -f lavfi -i color=c=blue:size=64x64:rate=1/600:duration=36000 -c:v mpeg4 long.mkv",
        &status);
  ASSERT_EQ(status, 0);
  const std::string playable = Make(kPalSources[2]);
  struct Case {
    std::string files, says;
  } cases[] = {
      {"song.m4a", "song.m4a has no video stream"},
      {"notes.txt", "notes.txt cannot be read as a video"},
      {playable + " missing.mp4", "missing.mp4 cannot be read as a video"},
      {"long.mkv", "the files play 10:00:00 together, but a DVD-R holds at most "},
      {playable + " folder", "name one VIDEO_TS folder, or video files, not both: folder is a folder"},
      {"--chapters 0:00,0:61 " + playable, "--chapters takes times"},
      {"--chapters 0:10,0:05 " + playable, "the times go up"},
      // The disc's own refusals come before the conversion's hours, not after them.
      {"--keep-open " + playable, "the virtual blank DVD-R: is recorded at once and always ends complete"},
      {"--media dvd+rw --keep-open " + playable, "the virtual blank DVD+RW: is written in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string log = *work_ / "commands.log";
    std::string output = Qmburn("dvd --image disc.iso " + c.files, &status, "QMVR_LOG=" + log);
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("converting"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(*work_ / "disc.iso"));
    EXPECT_FALSE(fs::exists(*work_ / "disc.qmvr"));
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
    EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));
  }
  // By how much: ten hours against what a DVD-R holds at 1.5 Mbit/s.
  std::string output = Qmburn("dvd --image disc.iso long.mkv", &status);
  EXPECT_NE(output.find(" too long; nothing was written"), std::string::npos) << output;

  // An image that cannot be written is found before the conversion, not after it.
  output = Qmburn("dvd --image nowhere/disc.iso " + playable, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("there is no folder nowhere"), std::string::npos) << output;
  EXPECT_EQ(output.find("converting"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));

  // Ctrl-C (and SIGTERM) while converting.
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    output = Qmburn("dvd --quiet --image stopped.iso " + playable, &status,
                    std::string("QMBURN_FAULTS=interrupt=9/") + signal);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("interrupted while " + playable + " was converted; nothing was written"), std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));
    EXPECT_FALSE(fs::exists(*work_ / "stopped.iso"));
  }
  // --author-only stopped: the folder it made is gone.
  output = Qmburn("dvd --quiet --author-only out " + playable, &status, "QMBURN_FAULTS=interrupt=9/INT");
  EXPECT_EQ(status, 1) << output;
  EXPECT_FALSE(fs::exists(*work_ / "out"));
}

// The VOB files are written into the run's folder: one without room for them (a 1 MB file
// system) is refused before the conversion, saying how to give it more.
TEST_F(DvdConversionTest, NoRoomForTheVobFilesIsSaidBeforeConverting) {
  const std::string playable = Make(kPalSources[2]);
  const std::string small = *work_ / "small";
  fs::create_directories(small);
  int status = 0;
  Shell("mount -t tmpfs -o size=1m tmpfs " + small, &status);
  if (status != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::string output = Qmburn("dvd --image disc.iso " + playable, &status, "TMPDIR=" + small);
  const bool emptyAfter = fs::is_empty(small);
  Shell("umount " + small);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("set TMPDIR to a folder with more room"), std::string::npos) << output;
  EXPECT_EQ(output.find("converting"), std::string::npos) << output;
  EXPECT_TRUE(emptyAfter);
  EXPECT_FALSE(fs::exists(*work_ / "disc.iso"));
}

// The help names the road from video files and its options.
TEST_F(DvdConversionTest, HelpNamesTheVideoFilesRoad) {
  int status = 0;
  const std::string help = Qmburn("dvd --help", &status);
  EXPECT_EQ(status, 0);
  for (const char* text : {"FILE...", "--chapters TIMES", "--author-only DIR", "--standard"})
    EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
}

}  // namespace
