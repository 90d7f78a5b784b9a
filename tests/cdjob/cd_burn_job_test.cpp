// The CD recording job end to end: libcore.so loaded by the host framework records onto the
// virtual recorder through the transport, and independent tools read the exported disc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "tests/support/stack.h"

namespace {

using qm::testing::ReadFile;
using qm::CdBurnJobInterface;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::DiscDescription;
using qm::testing::MakeStream;
using qm::testing::Shell;
using qm::testing::ScratchFolder;
using qm::testing::Stack;

// What the progress callback saw, and when it says stop.
struct ProgressLog {
  std::vector<std::pair<int, int>> reports;
  int stopInStage = 0;        // answer false at the first report of this stage
  int stopAfterReports = 0;   // ... once this many reports of it were seen
  int seenInStage = 0;
  std::function<void(int stage)> onStage;
};
ProgressLog progressLog;

bool Progress(std::int32_t percent, std::int32_t stage) {
  progressLog.reports.emplace_back(percent, stage);
  if (progressLog.onStage) progressLog.onStage(stage);
  if (stage == progressLog.stopInStage && ++progressLog.seenInStage > progressLog.stopAfterReports) return false;
  return true;
}

// A write the drive refuses reaches it twice: in the buffered and then the direct
// pass-through form.
constexpr std::uint32_t kCommandsPerRefusedWrite = 2;

std::uint32_t Packs(const std::string& path) {
  return static_cast<std::uint32_t>(std::filesystem::file_size(path) / 2324);
}

// A track as the job is given it: a file (AddFile), or a stream (AddStream) of `kind` packs,
// at most `mostSectors` of them.
struct Source {
  std::string path;
  std::uint32_t kind = 0;  // 0: a file; 1 or 2: a stream of MPEG-1 or MPEG-2 packs
  std::uint32_t mostSectors = 0;
};

// How a track of a set reaches the job: as a file, as a stream read from the same file, or as
// a stream a converter writes into a FIFO.
enum class Feed { File, Stream, Fifo };

// Writes a file's bytes into a new FIFO in odd-sized chunks, as a converter writes its output,
// once the job opens the FIFO for reading; the FIFO ends when the bytes do.
class FifoFeeder {
 public:
  FifoFeeder(std::string fifo, const std::string& source) : path_(std::move(fifo)), bytes_(ReadFile(source)) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that goes away ends the feed with EPIPE
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    thread_ = std::thread([this] { Feed(); });
  }
  // A job that never opened the FIFO leaves the writer waiting for a reader: one comes and
  // goes, so that the writer ends.
  ~FifoFeeder() {
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) ::close(reader);
    thread_.join();
  }
  const std::string& Path() const { return path_; }

 private:
  void Feed() {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    constexpr std::size_t kChunks[] = {1, 2323, 4097, 7, 65537, 999};
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes_.size(); ++i) {
      const std::size_t n = std::min(kChunks[i % std::size(kChunks)], bytes_.size() - at);
      const ssize_t written = ::write(fd, bytes_.data() + at, n);
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    ::close(fd);
  }

  std::string path_;
  std::vector<char> bytes_;
  std::thread thread_;
};

// The logical block address of a WRITE (10) command: bytes 2–5 of its command block.
std::uint32_t WriteAddress(const qm::vdrive::LoggedCommand& command) {
  return (command.cdb[2] << 24) | (command.cdb[3] << 16) | (command.cdb[4] << 8) | command.cdb[5];
}

// The addresses of the WRITE (10) commands the recorder logged.
std::vector<std::uint32_t> WriteAddresses(Stack& stack) {
  std::vector<std::uint32_t> addresses;
  for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog())
    if (command.cdb[0] == 0x2A) addresses.push_back(WriteAddress(command));
  return addresses;
}

class CdBurnJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    progressLog = {};
    if (!qm::testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    mpeg1a_ = MakeStream("ntsc-vcd", 2.0, "a1.mpg");
    mpeg1b_ = MakeStream("ntsc-vcd", 1.0, "b1.mpg");
    mpeg2a_ = MakeStream("pal-svcd", 2.0, "a2.mpg");
    mpeg2b_ = MakeStream("pal-svcd", 1.0, "b2.mpg");
    ASSERT_FALSE(mpeg1a_.empty());
    ASSERT_FALSE(mpeg2a_.empty());
  }

  static DiscDescription BlankMedium(Medium medium) {
    DiscDescription spec;
    spec.medium = medium;
    return spec;
  }

  // Prepares a job on the stack's recorder with the given files.
  CdBurnJobInterface* PrepareJob(Stack& stack, const std::vector<std::string>& files) {
    std::vector<Source> sources;
    for (const std::string& file : files) sources.push_back({file});
    return PrepareWithSources(stack, sources);
  }

  // ... with the given files and streams.
  CdBurnJobInterface* PrepareWithSources(Stack& stack, const std::vector<Source>& sources) {
    auto* job = stack.Create<CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
    EXPECT_NE(job, nullptr);
    if (job == nullptr) return nullptr;
    EXPECT_TRUE(job->Prepare(static_cast<std::uint8_t>(stack.Letter()), Progress));
    for (const Source& source : sources) {
      const bool added = source.kind == 0 ? job->AddFile(source.path.c_str())
                                          : job->AddStream(source.path.c_str(), source.kind, source.mostSectors);
      EXPECT_TRUE(added) << source.path;
    }
    return job;
  }

  // A stream of the file's packs, with room to spare.
  static Source StreamOf(const std::string& file, std::uint32_t kind) { return {file, kind, Packs(file) + 100}; }

  std::string mpeg1a_, mpeg1b_, mpeg2a_, mpeg2b_;
};

