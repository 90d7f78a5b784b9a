// Every command of the recorder device, called through its table slot as a host does, and
// the request blocks as the transport receives them: flags, command block length, data
// length, sense length, all 16 command block bytes and the data-out bytes. The expected
// values are the rows of the MMC command tables the device implements.
#include <functional>
#include <ostream>
#include <string>

#include "tests/device/device_fixture.h"

namespace qmtest {
namespace {

constexpr std::uint8_t In = 0x48;
constexpr std::uint8_t Out = 0x50;
constexpr std::uint8_t None = 0x40;

struct Expected {
  std::uint8_t flags;
  std::uint8_t cdbLength;
  std::uint32_t dataLength;
  std::vector<std::uint8_t> cdb;  // the leading bytes; the rest of the 16 are 0
  std::uint8_t senseLength = 0;
  std::vector<std::uint8_t> dataOut = {};  // compared when the command sends data
};

struct CommandCase {
  std::string name;
  std::function<void(void*)> call;
  std::vector<Expected> commands;
  std::vector<std::uint32_t> selections = {};
};

void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

// Buffers handed to the commands; large enough for every transfer in the table.
std::vector<std::uint8_t>& Buffer() {
  static std::vector<std::uint8_t> buffer(70000);
  return buffer;
}

std::vector<std::uint8_t>& Pattern() {
  static std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> bytes(63504);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
  }();
  return pattern;
}

qm::DriveInfo& Info() {
  static qm::DriveInfo info{};
  return info;
}

std::uint8_t* Buf() { return Buffer().data(); }

const Expected kInquiry{In, 6, 96, {0x12, 0, 0, 0, 96, 0}};
const Expected kSenseCapabilities{In, 10, 128, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}};
const Expected kSenseWriteParameters{In, 10, 42, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 42, 0}};
const Expected kReadPhysicalFormat{In, 12, 2052, {0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x04, 0, 0}};

// The MODE SELECT of the write parameters after a drive that answered nothing: zero header,
// page length 0x32, and the fields the operation sets.
std::vector<std::uint8_t> WriteParametersSent(std::initializer_list<std::pair<int, std::uint8_t>> fields) {
  std::vector<std::uint8_t> bytes(60, 0);
  bytes[9] = 0x32;
  for (auto [offset, value] : fields) bytes[offset] = value;
  return bytes;
}

Expected ModeSelect(std::vector<std::uint8_t> data) {
  return Expected{Out, 10, 60, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, 0, std::move(data)};
}

std::vector<std::uint8_t> TimeStamp() {
  std::vector<std::uint8_t> stamp = {0x00, 0x0E, 0, 0, 0, 0, 0, 0};
  for (char digit : std::string("20040921130000")) stamp.push_back(static_cast<std::uint8_t>(digit));
  return stamp;
}

std::vector<std::uint8_t> FormatList() {
  std::vector<std::uint8_t> list(16, 0);
  list[1] = 0x82;  // format options valid, immediate
  list[3] = 8;     // format descriptor length (MMC: one 8-byte descriptor)
  list[8] = 0x98;  // format type 0x26, DVD+RW basic format
  return list;
}

// A GET CONFIGURATION answer (MMC 5.3.10: the 8-byte header, current profile in bytes 6–7)
// naming `profile` as current, asked for by GetMediaType; the recorder keeps the profile.
std::vector<std::uint8_t> ConfigurationNaming(std::uint16_t profile) {
  std::vector<std::uint8_t> answer(114, 0);
  answer[3] = 8;
  answer[6] = static_cast<std::uint8_t>(profile >> 8);
  answer[7] = static_cast<std::uint8_t>(profile);
  return answer;
}

// RESERVE TRACK after the drive named its current profile: slot 18, then slot 20.
void ReserveAfterProfile(void* device, std::uint16_t profile, std::uint32_t blocks) {
  fakeTransport.Accept(ConfigurationNaming(profile));
  CallSlot<std::uint32_t>(device, 18);
  CallSlot<bool>(device, 20, blocks);
}

const Expected kGetConfiguration{In, 10, 114, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}};

