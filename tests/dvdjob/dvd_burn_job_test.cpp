// The DVD recording job end to end: libcore.so loaded by the host framework records a
// DVD-Video made by ffmpeg and dvdauthor onto the virtual recorder, and independent tools
// (udfinfo, isoinfo, lsdvd, 7z, dvdbackup) read the exported disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dvdjob/dvd_burn_job.h"
#include "package/bytes.h"
#include "tests/support/dvd_video.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::ReadFile;
namespace fs = std::filesystem;
using qm::DvdBurnJobInterface;
using qm::vdrive::DiscDescription;
using qm::vdrive::DiscStatus;
using qm::vdrive::LoggedCommand;
using qm::vdrive::Medium;
using qm::testing::HaveTool;
using qm::testing::IsoListing;
using qm::testing::ScratchFolder;
using qm::testing::Shell;
using qm::testing::Stack;
namespace bytes = qm::bytes;

constexpr std::size_t kSector = 2048;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kReserveTrack = 0x53;
constexpr std::uint8_t kSendDvdStructure = 0xBF;
constexpr std::uint8_t kDvdTimeStamp = 0x0F;  // SEND DVD STRUCTURE format code (MMC-5 6.34)

constexpr std::uint8_t kSynchronizeCache = 0x35;
constexpr std::uint8_t kCloseTrackSession = 0x5B;

// Called before every write of the job; the test may look at the recorder then. goOn answers
// the report (true when unset).
std::function<void(int mode)> onProgress;
std::function<bool(int mode)> goOn;

bool QM_CALL Progress(std::int32_t, std::int32_t mode, const char*) {
  if (onProgress) onProgress(mode);
  return !goOn || goOn(mode);
}

std::vector<char> ReadSectors(const std::string& image, long first, std::size_t bytes) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(first * static_cast<long>(kSector));
  std::vector<char> data(bytes);
  in.read(data.data(), static_cast<std::streamsize>(bytes));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

bool Sent(const std::vector<LoggedCommand>& log, std::uint8_t operation, int byte7 = -1) {
  for (const LoggedCommand& command : log)
    if (command.cdb[0] == operation && command.status == 0 && (byte7 < 0 || command.cdb[7] == byte7)) return true;
  return false;
}

int Writes(const std::vector<LoggedCommand>& log) {
  int writes = 0;
  for (const LoggedCommand& command : log) writes += command.cdb[0] == kWrite10;
  return writes;
}

// A big-endian 32-bit field of an IFO (DVD-Video Part 3), read, or rewritten in place.
std::uint32_t IfoField(const std::string& ifo, std::size_t at) {
  std::vector<char> data = ReadFile(ifo);
  return data.size() >= at + 4 ? bytes::GetBe32(reinterpret_cast<const std::uint8_t*>(data.data()), at) : 0;
}

void SetIfoField(const std::string& ifo, std::size_t at, std::uint32_t value) {
  std::uint8_t field[4];
  bytes::PutBe32(field, 0, value);
  std::fstream(ifo, std::ios::in | std::ios::out | std::ios::binary).seekp(static_cast<std::streamoff>(at)).write(
      reinterpret_cast<const char*>(field), sizeof field);
}

// Cuts a title VOB into `parts` files back to back (VTS_nn_1.VOB, VTS_nn_2.VOB, ...) at
// sector boundaries, as a title set's VOBs are split; the IFO's addresses stay right.
void SplitIntoParts(const std::string& vob, int parts) {
  std::vector<char> data = ReadFile(vob);
  const std::size_t sectors = data.size() / kSector;
  const std::string stem = vob.substr(0, vob.size() - std::string("1.VOB").size());
  for (int part = 0; part < parts; ++part) {
    const std::size_t from = sectors * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts) * kSector;
    const std::size_t to = part + 1 == parts ? data.size() : sectors * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts) * kSector;
    std::ofstream(stem + std::to_string(part + 1) + ".VOB", std::ios::binary | std::ios::trunc)
        .write(data.data() + from, static_cast<std::streamsize>(to - from));
  }
}

