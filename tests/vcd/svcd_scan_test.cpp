// Super Video-CDs recorded by qmburn from ffmpeg's -target pal-svcd and ntsc-svcd streams
// (and mjpegtools' mpeg2enc and mplex, where installed),
// read back from the disc image with a scan checker of its own: the ISO 9660 directory, the
// SVCD search table (SVCD/SEARCH.DAT: "SEARCHSV", version 1, reserved, 16-bit count, time
// interval in 0.5 s, then MSF points) and scan data (EXT/SCANDATA.DAT: "SCAN_VCD", version 1,
// reserved, 16-bit counts of scan entries, tracks and segment items, the cumulative playing
// time up to each track, the segment indexes, the start index of the MPEG tracks, each
// track's table-of-contents number and offset, then the MSF points), and the MPEG program
// stream at every point. Each point must be a sector where an I-picture's sequence header,
// group header or picture header begins, shown within 0.5 s of the point's time. The same
// streams go through vcdimager, and its tables are compared with ours; vcd-info must read
// ours without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using namespace vcdtest;

constexpr std::size_t kRaw = 2352;
constexpr std::size_t kUserData = 24;  // sync, header and subheader of a Mode 2 sector
constexpr double kHalfSecond = 0.5;

std::uint32_t FromBcd(std::uint8_t x) { return (x >> 4) * 10u + (x & 15u); }
std::uint32_t MsfFrames(const std::uint8_t* p) { return FromBcd(p[0]) * 4500 + FromBcd(p[1]) * 75 + FromBcd(p[2]); }

// A disc image as a .cue and its .bin of 2352-byte sectors.
class Disc {
 public:
  explicit Disc(const std::string& cue) {
    std::istringstream lines(std::string(ReadFileText(cue)));
    std::string bin;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "FILE") {
        const std::size_t open = line.find('"'), close = line.rfind('"');
        bin = line.substr(open + 1, close - open - 1);
      } else if (word == "INDEX") {
        int number = 0;
        std::string at;
        words >> number >> at;
        if (number != 1) continue;
        const unsigned m = std::stoul(at.substr(0, 2)), s = std::stoul(at.substr(3, 2)), f = std::stoul(at.substr(6, 2));
        trackStarts_.push_back((m * 60 + s) * 75 + f);
      }
    }
    bytes_ = ReadFile(fs::path(cue).parent_path() / bin);
  }

  std::size_t Sectors() const { return bytes_.size() / kRaw; }
  const std::uint8_t* Data(std::uint32_t lsn) const { return bytes_.data() + std::size_t{lsn} * kRaw + kUserData; }
  // Track n of the table of contents (1 = the file system), first and one-past-last sector.
  std::uint32_t TrackStart(std::size_t n) const { return trackStarts_.at(n - 1); }
  std::uint32_t TrackEnd(std::size_t n) const {
    return n < trackStarts_.size() ? trackStarts_[n] : static_cast<std::uint32_t>(Sectors());
  }
  std::size_t Tracks() const { return trackStarts_.size(); }

  struct File {
    std::uint32_t extent = 0, size = 0;
    bool found = false;
  };
  // A file by its path, "SVCD/SEARCH.DAT;1", through the primary volume descriptor.
  File Find(const std::string& path) const {
    const std::uint8_t* root = Data(16) + 156;
    File at{Le32(root + 2), Le32(root + 10), true};
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
      File next;
      for (std::uint32_t sector = 0; sector * kSector < at.size && !next.found; ++sector) {
        const std::uint8_t* d = Data(at.extent + sector);
        for (std::size_t p = 0; p < kSector && d[p] != 0; p += d[p]) {
          if (std::string(reinterpret_cast<const char*>(d + p + 33), d[p + 32]) == part) {
            next = {Le32(d + p + 2), Le32(d + p + 10), true};
            break;
          }
        }
      }
      if (!next.found) return {};
      at = next;
    }
    return at;
  }
  std::vector<std::uint8_t> Read(const File& file) const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t n = 0; n * kSector < file.size; ++n) out.insert(out.end(), Data(file.extent + n), Data(file.extent + n) + kSector);
    out.resize(file.size);
    return out;
  }

 private:
  static std::string ReadFileText(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> trackStarts_;
};

