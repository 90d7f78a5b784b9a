// The ISO 9660 side of the DVD bridge image: its tree, short names and layout, read back
// from the image by isoinfo and checked against ECMA-119's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "package/bytes.h"
#include "package/classes.h"
#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"
#include "bridge/dvd_image_builder.h"

namespace {

using qm::DvdImageBuilder;
using qm::testing::BoxRecorder;
using qm::testing::HaveTool;
using qm::testing::IsoListing;
using qm::testing::ScratchFolder;
using qm::testing::Shell;
namespace bytes = qm::bytes;

constexpr std::size_t kSector = 2048;

struct BuilderDeleter {
  void operator()(DvdImageBuilder* builder) const { builder->Release(); }
};
using Builder = std::unique_ptr<DvdImageBuilder, BuilderDeleter>;

Builder NewBuilder() { return Builder(static_cast<DvdImageBuilder*>(qm::DvdImageBuilderFactory())); }

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// An all-zero image of `sectors` sectors, as the UDF side leaves it for this one.
void MakeImage(const std::string& path, std::size_t sectors) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(sectors * kSector, '\0');
}

// The identifiers of a directory's records after "." and ".." as they stand (ECMA-119
// 6.8.1.1: a zero length byte leaves the rest of its sector unused).
std::vector<std::string> RecordIdentifiers(const std::vector<std::uint8_t>& image, long extent, long size) {
  std::vector<std::string> names;
  const std::uint8_t* directory = image.data() + extent * kSector;
  for (long at = 0; at < size;) {
    if (directory[at] == 0) {
      at = (at / static_cast<long>(kSector) + 1) * static_cast<long>(kSector);
      continue;
    }
    names.emplace_back(reinterpret_cast<const char*>(directory + at + 33), directory[at + 32]);
    at += directory[at];
  }
  if (names.size() >= 2 && names[0] == std::string(1, '\0') && names[1] == std::string(1, '\1'))
    names.erase(names.begin(), names.begin() + 2);
  return names;
}

// What `isoinfo -f` lists directly inside `folder`, in its order: the records as they stand.
std::vector<std::string> IsoinfoEntries(const std::string& image, const std::string& folder) {
  std::vector<std::string> names;
  std::istringstream lines(Shell("isoinfo -f -i " + image));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(folder, 0) == 0 && line.find('/', folder.size()) == std::string::npos)
      names.push_back(line.substr(folder.size()));
  return names;
}

class IsoBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_ = NewBuilder();
    ASSERT_NE(builder_, nullptr);
    image_ = folder_ / "image.udf";
    ASSERT_TRUE(builder_->SetImagePath(image_.c_str()));
  }

  ScratchFolder folder_{"iso-bridge"};
  std::string image_;
  Builder builder_;
  BoxRecorder boxes_;
};

