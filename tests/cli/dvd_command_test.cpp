// qmburn dvd as a person runs it: installed into a prefix, started from a folder of its own,
// with its output, its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/dvd_video.h"
#include "tests/support/installed.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::ReadFile;
using qm::testing::HaveTool;
using qm::testing::ScratchFolder;
using qm::testing::Shell;

namespace fs = std::filesystem;

class QmburnDvdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "dvdauthor", "7z"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
    work_ = std::make_unique<ScratchFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::string Qmburn(const std::string& arguments, int* status) {
    return qm::testing::RunInstalledQmburn(work_->Path(), arguments, status);
  }
  bool Exists(const std::string& file) { return fs::exists(*work_ / file); }

  // Every file of the DVD-Video, as 7z extracts it from the image, equals its source.
  void ExpectFilesIn(const std::string& image) {
    int status = 0;
    Shell("cd " + work_->Path() + " && 7z x -oseven " + image, &status);
    ASSERT_EQ(status, 0);
    for (const auto& entry : fs::directory_iterator(videoTs_))
      EXPECT_TRUE(ReadFile(*work_ / ("seven/VIDEO_TS/" + entry.path().filename().string())) ==
                  ReadFile(entry.path()))
          << entry.path();
    fs::remove_all(*work_ / "seven");
  }

  std::unique_ptr<ScratchFolder> work_;
  std::string videoTs_;
};

TEST_F(QmburnDvdTest, WithoutARecorderTheDiscGoesToDiscIso) {
  int status = -1;
  std::string output = Qmburn("dvd " + videoTs_, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("recording onto a virtual blank DVD-R"), std::string::npos) << output;
  EXPECT_NE(output.find("100% writing the files"), std::string::npos) << output;
  EXPECT_NE(output.find("disc image written: disc.iso"), std::string::npos) << output;
  ExpectFilesIn("disc.iso");
  output = Qmburn("media --image disc.iso", &status);
  EXPECT_NE(output.find("DVD-R"), std::string::npos) << output;
  EXPECT_NE(output.find("status        complete"), std::string::npos) << output;
}

