// The Video-CD and Super Video-CD first track, built through the builder's slots and read
// back with independent tools (isoinfo, iso-info) and byte by byte against the tables of the
// disc format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_test_support.h"
#include "package/classes.h"
#include "vcd/stream_scan.h"
#include "vcd/track_video.h"
#include "vcd/vcd_image_builder.h"

namespace {

using namespace vcdtest;

struct Builder {
  qm::VcdImageBuilder* operator->() const { return object; }
  ~Builder() { object->Release(); }
  qm::VcdImageBuilder* object = static_cast<qm::VcdImageBuilder*>(qm::VcdImageBuilderFactory());
};

constexpr std::uint8_t kScanInformation[8] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80};

std::string Bytes(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::vector<std::uint8_t> Xa(int fileNumber) {
  return {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', static_cast<std::uint8_t>(fileNumber), 0, 0, 0, 0, 0};
}

// Time code bytes of a sector count, BCD.
std::string Msf(std::uint32_t v) {
  auto bcd = [](std::uint32_t x) { return static_cast<char>(((x / 10) << 4) | (x % 10)); };
  return {bcd(v / 4500), bcd(v / 75 % 60), bcd(v % 75)};
}

class Image {
 public:
  explicit Image(const std::string& path) : bytes_(ReadFile(path)) {}
  const std::uint8_t* Sector(std::uint32_t n) const { return bytes_.data() + std::size_t{n} * kSector; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t Sectors() const { return bytes_.size() / kSector; }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Directory {
  std::string name;  // "" for the root
  std::uint32_t sector;
  std::vector<Expected> files;  // after the self and parent records
};

// Every directory's self and parent records, then its records as listed.
void ExpectDirectories(const Image& image, const std::vector<Directory>& directories) {
  for (const Directory& directory : directories) {
    SCOPED_TRACE("directory " + directory.name);
    const std::vector<Record> records = ReadDirectory(image.Sector(directory.sector));
    ASSERT_EQ(records.size(), directory.files.size() + 2);
    EXPECT_EQ(records[0].id, std::string(1, '\0'));
    EXPECT_EQ(records[0].extent, directory.sector) << "self record names its own sector";
    EXPECT_EQ(records[1].id, std::string(1, '\1'));
    EXPECT_EQ(records[1].extent, 20u) << "parent is the root";
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(records[i].size, 2048u);
      EXPECT_EQ(records[i].flags, 2);
      EXPECT_EQ(records[i].length, 34u);
      EXPECT_TRUE(records[i].systemUse.empty());
    }
    for (std::size_t i = 0; i < directory.files.size(); ++i) {
      const Expected& want = directory.files[i];
      const Record& got = records[i + 2];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.extent, want.extent);
      EXPECT_EQ(got.size, want.size);
      EXPECT_EQ(got.flags, want.isDirectory ? 2 : 0);
      const std::size_t base = 33 + want.id.size() + (want.id.size() % 2 == 0 ? 1 : 0);
      if (want.xaFileNumber > 0) {
        EXPECT_EQ(got.systemUse, Xa(want.xaFileNumber));
        EXPECT_EQ(got.length, base + 14);
      } else {
        EXPECT_TRUE(got.systemUse.empty());
        EXPECT_EQ(got.length, base);
      }
    }
  }
}

void ExpectPathTables(const Image& image, const std::vector<Directory>& directories, std::uint32_t size) {
  const std::uint8_t* pvd = image.Sector(16);
  EXPECT_EQ(Le32(pvd + 132), size);
  EXPECT_EQ(Be32(pvd + 136), size);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "type M" : "type L");
    const std::vector<PathEntry> entries = ReadPathTable(image.Sector(big ? 19 : 18), size, big);
    ASSERT_EQ(entries.size(), directories.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].id, i == 0 ? std::string(1, '\0') : directories[i].name);
      EXPECT_EQ(entries[i].sector, directories[i].sector);
      EXPECT_EQ(entries[i].parent, 1u);
    }
    EXPECT_TRUE(AllZero(image.Sector(big ? 19 : 18) + size, kSector - size));
  }
}

// Sectors that may hold anything; every other sector of the image must be zero.
void ExpectZeroOutside(const Image& image, const std::set<std::uint32_t>& used) {
  for (std::uint32_t n = 0; n < image.Sectors(); ++n) {
    if (used.count(n) == 0) {
      EXPECT_TRUE(AllZero(image.Sector(n), kSector)) << "sector " << n;
    }
  }
}

// List 1 at offset 0, list 2 (the end list) behind the play list, in units of 8 bytes.
void ExpectLot(const std::uint8_t* first, std::uint8_t endList) {
  const std::uint8_t head[6] = {0, 0, 0, 0, 0, endList};
  EXPECT_EQ(std::memcmp(first, head, 6), 0);
  EXPECT_TRUE(std::all_of(first + 6, first + 32 * kSector, [](std::uint8_t b) { return b == 0xFF; }));
}