// The video pictures of one MPEG track as recorded: the video elementary stream gathered
// from the packs (ISO 13818-1 2.5.3: pack header, then PES packets), and every start code of
// a sequence header (B3), group header (B8) or picture (00) with the sector holding its
// first byte and, for a picture, its coding type (ISO 13818-2 6.2.3).
struct Pictures {
  struct Code {
    std::uint8_t code;
    std::uint32_t lsn;
    int type;  // pictures: 1 I, 2 P, 3 B
  };
  std::vector<Code> codes;
  std::vector<std::size_t> pictures;  // indexes into codes, decode order

  Pictures(const Disc& disc, std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint8_t> es;
    std::vector<std::pair<std::size_t, std::uint32_t>> origin;  // es offset → sector
    for (std::uint32_t lsn = first; lsn < end; ++lsn) {
      const std::uint8_t* s = disc.Data(lsn);
      if (Be32(s) != 0x000001BA) continue;
      std::size_t p = (s[4] >> 6) == 1 ? 14 + (s[13] & 7) : 12;
      while (p + 6 <= kPack && Be16(s + p) == 0 && s[p + 2] == 1 && s[p + 3] >= 0xBB) {
        const std::uint8_t id = s[p + 3];
        const std::size_t end = p + 6 + Be16(s + p + 4);
        if (end > kPack) break;
        if (id >= 0xE0 && id <= 0xEF) {
          const std::size_t data = (s[p + 6] & 0xC0) == 0x80 ? p + 9 + s[p + 8] : MpegOneData(s, p + 6);
          origin.emplace_back(es.size(), lsn);
          es.insert(es.end(), s + data, s + end);
        }
        p = end;
      }
    }
    auto sectorOf = [&](std::size_t at) {
      auto it = std::upper_bound(origin.begin(), origin.end(), std::make_pair(at, UINT32_MAX));
      return std::prev(it)->second;
    };
    for (std::size_t i = 0; i + 5 < es.size(); ++i) {
      if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
      const std::uint8_t code = es[i + 3];
      if (code != 0xB3 && code != 0xB8 && code != 0x00) continue;
      codes.push_back({code, sectorOf(i), code == 0 ? (es[i + 5] >> 3) & 7 : 0});
      if (code == 0) pictures.push_back(codes.size() - 1);
    }
  }

  // The index (decode order) of the I-picture entered at sector `lsn`: a sequence header or
  // group header beginning there that leads to an I-picture, or an I-picture's own header.
  std::optional<std::size_t> EnteredAt(std::uint32_t lsn) const {
    std::size_t c = 0;
    while (c < codes.size() && codes[c].lsn < lsn) ++c;
    for (; c < codes.size() && codes[c].lsn == lsn; ++c) {
      std::size_t picture = c;
      while (picture < codes.size() && codes[picture].code != 0) ++picture;
      if (picture == codes.size() || codes[picture].type != 1) continue;
      return static_cast<std::size_t>(std::find(pictures.begin(), pictures.end(), picture) - pictures.begin());
    }
    return std::nullopt;
  }

 private:
  static std::size_t MpegOneData(const std::uint8_t* s, std::size_t p) {
    while (s[p] == 0xFF) ++p;
    if ((s[p] & 0xC0) == 0x40) p += 2;
    if ((s[p] & 0xF0) == 0x20) return p + 5;
    if ((s[p] & 0xF0) == 0x30) return p + 10;
    return p + 1;
  }
};

// ffprobe's view of a source: the coding type of every picture in display order, and the
// frame rate.
struct Probe {
  std::vector<char> types;
  double frameSeconds = 0;
};

