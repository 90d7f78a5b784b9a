// The volume structures outside the file tree: every descriptor of the sector map at its
// offsets (ECMA-167 3/10, OSTA UDF 2.2), progress, and the sector output to file and recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/control.h"
#include "udf/udf_descriptor_writer.h"
#include "udf_test_support.h"

namespace {

using qm::UdfDescriptorWriter;
using qm::UdfPrimitives;
using udftest::kSector;
using udftest::Le16;
using udftest::Le32;

constexpr std::int32_t kTotal = 1000;  // N

// A writer whose volume structures for a volume of N = 1000 sectors went into a file.
class VolumeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = udftest::TestDir() / "volume.img";
    qm::udf::VolumeIdentifiers block;
    ASSERT_TRUE(UdfPrimitives::MakeVolumeIdentifiers("MY DVD", &block));
    SetIdentifiersFrom(block);
    writer_.totalSectors = kTotal;
    writer_.imageFile = std::fopen(path_.string().c_str(), "wb");
    ASSERT_NE(writer_.imageFile, nullptr);
    ASSERT_TRUE(writer_.WriteVolumeStructures());
    std::fclose(writer_.imageFile);
    writer_.imageFile = nullptr;
    image_ = udftest::ReadFile(path_);
  }

  void SetIdentifiersFrom(const qm::udf::VolumeIdentifiers& block) {
    std::memcpy(writer_.logicalVolumeIdentifier, block.bytes + 20, 128);
    std::memcpy(writer_.volumeIdentifier, block.bytes + 148, 32);
    std::memcpy(writer_.volumeSetIdentifier, block.bytes + 180, 128);
    std::memcpy(writer_.fileSetIdentifier, block.bytes + 308, 32);
  }

  const std::uint8_t* Sector(std::size_t n) const { return image_.data() + n * kSector; }

  bool SectorIsZero(std::size_t n, std::size_t from = 0) const {
    for (std::size_t i = from; i < kSector; ++i)
      if (Sector(n)[i] != 0) return false;
    return true;
  }

  void ExpectTag(std::size_t n, std::uint32_t id, std::uint32_t serial, std::size_t length, std::uint32_t location) {
    SCOPED_TRACE("descriptor at sector " + std::to_string(n));
    udftest::ExpectTag(Sector(n), id, serial, length, location);
    EXPECT_TRUE(SectorIsZero(n, length)) << "zero after the descriptor";
  }

  void ExpectCharspec(const std::uint8_t* at) {
    EXPECT_EQ(at[0], 0);
    EXPECT_EQ(std::memcmp(at + 1, "OSTA Compressed Unicode", 23), 0);
    for (int i = 24; i < 64; ++i) EXPECT_EQ(at[i], 0);
  }

  void ExpectRegid(const std::uint8_t* at, std::uint8_t flags, const char* identifier,
                   const std::vector<std::uint8_t>& suffix) {
    EXPECT_EQ(at[0], flags);
    std::uint8_t text[23] = {};
    std::memcpy(text, identifier, std::strlen(identifier));
    EXPECT_EQ(std::memcmp(at + 1, text, 23), 0) << identifier;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(at[24 + i], i < suffix.size() ? suffix[i] : 0) << identifier;
  }

  std::filesystem::path path_;
  UdfDescriptorWriter writer_;
  std::vector<std::uint8_t> image_;
};

TEST_F(VolumeImage, SectorMapOfTheVolumePart) {
  ASSERT_EQ(image_.size(), 262 * kSector) << "sectors 0 to P - 1, nothing more";
  const struct {
    std::size_t sector;
    std::uint8_t type;
    const char* identifier;
  } recognition[] = {{16, 1, "CD001"}, {17, 255, "CD001"}, {18, 0, "BEA01"}, {19, 0, "NSR02"}, {20, 0, "TEA01"}};
  for (const auto& r : recognition) {
    SCOPED_TRACE(r.identifier);
    EXPECT_EQ(Sector(r.sector)[0], r.type);
    EXPECT_EQ(std::memcmp(Sector(r.sector) + 1, r.identifier, 5), 0);
    EXPECT_EQ(Sector(r.sector)[6], 1);
    EXPECT_TRUE(SectorIsZero(r.sector, 7));
  }
  const std::pair<std::size_t, std::size_t> gaps[] = {{0, 16},   {21, 32},   {38, 48},  {54, 64},
                                                      {66, 256}, {257, 262}};
  for (const auto& [first, end] : gaps)
    for (std::size_t n = first; n < end; ++n) EXPECT_TRUE(SectorIsZero(n)) << "sector " << n;
}