// The play list of a one-track disc, then its end list.
const std::uint8_t kPsd[24] = {0x10, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00,
                               0x05, 0x00, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Of two tracks (VCD 2.0 play list: 14 bytes and 2 a play item, the end list at the next
// multiple of 8 bytes).
const std::uint8_t kPsd2[32] = {0x10, 0x02, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x03, 0x00,
                                0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void ExpectPsd(const std::uint8_t* sector, std::size_t tracks) {
  const std::size_t size = tracks == 1 ? sizeof kPsd : sizeof kPsd2;
  EXPECT_EQ(std::memcmp(sector, tracks == 1 ? kPsd : kPsd2, size), 0);
  EXPECT_TRUE(AllZero(sector + size, kSector - size));
}

void ExpectDescriptor(const Image& image, std::uint32_t pathTableSize) {
  const std::uint8_t* d = image.Sector(16);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(Bytes(d + 1, 5), "CD001");
  EXPECT_EQ(d[6], 1);
  EXPECT_EQ(d[7], 0);
  EXPECT_EQ(Bytes(d + 8, 32), "CD-RTOS CD-BRIDGE               ");
  EXPECT_EQ(Bytes(d + 40, 32), "Quorix                          ");
  EXPECT_TRUE(AllZero(d + 72, 8));
  EXPECT_EQ(Le32(d + 80), 900u);
  EXPECT_EQ(Be32(d + 84), 900u);
  EXPECT_TRUE(AllZero(d + 88, 32));
  const std::uint32_t pairs[][2] = {{120, 1}, {124, 1}, {128, 2048}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(Le16(d + pair[0]), pair[1]) << pair[0];
    EXPECT_EQ(Be16(d + pair[0] + 2), pair[1]) << pair[0];
  }
  EXPECT_EQ(Le32(d + 132), pathTableSize);
  EXPECT_EQ(Le32(d + 140), 18u);
  EXPECT_EQ(Le32(d + 144), 0u);
  EXPECT_EQ(Be32(d + 148), 19u);
  EXPECT_EQ(Be32(d + 152), 0u);
  // Root record: 34 bytes, extent 20, size 2048, flags 2, identifier 0x00, no XA field.
  EXPECT_EQ(d[156], 34);
  EXPECT_EQ(Le32(d + 158), 20u);
  EXPECT_EQ(Be32(d + 162), 20u);
  EXPECT_EQ(Le32(d + 166), 2048u);
  EXPECT_EQ(Be32(d + 170), 2048u);
  EXPECT_EQ(d[156 + 25], 2);
  EXPECT_EQ(d[156 + 32], 1);
  EXPECT_EQ(d[156 + 33], 0);
  EXPECT_EQ(Bytes(d + 190, 128), std::string(128, ' '));
  EXPECT_EQ(Bytes(d + 318, 128), std::string(128, ' '));
  EXPECT_EQ(Bytes(d + 446, 128), std::string(128, ' '));
  EXPECT_EQ(Bytes(d + 574, 128), "CDI/CDI_VCD.APP;1" + std::string(128 - 17, ' '));
  EXPECT_EQ(Bytes(d + 702, 111), std::string(111, ' '));
  for (int offset : {813, 830, 864}) {
    EXPECT_TRUE(std::all_of(d + offset, d + offset + 16, [](std::uint8_t c) { return c >= '0' && c <= '9'; }));
    EXPECT_EQ(Bytes(d + offset + 14, 2), "00");
    EXPECT_EQ(d[offset + 16], 0);
  }
  EXPECT_EQ(Bytes(d + 813, 16), Bytes(d + 830, 16));
  EXPECT_EQ(Bytes(d + 813, 16), Bytes(d + 864, 16));
  EXPECT_EQ(Bytes(d + 847, 17), std::string(16, '0') + std::string(1, '\0'));
  EXPECT_EQ(d[881], 1);
  EXPECT_TRUE(AllZero(d + 882, 142));
  EXPECT_EQ(Bytes(d + 1024, 8), "CD-XA001");
  EXPECT_TRUE(AllZero(d + 1032, 1016));

  const std::uint8_t* t = image.Sector(17);
  EXPECT_EQ(t[0], 0xFF);
  EXPECT_EQ(Bytes(t + 1, 5), "CD001");
  EXPECT_EQ(t[6], 1);
  EXPECT_TRUE(AllZero(t + 7, kSector - 7));
}

std::string Entries(int version, const std::vector<std::uint32_t>& starts) {
  std::string e = "ENTRYVCD";
  e += static_cast<char>(version);
  e += '\0';
  e += '\0';
  e += static_cast<char>(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) e += static_cast<char>(i + 2) + Msf(starts[i] + 150);
  return e;
}

void ExpectFile(const std::uint8_t* sector, const std::string& content) {
  EXPECT_EQ(Bytes(sector, content.size()), content);
  EXPECT_TRUE(AllZero(sector + content.size(), kSector - content.size()));
}

// NTSC tracks only (no PAL flag); the play sequence of `psdBytes`.
std::string InfoVcd(char psdBytes) {
  std::string info = "VIDEO_CD";
  info += std::string("\x02\x00", 2) + std::string(16, ' ') + std::string("\x00\x01\x00\x01", 4);
  info += std::string(13, '\0') + "\x80" + std::string("\x00\x00\x00", 3) + psdBytes + std::string("\x00\x02\x00", 3);
  info += std::string("\x08\x00\x02\x00\x00", 5);
  return info;
}

// One PAL track: the low bit of the PAL flags; the play sequence of one track (24 bytes),
// first segment address 00:02:00, offset multiplier 8, highest list 2, no segments, and no
// extended play sequence (flags 0).
std::string InfoSvcdOfOnePalTrack() {
  return "SUPERVCD" + std::string("\x01\x00", 2) + std::string(16, ' ') + std::string("\x00\x01\x00\x01\x01", 5) +
         std::string(12, '\0') + std::string("\x00\x00\x00\x00\x18\x00\x02\x00\x08\x00\x02\x00\x00", 13);
}

// A stream's video as ffprobe decodes it: its number of pictures and their rate.
struct Decoded {
  std::uint64_t pictures = 0;
  std::uint64_t rateNum = 0, rateDen = 1;
};

Decoded DecodedVideo(const std::string& path) {
  const std::string out = RunAndCapture("ffprobe -v error -count_frames -select_streams v -show_entries "
                                        "stream=nb_read_frames,r_frame_rate -of default=nw=1 '" + path + "'");
  Decoded d;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("r_frame_rate=", 0) == 0) {
      d.rateNum = std::stoull(line.substr(13));
      d.rateDen = std::stoull(line.substr(line.find('/') + 1));
    } else if (line.rfind("nb_read_frames=", 0) == 0) {
      d.pictures = std::stoull(line.substr(15));
    }
  }
  EXPECT_GT(d.pictures, 1u) << out;
  EXPECT_GT(d.rateNum, 0u) << out;
  return d;
}

// The playing time of a stream's video in 1/75 s, to the nearest: from its first picture
// to its last, at the stream's frame rate.
std::uint32_t PlayingFrames(const std::string& path) {
  const Decoded d = DecodedVideo(path);
  if (d.rateNum == 0) return 0;
  return static_cast<std::uint32_t>(((d.pictures - 1) * 75 * d.rateDen * 2 + d.rateNum) / (2 * d.rateNum));
}

// One scan point for every half second of that playing time.
std::uint32_t ScanPointsOf(const std::string& path) {
  const Decoded d = DecodedVideo(path);
  if (d.rateNum == 0) return 0;
  // (pictures − 1) × den / num seconds, divided by 0.5 s and rounded up.
  const std::uint64_t halves = (d.pictures - 1) * 2 * d.rateDen;
  return static_cast<std::uint32_t>((halves + d.rateNum - 1) / d.rateNum);
}

// TRACKS.SVD of one PAL track: version 1, one track, its playing time, audio one stream and
// PAL video (0x1D).
std::string TracksSvdOfOnePalTrack(const std::string& path) {
  return std::string("TRACKSVD\x01\x00\x01", 11) + Msf(PlayingFrames(path)) + "\x1D";
}

// The scan points of the search table (SEARCH.DAT at sector 185) as disc addresses.
std::vector<std::uint32_t> SearchPoints(const std::uint8_t* search) {
  std::vector<std::uint32_t> points;
  auto unbcd = [](std::uint8_t x) { return (x >> 4) * 10u + (x & 15u); };
  for (std::uint32_t k = 0; k < Be16(search + 10); ++k) {
    const std::uint8_t* m = search + 13 + 3 * k;
    points.push_back(unbcd(m[0]) * 4500 + unbcd(m[1]) * 75 + unbcd(m[2]));
  }
  return points;
}

// ---------------------------------------------------------------------------------------

class FirstTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    vcdA_ = FfmpegStream("img_a.mpg", "ntsc-vcd", 3);
    vcdB_ = FfmpegStream("img_b.mpg", "ntsc-vcd", 2);
    svcd_ = FfmpegStream("img_s.mpg", "pal-svcd", 3);
    svcdPlain_ = FfmpegStream("img_s0.mpg", "pal-svcd", 3, "-scan_offset 0");
    if (vcdA_.empty() || vcdB_.empty() || svcd_.empty() || svcdPlain_.empty()) {
      if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
      FAIL() << "ffmpeg could not make the test streams";
    }
    image_ = Scratch("h_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".iso");
  }

  static std::uint32_t Packs(const std::string& path) { return static_cast<std::uint32_t>(ReadFile(path).size() / kPack); }

  // A copy of the scan-free stream with scan information written into some packs, each
  // time over 8 bytes of coded data from `offset` on, away from any start code (so that the
  // pictures stay as they are).
  std::string CraftedStream(const std::string& name, const std::vector<std::pair<std::uint32_t, std::size_t>>& at) {
    std::vector<std::uint8_t> stream = ReadFile(svcdPlain_);
    for (const auto& [block, offset] : at) {
      std::uint8_t* pack = stream.data() + block * kPack;
      std::size_t p = offset;
      while (p + 11 <= kPack && std::any_of(pack + p - 3, pack + p + 11, [](std::uint8_t b) { return b <= 1; })) ++p;
      EXPECT_LE(p + 11, kPack) << "no room in block " << block;
      if (p + 11 <= kPack) std::memcpy(pack + p, kScanInformation, 8);
    }
    const std::string path = Scratch(name);
    WriteFile(path, stream);
    return path;
  }

  Image BuildVideoCd(const std::vector<std::string>& files) {
    EXPECT_TRUE(builder_->SetImagePath(image_.c_str()));
    for (const std::string& file : files) EXPECT_NE(builder_->AddMpegFile(file.c_str(), nullptr), 0u);
    EXPECT_TRUE(builder_->BuildVcdImage());
    return Image(image_);
  }

  Image BuildSuperVideoCd(const std::vector<std::string>& files) {
    EXPECT_TRUE(builder_->SetImagePath(image_.c_str()));
    for (const std::string& file : files) EXPECT_NE(builder_->AddMpegFile(file.c_str(), nullptr), 0u);
    EXPECT_TRUE(builder_->BuildSvcdImage());
    return Image(image_);
  }

  std::vector<Directory> VideoCdTree(std::uint32_t sectorsA, std::uint32_t sectorsB) const {
    const std::uint32_t startB = 1052 + sectorsA + 377;
    return {
        {"", 20,
         {{"", "CDI", 21, 2048, true, 0},
          {"", "MPEGAV", 22, 2048, true, 0},
          {"", "VCD", 23, 2048, true, 0},
          {"", "EXT", 24, 2048, true, 0},
          {"", "SEGMENT", 26, 2048, true, 0}}},
        {"CDI", 21, {{"CDI", "CDI_VCD.APP;1", 218, 2048, false, 0}}},
        {"MPEGAV",
         22,
         {{"MPEGAV", "AVSEQ01.DAT;1", 1052, (30 + sectorsA + 45) * 2048, false, 1},
          {"MPEGAV", "AVSEQ02.DAT;1", startB, (30 + sectorsB + 45) * 2048, false, 2}}},
        {"VCD",
         23,
         {{"VCD", "ENTRIES.VCD;1", 151, 2048, false, 0},
          {"VCD", "INFO.VCD;1", 150, 2048, false, 0},
          {"VCD", "LOT.VCD;1", 152, 65536, false, 0},
          {"VCD", "PSD.VCD;1", 184, 32, false, 0}}},
        {"EXT", 24, {{"EXT", "LOT_X.VCD;1", 185, 65536, false, 0}, {"EXT", "PSD_X.VCD;1", 217, 32, false, 0}}},
        {"SEGMENT", 26, {}},
    };
  }

  std::vector<Directory> SuperVideoCdTree(std::uint32_t sectors, std::uint32_t searchSectors,
                                          std::uint32_t scanDataSectors) const {
    return {
        {"", 20,
         {{"", "EXT", 21, 2048, true, 0}, {"", "MPEG2", 22, 2048, true, 0}, {"", "SVCD", 23, 2048, true, 0}}},
        {"EXT", 21, {{"EXT", "SCANDATA.DAT;1", 210, scanDataSectors * 2048, false, 0}}},
        {"MPEG2", 22, {{"MPEG2", "AVSEQ01.MPG;1", 1052, (30 + sectors + 45) * 2048, false, 1}}},
        {"SVCD",
         23,
         {{"SVCD", "ENTRIES.SVD;1", 151, 2048, false, 0},
          {"SVCD", "INFO.SVD;1", 150, 2048, false, 0},
          {"SVCD", "LOT.SVD;1", 152, 65536, false, 0},
          {"SVCD", "PSD.SVD;1", 184, 24, false, 0},
          {"SVCD", "SEARCH.DAT;1", 185, searchSectors * 2048, false, 0},
          {"SVCD", "TRACKS.SVD;1", 185 + searchSectors, 2048, false, 0}}},
    };
  }

  Builder builder_;
  std::string vcdA_, vcdB_, svcd_, svcdPlain_, image_;
};

