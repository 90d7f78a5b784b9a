// qmburn dvd with DVD-Videos authored as real discs are: menus in the video manager and in
// the title sets, 99 title sets, NTSC with two audio and two subtitle streams, title VOBs
// in several parts. Each is recorded with the installed qmburn and read back whole by
// independent readers: lsdvd, dvdbackup, 7z, udfinfo, isoinfo and libdvdread, the library
// players are built on.
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace qm::testing {
// Names the recipe in the test's name.
void PrintTo(const DvdVideoRecipe& recipe, std::ostream* out) { *out << recipe.name; }
}  // namespace qm::testing

namespace {

using qm::testing::DvdVideoRecipe;
using qm::testing::HaveTool;
using qm::testing::ReadFile;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;
using Listing = std::map<std::string, std::pair<long, long>>;

// Menus in the video manager and in both title sets, two titles in each set.
const DvdVideoRecipe kMenus{.name = "menus", .titleSets = 2, .titlesPerSet = 2, .vmgMenu = true, .titleSetMenus = true};
// 99 title sets, the most a DVD-Video holds: VIDEO_TS's directories span several sectors on
// both sides.
const DvdVideoRecipe kSets99{.name = "sets99", .titleSets = 99, .vmgMenu = true, .titleSetMenus = true, .seconds = 0.5};
// NTSC, two audio and two subtitle streams, a title set menu but none in the video manager.
const DvdVideoRecipe kNtsc{
    .name = "ntsc", .ntsc = true, .titlesPerSet = 2, .titleSetMenus = true, .audioStreams = 2, .subtitleStreams = 2};
// The title VOBs of each set in three files, as a title of over 1 GiB is.
const DvdVideoRecipe kParts{
    .name = "parts", .titleSets = 2, .vmgMenu = true, .titleSetMenus = true, .titleVobParts = 3, .seconds = 2.0};

// libdvdread's notices would otherwise go to the test's output.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// The UDF side as libdvdread finds each file: "/VIDEO_TS/NAME" → (first sector, bytes).
Listing UdfListing(const std::string& image, const std::vector<std::string>& names) {
  Listing listing;
  dvd_logger_cb logger{Quiet};
  dvd_reader_t* reader = DVDOpen2(nullptr, &logger, image.c_str());
  if (reader == nullptr) return listing;
  for (const std::string& name : names) {
    std::string path = "/VIDEO_TS/" + name;
    std::uint32_t size = 0;
    if (std::uint32_t sector = UDFFindFile(reader, path.c_str(), &size); sector != 0) listing[path] = {sector, size};
  }
  DVDClose(reader);
  return listing;
}

// lsdvd -x from the first title on: every title, chapter, cell, audio and subtitle stream
// with its length and attributes (the disc title is the volume label, unknown for a folder).
std::string LsdvdTitles(const std::string& disc) {
  std::string titles;
  std::istringstream lines(Shell("lsdvd -x " + disc + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);)
    if (!titles.empty() || line.rfind("Title: ", 0) == 0) titles += line + "\n";
  return titles;
}

class DvdDiscsTest : public ::testing::TestWithParam<DvdVideoRecipe> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor", "spumux", "lsdvd", "dvdbackup", "7z", "udfinfo", "isoinfo"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo(GetParam());
    ASSERT_FALSE(videoTs_.empty()) << "ffmpeg, spumux or dvdauthor failed on " << GetParam().name;
    for (const auto& entry : fs::directory_iterator(videoTs_)) names_.push_back(entry.path().filename());
    work_ = std::make_unique<ScratchFolder>("discs-" + GetParam().name);
    image_ = *work_ / "d.iso";
    int status = -1;
    std::string output =
        qm::testing::RunInstalledQmburn(work_->Path(), "dvd --quiet --image d.iso " + Parent(), &status);
    ASSERT_EQ(status, 0) << output;
  }

  std::string Parent() const { return fs::path(videoTs_).parent_path().string(); }

  // Every file of the folder, as `reader` copied it into `folder`/VIDEO_TS, equals its source.
  void ExpectCopies(const std::string& reader, const std::string& folder) {
    for (const std::string& name : names_)
      EXPECT_TRUE(ReadFile(folder + "/VIDEO_TS/" + name) == ReadFile(videoTs_ + "/" + name)) << reader << ": " << name;
  }

  std::string videoTs_;
  std::vector<std::string> names_;
  std::unique_ptr<ScratchFolder> work_;
  std::string image_;
};

TEST_P(DvdDiscsTest, ReadersFindEveryTitleStreamAndFile) {
  std::string titles = LsdvdTitles(image_);
  EXPECT_NE(titles, "");
  EXPECT_EQ(titles, LsdvdTitles(Parent()));

  int status = -1;
  std::string output = Shell("dvdbackup -M -n DISC -i " + image_ + " -o " + (*work_ / "mirror"), &status);
  EXPECT_EQ(status, 0) << output;
  ExpectCopies("dvdbackup -M", *work_ / "mirror/DISC");
  output = Shell("cd " + work_->Path() + " && 7z x -oseven d.iso", &status);
  EXPECT_EQ(status, 0) << output;
  ExpectCopies("7z x", *work_ / "seven");
  EXPECT_TRUE(fs::is_directory(*work_ / "seven/AUDIO_TS"));

  std::string udf = Shell("udfinfo " + image_, &status);
  EXPECT_EQ(status, 0) << udf;
  EXPECT_EQ(udf.find("Warning"), std::string::npos) << udf;
  EXPECT_NE(udf.find("numfiles=" + std::to_string(names_.size()) + "\n"), std::string::npos) << udf;
}

// Both file systems name the same sectors for every file, and those are the sectors the
// IFOs give: players find menus and titles by the IFOs' addresses.
TEST_P(DvdDiscsTest, BothSidesPutEveryFileWhereItsIfoSays) {
  Listing iso = qm::testing::IsoListing(image_);
  Listing udf = UdfListing(image_, names_);
  ASSERT_EQ(udf.size(), names_.size());
  for (const auto& [path, extent] : udf) {
    ASSERT_EQ(iso.count(path), 1u) << path;
    EXPECT_EQ(iso[path], extent) << path << ": the ISO extent against the UDF one";
  }
  EXPECT_EQ(qm::testing::IfoAddressFaults(image_, udf), "");
}

// UDF 2.2.6.4: the integrity descriptor names the UDF revision a reader needs. A DVD-Video is
// UDF 1.02, as its domain identifiers say, and players read UDF 1.02.
TEST(DvdDiscUdfTest, TheIntegrityDescriptorAsksForTheRevisionOfTheDomain) {
  for (const char* tool : {"ffmpeg", "dvdauthor", "spumux", "udfinfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string videoTs = qm::testing::MakeDvdVideo(kMenus);
  ASSERT_FALSE(videoTs.empty());
  ScratchFolder work("discs-revision");
  int status = -1;
  std::string output = qm::testing::RunInstalledQmburn(work.Path(), "dvd --quiet --image d.iso " + videoTs, &status);
  ASSERT_EQ(status, 0) << output;
  std::string udf = Shell("udfinfo " + (work / "d.iso"));
  EXPECT_NE(udf.find("\nudfrev=1.02\n"), std::string::npos) << udf;
  EXPECT_NE(udf.find("\nudfwriterev=1.02\n"), std::string::npos) << udf;
}

INSTANTIATE_TEST_SUITE_P(Authored, DvdDiscsTest, ::testing::Values(kMenus, kSets99, kNtsc, kParts),
                         [](const ::testing::TestParamInfo<DvdVideoRecipe>& info) { return info.param.name; });

}  // namespace
