// The write parameters page (MODE SENSE / MODE SELECT(10), page 5) and the transfer
// length of WRITE(10) against its data block type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::Config;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

std::vector<uint8_t> Page5(VirtualRecorder& r) {
  Answer a = ModeSense10(r, 0x05);
  EXPECT_TRUE(a.Good());
  return std::vector<uint8_t>(a.data.begin() + 8, a.data.end());
}

TEST(WriteParametersPage, PowerOnValuesPerMedium) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  std::vector<uint8_t> cd = Page5(recorder);
  ASSERT_EQ(cd.size(), 52u);
  EXPECT_EQ(cd[0], 0x05);
  EXPECT_EQ(cd[1], 0x32);
  EXPECT_EQ(cd[2] & 0x0F, 1) << "track-at-once";
  EXPECT_EQ(cd[4] & 0x0F, 8) << "Mode 1";
  // Default values (page control 2) stay what they were after a MODE SELECT.
  WriteParameters mixed;
  mixed.dataBlockType = 13;
  ASSERT_TRUE(SetWriteParameters(recorder, mixed).Good());
  EXPECT_EQ(ModeSense10(recorder, 0x05, 2)[8 + 4], 8);
  EXPECT_EQ(Page5(recorder)[4], 13);
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::DvdMinusR)));
  EXPECT_EQ(Page5(recorder)[2] & 0x0F, 0) << "incremental";
  // Changeable bits include write type, test write, multi-session and the sub-header.
  Answer mask = ModeSense10(recorder, 0x05, 1);
  EXPECT_EQ(mask[8 + 2] & 0x5F, 0x5F);
  EXPECT_EQ(mask[8 + 3], 0xFF);
  EXPECT_EQ(mask[8 + 50], 0xFF);
}

TEST(WriteParametersPage, SelectedFieldsReadBack) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
  WriteParameters p;
  p.testWrite = true;
  p.underrunProtection = true;
  p.multiSession = 3;
  p.trackMode = 5;
  p.dataBlockType = 13;
  p.sessionFormat = 0x20;
  p.subheader[0] = 1;
  p.subheader[2] = 0x62;
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  std::vector<uint8_t> sent = WriteParametersList(p);
  std::vector<uint8_t> page = Page5(recorder);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 2, page.end()), std::vector<uint8_t>(sent.begin() + 10, sent.end()));
  // MMC-5's page length 0x36 (four vendor bytes more) is taken too.
  std::vector<uint8_t> longer = WriteParametersList(p);
  longer[9] = 0x36;
  longer.insert(longer.end(), 4, 0);
  EXPECT_TRUE(ModeSelect10(recorder, longer).Good());
}