// --- what independent tools see -------------------------------------------------------

struct Listed {
  std::uint32_t size, extent, flags;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// "isoinfo -l": path → size, extent and flags of every entry, "." and ".." included.
// Entry lines: attributes, 3 numbers, size, date (3 words), "[ extent flags]", name.
std::map<std::string, Listed> IsoinfoListing(const std::string& image) {
  std::map<std::string, Listed> listed;
  std::istringstream lines(RunAndCapture("isoinfo -l -i '" + image + "'"));
  const std::string heading = "Directory listing of ";
  std::string line, directory;
  while (std::getline(lines, line)) {
    if (line.rfind(heading, 0) == 0) directory = Words(line.substr(heading.size()))[0];
    const std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::vector<std::string> before = Words(line.substr(0, open));
    const std::vector<std::string> inside = Words(line.substr(open + 1, close - open - 1));
    const std::vector<std::string> name = Words(line.substr(close + 1));
    if (before.size() != 8 || inside.size() != 2 || name.size() != 1) continue;
    listed[directory + name[0]] = {static_cast<std::uint32_t>(std::stoul(before[4])),
                                   static_cast<std::uint32_t>(std::stoul(inside[0])),
                                   static_cast<std::uint32_t>(std::stoul(inside[1]))};
  }
  return listed;
}

struct XaListed {
  std::string attributes;
  int fileNumber;
  std::uint32_t lsn;
};

// "iso-info -l": lower-case path → CD-XA attributes, file number and first sector.
// Entry lines: attributes, 2 numbers, "[fn NN]", "[LSN NNN]", sizes, date, name.
std::map<std::string, XaListed> IsoInfoListing(const std::string& image) {
  std::map<std::string, XaListed> listed;
  std::istringstream lines(RunAndCapture("iso-info -l '" + image + "'"));
  std::string line, directory;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '/' && line.back() == ':') directory = line.substr(0, line.size() - 1);
    const std::size_t fn = line.find("[fn "), lsn = line.find("[LSN ");
    if (fn == std::string::npos || lsn == std::string::npos) continue;
    const std::vector<std::string> words = Words(line);
    listed[directory + words.back()] = {words[0], std::stoi(line.substr(fn + 4)),
                                        static_cast<std::uint32_t>(std::stoul(line.substr(lsn + 5)))};
  }
  return listed;
}

