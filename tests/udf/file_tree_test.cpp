// The file tree: placement of entries, identifier streams and data; the file set descriptor,
// file entries with their extended attributes and file identifier descriptors at their
// offsets (ECMA-167 4/14.1, 4/14.4, 4/14.9, 4/14.10; OSTA UDF 3.3.4).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "udf/udf_image_writer.h"
#include "udf_test_support.h"

namespace {

using qm::UdfImageWriter;
using qm::UdfPrimitives;
using qm::UdfTreeNode;
using udftest::kSector;
using udftest::Le16;
using udftest::Le32;
using udftest::Le64;

constexpr std::uint32_t P = 262;

// One file identifier descriptor read back from a stream.
struct Fid {
  std::uint32_t tagLocation;
  std::uint8_t characteristics;
  std::uint32_t icbBlock;
  std::vector<std::uint8_t> identifier;
  std::size_t length;
};

class TreeImage : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = udftest::TestDir(); }

  std::string Source(const std::string& name, std::size_t size) {
    const auto path = dir_ / name;
    udftest::WriteFile(path, udftest::Pattern(size, static_cast<std::uint32_t>(size)));
    return path.string();
  }

  bool Write(const char* label = "LABEL") {
    writer_.root = tree_.Root();
    image_path_ = dir_ / "h.udf";
    const bool written = writer_.WriteImage(image_path_.string().c_str(), label);
    if (writer_.imageFile != nullptr) {
      std::fclose(writer_.imageFile);
      writer_.imageFile = nullptr;
    }
    image_ = udftest::ReadFile(image_path_);
    return written;
  }

  const std::uint8_t* Sector(std::size_t n) const {
    EXPECT_LT(n * kSector, image_.size());
    return image_.data() + n * kSector;
  }

  // Tags of the file tree carry serial 0.
  static void ExpectDescriptorTag(const std::uint8_t* d, std::uint32_t id, std::size_t length, std::uint32_t location) {
    udftest::ExpectTag(d, id, 0, length, location);
  }

  // The identifiers of the stream that starts at `sector` and is `size` bytes long.
  std::vector<Fid> ReadStream(std::size_t sector, std::size_t size) {
    std::vector<Fid> fids;
    const std::uint8_t* stream = Sector(sector);
    for (std::size_t at = 0; at < size;) {
      const std::uint8_t* f = stream + at;
      const std::size_t lengthOfName = f[19];
      const std::size_t length = static_cast<std::size_t>(UdfPrimitives::Pad4(static_cast<int>(38 + lengthOfName)));
      const auto block = static_cast<std::uint32_t>(sector + at / kSector - P);
      ExpectDescriptorTag(f, 257, length, block);
      EXPECT_EQ(Le16(f + 16), 1u) << "file version";
      EXPECT_EQ(Le32(f + 20), 2048u);
      EXPECT_EQ(Le16(f + 28), 0u);
      EXPECT_EQ(Le16(f + 36), 0u) << "L_IU";
      fids.push_back({Le32(f + 12), f[18], Le32(f + 24), std::vector<std::uint8_t>(f + 38, f + 38 + lengthOfName),
                      length});
      at += length;
    }
    return fids;
  }

  static std::vector<std::uint8_t> Ident(const std::string& name) {
    std::vector<std::uint8_t> bytes = {8};
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
  }

  std::filesystem::path dir_;
  std::filesystem::path image_path_;
  udftest::Tree tree_;
  UdfImageWriter writer_;
  std::vector<std::uint8_t> image_;
};

