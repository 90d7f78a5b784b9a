// The device's reading of drive answers: the drive description from INQUIRY and the
// capabilities page, the MMC check of ProbeDrive, the three sources of the media type, the
// DVD book types, the buffer capacity, and the write parameters page that SetWriteParameters
// and CloseSession send back. Answers are scripted byte patterns at MMC offsets.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/device/device_fixture.h"

namespace qmtest {
namespace {

// A MODE SENSE(10) answer: 8-byte header with the medium type and a block descriptor of
// `blockDescriptorLength` bytes (filled with 0xEE, which no page field expects), then the page.
std::vector<std::uint8_t> ModeAnswer(const std::vector<std::uint8_t>& page, std::uint8_t mediumType = 0,
                                     std::uint8_t blockDescriptorLength = 0) {
  std::vector<std::uint8_t> answer(8, 0);
  answer[2] = mediumType;
  answer[7] = blockDescriptorLength;
  answer.insert(answer.end(), blockDescriptorLength, 0xEE);
  answer.insert(answer.end(), page.begin(), page.end());
  return answer;
}

// A capabilities page (code 0x2A) of 40 bytes with the given page length.
std::vector<std::uint8_t> CapabilitiesPage(std::uint8_t pageLength = 0x1C) {
  std::vector<std::uint8_t> page(40, 0);
  page[0] = 0x2A;
  page[1] = pageLength;
  return page;
}

void PutBe16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

void PutBe32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Standard INQUIRY data with vendor and product identification (space-padded).
std::vector<std::uint8_t> InquiryAnswer(const std::string& vendor, const std::string& product) {
  std::vector<std::uint8_t> data(96, 0);
  data[0] = 0x05;  // CD/DVD device
  std::string padded = (vendor + std::string(8, ' ')).substr(0, 8) + (product + std::string(16, ' ')).substr(0, 16);
  std::memcpy(data.data() + 8, padded.data(), padded.size());
  std::memcpy(data.data() + 32, "1.00", 4);
  return data;
}

// --- Drive description ---

TEST_F(DeviceTest, DriveInfoTakesNameFlagsSpeedsAndBufferFromThePage) {
  std::vector<std::uint8_t> page = CapabilitiesPage();
  page[2] = 0x3F;  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
  page[3] = 0x37;  // writes CD-R, CD-RW, DVD-R, DVD-RAM; test write
  page[4] = 0x80;  // buffer underrun protection
  PutBe16(page, 8, 7056);
  PutBe16(page, 12, 2048);
  PutBe16(page, 14, 5645);
  PutBe16(page, 18, 8467);
  PutBe16(page, 20, 1411);
  fakeTransport.Accept(InquiryAnswer("PLEXTOR", "DVDR   PX-716A"));
  fakeTransport.Accept(ModeAnswer(page, 0, 8));

  qm::DriveInfo info{};
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_TRUE(device->GetDriveInfo('E', &info));

  EXPECT_EQ(info.letter, 'E');
  EXPECT_STREQ(info.name, "PLEXTOR DVDR   PX-716A ");
  EXPECT_EQ(std::vector<std::uint8_t>({info.readsCdR, info.readsCdRw, info.readsDvdR, info.readsDvdRom,
                                       info.readsDvdRam, info.readsMethod2}),
            std::vector<std::uint8_t>(6, 1));
  EXPECT_EQ(std::vector<std::uint8_t>({info.writesCdR, info.writesCdRw, info.writesDvdR, info.writesDvdRam,
                                       info.testWrite, info.underrunProtection}),
            std::vector<std::uint8_t>(6, 1));
  EXPECT_EQ(+info.maxReadSpeed, 40);      // 7056 / 352 * 2
  EXPECT_EQ(+info.currentReadSpeed, 32);  // 5645 / 352 = 16
  EXPECT_EQ(+info.maxWriteSpeed, 48);     // 8467 / 352 = 24
  EXPECT_EQ(+info.currentWriteSpeed, 8);  // 1411 / 352 = 4
  EXPECT_EQ(+info.bufferSizeKB, 2048);
}

TEST_F(DeviceTest, EachCapabilityBitLandsInItsOwnField) {
  struct Bit {
    int byte, bit;
    std::uint8_t qm::DriveInfo::*field;
  };
  const Bit bits[] = {
      {2, 0, &qm::DriveInfo::readsCdR},   {2, 1, &qm::DriveInfo::readsCdRw},   {2, 4, &qm::DriveInfo::readsDvdR},
      {2, 3, &qm::DriveInfo::readsDvdRom}, {2, 5, &qm::DriveInfo::readsDvdRam}, {2, 2, &qm::DriveInfo::readsMethod2},
      {3, 0, &qm::DriveInfo::writesCdR},  {3, 1, &qm::DriveInfo::writesCdRw},  {3, 4, &qm::DriveInfo::writesDvdR},
      {3, 5, &qm::DriveInfo::writesDvdRam}, {3, 2, &qm::DriveInfo::testWrite}, {4, 7, &qm::DriveInfo::underrunProtection},
  };
  for (const Bit& one : bits) {
    SCOPED_TRACE("page byte " + std::to_string(one.byte) + " bit " + std::to_string(one.bit));
    std::vector<std::uint8_t> page = CapabilitiesPage();
    page[one.byte] = static_cast<std::uint8_t>(1 << one.bit);
    fakeTransport.Accept(InquiryAnswer("V", "P"));
    fakeTransport.Accept(ModeAnswer(page));
    qm::DriveInfo info{};
    ASSERT_TRUE(device->GetDriveInfo('D', &info));
    for (const Bit& other : bits) EXPECT_EQ(info.*(other.field), &other == &one ? 1 : 0);
  }
}

TEST_F(DeviceTest, SpeedsAreEvenCdSpeedFactorsRoundedDown) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{7056, 40}, {1410, 8}, {300, 0}, {351, 0}, {704, 4}, {1055, 4}};
  for (auto [kbPerSecond, factor] : cases) {
    SCOPED_TRACE(kbPerSecond);
    std::vector<std::uint8_t> page = CapabilitiesPage();
    page[3] = 0x01;  // writes CD-R
    for (std::size_t offset : {8u, 14u, 18u, 20u}) PutBe16(page, offset, kbPerSecond);
    fakeTransport.Accept(InquiryAnswer("V", "P"));
    fakeTransport.Accept(ModeAnswer(page));
    qm::DriveInfo info{};
    ASSERT_TRUE(device->GetDriveInfo('D', &info));
    EXPECT_EQ(+info.maxReadSpeed, factor);
    EXPECT_EQ(+info.currentReadSpeed, factor);
    EXPECT_EQ(+info.maxWriteSpeed, factor);
    EXPECT_EQ(+info.currentWriteSpeed, factor);
  }
}

