// The device object: one transport reference from Init to the last Release, the singleton's
// sharing, the transport's drive selection passed through, the two operations whose result
// is fixed, and arguments that no command block can carry.
#include <cstring>

#include "tests/device/device_fixture.h"

namespace qmtest {
namespace {

TEST(DeviceLifetimeTest, NoTransportMeansNoDevice) {
  fakeTransport.Reset();
  transportAvailable = false;
  InstallTestHost();
  EXPECT_EQ(NewDevice(), nullptr);  // the half-built device is destroyed; the leak check sees the rest
  EXPECT_EQ(fakeTransport.refCount, 0);
  transportAvailable = true;
}

TEST(DeviceLifetimeTest, OneDeviceHoldsOneTransportReferenceUntilItsLastRelease) {
  fakeTransport.Reset();
  transportAvailable = true;
  InstallTestHost();
  qm::RecorderInterface* first = NewDevice();
  qm::RecorderInterface* second = NewDevice();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->refCount, 2);
  EXPECT_EQ(fakeTransport.refCount, 1);

  EXPECT_EQ(CallSlot<std::int32_t>(second, 2), 1);  // Release through the table
  EXPECT_EQ(fakeTransport.refCount, 1);
  EXPECT_EQ(CallSlot<std::int32_t>(first, 2), 0);
  EXPECT_EQ(fakeTransport.refCount, 0);

  qm::RecorderInterface* again = NewDevice();  // a new object obtains the transport anew
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fakeTransport.refCount, 1);
  again->Release();
  EXPECT_EQ(fakeTransport.refCount, 0);
}

TEST_F(DeviceTest, SelectDriveAndDriveLettersComeFromTheTransport) {
  EXPECT_TRUE(CallSlot<bool>(device, 8, std::uint32_t{'E'}));
  EXPECT_FALSE(CallSlot<bool>(device, 8, std::uint32_t{'Q'}));
  EXPECT_EQ(fakeTransport.selections, (std::vector<std::uint32_t>{'E', 'Q'}));

  std::uint8_t letters[23] = {};
  EXPECT_EQ(CallSlot<std::uint32_t>(device, 12, letters), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(letters), 3), "DEJ");
  EXPECT_TRUE(fakeTransport.sent.empty());
}

TEST_F(DeviceTest, DiagnosticProbeIsTrueAndUnsupportedFalseWhateverTheDrive) {
  for (int i = 0; i < 3; ++i) fakeTransport.Refuse();
  fakeTransport.knownLetters = "D";  // no drive J
  EXPECT_TRUE(CallSlot<bool>(device, 4));
  EXPECT_EQ(fakeTransport.selections, (std::vector<std::uint32_t>{'J', 'J'}));
  EXPECT_EQ(Ops(), std::vector<std::uint8_t>{0xBB});  // GetDriveInfo stops at the selection

  fakeTransport.sent.clear();
  EXPECT_FALSE(CallSlot<bool>(device, 33));
  EXPECT_TRUE(fakeTransport.sent.empty());
}

TEST_F(DeviceTest, EveryCommandResultIsTheTransportsAnswer) {
  std::vector<std::uint8_t> buffer(2352);
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    for (int i = 0; i < 16; ++i) fakeTransport.Script(Answer{ok, {}});
    EXPECT_EQ(device->TestUnitReady(), ok);
    EXPECT_EQ(device->SetSpeed(1764, true), ok);
    EXPECT_EQ(device->ReadToc(buffer.data(), 12, 0), ok);
    EXPECT_EQ(device->ReadCdRaw(0, 1, buffer.data()), ok);
    EXPECT_EQ(device->WriteBlocks(0, 1, buffer.data(), 2048), ok);
    EXPECT_EQ(device->ReadBlocks(0, 1, buffer.data(), 2048), ok);
    EXPECT_EQ(device->SynchronizeCache(), ok);
    EXPECT_EQ(device->Inquiry(buffer.data()), ok);
    EXPECT_EQ(device->Blank(true), ok);
    EXPECT_EQ(device->FormatUnit(), ok);
    EXPECT_EQ(device->ReserveTrack(32), ok);
    EXPECT_EQ(device->ReadTrackInfo(buffer.data(), 1), ok);
    EXPECT_EQ(device->CloseTrack(), ok);
    EXPECT_EQ(device->SendDvdTimestamp(), ok);
    EXPECT_EQ(device->SendOpc(), ok);
    EXPECT_EQ(device->ReadDvdStructure(0, 4, buffer.data()), ok);
    EXPECT_TRUE(fakeTransport.script.empty());
  }
}

// Counts and lengths beyond what their command block field holds would make the drive move
// fewer bytes than the transport: such calls fail without a command.
TEST_F(DeviceTest, ArgumentsThatNoCommandBlockCanCarryAreRefused) {
  std::vector<std::uint8_t> buffer(16);
  EXPECT_FALSE(device->WriteBlocks(0, 0x10000, buffer.data(), 1));
  EXPECT_FALSE(device->ReadBlocks(0, 0x10000, buffer.data(), 1));
  EXPECT_FALSE(device->WriteBlocks(0, 0xFFFF, buffer.data(), 0x10002));  // more than 32 bits of bytes
  EXPECT_FALSE(device->ReadCdRaw(0, 256, buffer.data()));
  EXPECT_FALSE(device->ReadToc(buffer.data(), 0x10000, 0));
  EXPECT_FALSE(device->ReadDvdStructure(0, 0x10000, buffer.data()));
  EXPECT_FALSE(device->Inquiry(nullptr));
  EXPECT_FALSE(device->ReadBlocks(0, 1, nullptr, 2048));
  EXPECT_FALSE(device->ReadWriteParameters(nullptr));
  EXPECT_TRUE(fakeTransport.sent.empty());

  // The largest values that fit are sent.
  std::vector<std::uint8_t> big(255 * 2352);
  EXPECT_TRUE(device->ReadCdRaw(0, 255, big.data()));
  EXPECT_EQ(fakeTransport.sent.back().block.dataLength, 255u * 2352);
  EXPECT_TRUE(device->ReadBlocks(0, 0xFFFF, big.data(), 1));
  EXPECT_EQ(fakeTransport.sent.back().block.cdb[7], 0xFF);
  EXPECT_EQ(fakeTransport.sent.back().block.cdb[8], 0xFF);
}

}  // namespace
}  // namespace qmtest