TEST_F(TreeImage, PlacementOfTheDvdVideoExample) {
  UdfTreeNode* audio = tree_.Directory(tree_.Root(), "AUDIO_TS");
  UdfTreeNode* video = tree_.Directory(tree_.Root(), "VIDEO_TS");
  UdfTreeNode* ifo = tree_.File(video, "VIDEO_TS.IFO", Source("ifo", 12288));
  UdfTreeNode* vob = tree_.File(video, "VIDEO_TS.VOB", Source("vob", 5000));
  UdfTreeNode* bup = tree_.File(video, "VIDEO_TS.BUP", Source("bup", 12288));
  ASSERT_TRUE(Write());

  EXPECT_EQ(writer_.DirectoryStreamSize(tree_.Root()), 136);
  EXPECT_EQ(writer_.DirectoryStreamSize(video), 40 + 3 * 52);
  EXPECT_EQ(audio->firstSector, 267);
  EXPECT_EQ(video->firstSector, 269);
  EXPECT_EQ(ifo->firstSector, 273) << "the first data after c = 272";
  EXPECT_EQ(ifo->endSector, 273 + 6 + 1);
  EXPECT_EQ(vob->firstSector, 280);
  EXPECT_EQ(vob->endSector, 280 + 3 + 1);
  EXPECT_EQ(bup->firstSector, 284);
  EXPECT_EQ(bup->endSector, 291);
  EXPECT_EQ(writer_.nextFree, 291);
  EXPECT_EQ(writer_.totalSectors, 291 + 287);
  EXPECT_EQ(image_.size(), 273 * kSector) << "the image ends with sector c";

  const std::vector<Fid> root = ReadStream(265, 136);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].characteristics, 10) << "parent entry";
  EXPECT_EQ(root[0].icbBlock, 2u) << "the root's parent entry names the root";
  EXPECT_TRUE(root[0].identifier.empty());
  EXPECT_EQ(root[1].characteristics, 2);
  EXPECT_EQ(root[1].icbBlock, 266 - P);
  EXPECT_EQ(root[1].identifier, Ident("AUDIO_TS"));
  EXPECT_EQ(root[2].icbBlock, 268 - P);
  EXPECT_EQ(root[2].identifier, Ident("VIDEO_TS"));

  const std::vector<Fid> audioStream = ReadStream(267, 40);
  ASSERT_EQ(audioStream.size(), 1u);
  EXPECT_EQ(audioStream[0].icbBlock, 2u);

  const std::vector<Fid> videoStream = ReadStream(269, 196);
  ASSERT_EQ(videoStream.size(), 4u);
  EXPECT_EQ(videoStream[0].icbBlock, 2u) << "VIDEO_TS's parent entry names the root's file entry";
  const char* names[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(videoStream[1 + i].characteristics, 0);
    EXPECT_EQ(videoStream[1 + i].icbBlock, 270 + static_cast<std::uint32_t>(i) - P);
    EXPECT_EQ(videoStream[1 + i].identifier, Ident(names[i]));
  }

  const struct {
    std::size_t sector;
    std::uint8_t fileType;
    std::uint64_t size;
    std::uint32_t dataBlock;
  } entries[] = {{264, 4, 136, 3},          {266, 4, 40, 267 - P},   {268, 4, 196, 269 - P},
                 {270, 5, 12288, 273 - P}, {271, 5, 5000, 280 - P}, {272, 5, 12288, 284 - P}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.sector);
    const std::uint8_t* d = Sector(e.sector);
    ExpectDescriptorTag(d, 261, 316, static_cast<std::uint32_t>(e.sector - P));
    EXPECT_EQ(d[16 + 11], e.fileType);
    EXPECT_EQ(Le64(d + 56), e.size);
    EXPECT_EQ(Le64(d + 64), (e.size + 2047) / 2048);
    EXPECT_EQ(Le32(d + 308), e.size);
    EXPECT_EQ(Le32(d + 312), e.dataBlock);
  }
}

