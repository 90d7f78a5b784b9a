// Whole volumes read by independent tools: the image, the file data written at the sectors the
// layout assigned (through the recorder path, into an image file) and the volume's tail with
// its closing anchor, read by udfinfo (udftools) and 7z (p7zip), every file extracted and
// compared byte for byte with its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/control.h"
#include "udf/udf_image_writer.h"
#include "udf_test_support.h"

namespace {

using qm::UdfImageWriter;
using qm::UdfTreeNode;
using udftest::kSector;
namespace fs = std::filesystem;

constexpr int kRun = 31;

// The command that shows only what udfinfo writes to standard error.
std::string UdfinfoWarnings(const fs::path& image) { return "(udfinfo '" + image.string() + "' 2>&1 >/dev/null)"; }

class WholeVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = udftest::TestDir();
    fs::create_directories(dir_ / "src");
    qm_set_clock_instant(1);
  }
  void TearDown() override { qm_set_clock_instant(0); }

  // A source file of `size` bytes; `disc` is its path on the disc ("A/B/name").
  UdfTreeNode* AddFile(UdfTreeNode* parent, const std::string& name, const std::string& disc, std::size_t size) {
    const fs::path source = dir_ / "src" / std::to_string(sources_.size());
    udftest::WriteFile(source, udftest::Pattern(size, static_cast<std::uint32_t>(sources_.size() + 1)));
    sources_[disc] = source;
    return tree_.File(parent, name, source.string());
  }

  // The data of every file below `node` at its sectors: data and spare sector, in runs.
  bool WriteData(const UdfTreeNode* node) {
    for (std::int32_t i = 0; i < node->children.count; ++i) {
      const UdfTreeNode* child = node->children.items[i];
      if (child->isDirectory != 0) {
        if (!WriteData(child)) return false;
        continue;
      }
      std::vector<std::uint8_t> data = udftest::ReadFile(child->sourcePath);
      const auto sectors = static_cast<std::size_t>(child->endSector - child->firstSector);
      data.resize(sectors * kSector, 0);
      for (std::size_t at = 0; at < sectors; at += kRun) {
        const int count = static_cast<int>(std::min<std::size_t>(kRun, sectors - at));
        if (!writer_.WriteSectorsToDrive(static_cast<std::uint32_t>(child->firstSector + at),
                                         data.data() + at * kSector, count, "DATE"))
          return false;
      }
    }
    return true;
  }

  // The end of the volume after the last file's data, as the DVD image producer writes it:
  // zero sectors up to the last one, which holds the closing anchor.
  bool WriteVolumeEnd() {
    static const std::uint8_t kZeros[kRun * kSector] = {};
    const std::int32_t last = writer_.totalSectors - 1;
    for (std::int32_t sector = writer_.totalSectors - UdfImageWriter::kVolumeTail; sector < last; sector += kRun) {
      const int count = std::min(kRun, last - sector);
      if (!writer_.WriteSectorsToDrive(static_cast<std::uint32_t>(sector), kZeros, count, "zero")) return false;
    }
    std::uint8_t anchor[kSector] = {};
    writer_.MakeAnchor(anchor, last, UdfImageWriter::kMainSequence, UdfImageWriter::kSequenceSectors,
                       UdfImageWriter::kReserveSequence, UdfImageWriter::kSequenceSectors);
    return writer_.WriteSectorsToDrive(static_cast<std::uint32_t>(last), anchor, 1, "Anchor descriptor");
  }

  // Writes the image, then the file data and the volume's end through the recorder path.
  void Record(const char* label) {
    writer_.root = tree_.Root();
    image_ = dir_ / "volume.udf";
    ASSERT_TRUE(writer_.WriteImage(image_.string().c_str(), label));
    std::fclose(writer_.imageFile);
    writer_.imageFile = nullptr;
    std::FILE* disc = std::fopen(image_.string().c_str(), "r+b");
    ASSERT_NE(disc, nullptr);
    drive_.image = disc;
    sectors_.Use(&drive_);
    writer_.driveOutput = qm::SectorWriter::WriteDvdSectors;
    writer_.driveOutputContext = &sectors_;
    testing::internal::CaptureStdout();
    const bool written = WriteData(tree_.Root()) && WriteVolumeEnd();
    testing::internal::GetCapturedStdout();
    std::fclose(disc);
    ASSERT_TRUE(written);
    ASSERT_EQ(fs::file_size(image_), static_cast<std::uintmax_t>(writer_.totalSectors) * kSector);
  }

  // 7z's technical listing: the modification time of every file by its path.
  std::map<std::string, std::string> SevenZipTimes() {
    std::map<std::string, std::string> times;
    const std::string listing = udftest::RunAndCapture("7z l -slt -tudf '" + image_.string() + "'");
    std::string path;
    for (std::size_t at = 0, end; at < listing.size(); at = end + 1) {
      end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string line = listing.substr(at, end - at);
      if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
      if (line.rfind("Modified = ", 0) == 0) times[path] = line.substr(11, 19);
    }
    return times;
  }

  // Each file's time as 7z shows it is its source's last-write time on this machine's clock.
  void ExpectSevenZipShowsTheSourceTimes() {
    const std::map<std::string, std::string> times = SevenZipTimes();
    for (const auto& [disc, source] : sources_) {
      const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(source));
      const std::time_t seconds = std::chrono::system_clock::to_time_t(
          std::chrono::time_point_cast<std::chrono::system_clock::duration>(written));
      std::tm local{};
      ::localtime_r(&seconds, &local);
      char expected[32];
      std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
      const auto found = times.find(disc);
      ASSERT_NE(found, times.end()) << disc;
      EXPECT_EQ(found->second, expected) << disc;
    }
  }

  // 7z extracts the volume; every file compares equal with its source.
  void ExpectSevenZipReadsEveryFile() {
    const fs::path out = dir_ / "out";
    const std::string listing = udftest::RunAndCapture("7z l -tudf '" + image_.string() + "'");
    EXPECT_EQ(listing.find("Headers Error"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
    const std::string extract =
        udftest::RunAndCapture("7z x -y -tudf -o'" + out.string() + "' '" + image_.string() + "'");
    EXPECT_NE(extract.find("Everything is Ok"), std::string::npos) << extract;
    EXPECT_EQ(extract.find("Headers Error"), std::string::npos) << extract;
    std::size_t extracted = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) ++extracted;
    }
    EXPECT_EQ(extracted, sources_.size());
    for (const auto& [disc, source] : sources_) {
      SCOPED_TRACE(disc);
      const fs::path copy = out / fs::u8path(disc);
      ASSERT_TRUE(fs::exists(copy));
      EXPECT_TRUE(udftest::ReadFile(copy) == udftest::ReadFile(source)) << "contents differ";
    }
  }

  // udfinfo's findings go to standard error; the volume's description to standard output.
  void ExpectUdfinfoWithoutWarnings(const fs::path& image, const std::string& label) {
    const std::string warnings = udftest::RunAndCapture(UdfinfoWarnings(image));
    EXPECT_EQ(warnings, "");
    const std::string info = udftest::RunAndCapture("udfinfo '" + image.string() + "' 2>/dev/null");
    EXPECT_NE(info.find("label=" + label + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("blocks=" + std::to_string(writer_.totalSectors) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("start=256, blocks=1, type=ANCHOR"), std::string::npos) << info;
    EXPECT_NE(info.find("start=" + std::to_string(writer_.totalSectors - 1) + ", blocks=1, type=ANCHOR"),
              std::string::npos)
        << info;
  }

  fs::path dir_;
  fs::path image_;
  udftest::Tree tree_;
  UdfImageWriter writer_;
  udftest::SectorDrive drive_;
  qm::SectorWriter sectors_{qm::kDvdWriteRetries};
  std::map<std::string, fs::path> sources_;
};

TEST_F(WholeVolume, DvdVideoLayoutReadByUdfinfoAnd7z) {
  if (!udftest::HaveTool("udfinfo") || !udftest::HaveTool("7z")) GTEST_SKIP() << "udfinfo or 7z missing";
  tree_.Directory(tree_.Root(), "AUDIO_TS");
  UdfTreeNode* video = tree_.Directory(tree_.Root(), "VIDEO_TS");
  AddFile(video, "VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.IFO", 12288);
  AddFile(video, "VIDEO_TS.VOB", "VIDEO_TS/VIDEO_TS.VOB", 100000);
  AddFile(video, "VIDEO_TS.BUP", "VIDEO_TS/VIDEO_TS.BUP", 12288);
  ASSERT_NO_FATAL_FAILURE(Record("DVDVIDEO"));
  ExpectUdfinfoWithoutWarnings(image_, "DVDVIDEO");
  ExpectSevenZipReadsEveryFile();
  ExpectSevenZipShowsTheSourceTimes();

  // The same volume cut after the last file's data, with the anchor at 256 alone: both
  // readers flag it.
  const fs::path cut = dir_ / "cut.udf";
  fs::copy_file(image_, cut);
  fs::resize_file(cut, static_cast<std::uintmax_t>(writer_.nextFree) * kSector);
  EXPECT_NE(udftest::RunAndCapture(UdfinfoWarnings(cut)).find("Anchor"),
            std::string::npos);
  EXPECT_NE(udftest::RunAndCapture("7z l -tudf '" + cut.string() + "'").find("Headers Error"), std::string::npos);
}

TEST_F(WholeVolume, DeepTreeOfHundredsOfFilesWithNonAsciiNames) {
  if (!udftest::HaveTool("udfinfo") || !udftest::HaveTool("7z")) GTEST_SKIP() << "udfinfo or 7z missing";
  // Three levels of folders, 320 files of assorted sizes, names in Latin-1 and in CJK (two-byte
  // dstrings), and an empty file.
  const char* folderNames[] = {"Films", "\xC3\x89t\xC3\xA9", "\xE8\xA7\x86\xE9\xA2\x91", "Extras"};
  std::size_t made = 0;
  for (const char* top : folderNames) {
    UdfTreeNode* level1 = tree_.Directory(tree_.Root(), top);
    for (int j = 0; j < 4; ++j) {
      const std::string middle = std::string("Part ") + std::to_string(j);
      UdfTreeNode* level2 = tree_.Directory(level1, middle);
      UdfTreeNode* level3 = tree_.Directory(level2, "\xE7\xAC\xAC" + std::to_string(j));  // 第n
      for (int k = 0; k < 10; ++k) {
        const std::size_t size = (made * 7919) % 40000 + (k == 3 ? 2048 * 31 : 0);
        const std::string name = (k % 3 == 0 ? "\xE6\x96\x87\xE4\xBB\xB6" : k % 3 == 1 ? "caf\xC3\xA9" : "file") +
                                 std::string("_") + std::to_string(k) + ".vob";
        const std::string base = std::string(top) + "/" + middle;
        AddFile(level2, name, base + "/" + name, size);
        AddFile(level3, name, base + "/" + level3->name + "/" + name, size / 3 + 1);
        ++made;
      }
    }
  }
  AddFile(tree_.Root(), "EMPTY.DAT", "EMPTY.DAT", 0);
  ASSERT_GE(sources_.size(), 300u);
  ASSERT_NO_FATAL_FAILURE(Record("Ciné \xE5\xBD\xB1"));
  ExpectUdfinfoWithoutWarnings(image_, "Cin\xC3\xA9 \xE5\xBD\xB1");
  ExpectSevenZipReadsEveryFile();
}

}  // namespace