TEST_F(IsoBridgeTest, DvdTreeIsLaidOutFromSeventyAndReadByIsoinfo) {
  ASSERT_TRUE(builder_->StartImage("MY_DISC"));
  WriteFile(folder_ / "ifo", 3 * kSector);
  WriteFile(folder_ / "vob", 5 * kSector + 1);
  WriteFile(folder_ / "one", 1);
  ASSERT_TRUE(builder_->AddFile("AUDIO_TS\\", ""));
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\", ""));
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\VIDEO_TS.IFO", (folder_ / "ifo").c_str()));
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\VTS_01_1.VOB", (folder_ / "vob").c_str()));
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\one.bin", (folder_ / "one").c_str()));
  ASSERT_TRUE(builder_->Layout());
  ASSERT_TRUE(builder_->SetFileExtent("VIDEO_TS\\VIDEO_TS.IFO", 273));
  ASSERT_TRUE(builder_->SetFileExtent("VIDEO_TS\\VTS_01_1.VOB", 277));
  ASSERT_TRUE(builder_->SetFileExtent("VIDEO_TS\\one.bin", 300));
  MakeImage(image_, 301);
  ASSERT_TRUE(builder_->WriteIsoStructures());

  std::vector<std::uint8_t> image = ReadAll(image_);
  ASSERT_EQ(image.size(), 301 * kSector);
  const std::uint8_t* pvd = image.data() + 16 * kSector;
  EXPECT_EQ(pvd[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1), 5), "CD001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 7), "MY_DISC");
  // Both-byte-order fields (ECMA-119 7.3.3): path table of the root and two directories.
  EXPECT_EQ(bytes::GetLe32(pvd, 132), 42u);
  EXPECT_EQ(bytes::GetBe32(pvd, 136), 42u);
  EXPECT_EQ(bytes::GetLe32(pvd, 140), 70u);
  EXPECT_EQ(bytes::GetLe32(pvd, 80), 301u);  // up to the end of the 1-byte file at 300
  EXPECT_EQ(bytes::GetBe32(pvd, 84), 301u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 318), 27), "Brel Talwimex image creater");

  // Type L path table at 70: ROOT (1), then AUDIO_TS (2) and VIDEO_TS (3), both below ROOT.
  const std::uint8_t* table = image.data() + 70 * kSector;
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(bytes::GetLe32(table, 2), 71u);  // no sector is kept for a UCS-2 table
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + 18), 8), "AUDIO_TS");
  EXPECT_EQ(bytes::GetLe32(table, 12), 72u);
  EXPECT_EQ(bytes::GetLe16(table, 16), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + 34), 8), "VIDEO_TS");
  EXPECT_EQ(bytes::GetLe32(table, 28), 73u);

  auto listing = IsoListing(image_);
  EXPECT_EQ(listing["/VIDEO_TS/VIDEO_TS.IFO"], std::make_pair(273L, 3L * 2048));
  EXPECT_EQ(listing["/VIDEO_TS/VTS_01_1.VOB"], std::make_pair(277L, 5L * 2048 + 1));
  EXPECT_EQ(listing["/VIDEO_TS/ONE.BIN"], std::make_pair(300L, 1L));
  EXPECT_EQ(listing["/AUDIO_TS"].first, 72);
  EXPECT_EQ(listing["/VIDEO_TS"].first, 73);
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(IsoBridgeTest, ShortNamesAreEightThreeAndUniqueAmongSiblings) {
  ASSERT_TRUE(builder_->StartImage("L"));
  std::string source = folder_ / "source";
  WriteFile(source, 10);
  struct Case {
    const char* path;
    const char* shortName;
  };
  const Case cases[] = {
      {"VIDEO_TS\\video_ts.ifo", "VIDEO_TS.IFO"},
      {"VIDEO_TS\\Very Long Name.vob", "VERY L~1.VOB"},
      {"VIDEO_TS\\Very Long Name Two.vob", "VERY L~2.VOB"},
      {"VIDEO_TS\\VIDEO_TS.IFO", "VIDEO_~1.IFO"},  // its 8.3 form is taken
      {"VIDEO_TS\\noextension-long", "NOEXTE~1"},
      {"VIDEO_TS\\a.b.c", "A~1.B.C"},
      {"AUDIO_TS\\Very Long Name.vob", "VERY L~1.VOB"},  // another folder
  };
  for (const Case& c : cases) ASSERT_TRUE(builder_->AddFile(c.path, source.c_str())) << c.path;
  for (int n = 3; n <= 10; ++n)
    ASSERT_TRUE(builder_->AddFile(("VIDEO_TS\\Very Long Name " + std::to_string(n) + ".vob").c_str(), source.c_str()));
  ASSERT_TRUE(builder_->Layout());
  int sector = 300;
  for (const Case& c : cases) ASSERT_TRUE(builder_->SetFileExtent(c.path, sector++)) << c.path;
  MakeImage(image_, 320);
  ASSERT_TRUE(builder_->WriteIsoStructures());
  auto listing = IsoListing(image_);
  sector = 300;
  for (const Case& c : cases) {
    std::string folder = std::string(c.path).substr(0, 8);
    EXPECT_EQ(listing["/" + folder + "/" + c.shortName].first, sector++) << c.path;
  }
  // The tenth long name that shortens alike still fits eight characters.
  EXPECT_EQ(listing.count("/VIDEO_TS/VERY ~10.VOB"), 1u);
}