std::vector<CommandCase> Cases() {
  return {
      {"DiagnosticProbe", [](void* d) { CallSlot<bool>(d, 4); },
       {{Out, 12, 0, {0xBB, 0, 0, 0, 0x00, 10, 0, 0, 0, 0, 0, 0}}, kInquiry, kSenseCapabilities},
       {'J', 'J'}},
      {"ProbeDrive", [](void* d) { CallSlot<bool>(d, 5); }, {kInquiry, kSenseCapabilities}},
      {"CloseSessionAllowingNext", [](void* d) { CallSlot<bool>(d, 6, true); },
       {kSenseWriteParameters, ModeSelect(WriteParametersSent({{11, 0xC0}})),
        {Out, 12, 0, {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"CloseSessionFinal", [](void* d) { CallSlot<bool>(d, 6, false); },
       {kSenseWriteParameters, ModeSelect(WriteParametersSent({})),
        {Out, 12, 0, {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"SetSpeedForWriting", [](void* d) { CallSlot<bool>(d, 7, 1764u, true); },
       {{Out, 12, 0, {0xBB, 0, 0x00, 0x00, 0x06, 0xE4, 0, 0, 0, 0, 0, 0}}}},
      {"SetSpeedForReading", [](void* d) { CallSlot<bool>(d, 7, 1764u, false); },
       {{Out, 12, 0, {0xBB, 0, 0x06, 0xE4, 0x00, 0x00, 0, 0, 0, 0, 0, 0}}}},
      {"SetSpeedKeepsLow16Bits", [](void* d) { CallSlot<bool>(d, 7, 0x12345u, true); },
       {{Out, 12, 0, {0xBB, 0, 0, 0, 0x23, 0x45, 0, 0, 0, 0, 0, 0}}}},
      {"ReadToc", [](void* d) { CallSlot<bool>(d, 9, Buf(), 804u, 2u); },
       {{In, 10, 804, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0x80}}}},
      // READ CD and BLANK are 12-byte commands (group 5 operation codes, MMC).
      {"ReadCdRaw", [](void* d) { CallSlot<bool>(d, 10, 0x00012345u, 3u, Buf()); },
       {{In, 12, 3 * 2352, {0xBE, 0, 0, 0x01, 0x23, 0x45, 0, 0, 3, 0xF8, 0, 0}}}},
      {"ReadCdRawAbove24Bits", [](void* d) { CallSlot<bool>(d, 10, 0x01ABCDEFu, 1u, Buf()); },
       {{In, 12, 2352, {0xBE, 0, 0, 0xAB, 0xCD, 0xEF, 0, 0, 1, 0xF8, 0, 0}}}},
      {"WriteBlocks27RawSectors",
       [](void* d) { CallSlot<bool>(d, 11, 0x00BADC0Fu, 27u, static_cast<const std::uint8_t*>(Pattern().data()), 2352u); },
       {{Out, 10, 63504, {0x2A, 0, 0x00, 0xBA, 0xDC, 0x0F, 0, 0x00, 27, 0}, 14, Pattern()}}},
      {"SynchronizeCache", [](void* d) { CallSlot<bool>(d, 13); },
       {{None, 10, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14}}},
      {"GetDriveInfo", [](void* d) { CallSlot<bool>(d, 14, std::uint32_t{'E'}, &Info()); },
       {kInquiry, kSenseCapabilities}, {'E'}},
      {"Inquiry", [](void* d) { CallSlot<bool>(d, 15, Buf()); }, {kInquiry}},
      {"TestUnitReady", [](void* d) { CallSlot<bool>(d, 16); }, {{None, 6, 0, {0x00, 0, 0, 0, 0, 0}}}},
      {"BlankMinimal", [](void* d) { CallSlot<bool>(d, 17, true); },
       {{In, 12, 44, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"BlankWholeDisc", [](void* d) { CallSlot<bool>(d, 17, false); },
       {{In, 12, 44, {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"GetMediaType", [](void* d) { CallSlot<std::uint32_t>(d, 18); }, {kGetConfiguration}},
      {"FormatUnit", [](void* d) { CallSlot<bool>(d, 19); },
       {{Out, 6, 16, {0x04, 0x11, 0, 0, 0, 0}, 0, FormatList()}}},
      {"ReserveTrackRoundsDown", [](void* d) { CallSlot<bool>(d, 20, 1000u); },
       {{In, 10, 8, {0x53, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0xE0, 0}}}},
      {"ReserveTrackBelowOneUnit", [](void* d) { CallSlot<bool>(d, 20, 15u); },
       {{In, 10, 8, {0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"ReserveTrackLarge", [](void* d) { CallSlot<bool>(d, 20, 0x0123456Fu); },
       {{In, 10, 8, {0x53, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0x60, 0}}}},
      // A CD has no ECC blocks: the reservation is the blocks asked for (900 = 0x384); a DVD
      // still rounds down to its 16-block unit.
      {"ReserveTrackExactOnCdR", [](void* d) { ReserveAfterProfile(d, 0x0009, 900u); },
       {kGetConfiguration, {In, 10, 8, {0x53, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0x84, 0}}}},
      {"ReserveTrackExactOnCdRw", [](void* d) { ReserveAfterProfile(d, 0x000A, 1000u); },
       {kGetConfiguration, {In, 10, 8, {0x53, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0xE8, 0}}}},
      {"ReserveTrackRoundsDownOnDvdMinusR", [](void* d) { ReserveAfterProfile(d, 0x0011, 900u); },
       {kGetConfiguration, {In, 10, 8, {0x53, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0x80, 0}}}},
      {"ReadBlocks", [](void* d) { CallSlot<bool>(d, 21, 0x0102ABCDu, 16u, Buf(), 2048u); },
       {{In, 10, 32768, {0x28, 0, 0x01, 0x02, 0xAB, 0xCD, 0, 0x00, 16, 0xF8}}}},
      {"ReadTrackInfo", [](void* d) { CallSlot<bool>(d, 22, Buf(), 0x0102u); },
       {{In, 10, 38, {0x52, 0x01, 0, 0, 0, 0x02, 0, 0, 38, 0}}}},
      {"CloseTrack", [](void* d) { CallSlot<bool>(d, 23); },
       {{Out, 12, 0, {0x5B, 0x01, 0x01, 0, 0, 0x01, 0, 0, 0x03, 0xF8, 0, 0}}}},
      {"SetWriteParametersMode2Form1", [](void* d) { CallSlot<bool>(d, 24, 10u, 4u, 1u, 0u, 1u); },
       {kSenseWriteParameters, ModeSelect(WriteParametersSent({{10, 0x41}, {11, 0x04}, {12, 0x0A}, {16, 0x20}}))}},
      {"SetWriteParametersTestWrite", [](void* d) { CallSlot<bool>(d, 24, 0x1Du, 0x17u, 0x12u, 3u, 2u); },
       {kSenseWriteParameters, ModeSelect(WriteParametersSent({{10, 0x12}, {11, 0x07}, {12, 0x0D}}))}},
      {"GetBufferBytesInUse", [](void* d) { CallSlot<std::int32_t>(d, 25); },
       {{In, 10, 12, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}}}},
      {"GetBufferBytesFree", [](void* d) { CallSlot<std::int32_t>(d, 26); },
       {{In, 10, 12, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}}}},
      {"GetDvdMediaType", [](void* d) { CallSlot<std::uint32_t>(d, 27); }, {kReadPhysicalFormat}},
      {"SendDvdTimestamp", [](void* d) { CallSlot<bool>(d, 28); },
       {{Out, 12, 22, {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 22, 0, 0}, 0, TimeStamp()}}},
      {"SendOpc", [](void* d) { CallSlot<bool>(d, 29); }, {{Out, 10, 0, {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"ReadWriteParameters", [](void* d) { CallSlot<bool>(d, 30, Buf()); }, {kSenseWriteParameters}},
      {"ReadDvdStructure", [](void* d) { CallSlot<bool>(d, 31, 0x11u, 0x0123u, Buf()); },
       {{In, 12, 0x0123, {0xAD, 0, 0, 0, 0, 0, 0, 0x11, 0x01, 0x23, 0, 0}}}},
      {"ReadPhysicalFormat", [](void* d) { std::free(CallSlot<std::uint8_t*>(d, 32)); }, {kReadPhysicalFormat}},
      {"Unsupported", [](void* d) { CallSlot<bool>(d, 33); }, {}},
  };
}

class CommandTableTest : public DeviceTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTableTest, SendsTheRequestBlocksOfItsTableRow) {
  const CommandCase& row = GetParam();
  row.call(device);

  EXPECT_EQ(fakeTransport.selections, row.selections);
  ASSERT_EQ(fakeTransport.sent.size(), row.commands.size());
  for (std::size_t i = 0; i < row.commands.size(); ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    const Expected& want = row.commands[i];
    const SentCommand& got = fakeTransport.sent[i];
    EXPECT_EQ(got.block.flags, want.flags);
    EXPECT_EQ(got.block.cdbLength, want.cdbLength);
    EXPECT_EQ(got.block.dataLength, want.dataLength);
    EXPECT_EQ(got.block.senseLength, want.senseLength);
    EXPECT_EQ(CdbOf(got), Padded(want.cdb));
    if (want.dataLength != 0) {
      EXPECT_NE(got.block.data, nullptr);
    }
    if (!want.dataOut.empty()) {
      EXPECT_EQ(got.dataOut, want.dataOut);
    }
    ExpectOnlyCallerFields(got.block);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandTableTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Commands that read into a caller's buffer hand the transport that very buffer.
TEST_F(DeviceTest, DataInGoesStraightIntoTheCallersBuffer) {
  std::vector<std::uint8_t> buffer(4 * 2352);
  device->ReadBlocks(0, 2, buffer.data(), 2048);
  device->ReadCdRaw(0, 4, buffer.data());
  device->ReadToc(buffer.data(), 12, 0);
  device->ReadTrackInfo(buffer.data(), 1);
  device->Inquiry(buffer.data());
  device->ReadDvdStructure(0, 100, buffer.data());
  ASSERT_EQ(fakeTransport.sent.size(), 6u);
  for (const auto& command : fakeTransport.sent) EXPECT_EQ(command.block.data, buffer.data());
}

}  // namespace
}  // namespace qmtest
