// Replacing a file by a move and creating a file exclusively, as the system does them on
// Windows: msvcrt's rename() does not replace, and its fopen() ignores "x".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win_file.h"

namespace {

namespace fs = std::filesystem;

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm_files_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Path(const char* name) const { return (folder_ / name).string(); }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

TEST_F(WindowsFiles, AMoveThatReplacesTakesThePlaceOfTheFileThere) {
  const std::string from = Path("new.udf.part"), to = Path("new.udf");
  Write(from, "the new copy");
  Write(to, "an earlier copy");
  EXPECT_TRUE(win::MoveFileExA(from.c_str(), to.c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(to), "the new copy");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(WindowsFiles, AMoveWithoutReplacingLeavesBothFiles) {
  const std::string from = Path("a"), to = Path("b");
  Write(from, "first");
  Write(to, "second");
  EXPECT_FALSE(win::MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(Read(from), "first");
  EXPECT_EQ(Read(to), "second");
  EXPECT_TRUE(win::MoveFileExA(from.c_str(), Path("c").c_str(), 0));
  EXPECT_EQ(Read(Path("c")), "first");
}

TEST_F(WindowsFiles, ANewFileIsNeverOneThatIsThere) {
  const std::string planted = Path("copy.udf.part");
  Write(planted, "not ours");
  EXPECT_EQ(win::CreateNewFileStream(planted.c_str()), nullptr);
  EXPECT_EQ(Read(planted), "not ours");

  const std::string fresh = Path("copy.udf.part-2");
  std::FILE* file = win::CreateNewFileStream(fresh.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite("ours\n\n", 1, 6, file), 6u);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(Read(fresh), "ours\n\n");  // binary: no carriage returns added
}

}  // namespace