TEST_F(IsoBridgeTest, FoldersAreMadeOnceWhicheverWayFilesAreAdded) {
  ASSERT_TRUE(builder_->StartImage("L"));
  std::string source = folder_ / "source";
  WriteFile(source, 1);
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\", ""));  // made by StartImage already
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\A.VOB", source.c_str()));
  ASSERT_TRUE(builder_->AddFile("VIDEO_TS\\B.VOB", source.c_str()));
  ASSERT_TRUE(builder_->AddFileToDirectory("VIDEO_TS", "C.VOB", source.c_str()));
  EXPECT_FALSE(builder_->AddFileToDirectory("NO_SUCH", "C.VOB", source.c_str()));
  ASSERT_TRUE(builder_->AddFile("X\\Y\\Z.VOB", source.c_str()));
  ASSERT_TRUE(builder_->Layout());
  ASSERT_TRUE(builder_->SetFileExtent("X\\Y\\Z.VOB", 310));
  MakeImage(image_, 320);
  ASSERT_TRUE(builder_->WriteIsoStructures());
  auto listing = IsoListing(image_);
  EXPECT_EQ(listing["/X/Y/Z.VOB"].first, 310);
  int folders = 0;
  for (const auto& [path, place] : listing) folders += path.find('/', 1) == std::string::npos;
  EXPECT_EQ(folders, 3);  // AUDIO_TS, VIDEO_TS, X
  // Added A, B, C; recorded in identifier order (ECMA-119 9.3).
  EXPECT_EQ(RecordIdentifiers(ReadAll(image_), listing["/VIDEO_TS"].first, listing["/VIDEO_TS"].second),
            (std::vector<std::string>{"A.VOB", "B.VOB", "C.VOB"}));
}

// ECMA-119 9.3: after "." and "..", records stand by file name, then by extension, each
// compared byte by byte with the shorter one padded with spaces (a directory identifier is
// all name). Neither the order of adding nor its reverse nor a plain string order gives it.
TEST_F(IsoBridgeTest, DirectoryRecordsStandInIdentifierOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> added;  // name below VIDEO_TS, identifier
    std::vector<const char*> written;
  };
  const Case cases[] = {
      {"name before extension, padded with spaces",
       {{"A-B.VOB", "A-B.VOB"}, {"A.VOB", "A.VOB"}, {"AB.VOB", "AB.VOB"}, {"A_.BUP", "A_.BUP"}, {"A.IFO", "A.IFO"}},
       {"A.IFO", "A.VOB", "A-B.VOB", "AB.VOB", "A_.BUP"}},
      {"a DVD-Video folder added in DVD-Video order",
       {{"VIDEO_TS.IFO", "VIDEO_TS.IFO"},
        {"VIDEO_TS.VOB", "VIDEO_TS.VOB"},
        {"VIDEO_TS.BUP", "VIDEO_TS.BUP"},
        {"VTS_01_0.IFO", "VTS_01_0.IFO"},
        {"VTS_01_1.VOB", "VTS_01_1.VOB"},
        {"VTS_01_2.VOB", "VTS_01_2.VOB"},
        {"VTS_01_0.BUP", "VTS_01_0.BUP"}},
       {"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB",
        "VTS_01_2.VOB"}},
      {"shortened names among folders and files",
       {{"Very Long Name.vob", "VERY L~1.VOB"},
        {"VERY\\", "VERY"},
        {"VERY.VOB", "VERY.VOB"},
        {"VER\\", "VER"},
        {"Very Long Name Two.vob", "VERY L~2.VOB"}},
       {"VER", "VERY", "VERY.VOB", "VERY L~1.VOB", "VERY L~2.VOB"}},
  };
  std::string source = folder_ / "source";
  WriteFile(source, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder builder = NewBuilder();
    ASSERT_TRUE(builder->SetImagePath(image_.c_str()));
    ASSERT_TRUE(builder->StartImage("L"));
    for (const auto& [name, identifier] : c.added)
      ASSERT_TRUE(builder->AddFile((std::string("VIDEO_TS\\") + name).c_str(), source.c_str())) << name;
    ASSERT_TRUE(builder->Layout());
    int sector = 300;
    for (const auto& [name, identifier] : c.added)
      ASSERT_TRUE(builder->SetFileExtent((std::string("VIDEO_TS\\") + name).c_str(), sector++)) << name;
    MakeImage(image_, 320);
    ASSERT_TRUE(builder->WriteIsoStructures());

    auto listing = IsoListing(image_);
    const std::vector<std::string> written(c.written.begin(), c.written.end());
    EXPECT_EQ(RecordIdentifiers(ReadAll(image_), listing["/VIDEO_TS"].first, listing["/VIDEO_TS"].second), written);
    EXPECT_EQ(IsoinfoEntries(image_, "/VIDEO_TS/"), written);
    // Each file keeps the sector it was given.
    sector = 300;
    for (const auto& [name, identifier] : c.added) {
      bool folder = std::string(name).back() == '\\';
      if (!folder) {
        EXPECT_EQ(listing[std::string("/VIDEO_TS/") + identifier].first, sector) << name;
      }
      ++sector;
    }
  }
}

