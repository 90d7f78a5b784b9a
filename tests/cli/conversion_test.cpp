// qmburn vcd on videos of every common kind, made by the ffmpeg program: each is converted
// and recorded onto the virtual recorder, and the disc is judged by independent tools —
// vcd-info reads it without a warning, vcdxrip extracts every track, ffprobe finds the
// standard's picture, rate and sound in each, mplayer plays each track from the disc's image
// to its end, and the pictures decoded last as long as the source, within one frame. What cannot be recorded is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stack.h"

namespace {

using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

// A source and what the Video-CD's track made of it must be.
struct Source {
  const char* name;
  const char* make;  // ffmpeg's arguments between its inputs and the file name
  const char* video;  // the lavfi picture source
  const char* audio;  // the lavfi sound source, or "" for none
  bool pal;
  // The picture's box in the 352-wide frame, as cropdetect finds it (0: the whole frame).
  int contentWidth, contentHeight;
};

// Picture sources last 4.4 s (over a CD track's 4 s minimum), except where shorter is the point.
const char* const kPicture = "testsrc2=size=320x240:rate=25:duration=4.4";

const Source kPalSources[] = {
    {"asp_mp3.avi", "-c:v mpeg4 -c:a libmp3lame", kPicture, "sine=f=440:sample_rate=44100:duration=4.4", true, 0, 0},
    // 720x576 with the 16:9 pixel shape: letterboxed to 216 lines of 288.
    {"wide.mp4", "-c:v libx264 -pix_fmt yuv420p -vf setsar=64/45 -c:a aac",
     "testsrc2=size=720x576:rate=25:duration=4.4", "sine=f=440:sample_rate=48000:duration=4.4", true, 352, 216},
    // Portrait 9:16: pillarboxed to 148 columns of 352.
    {"portrait.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=270x480:rate=25:duration=4.4",
     "sine=f=440:sample_rate=44100:duration=4.4", true, 148, 288},
    {"mono.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1", kPicture, "sine=f=440:sample_rate=22050:duration=4.4",
     true, 0, 0},
    {"surround.mkv", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 6", kPicture,
     "sine=f=440:sample_rate=48000:duration=4.4", true, 0, 0},
    {"silent.mp4", "-c:v libx264 -pix_fmt yuv420p", kPicture, "", true, 0, 0},
    // Ten minutes, small and plain so that it is quick to make and to convert.
    {"ten_minutes.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
     "testsrc=size=160x120:rate=25:duration=600", "sine=f=440:sample_rate=44100:duration=600", true, 0, 0},
};

const Source kNtscSources[] = {
    // 30 and 24 frames a second are NTSC's; 16:9 is letterboxed to 180 of 240 lines.
    {"h264_aac.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=320x180:rate=30:duration=4.4",
     "sine=f=440:sample_rate=48000:duration=4.4", false, 352, 180},
    {"full_hd.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
     "testsrc2=size=1920x1080:rate=30:duration=4.4", "sine=f=440:sample_rate=48000:duration=4.4", false, 352, 180},
    {"vp9_opus.mkv", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus",
     "testsrc2=size=320x240:rate=24:duration=4.4", "sine=f=440:sample_rate=48000:duration=4.4", false, 0, 0},
    // Under 4 seconds: padded to 4.
    {"short.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=320x240:rate=30:duration=2.5",
     "sine=f=440:sample_rate=44100:duration=2.5", false, 0, 0},
};

class ConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    std::string output;
    prefix_ = qm::testing::InstallBuild("prefix-conversion", &status, &output);
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directory(*work_ / "tmp");
  }

  // Runs qmburn in the test's folder, its working files in tmp/ there; stdout and stderr.
  std::string Qmburn(const std::string& arguments, int* status, const std::string& environment = "") {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH TMPDIR=" + (*work_ / "tmp") + " " + environment +
                     " timeout 300 " + (*prefix_ / "bin/qmburn") + " " + arguments + " 2>&1",
                 status);
  }

  std::string Make(const Source& source) {
    const std::string audio = *source.audio ? std::string(" -f lavfi -i ") + source.audio : "";
    int status = 0;
    std::string output = Shell("cd " + work_->Path() + " && ffmpeg -v error -y -f lavfi -i " + source.video + audio +
                                   " " + source.make + " " + source.name + " 2>&1",
                               &status);
    EXPECT_EQ(status, 0) << source.name << ": " << output;
    return source.name;
  }

  double Probe(const std::string& file, const std::string& entries, const std::string& streams = "") {
    std::string text =
        Shell("ffprobe -v error " + streams + " -show_entries " + entries + " -of csv=p=0 " + file + " | head -1");
    return std::atof(text.c_str());
  }

  // The pictures mplayer shows playing track `number` of the image disc.cue, or -1 when it
  // does not play the track to its end. Its sound goes to /dev/null as fast as it is decoded
  // (the null output would play it in real time), and the pictures keep pace with it.
  int PlayedPictures(int number) {
    int status = 0;
    std::string log = Shell("cd " + work_->Path() +
                                " && mplayer -benchmark -nolirc -vo null -ao pcm:fast:nowaveheader:file=/dev/null "
                                "cue://disc.cue:" + std::to_string(number) + " 2>&1",
                            &status);
    if (status != 0 || log.find("Exiting... (End of file)") == std::string::npos) return -1;
    // Its status lines, each ended by a carriage return, count the pictures decoded and shown
    // ("A:   4.7 V:   4.8 A-V: -0.065 ct: -0.043 132/132 ...").
    std::replace(log.begin(), log.end(), '\r', '\n');
    int shown = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      int decoded = 0, displayed = 0;
      const std::size_t at = line.find(" ct:");
      if (line.find("V:") != std::string::npos && at != std::string::npos &&
          std::sscanf(line.c_str() + at, " ct: %*f %d/%d", &decoded, &displayed) == 2)
        shown = displayed;
    }
    return shown;
  }

  static ScratchFolder* prefix_;
  std::unique_ptr<ScratchFolder> work_;
};

