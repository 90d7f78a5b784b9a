// What qmburn vcd says of the streams and the recordings a user gives it, as the ffmpeg
// program makes them: a packed stream off the Video-CD or Super Video-CD standard is named in
// a warning with the standard's value beside it, --convert converts it into a stream ffprobe
// finds standard, --as-is records it without a word; a short track, a damaged pack, a file
// FFmpeg cannot read, a 33rd file, an erase and a failed wait are each told in figures; the
// progress lines reach a pipe as they are made.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace {

namespace fs = std::filesystem;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

const char* const kPalSource =
    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4.4 -f lavfi -i sine=f=440:sample_rate=44100:duration=4.4";
const char* const kNtscSource =
    "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=4.4 -f lavfi -i "
    "sine=f=440:sample_rate=44100:duration=4.4";

class StreamCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string Qmburn(const std::string& arguments, int* status) {
    return qm::testing::RunInstalledQmburn(work_->Path(), arguments, status);
  }
  std::string QmburnWith(const std::string& environment, const std::string& arguments, int* status) {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH " + environment + " " +
                     qm::testing::InstalledPrefix() + "/bin/qmburn " + arguments,
                 status);
  }
  // A stream the ffmpeg program makes into the test's folder from `source` with `arguments`.
  std::string Make(const std::string& name, const std::string& source, const std::string& arguments) {
    int status = -1;
    Shell("ffmpeg -loglevel quiet -y " + source + " " + arguments + " " + (*work_ / name), &status);
    if (status != 0 || !fs::exists(*work_ / name)) ADD_FAILURE() << "ffmpeg could not make " << name;
    return name;
  }
  std::string Probe(const std::string& file) {
    return Shell("ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels,"
                 "bit_rate -of compact=nokey=0 " +
                 (*work_ / file));
  }
  bool Exists(const std::string& file) { return fs::exists(*work_ / file); }

  std::unique_ptr<ScratchFolder> work_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct OffRow {
  const char* name;
  bool ntscSource;
  const char* make;  // ffmpeg's arguments
  const char* says;  // a fragment of the warning: what the stream has, what the standard has
  bool super;        // the stream is a Super Video-CD's
};

// Each row departs from the standard in one way (White Book Video-CD 2.0; IEC 62107 Super
// Video-CD): the warning names it with the standard's value.
const OffRow kOffRows[] = {
    {"big.mpg", false, "-target pal-vcd -s 640x480",
     "640x480 pictures at 25 fps (a Video-CD has 352x288 at 25 fps or 352x240 at 29.97 fps)", false},
    {"film.mpg", true, "-target ntsc-vcd -r 24000/1001",
     "352x240 pictures at 23.976 fps (a Video-CD has 352x288 at 25 fps or 352x240 at 29.97 fps)", false},
    {"a48.mpg", false, "-target pal-vcd -ar 48000", "audio sampled at 48,000 Hz (a Video-CD has 44,100 Hz)", false},
    {"mp3.mpg", false, "-target pal-vcd -c:a libmp3lame",
     "MPEG-1 Layer III (MP3) audio (a Video-CD has MPEG-1 Layer II audio)", false},
    {"mono.mpg", false, "-target pal-vcd -ac 1 -b:a 64k",
     "mono audio (a Video-CD has stereo); audio at 64 kbit/s (a Video-CD has 224 kbit/s)", false},
    {"fast.mpg", false, "-target pal-vcd -b:v 2500k -maxrate:v 2500k -minrate:v 2500k",
     "video at 2,500 kbit/s (a Video-CD has 1,150 kbit/s)", false},
    // 3,000,000 bit/s is 7,500 units of 50 bytes: 375,000 bytes a second.
    {"mux.mpg", false, "-target pal-vcd -muxrate 3000000",
     "packs muxed for 375,000 bytes a second (a Video-CD has a mux rate of 176,400", false},
    {"wide.mpg", false, "-target pal-svcd -s 720x576",
     "off the Super Video-CD standard: 720x576 pictures at 25 fps (a Super Video-CD has 480x576 at 25 fps or "
     "480x480 at 29.97 fps)",
     true},
    // Muxed at 8,000,000 bit/s: the packs' clock asks for far more than 150 packs a second.
    {"sfast.mpg", false, "-target pal-svcd -b:v 6000k -maxrate:v 6000k -minrate:v 6000k -muxrate 8000000",
     "video at 6,000 kbit/s (a Super Video-CD has at most 2,600 kbit/s); packs timed to arrive ", true},
};

