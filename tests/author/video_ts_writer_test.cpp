// The VIDEO_TS writer, judged by independent readers: a structure checker written from the
// public IFO and navigation-pack descriptions, lsdvd, dvdbackup, mplayer and mpv, and the
// same streams authored by dvdauthor. The streams are made by the ffmpeg program as DVD
// program streams (a navigation pack at each GOP), chapters forced at keyframes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "author/authoring.h"
#include "author/video_ts_writer_internal.h"

namespace qm::author {
namespace {

struct Output {
  int status = -1;
  std::string text;
};

Output Shell(const std::string& command) {
  Output out;
  if (FILE* pipe = ::popen(("timeout 300 " + command + " 2>&1").c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A source clip: its format as the converter would describe it, the chapters forced at
// keyframes, and the ffmpeg arguments that make it.
struct Clip {
  std::string name;
  Standard standard;
  Aspect aspect;
  double seconds;
  std::vector<AudioStream> audio;
  std::vector<double> chapters;  // empty: one chapter
  std::string path;              // made in the fixture

  TitleFormat Format() const {
    TitleFormat f;
    f.standard = standard;
    f.aspect = aspect;
    f.height = standard == Standard::Pal ? 576 : 480;
    f.audio = audio;
    return f;
  }
  std::vector<double> ChapterStarts() const { return chapters.empty() ? std::vector<double>{0} : chapters; }
};

AudioStream Ac3(int channels) { return AudioStream{AudioCoding::Ac3, channels, 48000, ""}; }
AudioStream Mp2(int channels, const char* language) { return AudioStream{AudioCoding::Mpeg1Layer2, channels, 48000, language}; }

std::string MakeClip(const std::string& dir, const Clip& clip, const std::string& extra) {
  const bool pal = clip.standard == Standard::Pal;
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" << (pal ? "720x576:rate=25" : "720x480:rate=30000/1001")
      << ":duration=" << clip.seconds;
  for (std::size_t a = 0; a < clip.audio.size(); ++a)
    cmd << " -f lavfi -i sine=f=" << 300 + 200 * a << ":d=" << clip.seconds;
  cmd << " -map 0:v";
  for (std::size_t a = 0; a < clip.audio.size(); ++a) cmd << " -map " << a + 1 << ":a";
  cmd << " -target " << (pal ? "pal-dvd" : "ntsc-dvd") << " -aspect " << (clip.aspect == Aspect::SixteenByNine ? "16:9" : "4:3")
      << " -sc_threshold 1000000000 -flags +cgop -ac " << clip.audio.front().channels;
  if (clip.audio.front().coding == AudioCoding::Mpeg1Layer2) cmd << " -c:a mp2 -b:a 192k";
  if (!clip.chapters.empty()) {
    cmd << " -force_key_frames ";
    for (std::size_t c = 0; c < clip.chapters.size(); ++c) cmd << (c ? "," : "") << clip.chapters[c];
  }
  const std::string path = dir + "/" + clip.name + ".vob";
  cmd << " " << extra << " " << Quote(path);
  const Output out = Shell(cmd.str());
  EXPECT_EQ(out.status, 0) << cmd.str() << "\n" << out.text;
  return path;
}

// Authors `clips` into `parent`/VIDEO_TS through the writer, the stream in uneven pieces.
void Author(const std::string& parent, const std::vector<const Clip*>& clips, std::uint32_t split = kMaxVobSectors) {
  std::string error;
  auto writer = CreateVideoTsWriterSplitting(parent, split, &error);
  ASSERT_TRUE(writer) << error;
  std::uint64_t total = 0;
  for (const Clip* clip : clips) {
    ASSERT_TRUE(writer->BeginTitle(clip->Format(), &error)) << error;
    const std::vector<std::uint8_t> bytes = ReadFile(clip->path);
    std::size_t at = 0, piece = 777;
    while (at < bytes.size()) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      ASSERT_TRUE(writer->Write(bytes.data() + at, n, &error)) << error;
      at += n;
      piece = piece * 7 % 300007 + 1;
    }
    total += bytes.size();
    ASSERT_TRUE(writer->EndTitle(clip->chapters, &error)) << error;
  }
  EXPECT_EQ(writer->BytesWritten(), total);
  ASSERT_TRUE(writer->Finish(&error)) << error;
}

// The status lines a player prints over each other, one by one.
std::vector<std::string> StatusLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// mplayer's last decoded-frame count ("ct: 0.051 300/300").
int MplayerFrames(const std::string& text) {
  int frames = 0;
  for (const std::string& line : StatusLines(text)) {
    const std::size_t at = line.find("ct:");
    int n = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "ct: %*f %d/", &n) == 1) frames = n;
  }
  return frames;
}

// mplayer's last video time shown (" V:  5.3"), -1 when none.
double MplayerVideoTime(const std::string& text) {
  double video = -1;
  for (const std::string& line : StatusLines(text)) {
    const std::size_t at = line.find(" V:");
    double v = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at, " V: %lf", &v) == 1) video = v;
  }
  return video;
}