TEST_F(VolumeImage, EveryDescriptorTaggedAtItsSector) {
  const struct {
    std::size_t sector;
    std::uint32_t id, serial;
    std::size_t length;
    int sequenceNumber;  // −1: none
  } descriptors[] = {
      {32, 1, 1, 512, 0}, {33, 4, 1, 512, 1}, {34, 5, 1, 512, 2}, {35, 6, 1, 446, 3}, {36, 7, 0, 124, 4},
      {37, 8, 0, 512, -1}, {48, 1, 1, 512, 0}, {49, 4, 1, 512, 5}, {50, 5, 1, 512, 6}, {51, 6, 1, 446, 7},
      {52, 7, 0, 124, 8}, {53, 8, 0, 512, -1}, {64, 9, 1, 134, -1}, {65, 8, 0, 512, -1}, {256, 2, 0, 512, -1},
  };
  for (const auto& d : descriptors) {
    ExpectTag(d.sector, d.id, d.serial, d.length, static_cast<std::uint32_t>(d.sector));
    if (d.sequenceNumber >= 0) {
      EXPECT_EQ(Le32(Sector(d.sector) + 16), static_cast<std::uint32_t>(d.sequenceNumber));
    }
  }
  EXPECT_EQ(Le16(Sector(36) + 10), 108u) << "unallocated space descriptor CRC length";
  EXPECT_EQ(Le32(Sector(36) + 20), 0u);
  EXPECT_TRUE(SectorIsZero(37, 16)) << "terminator: tag only";
}

TEST_F(VolumeImage, PrimaryVolumeDescriptorsShareOneRecordingTime) {
  for (std::size_t n : {32u, 48u}) {
    SCOPED_TRACE(n);
    const std::uint8_t* d = Sector(n);
    EXPECT_EQ(Le32(d + 20), 0u);
    EXPECT_EQ(std::memcmp(d + 24, "\x08MY DVD", 7), 0);
    EXPECT_EQ(d[24 + 31], 7);
    EXPECT_EQ(Le16(d + 56), 1u);
    EXPECT_EQ(Le16(d + 58), 1u);
    EXPECT_EQ(Le16(d + 60), 2u);
    EXPECT_EQ(Le16(d + 62), 2u);
    EXPECT_EQ(Le32(d + 64), 1u);
    EXPECT_EQ(Le32(d + 68), 1u);
    EXPECT_EQ(std::memcmp(d + 72, "\x08" "3DEDCC4B___RQT__", 17), 0);
    EXPECT_EQ(d[72 + 127], 17);
    ExpectCharspec(d + 200);
    ExpectCharspec(d + 264);
    EXPECT_EQ(Le16(d + 376), udftest::LocalTypeAndZone());
    ExpectRegid(d + 388, 0, "*Spruce Technologies", {});
  }
  EXPECT_EQ(std::memcmp(Sector(32) + 376, Sector(48) + 376, 12), 0);
  EXPECT_EQ(std::memcmp(Sector(32) + 376, Sector(64) + 16, 12), 0) << "the integrity descriptor's time";
}

TEST_F(VolumeImage, ImplementationUseAndPartitionDescriptors) {
  for (std::size_t n : {33u, 49u}) {
    const std::uint8_t* d = Sector(n);
    ExpectRegid(d + 20, 0, "*UDF LV Info", {0x02, 0x01});
    ExpectCharspec(d + 52);
    EXPECT_EQ(std::memcmp(d + 116, "\x08MY DVD", 7), 0);
    EXPECT_EQ(d[116 + 127], 7);
    for (std::size_t info : {244u, 280u, 316u}) {
      EXPECT_EQ(d[info], 8);
      EXPECT_EQ(d[info + 35], 1);
    }
    ExpectRegid(d + 352, 0, "*Spruce Technologies", {});
  }
  for (std::size_t n : {34u, 50u}) {
    const std::uint8_t* d = Sector(n);
    EXPECT_EQ(Le16(d + 20), 1u);
    EXPECT_EQ(Le16(d + 22), 0u);
    ExpectRegid(d + 24, 2, "+NSR02", {});
    EXPECT_EQ(Le32(d + 184), 1u);
    EXPECT_EQ(Le32(d + 188), 262u);
    EXPECT_EQ(Le32(d + 192), static_cast<std::uint32_t>(kTotal - 550)) << "N - 550 sectors";
    ExpectRegid(d + 196, 0, "*Spruce Technologies", {});
  }
}