TEST_F(DeviceTest, WriteSpeedsNeedOneOfTheFourWriteFlags) {
  // Only the four recording flags count; test write alone is not recording support.
  const std::pair<std::uint8_t, std::uint16_t> cases[] = {{0x00, 0}, {0x04, 0}, {0x01, 24}, {0x02, 24}, {0x10, 24}, {0x20, 24}};
  for (auto [writeFlags, factor] : cases) {
    SCOPED_TRACE(static_cast<int>(writeFlags));
    std::vector<std::uint8_t> page = CapabilitiesPage();
    page[3] = writeFlags;
    PutBe16(page, 8, 7056);
    PutBe16(page, 18, 4234);
    PutBe16(page, 20, 4234);
    fakeTransport.Accept(InquiryAnswer("V", "P"));
    fakeTransport.Accept(ModeAnswer(page));
    qm::DriveInfo info{};
    ASSERT_TRUE(device->GetDriveInfo('D', &info));
    EXPECT_EQ(+info.maxWriteSpeed, factor);
    EXPECT_EQ(+info.currentWriteSpeed, factor);
    EXPECT_EQ(+info.maxReadSpeed, 40);
  }
}

TEST_F(DeviceTest, DriveNameStopsAtTheFirstZeroOfTheIdentification) {
  std::vector<std::uint8_t> inquiry = InquiryAnswer("ACME", "Writer");
  inquiry[8 + 4] = 0;  // "ACME" then a zero where the vendor's padding was
  fakeTransport.Accept(inquiry);
  fakeTransport.Accept(ModeAnswer(CapabilitiesPage()));
  qm::DriveInfo info{};
  std::memset(info.name, 'x', sizeof info.name);
  ASSERT_TRUE(device->GetDriveInfo('D', &info));
  EXPECT_STREQ(info.name, "ACME");
  EXPECT_EQ(info.name[5], 'x');  // nothing written past the terminator
}

TEST_F(DeviceTest, DriveInfoFailsAtEachStep) {
  qm::DriveInfo info{};
  std::memset(&info, 0, sizeof info);

  EXPECT_FALSE(device->GetDriveInfo('Q', &info));  // the transport knows no drive Q
  EXPECT_TRUE(fakeTransport.sent.empty());

  fakeTransport.Refuse();
  EXPECT_FALSE(device->GetDriveInfo('D', &info));
  EXPECT_EQ(info.name[0], 0);

  fakeTransport.Accept(InquiryAnswer("ACME", "Writer"));
  fakeTransport.Refuse();
  EXPECT_FALSE(device->GetDriveInfo('D', &info));
  EXPECT_STREQ(info.name, "ACME    Writer         ");  // the name, but no capabilities
  EXPECT_EQ(info.letter, 0);

  EXPECT_FALSE(device->GetDriveInfo('D', nullptr));
}

