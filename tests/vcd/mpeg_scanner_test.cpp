// The MPEG pack scanner: the packet walk and the subheaders of hand-made packs, and the
// classification of whole files made by ffmpeg, reached through the builder's slots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "package/classes.h"
#include "vcd/mpeg_packet_scanner.h"
#include "vcd/vcd_image_builder.h"

namespace {

using qm::PacketFlags;
using qm::WalkResult;
using vcdtest::BoxRecorder;
using vcdtest::kPack;

struct Builder {
  qm::VcdImageBuilder* operator->() const { return object; }
  ~Builder() { object->Release(); }
  qm::VcdImageBuilder* object = static_cast<qm::VcdImageBuilder*>(qm::VcdImageBuilderFactory());
};

// A pack assembled from MPEG headers and packets (ISO 11172-1, ISO 13818-1).
class Pack {
 public:
  Pack& Mpeg1PackHeader() {  // '0010' marker, SCR, mux rate: 12 bytes
    return Bytes({0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91});
  }
  Pack& Mpeg2PackHeader() {  // '01' marker, SCR, mux rate, no stuffing: 14 bytes
    return Bytes({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
  }
  Pack& PackHeaderOfForm(std::uint8_t form) {  // the two bits after the start code
    return Bytes({0x00, 0x00, 0x01, 0xBA, static_cast<std::uint8_t>(form << 6)});
  }
  // A system header listing one stream: rate bound, audio and video bounds, reserved byte,
  // then the stream.
  Pack& SystemHeader(std::uint8_t firstStream) {
    return Bytes({0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF, firstStream, 0xE0,
                  0x2E});
  }
  // A packet whose payload is `length` bytes of 0xAA (no start code inside).
  Pack& Packet(std::uint8_t streamId, std::size_t length) {
    Bytes({0x00, 0x00, 0x01, streamId, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    for (std::size_t i = 0; i < length && at_ < kPack; ++i) bytes_[at_++] = 0xAA;
    return *this;
  }
  // A packet that ends `beyond` bytes past the end of the pack (0: exactly at its end).
  Pack& PacketToEnd(std::uint8_t streamId, std::size_t beyond = 0) {
    const std::size_t length = kPack - at_ - 6 + beyond;
    return Packet(streamId, length);
  }
  // A start code alone, e.g. one whose length field would lie past the pack.
  Pack& StartCode(std::uint8_t code) { return Bytes({0x00, 0x00, 0x01, code}); }
  Pack& At(std::size_t position) {
    at_ = position;
    return *this;
  }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  Pack& Bytes(std::initializer_list<std::uint8_t> list) {
    for (std::uint8_t b : list) {
      if (at_ < kPack) bytes_[at_++] = b;
    }
    return *this;
  }
  std::array<std::uint8_t, kPack> bytes_{};
  std::size_t at_ = 0;
};

struct Flags {
  bool video, audio, private1, systemOrPadding, mpeg2;
};

struct PackCase {
  const char* name;
  Pack pack;
  bool valid;
  Flags flags;
  std::uint8_t channel, submode, coding;
};

std::vector<PackCase> PackCases() {
  return {
      // A block without a listed packet is a real-time Form 2 sector, as padding is: all its
      // 2324 bytes kept, and no ripper takes it for the end of the track.
      {"all zeros", Pack(), true, {0, 0, 0, 0, 0}, 0, 0x60, 0x00},
      {"MPEG-1 pack and video packet", Pack().Mpeg1PackHeader().PacketToEnd(0xE0), true, {1, 0, 0, 0, 0}, 1, 0x62,
       0x0F},
      {"MPEG-1 pack and audio packet", Pack().Mpeg1PackHeader().PacketToEnd(0xC0), true, {0, 1, 0, 0, 0}, 1, 0x64,
       0x7F},
      {"second audio stream 0xC1", Pack().Mpeg1PackHeader().PacketToEnd(0xC1), true, {0, 1, 0, 0, 0}, 1, 0x64, 0x7F},
      {"video stream 0xE2 and audio", Pack().Mpeg1PackHeader().Packet(0xC0, 300).PacketToEnd(0xE2), true,
       {1, 1, 0, 0, 0}, 1, 0x62, 0x0F},
      {"private stream 1", Pack().Mpeg1PackHeader().PacketToEnd(0xBD), true, {0, 0, 1, 0, 0}, 2, 0x62, 0x0F},
      {"system header alone, video listed first", Pack().Mpeg1PackHeader().SystemHeader(0xE0), true,
       {1, 0, 0, 1, 0}, 1, 0x62, 0x0F},
      {"system header alone, audio listed first", Pack().Mpeg1PackHeader().SystemHeader(0xC0), true,
       {0, 1, 0, 1, 0}, 1, 0x64, 0x7F},
      {"system header alone, all video streams listed", Pack().Mpeg1PackHeader().SystemHeader(0xB9), true,
       {0, 0, 0, 1, 0}, 0, 0x60, 0x00},
      {"padding", Pack().Mpeg1PackHeader().PacketToEnd(0xBE), true, {0, 0, 0, 1, 0}, 0, 0x60, 0x00},
      {"video stream 0xE3 is not counted", Pack().Mpeg1PackHeader().PacketToEnd(0xE3), true, {0, 0, 0, 0, 0}, 0,
       0x60, 0x00},
      {"packet ending exactly at 2324", Pack().PacketToEnd(0xE0), true, {1, 0, 0, 0, 0}, 1, 0x62, 0x0F},
      {"packet one byte past 2324", Pack().Mpeg1PackHeader().Packet(0xC0, 100).PacketToEnd(0xE0, 1), false,
       {0, 1, 0, 0, 0}, 1, 0x64, 0x7F},
      {"packet header cut by the end of the pack", Pack().Mpeg1PackHeader().Packet(0xBE, 2302).StartCode(0xE0), false, {0, 0, 0, 1, 0}, 0, 0x60, 0x00},
      {"pack header not at 0", Pack().Packet(0xBE, 100).Mpeg1PackHeader(), false, {0, 0, 0, 1, 0}, 0, 0x60, 0x00},
      {"MPEG-2 pack and video packet", Pack().Mpeg2PackHeader().PacketToEnd(0xE0), true, {1, 0, 0, 0, 1}, 1, 0x62,
       0x0F},
      {"MPEG-2 pack and audio packet", Pack().Mpeg2PackHeader().PacketToEnd(0xC0), true, {0, 1, 0, 0, 1}, 1, 0x64,
       0x7F},
  };
}

TEST(MpegPacketScanner, PacksGiveTheirFlagsAndSubheaders) {
  Builder builder;
  for (const PackCase& c : PackCases()) {
    SCOPED_TRACE(c.name);
    PacketFlags flags;
    EXPECT_EQ(qm::MpegPacketScanner::WalkPackets(c.pack.data(), &flags),
              c.valid ? WalkResult::Complete : WalkResult::Invalid);
    EXPECT_EQ(flags.video, c.flags.video);
    EXPECT_EQ(flags.audio, c.flags.audio);
    EXPECT_EQ(flags.privateStream1, c.flags.private1);
    EXPECT_EQ(flags.systemOrPadding, c.flags.systemOrPadding);
    EXPECT_EQ(flags.mpeg2, c.flags.mpeg2);

    // An invalid pack still becomes its sector; the caller hears of it by the answer and
    // tells of all such packs at once, so no box comes per pack.
    BoxRecorder boxes;
    std::array<std::uint8_t, qm::kXaSectorBytes> sector;
    sector.fill(0x5A);
    EXPECT_EQ(builder->MakeXaSector(c.pack.data(), 1, sector.data()), c.valid);
    const std::uint8_t subheader[4] = {1, c.channel, c.submode, c.coding};
    EXPECT_EQ(std::memcmp(sector.data(), subheader, 4), 0);
    EXPECT_EQ(std::memcmp(sector.data() + 4, subheader, 4), 0);
    EXPECT_EQ(std::memcmp(sector.data() + 8, c.pack.data(), kPack), 0);
    EXPECT_TRUE(boxes.boxes().empty());
  }
}

TEST(MpegPacketScanner, FileNumberGoesIntoBothSubheaderCopies) {
  Builder builder;
  const Pack pack = Pack().Mpeg1PackHeader().PacketToEnd(0xE0);
  std::array<std::uint8_t, qm::kXaSectorBytes> sector{};
  builder->MakeXaSector(pack.data(), 7, sector.data());
  EXPECT_EQ(sector[0], 7);
  EXPECT_EQ(sector[4], 7);
}

TEST(MpegPacketScanner, DetectionStopsAtTheFormOfThePackHeader) {
  struct Case {
    const char* name;
    Pack pack;
    bool recognised;
    bool mpeg2;
  };
  const Case cases[] = {
      {"all zeros", Pack(), false, false},
      {"MPEG-1 pack", Pack().Mpeg1PackHeader().PacketToEnd(0xE0), true, false},
      {"MPEG-2 pack", Pack().Mpeg2PackHeader().PacketToEnd(0xE0), true, true},
      // Detection ends at the pack header: a fault later in the pack does not matter.
      {"MPEG-1 pack, then a packet past the end", Pack().Mpeg1PackHeader().PacketToEnd(0xE0, 5), true, false},
      {"pack header at 100", Pack().At(100).Mpeg1PackHeader(), false, false},
      {"packets but no pack header", Pack().PacketToEnd(0xE0), false, false},
      {"pack header of form 10", Pack().PackHeaderOfForm(2), false, false},
      {"pack header of form 11, then another pack header", Pack().PackHeaderOfForm(3).At(40).Mpeg1PackHeader(),
       false, false},
  };
  qm::MpegPacketScanner scanner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFlags flags;
    flags.mpeg2 = !c.mpeg2;
    EXPECT_EQ(scanner.DetectStreamKind(c.pack.data(), &flags), c.recognised);
    if (c.recognised) {
      EXPECT_EQ(flags.mpeg2, c.mpeg2);
    }
  }
}

// --- whole files ---

std::vector<std::uint8_t> Shifted(const std::vector<std::uint8_t>& stream, std::size_t by) {
  std::vector<std::uint8_t> out(by, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

class MpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vcd_ = vcdtest::FfmpegStream("scan_a.mpg", "ntsc-vcd", 3);
    svcd_ = vcdtest::FfmpegStream("scan_s.mpg", "pal-svcd", 3);
    if (vcd_.empty() || svcd_.empty()) {
      if (!vcdtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
      FAIL() << "ffmpeg could not make the test streams";
    }
  }
  std::string vcd_, svcd_;
  Builder builder_;
};

TEST_F(MpegFiles, StreamsAreClassifiedByTheirPackHeaders) {
  const std::string shifted = vcdtest::Scratch("scan_shifted.mpg");
  vcdtest::WriteFile(shifted, Shifted(vcdtest::ReadFile(vcd_), 100));
  const std::string raw = vcdtest::Scratch("scan_raw.DAT");
  vcdtest::WriteFile(raw, vcdtest::AsRawSectors(vcdtest::ReadFile(svcd_)));
  struct Case {
    std::string path;
    std::uint32_t kind;
  };
  // Packs that are not all 2324 bytes of one form within the blocks examined: other bytes
  // after the first pack, a second pack of the other form, a stream cut into 2048-byte packs.
  std::vector<std::uint8_t> stream = vcdtest::ReadFile(vcd_);
  std::vector<std::uint8_t> noisy = stream;
  for (std::size_t i = kPack; i < 3 * kPack; ++i) noisy[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string noise = vcdtest::Scratch("scan_noise.mpg");
  vcdtest::WriteFile(noise, noisy);
  std::vector<std::uint8_t> mixed(stream.begin(), stream.begin() + 4 * kPack);
  const std::vector<std::uint8_t> second = vcdtest::ReadFile(svcd_);
  mixed.insert(mixed.end(), second.begin(), second.begin() + kPack);
  const std::string mixedPath = vcdtest::Scratch("scan_mixed.mpg");
  vcdtest::WriteFile(mixedPath, mixed);
  std::vector<std::uint8_t> leadingZeros(3 * kPack, 0);
  leadingZeros.insert(leadingZeros.end(), stream.begin(), stream.end());
  const std::string zeros = vcdtest::Scratch("scan_zeros.mpg");
  vcdtest::WriteFile(zeros, leadingZeros);
  std::vector<std::uint8_t> ragged(stream.begin(), stream.begin() + 5 * kPack + 100);
  const std::string raggedPath = vcdtest::Scratch("scan_ragged.mpg");
  vcdtest::WriteFile(raggedPath, ragged);
  const std::string empty = vcdtest::Scratch("scan_empty.mpg");
  vcdtest::WriteFile(empty, std::vector<std::uint8_t>(10 * kPack, 0));
  const std::string dvd = vcdtest::FfmpegStream("scan_dvd.mpg", "pal-dvd", 2, "-s 352x288");
  ASSERT_FALSE(dvd.empty());
  const Case cases[] = {{vcd_, 1},       {svcd_, 2},      {shifted, 0},    {raw, 2},   {noise, 0}, {mixedPath, 0},
                        {zeros, 1},      {raggedPath, 1}, {empty, 0},      {dvd, 0}};
  BoxRecorder boxes;
  for (const Case& c : cases) EXPECT_EQ(builder_->DetectMpegKind(c.path.c_str()), c.kind) << c.path;
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MpegFiles, AMissingFileIsUndecidedWithABox) {
  BoxRecorder boxes;
  const std::string missing = vcdtest::Scratch("no such file.mpg");
  EXPECT_EQ(builder_->DetectMpegKind(missing.c_str()), 0u);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Con not open file: " + missing);
  EXPECT_EQ(boxes.boxes()[0].caption, "Error");
  EXPECT_EQ(boxes.boxes()[0].flags & 0xF0u, 0x10u);  // the error icon
}

TEST_F(MpegFiles, EveryPackOfARealStreamBecomesASectorWithoutComplaint) {
  for (const std::string& path : {vcd_, svcd_}) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> stream = vcdtest::ReadFile(path);
    ASSERT_EQ(stream.size() % kPack, 0u);
    BoxRecorder boxes;
    std::array<std::uint8_t, qm::kXaSectorBytes> sector{};
    int video = 0, audio = 0;
    for (std::size_t at = 0; at < stream.size(); at += kPack) {
      builder_->MakeXaSector(stream.data() + at, 1, sector.data());
      ASSERT_EQ(std::memcmp(sector.data() + 8, stream.data() + at, kPack), 0);
      // Every subheader is a row of the subheader table; the stream has packs of both kinds.
      if (sector[2] == 0x62) ++video;
      if (sector[2] == 0x64) ++audio;
      const bool knownRow = (sector[1] == 1 && sector[2] == 0x62 && sector[3] == 0x0F) ||
                            (sector[1] == 1 && sector[2] == 0x64 && sector[3] == 0x7F) ||
                            (sector[1] == 0 && sector[2] == 0x60 && sector[3] == 0x00);
      EXPECT_TRUE(knownRow) << "pack " << at / kPack;
    }
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
  }
}

TEST_F(MpegFiles, ReadBlockFollowsTheSourceKind) {
  const std::vector<std::uint8_t> stream = vcdtest::ReadFile(svcd_);
  const std::string raw = vcdtest::Scratch("read_raw.dat");
  vcdtest::WriteFile(raw, vcdtest::AsRawSectors(stream));
  std::vector<std::uint8_t> block(2 * 2048, 0);

  builder_->SetSourceKind(raw.c_str());
  std::FILE* file = builder_->OpenSource(raw.c_str());
  ASSERT_NE(file, nullptr);
  for (std::size_t n = 0; n < 3; ++n) {
    ASSERT_EQ(builder_->ReadBlock(block.data(), 1, file), kPack);
    EXPECT_EQ(std::memcmp(block.data(), stream.data() + n * kPack, kPack), 0) << n;
  }
  builder_->CloseSource(file);

  builder_->SetSourceKind(svcd_.c_str());
  file = builder_->OpenSource(svcd_.c_str());
  ASSERT_EQ(builder_->ReadBlock(block.data(), 1, file), kPack);
  ASSERT_EQ(builder_->ReadBlock(block.data(), 1, file), kPack);
  EXPECT_EQ(std::memcmp(block.data(), stream.data() + kPack, kPack), 0);
  builder_->CloseSource(file);

  builder_->SetSourceKind("image.Iso");
  file = builder_->OpenSource(svcd_.c_str());
  ASSERT_EQ(builder_->ReadBlock(block.data(), 2, file), 4096u);
  EXPECT_EQ(std::memcmp(block.data(), stream.data(), 4096), 0);
  builder_->CloseSource(file);

  EXPECT_EQ(builder_->OpenSource(vcdtest::Scratch("missing.mpg").c_str()), nullptr);
  builder_->CloseSource(nullptr);
}

}  // namespace
