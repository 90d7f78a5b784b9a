// qmburn dvd as a person runs it: installed into a prefix, started from a folder of its own,
// with its output, its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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
  // qmburn in the test's folder after the shell commands `before` (a limit, a variable).
  std::string QmburnAfter(const std::string& before, const std::string& arguments, int* status) {
    return Shell("cd " + work_->Path() + " && " + before + " env -u LD_LIBRARY_PATH " +
                     qm::testing::InstalledPrefix() + "/bin/qmburn " + arguments,
                 status);
  }
  // A copy of the DVD-Video as `name`/VIDEO_TS in the test's folder; the copy's VIDEO_TS path.
  std::string CopyOfTheDvd(const std::string& name) {
    fs::create_directories(*work_ / name);
    fs::copy(videoTs_, *work_ / (name + "/VIDEO_TS"));
    return *work_ / (name + "/VIDEO_TS");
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
      {"dvd-rw", "DVD-RW (sequential)", "complete"},
      {"dvd-rw-ro", "DVD-RW (restricted overwrite)", "formatted"},
      {"dvd+r", "DVD+R", "complete"},  // finalized for players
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

// --test over an earlier disc image, on every virtual DVD medium: the image stays as it was.
// DVD-R simulates; the others cannot, and say that nothing that writes was sent.
TEST_F(QmburnDvdTest, ATestWriteKeepsTheEarlierImageOnEveryMedium) {
  const std::pair<const char*, const char*> cases[] = {
      {"dvd-r", "test write finished; nothing was recorded\n"},
      {"dvd-rw", "test write finished; nothing was recorded\n"},
      {"dvd-rw-ro", "DVD-RW (restricted overwrite) cannot simulate a recording: checked everything, sent nothing that writes\n"},
      {"dvd+r", "DVD+R cannot simulate a recording: checked everything, sent nothing that writes\n"},
      {"dvd+rw", "DVD+RW cannot simulate a recording: checked everything, sent nothing that writes\n"},
  };
  for (const auto& [media, said] : cases) {
    SCOPED_TRACE(media);
    int status = -1;
    const std::string record = std::string("dvd --quiet --image out.iso --media ") + media + " " + videoTs_;
    ASSERT_EQ((Qmburn(record, &status), status), 0);
    const std::vector<char> earlier = ReadFile(*work_ / "out.iso");
    std::string output = Qmburn(std::string("dvd --quiet --test --image out.iso --media ") + media + " " + videoTs_, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, said);
    EXPECT_TRUE(ReadFile(*work_ / "out.iso") == earlier);
  }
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
      {"dvd --image out.iso --media cd-r " + videoTs_, "--media takes dvd-r, dvd-rw, dvd-rw-ro, dvd+r or dvd+rw"},
      {"dvd --image out.iso --media dvd-rw-sequential " + videoTs_,
       "--media dvd-rw-sequential is called dvd-rw now; --media takes dvd-r, dvd-rw, dvd-rw-ro, dvd+r or dvd+rw"},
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

// Beside VIDEO_TS, the folder given may hold more (a file in AUDIO_TS, a folder of extras, a
// cover): it is recorded after the DVD-Video's files, where it moves no address the IFOs give,
// named in one line, and read back whole by 7z; isoinfo finds every extra after every file of
// VIDEO_TS. Naming the VIDEO_TS folder itself records the DVD-Video alone.
TEST_F(QmburnDvdTest, WhatLiesBesideVideoTsIsRecordedAfterTheDvdVideo) {
  if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  const std::string videoTs = CopyOfTheDvd("movie");
  fs::create_directories(*work_ / "movie/EXTRAS/sub");
  fs::create_directories(*work_ / "movie/AUDIO_TS");
  std::ofstream(*work_ / "movie/cover.jpg") << "a cover";
  std::ofstream(*work_ / "movie/AUDIO_TS/readme.txt") << "no audio here";
  std::ofstream(*work_ / "movie/EXTRAS/notes.txt") << "notes";
  std::ofstream(*work_ / "movie/EXTRAS/sub/making-of.bin") << std::string(5000, 'm');
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image beside.iso movie", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("also recorded, beside VIDEO_TS: AUDIO_TS/ (1 file), EXTRAS/ (2 files), cover.jpg\n"),
            std::string::npos)
      << output;

  Shell("cd " + work_->Path() + " && 7z x -oseven beside.iso", &status);
  ASSERT_EQ(status, 0);
  for (const char* file : {"cover.jpg", "AUDIO_TS/readme.txt", "EXTRAS/notes.txt", "EXTRAS/sub/making-of.bin",
                           "VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VIDEO_TS.IFO"})
    EXPECT_TRUE(ReadFile(*work_ / ("seven/" + std::string(file))) == ReadFile(*work_ / ("movie/" + std::string(file))))
        << file;
  const auto listing = qm::testing::IsoListing(*work_ / "beside.iso");
  EXPECT_EQ(qm::testing::IfoAddressFaults(*work_ / "beside.iso", listing), "");
  long videoEnd = 0, extrasStart = -1;
  const std::set<std::string> directories = {"/AUDIO_TS", "/EXTRAS", "/EXTRAS/SUB", "/VIDEO_TS"};
  for (const auto& [path, extent] : listing) {
    if (directories.count(path) != 0) continue;
    if (path.rfind("/VIDEO_TS/", 0) == 0)
      videoEnd = std::max(videoEnd, extent.first + (extent.second + 2047) / 2048);
    else if (extrasStart < 0 || extent.first < extrasStart)
      extrasStart = extent.first;
  }
  EXPECT_EQ(listing.count("/COVER.JPG") + listing.count("/AUDIO_TS/README.TXT") + listing.count("/EXTRAS/NOTES.TXT"),
            3u);
  EXPECT_GE(extrasStart, videoEnd) << "the extras lie after the DVD-Video's files";

  output = Qmburn("dvd --quiet --image alone.iso " + videoTs, &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("also recorded"), std::string::npos) << output;
  EXPECT_EQ(qm::testing::IsoListing(*work_ / "alone.iso").count("/COVER.JPG"), 0u);
}

// A source that changes while it is recorded (QMBURN_FAULTS, at the first report of the files'
// data): cut, grown, replaced by another file or removed. The recording fails as the
// Video-CD road's does (status 11), naming the file.
TEST_F(QmburnDvdTest, ASourceThatChangesWhileItIsRecordedFailsTheRecording) {
  const struct {
    const char* fault;
    const char* says;
  } cases[] = {
      {"shrink", "changed while the disc was being recorded (182272 bytes, 364544 when it started)"},
      {"grow", "changed while the disc was being recorded (366592 bytes, 364544 when it started)"},
      {"replace", "changed while the disc was being recorded (another file took its place)"},
      {"vanish", "went away while the disc was being recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string videoTs = CopyOfTheDvd(c.fault);
    ASSERT_EQ(fs::file_size(videoTs + "/VTS_02_1.VOB"), 364544u) << "the fixture's size, which the cases name";
    const std::string vob = videoTs + "/VTS_02_1.VOB";
    int status = -1;
    std::string output = QmburnAfter("QMBURN_FAULTS=" + std::string(c.fault) + "=" + vob,
                                     "dvd --quiet --image " + std::string(c.fault) + ".iso " + c.fault, &status);
    EXPECT_EQ(status, 11) << output;
    EXPECT_NE(output.find(std::string(c.fault) + "/VIDEO_TS/VTS_02_1.VOB " + c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("disc image written"), std::string::npos) << output;
  }
}

// A DVD recording that fails says what failed and why: the disc's image over the file-size
// limit, a full temporary folder for the working image, and --verify without a place for its
// copy of the metadata image (refused before anything is written).
TEST_F(QmburnDvdTest, AFailedRecordingSaysWhatFailedAndWhy) {
  int status = -1;
  // 1,024,000 bytes: room for the working image, not for the disc's 2 MB.
  std::string output = QmburnAfter("prlimit --fsize=1024000", "dvd --quiet --image limited.iso " + videoTs_, &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("limited.iso: File too large"), std::string::npos) << output;

  const std::string small = *work_ / "small", readOnly = *work_ / "read-only";
  fs::create_directories(small);
  fs::create_directories(readOnly);
  Shell("mount -t tmpfs -o size=256k tmpfs " + small + " && mount -t tmpfs -o ro,size=64k tmpfs " + readOnly, &status);
  if (status != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  Shell("dd if=/dev/zero of=" + small + "/fill bs=1k");
  output = QmburnAfter("TMPDIR=" + small, "dvd --quiet --image full.iso " + videoTs_, &status);
  // No working folder anywhere: neither the temporary folder nor one of the user's own.
  std::string verifyOutput = QmburnAfter("env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME=/nonexistent TMPDIR=" + readOnly,
                                         "dvd --quiet --verify --image verified.iso " + videoTs_, &status);
  const int verifyStatus = status;
  Shell("umount " + small + "; umount " + readOnly);
  EXPECT_NE(output.find("The working image " + small + "/"), std::string::npos) << output;
  EXPECT_NE(output.find("/h.udf cannot be written: No space left on device"), std::string::npos) << output;
  EXPECT_EQ(verifyStatus, 1) << verifyOutput;
  EXPECT_NE(verifyOutput.find("no working folder can be made in " + readOnly + " (Read-only file system)"),
            std::string::npos)
      << verifyOutput;
  EXPECT_FALSE(Exists("verified.iso"));
}

// A VOB of 2^30 bytes, the largest DVD-Video allows (here the last title's, sparse, its set's
// end moved in the IFO and its backup), is recorded: in two UDF extents, which 7z reads
// whole, and one ISO 9660 record, which isoinfo reads whole; lsdvd still finds both titles.
TEST_F(QmburnDvdTest, AVobOf2To30BytesIsRecordedWhole) {
  for (const char* tool : {"isoinfo", "lsdvd"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string videoTs = CopyOfTheDvd("huge");
  const std::string vob = videoTs + "/VTS_02_1.VOB";
  const std::uint32_t grownBy = (1u << 19) - static_cast<std::uint32_t>(fs::file_size(vob) / 2048);
  {
    std::vector<char> ifo = ReadFile(videoTs + "/VTS_02_0.IFO");
    ASSERT_GE(ifo.size(), 16u);
    // VTSI_MAT 0Ch: the last sector of the title set, big-endian.
    std::uint32_t last = 0;
    for (int i = 0; i < 4; ++i) last = last << 8 | static_cast<std::uint8_t>(ifo[12 + static_cast<std::size_t>(i)]);
    last += grownBy;
    for (int i = 0; i < 4; ++i) ifo[12 + static_cast<std::size_t>(i)] = static_cast<char>(last >> (24 - 8 * i));
    for (const char* name : {"/VTS_02_0.IFO", "/VTS_02_0.BUP"})
      std::ofstream(videoTs + name, std::ios::binary | std::ios::trunc).write(ifo.data(), static_cast<std::streamsize>(ifo.size()));
  }
  fs::resize_file(vob, std::uintmax_t{1} << 30);
  int status = -1;
  std::string output = Qmburn("dvd --quiet --image huge.iso huge", &status);
  ASSERT_EQ(status, 0) << output;
  const auto listing = qm::testing::IsoListing(*work_ / "huge.iso");
  ASSERT_EQ(listing.count("/VIDEO_TS/VTS_02_1.VOB"), 1u);
  EXPECT_EQ(listing.at("/VIDEO_TS/VTS_02_1.VOB").second, 1L << 30);
  EXPECT_EQ(qm::testing::IfoAddressFaults(*work_ / "huge.iso", listing), "");
  Shell("cd " + work_->Path() + " && isoinfo -i huge.iso -x /VIDEO_TS/VTS_02_1.VOB | cmp - " + vob, &status);
  EXPECT_EQ(status, 0) << "isoinfo reads the VOB whole";
  Shell("cd " + work_->Path() + " && 7z x -oseven huge.iso VIDEO_TS/VTS_02_1.VOB && cmp seven/VIDEO_TS/VTS_02_1.VOB " + vob,
        &status);
  EXPECT_EQ(status, 0) << "7z reads the VOB whole from the UDF side";
  fs::remove_all(*work_ / "seven");
  output = Shell("lsdvd " + (*work_ / "huge.iso"));
  EXPECT_NE(output.find("Title: 02"), std::string::npos) << output;
}

TEST_F(QmburnDvdTest, HelpNamesTheFolderAndTheMedia) {
  int status = -1;
  std::string output = Qmburn("dvd --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("VIDEO_TS"), std::string::npos) << output;
  EXPECT_NE(output.find("dvd-r|dvd-rw|dvd-rw-ro|dvd+r|dvd+rw"), std::string::npos) << output;
  EXPECT_NE(Qmburn("--help", &status).find("dvd      record a DVD-Video"), std::string::npos);
}

}  // namespace