// --- ProbeDrive ---

TEST_F(DeviceTest, ProbeDriveAcceptsTheMmcPageLengths) {
  const std::pair<std::uint8_t, bool> cases[] = {{18, false}, {19, false}, {20, true}, {22, false}, {24, true},
                                                 {26, false}, {28, true},  {40, true}, {0, false}};
  for (auto [length, accepted] : cases) {
    SCOPED_TRACE(static_cast<int>(length));
    fakeTransport.Accept(InquiryAnswer("V", "P"));
    fakeTransport.Accept(ModeAnswer(CapabilitiesPage(length), 0, 8));
    EXPECT_EQ(device->ProbeDrive(), accepted);
  }
}

TEST_F(DeviceTest, ProbeDriveFailsWhenEitherCommandFails) {
  fakeTransport.Refuse();
  EXPECT_FALSE(device->ProbeDrive());
  EXPECT_EQ(fakeTransport.sent.size(), 1u);  // no MODE SENSE after a failed INQUIRY

  fakeTransport.Accept(InquiryAnswer("V", "P"));
  fakeTransport.Refuse();
  EXPECT_FALSE(device->ProbeDrive());
}

TEST_F(DeviceTest, CapabilityPageBeyondTheRequestedBytesReadsAsZero) {
  // A block descriptor length of 255 puts the page past the 128 bytes requested.
  std::vector<std::uint8_t> answer(128, 0xEE);
  std::fill(answer.begin(), answer.begin() + 8, 0);
  answer[7] = 255;
  fakeTransport.Accept(InquiryAnswer("V", "P"));
  fakeTransport.Accept(answer);
  EXPECT_FALSE(device->ProbeDrive());  // page length reads 0
}

// --- Media type ---

std::vector<std::uint8_t> PhysicalFormat(std::uint8_t bookType) {
  std::vector<std::uint8_t> data(2052, 0);
  PutBe16(data, 0, 2050);
  data[4] = static_cast<std::uint8_t>(bookType << 4 | 0x02);  // part version 2 in the low bits
  return data;
}

TEST_F(DeviceTest, CurrentProfileDecidesWithoutAnotherCommand) {
  std::vector<std::uint8_t> configuration(114, 0);
  PutBe32(configuration, 0, 8 + 4 + 4);
  PutBe16(configuration, 6, 0x0009);
  fakeTransport.Accept(configuration);
  EXPECT_EQ(device->GetMediaType(), 9u);
  EXPECT_EQ(Ops(), std::vector<std::uint8_t>{0x46});
}

TEST_F(DeviceTest, CurrentProfileIsReturnedAsItsLowByte) {
  std::vector<std::uint8_t> configuration(114, 0);
  PutBe16(configuration, 6, 0x0041);  // BD-R SRM, a profile outside the table
  fakeTransport.Accept(configuration);
  EXPECT_EQ(device->GetMediaType(), 0x41u);
}

TEST_F(DeviceTest, MediumTypeOfTheModeHeaderWhenGetConfigurationIsRefused) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0x00, 8}, {0x08, 8},  {0x10, 9},  {0x12, 9},
                                                          {0x18, 9}, {0x20, 10}, {0x28, 10}};
  for (auto [mediumType, media] : cases) {
    SCOPED_TRACE(static_cast<int>(mediumType));
    fakeTransport.sent.clear();
    fakeTransport.Refuse();
    fakeTransport.Accept(ModeAnswer(CapabilitiesPage(), mediumType));
    EXPECT_EQ(device->GetMediaType(), media);
    EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x46, 0x5A}));
  }
}

TEST_F(DeviceTest, OtherMediumTypesFallThroughToTheDvdBookType) {
  for (std::uint8_t mediumType : {0x09, 0x0F, 0x29, 0x70, 0x80, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(mediumType));
    fakeTransport.sent.clear();
    fakeTransport.Refuse();
    fakeTransport.Accept(ModeAnswer(CapabilitiesPage(), mediumType));
    fakeTransport.Accept(PhysicalFormat(2));
    EXPECT_EQ(device->GetMediaType(), 17u);
    EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x46, 0x5A, 0xAD}));
  }
}

