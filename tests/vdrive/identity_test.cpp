// Identification and drive state: INQUIRY, the capabilities page 0x2A, SET CD SPEED,
// REQUEST SENSE, unknown commands, the device's address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::Config;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

std::string Text(const Answer& a, size_t from, size_t length) {
  return std::string(reinterpret_cast<const char*>(a.data.data() + from), length);
}

TEST(Inquiry, NamesACdDvdDeviceWithItsIdentity) {
  VirtualRecorder recorder;
  Answer a = Inquiry(recorder);
  ASSERT_TRUE(a.Good());
  ASSERT_EQ(a.data.size(), 96u);
  EXPECT_EQ(a.residual, 0u);
  EXPECT_EQ(a[0], 0x05) << "peripheral device type 5";
  EXPECT_EQ(a[1] & 0x80, 0x80) << "removable";
  EXPECT_EQ(a[3] & 0x0F, 2) << "response data format";
  EXPECT_EQ(a[4], 91) << "additional length: 96 - 5";
  EXPECT_EQ(Text(a, 8, 8), "QMBURN  ");
  EXPECT_EQ(Text(a, 16, 16), "VIRTUAL RECORDER");
  EXPECT_EQ(Text(a, 32, 4), "1.00");
}

TEST(Inquiry, IdentityIsConfigurableAndTruncatedToTheAllocation) {
  Config config;
  config.vendor = "ACME";
  config.product = "A VERY LONG PRODUCT NAME";
  config.revision = "9";
  VirtualRecorder recorder(config);
  Answer a = Inquiry(recorder, 36);
  ASSERT_TRUE(a.Good());
  ASSERT_EQ(a.data.size(), 36u);
  EXPECT_EQ(Text(a, 8, 8), "ACME    ");
  EXPECT_EQ(Text(a, 16, 16), "A VERY LONG PROD");
  EXPECT_EQ(Text(a, 32, 4), "9   ");
  // A host buffer larger than the answer: the rest is residual.
  Answer wide = In(recorder, Cdb(6, 0x12).Set(4, 96), 200);
  ASSERT_TRUE(wide.Good());
  EXPECT_EQ(wide.residual, 104u);
  EXPECT_TRUE(In(recorder, Cdb(6, 0x12).Set(1, 1).Set(4, 96), 96).Refused(5, 0x24, 0)) << "no VPD pages";
}

// The usual drive claims only what it records: no DVD-RAM in the capabilities page, the
// profile list or the features (defect management is DVD-RAM's).
TEST(Capabilities, TheUsualDriveClaimsNoDvdRam) {
  VirtualRecorder recorder;
  Answer page = ModeSense10(recorder, 0x2A);
  ASSERT_TRUE(page.Good());
  EXPECT_EQ(page[8 + 2] & 0x20, 0) << "reads no DVD-RAM";
  EXPECT_EQ(page[8 + 3] & 0x20, 0) << "writes no DVD-RAM";
  Answer features = GetConfiguration(recorder, 0, 0, 2048);
  ASSERT_TRUE(features.Good());
  ASSERT_EQ(features.Be16(8), 0u) << "the profile list first";
  for (size_t p = 12; p < 12u + features[11]; p += 4) EXPECT_NE(features.Be16(p), 0x12u) << "profile " << p;
  for (size_t at = 12u + features[11]; at + 4 <= features.data.size(); at += 4 + features[at + 3])
    EXPECT_NE(features.Be16(at), 0x0024u) << "defect management";
  EXPECT_TRUE(GetConfiguration(recorder, 2, 0x0024).Good());
  EXPECT_EQ(GetConfiguration(recorder, 2, 0x0024).data.size(), 8u) << "no such feature: the header alone";
}