void ExpectToolsSeeTree(const std::string& image, const std::vector<Directory>& tree, const char* kindName) {
  if (!HaveTool("isoinfo") || !HaveTool("iso-info")) GTEST_SKIP() << "isoinfo or iso-info is not installed";
  const std::string described = RunAndCapture("isoinfo -d -i '" + image + "'");
  EXPECT_NE(described.find("System id: CD-RTOS CD-BRIDGE\n"), std::string::npos) << described;
  EXPECT_NE(described.find("Volume id: Quorix\n"), std::string::npos) << described;
  EXPECT_NE(described.find("Application id: CDI/CDI_VCD.APP;1\n"), std::string::npos) << described;
  EXPECT_NE(described.find("Logical block size is: 2048\n"), std::string::npos) << described;
  EXPECT_NE(described.find("Volume size is: 900\n"), std::string::npos) << described;

  SCOPED_TRACE(kindName);
  const std::map<std::string, Listed> listed = IsoinfoListing(image);
  const std::map<std::string, XaListed> xa = IsoInfoListing(image);
  std::size_t expectedEntries = 0;
  for (const Directory& directory : tree) {
    const std::string path = directory.name.empty() ? "/" : "/" + directory.name + "/";
    expectedEntries += 2 + directory.files.size();
    ASSERT_EQ(listed.count(path + "."), 1u) << path;
    EXPECT_EQ(listed.at(path + ".").extent, directory.sector) << path;
    EXPECT_EQ(listed.at(path + "..").extent, 20u) << path;
    for (const Expected& file : directory.files) {
      const std::string name = path + file.id;
      ASSERT_EQ(listed.count(name), 1u) << name;
      EXPECT_EQ(listed.at(name).extent, file.extent) << name;
      EXPECT_EQ(listed.at(name).size, file.size) << name;
      EXPECT_EQ(listed.at(name).flags, file.isDirectory ? 2u : 0u) << name;
      // iso-info shows names in lower case without the version.
      std::string lower = name.substr(0, name.find(';'));
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      ASSERT_EQ(xa.count(lower), 1u) << lower;
      EXPECT_EQ(xa.at(lower).lsn, file.extent) << lower;
      EXPECT_EQ(xa.at(lower).fileNumber, file.xaFileNumber) << lower;
      // Attributes 0x1555: Mode 2 Form 2, read and execute for owner, group and world.
      EXPECT_EQ(xa.at(lower).attributes, file.xaFileNumber > 0 ? "---2-xrxrxr" : "-----------") << lower;
    }
  }
  EXPECT_EQ(listed.size(), expectedEntries);
}

TEST_F(FirstTrack, VideoCdAsToolsSeeIt) {
  const Image image = BuildVideoCd({vcdA_, vcdB_});
  EXPECT_EQ(image.size(), 900u * 2048u);
  ExpectToolsSeeTree(image_, VideoCdTree(Packs(vcdA_), Packs(vcdB_)), "Video-CD");
}

TEST_F(FirstTrack, SuperVideoCdAsToolsSeeIt) {
  const Image image = BuildSuperVideoCd({svcdPlain_});
  EXPECT_EQ(image.size(), 900u * 2048u);
  ExpectToolsSeeTree(image_, SuperVideoCdTree(Packs(svcdPlain_), 1, 1), "Super Video-CD");
}

// --- byte by byte ---------------------------------------------------------------------

TEST_F(FirstTrack, VideoCdStructures) {
  const std::uint32_t a = Packs(vcdA_), b = Packs(vcdB_);
  const Image image = BuildVideoCd({vcdA_, vcdB_});
  ASSERT_EQ(image.size(), 900u * 2048u);
  const std::vector<Directory> tree = VideoCdTree(a, b);
  ExpectDescriptor(image, 76);
  // root 10, CDI 12, MPEGAV 14, VCD 12, EXT 12, SEGMENT 16 bytes.
  ExpectPathTables(image, {tree[0], tree[1], tree[2], tree[3], tree[4], tree[5]}, 76);
  ExpectDirectories(image, tree);

  ExpectFile(image.Sector(150), InfoVcd(32));
  ExpectFile(image.Sector(151), Entries(2, {1052, 1052 + a + 377}));
  ExpectLot(image.Sector(152), 3);
  ExpectPsd(image.Sector(184), 2);
  ExpectLot(image.Sector(185), 3);
  ExpectPsd(image.Sector(217), 2);
  EXPECT_TRUE(AllZero(image.Sector(218), kSector)) << "CDI_VCD.APP is one zero sector";

  std::set<std::uint32_t> used = {16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 150, 151};
  for (std::uint32_t n = 152; n <= 217; ++n) used.insert(n);
  ExpectZeroOutside(image, used);
}