// ECMA-119 6.9.1: path table records by level, then by parent directory number, then by
// identifier; each directory's number is its record's place, and the directories lie in
// that order (6.8.1). isoinfo -p reads the table.
TEST_F(IsoBridgeTest, PathTableRunsByLevelThenParentThenIdentifier) {
  ASSERT_TRUE(builder_->StartImage("L"));  // VIDEO_TS, then AUDIO_TS
  for (const char* path : {"ZETA\\A\\DEEP\\", "ZETA\\B\\", "MID\\X\\DEEP\\", "MID\\Y\\", "MID\\X-1\\", "ALPHA\\"})
    ASSERT_TRUE(builder_->AddFile(path, "")) << path;
  ASSERT_TRUE(builder_->Layout());
  MakeImage(image_, 300);
  ASSERT_TRUE(builder_->WriteIsoStructures());

  struct Record {
    std::string identifier;
    unsigned parent;
    std::string path;
  };
  const std::vector<Record> expected = {
      {std::string(1, '\0'), 1, ""},  // 1
      {"ALPHA", 1, "/ALPHA"},         // 2
      {"AUDIO_TS", 1, "/AUDIO_TS"},   // 3
      {"MID", 1, "/MID"},             // 4
      {"VIDEO_TS", 1, "/VIDEO_TS"},   // 5
      {"ZETA", 1, "/ZETA"},           // 6
      {"X", 4, "/MID/X"},             // 7
      {"X-1", 4, "/MID/X-1"},         // 8
      {"Y", 4, "/MID/Y"},             // 9
      {"A", 6, "/ZETA/A"},            // 10
      {"B", 6, "/ZETA/B"},            // 11
      {"DEEP", 7, "/MID/X/DEEP"},     // 12
      {"DEEP", 10, "/ZETA/A/DEEP"},   // 13
  };
  std::vector<std::uint8_t> image = ReadAll(image_);
  const std::uint8_t* pvd = image.data() + 16 * kSector;
  const std::uint8_t* table = image.data() + bytes::GetLe32(pvd, 140) * kSector;
  const std::size_t tableBytes = bytes::GetLe32(pvd, 132);
  auto listing = IsoListing(image_);
  std::vector<std::uint32_t> extents;
  std::size_t at = 0;
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(expected[n].path);
    ASSERT_LT(at, tableBytes);
    std::size_t length = table[at];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + at + 8), length), expected[n].identifier);
    EXPECT_EQ(bytes::GetLe16(table, at + 6), expected[n].parent);
    extents.push_back(bytes::GetLe32(table, at + 2));
    if (n > 0) {
      EXPECT_EQ(static_cast<long>(extents.back()), listing[expected[n].path].first);
      EXPECT_GT(extents.back(), extents[n - 1]);
    }
    at += 8 + length + (length & 1);
  }
  EXPECT_EQ(at, tableBytes);
  EXPECT_EQ(extents[0], bytes::GetLe32(pvd, 156 + 2));  // the root record's extent

  // isoinfo -p prints "number: parent extent(hex) identifier".
  std::istringstream lines(Shell("isoinfo -p -i " + image_));
  std::vector<std::pair<unsigned, std::string>> read;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, identifier;
    unsigned parent = 0;
    if (fields >> number >> parent && number.back() == ':') {
      std::string extent;
      fields >> extent >> identifier;
      read.emplace_back(parent, identifier);
    }
  }
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t n = 1; n < expected.size(); ++n)
    EXPECT_EQ(read[n], std::make_pair(expected[n].parent, expected[n].identifier)) << n + 1;
}