TEST(Capabilities, PageReportsTheConfiguration) {
  Config config;
  config.readsDvdRam = false;
  config.writesDvdRam = false;
  config.testWrite = true;
  config.underrunFree = true;
  config.maxReadSpeed = 8467;
  config.currentReadSpeed = 7056;
  config.maxWriteSpeed = 7056;
  config.currentWriteSpeed = 5645;
  config.writeSpeeds = {7056, 5645, 2822};
  config.bufferSizeKB = 4096;
  VirtualRecorder recorder(config);
  Answer a = ModeSense10(recorder, 0x2A);
  ASSERT_TRUE(a.Good());
  ASSERT_EQ(a.Be16(0) + 2u, a.data.size()) << "mode data length";
  ASSERT_EQ(a.Be16(6), 0u);
  const uint8_t* p = a.data.data() + 8;
  EXPECT_EQ(p[0], 0x2A);
  EXPECT_GE(p[1], 28);
  EXPECT_EQ(p[1], 30 + 4 * 3) << "32 bytes and three write speed descriptors";
  EXPECT_EQ(p[2], 0x1F) << "reads CD-R, CD-RW, Method 2, DVD-ROM, DVD-R; not DVD-RAM";
  EXPECT_EQ(p[3], 0x17) << "writes CD-R, CD-RW, test write, DVD-R; not DVD-RAM";
  EXPECT_EQ(p[4] & 0x80, 0x80) << "buffer underrun free";
  EXPECT_EQ(p[4] & 0x30, 0x30) << "Mode 2 Form 1 and Form 2";
  EXPECT_EQ(p[5] & 0x0F, 0x0F) << "CD-DA commands, accurate stream, R-W sub-channel raw and de-interleaved";
  auto be16 = [&](size_t i) { return uint32_t(p[i]) << 8 | p[i + 1]; };
  EXPECT_EQ(be16(8), 8467u) << "maximum read speed";
  EXPECT_EQ(be16(12), 4096u) << "buffer size";
  EXPECT_EQ(be16(14), 7056u) << "current read speed";
  EXPECT_EQ(be16(18), 7056u) << "maximum write speed";
  EXPECT_EQ(be16(20), 5645u) << "current write speed";
  EXPECT_EQ(be16(28), 5645u) << "current write speed selected";
  EXPECT_EQ(be16(30), 3u);
  EXPECT_EQ(be16(34), 7056u);
  EXPECT_EQ(be16(42), 2822u);
  // Nothing in it is changeable; saved values are not supported.
  Answer changeable = ModeSense10(recorder, 0x2A, 1);
  ASSERT_TRUE(changeable.Good());
  for (size_t i = 10; i < changeable.data.size(); ++i) EXPECT_EQ(changeable[i], 0) << i;
  EXPECT_TRUE(ModeSense10(recorder, 0x2A, 3).Refused(5, 0x39, 0x00));
  Config plain;
  plain.underrunFree = false;
  plain.testWrite = false;
  VirtualRecorder other(plain);
  Answer b = ModeSense10(other, 0x2A);
  EXPECT_EQ(b[8 + 4] & 0x80, 0);
  EXPECT_EQ(b[8 + 3] & 0x04, 0);
}

TEST(Capabilities, AllPagesAndUnknownPages) {
  VirtualRecorder recorder;
  Answer all = ModeSense10(recorder, 0x3F);
  ASSERT_TRUE(all.Good());
  // In page-code order: error recovery, write parameters, timeout and protect, capabilities.
  ASSERT_EQ(all[8], 0x01);
  ASSERT_EQ(all[9], 0x0A);
  ASSERT_EQ(all[8 + 12], 0x05);
  ASSERT_EQ(all[8 + 13], 0x32);
  ASSERT_EQ(all[8 + 12 + 52], 0x1D);
  ASSERT_EQ(all[8 + 12 + 53], 0x0A);
  EXPECT_EQ(all[8 + 12 + 52 + 12], 0x2A);
  EXPECT_TRUE(ModeSense10(recorder, 0x02).Refused(5, 0x24, 0x00));
  // Short allocation: truncated, the mode data length still tells the whole size.
  Answer head = ModeSense10(recorder, 0x2A, 0, 8);
  ASSERT_EQ(head.data.size(), 8u);
  EXPECT_GT(head.Be16(0), 30u);
}