// Off the standard: a warning before the recording, which still records (--test here);
// --as-is records it with no word; --convert converts it into the standard's stream, which
// ffprobe finds of the standard's picture, rate, codec and audio.
TEST_F(StreamCheckTest, PackedStreamsOffTheStandardAreNamedConvertedOrRecordedAsTheyAre) {
  fs::create_directory(*work_ / "kept");
  for (const OffRow& row : kOffRows) {
    SCOPED_TRACE(row.name);
    const std::string file = Make(row.name, row.ntscSource ? kNtscSource : kPalSource, row.make);
    int status = -1;
    std::string output = Qmburn("vcd --test --quiet --image t.cue " + file, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(Has(output, "qmburn: warning: " + file + " is off the")) << output;
    EXPECT_TRUE(Has(output, row.says)) << output;
    EXPECT_TRUE(Has(output, "--convert converts it to the standard, --as-is records it as it is")) << output;

    output = Qmburn("vcd --test --quiet --as-is --image t.cue " + file, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "test write finished; nothing was recorded\n");

    output = Qmburn("vcd --quiet --convert --output-stream kept --image c.cue " + file, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(Has(output, file + ": converting to a")) << output;
    EXPECT_FALSE(Has(output, "warning")) << output;
    const std::string probe = Probe("kept/" + file);
    const bool ntsc = row.ntscSource;
    if (row.super)
      EXPECT_TRUE(Has(probe, "codec_name=mpeg2video|width=480|height=576|r_frame_rate=25/1")) << probe;
    else
      EXPECT_TRUE(Has(probe, ntsc ? "codec_name=mpeg1video|width=352|height=240|r_frame_rate=30000/1001"
                                  : "codec_name=mpeg1video|width=352|height=288|r_frame_rate=25/1"))
          << probe;
    EXPECT_TRUE(Has(probe, "codec_name=mp2|sample_rate=44100|channels=2")) << probe;
    if (!row.super) {
      EXPECT_TRUE(Has(probe, "bit_rate=1150000")) << probe;
    }
    fs::remove(*work_ / ("kept/" + file));
    for (const char* made : {"c.cue", "c.bin", "c.qmvr"}) fs::remove(*work_ / made);
  }
}

// The streams ffmpeg's targets make are the standard's: no word of warning.
TEST_F(StreamCheckTest, StandardPackedStreamsAreRecordedWithoutAWord) {
  const struct {
    const char* name;
    bool ntsc;
    const char* target;
  } rows[] = {{"pal.mpg", false, "pal-vcd"},
              {"ntsc.mpg", true, "ntsc-vcd"},
              {"pals.mpg", false, "pal-svcd"},
              {"ntscs.mpg", true, "ntsc-svcd"}};
  for (const auto& row : rows) {
    const std::string file =
        Make(row.name, row.ntsc ? kNtscSource : kPalSource, std::string("-target ") + row.target);
    int status = -1;
    const std::string output = Qmburn("vcd --test --quiet --image t.cue " + file, &status);
    EXPECT_EQ(status, 0) << row.target << ": " << output;
    EXPECT_EQ(output, "test write finished; nothing was recorded\n") << row.target;
  }
  // Two streams joined end to end: the packs' clock starts again, and that is no fault.
  {
    std::ofstream joined(*work_ / "joined.mpg", std::ios::binary);
    for (int i = 0; i < 2; ++i) joined << std::ifstream(*work_ / "pal.mpg", std::ios::binary).rdbuf();
  }
  int status = -1;
  const std::string output = Qmburn("vcd --test --quiet --image t.cue joined.mpg", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "test write finished; nothing was recorded\n");
}

// The length of the one MPEG track of a recorded disc, from its cue sheet and bin: from the
// track's INDEX 01 to the end of the bin, 75 sectors a second.
double RecordedTrackSeconds(const std::string& cue, const std::string& bin) {
  std::ifstream in(cue);
  std::string line;
  unsigned minutes = 0, seconds = 0, frames = 0;
  for (int track = 0; std::getline(in, line);) {
    if (Has(line, "TRACK")) ++track;
    if (track == 2 && std::sscanf(line.c_str(), " INDEX 01 %u:%u:%u", &minutes, &seconds, &frames) == 3) break;
  }
  const double start = (minutes * 60 + seconds) * 75 + frames;
  return (static_cast<double>(fs::file_size(bin)) / 2352 - start) / 75;
}

// A packed stream of under a second makes a track shorter than a CD's 4 seconds: the warning
// gives the track's length as the recorded disc has it; --as-is says nothing, and --convert
// pads it to 4 seconds.
TEST_F(StreamCheckTest, APackedStreamTooShortForATrackIsWarnedOf) {
  const std::string file = Make("short.mpg",
                                "-f lavfi -i testsrc2=size=352x288:rate=25:duration=0.5 -f lavfi -i "
                                "sine=sample_rate=44100:duration=0.5",
                                "-target pal-vcd");
  int status = -1;
  std::string output = Qmburn("vcd --quiet --image s.cue " + file, &status);
  ASSERT_EQ(status, 0) << output;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", RecordedTrackSeconds(*work_ / "s.cue", *work_ / "s.bin"));
  EXPECT_TRUE(Has(output, "qmburn: warning: short.mpg makes a track of " + std::string(figure) +
                              " seconds, under the 4 seconds a CD's track takes at least"))
      << output;
  EXPECT_TRUE(Has(output, "--convert pads it to 4 seconds")) << output;

  output = Qmburn("vcd --test --quiet --as-is --image t.cue " + file, &status);
  EXPECT_EQ(output, "test write finished; nothing was recorded\n");

  fs::create_directory(*work_ / "kept");
  output = Qmburn("vcd --quiet --convert --output-stream kept --image c.cue " + file, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(Has(output, "short.mpg: converting to a PAL Video-CD stream")) << output;
  const std::string duration =
      Shell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + (*work_ / "kept/short.mpg"));
  EXPECT_GE(std::atof(duration.c_str()), 3.96) << duration;
}

TEST_F(StreamCheckTest, TwoWaysWithThePackedStreamsAreNotGivenTogether) {
  const std::string file = Make("pal.mpg", kPalSource, "-target pal-vcd");
  int status = -1;
  const std::string output = Qmburn("vcd --convert --as-is --image t.cue " + file, &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_TRUE(Has(output, "give either --convert or --as-is, not both")) << output;
  EXPECT_FALSE(Exists("t.cue") || Exists("t.bin") || Exists("t.qmvr"));
  EXPECT_TRUE(Has(Qmburn("vcd --help", &status), "--convert | --as-is"));
}

// What qmburn says instead of the texts that told a user too little, one row each, and what
// the run exits with; none of these writes a disc image.
TEST_F(StreamCheckTest, EachRefusalSaysWhatTheFileIsOrWhereItBreaks) {
  const std::string good = Make("good.mpg", kPalSource, "-target pal-vcd");
  // A good stream with its 101st pack (bytes 232,400 to 234,723) overwritten.
  fs::copy_file(*work_ / good, *work_ / "damaged.mpg");
  {
    std::fstream damaged(*work_ / "damaged.mpg", std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(100 * 2324);
    const std::string junk(2324, '\xA5');
    damaged.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const std::uint64_t packs = fs::file_size(*work_ / good) / 2324;
  std::ofstream(*work_ / "empty.mpg");
  std::ofstream(*work_ / "zeros.mpg") << std::string(10000, '\0');
  std::ofstream(*work_ / "noise.mpg") << "RIFF\x10\x20\x30 not a video at all, only words";
  // A transport stream's sync bytes, and 2048-byte pack headers, with nothing FFmpeg can read.
  {
    std::ofstream ts(*work_ / "sync.ts", std::ios::binary);
    for (int i = 0; i < 50; ++i) ts << '\x47' << std::string(187, '\xFF');
    std::ofstream ps(*work_ / "dvdpacks.mpg", std::ios::binary);
    for (int i = 0; i < 5; ++i) ps << std::string("\0\0\1\xBA", 4) << std::string(2044, '\xFF');
  }
  std::string list;
  for (int i = 0; i < 33; ++i) list += " " + good;
  struct Row {
    std::string arguments;
    int status;
    std::string says;
  };
  const Row rows[] = {
      {"damaged.mpg", 2,
       "damaged.mpg is a stream in 2324-byte packs, but the block at byte 232,400 (pack 101 of " +
           std::to_string(packs) + ") is damaged: no pack header, it begins with a5 a5 a5 a5"},
      {"empty.mpg", 2, "empty.mpg cannot be read as a video: it is empty (0 bytes)"},
      {"zeros.mpg", 2, "zeros.mpg cannot be read as a video: it is not an MPEG stream: its first 4,096 bytes are all zero"},
      {"noise.mpg", 2, "noise.mpg cannot be read as a video: it is not an MPEG stream (it begins with 52 49 46 46), and "
                       "FFmpeg cannot read it"},
      {"sync.ts", 2, "sync.ts cannot be read as a video: it is an MPEG transport stream (0x47 sync every 188 bytes)"},
      {"dvdpacks.mpg", 2,
       "dvdpacks.mpg cannot be read as a video: it is an MPEG program stream in 2048-byte packs (a DVD's or a plain "
       "one)"},
      {list, 2, "good.mpg would be the 33rd track, and a disc holds at most 32 MPEG tracks"},
  };
  for (const Row& row : rows) {
    int status = -1;
    const std::string output = Qmburn("vcd --quiet --image out.cue " + row.arguments, &status);
    EXPECT_EQ(status, row.status) << row.says << "\n" << output;
    EXPECT_TRUE(Has(output, row.says)) << output;
    EXPECT_FALSE(Exists("out.cue") || Exists("out.bin")) << row.says;
  }
  // --convert records what FFmpeg reads of the damaged stream.
  int status = -1;
  const std::string output = Qmburn("vcd --quiet --convert --image out.cue damaged.mpg", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(Has(output, "damaged.mpg: converting to a PAL Video-CD stream")) << output;
}

// Damage past the packs the package looks at first is recorded as it is, as the package
// records such blocks; the first is named with its byte offset before anything is written.
TEST_F(StreamCheckTest, DamageFurtherOnIsNamedAndRecordedAsItIs) {
  const std::string file = Make("long.mpg",
                                "-f lavfi -i testsrc2=size=352x288:rate=25:duration=20 -f lavfi -i "
                                "sine=sample_rate=44100:duration=20",
                                "-target pal-vcd");
  const std::uint64_t packs = fs::file_size(*work_ / file) / 2324;
  ASSERT_GT(packs, 1300u);
  {
    // The 1,201st pack (bytes 2,788,800 to 2,791,123) begins with no pack header.
    std::fstream stream(*work_ / file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(1200 * 2324);
    stream.write("\xA5\xA5\xA5\xA5", 4);
  }
  int status = -1;
  std::string output = Qmburn("vcd --quiet --image d.cue " + file, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(Has(output, "qmburn: warning: long.mpg: the block at byte 2,788,800 (pack 1,201 of ")) << output;
  EXPECT_TRUE(Has(output, ") is damaged: no pack header, it begins with a5 a5 a5 a5; it is recorded as it is")) << output;
  output = Qmburn("vcd --quiet --as-is --image e.cue " + file, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_FALSE(Has(output, "qmburn: warning")) << output;
}

// The wait for the recorder: the package's box speaks of an erase; qmburn says beside it what
// did happen. The erase's line gives the time each kind of erase takes.
TEST_F(StreamCheckTest, TheWaitAndTheEraseAreToldAsTheyHappen) {
  const std::string good = Make("good.mpg", kPalSource, "-target pal-vcd");
  const struct {
    const char* faults;
    const char* says;
  } waits[] = {
      // The drive is slow, so that the wait reports while the recorder is not ready yet.
      {"not-ready=8,interrupt=2",
       "the recording was interrupted while it waited for the recorder to become ready; nothing was written, and "
       "nothing was erased"},
      {"not-ready=100000000",
       "the recorder did not become ready (it answered NOT READY until the wait ended); nothing was written, and "
       "nothing was erased"},
  };
  for (const auto& wait : waits) {
    int status = -1;
    const std::string output =
        QmburnWith(std::string("QMBURN_FAULTS=") + wait.faults, "vcd --quiet --image w.cue " + good, &status);
    EXPECT_EQ(status, 9) << output;
    EXPECT_TRUE(Has(output, "error！: Erase Disk Over, Disk can't ready！")) << output;
    EXPECT_TRUE(Has(output, wait.says)) << output;
  }

  int status = -1;
  ASSERT_EQ((Qmburn("vcd --quiet --image rw.cue --media cd-rw " + good, &status), status), 0);
  std::string output = Qmburn("erase --image rw.cue", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(Has(output, "erasing (quick), about a minute...")) << output;
  // A full erase writes the whole disc: the virtual blank's 80 minutes at the drive's speed.
  output = Qmburn("erase --image rw.cue --full", &status);
  EXPECT_EQ(status, 0) << output;
  unsigned minutes = 0, speed = 0;
  const std::size_t at = output.find("erasing (full), about ");
  ASSERT_NE(at, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + at, "erasing (full), about %u minute%*[s] (the disc's 80 minutes at %ux)",
                        &minutes, &speed),
            2)
      << output;
  EXPECT_EQ(minutes, static_cast<unsigned>(std::lround(80.0 / speed))) << output;
}

// Progress lines into a pipe are flushed as they are made: a run that ends as a crash would
// (SIGKILL, no buffer flushed at exit) has still sent every line made before it.
TEST_F(StreamCheckTest, ProgressLinesReachAPipeAsTheyAreMade) {
  const std::string videoTs = qm::testing::MakeDvdVideo();
  ASSERT_FALSE(videoTs.empty());
  const std::string good = Make("good.mpg", kPalSource, "-target pal-vcd");
  fs::create_directory(*work_ / "tmp");
  const std::string environment = "TMPDIR=" + (*work_ / "tmp");
  const struct {
    std::string arguments;
    const char* stage;     // the stage the run is killed at
    const char* before;    // a line made before it
    const char* at;        // the line made at its first report
  } rows[] = {
      {"dvd --verify --image d.iso " + videoTs, "8", "100% writing the files", "reading the disc back"},
      {"dvd --image e.iso " + videoTs, "7", "% writing the image", "% writing the files"},
      {"vcd --verify --image v.cue " + good, "8", "% writing the MPEG tracks", "reading the disc back"},
  };
  for (const auto& row : rows) {
    int status = -1;
    const std::string output = QmburnWith(environment + " QMBURN_FAULTS=interrupt=" + row.stage + "/KILL",
                                          row.arguments + " | cat", &status);
    EXPECT_TRUE(Has(output, row.before)) << row.arguments << "\n" << output;
    EXPECT_TRUE(Has(output, row.at)) << row.arguments << "\n" << output;
  }
}

}  // namespace
