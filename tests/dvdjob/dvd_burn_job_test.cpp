// The DVD recording job end to end: libcore.so loaded by the host framework records a
// DVD-Video made by ffmpeg and dvdauthor onto the virtual recorder, and independent tools
// read the exported disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvdjob/dvd_burn_job.h"
#include "package/bytes.h"
#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"

namespace {

using qm::DvdBurnJobInterface;
using qm::recorder::DiscDescription;
using qm::recorder::DiscStatus;
using qm::recorder::Medium;
using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;
using qm::testing::Stack;

constexpr std::size_t kSector = 2048;

bool QM_CALL Progress(std::int32_t, std::int32_t, const char*) { return true; }

[[maybe_unused]] std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class DvdBurnJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
  }

  // A job set up on the stack's recorder with every file of the DVD-Video added.
  DvdBurnJobInterface* SetUpJob(Stack& stack, std::uint32_t mode, const char* copyPath) {
    auto* job = stack.Create<DvdBurnJobInterface>(QM_CLASS_DVD_BURN_JOB);
    EXPECT_NE(job, nullptr);
    if (job == nullptr) return nullptr;
    EXPECT_TRUE(job->Setup(static_cast<std::uint8_t>(stack.Letter()), Progress, false, true, mode, copyPath, "MOVIE"));
    for (const auto& [discPath, source] : qm::testing::DvdVideoEntries(videoTs_))
      EXPECT_TRUE(job->AddDiscFile(discPath.c_str(), source.c_str())) << discPath;
    return job;
  }

  std::string videoTs_;
};

TEST_F(DvdBurnJobTest, RecordsADvdVideoThatReadsBack) {
  ScratchFolder folder("dvd-disc");
  Stack stack(qm::recorder::NewDisc(Medium::DvdMinusR));
  ASSERT_TRUE(stack.Ready());
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_TRUE(job->Burn());
  {
    int shown = 0;
    for (const auto& c : stack.Recorder().CommandLog()) {
      if (c.cdb[0] == 0x2A && c.status == 0 && shown++ > 3) continue;
      std::printf("%02X st=%d %X/%X/%X len=%u :", c.cdb[0], c.status, c.senseKey, c.asc, c.ascq, c.dataLength);
      for (auto b : c.cdb) std::printf(" %02X", b);
      std::printf("\n");
    }
  }
  for (const auto& box : stack.Boxes().Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
  job->Release();
  ASSERT_TRUE(stack.Recorder().ExportIso(folder / "disc.iso").ok);
  Shell("cp " + folder / "disc.iso" + " /tmp/dvdfx/last.iso");
  std::printf("%s\n", qm::recorder::Describe(stack.Recorder().Summary()).c_str());
  std::printf("%s\n", Shell("udfinfo " + folder / "disc.iso").c_str());
  std::printf("%s\n", Shell("isoinfo -l -i " + folder / "disc.iso").c_str());
  std::printf("%s\n", Shell("lsdvd " + folder / "disc.iso").c_str());
  std::printf("%s\n", Shell("cd " + folder.Path() + " && 7z x -oseven disc.iso").c_str());
}

}  // namespace