TEST_F(VolumeImage, LogicalVolumeDescriptorsWithTheirIntegrityExtents) {
  const struct {
    std::size_t sector;
    std::uint32_t integrityBytes;
  } volumes[] = {{35, 2 * 2048}, {51, 16 * 2048}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.sector);
    const std::uint8_t* d = Sector(v.sector);
    ExpectCharspec(d + 20);
    EXPECT_EQ(std::memcmp(d + 84, "\x08MY DVD", 7), 0);
    EXPECT_EQ(Le32(d + 212), 2048u);
    ExpectRegid(d + 216, 0, "*OSTA UDF Compliant", {0x02, 0x01, 0x03});
    EXPECT_EQ(Le32(d + 248), 4096u) << "file set descriptor sequence";
    EXPECT_EQ(Le32(d + 252), 0u);
    EXPECT_EQ(Le16(d + 256), 0u);
    EXPECT_EQ(Le32(d + 264), 6u);
    EXPECT_EQ(Le32(d + 268), 1u);
    ExpectRegid(d + 272, 0, "*Spruce Technologies", {});
    EXPECT_EQ(Le32(d + 432), v.integrityBytes);
    EXPECT_EQ(Le32(d + 436), 64u);
    const std::uint8_t map[6] = {1, 6, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d + 440, map, 6), 0);
  }
}

TEST_F(VolumeImage, IntegrityDescriptorAndAnchor) {
  const std::uint8_t* d = Sector(64);
  EXPECT_EQ(Le32(d + 28), 1u) << "close";
  for (int i = 32; i < 72; ++i) EXPECT_EQ(d[i], 0) << "next extent and contents use, byte " << i;
  EXPECT_EQ(Le32(d + 72), 1u);
  EXPECT_EQ(Le32(d + 76), 46u);
  EXPECT_EQ(Le32(d + 80), 0u) << "free space: the partition is written full";
  EXPECT_EQ(Le32(d + 84), static_cast<std::uint32_t>(kTotal - 262 - 288)) << "size: the partition length";
  ExpectRegid(d + 88, 0, "*Spruce Technologies", {4, 5});
  EXPECT_EQ(Le32(d + 120), 0u);
  EXPECT_EQ(Le32(d + 124), 2u);
  // UDF 1.02 2.2.6.4: the revisions of the volume's domain (the domain identifiers' 1.02).
  EXPECT_EQ(Le16(d + 128), 0x0102u);
  EXPECT_EQ(Le16(d + 130), 0x0102u);
  EXPECT_EQ(Le16(d + 132), 0x0102u);

  const std::uint8_t* anchor = Sector(256);
  EXPECT_EQ(Le32(anchor + 16), 32768u);
  EXPECT_EQ(Le32(anchor + 20), 32u);
  EXPECT_EQ(Le32(anchor + 24), 32768u);
  EXPECT_EQ(Le32(anchor + 28), 48u);
}