// The disc layout of two tracks: first track 0–899, the MPEG tracks at 1052 and at
// 1052 + n + 377, each n data sectors behind 30 front-margin sectors.
void ExpectLayout(const std::string& cue, const std::vector<std::uint32_t>& packs) {
  int status = 0;
  std::string info = Shell("cd-info --no-header --no-device-info --no-cddb --cue-file " + cue, &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_NE(info.find("  1: 00:02:00  000000 XA"), std::string::npos) << info;
  std::uint32_t start = 1052;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %zu: ", i + 2);
    std::size_t at = info.find(line);
    ASSERT_NE(at, std::string::npos) << info;
    char lsn[16];
    std::snprintf(lsn, sizeof lsn, "%06u XA", start);
    EXPECT_EQ(info.substr(at + 15, 9), lsn) << info;
    start += packs[i] + 377;
  }
}

// A set with a stream reserves the first track's 900 sectors (RESERVE TRACK, MMC 6.31: the
// size in bytes 5–8) and writes them after the MPEG tracks; a set of files writes them first
// and reserves nothing.
void ExpectFirstTrackOrder(Stack& stack, bool firstTrackLast) {
  bool reserved = false, firstTrackAfterMpeg = false, mpegSeen = false;
  for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog()) {
    if (command.cdb[0] == 0x53) {
      reserved = true;
      EXPECT_EQ((command.cdb[5] << 24) | (command.cdb[6] << 16) | (command.cdb[7] << 8) | command.cdb[8], 900);
    }
    if (command.cdb[0] != 0x2A) continue;
    const std::uint32_t address = WriteAddress(command);
    mpegSeen |= address >= 1052;
    firstTrackAfterMpeg |= address < 900 && mpegSeen;
  }
  EXPECT_EQ(reserved, firstTrackLast) << "RESERVE TRACK";
  EXPECT_EQ(firstTrackAfterMpeg, firstTrackLast) << "the first track written after the MPEG tracks";
}

// The control files of the first track, by their path, as iso-read extracts them from the
// first track's 900 sectors (the user data of Mode 2 Form 1 sectors of 2352 bytes in the bin).
using TableFiles = std::map<std::string, std::vector<char>>;

void ReadTableFiles(const ScratchFolder& folder, bool super, TableFiles* tables) {
  const std::vector<char> bin = ReadFile(folder / "disc.bin");
  ASSERT_GE(bin.size(), 900u * 2352u);
  {
    std::ofstream iso(folder / "first.iso", std::ios::binary);
    for (std::size_t sector = 0; sector < 900; ++sector) iso.write(bin.data() + sector * 2352 + 24, 2048);
  }
  const std::vector<std::string> names =
      super ? std::vector<std::string>{"/SVCD/INFO.SVD", "/SVCD/ENTRIES.SVD", "/SVCD/LOT.SVD", "/SVCD/PSD.SVD",
                                       "/SVCD/SEARCH.DAT", "/SVCD/TRACKS.SVD", "/EXT/SCANDATA.DAT"}
            : std::vector<std::string>{"/VCD/INFO.VCD", "/VCD/ENTRIES.VCD", "/VCD/LOT.VCD", "/VCD/PSD.VCD",
                                       "/EXT/LOT_X.VCD", "/EXT/PSD_X.VCD"};
  for (const std::string& name : names) {
    // iso-read matches names as iso-info shows them: lower case, no version.
    std::string shown = name;
    std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char c) { return std::tolower(c); });
    int status = 0;
    const std::string out = Shell("iso-read -i " + folder / "first.iso" + " -e " + shown + " -o " +
                                      folder / "table" + " 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << name << ": " << out;
    (*tables)[name] = ReadFile(folder / "table");
    EXPECT_FALSE((*tables)[name].empty()) << name;
  }
}