TEST_F(DeviceTest, NoDiscMediumTypeWithAnUnknownBookIsUnknown) {
  fakeTransport.Refuse();
  fakeTransport.Accept(ModeAnswer(CapabilitiesPage(), 0x70));
  fakeTransport.Refuse();
  EXPECT_EQ(device->GetMediaType(), 255u);
  EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x46, 0x5A, 0xAD}));  // no disc information then
}

TEST_F(DeviceTest, WithoutModeSenseTheBookTypeThenTheDiscInformationDecide) {
  // A DVD+R physical format answers.
  fakeTransport.Refuse();
  fakeTransport.Refuse();
  fakeTransport.Accept(PhysicalFormat(10));
  EXPECT_EQ(device->GetMediaType(), 27u);
  EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x46, 0x5A, 0xAD}));

  struct Case {
    bool answered;
    std::uint8_t byte2;
    std::uint32_t media;
  };
  const Case cases[] = {{true, 0x10, 10}, {true, 0x0E, 9}, {true, 0xFE, 10}, {false, 0x10, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte2));
    fakeTransport.sent.clear();
    fakeTransport.Refuse();
    fakeTransport.Refuse();
    fakeTransport.Refuse();
    std::vector<std::uint8_t> discInformation(56, 0);
    PutBe16(discInformation, 0, 32);
    discInformation[2] = c.byte2;
    fakeTransport.Script(Answer{c.answered, discInformation});
    EXPECT_EQ(device->GetMediaType(), c.media);
    EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x46, 0x5A, 0xAD, 0x51}));
    EXPECT_EQ(fakeTransport.sent.back().block.dataLength, 56u);
    EXPECT_EQ(CdbOf(fakeTransport.sent.back()), Padded({0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}));
  }
}

TEST_F(DeviceTest, DvdMediaTypeFromTheBookType) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0, 16}, {1, 18},  {2, 17},  {3, 19},  {9, 26},
                                                          {10, 27}, {5, 255}, {4, 255}, {15, 255}};
  for (auto [bookType, media] : cases) {
    SCOPED_TRACE(static_cast<int>(bookType));
    fakeTransport.Accept(PhysicalFormat(bookType));
    EXPECT_EQ(device->GetDvdMediaType(), media);
  }
  fakeTransport.Refuse();
  EXPECT_EQ(device->GetDvdMediaType(), 255u);
}

TEST_F(DeviceTest, PhysicalFormatBufferGoesToTheCaller) {
  std::vector<std::uint8_t> answer = PhysicalFormat(10);
  answer[2051] = 0x5A;
  fakeTransport.Accept(answer);
  std::uint8_t* format = device->ReadPhysicalFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(format, format + 2052), answer);
  std::free(format);

  fakeTransport.Refuse();
  EXPECT_EQ(device->ReadPhysicalFormat(), nullptr);  // freed inside; the leak check would see it otherwise
}

// --- Buffer capacity ---

TEST_F(DeviceTest, BufferCapacityInUseAndFree) {
  struct Case {
    std::uint32_t length, blank;
    std::int32_t inUse;
  };
  const Case cases[] = {{0x200000, 0x200000, 0}, {0x200000, 0x080000, 0x180000}, {0x00400000, 0, 0x00400000}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> answer(12, 0);
    PutBe16(answer, 0, 10);
    PutBe32(answer, 4, c.length);
    PutBe32(answer, 8, c.blank);
    fakeTransport.Accept(answer);
    fakeTransport.Accept(answer);
    EXPECT_EQ(device->GetBufferBytesInUse(), c.inUse);
    EXPECT_EQ(device->GetBufferBytesFree(), static_cast<std::int32_t>(c.blank));
  }
  fakeTransport.Refuse();
  fakeTransport.Refuse();
  EXPECT_EQ(device->GetBufferBytesInUse(), -1);
  EXPECT_EQ(device->GetBufferBytesFree(), -1);
}

// --- Write parameters ---

// A write parameters page (code 5) as a drive reports it: 52 bytes, with values in every
// field the device changes and in the bits it must keep.
std::vector<std::uint8_t> DriveWriteParametersPage() {
  std::vector<std::uint8_t> page(52, 0);
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0xA0 | 0x01;         // bits 7 and 5 (kept), write type TAO
  page[3] = 0x40 | 0x10 | 0x05;  // multi-session 01b, copy bit 4 (kept), track mode 5
  page[4] = 0xA8;                // upper bits (kept), data block type 8
  page[8] = 0x10;                // session format as reported
  page[10] = 0x77;
  page[13] = 0x10;  // packet size
  page[51] = 0x99;
  return page;
}