TEST_F(VolumeImage, TheIsoTerminatorStaysWhenSector16IsReplaced) {
  std::FILE* file = std::fopen(path_.string().c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::uint8_t descriptor[kSector];
  std::memset(descriptor, 0x5A, sizeof descriptor);
  std::fseek(file, 16 * kSector, SEEK_SET);
  std::fwrite(descriptor, 1, sizeof descriptor, file);
  std::fclose(file);
  image_ = udftest::ReadFile(path_);
  EXPECT_EQ(Sector(17)[0], 255);
  EXPECT_EQ(std::memcmp(Sector(17) + 1, "CD001\x01", 6), 0);
}

struct ProgressCall {
  std::int32_t percent;
  std::int32_t mode;
  const char* text;
};
std::vector<ProgressCall> progressCalls;
bool progressAnswer = true;

bool QM_CALL RecordProgress(std::int32_t percent, std::int32_t mode, const char* text) {
  progressCalls.push_back({percent, mode, text});
  return progressAnswer;
}

// Progress comes before every run. An answer of false stops the write that reported it:
// nothing reaches the image file, no error is printed (it is no failure of the file), and
// the write fails, so that the image's writer stops there.
TEST(UdfSectorOutput, ProgressBeforeEveryRunAndAFalseAnswerStopsTheWriteQuietly) {
  const auto path = udftest::TestDir() / "progress.img";
  UdfDescriptorWriter writer;
  writer.totalSectors = 1000;
  writer.progress = RecordProgress;
  writer.imageFile = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(writer.imageFile, nullptr);
  progressCalls.clear();
  progressAnswer = true;
  std::uint8_t sector[kSector] = {};
  ASSERT_TRUE(writer.WriteDescriptor(500, sector, 512, "test"));
  ASSERT_EQ(progressCalls.size(), 1u);
  EXPECT_EQ(progressCalls[0].percent, 49);
  EXPECT_EQ(progressCalls[0].mode, 1);
  EXPECT_EQ(writer.PercentOf(999), 97);
  EXPECT_EQ(writer.PercentOf(0), 0);

  progressAnswer = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writer.ZeroSectors(501, 570));
  EXPECT_FALSE(writer.WriteVolumeStructures());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  progressAnswer = true;
  EXPECT_EQ(progressCalls.size(), 3u) << "each stops at its first report";
  std::fclose(writer.imageFile);
  writer.imageFile = nullptr;
  EXPECT_EQ(udftest::ReadFile(path).size(), 501 * kSector) << "nothing written after the answer";

  writer.totalSectors = 0;
  EXPECT_EQ(writer.PercentOf(5), 0) << "no volume size yet: no division by zero";
}

TEST(UdfSectorOutput, ZeroRunsAndDescriptorsLandAtTheirSectors) {
  const auto path = udftest::TestDir() / "runs.img";
  UdfDescriptorWriter writer;
  writer.totalSectors = 100;
  writer.imageFile = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(writer.imageFile, nullptr);
  std::vector<std::uint8_t> stream = udftest::Pattern(5000, 3);
  ASSERT_TRUE(writer.ZeroSectors(0, 70));
  ASSERT_TRUE(writer.WriteDescriptor(70, stream.data(), 5000, "stream"));
  std::fclose(writer.imageFile);
  writer.imageFile = nullptr;
  const std::vector<std::uint8_t> image = udftest::ReadFile(path);
  ASSERT_EQ(image.size(), 73 * kSector);
  for (std::size_t i = 0; i < 70 * kSector; ++i) ASSERT_EQ(image[i], 0) << i;
  EXPECT_EQ(std::memcmp(image.data() + 70 * kSector, stream.data(), 5000), 0);
  for (std::size_t i = 70 * kSector + 5000; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << "padding " << i;
}

TEST(UdfSectorOutput, AFullDeviceFailsTheWriteAndTheProcessGoesOn) {
  UdfDescriptorWriter writer;
  writer.totalSectors = 1000;
  writer.imageFile = std::fopen("/dev/full", "wb");
  ASSERT_NE(writer.imageFile, nullptr);
  std::setvbuf(writer.imageFile, nullptr, _IONBF, 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writer.WriteVolumeStructures());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("error writing zero: "), std::string::npos) << out;
}

class DriveOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    qm_set_clock_instant(1);
    // The DVD job's drive output: its sector writer on the drive manager.
    sectors_.Use(&drive_);
    writer_.driveOutput = qm::SectorWriter::WriteDvdSectors;
    writer_.driveOutputContext = &sectors_;
    writer_.totalSectors = 1000;
    writer_.driveBufferSize = 8192;
  }
  void TearDown() override { qm_set_clock_instant(0); }
  bool Write(std::uint32_t sector = 300) {
    sectors_.SetBufferBytes(writer_.driveBufferSize);
    testing::internal::CaptureStdout();
    const bool written = writer_.WriteSectorsToDrive(sector, data_, 2, "DATE");
    stdout_ = testing::internal::GetCapturedStdout();
    return written;
  }

  udftest::SectorDrive drive_;
  qm::SectorWriter sectors_{qm::kDvdWriteRetries};
  UdfDescriptorWriter writer_;
  std::uint8_t data_[2 * kSector] = {};
  std::string stdout_;
};