// The CD-XA submode (byte 2 of the subheader, behind the 12-byte sync and 4-byte header of a
// raw sector) of each track's data: end of record on its last data sector only (CD-XA 4.2).
void ExpectRecordEnds(const std::string& bin, const std::vector<std::uint32_t>& packs) {
  std::ifstream in(bin, std::ios::binary);
  const auto submode = [&](std::uint32_t lba) {
    char byte = 0;
    in.seekg(static_cast<std::streamoff>(lba) * 2352 + 18);
    in.read(&byte, 1);
    return static_cast<std::uint8_t>(byte);
  };
  std::uint32_t start = 1052;
  for (std::uint32_t n : packs) {
    const std::uint32_t last = start + 30 + n - 1;
    EXPECT_EQ(submode(last) & 0x01, 0x01) << "end of record at " << last;
    EXPECT_EQ(submode(last - 1) & 0x01, 0x00) << "no end of record at " << last - 1;
    EXPECT_EQ(submode(start + 30) & 0x01, 0x00) << "no end of record at " << start + 30;
    start += n + 377;
  }
}

// Records the files onto a blank CD-R and checks the exported disc with independent tools:
// the format vcd-info detects, the layout cd-info shows, and each track as vcdxrip extracts it.
// Each track reaches the job as its feed says (all as files when none is given); `tables`, if
// given, receives the first track's control files.
void RecordAndReadBack(CdBurnJobTest& test, const std::vector<std::string>& files, const char* detected,
                       const std::vector<Feed>& feeds = {}, TableFiles* tables = nullptr) {
  ScratchFolder folder("disc");
  const bool super = std::string(detected) == "SVCD detected";
  std::vector<Source> sources;
  std::vector<std::unique_ptr<FifoFeeder>> feeders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Feed feed = feeds.empty() ? Feed::File : feeds[i];
    Source source = feed == Feed::File ? Source{files[i]} : test.StreamOf(files[i], super ? 2 : 1);
    if (feed == Feed::Fifo) {
      feeders.push_back(std::make_unique<FifoFeeder>(folder / ("fifo" + std::to_string(i) + ".mpg"), files[i]));
      source.path = feeders.back()->Path();
    }
    sources.push_back(source);
  }
  Stack stack(test.BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = test.PrepareWithSources(stack, sources);
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
  for (const auto& box : stack.Boxes().Boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
  job->Release();
  feeders.clear();
  ExpectFirstTrackOrder(stack, std::any_of(feeds.begin(), feeds.end(), [](Feed f) { return f != Feed::File; }));
  ASSERT_TRUE(stack.Recorder().ExportCue(folder / "disc.bin", folder / "disc.cue").ok);
  if (tables != nullptr) ReadTableFiles(folder, super, tables);

  int status = 0;
  std::string format = Shell("vcd-info -B --cue-file " + folder / "disc.cue" + " -f -T -E -I -p", &status);
  EXPECT_EQ(status, 0) << format;
  EXPECT_NE(format.find(detected), std::string::npos) << format;
  std::vector<std::uint32_t> packs;
  for (const std::string& file : files) packs.push_back(Packs(file));
  // ENTRIES: one entry a track, at its start; INFO and PSD as written.
  std::uint32_t start = 1052;
  for (std::size_t i = 0; i < files.size(); ++i) {
    char entry[128];
    std::snprintf(entry, sizeof entry, "ENTRY[%02zu]: track# %2zu (SEQUENCE[%zu]), LSN %6u", i, i + 1, i, start);
    EXPECT_NE(format.find(entry), std::string::npos) << entry << "\n" << format;
    start += packs[i] + 377;
  }
  char entries[32];
  std::snprintf(entries, sizeof entries, " entries: %zu\n", files.size());
  EXPECT_NE(format.find(entries), std::string::npos) << format;
  if (!super) {
    EXPECT_NE(format.find(" ID: `VIDEO_CD'\n version: 0x02"), std::string::npos) << format;
    // A play list of both tracks (14 bytes and 2 an item, padded to 8) and the end list.
    if (files.size() == 2) {
      EXPECT_NE(format.find(" psd size: 32"), std::string::npos) << format;
    }
    EXPECT_NE(format.find("play-item[0]: SEQUENCE[0] (0x0002)"), std::string::npos) << format;
    EXPECT_NE(format.find("play-item[1]: SEQUENCE[1] (0x0003)"), std::string::npos) << format;
  } else {
    EXPECT_NE(format.find(" ID: `SUPERVCD'"), std::string::npos) << format;
  }
  ExpectLayout(folder / "disc.cue", packs);
  ExpectRecordEnds(folder / "disc.bin", packs);

  Shell("cd " + folder.Path() + " && vcdxrip -q --cue-file=disc.cue", &status);
  EXPECT_EQ(status, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "avseq%02zu.mpg", i + 1);
    EXPECT_EQ(ReadFile(folder / name), ReadFile(files[i])) << name;
  }
}