TEST_F(IsoBridgeTest, RecordsThatFillASectorExactlyPushTheLastOneToTheNext) {
  ASSERT_TRUE(builder_->StartImage("L"));
  std::string source = folder_ / "source";
  WriteFile(source, 1);
  // 68 bytes of "." and "..", then 55 records of 36 bytes end exactly at 2048.
  for (int n = 0; n < 55; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", n);
    ASSERT_TRUE(builder_->AddFile((std::string("AUDIO_TS\\") + name).c_str(), source.c_str()));
  }
  ASSERT_TRUE(builder_->Layout());
  MakeImage(image_, 400);
  ASSERT_TRUE(builder_->WriteIsoStructures());
  auto listing = IsoListing(image_);
  EXPECT_EQ(listing.count("/AUDIO_TS/F00"), 1u);
  EXPECT_EQ(listing.count("/AUDIO_TS/F54"), 1u);
  EXPECT_EQ(listing["/AUDIO_TS"].second, 2 * 2048);
  std::vector<std::uint8_t> image = ReadAll(image_);
  const std::uint8_t* directory = image.data() + listing["/AUDIO_TS"].first * kSector;
  EXPECT_EQ(directory[2048 - 36], 0);  // the 55th record is not at the sector's end ...
  EXPECT_EQ(directory[2048], 36);      // ... but at the next sector's start
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(directory + 2048 + 33), 3), "F54");  // the last by name
}

TEST_F(IsoBridgeTest, RefusedTreesAndPaths) {
  ASSERT_TRUE(builder_->StartImage("L"));
  std::string source = folder_ / "source";
  WriteFile(source, 1);
  // A component longer than its 260-byte field, a source that is missing or a folder.
  EXPECT_FALSE(builder_->AddFile((std::string(260, 'D') + "\\F").c_str(), source.c_str()));
  EXPECT_FALSE(builder_->AddFile(("VIDEO_TS\\" + std::string(260, 'F')).c_str(), source.c_str()));
  EXPECT_FALSE(builder_->AddFile("VIDEO_TS\\MISSING.VOB", (folder_ / "missing").c_str()));
  EXPECT_FALSE(builder_->AddFile("VIDEO_TS\\FOLDER.VOB", folder_.Path().c_str()));
  EXPECT_TRUE(builder_->AddFile("VIDEO_TS\\HERE.VOB", source.c_str()));
  EXPECT_FALSE(builder_->SetFileExtent("NO_DIR\\HERE.VOB", 300));
  EXPECT_TRUE(boxes_.Saw("内存中没找到这个目录!"));
  EXPECT_FALSE(builder_->SetFileExtent("VIDEO_TS\\MISSING.VOB", 300));
  EXPECT_TRUE(builder_->SetFileExtent("VIDEO_TS\\HERE.VOB", 300));
  EXPECT_TRUE(builder_->Layout());

  // A 70-character long name does not fit its record.
  std::string longName(66, 'n');
  longName += ".vob";
  ASSERT_TRUE(builder_->AddFile(("VIDEO_TS\\" + longName).c_str(), source.c_str()));
  boxes_.Clear();
  EXPECT_FALSE(builder_->Layout());
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "文件名太长:\n" + longName);
  EXPECT_EQ(boxes_.Boxes()[0].caption, "error");
}