// Where VIDEO_TS.IFO holds the first sector of title `title` (TT_SRPT: the table's sector at
// VMGI_MAT C4h, 8 bytes of header, 12 bytes a title, the start at byte 8 of its entry).
std::size_t TitleStartField(const std::string& videoTs, int title) {
  return IfoField(videoTs + "/VIDEO_TS.IFO", 0xC4) * kSector + 8 + 12 * static_cast<std::size_t>(title - 1) + 8;
}

// The "Title: ..." lines of lsdvd: number, length, chapters and cells of every title.
std::string Titles(const std::string& disc) {
  std::string titles;
  std::istringstream lines(Shell("lsdvd " + disc));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Title: ", 0) == 0) titles += line.substr(0, line.find(", Audio")) + "\n";
  return titles;
}

class DvdBurnJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    onProgress = nullptr;
    goOn = nullptr;
    for (const char* tool : {"ffmpeg", "dvdauthor"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    videoTs_ = qm::testing::MakeDvdVideo();
    ASSERT_FALSE(videoTs_.empty());
  }

  // A job set up on the stack's recorder with the given entries (default: the DVD-Video).
  DvdBurnJobInterface* SetUpJob(Stack& stack, std::uint32_t mode, const char* copyPath,
                                std::vector<std::pair<std::string, std::string>> entries = {}) {
    auto* job = stack.Create<DvdBurnJobInterface>(QM_CLASS_DVD_BURN_JOB);
    EXPECT_NE(job, nullptr);
    if (job == nullptr) return nullptr;
    EXPECT_TRUE(job->Setup(static_cast<std::uint8_t>(stack.Letter()), Progress, false, true, mode, copyPath, "MOVIE"));
    if (entries.empty()) entries = qm::testing::DvdVideoEntries(videoTs_);
    for (const auto& [discPath, source] : entries)
      EXPECT_TRUE(job->AddDiscFile(discPath.c_str(), source.c_str())) << discPath;
    return job;
  }

  // The names of the DVD-Video's files.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(videoTs_)) names.push_back(entry.path().filename());
    return names;
  }

  // Each file read back from the disc image by the tools, and where the IFOs place it.
  void ExpectReadableDvdVideo(const std::string& iso, const ScratchFolder& folder) {
    int status = 0;
    std::string udf = Shell("udfinfo " + iso, &status);
    EXPECT_EQ(status, 0) << udf;
    EXPECT_EQ(udf.find("Warning"), std::string::npos) << udf;
    EXPECT_NE(udf.find("label=MOVIE"), std::string::npos) << udf;

    // ISO 9660: 8.3 names, each extent naming the file's data as the source has it.
    auto listing = IsoListing(iso);
    for (const std::string& name : Names()) {
      auto entry = listing.find("/VIDEO_TS/" + name);
      ASSERT_NE(entry, listing.end()) << name;
      std::vector<char> source = ReadFile(videoTs_ + "/" + name);
      EXPECT_EQ(entry->second.second, static_cast<long>(source.size())) << name;
      EXPECT_TRUE(ReadSectors(iso, entry->second.first, source.size()) == source) << name;
    }
    EXPECT_EQ(listing.count("/AUDIO_TS"), 1u);

    // UDF: 7z extracts the tree, dvdbackup mirrors it through libdvdread.
    Shell("cd " + folder.Path() + " && 7z x -oseven " + iso, &status);
    EXPECT_EQ(status, 0);
    Shell("dvdbackup -M -n DISC -i " + iso + " -o " + folder / "mirror", &status);
    EXPECT_EQ(status, 0);
    for (const std::string& name : Names()) {
      std::vector<char> source = ReadFile(videoTs_ + "/" + name);
      EXPECT_TRUE(ReadFile(folder / ("seven/VIDEO_TS/" + name)) == source) << "7z: " << name;
      EXPECT_TRUE(ReadFile(folder / ("mirror/DISC/VIDEO_TS/" + name)) == source) << "dvdbackup: " << name;
    }
    EXPECT_TRUE(fs::is_directory(folder / "seven/AUDIO_TS"));

    // lsdvd: the titles, chapters and lengths of the source folder.
    std::string titles = Titles(iso);
    EXPECT_EQ(titles, Titles(fs::path(videoTs_).parent_path().string()));
    EXPECT_NE(titles.find("Title: 01, Length: 00:00:02.000 Chapters: 02"), std::string::npos) << titles;
    EXPECT_NE(titles.find("Title: 02, Length: 00:00:02.000 Chapters: 01"), std::string::npos) << titles;

    EXPECT_EQ(qm::testing::IfoAddressFaults(iso, listing), "");
  }

  std::string videoTs_;
};

