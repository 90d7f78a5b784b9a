// The recorder device against the virtual recorder: identification, media, a write read
// back, a closed session — MMC answers decoded by the device as a real drive gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/recorder_device.h"
#include "platform/win.h"
#include "tests/support/stack.h"

namespace {

using qm::RecorderInterface;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::DiscDescription;
using qm::testing::Stack;

DiscDescription Loaded(Medium medium, DiscStatus status = DiscStatus::Blank) {
  DiscDescription spec;
  spec.medium = medium;
  spec.status = status;
  return spec;
}

// The device bound to the stack's drive.
RecorderInterface* DeviceOf(Stack& stack) {
  auto* device = stack.Create<RecorderInterface>(QM_CLASS_RECORDER_DEVICE);
  if (device != nullptr && !device->SelectDrive(static_cast<std::uint8_t>(stack.Letter()))) {
    device->Release();
    return nullptr;
  }
  return device;
}

TEST(DeviceOnVirtualRecorder, IdentifiesEachConfiguredDrive) {
  struct Case {
    const char* vendor;
    const char* product;
    std::uint16_t maxRead, maxWrite, currentWrite, buffer;
    bool writesCd;
    const char* name;
    std::uint16_t readFactor, writeFactor, currentWriteFactor;
  };
  const Case cases[] = {
      {"QMBURN", "VIRTUAL RECORDER", 7056, 8467, 5645, 2048, true, "QMBURN  VIRTUAL RECORDE", 40, 48, 32},
      {"ACME", "CDRW-8000 SUPER", 1411, 1411, 706, 512, true, "ACME    CDRW-8000 SUPER", 8, 8, 4},
      {"ACME", "READER", 7056, 0, 0, 256, false, "ACME    READER         ", 40, 0, 0},
  };
  for (const Case& c : cases) {
    qm::vdrive::Config config;
    config.vendor = c.vendor;
    config.product = c.product;
    config.maxReadSpeed = c.maxRead;
    config.maxWriteSpeed = c.maxWrite;
    config.currentWriteSpeed = c.currentWrite;
    config.bufferSizeKB = c.buffer;
    config.writesCdR = config.writesCdRw = config.writesDvdR = config.writesDvdRam = c.writesCd;
    if (!c.writesCd) config.writeSpeeds.clear();
    Stack stack(Loaded(Medium::CdR), config);
    ASSERT_TRUE(stack.Ready());
    auto* device = stack.Create<RecorderInterface>(QM_CLASS_RECORDER_DEVICE);
    ASSERT_NE(device, nullptr);
    qm::DriveInfo info{};
    ASSERT_TRUE(device->GetDriveInfo(static_cast<std::uint8_t>(stack.Letter()), &info));
    EXPECT_EQ(info.letter, stack.Letter());
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(std::uint16_t{info.maxReadSpeed}, c.readFactor) << c.product;
    EXPECT_EQ(std::uint16_t{info.maxWriteSpeed}, c.writeFactor) << c.product;
    EXPECT_EQ(std::uint16_t{info.currentWriteSpeed}, c.currentWriteFactor) << c.product;
    EXPECT_EQ(std::uint16_t{info.bufferSizeKB}, c.buffer);
    EXPECT_EQ(info.writesCdR, c.writesCd ? 1 : 0);
    EXPECT_EQ(info.readsMethod2, 1);
    EXPECT_EQ(info.underrunProtection, 1);
    EXPECT_TRUE(device->ProbeDrive());
    device->Release();
  }
}

TEST(DeviceOnVirtualRecorder, ReportsTheProfileOfEachMedium) {
  const std::pair<Medium, std::uint32_t> cases[] = {
      {Medium::None, 0},           {Medium::CdRom, 8},       {Medium::CdR, 9},
      {Medium::CdRw, 10},          {Medium::DvdRom, 16},     {Medium::DvdMinusR, 17},
      {Medium::DvdRam, 18},        {Medium::DvdMinusRwRestrictedOverwrite, 19},
      {Medium::DvdMinusRwSequential, 20}, {Medium::DvdPlusRw, 26}, {Medium::DvdPlusR, 27},
  };
  for (auto [medium, profile] : cases) {
    Stack stack(Loaded(medium, medium == Medium::CdRom || medium == Medium::DvdRom ? DiscStatus::Complete
                                                                                    : DiscStatus::Blank));
    ASSERT_TRUE(stack.Ready());
    RecorderInterface* device = DeviceOf(stack);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetMediaType(), profile) << qm::vdrive::MediumName(medium);
    device->Release();
  }
}

TEST(DeviceOnVirtualRecorder, ReadsTheDvdBookType) {
  const std::pair<Medium, std::uint32_t> cases[] = {
      {Medium::DvdMinusR, 17}, {Medium::DvdPlusR, 27}, {Medium::DvdPlusRw, 26}, {Medium::CdR, 255}};
  for (auto [medium, type] : cases) {
    Stack stack(Loaded(medium));
    ASSERT_TRUE(stack.Ready());
    RecorderInterface* device = DeviceOf(stack);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDvdMediaType(), type) << qm::vdrive::MediumName(medium);
    device->Release();
  }
}