// One PAL track from a stream without scan-information user data: its I-pictures still give
// one point per half second (where each lies is checked by the scan checker, which reads
// the pictures back); SCANDATA.DAT holds the same points after the playing time of the
// track and its table-of-contents number 2.
TEST_F(FirstTrack, SuperVideoCdStructures) {
  const std::uint32_t sectors = Packs(svcdPlain_);
  const Image image = BuildSuperVideoCd({svcdPlain_});
  ASSERT_EQ(image.size(), 900u * 2048u);
  const std::vector<Directory> tree = SuperVideoCdTree(sectors, 1, 1);
  ExpectDescriptor(image, 48);
  // root 10, EXT 12, MPEG2 14, SVCD 12 bytes.
  ExpectPathTables(image, tree, 48);
  ExpectDirectories(image, tree);

  ExpectFile(image.Sector(150), InfoSvcdOfOnePalTrack());
  ExpectFile(image.Sector(151), Entries(1, {1052}));
  ExpectLot(image.Sector(152), 2);
  ExpectPsd(image.Sector(184), 1);
  const std::uint32_t count = ScanPointsOf(svcdPlain_);
  ASSERT_GT(count, 1u);
  const std::string header = std::string("SEARCHSV\x01\x00", 10) + static_cast<char>(count >> 8) +
                             static_cast<char>(count & 0xFF) + "\x01";
  const std::string points = Bytes(image.Sector(185) + 13, 3 * count);
  ExpectFile(image.Sector(185), header + points);
  for (const std::uint32_t address : SearchPoints(image.Sector(185))) {
    EXPECT_GE(address, 1052u + 30 + 150) << "in the track's data";
    EXPECT_LT(address, 1052u + 30 + sectors + 150) << "in the track's data";
  }
  ExpectFile(image.Sector(186), TracksSvdOfOnePalTrack(svcdPlain_));
  // Header, the playing time up to the end of the track, the start index 3 × T, then
  // track 2 at offset 3, then the points.
  ExpectFile(image.Sector(210), std::string("SCAN_VCD\x01\x00", 10) + header.substr(10, 2) +
                                    std::string("\x00\x01\x00\x00", 4) + Msf(PlayingFrames(svcdPlain_)) +
                                    std::string("\x00\x03\x02\x00\x03", 5) + points);

  std::set<std::uint32_t> used = {16, 17, 18, 19, 20, 21, 22, 23, 150, 151, 184, 185, 186, 210};
  for (std::uint32_t n = 152; n <= 183; ++n) used.insert(n);
  ExpectZeroOutside(image, used);
}

// Scan information in blocks that start no I-picture (ffmpeg writes it into every picture)
// makes no scan point: the tables are those of the same stream without it.
TEST_F(FirstTrack, ScanInformationUserDataMakesNoPointByItself) {
  const Image plain = BuildSuperVideoCd({svcdPlain_});
  const std::vector<std::uint8_t> search(plain.Sector(185), plain.Sector(185) + kSector);
  const std::vector<std::uint8_t> scan(plain.Sector(210), plain.Sector(210) + kSector);
  const std::string crafted = CraftedStream("crafted.mpg", {{2, 200}, {5, 580}, {9, 100}, {12, 581}, {14, 2000}});
  const Image image = BuildSuperVideoCd({crafted});
  EXPECT_EQ(std::vector<std::uint8_t>(image.Sector(185), image.Sector(185) + kSector), search);
  EXPECT_EQ(std::vector<std::uint8_t>(image.Sector(210), image.Sector(210) + kSector), scan);
  EXPECT_EQ(Be16(image.Sector(185) + 10), ScanPointsOf(svcdPlain_));
}

TEST_F(FirstTrack, ARawSectorSourceIsCountedAndScannedByWholeSectors) {
  const Image plain = BuildSuperVideoCd({svcdPlain_});
  const std::vector<std::uint8_t> search(plain.Sector(185), plain.Sector(185) + kSector);
  std::vector<std::uint8_t> raw = AsRawSectors(ReadFile(svcdPlain_));
  // A cut-off last sector: not part of the track.
  raw.insert(raw.end(), 24 + 600, 0);
  const std::string path = Scratch("track.DAT");
  WriteFile(path, raw);

  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  std::uint32_t sectors = 0;
  ASSERT_EQ(builder_->AddMpegFile(path.c_str(), &sectors), 1052u);
  EXPECT_EQ(sectors, Packs(svcdPlain_));
  EXPECT_EQ(builder_->AppendTrack(1), 1052 + sectors + 377) << "the next track follows the counted sectors";
  ASSERT_TRUE(builder_->BuildSvcdImage());
  const Image image(image_);
  EXPECT_EQ(std::vector<std::uint8_t>(image.Sector(185), image.Sector(185) + kSector), search)
      << "the same points as the packs give";
  const std::vector<Record> tracks = ReadDirectory(image.Sector(22));
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[2].size, (30 + sectors + 45) * 2048);
}

TEST_F(FirstTrack, RecordsAndDescriptorCarryTheBuildTimeInUtc) {
  const std::time_t before = std::time(nullptr);
  const Image image = BuildVideoCd({vcdA_});
  const std::time_t after = std::time(nullptr);
  auto utc = [](std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S00", &tm);
    return std::string(text);
  };
  const std::string created = Bytes(image.Sector(16) + 813, 16);
  EXPECT_GE(created, utc(before));
  EXPECT_LE(created, utc(after));
  // Every record: year − 1900, month, day, hour, minute, second, offset 0.
  for (std::uint32_t n : {20u, 21u, 22u, 23u, 24u, 26u}) {
    for (const Record& record : ReadDirectory(image.Sector(n))) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", record.date[0] + 1900, record.date[1],
                    record.date[2], record.date[3], record.date[4], record.date[5]);
      EXPECT_EQ(text, created) << "sector " << n;
      EXPECT_EQ(record.date[6], 0);
    }
  }
  EXPECT_EQ(Bytes(image.Sector(16) + 156 + 18, 7), Bytes(image.Sector(20) + 18, 7));
}

TEST_F(FirstTrack, ASecondBuildGivesTheSameTracksAndScanTables) {
  const Image first = BuildSuperVideoCd({svcdPlain_});
  ASSERT_TRUE(builder_->BuildSvcdImage());
  const Image second(image_);
  for (std::uint32_t n : {22u, 151u, 185u, 210u}) {
    std::vector<std::uint8_t> a(first.Sector(n), first.Sector(n) + kSector);
    std::vector<std::uint8_t> b(second.Sector(n), second.Sector(n) + kSector);
    // Records carry the build time; compare everything else.
    if (n == 22) {
      for (std::size_t at = 0; at < kSector && a[at] != 0; at += a[at]) {
        std::fill(a.begin() + static_cast<long>(at) + 18, a.begin() + static_cast<long>(at) + 24, 0);
        std::fill(b.begin() + static_cast<long>(at) + 18, b.begin() + static_cast<long>(at) + 24, 0);
      }
    }
    EXPECT_EQ(a, b) << "sector " << n;
  }
  EXPECT_EQ(Be16(second.Sector(185) + 10), ScanPointsOf(svcdPlain_));
}