struct MediumCase {
  Medium medium;
  bool reserved;     // RESERVE TRACK before the writes
  bool timeStamped;  // SEND DVD STRUCTURE with the time stamp
};

TEST_F(DvdBurnJobTest, RecordsADvdVideoOnEachMediumThatReadsBack) {
  for (const char* tool : {"udfinfo", "isoinfo", "lsdvd", "7z", "dvdbackup"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const MediumCase cases[] = {
      {Medium::DvdMinusR, true, false},
      {Medium::DvdMinusRwSequential, true, false},
      {Medium::DvdMinusRwRestrictedOverwrite, false, true},
      {Medium::DvdPlusRw, false, false},
  };
  for (const MediumCase& c : cases) {
    SCOPED_TRACE(qm::vdrive::MediumName(c.medium));
    ScratchFolder folder("dvd-disc");
    Stack stack(qm::vdrive::NewDisc(c.medium));
    ASSERT_TRUE(stack.Ready());
    DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
    ASSERT_NE(job, nullptr);
    stack.Recorder().KeepCommandLog(true);
    EXPECT_TRUE(job->Burn());
    for (const auto& box : stack.Boxes().Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
    job->Release();
    std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
    EXPECT_EQ(Sent(log, kReserveTrack), c.reserved);
    EXPECT_EQ(Sent(log, kSendDvdStructure, kDvdTimeStamp), c.timeStamped);
    ASSERT_TRUE(stack.Recorder().ExportIso(folder / "disc.iso").ok);
    ExpectReadableDvdVideo(folder / "disc.iso", folder);
  }
}

TEST_F(DvdBurnJobTest, ADvdRHoldingDataIsRefusedWithNothingWritten) {
  DiscDescription used = qm::vdrive::NewDisc(Medium::DvdMinusR);
  used.status = DiscStatus::Appendable;
  Stack stack(used);
  ASSERT_TRUE(stack.Ready());
  qm::vdrive::DiscSummary before = stack.Recorder().Summary();
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_FALSE(job->Burn());
  job->Release();
  ASSERT_EQ(stack.Boxes().Boxes().size(), 1u);
  EXPECT_EQ(stack.Boxes().Boxes()[0].text, "Plese insert empty disk!");
  EXPECT_EQ(stack.Boxes().Boxes()[0].caption, "error");
  std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
  EXPECT_EQ(Writes(log), 0);
  EXPECT_FALSE(Sent(log, kReserveTrack));
  EXPECT_EQ(qm::vdrive::Describe(stack.Recorder().Summary()), qm::vdrive::Describe(before));
}

// A test write goes through the motions on the media that can simulate a recording (the
// write parameters' test bit); on the others it is a dry run that sends nothing that writes,
// reserves, formats, closes or blanks. Either way the disc is left as it was, and the image
// copy is made.
TEST_F(DvdBurnJobTest, ATestWriteSendsNothingThatWritesWhereTheMediumCannotSimulate) {
  struct Case {
    Medium medium;
    bool formatted;
    bool simulates;
  };
  const Case cases[] = {
      {Medium::DvdMinusR, true, true},
      {Medium::DvdMinusRwSequential, true, true},
      {Medium::DvdMinusRwRestrictedOverwrite, true, false},
      {Medium::DvdPlusR, true, false},
      {Medium::DvdPlusRw, true, false},
      {Medium::DvdPlusRw, false, false},
  };
  // MMC operation codes of everything that changes a disc or the drive's recording state.
  const std::uint8_t kChanging[] = {0x2A, 0xAA, 0x53, 0x04, 0x5B, 0xA1, 0x54, 0xBF, 0x55, 0x35};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(qm::vdrive::MediumName(c.medium)) + (c.formatted ? "" : ", not formatted"));
    ScratchFolder folder("dvd-test-write");
    DiscDescription disc = qm::vdrive::NewDisc(c.medium);
    disc.formatted = c.formatted;
    Stack stack(disc);
    ASSERT_TRUE(stack.Ready());
    const std::string before = qm::vdrive::Describe(stack.Recorder().Summary());
    auto* job = stack.Create<DvdBurnJobInterface>(QM_CLASS_DVD_BURN_JOB);
    ASSERT_NE(job, nullptr);
    const std::string copy = folder / "copy.img";
    ASSERT_TRUE(job->Setup(static_cast<std::uint8_t>(stack.Letter()), Progress, true, true, qm::kDvdCopyAndRecord,
                           copy.c_str(), "MOVIE"));
    for (const auto& [discPath, source] : qm::testing::DvdVideoEntries(videoTs_))
      ASSERT_TRUE(job->AddDiscFile(discPath.c_str(), source.c_str()));
    stack.Recorder().KeepCommandLog(true);
    EXPECT_TRUE(job->Burn());
    job->Release();
    for (const auto& box : stack.Boxes().Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
    const std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
    if (c.simulates) {
      EXPECT_GT(Writes(log), 0) << "a simulation goes through the motions";
    } else {
      for (const LoggedCommand& command : log)
        for (std::uint8_t changing : kChanging) EXPECT_NE(command.cdb[0], changing);
    }
    EXPECT_EQ(qm::vdrive::Describe(stack.Recorder().Summary()), before);
    std::vector<char> image = ReadFile(copy);
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image.size() % kSector, 0u);
  }
}

TEST_F(DvdBurnJobTest, CopyOnlyReachesNoRecorderAndHoldsTheImageTheRecordingWrites) {
  ScratchFolder folder("dvd-copy");
  // Mode 1: no command reaches the recorder; the copy is the metadata image.
  std::string copy = folder / "copy.img";
  {
    Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
    ASSERT_TRUE(stack.Ready());
    stack.Recorder().KeepCommandLog(true);
    DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdCopyImage, copy.c_str());
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->Burn());
    job->Release();
    EXPECT_TRUE(stack.Recorder().CommandLog().empty());
  }
  // Mode 3: the copy is complete before the first write reaches the disc, and the disc
  // begins with the same sectors.
  std::string both = folder / "both.img";
  Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
  ASSERT_TRUE(stack.Ready());
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdCopyAndRecord, both.c_str());
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  std::uintmax_t copiedBeforeWriting = 0;
  bool sawWrite = false;
  onProgress = [&](int) {
    if (sawWrite || Writes(stack.Recorder().CommandLog()) == 0) return;
    sawWrite = true;
    std::error_code ignored;
    copiedBeforeWriting = fs::file_size(both, ignored);
  };
  EXPECT_TRUE(job->Burn());
  onProgress = nullptr;
  job->Release();
  std::vector<char> image = ReadFile(both);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.size() % kSector, 0u);
  EXPECT_EQ(copiedBeforeWriting, image.size());
  ASSERT_TRUE(stack.Recorder().ExportIso(folder / "disc.iso").ok);
  EXPECT_TRUE(ReadSectors(folder / "disc.iso", 0, image.size()) == image);
  // The copy of mode 1 is that image, up to the recording times: same size and layout.
  EXPECT_EQ(ReadFile(copy).size(), image.size());
  EXPECT_EQ(IsoListing(copy), IsoListing(both));
  EXPECT_NE(Shell("udfinfo " + copy).find("label=MOVIE"), std::string::npos);
}