TEST_F(CdBurnJobTest, RecordsAVideoCdThatPlaysBack) { RecordAndReadBack(*this, {mpeg1a_, mpeg1b_}, "VCD 2.0 detected"); }

TEST_F(CdBurnJobTest, RecordsASuperVideoCdThatPlaysBack) { RecordAndReadBack(*this, {mpeg2a_, mpeg2b_}, "SVCD detected"); }

// Tracks added as streams — read from files, or from a FIFO a thread writes into in odd-sized
// chunks — give the disc the same files give: the format and ENTRIES vcd-info reads, the
// layout cd-info shows, each track as vcdxrip extracts it, and the first track's control
// files (SEARCH.DAT, SCANDATA.DAT and the rest) byte for byte. The two discs differ only in
// the recording time of the volume, which these files do not hold.
TEST_F(CdBurnJobTest, StreamsAreRecordedAsTheSameFilesAre) {
  if (!qm::testing::HaveTool("iso-read")) GTEST_SKIP() << "iso-read is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<Feed> feeds;
    const char* detected;
  };
  const Case cases[] = {
      {"Video-CD of streams", {mpeg1a_, mpeg1b_}, {Feed::Stream, Feed::Stream}, "VCD 2.0 detected"},
      {"Super Video-CD of streams", {mpeg2a_, mpeg2b_}, {Feed::Stream, Feed::Stream}, "SVCD detected"},
      {"a file, a stream, a file", {mpeg2a_, mpeg2b_, mpeg2a_}, {Feed::File, Feed::Stream, Feed::File},
       "SVCD detected"},
      {"a FIFO, then a file", {mpeg1a_, mpeg1b_}, {Feed::Fifo, Feed::File}, "VCD 2.0 detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableFiles fromFiles, fromStreams;
    RecordAndReadBack(*this, c.files, c.detected, {}, &fromFiles);
    RecordAndReadBack(*this, c.files, c.detected, c.feeds, &fromStreams);
    ASSERT_FALSE(fromFiles.empty());
    for (const auto& [name, bytes] : fromFiles) {
      ASSERT_EQ(fromStreams.count(name), 1u) << name;
      EXPECT_TRUE(fromStreams.at(name) == bytes) << name << " differs";
    }
  }
}

// A stream the set cannot take is refused when it is added, and the set stays as it was: an
// unknown kind, a name the sources read otherwise (".DAT" raw sectors, ".iso" an image), no
// sectors, the other kind than the set's, or more sectors than the blank holds. In a Video-CD
// and in a Super Video-CD, so that no kind passes for the set's.
TEST_F(CdBurnJobTest, StreamsTheSetCannotTakeAreRefusedWhenAdded) {
  struct Set {
    const char* name;
    std::string file, other;
    std::uint32_t kind, otherKind;
  };
  for (const Set& set : {Set{"Video-CD", mpeg1b_, mpeg2a_, 1, 2}, Set{"Super Video-CD", mpeg2b_, mpeg1a_, 2, 1}}) {
    SCOPED_TRACE(set.name);
    ScratchFolder folder("refused-streams");
    const std::string raw = folder / "a.DAT", image = folder / "a.iso";
    std::filesystem::copy_file(set.file, raw);
    std::filesystem::copy_file(set.file, image);
    const std::uint32_t room = Packs(set.file) + 100;
    struct Case {
      const char* why;
      const char* path;
      std::uint32_t kind, mostSectors;
    } cases[] = {
        {"no path", nullptr, set.kind, room},
        {"kind 0", set.file.c_str(), 0, room},
        {"kind 3", set.file.c_str(), 3, room},
        {"raw sectors by name", raw.c_str(), set.kind, room},
        {"an image by name", image.c_str(), set.kind, room},
        {"no sectors", set.file.c_str(), set.kind, 0},
        {"the other kind", set.other.c_str(), set.otherKind, room},
        {"more than the blank", set.file.c_str(), set.kind, 400000},
    };
    Stack stack(BlankMedium(Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {set.file});
    ASSERT_NE(job, nullptr);
    for (const Case& c : cases) EXPECT_FALSE(job->AddStream(c.path, c.kind, c.mostSectors)) << c.why;
    bool explained = false;
    for (const auto& box : stack.Boxes().Boxes())
      explained |= box.text.find("the blank in the drive holds") != std::string::npos;
    EXPECT_TRUE(explained) << "the capacity refusal gives both figures";
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
    job->Release();
    const qm::vdrive::DiscSummary disc = stack.Recorder().Summary();
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_EQ(disc.tracks[1].start, 1052u);
    EXPECT_EQ(disc.tracks[1].recordedBlocks, Packs(set.file) + 225);
  }
}

// A stream that ends before its first pack (its maker failed) ends the recording as a failed
// MPEG track, with a message naming it; the first track is never written.
TEST_F(CdBurnJobTest, AStreamThatEndsBeforeItsFirstPackFailsItsTrack) {
  ScratchFolder folder("empty-stream");
  const std::string empty = folder / "empty.mpg";
  { std::ofstream create(empty, std::ios::binary); }
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareWithSources(stack, {{mpeg1b_}, {empty, 1, 100}});
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnMpegTrackFailed);
  job->Release();
  EXPECT_TRUE(stack.Boxes().Saw("The stream " + empty + " ended before its first pack."));
  EXPECT_TRUE(stack.Boxes().Saw("Write MPEG file fail!"));
  const std::vector<std::uint32_t> writes = WriteAddresses(stack);
  EXPECT_FALSE(writes.empty()) << "the file's track was written";
  for (std::uint32_t address : writes) EXPECT_GE(address, 1052u) << "the first track was written";
}