Probe ProbeVideo(const std::string& path) {
  Probe probe;
  std::istringstream frames(RunAndCapture("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" +
                                          path + "'"));
  for (std::string line; std::getline(frames, line);) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') probe.types.push_back(line[0]);
  }
  const std::string rate = RunAndCapture("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 '" +
                                         path + "'");
  const double num = std::stod(rate.substr(0, rate.find('/'))), den = std::stod(rate.substr(rate.find('/') + 1));
  probe.frameSeconds = den / num;
  return probe;
}

struct SearchTable {
  std::vector<std::uint32_t> points;  // LSN
  int interval = -1;
};

SearchTable ReadSearch(const Disc& disc) {
  SearchTable table;
  const Disc::File file = disc.Find("SVCD/SEARCH.DAT;1");
  EXPECT_TRUE(file.found) << "SVCD/SEARCH.DAT";
  if (!file.found) return table;
  const std::vector<std::uint8_t> b = disc.Read(file);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "SEARCHSV");
  EXPECT_EQ(b[8], 0x01) << "version";
  EXPECT_EQ(b[9], 0x00) << "reserved";
  table.interval = b[12];
  const std::uint32_t count = Be16(b.data() + 10);
  EXPECT_GE(b.size(), 13 + 3 * count);
  for (std::uint32_t k = 0; k < count && 13 + 3 * k + 3 <= b.size(); ++k) table.points.push_back(MsfFrames(b.data() + 13 + 3 * k) - 150);
  return table;
}

struct ScanData {
  std::vector<std::uint32_t> cumulativeFrames;  // 1/75 s
  std::vector<std::uint32_t> tocNumbers;
  std::vector<std::uint32_t> firstPoint;  // per track, index into points
  std::vector<std::uint32_t> points;      // LSN
};

ScanData ReadScanData(const Disc& disc) {
  ScanData scan;
  const Disc::File file = disc.Find("EXT/SCANDATA.DAT;1");
  EXPECT_TRUE(file.found) << "EXT/SCANDATA.DAT";
  if (!file.found) return scan;
  const std::vector<std::uint8_t> b = disc.Read(file);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "SCAN_VCD");
  EXPECT_EQ(b[8], 0x01) << "version";
  const std::uint32_t entries = Be16(&b[10]), tracks = Be16(&b[12]), segments = Be16(&b[14]);
  EXPECT_EQ(segments, 0u);
  std::size_t p = 16;
  for (std::uint32_t i = 0; i < tracks; ++i, p += 3) scan.cumulativeFrames.push_back(MsfFrames(&b[p]));
  p += 2 * segments;
  const std::uint32_t startIndex = Be16(&b[p]);
  p += 2;
  const std::size_t table = p;  // offsets count from here
  EXPECT_EQ(startIndex, 3 * tracks) << "the track entries come first";
  for (std::uint32_t j = 0; j < tracks; ++j, p += 3) {
    scan.tocNumbers.push_back(b[p]);
    const std::uint32_t offset = Be16(&b[p + 1]);
    EXPECT_EQ((offset - startIndex) % 3, 0u);
    scan.firstPoint.push_back((offset - startIndex) / 3);
  }
  EXPECT_EQ(p, table + startIndex);
  for (std::uint32_t k = 0; k < entries && p + 3 <= b.size(); ++k, p += 3) scan.points.push_back(MsfFrames(&b[p]) - 150);
  return scan;
}

// What the checker found of one disc's points, per MPEG track: each point's picture time,
// and the track's playing time (first picture to last).
struct TrackPoints {
  std::vector<double> times;
  double span = 0;
};