TEST(Capabilities, SetCdSpeedPicksASupportedSpeed) {
  VirtualRecorder recorder;  // write speeds 8467, 7056, 5645, 4234, 2822, 1411
  auto current = [&](size_t byte) {
    Answer page = ModeSense10(recorder, 0x2A);
    return page.Be16(8 + byte);
  };
  ASSERT_TRUE(SetCdSpeed(recorder, 0xFFFF, 1764).Good());
  EXPECT_EQ(current(20), 1411u) << "the fastest not above 10x";
  EXPECT_EQ(current(28), 1411u);
  ASSERT_TRUE(SetCdSpeed(recorder, 2822, 0xFFFF).Good());
  EXPECT_EQ(current(20), 8467u);
  EXPECT_EQ(current(14), 2822u);
  ASSERT_TRUE(SetCdSpeed(recorder, 0xFFFF, 100).Good());
  EXPECT_EQ(current(20), 1411u) << "below every speed: the slowest";
  EXPECT_TRUE(NoData(recorder, Cdb(12, 0xBB).Set(1, 0x02).Be16(4, 1411)).Refused(5, 0x24, 0x00))
      << "rotation control 2 is reserved";
}

TEST(Sense, RequestSenseReportsTheLastRefusal) {
  VirtualRecorder recorder;
  ASSERT_TRUE(TestUnitReady(recorder).Refused(2, 0x3A, 0x00));
  Answer s = RequestSense(recorder);
  ASSERT_TRUE(s.Good());
  ASSERT_EQ(s.data.size(), 18u);
  EXPECT_EQ(s[0], 0x70);
  EXPECT_EQ(s[2], 0x02);
  EXPECT_EQ(s[7], 10);
  EXPECT_EQ(s[12], 0x3A);
  Answer again = RequestSense(recorder);
  EXPECT_EQ(again[2], 0x00) << "no sense once reported";
  // The sense of a refusal travels with it too (fixed format, additional length 10).
  Answer refused = NoData(recorder, Cdb(6, 0x1A));
  EXPECT_TRUE(refused.Refused(5, 0x20, 0x00)) << "MODE SENSE(6) is not an MMC command";
  EXPECT_EQ(refused.sense[0], 0x70);
  EXPECT_EQ(refused.sense[7], 10);
}

TEST(Sense, UnknownAndMalformedCommands) {
  VirtualRecorder recorder;
  for (uint8_t opcode : {0x01, 0x2E, 0xAA, 0xC5, 0xE0})
    EXPECT_TRUE(NoData(recorder, Cdb(12, opcode)).Refused(5, 0x20, 0x00)) << int(opcode);
  // A ten-byte command in six bytes; NACA or LINK in the control byte.
  EXPECT_TRUE(NoData(recorder, Cdb(6, 0x35)).Refused(5, 0x24, 0x00));
  EXPECT_TRUE(NoData(recorder, Cdb(6, 0x00).Set(5, 0x04)).Refused(5, 0x24, 0x00));
  EXPECT_TRUE(NoData(recorder, Cdb(6, 0x00).Set(5, 0x01)).Refused(5, 0x24, 0x00));
  // Vendor bits of the control byte are ignored.
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  EXPECT_TRUE(NoData(recorder, Cdb(6, 0x00).Set(5, 0xC0)).Good());
}

TEST(Device, AddressAndDescriptionComeFromTheConfiguration) {
  Config config;
  config.port = 3;
  config.path = 1;
  config.target = 2;
  config.lun = 0;
  config.description = "bench recorder";
  VirtualRecorder recorder(config);
  qm_device* device = recorder.Device();
  EXPECT_EQ(device->port, 3);
  EXPECT_EQ(device->path, 1);
  EXPECT_EQ(device->target, 2);
  EXPECT_STREQ(device->description, "bench recorder");
  EXPECT_EQ(VirtualRecorder::FromDevice(device), &recorder);
  qm_device other{};
  EXPECT_EQ(VirtualRecorder::FromDevice(&other), nullptr);
  EXPECT_NE(device->ops->execute(device, nullptr, nullptr), 0) << "nothing to deliver";
}

}  // namespace
