// A Video-CD recorded track-at-once and exported as .bin/.cue: its sectors equal those of
// vcdimager for the same sub-headers and user data, and cd-info reads its tracks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/vdrive/vcd_fixture.h"

namespace {

using namespace mmc;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

// vcdimager's layout: track 1 (the ISO 9660 track) at 0..299, track 2 (MPEG) at 450..822
// after a 150-block pre-gap at 300.
constexpr uint32_t kVcdTrack1Blocks = 300;
constexpr uint32_t kVcdTrack2Start = 450;

// The words of cd-info's track-list line "N: MSF LSN type ...", or none.
std::vector<std::string> TrackLine(const std::string& info, const std::string& number) {
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) tokens.push_back(w);
    if (!tokens.empty() && tokens[0] == number + ":") return tokens;
  }
  return {};
}

using Words = std::vector<std::string>;
Words Head(const Words& words, size_t n) { return Words(words.begin(), words.begin() + std::min(n, words.size())); }

class VcdExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Vcd().error.empty()) << Vcd().error;
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  }

  // Track 1 as 2048-byte Form 1 blocks (data block type 10), each run of equal
  // sub-headers sent in the write parameters page before it.
  void RecordTrack1() {
    const auto& vcd = Vcd();
    for (uint32_t lba = 0; lba < kVcdTrack1Blocks;) {
      const uint8_t* sub = vcd.Sector(lba) + 16;
      uint32_t n = 1;
      while (lba + n < kVcdTrack1Blocks && n < 27 && std::memcmp(vcd.Sector(lba + n) + 16, sub, 4) == 0) ++n;
      WriteParameters p;
      p.dataBlockType = 10;
      p.sessionFormat = 0x20;
      std::memcpy(p.subheader, sub, 4);
      ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
      std::vector<uint8_t> data;
      for (uint32_t k = 0; k < n; ++k) data.insert(data.end(), vcd.Sector(lba + k) + 24, vcd.Sector(lba + k) + 2072);
      Answer a = Write10(recorder, lba, uint16_t(n), data);
      ASSERT_TRUE(a.Good()) << SenseText(a);
      lba += n;
    }
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
  }

  // Track 2 as 2332-byte blocks (data block type 13): sub-header + 2324 bytes.
  void RecordTrack2(uint32_t at) {
    const auto& vcd = Vcd();
    WriteParameters p;
    p.dataBlockType = 13;
    p.sessionFormat = 0x20;
    ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
    ASSERT_EQ(NextWritableAddress(recorder), at);
    uint32_t blocks = static_cast<uint32_t>(vcd.Sectors()) - kVcdTrack2Start;
    for (uint32_t done = 0; done < blocks;) {
      uint32_t n = std::min<uint32_t>(27, blocks - done);
      std::vector<uint8_t> data;
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* s = vcd.Sector(kVcdTrack2Start + done + k);
        data.insert(data.end(), s + 16, s + 2348);
      }
      Answer a = Write10(recorder, at + done, uint16_t(n), data);
      ASSERT_TRUE(a.Good()) << SenseText(a);
      done += n;
    }
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
  }

  // Our sector at `lba` is vcdimager's sector `reference` but for the address in the header.
  static void ExpectSameSector(const uint8_t* ours, uint32_t lba, const uint8_t* reference) {
    uint32_t address = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    EXPECT_EQ(ours[12], bcd(address / 4500)) << lba;
    EXPECT_EQ(ours[13], bcd(address / 75 % 60)) << lba;
    EXPECT_EQ(ours[14], bcd(address % 75)) << lba;
    EXPECT_EQ(std::memcmp(ours, reference, 12), 0) << "sync of " << lba;
    EXPECT_EQ(std::memcmp(ours + 15, reference + 15, 2352 - 15), 0) << "mode, sub-header, data, EDC, ECC of " << lba;
  }

  // The bin of RecordTrack1 and RecordTrack2(track2): vcdimager's sectors at our places.
  static void ExpectVcdimagerSectors(const std::vector<uint8_t>& ours, uint32_t track2) {
    const auto& vcd = Vcd();
    uint32_t track2Blocks = static_cast<uint32_t>(vcd.Sectors()) - kVcdTrack2Start;
    uint32_t end = track2 + track2Blocks + 2;
    ASSERT_EQ(ours.size(), size_t(end) * 2352) << "bin sector i is disc block i, through the last run-out";
    for (uint32_t lba = 0; lba < kVcdTrack1Blocks; ++lba) ExpectSameSector(&ours[lba * 2352u], lba, vcd.Sector(lba));
    for (uint32_t k = 0; k < track2Blocks; ++k)
      ExpectSameSector(&ours[(track2 + k) * 2352u], track2 + k, vcd.Sector(kVcdTrack2Start + k));
    // Run-out of track 1 and pre-gap of track 2: empty Form 2 blocks, as vcdimager's pre-gap.
    for (uint32_t lba = kVcdTrack1Blocks; lba < track2; ++lba)
      ExpectSameSector(&ours[lba * 2352u], lba, vcd.Sector(300));
  }

  TempDir dir;
  VirtualRecorder recorder;
};