TEST_F(FirstTrack, AScanSourceThatCannotBeOpenedGivesNoPointsAndTheBuildGoesOn) {
  const std::string vanishing = Scratch("vanishing.mpg");
  WriteFile(vanishing, ReadFile(svcdPlain_));
  const std::uint32_t second = 1052 + Packs(vanishing) + 377;
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  ASSERT_NE(builder_->AddMpegFile(vanishing.c_str(), nullptr), 0u);
  ASSERT_NE(builder_->AddMpegFile(svcdPlain_.c_str(), nullptr), 0u);
  fs::remove(vanishing);
  BoxRecorder boxes;
  EXPECT_TRUE(builder_->BuildSvcdImage());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "打开文件失败！");
  EXPECT_EQ(boxes.boxes()[0].caption, "error！");
  EXPECT_EQ(boxes.boxes()[0].owner, nullptr);
  // The second track's points only, all within its data.
  const Image image(image_);
  EXPECT_EQ(Be16(image.Sector(185) + 10), ScanPointsOf(svcdPlain_));
  for (const std::uint32_t address : SearchPoints(image.Sector(185))) EXPECT_GE(address, second + 30 + 150);
  EXPECT_EQ(Be16(image.Sector(210) + 12), 2u);
}

// Each file of the directory at `sector`, by its name, extent and size: its bytes in the
// image (a track's file lies on the disc after the image).
std::map<std::string, std::string> FilesOf(const Image& image, std::uint32_t sector) {
  std::map<std::string, std::string> files;
  for (const Record& record : ReadDirectory(image.Sector(sector))) {
    if ((record.flags & 2) != 0) continue;
    const std::string key = record.id + " at " + std::to_string(record.extent) + ", " + std::to_string(record.size);
    const bool inImage = std::uint64_t{record.extent} * kSector + record.size <= image.size();
    files[key] = inImage ? Bytes(image.Sector(record.extent), record.size) : "(on the disc)";
  }
  return files;
}

// A track given block by block as a stream is recorded (ScanStreamBlock of every pack, then
// PlaceStreamedTrack) is described as the same stream added as a file: every table file —
// SEARCH.DAT, SCANDATA.DAT, TRACKS.SVD, INFO, ENTRIES, LOT, PSD — byte for byte, at the same
// place, with streamed tracks alone or among files. The SVCD streams run past 256 blocks,
// so that their video is read from the head and from the ring of the last blocks.
TEST_F(FirstTrack, AStreamedTrackGivesTheTablesOfTheSameFile) {
  struct Case {
    const char* name;
    bool super;
    std::vector<std::string> files;
    std::vector<bool> streamed;
    std::vector<std::uint32_t> directories;
  };
  const std::string svcdLong = FfmpegStream("img_s8.mpg", "pal-svcd", 8);
  ASSERT_FALSE(svcdLong.empty());
  ASSERT_GT(Packs(svcdLong), 256u);
  const Case cases[] = {
      {"SVCD of streams", true, {svcdLong, svcd_}, {true, true}, {21, 22, 23}},
      {"SVCD, a stream among files", true, {svcdPlain_, svcdLong, svcdPlain_}, {false, true, false}, {21, 22, 23}},
      {"VCD, a stream then a file", false, {vcdA_, vcdB_}, {true, false}, {22, 23, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image fromFiles = c.super ? BuildSuperVideoCd(c.files) : BuildVideoCd(c.files);
    ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
    std::uint32_t start = 1052;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::vector<std::uint8_t> stream = ReadFile(c.files[i]);
      if (c.streamed[i]) {
        for (std::size_t at = 0; at + kPack <= stream.size(); at += kPack) builder_->ScanStreamBlock(&stream[at]);
        EXPECT_EQ(builder_->PlaceStreamedTrack(), start) << c.files[i];
      } else {
        EXPECT_EQ(builder_->AddMpegFile(c.files[i].c_str(), nullptr), start) << c.files[i];
      }
      start += static_cast<std::uint32_t>(stream.size() / kPack) + 377;
    }
    ASSERT_TRUE(c.super ? builder_->BuildSvcdImage() : builder_->BuildVcdImage());
    const Image fromStreams(image_);
    for (const std::uint32_t directory : c.directories) {
      const std::map<std::string, std::string> want = FilesOf(fromFiles, directory);
      EXPECT_FALSE(want.empty()) << "directory " << directory;
      EXPECT_EQ(FilesOf(fromStreams, directory), want) << "directory " << directory;
    }
    if (c.super) {
      EXPECT_GT(Be16(fromStreams.Sector(185) + 10), 0u) << "scan points in SEARCH.DAT";
    }
  }
}

// The scan of a stream's first n blocks tells the video a file of those n blocks tells from
// its first and last 256: lengths within the head, at its end, and where the ring of the last
// blocks wraps once and twice.
TEST_F(FirstTrack, AStreamScanTellsTheVideoReadFromTheFilesEnds) {
  const std::string svcdLong = FfmpegStream("img_s24.mpg", "pal-svcd", 24);
  ASSERT_FALSE(svcdLong.empty());
  for (const std::string& path : {svcdLong, vcdA_}) {
    const std::vector<std::uint8_t> stream = ReadFile(path);
    const auto packs = static_cast<std::uint32_t>(stream.size() / kPack);
    for (const std::uint32_t n : {1u, 255u, 256u, 257u, 300u, 511u, 512u, 513u, 700u, packs}) {
      if (n > packs) continue;
      SCOPED_TRACE(path + ", " + std::to_string(n) + " blocks");
      qm::vcd::StreamScan scan;
      for (std::uint32_t k = 0; k < n; ++k) scan.AddBlock(&stream[std::size_t{k} * kPack]);
      EXPECT_EQ(scan.Blocks(), n);
      const qm::vcd::TrackVideo want = qm::vcd::ReadTrackVideo(path.c_str(), qm::vcd::SourceKind::PlainMpeg, n);
      const qm::vcd::TrackVideo got = scan.Video();
      EXPECT_EQ(got.pal, want.pal);
      EXPECT_EQ(got.playingFrames, want.playingFrames);
      if (n > 256) {
        EXPECT_GT(want.playingFrames, 0u) << "the last blocks are stamped";
      }
    }
  }
}

// --- track placement and the files behind it (hand-made files) ------------------------

class Placement : public ::testing::Test {
 protected:
  std::string MakeFile(const std::string& name, std::size_t bytes) {
    const std::string path = Scratch(name);
    WriteFile(path, std::vector<std::uint8_t>(bytes, 0x47));
    return path;
  }
  std::vector<Record> TrackRecords() {
    const Image image(image_);
    std::vector<Record> records = ReadDirectory(image.Sector(22));
    records.erase(records.begin(), records.begin() + 2);
    return records;
  }
  Builder builder_;
  const std::string image_ = Scratch("placement.iso");
};

TEST_F(Placement, TracksFollowEachOtherBy377SectorsAfterTheirData) {
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  struct Case {
    std::uint32_t sectors, start;
  };
  const Case cases[] = {{100, 1052}, {0, 1052 + 100 + 377}, {5000, 1529 + 377}, {1, 1906 + 5000 + 377}};
  for (const Case& c : cases) EXPECT_EQ(builder_->AppendTrack(c.sectors), c.start) << c.sectors;
  // A new image path starts a new table.
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  EXPECT_EQ(builder_->AppendTrack(7), 1052u);
}

// A streamed track is its blocks since the last placement: none, none placed; a new track
// table forgets blocks given before it; past the sector limit the track is refused.
TEST_F(Placement, AStreamedTrackIsPlacedWithTheBlocksItWasGiven) {
  const std::vector<std::uint8_t> block(kPack, 0);
  const auto give = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) builder_->ScanStreamBlock(block.data());
  };
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 0u);
  builder_->ScanStreamBlock(nullptr);
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 0u) << "a null block is none";
  give(3);
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 1052u);
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 0u) << "its blocks went with its placement";
  EXPECT_EQ(builder_->AppendTrack(10), 1052u + 3 + 377);

  give(5);
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 0u);
  EXPECT_EQ(builder_->AppendTrack(1), 1052u);

  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  builder_->SetSectorLimit(1052 + 3 + 377 - 1);
  give(3);
  EXPECT_EQ(builder_->PlaceStreamedTrack(), 0u) << "its next start would pass the limit";
  builder_->SetSectorLimit(0);
}