// Checks every point of `search` against the streams on `disc`: on an I-picture of its
// track, in order, one per 0.5 s, each shown within `tolerance` seconds of its time.
// Returns the picture times.
std::vector<TrackPoints> CheckPoints(const Disc& disc, const SearchTable& search, const std::vector<std::string>& sources,
                                     const char* who, double tolerance) {
  SCOPED_TRACE(who);
  EXPECT_EQ(search.interval, 1) << "time interval in 0.5 s units";
  std::vector<TrackPoints> result(sources.size());
  std::size_t k = 0;
  std::uint32_t last = 0;
  for (std::size_t t = 0; t < sources.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 2));
    const Probe probe = ProbeVideo(sources[t]);
    const Pictures pictures(disc, disc.TrackStart(t + 2), disc.TrackEnd(t + 2));
    EXPECT_EQ(pictures.pictures.size(), probe.types.size()) << "every picture found";
    // I-pictures keep their order from decoding to display: the m-th I-picture read is the
    // m-th one ffprobe shows, at its place in display order.
    std::vector<std::size_t> shownAt;  // display index of each I-picture
    for (std::size_t n = 0; n < probe.types.size(); ++n) {
      if (probe.types[n] == 'I') shownAt.push_back(n);
    }
    std::vector<std::size_t> ordinal(pictures.pictures.size(), SIZE_MAX);  // decode index → I ordinal
    std::size_t intra = 0;
    for (std::size_t n = 0; n < pictures.pictures.size(); ++n) {
      if (pictures.codes[pictures.pictures[n]].type == 1) ordinal[n] = intra++;
    }
    EXPECT_EQ(intra, shownAt.size()) << "every I-picture found";
    // The playing time: from the first picture shown to the last.
    const double span = static_cast<double>(probe.types.size() - 1) * probe.frameSeconds;
    result[t].span = span;
    const std::size_t wanted = static_cast<std::size_t>(std::ceil(span / kHalfSecond - 1e-9));
    std::size_t i = 0;
    for (; k < search.points.size() && search.points[k] < disc.TrackEnd(t + 2); ++k, ++i) {
      const std::uint32_t lsn = search.points[k];
      EXPECT_GE(lsn, disc.TrackStart(t + 2)) << "point " << k << " lies in its track";
      EXPECT_GE(lsn, last) << "point " << k << " goes forward";
      last = lsn;
      const std::optional<std::size_t> picture = pictures.EnteredAt(lsn);
      if (!picture) {
        ADD_FAILURE() << "point " << k << " (sector " << lsn << ") does not start an I-picture";
        continue;
      }
      if (ordinal[*picture] >= shownAt.size()) {
        ADD_FAILURE() << "point " << k << ": I-picture past those ffprobe shows";
        continue;
      }
      const double shown = static_cast<double>(shownAt[ordinal[*picture]]) * probe.frameSeconds;
      EXPECT_LE(std::fabs(shown - static_cast<double>(i) * kHalfSecond), tolerance + 1e-6)
          << "point " << k << " for " << i * kHalfSecond << " s shows the picture of " << shown << " s";
      result[t].times.push_back(shown);
    }
    EXPECT_EQ(i, wanted) << "one point per 0.5 s of " << span << " s";
  }
  EXPECT_EQ(k, search.points.size()) << "no point after the last track";
  return result;
}

// A PAL Super Video-CD stream as mjpegtools make one: mpeg2enc's SVCD video (scan
// information in I-pictures only, offsets left for the authoring tool) and ffmpeg's audio,
// multiplexed by mplex into 2324-byte packs. Empty when a step fails.
std::string MplexStream(const std::string& name, int seconds) {
  const std::string path = Scratch(name), video = Scratch(name + ".m2v"), audio = Scratch(name + ".mp2");
  if (fs::exists(path)) return path;
  const std::string length = std::to_string(seconds);
  const std::string commands[] = {
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=" + length +
          ":size=480x576:rate=25 -pix_fmt yuv420p -f yuv4mpegpipe - 2>/dev/null | mpeg2enc -v 0 -f 4 -a 2 -o '" + video + "'",
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=" + length + " -ar 44100 -ac 2 -c:a mp2 -b:a 224k '" +
          audio + "'",
      "mplex -v 0 -f 4 -o '" + path + "' '" + video + "' '" + audio + "'",
  };
  for (const std::string& command : commands) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "";
  }
  return path;
}

struct Case {
  const char* name;
  const char* target;        // ffmpeg's -target, or "mplex"
  std::vector<int> seconds;  // one track each
  const char* extra = "";    // more ffmpeg options
};