TEST_F(VcdExport, BinSectorsEqualVcdimagerSectors) {
  RecordTrack1();
  uint32_t track2 = kVcdTrack1Blocks + 2 + 150;  // track-at-once: run-out, then pre-gap
  RecordTrack2(track2);
  ASSERT_TRUE(CloseSession(recorder).Good());
  std::string bin = dir.File("disc.bin"), cue = dir.File("disc.cue");
  auto exported = recorder.ExportCue(bin, cue);
  ASSERT_TRUE(exported) << exported.error;

  ExpectVcdimagerSectors(ReadFile(bin), track2);

  std::string sheet = ReadText(cue);
  EXPECT_EQ(sheet,
            "FILE \"disc.bin\" BINARY\n"
            "  TRACK 01 MODE2/2352\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 MODE2/2352\n"
            "    INDEX 00 00:04:02\n"
            "    INDEX 01 00:06:02\n");
}

// An export copies the disc's image (disc.bin beside disc.qmvr), of the disc recorded or
// reopened. Every one is the same bin, and an existing file or a link at the bin's path is
// dealt with as a file written anew.
TEST_F(VcdExport, EveryExportIsTheSameBin) {
  std::string state = dir.File("disc.qmvr");
  ASSERT_TRUE(recorder.CreateState(state, NewDisc(Medium::CdR)));
  RecordTrack1();
  RecordTrack2(452);
  ASSERT_TRUE(CloseSession(recorder).Good());

  ASSERT_TRUE(recorder.ExportCue(dir.File("first.bin"), dir.File("first.cue")));
  std::vector<uint8_t> first = ReadFile(dir.File("first.bin"));
  ExpectVcdimagerSectors(first, 452);
  ASSERT_TRUE(recorder.ExportCue(dir.File("again.bin"), dir.File("again.cue")));
  EXPECT_EQ(ReadFile(dir.File("again.bin")), first);
  // Over a longer file of other bytes.
  { std::ofstream(dir.File("stale.bin"), std::ios::binary) << std::string(first.size() + 5000, 'x'); }
  ASSERT_TRUE(recorder.ExportCue(dir.File("stale.bin"), dir.File("stale.cue")));
  EXPECT_EQ(ReadFile(dir.File("stale.bin")), first);
  // Through a link: the file it names gets the bin, the link stays.
  std::filesystem::create_symlink(dir.File("target.bin"), dir.File("link.bin"));
  ASSERT_TRUE(recorder.ExportCue(dir.File("link.bin"), dir.File("link.cue")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.bin")));
  EXPECT_EQ(ReadFile(dir.File("target.bin")), first);

  recorder.Unload();
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(state));
  ASSERT_TRUE(reopened.ExportCue(dir.File("reopened.bin"), dir.File("reopened.cue")));
  EXPECT_EQ(ReadFile(dir.File("reopened.bin")), first);
  EXPECT_EQ(ReadText(dir.File("reopened.cue")), ReadText(dir.File("first.cue")).replace(6, 5, "reopened"));

  // Nothing else is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.insert(entry.path().filename());
  EXPECT_EQ(names,
            (std::set<std::string>{"disc.qmvr", "disc.qmvr.lock", "disc.bin", "first.bin", "first.cue", "again.bin", "again.cue", "stale.bin",
                                   "stale.cue", "target.bin", "link.bin", "link.cue", "reopened.bin", "reopened.cue"}));
}

// Recording goes on after an export: the next one holds the new track as well.
TEST_F(VcdExport, AnExportedDiscRecordsOnAndExportsAgain) {
  RecordTrack1();
  ASSERT_TRUE(recorder.ExportCue(dir.File("one.bin"), dir.File("one.cue")));
  std::vector<uint8_t> one = ReadFile(dir.File("one.bin"));
  RecordTrack2(452);
  ASSERT_TRUE(CloseSession(recorder).Good());
  EXPECT_EQ(ReadFile(dir.File("one.bin")), one) << "the first image is left as it was";
  ASSERT_EQ(one.size(), size_t(kVcdTrack1Blocks + 2) * 2352);
  ASSERT_TRUE(recorder.ExportCue(dir.File("two.bin"), dir.File("two.cue")));
  std::vector<uint8_t> two = ReadFile(dir.File("two.bin"));
  ExpectVcdimagerSectors(two, 452);
  EXPECT_EQ(std::memcmp(two.data(), one.data(), one.size()), 0);
}

TEST_F(VcdExport, ReadCdReturnsTheSameRawSectors) {
  RecordTrack1();
  RecordTrack2(452);
  const auto& vcd = Vcd();
  Answer raw = ReadCd(recorder, 10, 4);
  ASSERT_TRUE(raw.Good()) << SenseText(raw);
  ASSERT_EQ(raw.data.size(), 4u * 2352);
  for (uint32_t k = 0; k < 4; ++k) ExpectSameSector(&raw.data[k * 2352], 10 + k, vcd.Sector(10 + k));
  raw = ReadCd(recorder, 452 + 40, 2);
  ASSERT_TRUE(raw.Good()) << SenseText(raw);
  for (uint32_t k = 0; k < 2; ++k) ExpectSameSector(&raw.data[k * 2352], 492 + k, vcd.Sector(kVcdTrack2Start + 40 + k));
  // User data only (byte 9 = 0x10): 2048 bytes of a Form 1 block, 2324 of a Form 2 block.
  Answer user = ReadCd(recorder, 16, 1, 0x10);
  ASSERT_TRUE(user.Good());
  ASSERT_EQ(user.data.size(), 2048u);
  EXPECT_EQ(std::memcmp(user.data.data(), vcd.Sector(16) + 24, 2048), 0);
  user = ReadCd(recorder, 452 + 40, 1, 0x10);
  ASSERT_TRUE(user.Good());
  ASSERT_EQ(user.data.size(), 2324u);
  EXPECT_EQ(std::memcmp(user.data.data(), vcd.Sector(kVcdTrack2Start + 40) + 24, 2324), 0);
  // Header and sub-header only (byte 9 = 0x60).
  Answer headers = ReadCd(recorder, 16, 1, 0x60);
  ASSERT_EQ(headers.data.size(), 12u);
  EXPECT_EQ(std::memcmp(headers.data.data() + 3, vcd.Sector(16) + 15, 9), 0);
  // READ(10) gives Form 1 user data and refuses Form 2 blocks.
  Answer read = Read10(recorder, 16, 1);
  ASSERT_TRUE(read.Good());
  EXPECT_EQ(std::memcmp(read.data.data(), vcd.Sector(16) + 24, 2048), 0);
  EXPECT_TRUE(Read10(recorder, 452 + 40, 1).Refused(5, 0x64, 0x00));
  // Expected sector type Mode 2 Form 1 (4) on a Form 2 block.
  EXPECT_TRUE(ReadCd(recorder, 452 + 40, 1, 0xF8, 4).Refused(5, 0x64, 0x00));
}

TEST_F(VcdExport, CdInfoReadsTheTracksAndModes) {
  RecordTrack1();
  RecordTrack2(452);
  ASSERT_TRUE(CloseSession(recorder).Good());
  std::string bin = dir.File("disc.bin"), cue = dir.File("disc.cue");
  ASSERT_TRUE(recorder.ExportCue(bin, cue));
  int status = 0;
  std::string info = RunTool("cd-info --no-device-info --no-cddb --cue-file '" + cue + "'", &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_NE(info.find("CD-ROM Track List (1 - 2)"), std::string::npos) << info;
  // 452 + 150 = 602 = 00:08:02; lead-out after the run-out: 452 + 373 + 2 = 827.
  EXPECT_EQ(Head(TrackLine(info, "1"), 4), (Words{"1:", "00:02:00", "000000", "XA"})) << info;
  EXPECT_EQ(Head(TrackLine(info, "2"), 4), (Words{"2:", "00:08:02", "000452", "XA"})) << info;
  EXPECT_EQ(Head(TrackLine(info, "170"), 4), (Words{"170:", "00:13:02", "000827", "leadout"})) << info;
  EXPECT_NE(info.find("Disc mode is listed as: CD DATA (Mode 2)"), std::string::npos) << info;
  EXPECT_NE(info.find("ISO 9660: 300 blocks, label `VIDEOCD"), std::string::npos) << info;
}

TEST_F(VcdExport, Mode1DiscReadsAsData) {
  WriteParameters p;  // Mode 1, 2048-byte blocks, CD-ROM session
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  ASSERT_TRUE(WriteRun(recorder, 0, 400, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  ASSERT_TRUE(WriteRun(recorder, 552, 100, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(recorder).Good());
  std::string bin = dir.File("m1.bin"), cue = dir.File("m1.cue");
  ASSERT_TRUE(recorder.ExportCue(bin, cue));
  EXPECT_NE(ReadText(cue).find("TRACK 02 MODE1/2352\n    INDEX 00 00:05:27\n    INDEX 01 00:07:27\n"),
            std::string::npos)
      << ReadText(cue);
  int status = 0;
  std::string info = RunTool("cd-info --no-device-info --no-cddb --no-analyze --cue-file '" + cue + "'", &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_EQ(Head(TrackLine(info, "1"), 4), (Words{"1:", "00:02:00", "000000", "data"})) << info;
  EXPECT_EQ(Head(TrackLine(info, "2"), 4), (Words{"2:", "00:09:27", "000552", "data"})) << info;
  // The bin's blocks carry the written user data at offset 16, in Mode 1.
  std::vector<uint8_t> image = ReadFile(bin);
  std::vector<uint8_t> expected = Blocks(560, 1, 2048);
  EXPECT_EQ(image[560 * 2352 + 15], 1);
  EXPECT_EQ(std::memcmp(&image[560 * 2352 + 16], expected.data(), 2048), 0);
}

}  // namespace
