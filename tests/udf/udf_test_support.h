// Test support for the UDF writer: a scratch folder per test process, readers of image
// sectors and little-endian fields, and a stand-in drive manager that records what the writer
// sends to the recorder and can put it into an image file.
#ifndef QM_TESTS_UDF_UDF_TEST_SUPPORT_H
#define QM_TESTS_UDF_UDF_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "udf/udf_tree_node.h"

namespace udftest {

namespace fs = std::filesystem;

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

inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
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

inline std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
inline std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32); }

// The type-and-zone field of a timestamp taken now: type 1 (local time) and the machine's
// offset from UTC in minutes, 12-bit two's complement (ECMA-167 1/7.3.1).
inline std::uint32_t LocalTypeAndZone() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return 0x1000u | (static_cast<std::uint32_t>(local.tm_gmtoff / 60) & 0x0FFFu);
}

inline bool HaveTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string RunAndCapture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    ::pclose(pipe);
  }
  return out;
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
};

}  // namespace udftest

#endif