TEST_F(TreeImage, FileSetDescriptorAndTheZeroSectorAfterIt) {
  tree_.Directory(tree_.Root(), "VIDEO_TS");
  ASSERT_TRUE(Write("MY DVD"));
  const std::uint8_t* d = Sector(262);
  ExpectDescriptorTag(d, 256, 512, 0);
  EXPECT_EQ(Le16(d + 16), udftest::LocalTypeAndZone());
  EXPECT_EQ(Le16(d + 28), 3u);
  EXPECT_EQ(Le16(d + 30), 3u);
  EXPECT_EQ(Le32(d + 32), 1u);
  EXPECT_EQ(Le32(d + 36), 1u);
  EXPECT_EQ(Le32(d + 40), 0u);
  EXPECT_EQ(Le32(d + 44), 0u);
  EXPECT_EQ(std::memcmp(d + 49, "OSTA Compressed Unicode", 23), 0);
  EXPECT_EQ(std::memcmp(d + 112, "\x08MY DVD", 7), 0);
  EXPECT_EQ(d[112 + 127], 7);
  EXPECT_EQ(std::memcmp(d + 241, "OSTA Compressed Unicode", 23), 0);
  EXPECT_EQ(std::memcmp(d + 304, "\x08MY DVD", 7), 0);
  EXPECT_EQ(d[304 + 31], 7);
  EXPECT_EQ(Le32(d + 400), 2048u);
  EXPECT_EQ(Le32(d + 404), 2u) << "root ICB";
  EXPECT_EQ(Le16(d + 408), 0u);
  EXPECT_EQ(d[416], 0);
  EXPECT_EQ(std::memcmp(d + 417, "*OSTA UDF Compliant", 19), 0);
  const std::uint8_t suffix[8] = {2, 1, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d + 440, suffix, 8), 0);
  for (std::size_t i = 448; i < kSector; ++i) EXPECT_EQ(d[i], 0) << i;
  for (std::size_t i = 0; i < kSector; ++i) EXPECT_EQ(Sector(263)[i], 0) << i;
}

TEST_F(TreeImage, FileEntryFieldsAndExtendedAttributes) {
  UdfTreeNode* video = tree_.Directory(tree_.Root(), "VIDEO_TS");
  tree_.File(video, "VTS_01_0.IFO", Source("a", 100));
  ASSERT_TRUE(Write());
  const std::uint8_t* d = Sector(266);  // root 264, stream 265, VIDEO_TS 266, its stream 267, file 268
  const std::uint8_t icb[20] = {0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0x30, 0x02};
  EXPECT_EQ(std::memcmp(d + 16, icb, 20), 0);
  EXPECT_EQ(Le32(d + 36), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(d + 40), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(d + 44), 0x14A5u);
  EXPECT_EQ(Le16(d + 48), 3u);
  EXPECT_EQ(Le32(d + 108), 1u);
  EXPECT_EQ(std::memcmp(d + 129, "*Spruce Technologies", 20), 0);
  EXPECT_EQ(Le32(d + 168), 132u);
  EXPECT_EQ(Le32(d + 172), 8u);

  const std::uint8_t* area = d + 176;
  ExpectDescriptorTag(area, 262, 24, 266 - P);
  EXPECT_EQ(Le32(area + 16), 24u);
  EXPECT_EQ(Le32(area + 20), 132u);
  const struct {
    std::size_t offset;
    std::uint32_t length, useLength;
    const char* identifier;
    std::uint32_t checksum;
  } attributes[] = {{24, 52, 4, "*UDF FreeEASpace", 1377}, {76, 56, 8, "*UDF DVD CGMS Info", 1353}};
  for (const auto& a : attributes) {
    SCOPED_TRACE(a.identifier);
    const std::uint8_t* at = area + a.offset;
    EXPECT_EQ(Le32(at), 2048u);
    EXPECT_EQ(at[4], 1);
    EXPECT_EQ(Le32(at + 8), a.length);
    EXPECT_EQ(Le32(at + 12), a.useLength);
    EXPECT_EQ(std::memcmp(at + 17, a.identifier, std::strlen(a.identifier)), 0);
    EXPECT_EQ(at[40], 2);
    EXPECT_EQ(at[41], 1);
    EXPECT_EQ(Le16(at + 48), a.checksum);
  }
  EXPECT_EQ(Le32(d + 308), 40u + 52u);

  const std::uint8_t* root = Sector(264);
  for (int i = 84; i < 96; ++i) EXPECT_EQ(root[i], 0) << "the root has no modification time";
  EXPECT_EQ(Le16(Sector(268) + 84), udftest::LocalTypeAndZone()) << "a file's modification time";
}