TEST_F(DvdBurnJobTest, FilesGoOutAsSingleSectorsThenRunsOfThirtyOne) {
  ScratchFolder folder("dvd-runs");
  std::ofstream(folder / "empty", std::ios::binary);
  std::ofstream(folder / "f64", std::ios::binary) << std::string(64 * kSector, 'd');
  Stack stack(qm::vdrive::NewDisc(Medium::DvdPlusRw));
  ASSERT_TRUE(stack.Ready());
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr,
                                      {{"DATA\\", ""}, {"DATA\\EMPTY", folder / "empty"}, {"DATA\\F64", folder / "f64"}});
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_TRUE(job->Burn());
  // The lines come through the platform's message sink (the stack's box recorder), in UTF-8.
  const std::string lines = stack.Boxes().Lines();
  std::int32_t data = job->GetFileStart("DATA");
  EXPECT_EQ(job->GetFileStart("EMPTY"), -1);  // not directly below the root
  job->Release();
  // The writes of each file, as (first sector, count).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  for (const LoggedCommand& command : stack.Recorder().CommandLog())
    if (command.cdb[0] == kWrite10) writes.emplace_back(bytes::GetBe32(command.cdb.data(), 2), bytes::GetBe16(command.cdb.data(), 7));
  // The empty file's spare sector at e, then 65 sectors as 3 + 31 + 31 from e + 1.
  const std::string start = "开始：", end = "结束：";
  std::size_t at = lines.find(start);
  ASSERT_NE(at, std::string::npos) << lines;
  std::uint32_t e = static_cast<std::uint32_t>(std::stoul(lines.substr(at + start.size())));
  EXPECT_NE(lines.find(end + std::to_string(e + 1) + "\n"), std::string::npos);
  EXPECT_NE(lines.find(start + std::to_string(e + 1) + "\n"), std::string::npos);
  EXPECT_NE(lines.find(end + std::to_string(e + 66) + "\n"), std::string::npos);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fileWrites;
  for (const auto& write : writes)
    if (write.first >= e && write.first < e + 66) fileWrites.push_back(write);
  EXPECT_EQ(fileWrites, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {e, 1}, {e + 1, 1}, {e + 2, 1}, {e + 3, 1}, {e + 4, 31}, {e + 35, 31}}));
  EXPECT_GT(data, 0);  // the directory's own first sector
}