class SvcdScan : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const bool mplex = std::string(GetParam().target) == "mplex";
    for (const char* tool : {"ffmpeg", "ffprobe", "vcd-info", "vcdimager", mplex ? "mplex" : "ffmpeg",
                             mplex ? "mpeg2enc" : "ffmpeg"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    for (const int seconds : GetParam().seconds) {
      const std::string name = std::string(GetParam().target) + "_" + std::to_string(seconds) +
                               (GetParam().extra[0] != '\0' ? std::string("_") + GetParam().name : "") + ".mpg";
      const std::string path =
          mplex ? MplexStream(name, seconds) : FfmpegStream(name, GetParam().target, seconds, GetParam().extra);
      ASSERT_FALSE(path.empty()) << "could not make " << name;
      sources_.push_back(path);
    }
    folder_ = ScratchDir() / GetParam().name;
    fs::create_directories(folder_);
  }

  std::string Files() const {
    std::string files;
    for (const std::string& source : sources_) files += " '" + source + "'";
    return files;
  }

  std::vector<std::string> sources_;
  fs::path folder_;
};

TEST_P(SvcdScan, PointsLandOnIPicturesEveryHalfSecondAsVcdimagersDo) {
  const std::string ours = (folder_ / "qm.cue").string();
  const std::string record = std::string(QMBURN_PATH) + " vcd --quiet --image '" + ours + "'" + Files();
  ASSERT_EQ(std::system((record + " >/dev/null 2>&1").c_str()), 0) << record;
  const std::string theirs = (folder_ / "vi.cue").string();
  const std::string build = "cd '" + folder_.string() + "' && vcdimager -q -t svcd -c vi.cue -b vi.bin" + Files();
  ASSERT_EQ(std::system((build + " >/dev/null 2>&1").c_str()), 0) << build;

  const Disc disc(ours), peer(theirs);
  ASSERT_EQ(disc.Tracks(), sources_.size() + 1);
  const SearchTable search = ReadSearch(disc);
  const std::vector<TrackPoints> ourTimes = CheckPoints(disc, search, sources_, "qmburn", kHalfSecond);
  // vcdimager's points lie on I-pictures too, but not always within 0.5 s of their time.
  const SearchTable peerSearch = ReadSearch(peer);
  const std::vector<TrackPoints> peerTimes = CheckPoints(peer, peerSearch, sources_, "vcdimager", 1.0);

  // The same number of points, each on an I-picture near vcdimager's (one group of
  // pictures, 0.6 s, apart at most: both choose among the I-pictures around the time).
  for (std::size_t t = 0; t < sources_.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 2));
    ASSERT_EQ(ourTimes[t].times.size(), peerTimes[t].times.size());
    for (std::size_t i = 0; i < ourTimes[t].times.size(); ++i)
      EXPECT_LE(std::fabs(ourTimes[t].times[i] - peerTimes[t].times[i]), 0.61) << "point " << i;
  }

  // SCANDATA.DAT: the same points, tracks by their table-of-contents numbers, and playing
  // times summed track by track: the streams' (within 1/75 s a track for rounding), and
  // vcdimager's within a picture (3/75 s) a track, as it counts its own way.
  const ScanData scan = ReadScanData(disc), peerScan = ReadScanData(peer);
  EXPECT_EQ(scan.points, search.points);
  ASSERT_EQ(scan.tocNumbers.size(), sources_.size());
  ASSERT_EQ(peerScan.cumulativeFrames.size(), sources_.size());
  std::uint32_t first = 0;
  double played = 0;
  for (std::size_t t = 0; t < sources_.size(); ++t) {
    played += ourTimes[t].span;
    EXPECT_LE(std::fabs(scan.cumulativeFrames[t] / 75.0 - played), (t + 1) / 75.0 + 1e-6) << "track " << t + 2;
    EXPECT_EQ(scan.tocNumbers[t], t + 2);
    EXPECT_EQ(scan.tocNumbers[t], peerScan.tocNumbers[t]);
    EXPECT_EQ(scan.firstPoint[t], first) << "track " << t + 2;
    first += static_cast<std::uint32_t>(ourTimes[t].times.size());
    const int ourTime = static_cast<int>(scan.cumulativeFrames[t]), peerTime = static_cast<int>(peerScan.cumulativeFrames[t]);
    EXPECT_LE(std::abs(ourTime - peerTime), 3 * static_cast<int>(t + 1)) << "cumulative playing time of track " << t + 2;
  }

  // vcd-info reads the disc without a warning and lists the points.
  const std::string info = RunAndCapture("vcd-info -B -c '" + ours + "'");
  EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
  EXPECT_NE(info.find(" scanpoints: " + std::to_string(search.points.size()) + "\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("No PBC info."), std::string::npos) << "the playback control is announced";
}

// INFO.SVD announces the play sequence that is written: its size is PSD.SVD's, the offset
// unit is 8, the first segment address 00:02:00 (no segments), the highest list identifier
// the last list of LOT.SVD; the extended flag only when EXT holds an extended sequence.
TEST_P(SvcdScan, InfoSvdAgreesWithThePlaySequenceWritten) {
  const std::string ours = (folder_ / "info.cue").string();
  const std::string record = std::string(QMBURN_PATH) + " vcd --quiet --image '" + ours + "'" + Files();
  ASSERT_EQ(std::system((record + " >/dev/null 2>&1").c_str()), 0) << record;
  const Disc disc(ours);
  const Disc::File infoFile = disc.Find("SVCD/INFO.SVD;1"), psdFile = disc.Find("SVCD/PSD.SVD;1");
  const Disc::File lotFile = disc.Find("SVCD/LOT.SVD;1");
  ASSERT_TRUE(infoFile.found && psdFile.found && lotFile.found);
  const std::vector<std::uint8_t> info = disc.Read(infoFile), psd = disc.Read(psdFile), lot = disc.Read(lotFile);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 8), "SUPERVCD");
  const std::uint32_t psdSize = Be32(&info[44]);
  EXPECT_GT(psdSize, 0u) << "playback control";
  EXPECT_EQ(psdSize, psdFile.size);
  EXPECT_EQ(info[51], 8) << "offset multiplier";
  EXPECT_EQ(MsfFrames(&info[48]), 150u) << "first segment address 00:02:00";
  EXPECT_EQ(Be16(&info[54]), 0u) << "no segments";
  EXPECT_EQ((info[43] & 0x80) != 0, disc.Find("EXT/PSD_X.SVD;1").found) << "extended play sequence";
  // Every list identifier up to the highest has an offset in LOT.SVD that lies in PSD.SVD,
  // and list 1 is the play list of every track.
  const std::uint32_t lists = Be16(&info[52]);
  ASSERT_GE(lists, 1u);
  for (std::uint32_t id = 1; id <= lists; ++id) EXPECT_LT(Be16(&lot[2 * id]) * 8u, psdSize) << "list " << id;
  EXPECT_EQ(Be16(&lot[2 * (lists + 1)]), 0xFFFFu) << "no list past the highest";
  const std::uint8_t* list = &psd[Be16(&lot[2]) * 8];
  EXPECT_EQ(list[0], 0x10);
  ASSERT_EQ(list[1], sources_.size());
  EXPECT_EQ(Be16(list + 2), 1u);
  for (std::size_t i = 0; i < sources_.size(); ++i) EXPECT_EQ(Be16(list + 14 + 2 * i), i + 2) << "play item " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, SvcdScan,
                         ::testing::Values(Case{"pal_one", "pal-svcd", {30}}, Case{"ntsc_one", "ntsc-svcd", {30}},
                                           Case{"pal_three", "pal-svcd", {30, 125, 30}},
                                           Case{"ntsc_three", "ntsc-svcd", {30, 125, 30}},
                                           // B-pictures: decoding order is not display order.
                                           Case{"pal_bpictures", "pal-svcd", {30}, "-bf 2"},
                                           Case{"mplex_two", "mplex", {12, 8}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
