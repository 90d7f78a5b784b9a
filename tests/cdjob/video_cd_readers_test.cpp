// Video-CDs recorded by qmburn as a user records them, from ffmpeg streams of realistic
// length, read back by independent tools (vcd-info, vcdxrip, cd-info) and set beside the
// disc vcdimager makes of the same streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr std::size_t kPack = 2324;
constexpr std::size_t kRawSector = 2352;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Streams of minutes take seconds to encode: each is made once into the build tree and kept.
// Test processes running at once take turns by a lock, and a stream is written aside and
// renamed, so that none reads a part-made one.
std::string CachedStream(const std::string& name, const std::string& ffmpegArguments) {
  const fs::path folder = fs::path(QM_BUILD_DIR) / "test-streams";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path path = folder / name;
  if (fs::exists(path)) return path.string();
  struct Lock {
    int fd;
    explicit Lock(const fs::path& file) : fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
      if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~Lock() {
      if (fd >= 0) ::close(fd);
    }
  } lock(folder / (name + ".lock"));
  if (fs::exists(path)) return path.string();
  const fs::path aside = folder / (std::to_string(::getpid()) + "-" + name);
  int status = 0;
  const std::string output =
      Shell("ffmpeg -nostdin -v error -y " + ffmpegArguments + " '" + aside.string() + "'", &status);
  if (status != 0 || !fs::exists(aside)) {
    ADD_FAILURE() << "ffmpeg could not make " << name << ": " << output;
    fs::remove(aside, ignored);
    return "";
  }
  fs::rename(aside, path, ignored);
  return path.string();
}

std::string TestSource(const char* size, const char* rate, int seconds) {
  const std::string duration = std::to_string(seconds);
  return std::string("-f lavfi -i testsrc=duration=") + duration + ":size=" + size + ":rate=" + rate +
         " -f lavfi -i sine=frequency=440:duration=" + duration + ":sample_rate=44100 ";
}

std::string NtscVcd3Minutes() { return CachedStream("ntsc-vcd-180s.mpg", TestSource("352x240", "30000/1001", 180) + "-target ntsc-vcd"); }
std::string PalVcd1Minute() { return CachedStream("pal-vcd-60s.mpg", TestSource("352x288", "25", 60) + "-target pal-vcd"); }
std::string PalSvcd1Minute() { return CachedStream("pal-svcd-60s.mpg", TestSource("480x576", "25", 60) + "-target pal-svcd"); }
std::string NtscSvcd() { return CachedStream("ntsc-svcd-20s.mpg", TestSource("480x480", "30000/1001", 20) + "-target ntsc-svcd"); }
std::string PalDvd() { return CachedStream("pal-dvd-10s.mpg", TestSource("352x288", "25", 10) + "-target pal-dvd"); }
std::string PlainProgramStream() { return CachedStream("plain-ps-10s.mpg", TestSource("352x288", "25", 10) + "-f mpeg"); }

// The first `packs` packs of a stream, as a file of the test's own.
std::string Cut(const std::string& stream, std::size_t packs, const std::string& path, std::size_t extraBytes = 0) {
  std::vector<std::uint8_t> bytes = ReadFile(stream);
  bytes.resize(std::min(bytes.size(), packs * kPack + extraBytes));
  WriteFile(path, bytes);
  return path;
}

std::size_t EmptyPacks(const std::vector<std::uint8_t>& stream) {
  std::size_t empty = 0;
  for (std::size_t at = 0; at + kPack <= stream.size(); at += kPack)
    empty += std::all_of(stream.begin() + at, stream.begin() + at + kPack, [](std::uint8_t b) { return b == 0; });
  return empty;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}

// The first sector (INDEX 01) of track `track` in a cue sheet.
std::uint32_t TrackStart(const std::string& cue, int track) {
  std::ifstream in(cue);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "TRACK %02d", track);
  bool inTrack = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("TRACK ") != std::string::npos) inTrack = line.find(wanted) != std::string::npos;
    unsigned m = 0, s = 0, f = 0;
    if (inTrack && std::sscanf(line.c_str(), " INDEX 01 %u:%u:%u", &m, &s, &f) == 3) return (m * 60 + s) * 75 + f;
  }
  ADD_FAILURE() << "no track " << track << " in " << cue;
  return 0;
}

class VideoCdReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new ScratchFolder("readers-prefix");
    int status = 0;
    const std::string output =
        Shell("cmake --install " + std::string(QM_BUILD_DIR) + " --prefix " + prefix_->Path(), &status);
    ASSERT_EQ(status, 0) << output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    for (const char* tool : {"ffmpeg", "vcdimager", "vcd-info", "vcdxrip", "cd-info"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    work_ = std::make_unique<ScratchFolder>(std::string("readers-") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::string Qmburn(const std::string& arguments, int* status) {
    return Shell("cd " + work_->Path() + " && env -u LD_LIBRARY_PATH " + (*prefix_ / "bin/qmburn") + " " + arguments,
                 status);
  }

  // qmburn's disc of the files, as disc.cue / disc.bin in the test's folder.
  void Record(const std::vector<std::string>& files) {
    std::string arguments = "vcd --quiet --image disc.cue";
    for (const std::string& file : files) arguments += " '" + file + "'";
    int status = -1;
    const std::string output = Qmburn(arguments, &status);
    ASSERT_EQ(status, 0) << output;
  }

  // vcdimager's disc of the same files, as peer.cue / peer.bin.
  void RecordWithVcdimager(const std::vector<std::string>& files, const char* type) {
    std::string command = "cd " + work_->Path() + " && vcdimager -t " + type + " -c peer.cue -b peer.bin";
    for (const std::string& file : files) command += " '" + file + "'";
    int status = -1;
    const std::string output = Shell(command, &status);
    ASSERT_EQ(status, 0) << output;
  }

  std::string VcdInfo(const std::string& cue) {
    int status = -1;
    const std::string output = Shell("vcd-info -B --cue-file " + (*work_ / cue), &status);
    EXPECT_EQ(status, 0) << output;
    return output;
  }

  // vcdxrip's tracks of disc.cue, each compared byte for byte with its source.
  void ExpectRippedAs(const std::vector<std::string>& sources) {
    const std::string rip = *work_ / "rip";
    fs::create_directories(rip);
    int status = -1;
    const std::string output = Shell("cd " + rip + " && vcdxrip --cue-file=../disc.cue", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("non-form2"), std::string::npos) << output;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/avseq%02zu.mpg", i + 1);
      Shell("cmp '" + rip + name + "' '" + sources[i] + "'", &status);
      EXPECT_EQ(status, 0) << name << " differs from " << sources[i];
    }
  }

  bool Exists(const std::string& file) { return fs::exists(*work_ / file); }

  static ScratchFolder* prefix_;
  std::unique_ptr<ScratchFolder> work_;
};

ScratchFolder* VideoCdReaders::prefix_ = nullptr;

// A three-minute stream holds all-zero packs that ffmpeg's muxer writes: the whole track is
// ripped back, and every sector of it — front margin, data, rear margin, trailing sectors —
// carries the subheader and data that vcdimager's disc of the same stream carries. The
// track's file covers what vcdimager's covers.
TEST_F(VideoCdReaders, AStreamWithEmptyPacksIsRecordedAsMasteringToolsRecordIt) {
  const std::string stream = NtscVcd3Minutes();
  ASSERT_FALSE(stream.empty());
  const std::vector<std::uint8_t> source = ReadFile(stream);
  const std::size_t packs = source.size() / kPack;
  ASSERT_GT(packs, 10000u);
  ASSERT_GT(EmptyPacks(source), 0u) << "the stream shows no all-zero packs";
  Record({stream});
  RecordWithVcdimager({stream}, "vcd2");
  ExpectRippedAs({stream});

  const std::vector<std::uint8_t> ours = ReadFile(*work_ / "disc.bin");
  const std::vector<std::uint8_t> peer = ReadFile(*work_ / "peer.bin");
  const std::uint32_t ourStart = TrackStart(*work_ / "disc.cue", 2);
  const std::uint32_t peerStart = TrackStart(*work_ / "peer.cue", 2);
  const std::size_t sectors = 30 + packs + 45 + 150;
  ASSERT_GE(ours.size(), (ourStart + sectors) * kRawSector);
  ASSERT_GE(peer.size(), (peerStart + sectors) * kRawSector);
  std::size_t differing = 0;
  for (std::size_t k = 0; k < sectors; ++k) {
    const std::uint8_t* a = ours.data() + (ourStart + k) * kRawSector;
    const std::uint8_t* b = peer.data() + (peerStart + k) * kRawSector;
    if (std::equal(a + 16, a + 24 + kPack, b + 16)) continue;
    if (++differing <= 5) {
      char line[160];
      std::snprintf(line, sizeof line, "sector %zu of the track: subheader %02x %02x %02x %02x, vcdimager's %02x %02x %02x %02x",
                    k, a[16], a[17], a[18], a[19], b[16], b[17], b[18], b[19]);
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(differing, 0u);

  // The AVSEQ file: at the track's first sector, as long as vcdimager's.
  int status = 0;
  const std::string listing = "cd-info --no-header --no-device-info --no-cddb --iso9660 --cue-file ";
  const std::vector<std::string> ourFile = LinesWith(Shell(listing + (*work_ / "disc.cue"), &status), "avseq01.dat");
  const std::vector<std::string> peerFile = LinesWith(Shell(listing + (*work_ / "peer.cue"), &status), "avseq01.dat");
  ASSERT_EQ(ourFile.size(), 1u);
  ASSERT_EQ(peerFile.size(), 1u);
  char lsn[32];
  std::snprintf(lsn, sizeof lsn, "[LSN %6u]", ourStart);
  EXPECT_NE(ourFile[0].find(lsn), std::string::npos) << ourFile[0];
  const auto sizes = [](const std::string& line) {
    const std::size_t from = line.find(']', line.find("[LSN")) + 1;
    return line.substr(from, line.find(')', from) + 1 - from);
  };
  EXPECT_EQ(sizes(ourFile[0]), sizes(peerFile[0])) << ourFile[0] << "\n" << peerFile[0];
}

// Twelve tracks of different lengths: ENTRIES numbers tracks 10 to 13 as readers count them,
// vcdxrip extracts each track under its own name, and the play list names every track.
TEST_F(VideoCdReaders, TwelveTracksAreNumberedAndPlayedInOrder) {
  const std::string stream = PalVcd1Minute();
  ASSERT_FALSE(stream.empty());
  std::vector<std::string> files;
  for (std::size_t i = 0; i < 12; ++i) files.push_back(Cut(stream, 150 + 41 * i, *work_ / ("t" + std::to_string(i) + ".mpg")));
  Record(files);
  ExpectRippedAs(files);

  int status = 0;
  const std::string tracks = Shell("cd-info --no-header --no-device-info --no-cddb --cue-file " + (*work_ / "disc.cue"), &status);
  const std::string info = VcdInfo("disc.cue");
  EXPECT_NE(info.find(" entries: 12\n"), std::string::npos) << info;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint32_t start = TrackStart(*work_ / "disc.cue", static_cast<int>(i + 2));
    char line[160];
    std::snprintf(line, sizeof line, "%3zu: ", i + 2);
    EXPECT_NE(tracks.find(line), std::string::npos) << tracks;
    std::snprintf(line, sizeof line, "ENTRY[%02zu]: track# %2zu (SEQUENCE[%zu]), LSN %6u", i, i + 1, i, start);
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
    std::snprintf(line, sizeof line, "play-item[%zu]: SEQUENCE[%zu] (0x%04zx)", i, i, i + 2);
    EXPECT_EQ(Count(info, line), 2u) << line << " in PSD.VCD and PSD_X.VCD\n" << info;
  }
  EXPECT_EQ(Count(info, "NOI: 12 | LID#: 1"), 2u) << info;
  EXPECT_EQ(Count(info, "end list descriptor"), 2u) << info;
  EXPECT_EQ(info.find("warning"), std::string::npos) << info;
}

// PAL tracks are flagged in INFO as vcdimager flags them, on a Video-CD and a Super Video-CD.
TEST_F(VideoCdReaders, PalTracksAreFlaggedAsPeersFlagThem) {
  const std::string pal = PalVcd1Minute(), ntsc = NtscVcd3Minutes();
  const std::string palSuper = PalSvcd1Minute(), ntscSuper = NtscSvcd();
  ASSERT_FALSE(pal.empty() || ntsc.empty() || palSuper.empty() || ntscSuper.empty());
  struct Case {
    std::vector<std::string> files;
    const char* type;
    const char* flags;
  };
  const Case cases[] = {
      {{Cut(ntsc, 400, *work_ / "n.mpg"), Cut(pal, 300, *work_ / "p.mpg"), Cut(pal, 500, *work_ / "q.mpg")}, "vcd2", "01100000"},
      {{palSuper, ntscSuper}, "svcd", "10000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Record(c.files);
    RecordWithVcdimager(c.files, c.type);
    const std::vector<std::string> ours = LinesWith(VcdInfo("disc.cue"), "pal flags:");
    const std::vector<std::string> peer = LinesWith(VcdInfo("peer.cue"), "pal flags:");
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(ours, peer);
    EXPECT_NE(ours[0].find(c.flags), std::string::npos) << ours[0];
    for (const char* file : {"disc.cue", "disc.bin", "disc.qmvr"}) fs::remove(*work_ / file);
  }
}

// The Super Video-CD tables read as vcdimager's: no version refused, TRACKS.SVD one sector
// naming the disc's tracks with their video and playing times.
TEST_F(VideoCdReaders, SuperVideoCdTablesReadAsPeersWriteThem) {
  const std::vector<std::string> files = {PalSvcd1Minute(), NtscSvcd()};
  ASSERT_FALSE(files[0].empty() || files[1].empty());
  Record(files);
  RecordWithVcdimager(files, "svcd");
  const std::string ours = VcdInfo("disc.cue"), peer = VcdInfo("peer.cue");
  for (const char* complaint : {"unsupported", "filesize", "warning", "error"})
    EXPECT_EQ(ours.find(complaint), std::string::npos) << complaint << "\n" << ours;
  EXPECT_NE(ours.find("SVCD/TRACKS.SVD\n ID: `TRACKSVD'\n version: 0x01\n tracks: 2\n"), std::string::npos) << ours;
  const std::vector<std::string> ourTracks = LinesWith(ours, " track[0"), peerTracks = LinesWith(peer, " track[0");
  ASSERT_EQ(ourTracks.size(), 2u) << ours;
  ASSERT_EQ(peerTracks.size(), 2u) << peer;
  for (std::size_t i = 0; i < 2; ++i) {
    // "track[00]: MM:SS:FF, audio: ..., video: ..." — the kinds as vcdimager's; the time
    // from the first picture shown to the last, within one picture (3/75 s) of vcdimager's,
    // which counts its own way.
    const std::string& a = ourTracks[i];
    const std::string& b = peerTracks[i];
    EXPECT_EQ(a.substr(21), b.substr(21)) << a << "\n" << b;
    unsigned am = 0, as = 0, af = 0, bm = 0, bs = 0, bf = 0;
    ASSERT_EQ(std::sscanf(a.c_str(), " track[%*u]: %u:%u:%u", &am, &as, &af), 3) << a;
    ASSERT_EQ(std::sscanf(b.c_str(), " track[%*u]: %u:%u:%u", &bm, &bs, &bf), 3) << b;
    const int ourFrames = static_cast<int>((am * 60 + as) * 75 + af), peerFrames = static_cast<int>((bm * 60 + bs) * 75 + bf);
    EXPECT_LE(std::abs(ourFrames - peerFrames), 3) << a << "\n" << b;
    EXPECT_GT(ourFrames, 15 * 75);
  }
  int status = 0;
  const std::string listing =
      Shell("cd-info --no-header --no-device-info --no-cddb --iso9660 --cue-file " + (*work_ / "disc.cue"), &status);
  const std::vector<std::string> table = LinesWith(listing, "tracks.svd");
  ASSERT_EQ(table.size(), 1u) << listing;
  EXPECT_NE(table[0].find(" 2048 "), std::string::npos) << table[0];
}

// The virtual blank holds 80 minutes (359,849 blocks): a set of 78 minutes is recorded on it,
// one past its end is refused before anything is recorded, with the minutes it needs and the
// minutes the blank holds.
TEST_F(VideoCdReaders, ATooLongListIsRefusedWithTheMinutesBeforeAnythingIsWritten) {
  const std::string stream = PalVcd1Minute();
  ASSERT_FALSE(stream.empty());
  struct Case {
    std::uint64_t packs;  // of each of two files
    int status;
    std::vector<std::string> says;
  } cases[] = {
      // 1052 + 2 × (175,000 + 377) sectors = 351,806 sectors = 78.2 minutes of 4,500 sectors.
      {175000, 0, {"disc image written"}},
      // 1052 + 2 × (180,000 + 377) = 361,806 sectors.
      {180000, 2, {"need 80.4 minutes of disc (361806 sectors)", "holds 80.0 minutes of disc (359849 sectors)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packs);
    // Two sparse files: a real stream's packs, then empty packs.
    std::vector<std::string> files;
    for (const char* name : {"long1.mpg", "long2.mpg"}) {
      const std::string path = Cut(stream, 2000, *work_ / name);
      fs::resize_file(path, c.packs * kPack);
      files.push_back(path);
    }
    int status = -1;
    const std::string output =
        Qmburn("vcd --quiet --image out.cue '" + files[0] + "' '" + files[1] + "'", &status);
    EXPECT_EQ(status, c.status) << output;
    for (const std::string& text : c.says) EXPECT_NE(output.find(text), std::string::npos) << output;
    for (const char* file : {"out.cue", "out.bin"}) EXPECT_EQ(Exists(file), c.status == 0) << file;
    for (const char* name : {"out.cue", "out.bin", "out.qmvr", "long1.mpg", "long2.mpg"}) fs::remove(*work_ / name);
  }
}

// Streams that are not Video-CD packs but a video FFmpeg reads — DVD packs of 2048 bytes, a
// plain program stream, a stream cut within its first pack — are converted and recorded;
// other bytes after the first pack are refused before anything is written, naming the block
// where they start.
TEST_F(VideoCdReaders, InputThatIsNotVideoCdPacksIsConvertedOrRefusedBeforeAnythingIsWritten) {
  const std::string pal = PalVcd1Minute();
  ASSERT_FALSE(pal.empty());
  std::vector<std::uint8_t> noisy = ReadFile(pal);
  noisy.resize(400 * kPack);
  std::uint32_t seed = 12345;
  for (std::size_t i = kPack; i < noisy.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    noisy[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::string noise = *work_ / "noise.mpg";
  WriteFile(noise, noisy);
  // A stream that lost its first 1000 bytes: no pack starts where a block does.
  const std::vector<std::uint8_t> whole = ReadFile(pal);
  const std::string headless = *work_ / "headless.mpg";
  WriteFile(headless, std::vector<std::uint8_t>(whole.begin() + 1000, whole.begin() + 1000 + 400 * kPack));
  for (const std::string& file : {PalDvd(), PlainProgramStream(), headless}) {
    ASSERT_FALSE(file.empty());
    int status = -1;
    const std::string output = Qmburn("vcd --quiet --image out.cue '" + file + "'", &status);
    EXPECT_EQ(status, 0) << file << ": " << output;
    EXPECT_NE(output.find(file + ": converting to a PAL Video-CD stream"), std::string::npos) << output;
    EXPECT_NE(output.find("disc image written"), std::string::npos) << output;
    for (const char* name : {"out.cue", "out.bin", "out.qmvr"}) fs::remove(*work_ / name);
  }
  int status = -1;
  const std::string output = Qmburn("vcd --image out.cue '" + noise + "'", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find(noise + " is a stream in 2324-byte packs, but the block at byte 2,324 (pack 2 of 400) is "
                                "damaged"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
  for (const char* name : {"out.cue", "out.bin", "out.qmvr"}) EXPECT_FALSE(Exists(name)) << "noise wrote " << name;
}

// A stream cut within its last pack is recorded without that pack, and the user is told
// which file lost it.
TEST_F(VideoCdReaders, ATruncatedStreamLosesOnlyItsPartialPackAndSaysSo) {
  const std::string pal = PalVcd1Minute();
  ASSERT_FALSE(pal.empty());
  const std::string cut = Cut(pal, 3000, *work_ / "cut.mpg", 1000);
  const std::string whole = Cut(pal, 3000, *work_ / "whole.mpg");
  int status = -1;
  const std::string output = Qmburn("vcd --quiet --image disc.cue '" + cut + "'", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(Count(output, "partial pack"), 1u) << output;
  EXPECT_NE(output.find(cut), std::string::npos) << output;
  ExpectRippedAs({whole});
}

// Packs that turn out invalid while recording (past the packs checked before) are recorded as
// they are, and the user hears of them once, with their number — not once a pack.
TEST_F(VideoCdReaders, InvalidPacksFoundWhileRecordingAreToldOnceWithTheirCount) {
  const std::string pal = PalVcd1Minute();
  ASSERT_FALSE(pal.empty());
  std::vector<std::uint8_t> bytes = ReadFile(pal);
  const std::size_t packs = bytes.size() / kPack;
  ASSERT_GT(packs, 2100u);
  std::size_t spoiled = 0;
  for (std::size_t k = 1500; spoiled < 40 && k < packs; ++k) {
    std::uint8_t* pack = bytes.data() + k * kPack;
    if (pack[0] != 0 || pack[3] != 0xBA) continue;
    pack[12 + 4] = 0xFF;  // the first packet's length now runs past the pack
    pack[12 + 5] = 0xFF;
    ++spoiled;
  }
  const std::string path = *work_ / "spoiled.mpg";
  WriteFile(path, bytes);
  int status = -1;
  const std::string output = Qmburn("vcd --quiet --image disc.cue '" + path + "'", &status);
  EXPECT_EQ(Count(output, "invalid mpeg packet found!"), 1u) << output;
  EXPECT_NE(output.find("40 of " + std::to_string(packs) + " packs of " + path), std::string::npos) << output;
  // The first of them is named before anything is written, by its byte offset.
  EXPECT_NE(output.find("qmburn: warning: " + path + ": the block at byte "), std::string::npos) << output;
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