TEST_F(DriveOutput, WritesTheRunAndPrintsItsFirstSector) {
  EXPECT_TRUE(Write(300));
  ASSERT_EQ(drive_.writes.size(), 1u);
  EXPECT_EQ(drive_.writes[0].block, 300u);
  EXPECT_EQ(drive_.writes[0].count, 2u);
  EXPECT_EQ(stdout_, "300\n");
  EXPECT_EQ(drive_.levelReadings, 0);
}

TEST_F(DriveOutput, RetriesOnceTheBufferHasDrainedBelowHalf) {
  drive_.failures = 2;
  drive_.levels = {8000, 6000, 4095, 7000, 5000, 100};
  EXPECT_TRUE(Write());
  EXPECT_EQ(drive_.writes.size(), 3u);
  EXPECT_EQ(drive_.levelReadings, 6) << "each wait ends below 4096 bytes";
}

TEST_F(DriveOutput, AFailureAfterTheBufferWasSeenEmptyIsFinal) {
  drive_.failures = -1;
  drive_.levels = {8000, 0};
  EXPECT_FALSE(Write());
  EXPECT_EQ(drive_.writes.size(), 2u);
}

TEST_F(DriveOutput, AnUnreadableBufferCountsAsEmpty) {
  drive_.failures = -1;
  drive_.lastLevel = -1;
  EXPECT_FALSE(Write()) << "the write that keeps failing must end";
  EXPECT_EQ(drive_.writes.size(), 2u);
  EXPECT_EQ(drive_.levelReadings, 1);
}

TEST_F(DriveOutput, EndsWhenTheBufferSizeIsUnknownAndTheBufferEmpty) {
  writer_.driveBufferSize = 0;
  drive_.failures = -1;
  drive_.lastLevel = 0;
  EXPECT_FALSE(Write());
  EXPECT_EQ(drive_.writes.size(), 2u);
}

TEST_F(DriveOutput, GivesUpOnABufferThatNeverDrains) {
  drive_.failures = -1;
  drive_.lastLevel = 8000;
  EXPECT_FALSE(Write());
  EXPECT_EQ(drive_.writes.size(), 2u);
  EXPECT_EQ(drive_.levelReadings, 60000) << "a minute of 1 ms polls";
}

TEST_F(DriveOutput, AFalseProgressAnswerSendsNothing) {
  progressCalls.clear();
  progressAnswer = false;
  writer_.progress = RecordProgress;
  EXPECT_FALSE(Write(300));
  progressAnswer = true;
  EXPECT_EQ(progressCalls.size(), 1u);
  EXPECT_TRUE(drive_.writes.empty());
  EXPECT_EQ(stdout_, "") << "no sector number for a write that was not sent";
}

TEST_F(DriveOutput, NoDriveOutputNoWrite) {
  writer_.driveOutput = nullptr;
  EXPECT_FALSE(Write());
  sectors_.Use(nullptr);
  writer_.driveOutput = qm::SectorWriter::WriteDvdSectors;
  EXPECT_FALSE(Write()) << "a sector writer on no drive manager";
  EXPECT_TRUE(drive_.writes.empty());
}

TEST(UdfAnchor, TheClosingAnchorAtTheLastSector) {
  UdfDescriptorWriter writer;
  std::uint8_t d[kSector] = {};
  writer.MakeAnchor(d, kTotal - 1, 32, 16, 48, 16);
  udftest::ExpectTag(d, 2, 0, 512, static_cast<std::uint32_t>(kTotal - 1));
  EXPECT_EQ(Le32(d + 16), 32768u);
  EXPECT_EQ(Le32(d + 20), 32u);
  EXPECT_EQ(Le32(d + 24), 32768u);
  EXPECT_EQ(Le32(d + 28), 48u);
  for (std::size_t i = 32; i < kSector; ++i) EXPECT_EQ(d[i], 0) << i;
}

}  // namespace