// Stopped through the progress callback while a stream is recorded, the recording ends as a
// failed MPEG track: nothing is written after the callback said stop (no more packs, no
// margins, no first track), and no message says more than the stop.
TEST_F(CdBurnJobTest, AStopWhileAStreamIsRecordedWritesNothingMore) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareWithSources(stack, {StreamOf(mpeg1a_, 1)});
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  progressLog.stopInStage = qm::kStageMpegTracks;
  progressLog.stopAfterReports = 40;  // 30 front-margin sectors, then groups of packs
  std::size_t writesAtStop = 0;
  progressLog.onStage = [&](int stage) {
    if (stage == qm::kStageMpegTracks && progressLog.seenInStage == progressLog.stopAfterReports)
      writesAtStop = WriteAddresses(stack).size();
  };
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnMpegTrackFailed);
  progressLog.onStage = nullptr;
  const std::vector<std::uint32_t> writes = WriteAddresses(stack);
  EXPECT_GT(writesAtStop, 30u) << "packs were written before the stop";
  EXPECT_EQ(writes.size(), writesAtStop) << "written after the stop";
  for (std::uint32_t address : writes) EXPECT_GE(address, 1052u);
  for (const auto& box : stack.Boxes().Boxes())
    EXPECT_TRUE(box.text == "Write MPEG file fail!") << box.caption << ": " << box.text;
  progressLog.stopInStage = 0;
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnAlreadyRunning);
  job->Release();
}

TEST_F(CdBurnJobTest, ARewritableDiscIsRecordedBlankOrErasedFirst) {
  for (DiscStatus status : {DiscStatus::Blank, DiscStatus::Appendable}) {
    DiscDescription spec = BlankMedium(Medium::CdRw);
    spec.status = status;  // appendable: one closed session of data
    Stack stack(spec);
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
    ASSERT_NE(job, nullptr);
    stack.Recorder().KeepCommandLog(true);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
    job->Release();
    bool blanked = false;
    for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog())
      blanked |= command.cdb[0] == 0xA1 && command.status == 0;
    EXPECT_EQ(blanked, status == DiscStatus::Appendable);  // only a disc holding data is erased
    qm::vdrive::DiscSummary disc = stack.Recorder().Summary();
    EXPECT_EQ(disc.status, DiscStatus::Complete);
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_EQ(disc.tracks[0].start, 0u);
    EXPECT_EQ(disc.tracks[0].recordedBlocks, 900u);
    EXPECT_EQ(disc.tracks[1].start, 1052u);
    EXPECT_EQ(disc.tracks[1].recordedBlocks, Packs(mpeg1b_) + 225);
  }
}

// A test write simulates on CD-R and CD-RW and leaves the disc as it was: a CD-RW that holds
// data is not erased for it (no BLANK), and the test is refused with nothing written.
TEST_F(CdBurnJobTest, TestWriteLeavesTheDiscAsItWas) {
  struct Case {
    Medium medium;
    DiscStatus status;
    std::uint32_t result;
    bool stream = false;  // the track comes as a stream: the first track is reserved first
  };
  const Case cases[] = {
      {Medium::CdR, DiscStatus::Blank, qm::kBurnSucceeded},
      {Medium::CdRw, DiscStatus::Blank, qm::kBurnSucceeded},
      {Medium::CdRw, DiscStatus::Appendable, qm::kBurnNoUsableMedium},
      {Medium::CdR, DiscStatus::Blank, qm::kBurnSucceeded, true},
      {Medium::CdRw, DiscStatus::Blank, qm::kBurnSucceeded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(qm::vdrive::MediumName(c.medium)) + (c.status == DiscStatus::Blank ? ", blank" : ", used") +
                 (c.stream ? ", a stream" : ""));
    DiscDescription spec = BlankMedium(c.medium);
    spec.status = c.status;
    Stack stack(spec);
    ASSERT_TRUE(stack.Ready());
    const std::string before = qm::vdrive::Describe(stack.Recorder().Summary());
    CdBurnJobInterface* job = c.stream ? PrepareWithSources(stack, {StreamOf(mpeg1b_, 1)}) : PrepareJob(stack, {mpeg1b_});
    ASSERT_NE(job, nullptr);
    stack.Recorder().KeepCommandLog(true);
    EXPECT_EQ(job->Burn(true, 8, 8, false, true), c.result);
    job->Release();
    int writes = 0;
    for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog()) {
      EXPECT_NE(command.cdb[0], 0xA1) << "no BLANK on a test write";
      writes += command.cdb[0] == 0x2A;
    }
    EXPECT_EQ(writes > 0, c.result == qm::kBurnSucceeded) << "a simulation goes through the motions";
    EXPECT_EQ(qm::vdrive::Describe(stack.Recorder().Summary()), before);
  }
}