TEST_F(Placement, TracksPastSector332800OrBeyond32AreRefused) {
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  // The next start may reach 332,800 exactly, not pass it.
  EXPECT_EQ(builder_->AppendTrack(332800 - 1052 - 377 + 1), 0u);
  EXPECT_EQ(builder_->AppendTrack(0xFFFFFFFFu), 0u);
  EXPECT_EQ(builder_->AppendTrack(332800 - 1052 - 377), 1052u);
  EXPECT_EQ(builder_->AppendTrack(0), 0u);

  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(builder_->AppendTrack(10), 1052 + i * 387) << i;
  EXPECT_EQ(builder_->AppendTrack(10), 0u);
}

// A blank's capacity moves the last start: 80 minutes (359,849 blocks) take a 78-minute set,
// 74 minutes (333,000) do not; 0 goes back to 332,800. The 32 tracks hold whatever the limit.
TEST_F(Placement, TheSectorLimitFollowsTheBlank) {
  constexpr std::uint32_t k78Minutes = 78 * 4500 - 1052 - 377;  // the set's next start at 351,000
  struct Case {
    std::uint32_t limit, inForce, start;
  } cases[] = {
      {359849, 359849, 1052}, {351000, 351000, 1052}, {350999, 350999, 0}, {333000, 333000, 0}, {0, 332800, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(builder_->SetSectorLimit(c.limit), c.inForce);
    ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));  // keeps the limit
    EXPECT_EQ(builder_->AppendTrack(k78Minutes), c.start);
  }
  builder_->SetSectorLimit(0);
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  EXPECT_EQ(builder_->AppendTrack(332800 - 1052 - 377 + 1), 0u) << "the default is 74 minutes";
  builder_->SetSectorLimit(359849);
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(builder_->AppendTrack(10), 1052 + i * 387) << i;
  EXPECT_EQ(builder_->AppendTrack(10), 0u);
}

TEST_F(Placement, FilesCountWholeUnitsOfTheirKind) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t sectors;
  };
  // Raw-sector files (".DAT", any case) hold 2352 bytes per sector, others 2324.
  const Case cases[] = {{"plain.mpg", 2324 * 5, 5},   {"ragged.mpg", 2324 * 5 + 2323, 5}, {"tiny.mpg", 100, 0},
                        {"raw.DAT", 2352 * 5 + 2351, 5}, {"raw2.dat", 2352 * 7, 7},        {"image.iso", 2324 * 3 + 5, 3}};
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  std::uint32_t start = 1052;
  for (const Case& c : cases) {
    BoxRecorder boxes;
    std::uint32_t sectors = 12345;
    const std::string path = MakeFile(c.name, c.bytes);
    EXPECT_EQ(builder_->AddMpegFile(path.c_str(), &sectors), start) << c.name;
    EXPECT_EQ(sectors, c.sectors) << c.name;
    start += c.sectors + 377;
    // A partial last unit of a pack or raw-sector file is left out with a warning naming it.
    const std::size_t unit = std::string(c.name).find(".iso") != std::string::npos ? 0
                             : std::string(c.name).find("raw") == 0                 ? 2352
                                                                                    : 2324;
    const bool partial = unit != 0 && c.bytes % unit != 0;
    ASSERT_EQ(boxes.boxes().size(), partial ? 1u : 0u) << c.name;
    if (partial) {
      EXPECT_NE(boxes.boxes()[0].text.find(path), std::string::npos) << boxes.boxes()[0].text;
    }
  }
  ASSERT_TRUE(builder_->BuildVcdImage());
  const std::vector<Record> records = TrackRecords();
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].size, (30 + cases[i].sectors + 45) * 2048) << i;
}