struct LsdvdTitle {
  double length = 0;
  std::vector<double> chapters;  // lengths
  int audio = 0;
  int vts = 0;
};

double Seconds(const std::string& hms) {
  int h = 0, m = 0;
  double s = 0;
  std::sscanf(hms.c_str(), "%d:%d:%lf", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

std::vector<LsdvdTitle> Lsdvd(const std::string& folder) {
  const Output out = Shell("lsdvd -x " + Quote(folder));
  EXPECT_EQ(out.status, 0) << out.text;
  std::vector<LsdvdTitle> titles;
  std::istringstream lines(out.text);
  std::string line;
  char length[32];
  int number = 0, chapters = 0, cells = 0, audio = 0;
  while (std::getline(lines, line)) {
    const std::size_t lead = line.find_first_not_of(" \t");
    const char* at = line.c_str() + (lead == std::string::npos ? line.size() : lead);
    if (std::sscanf(at, "Title: %d, Length: %31s Chapters: %d, Cells: %d, Audio streams: %d", &number, length, &chapters, &cells, &audio) == 5)
      titles.push_back({Seconds(length), {}, audio, 0});
    else if (!titles.empty() && std::sscanf(at, "VTS: %d,", &number) == 1)
      titles.back().vts = number;
    else if (!titles.empty() && std::sscanf(at, "Chapter: %d, Length: %31s", &number, length) == 2)
      titles.back().chapters.push_back(Seconds(length));
  }
  return titles;
}

double SourceSeconds(const Clip& clip) {
  const Output out = Shell("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 " + Quote(clip.path));
  return std::atof(out.text.c_str());
}

// dvdauthor's plain disc of the clips, a title set for each, chapters at the same times.
void AuthorWithDvdauthor(const std::string& out, const std::vector<const Clip*>& clips) {
  for (const Clip* clip : clips) {
    std::string chapters;
    for (double s : clip->ChapterStarts()) chapters += (chapters.empty() ? "" : ",") + std::to_string(s);
    const Output run = Shell(std::string("env VIDEO_FORMAT=") + (clip->standard == Standard::Pal ? "PAL" : "NTSC") +
                             " dvdauthor -o " + Quote(out) + " -t -c " + chapters + " -f " + Quote(clip->path));
    ASSERT_EQ(run.status, 0) << run.text;
  }
  const Output toc = Shell("env VIDEO_FORMAT=PAL dvdauthor -o " + Quote(out) + " -T");
  ASSERT_EQ(toc.status, 0) << toc.text;
}

class AuthoredDiscs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qm-author-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
    // Chapter starts fall at keyframes the encoder is made to place there; each is at least
    // 0.4 s after the GOP before it, so that the muxer opens a VOBU there.
    clips_ = {
        {"wide", Standard::Pal, Aspect::SixteenByNine, 12, {Ac3(2), Ac3(2)}, {0, 3.4, 9.32}, ""},
        {"narrow", Standard::Pal, Aspect::FourByThree, 8, {Ac3(1)}, {}, ""},
        {"second_wide", Standard::Pal, Aspect::SixteenByNine, 6, {Ac3(2), Ac3(2)}, {0, 2.4}, ""},
        {"ntsc", Standard::Ntsc, Aspect::FourByThree, 7, {Mp2(2, "en"), Mp2(2, "fr")}, {0, 3.003}, ""},
        {"ntsc_wide", Standard::Ntsc, Aspect::SixteenByNine, 5, {Ac3(2)}, {}, ""},
        {"long", Standard::Pal, Aspect::SixteenByNine, 20, {Ac3(2)}, {0, 10}, ""},
    };
    for (Clip& c : clips_) c.path = MakeClip(dir_, c, "");
    discs_ = {
        {"pal", {&clips_[0], &clips_[1], &clips_[2]}, kMaxVobSectors, "", ""},
        {"ntsc", {&clips_[3], &clips_[4]}, kMaxVobSectors, "", ""},
        // VOB files of 3 MiB, so that a title runs across several.
        {"split", {&clips_[5]}, 3 * 512, "", ""},
    };
    for (Disc& d : discs_) {
      d.parent = dir_ + "/" + d.name;
      ASSERT_EQ(::mkdir(d.parent.c_str(), 0755), 0);
      Author(d.parent, d.clips, d.split);
      d.folder = d.parent + "/VIDEO_TS";
      d.theirs = dir_ + "/dvdauthor_" + d.name;
      AuthorWithDvdauthor(d.theirs, d.clips);
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }

  struct Disc {
    std::string name;
    std::vector<const Clip*> clips;
    std::uint32_t split;
    std::string parent, folder;
    std::string theirs = "";  // the same clips authored by dvdauthor
  };

  static inline std::string dir_;
  static inline std::vector<Clip> clips_;
  static inline std::vector<Disc> discs_;
};

TEST_F(AuthoredDiscs, StructureCheckerFindsEveryAddressAtANavigationPack) {
  for (const Disc& d : discs_) {
    const Output out = Shell("python3 " + Quote(std::string(QM_SOURCE_DIR) + "/tests/author/check_video_ts.py") + " " + Quote(d.parent));
    EXPECT_EQ(out.status, 0) << d.name << ":\n" << out.text;
  }
}

// The checker is no rubber stamp: a copy of a good folder with one VOBU address moved off
// its navigation pack, one next-VOBU link bent, or one cell end cut fails it.
TEST_F(AuthoredDiscs, StructureCheckerCatchesAMisplacedAddress) {
  const std::string checker = std::string(QM_SOURCE_DIR) + "/tests/author/check_video_ts.py";
  struct Fault {
    const char* what;
    const char* file;
    long offset;      // from the start of the file; negative: from this table's first byte
    std::uint32_t pointer;  // VTSI_MAT entry of the table, or 0 for an absolute offset
    const char* says;
  };
  const std::vector<Fault> faults = {
      {"VOBU address map entry", "VTS_01_0.IFO", 4 + 4 * 3, 0xE4, "VOBU address"},
      {"cell address table end sector", "VTS_01_0.IFO", 8 + 8, 0xE0, "cell address table"},
      {"next VOBU link of the first VOBU", "VTS_01_1.VOB", -1, 0, "next VOBU"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const std::string copy = dir_ + "/broken";
    ASSERT_EQ(Shell("rm -rf " + Quote(copy) + " && cp -r " + Quote(discs_[0].parent) + " " + Quote(copy)).status, 0);
    const std::string path = copy + "/VIDEO_TS/" + f.file;
    std::vector<std::uint8_t> bytes = ReadFile(path);
    std::size_t at = 0;
    if (f.pointer != 0) {
      at = (std::size_t(bytes[f.pointer]) << 24 | bytes[f.pointer + 1] << 16 | bytes[f.pointer + 2] << 8 | bytes[f.pointer + 3]) * 2048 +
           static_cast<std::size_t>(f.offset);
    } else {
      at = 1031 + 234 + 80 + 3;  // the low byte of the DSI's next-VOBU word in sector 0
    }
    bytes[at] ^= 0x01;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Output out = Shell("python3 " + Quote(checker) + " " + Quote(copy));
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_NE(out.text.find(f.says), std::string::npos) << out.text;
  }
}

TEST_F(AuthoredDiscs, TitleSetsFollowStandardAndAspect) {
  const std::vector<LsdvdTitle> pal = Lsdvd(discs_[0].folder);
  ASSERT_EQ(pal.size(), 3u);
  EXPECT_EQ(pal[0].vts, 1);
  EXPECT_EQ(pal[1].vts, 2);
  EXPECT_EQ(pal[2].vts, 1);  // the second 16:9 PAL title joins the first's title set
  struct stat st;
  EXPECT_NE(::stat((discs_[0].folder + "/VTS_03_0.IFO").c_str(), &st), 0);
  const Output vmg = Shell("lsdvd -v " + Quote(discs_[1].folder));
  EXPECT_NE(vmg.text.find("Format: NTSC, Aspect ratio: 4/3"), std::string::npos) << vmg.text;
  EXPECT_NE(vmg.text.find("Format: NTSC, Aspect ratio: 16/9"), std::string::npos) << vmg.text;
}

TEST_F(AuthoredDiscs, LsdvdShowsTitlesChaptersLengthsAndAudio) {
  for (const Disc& d : discs_) {
    const std::vector<LsdvdTitle> titles = Lsdvd(d.folder);
    ASSERT_EQ(titles.size(), d.clips.size()) << d.name;
    for (std::size_t t = 0; t < titles.size(); ++t) {
      const Clip& clip = *d.clips[t];
      SCOPED_TRACE(clip.name);
      EXPECT_NEAR(titles[t].length, SourceSeconds(clip), 1.0);
      EXPECT_EQ(titles[t].audio, static_cast<int>(clip.audio.size()));
      const std::vector<double> starts = clip.ChapterStarts();
      ASSERT_EQ(titles[t].chapters.size(), starts.size());
      double at = 0;
      for (std::size_t c = 0; c < starts.size(); ++c) {
        EXPECT_NEAR(at, starts[c], 0.1) << "chapter " << c + 1;
        at += titles[t].chapters[c];
      }
    }
  }
  const Output audio = Shell("lsdvd -a " + Quote(discs_[1].folder));
  EXPECT_NE(audio.text.find("Audio: 1, Language: en - English, Format: mpeg1, Frequency: 48000"), std::string::npos) << audio.text;
  EXPECT_NE(audio.text.find("Audio: 2, Language: fr - Francais, Format: mpeg1"), std::string::npos) << audio.text;
}

TEST_F(AuthoredDiscs, DvdbackupMirrorsEveryFile) {
  for (const Disc& d : discs_) {
    const std::string out = dir_ + "/backup_" + d.name;
    const Output run = Shell("dvdbackup -M -n COPY -i " + Quote(d.parent) + " -o " + Quote(out));
    EXPECT_EQ(run.status, 0) << run.text;
    const Output list = Shell("ls " + Quote(d.folder));
    std::istringstream names(list.text);
    std::string name;
    int files = 0;
    while (names >> name) {
      ++files;
      EXPECT_EQ(ReadFile(out + "/COPY/VIDEO_TS/" + name), ReadFile(d.folder + "/" + name)) << d.name << " " << name;
    }
    EXPECT_GE(files, 5);
  }
}

TEST_F(AuthoredDiscs, MplayerAndMpvPlayEachTitleToItsEnd) {
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/author/mpv_play_to_end.lua";
  for (const Disc& d : discs_) {
    for (std::size_t t = 0; t < d.clips.size(); ++t) {
      const Clip& clip = *d.clips[t];
      SCOPED_TRACE(d.name + " title " + std::to_string(t + 1));
      const double fps = clip.standard == Standard::Pal ? 25 : 30000.0 / 1001;
      const double expected = SourceSeconds(clip);
      // mplayer counts the frames it decoded.
      const Output mplayer = Shell("mplayer -nolirc -dvd-device " + Quote(d.parent) + " dvd://" + std::to_string(t + 1) +
                                 " -vo null -ao pcm:fast:file=/dev/null -benchmark");
      const double frames = MplayerFrames(mplayer.text);
      EXPECT_NEAR(frames / fps, expected, 1.0) << mplayer.text.substr(mplayer.text.size() > 3000 ? mplayer.text.size() - 3000 : 0);
      // mpv (its titles count from 0) plays through the title's end, which libdvdnav reports.
      const Output mpv = Shell("mpv --no-config --dvd-device=" + Quote(d.parent) + " dvd://" + std::to_string(t) +
                             " --vo=null --ao=null --ao-null-untimed --untimed --demuxer-lavf-probesize=100000 --demuxer-lavf-analyzeduration=0.5 --script=" + Quote(script));
      const std::size_t report = mpv.text.find("PLAYED ");
      double played = 0, read = 0;
      ASSERT_TRUE(report != std::string::npos && std::sscanf(mpv.text.c_str() + report, "PLAYED %lf OF %lf", &played, &read) == 2)
          << mpv.text.substr(0, 3000);
      EXPECT_NEAR(read, expected, 1.0);
      EXPECT_GE(played, read - 0.5);
    }
  }
}

TEST_F(AuthoredDiscs, MplayerChapterSeeksLandOnTheChapters) {
  for (const Disc& d : discs_) {
    for (std::size_t t = 0; t < d.clips.size(); ++t) {
      const Clip& clip = *d.clips[t];
      const std::vector<double> starts = clip.ChapterStarts();
      double origin = 0;
      for (std::size_t c = 0; c < starts.size(); ++c) {
        SCOPED_TRACE(d.name + " title " + std::to_string(t + 1) + " chapter " + std::to_string(c + 1));
        const Output out = Shell("mplayer -nolirc -dvd-device " + Quote(d.parent) + " dvd://" + std::to_string(t + 1) + " -chapter " +
                               std::to_string(c + 1) + " -vo null -ao pcm:fast:file=/dev/null -benchmark -frames 5");
        // The video time of the fifth frame shown, the stream's own clock.
        const double video = MplayerVideoTime(out.text);
        ASSERT_GE(video, 0) << out.text;
        if (c == 0) origin = video;
        EXPECT_NEAR(video - origin, starts[c], 1.0);
      }
    }
  }
}

// dvdauthor, as a peer, authors the same streams: the same titles, chapters and lengths;
// the same cells, sector for sector from each title's first, and the same PAL time maps;
// and each title ends as its plain discs end a title.
TEST_F(AuthoredDiscs, DvdauthorMakesTheSameTitlesChaptersAndLengths) {
  const std::string checker = std::string(QM_SOURCE_DIR) + "/tests/author/check_video_ts.py";
  for (const Disc& d : discs_) {
    const std::vector<LsdvdTitle> ours = Lsdvd(d.folder), theirs = Lsdvd(d.theirs);
    ASSERT_EQ(ours.size(), theirs.size()) << d.name;
    for (std::size_t t = 0; t < ours.size(); ++t) {
      SCOPED_TRACE(d.name + " title " + std::to_string(t + 1));
      EXPECT_NEAR(ours[t].length, theirs[t].length, 0.05);
      EXPECT_EQ(ours[t].audio, theirs[t].audio);
      ASSERT_EQ(ours[t].chapters.size(), theirs[t].chapters.size());
      for (std::size_t c = 0; c < ours[t].chapters.size(); ++c) EXPECT_NEAR(ours[t].chapters[c], theirs[t].chapters[c], 0.05);
    }
    const Output ourDump = Shell("python3 " + Quote(checker) + " --commands " + Quote(d.parent));
    const Output theirDump = Shell("python3 " + Quote(checker) + " --commands " + Quote(d.theirs));
    EXPECT_EQ(ourDump.status, 0) << ourDump.text;
    std::istringstream ourLines(ourDump.text), theirLines(theirDump.text);
    std::string ourLine, theirLine;
    std::size_t title = 0;
    int lines = 0;
    while (std::getline(ourLines, ourLine) && std::getline(theirLines, theirLine)) {
      ++lines;
      if (ourLine.find(" post commands: ") != std::string::npos) ++title;
      if (ourLine.find(" time map ") == std::string::npos) {
        EXPECT_EQ(ourLine, theirLine) << d.name;
        continue;
      }
      // Time maps: dvdauthor counts NTSC time in frames at 30 a second rather than in
      // seconds, and ends a title with its audio when that runs longer; so PAL only, and
      // its map may hold one entry more at the end.
      if (d.clips[title - 1]->standard != Standard::Pal) continue;
      EXPECT_EQ(theirLine.compare(0, ourLine.size(), ourLine), 0) << d.name << "\n" << ourLine << "\n" << theirLine;
      EXPECT_EQ(theirLine.find(' ', ourLine.size() + 1), std::string::npos) << d.name << "\n" << ourLine << "\n" << theirLine;
    }
    EXPECT_EQ(lines, static_cast<int>(3 * d.clips.size())) << ourDump.text << theirDump.text;
  }
}

// A title set's VOBs as one run of sectors.
std::vector<std::uint8_t> TitleSetVobs(const std::string& folder, int vts) {
  std::vector<std::uint8_t> all;
  for (int m = 1; m <= 9; ++m) {
    char name[32];
    std::snprintf(name, sizeof name, "/VTS_%02d_%d.VOB", vts, m);
    const std::vector<std::uint8_t> part = ReadFile(folder + name);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Where the PCI and DSI data of a navigation pack begin, the muxer's layout (the pack
// header, the system header, then the two private-stream-2 packets); 0 when it is none.
std::pair<std::size_t, std::size_t> NavigationData(const std::uint8_t* pack) {
  const std::size_t system = 14 + (pack[13] & 7);
  if (pack[system + 3] != 0xBB) return {0, 0};
  const std::size_t pci = system + 6 + (pack[system + 4] << 8 | pack[system + 5]);
  if (pack[pci + 3] != 0xBF || pack[pci + 6] != 0) return {0, 0};
  const std::size_t dsi = pci + 6 + (pack[pci + 4] << 8 | pack[pci + 5]);
  if (pack[dsi + 3] != 0xBF || pack[dsi + 6] != 1) return {0, 0};
  return {pci + 7, dsi + 7};
}

// The end of a clip's video presentation, by ffprobe: its last frame's time and duration,
// at 90 kHz.
std::uint32_t VideoEnd(const Clip& clip) {
  const Output out = Shell("ffprobe -v error -select_streams v -show_entries frame=pts,pkt_duration -of csv=p=0 " + Quote(clip.path));
  std::istringstream lines(out.text);
  std::string line;
  long long end = 0;
  while (std::getline(lines, line)) {
    long long pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &duration) == 2) end = std::max(end, pts + duration);
  }
  return static_cast<std::uint32_t>(end);
}

std::uint32_t Be32At(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The navigation packs dvdauthor fills for the same stream hold what ours hold: the PCI's
// and DSI's general information (addresses, times, reference picture ends, cell elapsed
// time), the seamless-playback and angle information, the VOBU search information and the
// audio sync addresses. Two things are left out: dvdauthor marks one far forward step
// beyond a one-cell title's end in a way of its own (7FFFFFFF), and it ends the last VOBU
// (and the VOB) where the audio ends when that outlasts the video; ours end with the last
// video frame, which ffprobe gives.
TEST_F(AuthoredDiscs, NavigationPacksMatchWhatDvdauthorFills) {
  struct Pair {
    int disc, clip, vts;
  };
  for (const Pair& p : {Pair{0, 0, 1}, Pair{1, 0, 1}, Pair{1, 1, 2}, Pair{2, 0, 1}}) {
    const Disc& d = discs_[p.disc];
    const std::vector<std::uint8_t> a = TitleSetVobs(d.folder, p.vts), b = TitleSetVobs(d.theirs + "/VIDEO_TS", p.vts);
    ASSERT_FALSE(b.empty());
    ASSERT_GE(a.size(), b.size());
    std::vector<std::size_t> navs;
    for (std::size_t s = 0; s < b.size() / 2048; ++s)
      if (NavigationData(&b[s * 2048]).first != 0) navs.push_back(s);
    ASSERT_GT(navs.size(), 5u);
    const std::uint32_t videoEnd = VideoEnd(*d.clips[p.clip]);
    for (std::size_t s : navs) {
      const std::uint8_t* x = &a[s * 2048];
      const std::uint8_t* y = &b[s * 2048];
      const auto [pci, dsi] = NavigationData(y);
      SCOPED_TRACE(d.name + " VTS " + std::to_string(p.vts) + " sector " + std::to_string(s));
      ASSERT_EQ(NavigationData(x), NavigationData(y));
      const auto same = [&](std::size_t at, std::size_t n, const std::string& what) {
        EXPECT_EQ(std::vector<std::uint8_t>(x + at, x + at + n), std::vector<std::uint8_t>(y + at, y + at + n)) << what;
      };
      const bool last = s == navs.back();
      same(pci, 16, "PCI: address, category, user operations, start time");
      if (!last) same(pci + 16, 4, "PCI: end time");
      else EXPECT_EQ(Be32At(x + pci + 16), videoEnd) << "the title's last VOBU ends with its video";
      same(pci + 20, 8, "PCI: sequence end, cell elapsed time");
      same(dsi, 32, "DSI general information");
      same(dsi + 32, 16, "seamless playback information: interleaving, VOB start");
      EXPECT_EQ(Be32At(x + dsi + 48), videoEnd) << "the VOB's video end";
      same(dsi + 52, 128, "seamless playback information: audio gaps");
      same(dsi + 180, 54, "seamless angle information");
      for (int w = 0; w < 42; ++w)
        if (Be32At(y + dsi + 234 + 4 * w) != 0x7FFFFFFFu) same(dsi + 234 + 4 * w, 4, "VOBU search entry " + std::to_string(w));
      same(dsi + 402, 144, "synchronous information");
    }
  }
}

// The VOB files of a title set split at the size given, whole sectors each, and players read
// across the splits (the play test above runs the split disc).
TEST_F(AuthoredDiscs, VobFilesSplitAtTheGivenSize) {
  const Disc& d = discs_[2];
  std::vector<std::size_t> sizes;
  for (int m = 1; m <= 9; ++m) {
    struct stat st;
    if (::stat((d.folder + "/VTS_01_" + std::to_string(m) + ".VOB").c_str(), &st) != 0) break;
    sizes.push_back(static_cast<std::size_t>(st.st_size));
  }
  ASSERT_GE(sizes.size(), 3u);
  for (std::size_t m = 0; m + 1 < sizes.size(); ++m) EXPECT_EQ(sizes[m], d.split * 2048u);
  EXPECT_GT(sizes.back(), 0u);
  EXPECT_LE(sizes.back(), d.split * 2048u);
  // The packs as they came, but for the navigation data filled in.
  std::vector<std::uint8_t> ours = TitleSetVobs(d.folder, 1), source = ReadFile(d.clips[0]->path);
  ASSERT_EQ(ours.size(), source.size());
  for (std::size_t s = 0; s < ours.size(); s += 2048) {
    const auto [pci, dsi] = NavigationData(&source[s]);
    if (pci == 0) continue;
    std::fill(&ours[s + pci], &ours[s + pci + 0x3D3], 0);
    std::fill(&source[s + pci], &source[s + pci + 0x3D3], 0);
    std::fill(&ours[s + dsi], &ours[s + dsi + 0x3F9], 0);
    std::fill(&source[s + dsi], &source[s + dsi + 0x3F9], 0);
  }
  EXPECT_TRUE(ours == source);
}

// The folder goes onto a disc through qmburn's VIDEO_TS road, whose layout follows the
// IFOs' addresses; the image reads and plays as the folder does.
TEST_F(AuthoredDiscs, QmburnRecordsTheFolderAndTheDiscPlays) {
  const Disc& d = discs_[0];
  const std::string iso = dir_ + "/pal.iso";
  const Output burn = Shell(std::string(QM_QMBURN_PATH) + " dvd --image " + Quote(iso) + " --quiet " + Quote(d.parent));
  ASSERT_EQ(burn.status, 0) << burn.text;
  const std::vector<LsdvdTitle> folder = Lsdvd(d.folder), disc = Lsdvd(iso);
  ASSERT_EQ(disc.size(), folder.size());
  for (std::size_t t = 0; t < disc.size(); ++t) {
    EXPECT_EQ(disc[t].length, folder[t].length);
    EXPECT_EQ(disc[t].chapters, folder[t].chapters);
    const Output play = Shell("mplayer -nolirc -dvd-device " + Quote(iso) + " dvd://" + std::to_string(t + 1) +
                              " -vo null -ao pcm:fast:file=/dev/null -benchmark");
    EXPECT_NEAR(MplayerFrames(play.text) / 25.0, SourceSeconds(*d.clips[t]), 1.0) << "title " << t + 1;
  }
}

// ---- refusals ----

class WriterRefusals : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-author-refusal-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { Shell("rm -rf " + Quote(dir_)); }
  std::string dir_;
};

TEST_F(WriterRefusals, AFolderThatExistsIsNotTakenOver) {
  ASSERT_EQ(::mkdir((dir_ + "/VIDEO_TS").c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(CreateVideoTsWriter(dir_, &error));
  EXPECT_NE(error.find("VIDEO_TS"), std::string::npos) << error;
}

TEST_F(WriterRefusals, AStreamWithoutNavigationPacksIsRefusedAndAbandonLeavesNothing) {
  // An MPEG-2 program stream in 2048-byte packs, but with no navigation pack.
  const std::string path = dir_ + "/plain.vob";
  const Output made = Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -c:v mpeg2video -f vob " + Quote(path));
  ASSERT_EQ(made.status, 0) << made.text;
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 4096u);
  std::string error;
  auto writer = CreateVideoTsWriter(dir_, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->BeginTitle(TitleFormat{}, &error)) << error;
  EXPECT_FALSE(writer->Write(bytes.data(), bytes.size(), &error));
  EXPECT_NE(error.find("navigation pack"), std::string::npos) << error;
  EXPECT_FALSE(writer->EndTitle({}, &error));  // no call but Abandon after a failure
  writer->Abandon();
  struct stat st;
  EXPECT_NE(::stat((dir_ + "/VIDEO_TS").c_str(), &st), 0);
  EXPECT_TRUE(ReadFile(path) == bytes);  // the source is only read
}

// Damaged packs (bytes flipped anywhere after the first navigation pack: lengths, headers,
// time stamps) make the writer finish or refuse, never read or write outside a pack.
TEST_F(WriterRefusals, DamagedPacksAreFinishedOrRefusedNeverOverrun) {
  const Clip clip{"damaged", Standard::Pal, Aspect::SixteenByNine, 3, {Ac3(2)}, {}, ""};
  const std::string path = MakeClip(dir_, clip, "");
  const std::vector<std::uint8_t> good = ReadFile(path);
  ASSERT_GT(good.size(), 100u * 2048);
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int finished = 0, refused = 0;
  for (int variant = 0; variant < 24; ++variant) {
    std::vector<std::uint8_t> bytes = good;
    for (int k = 0; k < 40; ++k) bytes[2048 + next() % (bytes.size() - 2048)] ^= static_cast<std::uint8_t>(1 + next() % 255);
    const std::string parent = dir_ + "/v" + std::to_string(variant);
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    std::string error;
    auto writer = CreateVideoTsWriter(parent, &error);
    ASSERT_TRUE(writer) << error;
    const bool ok = writer->BeginTitle(clip.Format(), &error) && writer->Write(bytes.data(), bytes.size(), &error) &&
                    writer->EndTitle({0, 1}, &error) && writer->Finish(&error);
    if (ok) {
      ++finished;
      const Output check = Shell("python3 " + Quote(std::string(QM_SOURCE_DIR) + "/tests/author/check_video_ts.py") + " " + Quote(parent));
      EXPECT_EQ(check.status, 0) << "variant " << variant << ": " << check.text;
    } else {
      ++refused;
      EXPECT_FALSE(error.empty());
      writer->Abandon();
    }
  }
  EXPECT_EQ(finished + refused, 24);
}

// The IFOs describe the audio from the title's format, so a stream whose audio the format
// does not describe is refused: a second stream not listed, or MPEG audio listed as AC-3.
TEST_F(WriterRefusals, AudioTheFormatDoesNotDescribeIsRefused) {
  const Clip clip{"two_tracks", Standard::Pal, Aspect::FourByThree, 2, {Ac3(2), Ac3(2)}, {}, ""};
  const std::vector<std::uint8_t> bytes = ReadFile(MakeClip(dir_, clip, ""));
  struct Case {
    std::vector<AudioStream> declared;
    const char* says;
  };
  for (const Case& c : {Case{{Ac3(2)}, "AC-3 audio stream 2 (0x81)"}, Case{{Mp2(2, ""), Ac3(2)}, "AC-3 audio stream 1 (0x80)"}}) {
    std::string error;
    auto writer = CreateVideoTsWriter(dir_, &error);
    ASSERT_TRUE(writer) << error;
    TitleFormat format = clip.Format();
    format.audio = c.declared;
    ASSERT_TRUE(writer->BeginTitle(format, &error)) << error;
    ASSERT_TRUE(writer->Write(bytes.data(), bytes.size(), &error)) << error;
    EXPECT_FALSE(writer->EndTitle({}, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    writer->Abandon();
  }
}

TEST_F(WriterRefusals, CallsOutOfOrderAndBadInputAreRefused) {
  struct Case {
    const char* what;
    std::function<bool(VideoTsWriter&, std::string*)> call;
  };
  const std::vector<std::uint8_t> notAPack(2048, 0xAB);
  const std::vector<Case> cases = {
      {"Write before a title", [&](VideoTsWriter& w, std::string* e) { return w.Write(notAPack.data(), notAPack.size(), e); }},
      {"EndTitle before a title", [](VideoTsWriter& w, std::string* e) { return w.EndTitle({}, e); }},
      {"Finish with no title", [](VideoTsWriter& w, std::string* e) { return w.Finish(e); }},
      {"no pack start", [&](VideoTsWriter& w, std::string* e) { return w.BeginTitle(TitleFormat{}, e) && w.Write(notAPack.data(), notAPack.size(), e); }},
      {"a half pack", [&](VideoTsWriter& w, std::string* e) { return w.BeginTitle(TitleFormat{}, e) && w.EndTitle({}, e); }},
      {"nine audio streams", [](VideoTsWriter& w, std::string* e) {
         TitleFormat f;
         f.audio.assign(9, Ac3(2));
         return w.BeginTitle(f, e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto writer = CreateVideoTsWriter(dir_, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_FALSE(c.call(*writer, &error));
    EXPECT_FALSE(error.empty());
    writer->Abandon();
    struct stat st;
    EXPECT_NE(::stat((dir_ + "/VIDEO_TS").c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace qm::author