// Stopping through the progress callback in each stage ends the recording with that
// stage's result; a second Burn without a new Prepare is refused as a recall.
TEST_F(CdBurnJobTest, CancellationEndsTheRecordingWithTheStagesResult) {
  struct Case {
    int stage;
    int after;
    std::uint32_t result;
    bool slowToBeReady = false;
  };
  // Stopped in stage 2, by the wait for readiness or by the spin-up pause of a drive ready at
  // once, the recording ends as not ready; nothing is written.
  for (Case c : {Case{2, 0, qm::kBurnRecorderNotReady, true}, Case{2, 0, qm::kBurnRecorderNotReady},
                 Case{3, 5, qm::kBurnFirstTrackFailed}, Case{4, 40, qm::kBurnMpegTrackFailed}}) {
    Stack stack(BlankMedium(Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1a_});
    ASSERT_NE(job, nullptr);
    progressLog = {};
    progressLog.stopInStage = c.stage;
    progressLog.stopAfterReports = c.after;
    // A recorder slow to become ready, so that the wait of stage 2 asks the callback.
    if (c.slowToBeReady) stack.Recorder().StayNotReady(3);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), c.result) << "stage " << c.stage;

    stack.Boxes().Clear();
    progressLog.stopInStage = 0;
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnAlreadyRunning);
    ASSERT_EQ(stack.Boxes().Boxes().size(), 1u);
    EXPECT_EQ(stack.Boxes().Boxes()[0].text, "you are recall！");
    EXPECT_EQ(stack.Boxes().Boxes()[0].caption, "error！");
    job->Release();
  }
}

// A drive that keeps answering "not ready" is given up after 8 minutes of answers, one a
// second (480 probes), with a message, and the job ends with its result 9; nothing is
// written. (The clock is instant here: the limit is counted in the drive's answers.)
TEST_F(CdBurnJobTest, ADriveThatNeverBecomesReadyIsGivenUpAfterEightMinutes) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  stack.Recorder().StayNotReady(1000000);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnRecorderNotReady);
  job->Release();
  int probes = 0, writes = 0;
  for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog()) {
    probes += command.cdb[0] == 0x00;  // TEST UNIT READY
    writes += command.cdb[0] == 0x2A;  // WRITE (10)
  }
  EXPECT_EQ(probes, 8 * 60 * kCommandsPerRefusedWrite);  // a refused probe, too, goes out in both forms
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(stack.Boxes().Saw("The recorder did not become ready within 8 minutes"));
  EXPECT_TRUE(stack.Boxes().Saw("Erase Disk Over, Disk can't ready！"));
}

TEST_F(CdBurnJobTest, AWriteSucceedsOnItsSixteenthAttempt) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
  ASSERT_NE(job, nullptr);
  // A passing fault (aborted command), which the sense data leave to the retries.
  stack.Recorder().SetWriteFaultSense(0x0B, 0x00, 0x00);
  stack.Recorder().FailNextWrites(15 * kCommandsPerRefusedWrite);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
  job->Release();
  EXPECT_EQ(stack.Recorder().Summary().tracks.size(), 2u);
}

TEST_F(CdBurnJobTest, SixteenFailedAttemptsEndTheMpegTrack) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
  ASSERT_NE(job, nullptr);
  bool armed = false;
  progressLog.onStage = [&](int stage) {
    if (stage == qm::kStageMpegTracks && !armed) {
      armed = true;
      stack.Recorder().SetWriteFaultSense(0x0B, 0x00, 0x00);  // aborted: left to the retries
      stack.Recorder().FailNextWrites(16 * kCommandsPerRefusedWrite);
    }
  };
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnMpegTrackFailed);
  progressLog.onStage = nullptr;
  job->Release();
  EXPECT_TRUE(stack.Boxes().Saw("Write Sector(former30) Failed!"));
  EXPECT_TRUE(stack.Boxes().Saw("Write MPEG file fail!"));
}