TEST_F(Placement, UnreadableOrRefusedFilesAreNotKept) {
  const std::string good = MakeFile("good.mpg", 2324 * 4);
  const std::string huge = Scratch("huge.mpg");
  {
    // Sparse: one byte past 332,800 − 1052 − 377 packs.
    std::FILE* f = std::fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(2324) * (332800 - 1052 - 377 + 1), SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
  // A file whose path is longer than the 259 characters a path field holds.
  fs::path deep = ScratchDir();
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::string longPath = (deep / "long.mpg").string();
  WriteFile(longPath, std::vector<std::uint8_t>(2324 * 2, 0));
  const std::string exactPath = ScratchDir().string() + "/" +
                                std::string(qm::VcdImageBuilder::kMaxPathLength - ScratchDir().string().size() - 1, 'e');
  ASSERT_EQ(exactPath.size(), qm::VcdImageBuilder::kMaxPathLength);
  WriteFile(exactPath, std::vector<std::uint8_t>(2324 * 3, 0));

  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  std::uint32_t sectors = 99;
  EXPECT_EQ(builder_->AddMpegFile(Scratch("missing.mpg").c_str(), &sectors), 0u);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(builder_->AddMpegFile(huge.c_str(), &sectors), 0u);
  EXPECT_EQ(sectors, 332800u - 1052 - 377 + 1) << "a track refused for its length still tells it";
  EXPECT_EQ(builder_->AddMpegFile(longPath.c_str(), &sectors), 0u);
  EXPECT_EQ(builder_->AddMpegFile(nullptr, &sectors), 0u);
  EXPECT_EQ(builder_->AddMpegFile(good.c_str(), &sectors), 1052u);
  EXPECT_EQ(builder_->AddMpegFile(exactPath.c_str(), &sectors), 1052u + 4 + 377);
  ASSERT_TRUE(builder_->BuildVcdImage());
  const std::vector<Record> records = TrackRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, "AVSEQ01.DAT;1");
  EXPECT_EQ(records[0].size, (30u + 4 + 45) * 2048);
  EXPECT_EQ(records[1].id, "AVSEQ02.DAT;1");
  EXPECT_EQ(records[1].extent, 1052u + 4 + 377);
  fs::remove(huge);
}

TEST_F(Placement, EntriesAddTheAddressOffsetAndUseTwoDigitBcdMinutes) {
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  // Starts 1052, 44,850 (00:02:00 later: 10:00:00) and 51,429 + 150 = 51,579 (11:27:54).
  ASSERT_EQ(builder_->AppendTrack(44850 - 1052 - 377), 1052u);
  ASSERT_EQ(builder_->AppendTrack(51429 - 44850 - 377), 44850u);
  ASSERT_EQ(builder_->AppendTrack(10), 51429u);
  ASSERT_TRUE(builder_->BuildVcdImage());
  const Image image(image_);
  const std::string expected = std::string("ENTRYVCD\x02\x00\x00\x03", 12) + std::string("\x02\x00\x16\x02", 4) +
                               std::string("\x03\x10\x00\x00", 4) + std::string("\x04\x11\x27\x54", 4);
  ExpectFile(image.Sector(151), expected);
  // The records of tracks placed without a file carry no source but their place.
  const std::vector<Record> records = TrackRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].extent, 51429u);
  EXPECT_EQ(records[2].size, (30u + 10 + 45) * 2048);
}

// From track 10 on, ENTRIES numbers tracks in BCD like every other number of the disc (10
// is 0x10); the play list names all twelve tracks in order (VCD 2.0: 14 bytes and 2 an item,
// the end list at the next multiple of 8 bytes), and INFO and LOT follow its size.
TEST_F(Placement, TwelveTracksAreNumberedInBcdAndAllPlayed) {
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  for (int i = 0; i < 12; ++i) ASSERT_NE(builder_->AppendTrack(10), 0u);
  ASSERT_TRUE(builder_->BuildVcdImage());
  const Image image(image_);
  const std::uint8_t* entries = image.Sector(151);
  EXPECT_EQ(Be16(entries + 10), 12u);
  const std::uint8_t numbers[12] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(entries[12 + 4 * i], numbers[i]) << "entry " << i;

  const std::uint8_t* psd = image.Sector(184);
  // 14 + 24 = 38 bytes, so the end list lies at 40 (offset 5) and the sequence is 48 bytes.
  const std::uint8_t head[14] = {0x10, 12, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x05, 0x00};
  EXPECT_EQ(std::memcmp(psd, head, 14), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Be16(psd + 14 + 2 * i), 2u + i) << "item " << i;
  EXPECT_TRUE(AllZero(psd + 38, 2));
  EXPECT_EQ(psd[40], 0x1F);
  EXPECT_TRUE(AllZero(psd + 41, kSector - 41));
  EXPECT_EQ(std::memcmp(image.Sector(217), psd, kSector), 0) << "PSD_X.VCD";
  EXPECT_EQ(Be32(image.Sector(150) + 44), 48u);
  ExpectLot(image.Sector(152), 5);
  ExpectLot(image.Sector(185), 5);
  for (std::uint32_t directory : {23u, 24u}) {
    for (const Record& record : ReadDirectory(image.Sector(directory)))
      if (record.id.rfind("PSD", 0) == 0) {
        EXPECT_EQ(record.size, 48u) << record.id;
      }
  }
}

TEST_F(Placement, ABuildThatCannotCreateItsImageSaysSoAndFails) {
  struct Case {
    bool super;
    const char* text;
    const char* caption;
  };
  const Case cases[] = {{false, "Open ISO File Fail!", "Fail!"}, {true, "打开文件失败！", "error！"}};
  const std::string unwritable = Scratch("no such folder/h.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(builder_->SetImagePath(unwritable.c_str()));
    builder_->AppendTrack(10);
    BoxRecorder boxes;
    EXPECT_FALSE(c.super ? builder_->BuildSvcdImage() : builder_->BuildVcdImage());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, c.text);
    EXPECT_EQ(boxes.boxes()[0].caption, c.caption);
    EXPECT_EQ(boxes.boxes()[0].owner, nullptr);
  }
}

TEST_F(Placement, AnImagePathLongerThanItsFieldIsRefused) {
  const std::string tooLong = "/tmp/" + std::string(qm::VcdImageBuilder::kMaxPathLength - 4, 'x');
  ASSERT_EQ(tooLong.size(), qm::VcdImageBuilder::kMaxPathLength + 1);
  ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  EXPECT_EQ(builder_->AppendTrack(10), 1052u);
  EXPECT_FALSE(builder_->SetImagePath(tooLong.c_str()));
  EXPECT_FALSE(builder_->SetImagePath(nullptr));
  // Nothing is written at a cut-down path; the build fails with its message.
  BoxRecorder boxes;
  EXPECT_FALSE(builder_->BuildVcdImage());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Open ISO File Fail!");
  EXPECT_FALSE(fs::exists(tooLong.substr(0, qm::VcdImageBuilder::kMaxPathLength)));
}

TEST(VcdImageBuilderSlots, FirstSlotsBehaveAsAPerRequestComponent) {
  Builder builder;
  builder->AddRef();  // does nothing: the one Release below destroys the object
  EXPECT_TRUE(builder->Init());
  EXPECT_TRUE(builder->NoOperation());
}

}  // namespace
