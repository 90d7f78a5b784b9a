// Test support for the UDF writer: a scratch folder per test process, readers of image
// sectors and little-endian fields, and a stand-in drive manager that records what the writer
// sends to the recorder and can put it into an image file.
#ifndef QM_TESTS_UDF_UDF_TEST_SUPPORT_H
#define QM_TESTS_UDF_UDF_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drives/drive_manager.h"
#include "drives/sector_writer.h"
#include "tests/vcd/fixtures.h"
#include "udf/udf_primitives.h"
#include "udf/udf_tree_node.h"

namespace udftest {

namespace fs = std::filesystem;

// Files, fields and tools as the Video-CD image tests read them.
using vcdtest::HaveTool;
using vcdtest::Le16;
using vcdtest::Le32;
using vcdtest::ReadFile;
using vcdtest::RunAndCapture;
using vcdtest::WriteFile;

constexpr std::size_t kSector = 2048;

// A scratch folder of this test process, made exclusively and removed at exit.
inline const fs::path& ScratchDir() {
  struct Dir {
    fs::path path;
    Dir() {
      std::string pattern = (fs::temp_directory_path() / "qm_udf_test_XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  };
  static Dir dir;
  return dir.path;
}

// A fresh sub-folder of the scratch folder for one test.
inline fs::path TestDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = ScratchDir() / (std::string(info->test_suite_name()) + "." + info->name());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir;
}

// `size` bytes that differ from file to file.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : data) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

inline std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32); }

// The type-and-zone field of a timestamp taken now: type 1 (local time) and the machine's
// offset from UTC in minutes, 12-bit two's complement (ECMA-167 1/7.3.1).
inline std::uint32_t LocalTypeAndZone() {
  const std::time_t now = std::time(nullptr);
#if defined(_WIN32)
  // No tm_gmtoff: the UTC time read as local time lies the offset before now.
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  utc.tm_isdst = -1;
  const long offset = static_cast<long>(now - std::mktime(&utc));
#else
  std::tm local{};
  ::localtime_r(&now, &local);
  const long offset = local.tm_gmtoff;
#endif
  return 0x1000u | (static_cast<std::uint32_t>(offset / 60) & 0x0FFFu);
}

// Checks the descriptor tag at `d` (ECMA-167 3/7.2): identifier, version 2, checksum over
// bytes 0–3 and 5–15, serial, CRC and CRC length over the `length`-byte descriptor, location.
inline void ExpectTag(const std::uint8_t* d, std::uint32_t id, std::uint32_t serial, std::size_t length,
                      std::uint32_t location) {
  EXPECT_EQ(Le16(d), id);
  EXPECT_EQ(Le16(d + 2), 2u) << "descriptor version";
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  EXPECT_EQ(d[4], sum % 256) << "tag checksum";
  EXPECT_EQ(d[5], 0);
  EXPECT_EQ(Le16(d + 6), serial);
  EXPECT_EQ(Le16(d + 10), length - 16) << "CRC length";
  EXPECT_EQ(Le16(d + 8), qm::UdfPrimitives::Crc16Ccitt(d + 16, static_cast<int>(length - 16), 0)) << "CRC";
  EXPECT_EQ(Le32(d + 12), location);
}

// A tree the test owns: nodes made by CreateUdfTreeNode, freed with the tree.
class Tree {
 public:
  Tree() : root_(qm::CreateUdfTreeNode(true, "", "")) {}
  ~Tree() { qm::FreeUdfTree(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  qm::UdfTreeNode* Root() const { return root_; }
  qm::UdfTreeNode* Directory(qm::UdfTreeNode* parent, const std::string& name, const std::string& source = "") {
    return Add(parent, true, name, source);
  }
  qm::UdfTreeNode* File(qm::UdfTreeNode* parent, const std::string& name, const std::string& source) {
    return Add(parent, false, name, source);
  }

 private:
  qm::UdfTreeNode* Add(qm::UdfTreeNode* parent, bool directory, const std::string& name, const std::string& source) {
    qm::UdfTreeNode* node = qm::CreateUdfTreeNode(directory, name.c_str(), source.c_str());
    EXPECT_NE(node, nullptr) << name;
    if (node != nullptr) {
      EXPECT_TRUE(qm::AppendUdfChild(parent, node));
    }
    return node;
  }
  qm::UdfTreeNode* root_;
};

// A drive manager that takes WRITE (10) commands: each write's block and count is recorded;
// the data goes into an image file when one is named. Writes fail while `failures` > 0 (or
// always, with failures < 0); GetBufferBytesInUse answers from `levels`, then `lastLevel`.
class SectorDrive final : public qm::DriveManagerInterface {
 public:
  struct Write {
    std::uint32_t block;
    std::uint32_t count;
    std::vector<std::uint8_t> data;
  };

  std::vector<Write> writes;       // every attempt, successful or not
  int failures = 0;
  std::vector<std::int32_t> levels;
  std::int32_t lastLevel = 0;
  int levelReadings = 0;
  std::FILE* image = nullptr;  // not owned
  std::vector<std::uint8_t> sense;  // {key, ASC, ASCQ} of every refused write; empty: none
  bool lastRefused = false;

  qm::ComponentBase* Destroy(std::uint32_t) override { return this; }
  void QM_CALL AddRef() override {}
  std::int32_t QM_CALL Release() override { return 0; }
  bool QM_CALL Init() override { return true; }
  bool QM_CALL SelfTest() override { return false; }
  bool QM_CALL AddDeviceClass(std::uint32_t) override { return false; }
  bool QM_CALL CloseSession(bool) override { return false; }
  bool QM_CALL SetSpeed(std::uint32_t, bool) override { return false; }
  bool QM_CALL SelectDrive(std::uint32_t) override { return false; }
  bool QM_CALL ReadToc(std::uint8_t*, std::uint32_t, std::uint32_t) override { return false; }
  bool QM_CALL ReadBlocks(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t) override { return false; }
  bool QM_CALL ReadCdRaw(std::uint32_t, std::uint32_t, std::uint8_t*) override { return false; }
  bool QM_CALL WriteSectors(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                            std::uint32_t blockSize) override {
    EXPECT_EQ(blockSize, kSector);
    writes.push_back({block, count, std::vector<std::uint8_t>(buffer, buffer + count * blockSize)});
    lastRefused = failures != 0;
    if (failures != 0) {
      if (failures > 0) --failures;
      return false;
    }
    if (image != nullptr) {
      std::fseek(image, static_cast<long>(block * kSector), SEEK_SET);
      std::fwrite(buffer, kSector, count, image);
    }
    return true;
  }
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t*) override { return 0; }
  bool QM_CALL SynchronizeCache() override { return false; }
  bool QM_CALL EnumerateDrives() override { return false; }
  bool QM_CALL TestUnitReady() override { return false; }
  bool QM_CALL WaitUntilReady(qm::KeepWaiting) override { return false; }
  bool QM_CALL Erase(bool) override { return false; }
  std::uint32_t QM_CALL EraseDrive(std::uint32_t, bool) override { return 0; }
  std::uint32_t QM_CALL GetMediaType() override { return 0x11; }
  bool QM_CALL FormatUnit() override { return false; }
  bool QM_CALL TestWrite() override { return false; }
  bool QM_CALL ReserveTrack(std::uint32_t) override { return false; }
  bool QM_CALL ReadTrackInfo(std::uint8_t*, std::uint32_t) override { return false; }
  bool QM_CALL CloseTrack() override { return false; }
  bool QM_CALL SetWriteParameters(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) override {
    return false;
  }
  std::int32_t QM_CALL GetNextWritableAddress() override { return 0; }
  std::int32_t QM_CALL GetBufferBytesInUse() override {
    const std::size_t at = static_cast<std::size_t>(levelReadings++);
    return at < levels.size() ? levels[at] : lastLevel;
  }
  std::int32_t QM_CALL GetBufferBytesFree() override { return 0; }
  std::uint32_t QM_CALL GetFreeSpace() override { return 0; }
  bool QM_CALL GetDriveInfo(std::uint32_t, qm::DriveInfo*) override { return false; }
  std::uint32_t QM_CALL GetDiscKind() override { return 0; }
  std::uint32_t QM_CALL GetSessionLayout(qm::SessionLayout*) override { return 0; }
  bool QM_CALL SendDvdTimestamp() override { return false; }
  bool QM_CALL SendOpc() override { return false; }
  std::uint32_t QM_CALL GetFreeBlocks() override { return 0; }
  bool QM_CALL DescribeMedium(qm::MediumInfo*, qm::MediumTrack*) override { return false; }
  bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) override {
    if (!lastRefused || sense.size() != 3) return false;
    std::copy(sense.begin(), sense.end(), keyAscAscq);
    return true;
  }
  bool QM_CALL WaitUntilReadyFor(qm::KeepWaitingFor, void*) override { return false; }
  bool QM_CALL GetDriveIdentity(std::uint32_t, char*, std::uint32_t) override { return false; }
  bool QM_CALL DescribeDrive(std::uint32_t, qm::DriveCapabilities*) override { return false; }
};

}  // namespace udftest

#endif