ScratchFolder* ConversionTest::prefix_ = nullptr;

struct Box {
  int width = 0, height = 0;
};

// The picture's box in a stream as ffmpeg's cropdetect finds it over its pictures.
Box ContentBox(const std::string& file) {
  std::string text = Shell("ffmpeg -v info -i " + file + " -vf cropdetect=limit=24:round=2:reset=0 -f null - 2>&1 | "
                           "grep -o 'crop=[0-9:]*' | tail -1");
  Box box;
  std::sscanf(text.c_str(), "crop=%d:%d", &box.width, &box.height);
  return box;
}

TEST_F(ConversionTest, VideosOfEveryKindBecomeVideoCdTracksOfTheStandard) {
  for (const auto& [sources, pal] :
       {std::pair{std::vector<Source>(std::begin(kPalSources), std::end(kPalSources)), true},
        std::pair{std::vector<Source>(std::begin(kNtscSources), std::end(kNtscSources)), false}}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    std::string names;
    for (const Source& source : sources) names += " " + Make(source);
    fs::remove_all(*work_ / "rip");
    fs::create_directory(*work_ / "rip");
    int status = 0;
    std::string output = Qmburn("vcd --image disc.cue" + names, &status);
    ASSERT_EQ(status, 0) << output;
    for (const Source& source : sources)
      EXPECT_NE(output.find(std::string(source.name) + ": converting to a" + (pal ? " PAL" : "n NTSC") +
                            " Video-CD stream\n"),
                std::string::npos)
          << output;
    EXPECT_NE(output.find("converting " + std::string(sources.front().name)), std::string::npos) << output;
    // Nothing of the conversions is left: not beside the sources, not in the run's folder.
    EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));

    std::string info = Shell("cd " + work_->Path() + " && vcd-info -B -f --cue-file disc.cue 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("++ WARN"), std::string::npos) << info;
    EXPECT_NE(info.find("VCD 2.0"), std::string::npos) << info;
    std::string rip = Shell("cd " + (*work_ / "rip") + " && vcdxrip -q --cue-file=../disc.cue 2>&1", &status);
    ASSERT_EQ(status, 0) << rip;

    const double frame = pal ? 1 / 25.0 : 1001 / 30000.0;
    for (size_t i = 0; i < sources.size(); ++i) {
      const Source& source = sources[i];
      SCOPED_TRACE(source.name);
      const std::string number = std::to_string(i + 1);
      const std::string track = *work_ / ("rip/avseq" + std::string(2 - number.size(), '0') + number + ".mpg");
      ASSERT_TRUE(fs::exists(track)) << rip;
      std::string video = Shell("ffprobe -v error -select_streams v -show_entries "
                                "stream=codec_name,width,height,r_frame_rate -of csv=p=0 " + track);
      EXPECT_EQ(video, pal ? "mpeg1video,352,288,25/1\n" : "mpeg1video,352,240,30000/1001\n");
      std::string audio = Shell("ffprobe -v error -select_streams a -show_entries "
                                "stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " + track);
      EXPECT_EQ(audio, "mp2,44100,2,224000\n");
      // The pictures decoded last as long as the source (at least 4 s), within one frame.
      const double sourceSeconds = std::max(4.0, Probe(*work_ / source.name, "format=duration"));
      const double frames = Probe(track, "stream=nb_read_frames", "-count_frames -select_streams v");
      EXPECT_NEAR(frames * frame, sourceSeconds, frame) << frames << " pictures";
      // The disc is read at 75 sectors a second, so the track's sectors are read in about
      // the time its pictures play (the muxer ends the stream as the last pictures reach the
      // buffer, less than a second before they play out).
      const double readSeconds = static_cast<double>(fs::file_size(track)) / 2324 / 75;
      EXPECT_NEAR(readSeconds, sourceSeconds, 1 + sourceSeconds / 100);
      // Played from the disc, track 1 being the data track.
      const int played = PlayedPictures(static_cast<int>(i) + 2);
      EXPECT_NEAR(played * frame, sourceSeconds, frame) << played << " pictures played";
      if (source.contentWidth != 0) {
        const Box box = ContentBox(track);
        EXPECT_NEAR(box.width, source.contentWidth, 4);
        EXPECT_NEAR(box.height, source.contentHeight, 4);
      }
    }
  }
}

