// Real drives through SG_IO: the translation of one command into the SCSI generic
// driver's request and back, with the system calls replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/sg_device.h"

namespace {

using qm::platform::SgDevice;
using qm::platform::SgSystemCalls;

// What the fake driver saw and what it answers.
struct FakeDriver {
  sg_io_hdr_t seen{};
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> dataOut;
  int result = 0;
  unsigned char status = 0;
  unsigned short hostStatus = 0;
  unsigned short driverStatus = 0;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> dataIn;
  int resid = 0;
  std::uint32_t idlun = 0;
  std::set<std::string> unopenable;
  std::set<std::string> readOnly;
  std::vector<std::pair<std::string, int>> opens;
  std::vector<int> closed;
};
FakeDriver* driver = nullptr;

int FakeOpen(const char* path, int flags) {
  driver->opens.emplace_back(path, flags);
  if (driver->unopenable.count(path)) return -1;
  if ((flags & O_ACCMODE) == O_RDWR && driver->readOnly.count(path)) return -1;
  return 40 + static_cast<int>(driver->opens.size());
}

int FakeClose(int fd) {
  driver->closed.push_back(fd);
  return 0;
}

int FakeIoctl(int, unsigned long request, void* argument) {
  if (request == SCSI_IOCTL_GET_IDLUN) {
    std::memcpy(argument, &driver->idlun, sizeof driver->idlun);
    return 0;
  }
  if (request != SG_IO) return -1;
  auto* header = static_cast<sg_io_hdr_t*>(argument);
  driver->seen = *header;
  driver->cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
  if (header->dxfer_direction == SG_DXFER_TO_DEV) {
    auto* bytes = static_cast<std::uint8_t*>(header->dxferp);
    driver->dataOut.assign(bytes, bytes + header->dxfer_len);
  }
  if (driver->result != 0) return driver->result;
  if (header->dxfer_direction == SG_DXFER_FROM_DEV && !driver->dataIn.empty())
    std::memcpy(header->dxferp, driver->dataIn.data(), std::min<std::size_t>(driver->dataIn.size(), header->dxfer_len));
  header->status = driver->status;
  header->host_status = driver->hostStatus;
  header->driver_status = driver->driverStatus;
  header->resid = driver->resid;
  std::size_t senseLength = std::min<std::size_t>(driver->sense.size(), header->mx_sb_len);
  if (senseLength > 0) std::memcpy(header->sbp, driver->sense.data(), senseLength);
  header->sb_len_wr = static_cast<unsigned char>(senseLength);
  return 0;
}

const SgSystemCalls kFakeCalls{FakeOpen, FakeIoctl, FakeClose};

class SgDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { driver = &fake; }
  void TearDown() override { driver = nullptr; }
  FakeDriver fake;
};

