// A job's own folder on Windows: beside the program (whose path GetModuleFileNameA gives with
// backslashes), made anew, its files made exclusively, all of it removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/job_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsJobFolder, TheFolderIsMadeBesideTheProgramAndGoesWithItsFiles) {
  const std::string program = _pgmptr;  // the C library's copy of the program's path
  const std::string programFolder = program.substr(0, program.find_last_of('\\') + 1);
  ASSERT_FALSE(programFolder.empty()) << program;

  std::string folder;
  {
    qm::platform::JobFolder job;
    const std::string image = job.NewFile("h.iso", 260);
    ASSERT_FALSE(image.empty());
    folder = job.Path();
    EXPECT_EQ(folder.rfind(programFolder + "qm-job-", 0), 0u) << folder;
    EXPECT_EQ(image, folder + "h.iso");
    EXPECT_TRUE(fs::is_regular_file(image));
    EXPECT_EQ(job.NewFile("h.iso", 260), "");  // never a file that is there already

    qm::platform::JobFolder other;  // another job at once: a folder of its own
    const std::string second = other.NewFile("h.iso", 260);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(other.Path(), folder);
  }
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