// A Super Video-CD: MPEG-2 at 480x576 (PAL), the standard asked for over the source's rate.
TEST_F(ConversionTest, SvcdAndTheStandardAskedForAreMade) {
  const std::string source = Make(kNtscSources[0]);  // 30 frames a second
  int status = 0;
  std::string output = Qmburn("vcd --svcd --standard pal --image disc.cue " + source, &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find(source + ": converting to a PAL Super Video-CD stream\n"), std::string::npos) << output;
  std::string info = Shell("cd " + work_->Path() + " && vcd-info -B -f --cue-file disc.cue 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_EQ(info.find("++ WARN"), std::string::npos) << info;
  EXPECT_NE(info.find("SVCD"), std::string::npos) << info;
  fs::create_directory(*work_ / "rip");
  std::string rip = Shell("cd " + (*work_ / "rip") + " && vcdxrip -q --cue-file=../disc.cue 2>&1", &status);
  ASSERT_EQ(status, 0) << rip;
  std::string track;
  for (const auto& entry : fs::directory_iterator(*work_ / "rip"))
    if (entry.path().extension() == ".mpg") track = entry.path();
  ASSERT_FALSE(track.empty()) << rip;
  // (MPEG-2's buffer side data follows the fields.)
  EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate "
                  "-of csv=p=0 " + track + " | head -1")
                .rfind("mpeg2video,480,576,25/1", 0),
            0u);
  EXPECT_EQ(Shell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                  track),
            "mp2,44100\n");
  // At most 2,600 kbit/s with the sound.
  EXPECT_LE(Probe(track, "format=bit_rate"), 2600000 * 1.02);
  // Played from the disc to its end: as long as the source, within a picture.
  const double sourceSeconds = Probe(*work_ / source, "format=duration");
  EXPECT_NEAR(PlayedPictures(2) / 25.0, sourceSeconds, 1 / 25.0);
}