TEST_F(DvdBurnJobTest, AWriteThatKeepsFailingEndsTheRecording) {
  for (std::uint32_t failures : {1u, 1000000u}) {
    SCOPED_TRACE(failures);
    Stack stack(qm::vdrive::NewDisc(Medium::DvdPlusRw));
    ASSERT_TRUE(stack.Ready());
    DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
    ASSERT_NE(job, nullptr);
    stack.Recorder().FailNextWrites(failures);
    EXPECT_EQ(job->Burn(), failures == 1);  // one failure is retried; endless ones end it
    job->Release();
  }
}

TEST_F(DvdBurnJobTest, FoldersWhoseIfosCannotBeHonouredAreRefusedBeforeTheRecorderIsTouched) {
  ScratchFolder folder("dvd-bad");
  struct Case {
    const char* what;
    std::function<void(const std::string& videoTs)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"a title VOB grown into its backup",
       [](const std::string& v) { std::ofstream(v + "/VTS_01_1.VOB", std::ios::app) << std::string(8 * kSector, '\0'); },
       "VTS_01_1.VOB"},
      {"a title set's IFO missing", [](const std::string& v) { fs::remove(v + "/VTS_02_0.IFO"); }, "VTS_02_0.IFO is missing"},
      {"an IFO that is no IFO",
       [](const std::string& v) { std::ofstream(v + "/VTS_01_0.IFO", std::ios::binary) << std::string(4 * kSector, 'x'); },
       "VTS_01_0.IFO is not a DVD-Video IFO"},
      // Addresses near sector 2^32, whose 32-bit sums with a set's start or a file's size wrap
      // round to a low sector: the title VOB across sector 2^32, the title set past it.
      {"a title VOB address past sector 2^32",
       [](const std::string& v) {
         std::uint32_t setStart = IfoField(v + "/VIDEO_TS.IFO", TitleStartField(v, 2));
         SetIfoField(v + "/VTS_02_0.IFO", 0xC4, 0xFFFFFFFFu - setStart);
       },
       "VTS_02_1.VOB runs past the end of the set VTS_02_0.IFO describes"},
      {"a title set starting just before sector 2^32",
       [](const std::string& v) { SetIfoField(v + "/VIDEO_TS.IFO", TitleStartField(v, 2), 0xFFFFFFFEu); },
       "VTS_02_0.IFO: its set would end past the last sector a disc can address"},
      // Past sector 2^31 the UDF side's signed sector numbers would overflow.
      {"a title set starting just before sector 2^31",
       [](const std::string& v) { SetIfoField(v + "/VIDEO_TS.IFO", TitleStartField(v, 2), 0x7FFFFFF0u); },
       "VTS_02_0.IFO: its set would end past the last sector a disc can address"},
      // The title VOBs in three parts, the middle one missing: the third would follow the
      // first, and the cells after the first part would point past the set's VOBs.
      {"a middle title VOB missing",
       [](const std::string& v) {
         SplitIntoParts(v + "/VTS_01_1.VOB", 3);
         fs::remove(v + "/VTS_01_2.VOB");
       },
       "VTS_01_2.VOB is missing, though VTS_01_3.VOB is there"},
      {"a title VOB shorter than its cells",
       [](const std::string& v) { fs::resize_file(v + "/VTS_02_1.VOB", fs::file_size(v + "/VTS_02_1.VOB") - 8 * kSector); },
       "VTS_02_0.IFO: its cells need"},
      {"the last of three parts missing",
       [](const std::string& v) {
         SplitIntoParts(v + "/VTS_01_1.VOB", 3);
         fs::remove(v + "/VTS_01_3.VOB");
       },
       "sectors of VTS_01_1.VOB to VTS_01_2.VOB, which hold"},
      {"a VMG that names no title set",
       [](const std::string& v) { std::fstream(v + "/VIDEO_TS.IFO", std::ios::in | std::ios::out | std::ios::binary).seekp(0x3E).write("\0\0", 2); },
       "VIDEO_TS.IFO names no title set"},
      {"a title set the VMG does not name",
       [](const std::string& v) { std::fstream(v + "/VIDEO_TS.IFO", std::ios::in | std::ios::out | std::ios::binary).seekp(0x3E).write("\0\1", 2); },
       "VTS_02_0.BUP is there, but VIDEO_TS.IFO names 1 title set"},
      {"VIDEO_TS.IFO larger than its set",
       [](const std::string& v) {
         SetIfoField(v + "/VIDEO_TS.IFO", 0x1C, IfoField(v + "/VIDEO_TS.IFO", 0x0C) + 1);
       },
       "VIDEO_TS.IFO: its IFO is larger than its set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string videoTs = folder / "VIDEO_TS";
    fs::remove_all(videoTs);
    fs::copy(videoTs_, videoTs);
    c.spoil(videoTs);
    std::vector<std::pair<std::string, std::string>> entries = {{"AUDIO_TS\\", ""}, {"VIDEO_TS\\", ""}};
    for (const auto& [discPath, source] : qm::testing::DvdVideoEntries(videoTs))
      if (fs::exists(source)) entries.emplace_back(discPath, source);
    Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
    ASSERT_TRUE(stack.Ready());
    DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr, entries);
    ASSERT_NE(job, nullptr);
    stack.Recorder().KeepCommandLog(true);
    EXPECT_EQ(job->LayOutImage(), -1);
    EXPECT_FALSE(job->Burn());
    job->Release();
    std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
    EXPECT_EQ(Writes(log), 0);
    EXPECT_FALSE(Sent(log, kReserveTrack));
    ASSERT_FALSE(stack.Boxes().Boxes().empty());
    EXPECT_NE(stack.Boxes().Boxes()[0].text.find(c.reason), std::string::npos) << stack.Boxes().Boxes()[0].text;
  }
}