// The 60 bytes MODE SELECT should carry for `page`: a zero header, then the page bytes that
// arrived within the 42 bytes requested (behind the header and the block descriptor), zeros
// for the rest, and the page length 0x32.
std::vector<std::uint8_t> Sent(const std::vector<std::uint8_t>& page, std::size_t blockDescriptorLength) {
  std::vector<std::uint8_t> bytes(8, 0);
  bytes.insert(bytes.end(), page.begin(), page.begin() + (42 - 8 - blockDescriptorLength));
  bytes.resize(60, 0);
  bytes[9] = 0x32;
  return bytes;
}

TEST_F(DeviceTest, SetWriteParametersChangesOnlyItsFields) {
  struct Case {
    std::uint32_t blockType;
    std::uint8_t sessionFormat;
  };
  const Case cases[] = {{10, 0x20}, {13, 0x10}, {8, 0x00}, {0x10A, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockType);
    fakeTransport.sent.clear();
    fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage(), 0, 8));
    fakeTransport.Accept();
    EXPECT_TRUE(device->SetWriteParameters(c.blockType, 4, 1, 0, 1));
    ASSERT_EQ(Ops(), (std::vector<std::uint8_t>{0x5A, 0x55}));

    std::vector<std::uint8_t> page = DriveWriteParametersPage();
    page[2] = 0xA0 | 0x40 | 0x01;  // BUFE set, test write clear, write type 1
    page[3] = 0x10 | 0x04;         // single session, no fixed packet, track mode 4
    page[4] = static_cast<std::uint8_t>(0xA0 | (c.blockType & 0x0F));
    page[8] = c.sessionFormat;
    page[13] = 0;
    EXPECT_EQ(fakeTransport.sent[1].dataOut, Sent(page, 8));
  }
}

TEST_F(DeviceTest, SetWriteParametersSendsTheResultOfModeSelect) {
  fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage()));
  fakeTransport.Refuse();
  EXPECT_FALSE(device->SetWriteParameters(10, 5, 1, 0, 0));
}

TEST_F(DeviceTest, CloseSessionSetsTheMultiSessionField) {
  const std::pair<bool, std::uint8_t> cases[] = {{true, 0xC0 | 0x10 | 0x05}, {false, 0x10 | 0x05}};
  for (auto [allowNext, modes] : cases) {
    SCOPED_TRACE(allowNext);
    fakeTransport.sent.clear();
    fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage()));  // reports 01b
    fakeTransport.Accept();
    fakeTransport.Accept();
    EXPECT_TRUE(device->CloseSession(allowNext));
    ASSERT_EQ(Ops(), (std::vector<std::uint8_t>{0x5A, 0x55, 0x5B}));
    std::vector<std::uint8_t> page = DriveWriteParametersPage();
    page[3] = modes;
    EXPECT_EQ(fakeTransport.sent[1].dataOut, Sent(page, 0));
  }
}

TEST_F(DeviceTest, CloseSessionResultIsThatOfTheClose) {
  fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage()));
  fakeTransport.Refuse();  // MODE SELECT refused: the close is still sent
  fakeTransport.Accept();
  EXPECT_TRUE(device->CloseSession(true));
  EXPECT_EQ(Ops(), (std::vector<std::uint8_t>{0x5A, 0x55, 0x5B}));

  fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage()));
  fakeTransport.Accept();
  fakeTransport.Refuse();
  EXPECT_FALSE(device->CloseSession(true));
}

TEST_F(DeviceTest, ReadWriteParametersIsFalseEvenWhenTheDriveAnswered) {
  std::vector<std::uint8_t> buffer(113, 0xAB);
  fakeTransport.Accept(ModeAnswer(DriveWriteParametersPage(), 0, 8));
  EXPECT_FALSE(device->ReadWriteParameters(buffer.data()));

  std::vector<std::uint8_t> expected(8, 0xAB);  // the header bytes are the caller's
  std::vector<std::uint8_t> page = DriveWriteParametersPage();
  page.resize(26);  // 42 bytes requested: 8 header, 8 block descriptor, 26 page bytes
  expected.insert(expected.end(), page.begin(), page.end());
  expected.resize(113, 0);  // the rest from the zeroed answer buffer
  expected[9] = 0x32;
  EXPECT_EQ(buffer, expected);
}

TEST_F(DeviceTest, ReadWriteParametersLeavesTheBufferWhenRefused) {
  std::vector<std::uint8_t> buffer(113, 0xAB);
  fakeTransport.Refuse();
  EXPECT_FALSE(device->ReadWriteParameters(buffer.data()));
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(113, 0xAB));
}

}  // namespace
}  // namespace qmtest
