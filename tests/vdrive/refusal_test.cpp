// Every refusal answers CHECK CONDITION with the usual sense data, and changes nothing on
// the disc: the state file (layout and sectors) is byte for byte what it was.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscDescription;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

struct Expected {
  uint8_t key, asc, ascq;
};

struct RefusalCase {
  const char* name;
  Medium medium;
  std::function<void(DiscDescription&)> describe;  // changes to the loaded disc
  std::function<void(VirtualRecorder&)> setup;     // commands before the refused one
  std::function<Answer(VirtualRecorder&)> command;
  Expected sense;
};

void Nothing(DiscDescription&) {}
void NoSetup(VirtualRecorder&) {}
void Protected(DiscDescription& description) { description.writeProtected = true; }
void Unformatted(DiscDescription& description) { description.formatted = false; }

// Track 1: 900 Mode 2 Form 1 blocks at 0, closed; the next writable address is 1052.
void RecordTrack1(VirtualRecorder& r) {
  WriteParameters p;
  p.dataBlockType = 10;
  p.sessionFormat = 0x20;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
  ASSERT_TRUE(WriteRun(r, 0, 900, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(r).Good());
}

void OpenMode2Track(VirtualRecorder& r) {
  WriteParameters p;
  p.dataBlockType = 13;
  p.sessionFormat = 0x20;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
  ASSERT_TRUE(Write10(r, 0, 10, Mode2Blocks(0, 10, 0x20)).Good());
}

void Incremental(VirtualRecorder& r) {
  WriteParameters p;
  p.writeType = 0;
  p.trackMode = 5;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
}

void ReserveAndWrite(VirtualRecorder& r) {
  Incremental(r);
  ASSERT_TRUE(ReserveTrack(r, 1000).Good());  // 1008 blocks
  ASSERT_TRUE(Write10(r, 0, 16, Blocks(0, 16, 2048)).Good());
}

void LongOperations(VirtualRecorder& r) { r.SetImmediateBusyMs(600000); }

std::vector<uint8_t> TimeStamp(const char* digits) {
  std::vector<uint8_t> data(22, 0);
  data[1] = 0x0E;
  for (int i = 0; i < 14; ++i) data[8 + i] = uint8_t(digits[i]);
  return data;
}

// clang-format off
const RefusalCase kRefusals[] = {
  {"InvalidOperationCode", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return NoData(r, Cdb(10, 0x2E).Be16(7, 1)); }, {5, 0x20, 0x00}},
  {"CloseFunctionReserved", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return CloseTrackSession(r, 7); }, {5, 0x24, 0x00}},
  {"CloseTrackThatDoesNotExist", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return CloseTrackSession(r, 1, 9); }, {5, 0x24, 0x00}},
  {"BlankTypeNotSupported", Medium::CdRw, Nothing, RecordTrack1,
   [](auto& r) { return Blank(r, 2); }, {5, 0x24, 0x00}},
  {"ReserveNothing", Medium::DvdMinusR, Nothing, Incremental,
   [](auto& r) { return ReserveTrack(r, 0); }, {5, 0x24, 0x00}},
  {"ReserveMoreThanTheDisc", Medium::DvdMinusR, Nothing, Incremental,
   [](auto& r) { return ReserveTrack(r, 3000000); }, {5, 0x24, 0x00}},
  {"TransferLengthOfNoBlockSize", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Write10(r, 1052, 2, std::vector<uint8_t>(4000)); }, {5, 0x24, 0x00}},
  {"TrackInformationOfAMissingTrack", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return ReadTrack(r, 7); }, {5, 0x24, 0x00}},
  {"TocOfABlankDisc", Medium::CdR, Nothing, NoSetup,
   [](auto& r) { return ReadToc(r, 0); }, {5, 0x24, 0x00}},
  {"UnsupportedBlockTypeInThePage", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { WriteParameters p; p.dataBlockType = 9; return SetWriteParameters(r, p); }, {5, 0x26, 0x00}},
  {"FormatDescriptorLengthZero", Medium::DvdPlusRw, Unformatted, NoSetup,
   [](auto& r) { return FormatUnit(r, 0x26, 0, true, 0); }, {5, 0x26, 0x00}},
  {"FormatTypeOfAnotherMedium", Medium::DvdMinusRwSequential, Nothing, NoSetup,
   [](auto& r) { return FormatUnit(r, 0x26, 0); }, {5, 0x26, 0x00}},
  {"TimeStampNotDigits", Medium::DvdMinusR, Nothing, NoSetup,
   [](auto& r) { return Out(r, Cdb(12, 0xBF).Set(7, 0x0F).Be16(8, 22), TimeStamp("2004O921130000")); }, {5, 0x26, 0x00}},
  {"WriteOffTheNextWritableAddress", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Write10(r, 1053, 1, Blocks(1053, 1, 2048)); }, {5, 0x21, 0x02}},
  {"WriteIntoTheRunOut", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Write10(r, 900, 1, Blocks(900, 1, 2048)); }, {5, 0x21, 0x02}},
  {"WriteOverRecordedBlocks", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Write10(r, 0, 1, Blocks(0, 1, 2048)); }, {5, 0x21, 0x02}},
  {"WritePastTheReservation", Medium::DvdMinusR, Nothing, ReserveAndWrite,
   [](auto& r) { return Write10(r, 16, 1000, Blocks(16, 1000, 2048)); }, {5, 0x21, 0x02}},
  {"UnalignedRestrictedOverwrite", Medium::DvdMinusRwRestrictedOverwrite, Nothing, NoSetup,
   [](auto& r) { return Write10(r, 8, 16, Blocks(8, 16, 2048)); }, {5, 0x21, 0x02}},
  {"WritePastTheDisc", Medium::DvdPlusRw, Nothing, NoSetup,
   [](auto& r) { return Write10(r, 2295100, 16, Blocks(0, 16, 2048)); }, {5, 0x21, 0x00}},
  {"RawBlocksForMode1", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Write10(r, 1052, 4, Blocks(1052, 4, 2352)); }, {5, 0x64, 0x00}},
  {"Mode1BlocksIntoAMode2Track", Medium::CdR, Nothing, OpenMode2Track,
   [](auto& r) { WriteParameters p; EXPECT_TRUE(SetWriteParameters(r, p).Good());
                 return Write10(r, 10, 1, Blocks(10, 1, 2048)); }, {5, 0x64, 0x00}},
  {"BlankARecordableOnce", Medium::CdR, Nothing, RecordTrack1,
   [](auto& r) { return Blank(r, 1); }, {5, 0x30, 0x00}},
  {"WriteAPressedDisc", Medium::CdRom, Nothing, NoSetup,
   [](auto& r) { return Write10(r, 3000, 1, Blocks(0, 1, 2048)); }, {5, 0x30, 0x00}},
  {"ReserveOnDvdPlusRw", Medium::DvdPlusRw, Nothing, NoSetup,
   [](auto& r) { return ReserveTrack(r, 1000); }, {5, 0x30, 0x00}},
  {"ReserveOnCdRom", Medium::CdRom, Nothing, NoSetup,
   [](auto& r) { return ReserveTrack(r, 1000); }, {5, 0x30, 0x00}},
  {"FormatCdRw", Medium::CdRw, Nothing, RecordTrack1,
   [](auto& r) { return FormatUnit(r, 0x00, 0); }, {5, 0x30, 0x00}},
  {"TimeStampOnCd", Medium::CdR, Nothing, NoSetup,
   [](auto& r) { return Out(r, Cdb(12, 0xBF).Set(7, 0x0F).Be16(8, 22), TimeStamp("20040921130000")); }, {5, 0x30, 0x00}},
  {"WriteUnformattedDvdPlusRw", Medium::DvdPlusRw, Unformatted, NoSetup,
   [](auto& r) { return Write10(r, 0, 16, Blocks(0, 16, 2048)); }, {5, 0x30, 0x10}},
  {"ReserveWhileATrackIsOpen", Medium::DvdMinusR, Nothing,
   [](auto& r) { Incremental(r); ASSERT_TRUE(Write10(r, 0, 16, Blocks(0, 16, 2048)).Good()); },
   [](auto& r) { return ReserveTrack(r, 1000); }, {5, 0x2C, 0x00}},
  {"ReserveWhileACdTrackIsOpen", Medium::CdR, Nothing, OpenMode2Track,
   [](auto& r) { return ReserveTrack(r, 1000); }, {5, 0x2C, 0x00}},
  {"ReserveMoreThanTheCd", Medium::CdRw, Nothing, RecordTrack1,
   [](auto& r) { return ReserveTrack(r, 359849 - 1052 - 1); }, {5, 0x24, 0x00}},
  {"FinalizeABlankDvdPlusR", Medium::DvdPlusR, Nothing, NoSetup,
   [](auto& r) { return CloseTrackSession(r, 6); }, {5, 0x2C, 0x00}},
  {"DiscAtOnceWithoutReservation", Medium::DvdMinusR, Nothing,
   [](auto& r) { WriteParameters p; p.writeType = 2; p.trackMode = 5; ASSERT_TRUE(SetWriteParameters(r, p).Good()); },
   [](auto& r) { return Write10(r, 0, 16, Blocks(0, 16, 2048)); }, {5, 0x2C, 0x00}},
  {"WriteWhileBlanking", Medium::CdRw, Nothing,
   [](auto& r) { LongOperations(r); RecordTrack1(r); ASSERT_TRUE(Blank(r, 1, true).Good()); },
   [](auto& r) { return Write10(r, 0, 1, Blocks(0, 1, 2048)); }, {2, 0x04, 0x07}},
  {"DiscInformationWhileClosing", Medium::CdR, Nothing,
   [](auto& r) { LongOperations(r); RecordTrack1(r); ASSERT_TRUE(CloseSession(r, true).Good()); },
   [](auto& r) { return ReadDiscInformation(r); }, {2, 0x04, 0x07}},
  {"WriteWhileFormatting", Medium::DvdPlusRw, Unformatted,
   [](auto& r) { LongOperations(r); ASSERT_TRUE(FormatUnit(r, 0x26, 0xFFFFFFFF, true).Good()); },
   [](auto& r) { return Write10(r, 0, 16, Blocks(0, 16, 2048)); }, {2, 0x04, 0x04}},
  {"WriteProtectedDisc", Medium::CdR, Protected, NoSetup,
   [](auto& r) { return Write10(r, 0, 1, Blocks(0, 1, 2048)); }, {7, 0x27, 0x00}},
  {"BlankProtectedDisc", Medium::CdRw, Protected, NoSetup,
   [](auto& r) { return Blank(r, 0); }, {7, 0x27, 0x00}},
  {"CloseOnProtectedDisc", Medium::DvdPlusR, Protected, NoSetup,
   [](auto& r) { return CloseSession(r); }, {7, 0x27, 0x00}},
  {"InjectedWriteError", Medium::CdR, Nothing,
   [](auto& r) { RecordTrack1(r); r.FailNextWrites(1); },
   [](auto& r) { return Write10(r, 1052, 1, Blocks(1052, 1, 2048)); }, {3, 0x0C, 0x00}},
};
// clang-format on

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {
 protected:
  std::string Fingerprint() {
    EXPECT_TRUE(recorder.SaveState());
    std::vector<uint8_t> file = ReadFile(path);
    return std::string(file.begin(), file.end()) + Describe(recorder.Summary());
  }

  TempDir dir;
  std::string path = dir.File("disc.qmvr");
  VirtualRecorder recorder;
};

TEST_P(Refusal, AnswersCheckConditionAndChangesNothing) {
  const RefusalCase& c = GetParam();
  DiscDescription description = NewDisc(c.medium);
  c.describe(description);
  ASSERT_TRUE(recorder.CreateState(path, description));
  c.setup(recorder);
  std::string before = Fingerprint();
  Answer a = c.command(recorder);
  EXPECT_TRUE(a.Refused(c.sense.key, c.sense.asc, c.sense.ascq)) << SenseText(a);
  EXPECT_EQ(a.sense[0], 0x70) << "fixed-format sense";
  EXPECT_EQ(Fingerprint(), before);
}

INSTANTIATE_TEST_SUITE_P(Refusals, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