std::vector<std::uint8_t> Pattern(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
  return data;
}

TEST(DeviceOnVirtualRecorder, WritesATrackAtOnceAndReadsItBack) {
  Stack stack(Loaded(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  RecorderInterface* device = DeviceOf(stack);
  ASSERT_NE(device, nullptr);
  // Mode 1 data track, track-at-once.
  ASSERT_TRUE(device->SetWriteParameters(8, 4, 1, 0, 1));
  std::vector<std::uint8_t> data = Pattern(4 * 2048);
  ASSERT_TRUE(device->WriteBlocks(0, 4, data.data(), 2048));
  ASSERT_TRUE(device->SynchronizeCache());

  std::vector<std::uint8_t> back(4 * 2048);
  ASSERT_TRUE(device->ReadBlocks(0, 4, back.data(), 2048));
  EXPECT_EQ(back, data);

  // The raw sector: sync pattern, header 00:02:00 mode 1 (ECMA-130), then the user data.
  std::vector<std::uint8_t> raw(2352);
  ASSERT_TRUE(device->ReadCdRaw(0, 1, raw.data()));
  const std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(std::memcmp(raw.data(), sync, 12), 0);
  EXPECT_EQ(raw[12], 0x00);
  EXPECT_EQ(raw[13], 0x02);
  EXPECT_EQ(raw[14], 0x00);
  EXPECT_EQ(raw[15], 0x01);
  EXPECT_EQ(std::memcmp(raw.data() + 16, data.data(), 2048), 0);
  device->Release();
}

TEST(DeviceOnVirtualRecorder, ClosesASessionForAppendingOrForGood) {
  for (bool next : {true, false}) {
    Stack stack(Loaded(Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    RecorderInterface* device = DeviceOf(stack);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SetWriteParameters(8, 4, 1, 0, 1));
    std::vector<std::uint8_t> data = Pattern(16 * 2048);
    ASSERT_TRUE(device->WriteBlocks(0, 16, data.data(), 2048));
    ASSERT_TRUE(device->SynchronizeCache());
    ASSERT_TRUE(device->CloseSession(next));
    while (!device->TestUnitReady()) qm::testing::SleepOnTheClock(100);  // the close runs on
    EXPECT_EQ(stack.Recorder().Summary().status, next ? DiscStatus::Appendable : DiscStatus::Complete);
    device->Release();
  }
}

TEST(DeviceOnVirtualRecorder, FormatsANewDvdPlusRw) {
  DiscDescription disc = Loaded(Medium::DvdPlusRw);
  disc.formatted = false;
  Stack stack(disc);
  ASSERT_TRUE(stack.Ready());
  RecorderInterface* device = DeviceOf(stack);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->FormatUnit());
  while (!device->TestUnitReady()) qm::testing::SleepOnTheClock(100);  // the format runs on
  EXPECT_TRUE(stack.Recorder().Summary().formatted);
  device->Release();
}

// The recorder is reached as a real drive is: a CD-ROM drive type at its letter, its SCSI
// address, and transfers in both pass-through forms (buffered up to 65,455 bytes, direct
// beyond).
TEST(DeviceOnVirtualRecorder, IsReachedLikeARealDrive) {
  qm::vdrive::Config config;
  config.port = 3;
  config.target = 5;
  config.lun = 0;
  Stack stack(Loaded(Medium::DvdPlusRw), config);
  ASSERT_TRUE(stack.Ready());
  char root[] = "X:\\";
  root[0] = stack.Letter();
  EXPECT_EQ(win::GetDriveTypeA(root), 5u);
  char path[] = "\\\\.\\X:";
  path[4] = stack.Letter();
  win::HANDLE handle = win::CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0,
                                        nullptr);
  ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
  win::SCSI_ADDRESS address{};
  address.Length = sizeof address;
  win::DWORD returned = 0;
  EXPECT_TRUE(win::DeviceIoControl(handle, win::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address,
                                   &returned, nullptr));
  EXPECT_EQ(address.PortNumber, 3);
  EXPECT_EQ(address.TargetId, 5);
  win::CloseHandle(handle);
  RecorderInterface* device = DeviceOf(stack);
  ASSERT_NE(device, nullptr);

  std::vector<std::uint8_t> data = Pattern(32 * 2048);  // 65,536 bytes: the direct form
  ASSERT_TRUE(device->WriteBlocks(64, 32, data.data(), 2048));
  std::vector<std::uint8_t> back(32 * 2048);
  ASSERT_TRUE(device->ReadBlocks(64, 32, back.data(), 2048));
  EXPECT_EQ(back, data);
  std::vector<std::uint8_t> one(2048);
  ASSERT_TRUE(device->ReadBlocks(65, 1, one.data(), 2048));  // the buffered form
  EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + 2048));
  device->Release();
}

}  // namespace