TEST_F(QmburnDvdTest, RecordsOntoEachVirtualMediumFromTheParentFolder) {
  const std::string parent = fs::path(videoTs_).parent_path().string();
  struct Case {
    const char* media;
    const char* shown;
    const char* status;
  };
  const Case cases[] = {
      {"dvd-r", "DVD-R", "complete"},
      {"dvd-rw", "DVD-RW (restricted overwrite)", "formatted"},
      {"dvd+r", "DVD+R", "appendable"},
      {"dvd+rw", "DVD+RW", "formatted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    int status = -1;
    std::string output = Qmburn(std::string("dvd --quiet --label FILM --image out.iso --media ") + c.media + " " + parent, &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "disc image written: out.iso\n");
    ExpectFilesIn("out.iso");
    const std::string descriptor = Shell("isoinfo -d -i " + (*work_ / "out.iso"));
    EXPECT_NE(descriptor.find("Volume id: FILM"), std::string::npos);
    // ECMA-119 8.4.8: the ISO volume space is the whole volume, the UDF side's closing
    // anchor in the last sector included.
    const std::string blocks = std::to_string(fs::file_size(*work_ / "out.iso") / 2048);
    EXPECT_NE(descriptor.find("Volume size is: " + blocks + "\n"), std::string::npos) << descriptor;
    EXPECT_NE(Shell("udfinfo " + (*work_ / "out.iso") + " 2>&1").find("\nblocks=" + blocks + "\n"), std::string::npos);
    output = Qmburn("media --image out.iso", &status);
    EXPECT_NE(output.find(std::string("medium        ") + c.shown + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("status        ") + c.status), std::string::npos) << output;
  }
}

// A DVD-Video copied where names are kept in lower case (video_ts/vts_01_0.ifo) is the same
// disc: it is recorded with the names in capitals, as DVD-Video has them, and a name that
// twice in different case would give one name on the disc is refused.
TEST_F(QmburnDvdTest, NamesInLowerCaseAreRecordedInCapitals) {
  const fs::path lower = fs::path(*work_ / "rip") / "video_ts";
  fs::create_directories(lower);
  for (const auto& entry : fs::directory_iterator(videoTs_)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::copy_file(entry.path(), lower / name);
  }
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image out.iso rip", &status);
  ASSERT_EQ(status, 0) << output;
  ExpectFilesIn("out.iso");
  EXPECT_EQ(Shell("lsdvd " + (*work_ / "out.iso") + " 2>/dev/null | grep -c '^Title'"), "2\n");

  fs::copy_file(lower / "vts_01_0.ifo", lower / "VTS_01_0.IFO");
  output = Qmburn("dvd --quiet --image again.iso rip", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("VTS_01_0.IFO"), std::string::npos) << output;
  EXPECT_FALSE(Exists("again.iso"));
}

// A drive that is there but cannot be opened (no permission, gone, busy) is no machine
// without a recorder: drives names it, and a recording without --drive or --image is refused
// rather than made onto a virtual disc in its place. Shown in a mount namespace whose /dev
// holds an sr0 node with no drive behind it.
TEST_F(QmburnDvdTest, ADriveThatCannotBeOpenedIsNamedAndNotReplacedByAVirtualDisc) {
  int status = -1;
  std::string probe = Shell("unshare -m sh -c 'mount -t tmpfs none /dev' 2>&1", &status);
  if (geteuid() != 0 || status != 0) GTEST_SKIP() << "cannot give a process a /dev of its own here: " << probe;
  const std::string inNamespace = "unshare -m sh -c 'mount -t tmpfs none /dev && mknod /dev/null c 1 3 && "
                                  "mknod /dev/sr0 b 11 0 && cd " + work_->Path() + " && env -u LD_LIBRARY_PATH " +
                                  qm::testing::InstalledPrefix() + "/bin/qmburn ";
  std::string output = Shell(inNamespace + "drives' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("/dev/sr0 cannot be opened"), std::string::npos) << output;
  output = Shell(inNamespace + "dvd --quiet " + videoTs_ + "' 2>&1", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("/dev/sr0 cannot be opened"), std::string::npos) << output;
  EXPECT_FALSE(Exists("disc.iso"));
  output = Shell(inNamespace + "dvd --quiet --image named.iso " + videoTs_ + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << "an image named is recorded as asked:\n" << output;
}

TEST_F(QmburnDvdTest, AFolderDeeperThanThePackagesPathsIsRecorded) {
  fs::path deep = work_->Path();
  while (deep.string().size() < 300) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  fs::copy(videoTs_, deep / "VIDEO_TS");
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image out.iso " + deep.string(), &status);
  EXPECT_EQ(status, 0) << output;
  ExpectFilesIn("out.iso");
}

TEST_F(QmburnDvdTest, ACopyOnlyUsesNoRecorder) {
  int status = -1;
  std::string output = Qmburn("dvd --quiet --no-record --copy meta.img " + videoTs_, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("metadata image written: meta.img"), std::string::npos) << output;
  EXPECT_TRUE(Exists("meta.img"));
  for (const char* file : {"disc.iso", "disc.qmvr"}) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_NE(Shell("udfinfo " + (*work_ / "meta.img")).find("label=DVD_VIDEO"), std::string::npos);
  // A second copy replaces the first (written aside and renamed); a file that is no
  // metadata image is the user's own, and is refused.
  const std::vector<char> first = ReadFile(*work_ / "meta.img");
  std::ofstream(*work_ / "meta.img", std::ios::binary | std::ios::app) << "old";
  output = Qmburn("dvd --quiet --no-record --copy meta.img " + videoTs_, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(fs::file_size(*work_ / "meta.img"), first.size()) << "the first copy and what was added to it stay";
  std::ofstream(*work_ / "notes.txt") << "old";
  output = Qmburn("dvd --quiet --no-record --copy notes.txt " + videoTs_, &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("notes.txt exists and is not a metadata image made by qmburn; remove it or choose another name"),
            std::string::npos)
      << output;
  EXPECT_EQ(ReadFile(*work_ / "notes.txt"), std::vector<char>({'o', 'l', 'd'}));
}

TEST_F(QmburnDvdTest, ACopyBesideTheRecordingAndATestWrite) {
  int status = -1;
  std::string output = Qmburn("dvd --quiet --copy meta.img --image out.iso " + videoTs_, &status);
  ASSERT_EQ(status, 0) << output;
  // The copy is the disc's first sectors, as the recording wrote them.
  std::vector<char> copy = ReadFile(*work_ / "meta.img");
  std::vector<char> disc = ReadFile(*work_ / "out.iso");
  ASSERT_FALSE(copy.empty());
  ASSERT_GT(disc.size(), copy.size());
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), disc.begin()));
  output = Qmburn("dvd --quiet --test --image test.iso " + videoTs_, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("nothing was recorded"), std::string::npos) << output;
  EXPECT_FALSE(Exists("test.iso"));
}

TEST_F(QmburnDvdTest, EraseKnowsTheDvdMedia) {
  int status = -1;
  ASSERT_EQ((Qmburn("dvd --quiet --image rw.iso --media dvd-rw " + videoTs_, &status), status), 0);
  std::string output = Qmburn("erase --image rw.iso", &status);
  EXPECT_EQ(status, 0) << output;
  output = Qmburn("media --image rw.iso", &status);
  EXPECT_NE(output.find("status        blank"), std::string::npos) << output;
  ASSERT_EQ((Qmburn("dvd --quiet --image r.iso " + videoTs_, &status), status), 0);
  output = Qmburn("erase --image r.iso", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("DVD-R, which cannot be erased"), std::string::npos) << output;
}

// Each refusal says why, exits with 2 and writes nothing.
TEST_F(QmburnDvdTest, RefusalsSayWhyAndWriteNothing) {
  for (const char* folder : {"empty", "sub", "big", "grown"}) fs::create_directories(*work_ / folder);
  fs::copy(videoTs_, *work_ / "sub/VIDEO_TS");
  fs::create_directories(*work_ / "sub/VIDEO_TS/EXTRA");
  fs::copy(videoTs_, *work_ / "big/VIDEO_TS");
  // Sparse: more than the 4.7 GB of a DVD-R without taking room.
  for (const char* name : {"VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_01_4.VOB", "VTS_01_5.VOB", "VTS_01_6.VOB"}) {
    std::ofstream(*work_ / ("big/VIDEO_TS/" + std::string(name)));
    fs::resize_file(*work_ / ("big/VIDEO_TS/" + std::string(name)), (1u << 30) - 2048);
  }
  fs::copy(videoTs_, *work_ / "grown/VIDEO_TS");
  std::ofstream(*work_ / "grown/VIDEO_TS/VTS_02_1.VOB", std::ios::app) << std::string(20 * 2048, '\0');
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"dvd --image out.iso empty", "holds no VIDEO_TS.IFO"},
      {"dvd --image out.iso", "name one VIDEO_TS folder"},
      {"dvd --image out.iso sub/VIDEO_TS/EXTRA sub", "name one VIDEO_TS folder"},
      {"dvd --image out.iso sub", "EXTRA is not a regular file"},
      {"dvd --image out.iso big", "does not fit the medium"},
      {"dvd --image out.iso grown", "VTS_02_1.VOB"},
      {"dvd --image out.iso --media cd-r " + videoTs_, "--media takes dvd-r, dvd-rw, dvd+r, dvd+rw or dvd-rw-sequential"},
      {"dvd --image out.iso --label " + std::string(33, 'L') + " " + videoTs_, "--label takes a volume label of 1 to 32"},
      {"dvd --no-record " + videoTs_, "--no-record needs --copy"},
      {"dvd --no-record --copy c.img --image out.iso " + videoTs_, "--no-record uses no recorder"},
      {"dvd --image out.iso --drive E " + videoTs_, "either --drive or --image"},
      {"dvd --drive Q " + videoTs_, "no drive at Q:"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string output = Qmburn(c.arguments, &status);
    EXPECT_EQ(status, 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.arguments << ": " << output;
    for (const char* file : {"out.iso", "out.qmvr", "disc.iso", "disc.qmvr", "c.img"})
      EXPECT_FALSE(Exists(file)) << c.arguments << " wrote " << file;
  }
  std::string output = Qmburn("dvd --image out.iso big", nullptr);
  EXPECT_NE(output.find("MB too many"), std::string::npos) << output;
}

TEST_F(QmburnDvdTest, HelpNamesTheFolderAndTheMedia) {
  int status = -1;
  std::string output = Qmburn("dvd --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("VIDEO_TS"), std::string::npos) << output;
  EXPECT_NE(output.find("dvd-r|dvd-rw|dvd+r|dvd+rw"), std::string::npos) << output;
  EXPECT_NE(Qmburn("--help", &status).find("dvd      record a DVD-Video"), std::string::npos);
}

}  // namespace