// What cannot be recorded is named and refused before anything is made or written: no
// image, no command to the recorder, nothing in the run's folder.
TEST_F(ConversionTest, WhatCannotBeRecordedIsRefusedBeforeAnythingIsWritten) {
  int status = 0;
  Shell("cd " + work_->Path() + " && ffmpeg -v error -f lavfi -i sine=duration=2 -c:a aac song.m4a && "
        "echo 'not a video' > notes.txt && "
        // 40 minutes of a picture every ten minutes: long, yet quick to make
        "ffmpeg -v error -f lavfi -i color=c=blue:size=64x64:rate=1/600:duration=2400 -c:v mpeg4 long.mkv && "
        "ffmpeg -v error -f lavfi -i color=c=blue:size=64x64:rate=1/60:duration=2280 -c:v mpeg4 long76.mkv",
        &status);
  ASSERT_EQ(status, 0);
  const Source video = kPalSources[0];
  const std::string playable = Make(video);
  struct Case {
    std::string files, says;
  } cases[] = {
      {"song.m4a", "song.m4a has no video stream"},
      {"notes.txt", "notes.txt cannot be read as a video"},
      {playable + " notes.txt", "notes.txt cannot be read as a video"},
      // The virtual blank holds 80 minutes: 80 minutes of play do not fit it, 76 do (the next
      // check, of the folder for the streams, is the one that refuses them).
      {"long.mkv long.mkv", "but the blank in the drive holds 80.0 minutes of disc (359849 sectors): "},
      {"--output-stream nowhere long76.mkv long76.mkv", "--output-stream nowhere: there is no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string log = *work_ / "commands.log";
    std::string output = Qmburn("vcd --image disc.cue " + c.files, &status, "QMVR_LOG=" + log);
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("converting"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(*work_ / "disc.cue"));
    EXPECT_FALSE(fs::exists(*work_ / "disc.bin"));
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
    EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));
  }
  // 80 minutes of play (each padded by the stream's first second) on a blank of 79:58.
  std::string output = Qmburn("vcd --image disc.cue long.mkv long.mkv", &status);
  EXPECT_NE(output.find("the files play 80:00 together"), std::string::npos) << output;
  EXPECT_NE(output.find(": 0:"), std::string::npos) << output;
}

// --output-stream keeps each conversion, the stream the disc's track holds; never over a
// file. A stop while converting, which streams into the recording, stops both and leaves no
// image, no kept stream and no working file.
TEST_F(ConversionTest, OutputStreamKeepsTheConversionAndAStopLeavesNothing) {
  const std::string source = Make(kPalSources[0]);
  fs::create_directory(*work_ / "kept");
  int status = 0;
  std::string output = Qmburn("vcd --quiet --output-stream kept --image disc.cue " + source, &status);
  ASSERT_EQ(status, 0) << output;
  const std::string kept = *work_ / "kept/asp_mp3.mpg";
  ASSERT_TRUE(fs::exists(kept)) << output;
  EXPECT_EQ(fs::file_size(kept) % 2324, 0u);
  EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 " + kept),
            "mpeg1video,352,288\n");
  fs::create_directory(*work_ / "rip");
  Shell("cd " + (*work_ / "rip") + " && vcdxrip -q --cue-file=../disc.cue 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(qm::testing::ReadFile(kept), qm::testing::ReadFile(*work_ / "rip/avseq01.mpg"));

  // A kept stream of that name is there: refused, and left as it is.
  const auto before = qm::testing::ReadFile(kept);
  fs::remove(*work_ / "disc.cue");
  output = Qmburn("vcd --quiet --output-stream kept --image again.cue " + source, &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("kept/asp_mp3.mpg is there already"), std::string::npos) << output;
  EXPECT_EQ(qm::testing::ReadFile(kept), before);
  EXPECT_FALSE(fs::exists(*work_ / "again.cue"));

  // Ctrl-C (and SIGTERM) while converting.
  fs::remove_all(*work_ / "kept");
  fs::create_directory(*work_ / "kept");
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    output = Qmburn("vcd --quiet --output-stream kept --image stopped.cue " + source, &status,
                    std::string("QMBURN_FAULTS=interrupt=9/") + signal);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("interrupted while " + source + " was converted; the disc holds what was written so far"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(*work_ / "kept"));
    EXPECT_TRUE(fs::is_empty(*work_ / "tmp"));
    EXPECT_FALSE(fs::exists(*work_ / "stopped.cue"));
    EXPECT_FALSE(fs::exists(*work_ / "stopped.bin"));
  }
}

}  // namespace
