// The DVD image producer on its own, with a drive manager that records every write: the
// UDF tree it builds from paths, and how the image sectors reach the disc.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvdjob/dvd_image_producer.h"
#include "tests/support/stack.h"
#include "tests/udf/udf_test_support.h"

namespace {

using qm::DvdImageProducer;
using qm::UdfTreeNode;
using qm::testing::ScratchFolder;
using udftest::SectorDrive;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

UdfTreeNode* Child(const UdfTreeNode* node, int i) { return node->children.items[i]; }

class ImageProducerTest : public ::testing::Test {
 protected:
  // The producer's drive output as the DVD job gives it: a sector writer on the drive manager.
  void SetUp() override {
    sectors_.Use(&drive_);
    producer_.writer.driveOutput = qm::SectorWriter::WriteDvdSectors;
    producer_.writer.driveOutputContext = &sectors_;
    std::ofstream(folder_ / "ifo", std::ios::binary) << std::string(3 * 2048, 'i');
  }

  ScratchFolder folder_{"producer"};
  SectorDrive drive_;
  qm::SectorWriter sectors_{qm::kDvdWriteRetries};
  DvdImageProducer producer_;
};

TEST_F(ImageProducerTest, PathsMakeDirectoriesOnceAndFilesInOrder) {
  UdfTreeNode* root = producer_.Root();
  std::string source = folder_ / "ifo";
  ASSERT_TRUE(producer_.AddPath(root, "VIDEO_TS\\", ""));
  ASSERT_TRUE(producer_.AddPath(root, "VIDEO_TS\\", ""));
  ASSERT_EQ(root->children.count, 1);
  EXPECT_EQ(Child(root, 0)->isDirectory, 1);
  EXPECT_EQ(Child(root, 0)->children.count, 0);
  ASSERT_TRUE(producer_.AddPath(root, "VIDEO_TS\\VTS_01_0.IFO", source.c_str()));
  EXPECT_EQ(Child(root, 0)->children.count, 1);
  ASSERT_TRUE(producer_.AddPath(root, "A\\B\\C.VOB", source.c_str()));
  UdfTreeNode* a = Child(root, 1);
  UdfTreeNode* b = Child(a, 0);
  UdfTreeNode* c = Child(b, 0);
  EXPECT_STREQ(a->name, "A");
  EXPECT_STREQ(b->name, "B");
  EXPECT_STREQ(c->name, "C.VOB");
  for (const UdfTreeNode* node : {a, b, c}) EXPECT_EQ(std::string(node->sourcePath), source);
  EXPECT_EQ(producer_.FindChildDirectory(root, "A"), a);
  EXPECT_EQ(producer_.FindChildDirectory(root, "a"), nullptr);  // names match byte for byte
  EXPECT_EQ(producer_.FindChildDirectory(b, "C.VOB"), nullptr);  // a file is no directory
  // Names and sources that do not fit their 260-byte fields add nothing.
  EXPECT_FALSE(producer_.AddPath(root, ("D\\" + std::string(260, 'n')).c_str(), source.c_str()));
  EXPECT_FALSE(producer_.AddPath(root, (std::string(260, 'd') + "\\N").c_str(), source.c_str()));
  EXPECT_FALSE(producer_.AddPath(root, "D\\N", ("/" + std::string(260, 's')).c_str()));
  EXPECT_EQ(root->children.count, 2);
}

TEST_F(ImageProducerTest, CopyAndDiscGetTheSameSectorsFromSectorZero) {
  ASSERT_TRUE(producer_.AddPath(producer_.Root(), "VIDEO_TS\\X.IFO", (folder_ / "ifo").c_str()));
  ASSERT_TRUE(producer_.BuildImage("LABEL"));
  std::vector<std::uint8_t> image = ReadFile(producer_.ImagePath());
  ASSERT_EQ(image.size() % 2048, 0u);
  std::size_t sectors = image.size() / 2048;
  producer_.copyImage = producer_.recordDisc = true;
  std::string copy = folder_ / "copy.img";
  std::ofstream(copy) << "replaced";
  ASSERT_TRUE(producer_.BurnImage(copy.c_str()));
  EXPECT_EQ(ReadFile(copy), image);
  ASSERT_EQ(drive_.writes.size(), sectors);  // one sector per command
  for (std::size_t i = 0; i < sectors; ++i) {
    EXPECT_EQ(drive_.writes[i].block, i);
    EXPECT_EQ(drive_.writes[i].count, 1u);
    EXPECT_TRUE(std::equal(drive_.writes[i].data.begin(), drive_.writes[i].data.end(), image.begin() + i * 2048));
  }
  std::string working = producer_.ImagePath();
  producer_.RemoveImage();
  EXPECT_FALSE(std::ifstream(working).good());
}

TEST_F(ImageProducerTest, AFailedBufferReadingEndsTheRetry) {
  ASSERT_TRUE(producer_.AddPath(producer_.Root(), "VIDEO_TS\\X.IFO", (folder_ / "ifo").c_str()));
  ASSERT_TRUE(producer_.BuildImage("LABEL"));
  producer_.recordDisc = true;
  producer_.writer.driveBufferSize = 1 << 20;
  sectors_.SetBufferBytes(producer_.writer.driveBufferSize);
  drive_.failures = -1;                    // every write fails
  drive_.levels = {1 << 20, 1 << 20, -1};  // full, full, then the reading fails
  drive_.lastLevel = 1 << 20;
  EXPECT_FALSE(producer_.BurnImage(nullptr));
  // The first write, and one more after the failed reading; nothing after that.
  EXPECT_EQ(drive_.writes.size(), 2u);
  EXPECT_EQ(drive_.levelReadings, 3);
}

TEST_F(ImageProducerTest, AMissingImageOrCopyFolderFails) {
  producer_.copyImage = true;
  EXPECT_FALSE(producer_.BurnImage((folder_ / "copy.img").c_str()));  // no image built yet
  ASSERT_TRUE(producer_.BuildImage("LABEL"));
  EXPECT_FALSE(producer_.BurnImage((folder_ / "no/such/folder/copy.img").c_str()));
  EXPECT_TRUE(drive_.writes.empty());
}

}  // namespace