struct PageCase {
  const char* name;
  Medium medium;
  std::function<void(std::vector<uint8_t>&)> change;  // on the parameter list (page at 8)
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class RefusedPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(RefusedPage, IsInvalidAndChangesNothing) {
  Config config;
  config.underrunFree = false;
  VirtualRecorder recorder(config);
  ASSERT_TRUE(recorder.Load(NewDisc(GetParam().medium)));
  std::vector<uint8_t> before = Page5(recorder);
  WriteParameters p;
  p.writeType = GetParam().medium == Medium::CdR ? 1 : 0;
  std::vector<uint8_t> list = WriteParametersList(p);
  GetParam().change(list);
  Answer a = ModeSelect10(recorder, list);
  EXPECT_TRUE(a.Refused(5, 0x26, 0x00)) << SenseText(a);
  EXPECT_EQ(Page5(recorder), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pages, RefusedPage, ::testing::Values(
  PageCase{"ReservedBitOfByte2", Medium::CdR, [](auto& l) { l[8 + 2] |= 0x80; }},
  PageCase{"WriteTypeFive", Medium::CdR, [](auto& l) { l[8 + 2] = 5; }},
  PageCase{"RawOnCd", Medium::CdR, [](auto& l) { l[8 + 2] = 3; }},
  PageCase{"BlockType2336", Medium::CdR, [](auto& l) { l[8 + 4] = 9; }},
  PageCase{"BlockTypeRaw", Medium::CdR, [](auto& l) { l[8 + 4] = 0; }},
  PageCase{"ReservedBlockTypeBits", Medium::CdR, [](auto& l) { l[8 + 4] = 0x18; }},
  PageCase{"SessionFormat30", Medium::CdR, [](auto& l) { l[8 + 8] = 0x30; }},
  PageCase{"MultiSessionReserved", Medium::CdR, [](auto& l) { l[8 + 3] = 0x84; }},
  PageCase{"AudioTrackModeForData", Medium::CdR, [](auto& l) { l[8 + 3] = 0x00; }},
  PageCase{"Form2SubheaderForForm1Blocks", Medium::CdR, [](auto& l) { l[8 + 4] = 10; l[8 + 50] = 0x20; }},
  PageCase{"UnderrunProtectionNotSupported", Medium::CdR, [](auto& l) { l[8 + 2] |= 0x40; }},
  PageCase{"WrongPageLength", Medium::CdR, [](auto& l) { l[8 + 1] = 0x30; }},
  PageCase{"UnknownPage", Medium::CdR, [](auto& l) { l[8] = 0x01; }},
  PageCase{"TrackAtOnceOnDvdMinusR", Medium::DvdMinusR, [](auto& l) { l[8 + 2] = 1; }},
  PageCase{"Form1BlocksOnDvdMinusR", Medium::DvdMinusR, [](auto& l) { l[8 + 4] = 10; }},
  PageCase{"BlockDescriptorLengthFour", Medium::CdR, [](auto& l) { l[7] = 4; }}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WriteParametersPage, MalformedSelectCommands) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  std::vector<uint8_t> list = WriteParametersList(WriteParameters{});
  // PF must be set; SP is not supported.
  EXPECT_TRUE(Out(recorder, Cdb(10, 0x55).Be16(7, 60), list).Refused(5, 0x24, 0x00));
  EXPECT_TRUE(Out(recorder, Cdb(10, 0x55).Set(1, 0x11).Be16(7, 60), list).Refused(5, 0x24, 0x00));
  // A parameter list length beyond the data sent, or one that cuts the page.
  EXPECT_TRUE(Out(recorder, Cdb(10, 0x55).Set(1, 0x10).Be16(7, 80), list).Refused(5, 0x1A, 0x00));
  EXPECT_TRUE(Out(recorder, Cdb(10, 0x55).Set(1, 0x10).Be16(7, 40), list).Refused(5, 0x1A, 0x00));
  // The capabilities page may come back unchanged, not changed.
  Answer caps = ModeSense10(recorder, 0x2A);
  std::vector<uint8_t> same(caps.data.begin(), caps.data.end());
  same[0] = same[1] = 0;
  EXPECT_TRUE(ModeSelect10(recorder, same).Good());
  same[8 + 12] ^= 1;
  EXPECT_TRUE(ModeSelect10(recorder, same).Refused(5, 0x26, 0x00));
}

TEST(WriteParametersPage, TestWriteNeedsADriveThatSimulates) {
  Config config;
  config.testWrite = false;
  VirtualRecorder recorder(config);
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  WriteParameters p;
  p.testWrite = true;
  EXPECT_TRUE(SetWriteParameters(recorder, p).Refused(5, 0x26, 0x00));
}

struct TransferCase {
  uint8_t dataBlockType;
  uint32_t bytesPerBlock;  // what the host sends
  uint8_t asc;             // 0: accepted
  uint32_t residual;       // of an accepted write: what the host sent past the blocks
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << "type " << int(c.dataBlockType) << ", " << c.bytesPerBlock << " bytes per block";
}

class WriteTransfer : public ::testing::TestWithParam<TransferCase> {};

// The transfer length counts, as on a real drive: the blocks it asks for are taken from the
// host's buffer, a longer buffer's rest left as the residual. A buffer too short for them,
// or exactly the count in another block size (the host records in another mode), is refused.
TEST_P(WriteTransfer, TheTransferLengthCountsInTheBlockSize) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  WriteParameters p;
  p.dataBlockType = GetParam().dataBlockType;
  p.sessionFormat = GetParam().dataBlockType == 8 ? 0x00 : 0x20;
  ASSERT_TRUE(SetWriteParameters(recorder, p).Good());
  Answer a = Write10(recorder, 0, 27, Blocks(0, 27, GetParam().bytesPerBlock));
  if (GetParam().asc == 0) {
    EXPECT_TRUE(a.Good()) << SenseText(a);
    EXPECT_EQ(a.residual, GetParam().residual);
    EXPECT_EQ(NextWritableAddress(recorder), 27);
  } else {
    EXPECT_TRUE(a.Refused(5, GetParam().asc, 0x00)) << SenseText(a);
    EXPECT_EQ(NextWritableAddress(recorder), 0);
    EXPECT_EQ(ReadDiscInformation(recorder)[2] & 0x03, 0) << "still blank";
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(BlockSizes, WriteTransfer, ::testing::Values(
  TransferCase{8, 2048, 0, 0}, TransferCase{10, 2048, 0, 0}, TransferCase{13, 2332, 0, 0},
  TransferCase{8, 2352, 0x64, 0}, TransferCase{10, 2332, 0x64, 0}, TransferCase{13, 2048, 0x64, 0},
  TransferCase{13, 2352, 0x64, 0}, TransferCase{8, 2049, 0, 27}, TransferCase{13, 2000, 0x24, 0}));
// clang-format on

TEST(WriteTransfer, WriteWithoutDataOrWithZeroBlocks) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2A).Be16(7, 1)).Refused(5, 0x24, 0x00));
  EXPECT_TRUE(NoData(recorder, Cdb(10, 0x2A).Be32(2, 5000)).Good()) << "zero blocks write nothing";
  EXPECT_EQ(NextWritableAddress(recorder), 0);
}

}  // namespace
