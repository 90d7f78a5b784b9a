// What independent readers find in a recorded DVD-Video beyond its files: the counts of
// the UDF volume's integrity descriptor, and the ISO 9660 directories' order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

class DvdReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor", "udfinfo", "isoinfo"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    int status = -1;
    std::string output = qm::testing::RunInstalledQmburn(work_->Path(), "dvd --quiet --image d.iso " + videoTs_, &status);
    ASSERT_EQ(status, 0) << output;
  }
  std::unique_ptr<ScratchFolder> work_;
  std::string videoTs_;
};

// UDF 2.2.6.4: the integrity descriptor counts the volume's files and its directories, the
// root among them. udfinfo reports both.
TEST_F(DvdReadersTest, TheIntegrityDescriptorCountsTheFilesAndDirectories) {
  const long files = std::distance(fs::directory_iterator(videoTs_), fs::directory_iterator());
  std::string info = Shell("udfinfo " + (*work_ / "d.iso") + " 2>&1");
  EXPECT_NE(info.find("numfiles=" + std::to_string(files) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("numdirs=3\n"), std::string::npos) << "the root, AUDIO_TS and VIDEO_TS:\n" << info;
}

// ECMA-119 9.3: the records of a directory stand in the order of their file identifiers.
// isoinfo -l lists them as they stand.
TEST_F(DvdReadersTest, IsoDirectoryRecordsStandInNameOrder) {
  std::istringstream listing(Shell("isoinfo -l -i " + (*work_ / "d.iso")));
  std::vector<std::string> names;
  bool inVideoTs = false;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("Directory listing of ", 0) == 0) inVideoTs = line.find("/VIDEO_TS/") != std::string::npos;
    std::size_t end = line.find_last_not_of(' ');
    std::size_t space = line.rfind(' ', end);
    if (!inVideoTs || line.find(" [") == std::string::npos || space == std::string::npos) continue;
    std::string name = line.substr(space + 1, end - space);
    if (name != "." && name != "..") names.push_back(name);
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << names.front() << " ... " << names.back();
}

}  // namespace