TEST_F(CdBurnJobTest, AMixedListIsRefusedWithNothingRecorded) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  auto* job = stack.Create<CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(job->Prepare(static_cast<std::uint8_t>(stack.Letter()), Progress));
  EXPECT_TRUE(job->AddFile(mpeg1a_.c_str()));
  EXPECT_FALSE(job->AddFile(mpeg2a_.c_str()));
  EXPECT_TRUE(job->AddFile(mpeg1b_.c_str()));  // placed right after the first: nothing was kept
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
  job->Release();
  qm::vdrive::DiscSummary disc = stack.Recorder().Summary();
  ASSERT_EQ(disc.tracks.size(), 3u);
  EXPECT_EQ(disc.tracks[2].start, 1052 + Packs(mpeg1a_) + 377);
}

TEST_F(CdBurnJobTest, ADiscThatCannotTakeAVideoCdIsRefusedUntouched) {
  for (Medium medium : {Medium::None, Medium::DvdMinusR, Medium::DvdPlusRw, Medium::CdRom}) {
    DiscDescription spec = BlankMedium(medium);
    if (medium == Medium::CdRom) spec.status = DiscStatus::Complete;
    Stack stack(spec);
    ASSERT_TRUE(stack.Ready());
    stack.Recorder().KeepCommandLog(true);
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnNoUsableMedium) << qm::vdrive::MediumName(medium);
    job->Release();
    for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog())
      EXPECT_NE(command.cdb[0], 0x2A) << "a WRITE reached the drive";
  }
}

TEST_F(CdBurnJobTest, AnEmptyListIsRefusedBeforeTheDrive) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareJob(stack, {});
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnNothingToRecord);
  job->Release();
  EXPECT_TRUE(stack.Boxes().Saw("No MPEG file to record!"));
}

// Files that are no Video-CD input — DVD packs of 2048 bytes, or a list past what the blank
// holds — are refused when they are added, with a message that gives both figures, and no
// WRITE reaches the drive. A 78-minute set (its next start at 351,000 sectors) fits the
// usual 80-minute blank (359,849 blocks) and not a 74-minute one (333,000).
TEST_F(CdBurnJobTest, FilesTheDiscCannotTakeAreRefusedWhenAdded) {
  const std::string dvd = MakeStream("pal-dvd", 2.0, "dvd.mpg");
  ASSERT_FALSE(dvd.empty());
  ScratchFolder folder("refusals");
  const std::string longFile = folder / "long.mpg";
  std::filesystem::copy_file(mpeg1a_, longFile);
  std::filesystem::resize_file(longFile, 2324ull * (78 * 4500 - 1052 - 377));  // empty packs after the stream's
  struct Case {
    std::uint32_t capacity;  // 0: the recorder's usual CD-R
    bool added;
    const char* says;
  } cases[] = {
      {0, true, ""},
      {333000, false, "need 78.0 minutes of disc (351000 sectors), but the blank in the drive holds 74.0 minutes "
                      "(333000 sectors)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    DiscDescription blank = BlankMedium(Medium::CdR);
    blank.capacity = c.capacity;
    Stack stack(blank);
    ASSERT_TRUE(stack.Ready());
    stack.Recorder().KeepCommandLog(true);
    auto* job = stack.Create<CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->Prepare(static_cast<std::uint8_t>(stack.Letter()), Progress));
    EXPECT_EQ(job->DetectMpegKind(dvd.c_str()), 0u);
    EXPECT_FALSE(job->AddFile(dvd.c_str()));
    EXPECT_EQ(job->AddFile(longFile.c_str()), c.added);
    if (!c.added) {
      ASSERT_EQ(stack.Boxes().Boxes().size(), 1u);
      EXPECT_NE(stack.Boxes().Boxes()[0].text.find(c.says), std::string::npos) << stack.Boxes().Boxes()[0].text;
      EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnNothingToRecord);
    }
    job->Release();
    for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog())
      EXPECT_NE(command.cdb[0], 0x2A) << "a WRITE reached the drive";
  }
}