TEST_F(IsoBridgeTest, StructuresThatWouldReachTheAnchorAreRefused) {
  ASSERT_TRUE(builder_->StartImage("L"));
  std::string source = folder_ / "source";
  WriteFile(source, 1);
  // 46-byte records, 44 to a sector: 8,200 of them need 187 sectors from 72 on.
  for (int n = 0; n < 8200; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.VOB", n);
    ASSERT_TRUE(builder_->AddFile((std::string("VIDEO_TS\\") + name).c_str(), source.c_str()));
  }
  EXPECT_FALSE(builder_->Layout());
  EXPECT_EQ(boxes_.Boxes().size(), 1u);
}

TEST_F(IsoBridgeTest, LabelIsCutToItsFieldWithoutSplittingACharacter) {
  // 31 ASCII bytes, then a two-byte character of code page 936 that would need bytes 32 and 33.
  std::string label = std::string(31, 'A') + "\xD6\xD0";
  ASSERT_TRUE(builder_->StartImage(label.c_str()));
  ASSERT_TRUE(builder_->Layout());
  MakeImage(image_, 80);
  ASSERT_TRUE(builder_->WriteIsoStructures());
  std::vector<std::uint8_t> image = ReadAll(image_);
  const std::uint8_t* pvd = image.data() + 16 * kSector;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32), std::string(31, 'A') + ' ');
}

// ECMA-119 8.4: the descriptor's identifiers are a- and d-characters padded with spaces
// (7.4.3), never with zero bytes; its four dates are 16 digits and a zone offset (8.4.26.1),
// all zeros for a date not given. isoinfo -d reads the identifiers as their text alone.
TEST_F(IsoBridgeTest, DescriptorIdentifiersArePaddedWithSpacesAndDatesAreDigits) {
  ASSERT_TRUE(builder_->StartImage("MY_DISC"));
  ASSERT_TRUE(builder_->Layout());
  MakeImage(image_, 80);
  ASSERT_TRUE(builder_->WriteIsoStructures());
  std::vector<std::uint8_t> image = ReadAll(image_);
  const std::uint8_t* pvd = image.data() + 16 * kSector;
  const auto field = [&](std::size_t offset, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(pvd + offset), width);
  };
  const auto padded = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
  const struct {
    const char* name;
    std::size_t offset, width;
    const char* text;
  } identifiers[] = {
      {"system", 8, 32, ""},          {"volume", 40, 32, "MY_DISC"},
      {"volume set", 190, 128, ""},   {"publisher", 318, 128, "Brel Talwimex image creater"},
      {"data preparer", 446, 128, "Brel Talwimex image creater"},
      {"application", 574, 128, ""},  {"copyright file", 702, 37, ""},
      {"abstract file", 739, 37, ""}, {"bibliographic file", 776, 37, ""},
  };
  for (const auto& identifier : identifiers)
    EXPECT_EQ(field(identifier.offset, identifier.width), padded(identifier.text, identifier.width)) << identifier.name;
  for (std::size_t offset : {813u, 830u, 847u, 864u}) {
    const std::string date = field(offset, 16);
    EXPECT_TRUE(std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << "date at " << offset << ": " << date;
    EXPECT_EQ(pvd[offset + 16], 0) << "zone offset at " << offset + 16;
  }
  EXPECT_EQ(field(813, 16), field(830, 16));
  EXPECT_EQ(field(813 + 14, 2), "00") << "hundredths";
  EXPECT_EQ(field(847, 16), std::string(16, '0')) << "no expiration date";

  if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  const std::string info = Shell("isoinfo -d -i " + image_);
  EXPECT_NE(info.find("Volume id: MY_DISC\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Publisher id: Brel Talwimex image creater\n"), std::string::npos) << info;
  EXPECT_EQ(info.find('\0'), std::string::npos) << info;
}

TEST_F(IsoBridgeTest, MissingImageFileIsAFailure) {
  ASSERT_TRUE(builder_->StartImage("L"));
  ASSERT_TRUE(builder_->Layout());
  EXPECT_FALSE(builder_->WriteIsoStructures());  // the UDF side has not made the file
  EXPECT_FALSE(std::ifstream(image_).good());
}

}  // namespace