TEST_F(TreeImage, UniqueIdsInWritingOrder) {
  UdfTreeNode* a = tree_.Directory(tree_.Root(), "A");
  UdfTreeNode* b = tree_.Directory(a, "B");
  tree_.File(b, "1", Source("1", 1));
  tree_.File(a, "2", Source("2", 2));
  tree_.File(tree_.Root(), "3", Source("3", 3));
  ASSERT_TRUE(Write());
  // Root 264 (stream 265), A 266 (267), B 268 (269), file 1 270, file 2 271, file 3 272.
  const std::size_t order[] = {264, 266, 268, 270, 271, 272};
  for (std::uint64_t id = 0; id < 6; ++id) {
    EXPECT_EQ(Le16(Sector(order[id])), 261u);
    EXPECT_EQ(Le64(Sector(order[id]) + 160), id) << "sector " << order[id];
  }
  EXPECT_EQ(ReadStream(269, 40 + 40)[0].icbBlock, 266 - P) << "B's parent entry names A";
}

TEST_F(TreeImage, AnEmptyFileTakesOnlyItsSpareSector) {
  UdfTreeNode* empty = tree_.File(tree_.Root(), "EMPTY", Source("empty", 0));
  UdfTreeNode* next = tree_.File(tree_.Root(), "NEXT", Source("next", 1));
  ASSERT_TRUE(Write());
  EXPECT_EQ(empty->firstSector, 268);
  EXPECT_EQ(empty->endSector, 269);
  EXPECT_EQ(next->firstSector, 269);
  const std::uint8_t* d = Sector(266);
  EXPECT_EQ(Le64(d + 56), 0u);
  EXPECT_EQ(Le64(d + 64), 0u);
  EXPECT_EQ(Le32(d + 308), 0u);
}

// Streams of 2 and of 10 sectors (the second longer than the writer's run buffer).
class LongStream : public TreeImage, public ::testing::WithParamInterface<int> {};

TEST_P(LongStream, IdentifiersSpanningSectors) {
  const int files = GetParam();
  UdfTreeNode* big = tree_.Directory(tree_.Root(), "BIG");
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "FILE_NUMBER_%08d.VOB", i);  // 24 bytes: 64-byte identifiers
    tree_.File(big, name, Source(name, 10));
  }
  UdfTreeNode* after = tree_.Directory(tree_.Root(), "AFTER");
  ASSERT_TRUE(Write());
  const int size = writer_.DirectoryStreamSize(big);
  ASSERT_EQ(size, 40 + files * 64);
  const auto streamSectors = static_cast<std::uint32_t>((size + 2047) / 2048);
  EXPECT_EQ(big->firstSector, 267);
  EXPECT_EQ(Le32(Sector(266) + 312), 267 - P) << "the entry points to the stream's first sector";
  EXPECT_EQ(Le64(Sector(266) + 56), static_cast<std::uint64_t>(size));
  const std::vector<Fid> fids = ReadStream(267, static_cast<std::size_t>(size));
  ASSERT_EQ(fids.size(), static_cast<std::size_t>(files + 1));
  for (std::size_t i = 0; i < fids.size(); ++i) {
    const std::size_t start = i == 0 ? 0 : 40 + (i - 1) * 64;
    EXPECT_EQ(fids[i].tagLocation, 267 - P + start / kSector) << "identifier " << i;
  }
  const std::uint32_t firstEntry = 267 + streamSectors;
  EXPECT_EQ(fids[1].icbBlock, firstEntry - P) << "file entries follow the whole stream";
  EXPECT_EQ(fids[files].icbBlock, firstEntry + static_cast<std::uint32_t>(files) - 1 - P);
  EXPECT_EQ(after->firstSector, static_cast<std::int32_t>(firstEntry) + files + 1)
      << "AFTER's entry comes after BIG's file entries";
}