TEST_F(DvdBurnJobTest, PathsLongerThanTheirFieldsAreRefused) {
  Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
  ASSERT_TRUE(stack.Ready());
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
  ASSERT_NE(job, nullptr);
  std::string ifo = videoTs_ + "/VIDEO_TS.IFO";
  std::string longSource = "/" + std::string(300, 's');
  EXPECT_FALSE(job->AddDiscFile(("VIDEO_TS\\" + std::string(260, 'N')).c_str(), ifo.c_str()));
  EXPECT_FALSE(job->AddDiscFile((std::string(260, 'D') + "\\X.IFO").c_str(), ifo.c_str()));
  EXPECT_FALSE(job->AddDiscFile("VIDEO_TS\\X.IFO", longSource.c_str()));
  EXPECT_TRUE(job->AddDiscFile("VIDEO_TS\\", ""));  // there already: made once
  EXPECT_GT(job->LayOutImage(), 0);
  EXPECT_EQ(job->GetFileStart("NONE"), -1);
  EXPECT_EQ(job->GetFileEnd("NONE"), -1);
  job->Release();
}

TEST_F(DvdBurnJobTest, TheWorkingImageIsTheJobsOwnFile) {
  // An "h.udf" already beside the program stays as it is; the job makes its own in a folder
  // of its own, and neither is left at the end.
  fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string planted = programFolder / "h.udf";
  std::ofstream(planted, std::ios::binary) << "someone else's";
  auto entries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(programFolder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> before = entries();
  Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
  ASSERT_TRUE(stack.Ready());
  DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
  ASSERT_NE(job, nullptr);
  std::vector<std::string> images;  // the job's working images, while it records
  onProgress = [&](int) {
    if (!images.empty()) return;
    for (const auto& entry : fs::recursive_directory_iterator(programFolder))
      if (entry.path().filename() == "h.udf" && entry.path() != planted) images.push_back(entry.path());
  };
  EXPECT_TRUE(job->Burn());
  job->Release();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_GT(fs::path(images[0]).parent_path(), programFolder);  // in a folder of the job's own
  EXPECT_FALSE(fs::exists(images[0]));
  EXPECT_EQ(entries(), before);
  std::vector<char> kept = ReadFile(planted);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's");
  fs::remove(planted);
}

// The progress callback's false answer cancels the recording at that report, wherever it
// comes: while the image file is built (nothing reaches the recorder), while the image's
// sectors go to the disc, or while the files' data does. No WRITE follows the answer; what
// was written is flushed (SYNCHRONIZE CACHE after the last WRITE), the session stays open,
// no message is shown, Burn fails and the working image is gone.
TEST_F(DvdBurnJobTest, AFalseProgressAnswerStopsTheRecordingThere) {
  struct Case {
    const char* where;
    Medium medium;
    int mode;      // the reports counted: 1 image, 2 file data
    bool written;  // the count starts at the first WRITE
    int reports;   // the answer is false at this report of them
  };
  const Case cases[] = {
      {"building the image", Medium::DvdMinusR, 1, false, 5},
      {"writing the image's sectors", Medium::DvdMinusR, 1, true, 20},
      {"writing the files' data", Medium::DvdMinusR, 2, true, 3},
      {"writing the files' data in whole ECC blocks", Medium::DvdMinusRwRestrictedOverwrite, 2, true, 2},
      {"writing the files' data in place", Medium::DvdPlusRw, 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Stack stack(qm::vdrive::NewDisc(c.medium));
    ASSERT_TRUE(stack.Ready());
    DvdBurnJobInterface* job = SetUpJob(stack, qm::kDvdRecord, nullptr);
    ASSERT_NE(job, nullptr);
    stack.Recorder().KeepCommandLog(true);
    std::vector<std::string> images;
    int counted = 0;
    int writesAtTheAnswer = -1;
    goOn = [&](int mode) {
      if (images.empty())
        for (const auto& entry : fs::recursive_directory_iterator(fs::read_symlink("/proc/self/exe").parent_path()))
          if (entry.path().filename() == "h.udf") images.push_back(entry.path());
      if (writesAtTheAnswer >= 0) return false;
      std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
      if (mode != c.mode || (c.written && Writes(log) == 0) || ++counted < c.reports) return true;
      writesAtTheAnswer = Writes(log);
      return false;
    };
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(job->Burn());
    ::testing::internal::GetCapturedStdout();
    goOn = nullptr;
    job->Release();
    EXPECT_EQ(counted, c.reports) << "the report that answered false";
    EXPECT_TRUE(stack.Boxes().Boxes().empty());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(fs::exists(images[0]));
    std::vector<LoggedCommand> log = stack.Recorder().CommandLog();
    EXPECT_EQ(Writes(log), writesAtTheAnswer) << "no WRITE after the answer";
    EXPECT_EQ(Sent(log, kCloseTrackSession), false);
    if (!c.written) {
      EXPECT_EQ(Writes(log), 0);
      EXPECT_FALSE(Sent(log, kReserveTrack)) << "the recorder is not touched before the image is built";
      continue;
    }
    EXPECT_GT(writesAtTheAnswer, 0);
    auto lastWrite = std::find_if(log.rbegin(), log.rend(), [](const LoggedCommand& command) {
      return command.cdb[0] == kWrite10;
    });
    ASSERT_NE(lastWrite, log.rend());
    EXPECT_TRUE(std::any_of(log.rbegin(), lastWrite, [](const LoggedCommand& command) {
      return command.cdb[0] == kSynchronizeCache && command.status == 0;
    })) << "the cache is synchronised after the last WRITE";
  }
}

// A cancelled recording or copy leaves an earlier copy at the copy path as it was, and no
// file beside it: the copy is written aside and only renamed into place once complete.
TEST_F(DvdBurnJobTest, ACancelledCopyLeavesTheEarlierFileAndNothingBesideIt) {
  for (std::uint32_t mode : {qm::kDvdCopyImage, qm::kDvdCopyAndRecord}) {
    SCOPED_TRACE(mode);
    ScratchFolder folder("dvd-cancelled-copy");
    const std::string copy = folder / "copy.img";
    std::ofstream(copy, std::ios::binary) << "the earlier copy";
    Stack stack(qm::vdrive::NewDisc(Medium::DvdMinusR));
    ASSERT_TRUE(stack.Ready());
    DvdBurnJobInterface* job = SetUpJob(stack, mode, copy.c_str());
    ASSERT_NE(job, nullptr);
    int reports = 0;
    goOn = [&](int) { return ++reports < 10; };
    EXPECT_FALSE(job->Burn());
    goOn = nullptr;
    job->Release();
    std::vector<char> kept = ReadFile(copy);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the earlier copy");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"copy.img"});
  }
}

}  // namespace