TEST_F(SgDeviceTest, TranslatesEachDirection) {
  struct Row {
    std::uint8_t direction;
    int sgDirection;
    std::uint32_t length;
  } rows[] = {
      {QM_DATA_IN, SG_DXFER_FROM_DEV, 2048},
      {QM_DATA_OUT, SG_DXFER_TO_DEV, 2048},
      {QM_DATA_NONE, SG_DXFER_NONE, 0},
  };
  for (const Row& row : rows) {
    SgDevice device(7, true, "/dev/sr0", kFakeCalls);
    std::vector<std::uint8_t> data(2048);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    fake.dataIn.assign(2048, 0xC3);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0x12, 0x34, 0, 0, 1, 0};
    qm_scsi_command command{cdb, 10, row.direction, row.length ? data.data() : nullptr, row.length, 2000};
    qm_scsi_outcome outcome{};
    ASSERT_EQ(device.Execute(command, outcome), 0);
    EXPECT_EQ(fake.seen.interface_id, 'S');
    EXPECT_EQ(fake.seen.dxfer_direction, row.sgDirection);
    EXPECT_EQ(fake.seen.dxfer_len, row.length);
    EXPECT_EQ(fake.cdb, std::vector<std::uint8_t>(cdb, cdb + 10));
    EXPECT_EQ(fake.seen.timeout, 2000000u);  // milliseconds
    EXPECT_EQ(fake.seen.mx_sb_len, 32);
    if (row.direction == QM_DATA_IN) {
      EXPECT_EQ(data[100], 0xC3);
    }
    if (row.direction == QM_DATA_OUT) {
      EXPECT_EQ(fake.dataOut, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST_F(SgDeviceTest, ReturnsStatusSenseAndResidual) {
  SgDevice device(7, true, "/dev/sr0", kFakeCalls);
  fake.status = 0x02;
  fake.driverStatus = 0x08;  // sense data follow
  fake.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21, 0x00, 0, 0, 0, 0};
  fake.resid = 512;
  std::vector<std::uint8_t> data(2048);
  const std::uint8_t cdb[10] = {0x2A};
  qm_scsi_command command{cdb, 10, QM_DATA_OUT, data.data(), 2048, 20};
  qm_scsi_outcome outcome{};
  ASSERT_EQ(device.Execute(command, outcome), 0);
  EXPECT_EQ(fake.seen.timeout, 20000u);
  EXPECT_EQ(outcome.status, 0x02);
  ASSERT_EQ(outcome.sense_length, 18);
  EXPECT_EQ(outcome.sense[2], 0x05);
  EXPECT_EQ(outcome.sense[12], 0x21);
  EXPECT_EQ(outcome.residual, 512u);
}

TEST_F(SgDeviceTest, UndeliveredCommandsFail) {
  const std::uint8_t cdb[6] = {0x00};
  struct Row {
    int result;
    unsigned short hostStatus;
    unsigned short driverStatus;
  } rows[] = {{-1, 0, 0}, {0, 0x01 /* no connect */, 0}, {0, 0x03 /* time-out */, 0}, {0, 0, 0x06}};
  for (const Row& row : rows) {
    SgDevice device(7, true, "/dev/sr0", kFakeCalls);
    fake.result = row.result;
    fake.hostStatus = row.hostStatus;
    fake.driverStatus = row.driverStatus;
    qm_scsi_command command{cdb, 6, QM_DATA_NONE, nullptr, 0, 2000};
    qm_scsi_outcome outcome{};
    EXPECT_NE(device.Execute(command, outcome), 0) << row.result << " " << row.hostStatus << " " << row.driverStatus;
  }
  SgDevice device(7, true, "/dev/sr0", kFakeCalls);
  fake.result = 0;
  fake.hostStatus = 0;
  fake.driverStatus = 0;
  qm_scsi_command tooLong{cdb, 17, QM_DATA_NONE, nullptr, 0, 2000};
  qm_scsi_outcome outcome{};
  EXPECT_NE(device.Execute(tooLong, outcome), 0);
  qm_scsi_command noBuffer{cdb, 6, QM_DATA_IN, nullptr, 16, 2000};
  EXPECT_NE(device.Execute(noBuffer, outcome), 0);
}

TEST_F(SgDeviceTest, ReportsTheDriversAddress) {
  fake.idlun = 4u | 1u << 8 | 2u << 16 | 3u << 24;  // target 4, lun 1, channel 2, host 3
  SgDevice device(7, true, "/dev/sr0", kFakeCalls);
  EXPECT_EQ(device.Device()->target, 4);
  EXPECT_EQ(device.Device()->lun, 1);
  EXPECT_EQ(device.Device()->path, 2);
  EXPECT_EQ(device.Device()->port, 3);
  EXPECT_STREQ(device.Device()->description, "/dev/sr0");
}

TEST_F(SgDeviceTest, OpensForWritingOnlyADriveOpenedForWriting) {
  SgDevice writable(7, true, "/dev/sr0", kFakeCalls);
  SgDevice readOnly(8, false, "/dev/sr1", kFakeCalls);
  const qm_device_access* access = SgDevice::Access();
  EXPECT_EQ(access->open(writable.Device(), 1), 1);
  EXPECT_EQ(access->open(readOnly.Device(), 1), 0);
  EXPECT_EQ(access->open(readOnly.Device(), 0), 1);
}

TEST_F(SgDeviceTest, DrivesAreOpenedInNumericOrderAndUnopenableOnesLeftOut) {
  char pattern[] = "/tmp/qm-sg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const char* name : {"sr10", "sr2", "sr0", "sr1", "sda", "srx", "sr"}) {
    int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(qm::platform::OpticalDriveNames(dir), (std::vector<std::string>{"sr0", "sr1", "sr2", "sr10"}));

  fake.unopenable = {dir + "/sr1"};
  fake.readOnly = {dir + "/sr2"};
  {
    auto drives = qm::platform::OpenOpticalDrives(dir, kFakeCalls);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(std::string(drives[0]->Device()->description), dir + "/sr0");
    EXPECT_TRUE(drives[0]->Writable());
    EXPECT_EQ(std::string(drives[1]->Device()->description), dir + "/sr2");
    EXPECT_FALSE(drives[1]->Writable());
    EXPECT_EQ(std::string(drives[2]->Device()->description), dir + "/sr10");
    for (const auto& open : fake.opens) EXPECT_TRUE(open.second & O_NONBLOCK);
  }
  EXPECT_EQ(fake.closed.size(), 3u);
  for (const char* name : {"sr10", "sr2", "sr0", "sr1", "sda", "srx", "sr"}) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