INSTANTIATE_TEST_SUITE_P(UdfTree, LongStream, ::testing::Values(50, 300));

TEST_F(TreeImage, NameOf254BytesFillsTheIdentifierAnd255AreRefused) {
  const std::string longest(254, 'n');
  tree_.File(tree_.Root(), longest, Source("long", 7));
  ASSERT_TRUE(Write());
  const std::vector<Fid> fids = ReadStream(265, 40 + 296);
  ASSERT_EQ(fids.size(), 2u);
  EXPECT_EQ(fids[1].identifier.size(), 255u) << "L_FI 255";
  EXPECT_EQ(fids[1].length, 296u);
  EXPECT_EQ(fids[1].identifier, Ident(longest));

  udftest::Tree tooLong;
  tooLong.File(tooLong.Root(), std::string(255, 'n'), Source("long", 7));
  UdfImageWriter writer;
  writer.root = tooLong.Root();
  const auto path = dir_ / "refused.udf";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer.WriteImage(path.string().c_str(), "LABEL"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("254 bytes"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written";
}

TEST_F(TreeImage, NonAsciiNamesAsCs0) {
  tree_.File(tree_.Root(), "\xC3\xA9t\xC3\xA9.txt", Source("latin", 3));
  tree_.File(tree_.Root(), "\xE4\xB8\xAD\xE6\x96\x87.vob", Source("cjk", 3));
  ASSERT_TRUE(Write());
  const std::vector<Fid> fids = ReadStream(265, static_cast<std::size_t>(writer_.DirectoryStreamSize(tree_.Root())));
  ASSERT_EQ(fids.size(), 3u);
  EXPECT_EQ(fids[1].identifier, (std::vector<std::uint8_t>{8, 0xE9, 't', 0xE9, '.', 't', 'x', 't'}));
  EXPECT_EQ(fids[2].identifier,
            (std::vector<std::uint8_t>{16, 0x4E, 0x2D, 0x65, 0x87, 0, '.', 0, 'v', 0, 'o', 0, 'b'}));
  EXPECT_EQ(writer_.DirectoryStreamSize(tree_.Root()), 40 + 48 + 52);
}

TEST_F(TreeImage, RefusedTreesLeaveNoImage) {
  const auto sparse = dir_ / "huge";
  { std::ofstream(sparse).put('x'); }
  std::filesystem::resize_file(sparse, std::uint64_t{1} << 31);
  const auto justBelow = dir_ / "below";
  { std::ofstream(justBelow).put('x'); }
  std::filesystem::resize_file(justBelow, (std::uint64_t{1} << 31) - 1);

  const struct {
    const char* title;
    std::string name;
    std::string source;
    const char* label;
    const char* message;
  } cases[] = {
      {"missing source", "GONE.VOB", (dir_ / "no such file").string(), "L", "source file not found"},
      {"source is a folder", "DIR.VOB", dir_.string(), "L", "source file not found"},
      {"2^31 bytes", "HUGE.VOB", sparse.string(), "L", "2^31 bytes"},
      {"label beyond U+FFFF", "A.VOB", Source("a", 1), "\xF0\x9F\x8E\xAC", "volume label"},
      {"name beyond U+FFFF", "\xF0\x9F\x8E\xAC.VOB", Source("a", 1), "L", "16-bit range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    udftest::Tree tree;
    tree.File(tree.Directory(tree.Root(), "VIDEO_TS"), c.name, c.source);
    UdfImageWriter writer;
    writer.root = tree.Root();
    const auto path = dir_ / "refused.udf";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.WriteImage(path.string().c_str(), c.label));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(path));
  }

  udftest::Tree accepted;
  UdfTreeNode* file = accepted.File(accepted.Root(), "BELOW.VOB", justBelow.string());
  UdfImageWriter writer;
  writer.root = accepted.Root();
  ASSERT_TRUE(writer.WriteImage((dir_ / "below.udf").string().c_str(), "L"));
  EXPECT_EQ(file->endSector - file->firstSector, (1 << 20) + 1);
}

// A short_ad's length has 30 bits (ECMA-167 4/14.14.1.1) and every extent but the last is a
// whole number of blocks (4/12.1): a file of 2^30 bytes or more takes extents of 2^30 − 2048
// bytes, back to back, the last with the rest; a smaller file keeps its one extent. The
// entry's allocation descriptors' length and its tag's CRC length grow by 8 per extent.
TEST_F(TreeImage, FilesOf2To30BytesOrMoreTakeSeveralExtents) {
  constexpr std::uint64_t kLongest = (std::uint64_t{1} << 30) - 2048;
  const struct {
    std::uint64_t size;
    std::vector<std::uint64_t> extents;
  } cases[] = {
      {0, {0}},
      {(std::uint64_t{1} << 30) - 1, {(std::uint64_t{1} << 30) - 1}},
      {kLongest, {kLongest}},
      {std::uint64_t{1} << 30, {kLongest, 2048}},
      {2 * kLongest + 1, {kLongest, kLongest, 1}},
      {(std::uint64_t{1} << 31) - 1, {kLongest, kLongest, 4095}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto source = dir_ / "sparse";
    { std::ofstream(source).put('x'); }
    std::filesystem::resize_file(source, c.size);
    udftest::Tree tree;
    UdfTreeNode* file = tree.File(tree.Root(), "BIG.VOB", source.string());
    UdfImageWriter writer;
    writer.root = tree.Root();
    const auto path = dir_ / "big.udf";
    ASSERT_TRUE(writer.WriteImage(path.string().c_str(), "L"));
    std::fclose(writer.imageFile);
    writer.imageFile = nullptr;
    const std::vector<std::uint8_t> image = udftest::ReadFile(path);
    ASSERT_GE(image.size(), 267 * kSector);
    const std::uint8_t* d = image.data() + 266 * kSector;  // after the root's entry (264) and stream (265)
    ExpectDescriptorTag(d, 261, 308 + 8 * c.extents.size(), 266 - P);
    EXPECT_EQ(Le64(d + 56), c.size);
    EXPECT_EQ(Le64(d + 64), (c.size + 2047) / 2048);
    EXPECT_EQ(Le32(d + 172), 8 * c.extents.size()) << "length of allocation descriptors";
    std::uint32_t block = static_cast<std::uint32_t>(file->firstSector) - P;
    for (std::size_t i = 0; i < c.extents.size(); ++i) {
      EXPECT_EQ(Le32(d + 308 + 8 * i), c.extents[i]) << "extent " << i << ": recorded and allocated, its length";
      EXPECT_EQ(Le32(d + 312 + 8 * i), block) << "extent " << i;
      block += static_cast<std::uint32_t>(c.extents[i] / 2048);
    }
    EXPECT_EQ(Le32(d + 308 + 8 * c.extents.size()), 0u) << "nothing after the last descriptor";
    EXPECT_EQ(file->endSector - file->firstSector, static_cast<std::int32_t>((c.size + 2047) / 2048 + 1));
  }
}

TEST_F(TreeImage, AShortWriteFailsTheImage) {
  tree_.File(tree_.Root(), "A", Source("a", 1));
  writer_.root = tree_.Root();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writer_.WriteImage("/dev/full", "L"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error writing"), std::string::npos);
}

TEST_F(TreeImage, AFileThatCannotBeCreated) {
  writer_.root = tree_.Root();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writer_.WriteImage((dir_ / "no such folder" / "h.udf").string().c_str(), "L"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error opening image file"), std::string::npos);
}

}  // namespace