// A blank of lowered capacity: the set that ends exactly at its last block records; one block
// less refuses the second file when it is added, and a blank changed for a smaller one after
// the files were added refuses the recording before any WRITE, both figures in the message.
TEST_F(CdBurnJobTest, TheSetIsFittedToTheLoadedBlanksCapacity) {
  const auto packs = [](const std::string& file) {
    return static_cast<std::uint32_t>(std::filesystem::file_size(file) / 2324);
  };
  const auto Minutes = [](std::uint32_t sectors) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", sectors / 4500.0);
    return std::string(text);
  };
  // Where a next track would start: what the set needs of the blank.
  const std::uint32_t end = 1052 + packs(mpeg1a_) + 377 + packs(mpeg1b_) + 377;
  {
    DiscDescription blank = BlankMedium(Medium::CdR);
    blank.capacity = end;
    Stack stack(blank);
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1a_, mpeg1b_});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
    job->Release();
  }
  const std::string need = "need " + Minutes(end) + " minutes of disc (" + std::to_string(end) + " sectors)";
  const std::string holds =
      "the blank in the drive holds " + Minutes(end - 1) + " minutes (" + std::to_string(end - 1) + " sectors)";
  {
    DiscDescription blank = BlankMedium(Medium::CdR);
    blank.capacity = end - 1;
    Stack stack(blank);
    ASSERT_TRUE(stack.Ready());
    auto* job = stack.Create<CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->Prepare(static_cast<std::uint8_t>(stack.Letter()), Progress));
    EXPECT_TRUE(job->AddFile(mpeg1a_.c_str()));
    EXPECT_FALSE(job->AddFile(mpeg1b_.c_str()));
    ASSERT_EQ(stack.Boxes().Boxes().size(), 1u);
    EXPECT_NE(stack.Boxes().Boxes()[0].text.find(need), std::string::npos) << stack.Boxes().Boxes()[0].text;
    EXPECT_NE(stack.Boxes().Boxes()[0].text.find(holds), std::string::npos) << stack.Boxes().Boxes()[0].text;
    job->Release();
  }
  {
    Stack stack(BlankMedium(Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1a_, mpeg1b_});
    ASSERT_NE(job, nullptr);
    DiscDescription smaller = BlankMedium(Medium::CdR);
    smaller.capacity = end - 1;
    ASSERT_TRUE(stack.Recorder().Load(smaller).ok);
    stack.Recorder().KeepCommandLog(true);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnNoUsableMedium);
    job->Release();
    ASSERT_FALSE(stack.Boxes().Boxes().empty());
    const std::string& text = stack.Boxes().Boxes().back().text;
    EXPECT_NE(text.find(need), std::string::npos) << text;
    EXPECT_NE(text.find(holds), std::string::npos) << text;
    for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog())
      EXPECT_NE(command.cdb[0], 0x2A) << "a WRITE reached the drive";
  }
}

TEST_F(CdBurnJobTest, TheFirstTrackIsWrittenInGroupsOfEight) {
  Stack stack(BlankMedium(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
  ASSERT_NE(job, nullptr);
  stack.Recorder().KeepCommandLog(true);
  EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
  job->Release();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> firstTrackWrites;  // address, count
  for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog()) {
    if (command.cdb[0] != 0x2A) continue;
    std::uint32_t address = WriteAddress(command);
    std::uint32_t count = (command.cdb[7] << 8) | command.cdb[8];
    if (address < 900) firstTrackWrites.emplace_back(address, count);
  }
  ASSERT_EQ(firstTrackWrites.size(), 116u);
  for (std::size_t i = 0; i < 112; ++i) EXPECT_EQ(firstTrackWrites[i], std::make_pair(std::uint32_t(8 * i), 8u));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(firstTrackWrites[112 + i], std::make_pair(896 + i, 1u));
}

// The first track's image is the job's own: a link planted under the name "h.iso", beside
// the program or in the temporary folder, leads nowhere, and the job leaves no file behind.
TEST_F(CdBurnJobTest, TheFirstTracksImageIsTheJobsOwn) {
  namespace fs = std::filesystem;
  ScratchFolder scratch("planted");
  ScratchFolder temporary("tmp");
  std::string victim = scratch / "victim";
  { std::ofstream(victim) << "someone else's file"; }
  std::string besideProgram = fs::read_symlink("/proc/self/exe").parent_path() / "h.iso";
  std::error_code ignored;
  fs::remove(besideProgram, ignored);
  fs::create_symlink(victim, besideProgram);
  fs::create_symlink(victim, temporary / "h.iso");
  const char* savedTmp = std::getenv("TMPDIR");
  std::string saved = savedTmp ? savedTmp : "";
  setenv("TMPDIR", temporary.Path().c_str(), 1);
  {
    Stack stack(BlankMedium(Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    CdBurnJobInterface* job = PrepareJob(stack, {mpeg1b_});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Burn(false, 0, 0, false, true), qm::kBurnSucceeded);
    job->Release();
    ASSERT_TRUE(stack.Recorder().ExportCue(scratch / "disc.bin", scratch / "disc.cue").ok);
  }
  if (savedTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  std::vector<char> kept = ReadFile(victim);
  EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "someone else's file") << "the link was followed";
  EXPECT_TRUE(fs::is_symlink(besideProgram));
  fs::remove(besideProgram, ignored);
  int status = 0;
  std::string format = Shell("vcd-info -B --cue-file " + scratch / "disc.cue" + " -f", &status);
  EXPECT_NE(format.find("VCD 2.0 detected"), std::string::npos) << format;
  // Nothing of the job is left in the temporary folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary.Path()))
    EXPECT_EQ(entry.path().filename(), "h.iso") << "left behind: " << entry.path();
}

}  // namespace
