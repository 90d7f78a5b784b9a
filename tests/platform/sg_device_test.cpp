// Real drives through SG_IO: the translation of one command into the SCSI generic
// driver's request and back, with the system calls replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  std::set<std::string> busy;  // held by another program: an exclusive open fails with EBUSY
  std::vector<std::pair<std::string, int>> opens;
  std::size_t refused = 0;
  std::vector<int> closed;
};
FakeDriver* driver = nullptr;

int FakeOpen(const char* path, int flags) {
  driver->opens.emplace_back(path, flags);
  auto refuse = [](int error) {
    ++driver->refused;
    errno = error;
    return -1;
  };
  if (driver->unopenable.count(path)) return refuse(EACCES);
  if ((flags & O_ACCMODE) == O_RDWR && driver->readOnly.count(path)) return refuse(EACCES);
  if ((flags & O_EXCL) && driver->busy.count(path)) return refuse(EBUSY);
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
    SgDevice device("/dev/sr0", kFakeCalls);
    ASSERT_TRUE(device.OpenHandle(true));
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
  SgDevice device("/dev/sr0", kFakeCalls);
  ASSERT_TRUE(device.OpenHandle(true));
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
    SgDevice device("/dev/sr0", kFakeCalls);
    ASSERT_TRUE(device.OpenHandle(true));
    fake.result = row.result;
    fake.hostStatus = row.hostStatus;
    fake.driverStatus = row.driverStatus;
    qm_scsi_command command{cdb, 6, QM_DATA_NONE, nullptr, 0, 2000};
    qm_scsi_outcome outcome{};
    EXPECT_NE(device.Execute(command, outcome), 0) << row.result << " " << row.hostStatus << " " << row.driverStatus;
  }
  SgDevice device("/dev/sr0", kFakeCalls);
  ASSERT_TRUE(device.OpenHandle(true));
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
  auto device = SgDevice::Find("/dev/sr0", kFakeCalls);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Device()->target, 4);
  EXPECT_EQ(device->Device()->lun, 1);
  EXPECT_EQ(device->Device()->path, 2);
  EXPECT_EQ(device->Device()->port, 3);
  EXPECT_STREQ(device->Device()->description, "/dev/sr0");
  // Found, read and closed again: finding a drive does not keep it open.
  EXPECT_EQ(fake.closed.size(), fake.opens.size());
}

TEST_F(SgDeviceTest, OpensForWritingOnlyADriveThatOpensForWriting) {
  fake.readOnly = {"/dev/sr1"};
  SgDevice writable("/dev/sr0", kFakeCalls);
  SgDevice readOnly("/dev/sr1", kFakeCalls);
  const qm_device_access* access = SgDevice::Access();
  EXPECT_EQ(access->open(writable.Device(), 1), 1);
  EXPECT_EQ(access->open(readOnly.Device(), 1), 0);
  EXPECT_EQ(access->open(readOnly.Device(), 0), 1);
  access->closed(writable.Device());
  access->closed(readOnly.Device());
  EXPECT_EQ(fake.closed.size(), 2u);
}

// What the drive is opened as, command by command, from the first handle to the last: read
// commands never ask for the drive alone; the first command that does more takes it, and it
// is let go with the last handle.
TEST_F(SgDeviceTest, HoldsTheDriveFromTheFirstCommandThatWritesUntilTheLastHandleCloses) {
  SgDevice device("/dev/sr0", kFakeCalls);
  const qm_device_access* access = SgDevice::Access();
  ASSERT_EQ(access->open(device.Device(), 1), 1);
  ASSERT_EQ(access->open(device.Device(), 0), 1);
  ASSERT_EQ(fake.opens.size(), 1u) << "one open of the drive serves every handle";
  EXPECT_EQ(fake.opens[0].second, O_RDWR | O_NONBLOCK);

  struct Row {
    std::vector<std::uint8_t> cdb;
    std::uint8_t direction;
    bool holds;
  } rows[] = {
      {{0x12, 0, 0, 0, 36, 0}, QM_DATA_IN, false},              // INQUIRY
      {{0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, QM_DATA_IN, false},   // GET CONFIGURATION
      {{0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, QM_DATA_IN, false},  // READ DISC INFORMATION
      {{0x00, 0, 0, 0, 0, 0}, QM_DATA_NONE, false},             // TEST UNIT READY
      {{0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, QM_DATA_NONE, true},  // BLANK
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, QM_DATA_OUT, true},   // WRITE(10): already held
  };
  std::vector<std::uint8_t> data(2048);
  for (const Row& row : rows) {
    qm_scsi_command command{row.cdb.data(), static_cast<std::uint8_t>(row.cdb.size()), row.direction,
                            row.direction == QM_DATA_NONE ? nullptr : data.data(),
                            row.direction == QM_DATA_NONE ? 0u : 36u, 60};
    qm_scsi_outcome outcome{};
    ASSERT_EQ(device.Execute(command, outcome), 0) << int(row.cdb[0]);
    EXPECT_EQ(device.Held(), row.holds) << int(row.cdb[0]);
  }
  ASSERT_EQ(fake.opens.size(), 2u) << "the drive is taken once, by the first command that writes";
  EXPECT_EQ(fake.opens[1].second, O_RDWR | O_NONBLOCK | O_EXCL);
  EXPECT_EQ(fake.closed, (std::vector<int>{41})) << "the shared open is given up for the exclusive one";

  access->closed(device.Device());
  EXPECT_TRUE(device.Held()) << "a handle is still open";
  access->closed(device.Device());
  EXPECT_FALSE(device.Held());
  EXPECT_EQ(fake.closed, (std::vector<int>{41, 42}));
}

// Another program holds the drive: reading goes on, a command that writes is not sent and the
// drive says it is held elsewhere; once the other program lets go, the next command takes it.
TEST_F(SgDeviceTest, ACommandThatWritesIsNotSentWhileAnotherProgramHoldsTheDrive) {
  fake.busy = {"/dev/sr0"};
  SgDevice device("/dev/sr0", kFakeCalls);
  EXPECT_TRUE(device.HeldElsewhere()) << "asked with no handle open";
  ASSERT_TRUE(device.OpenHandle(true));
  std::vector<std::uint8_t> data(2048);
  const std::uint8_t read[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const std::uint8_t write[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  qm_scsi_command reading{read, 10, QM_DATA_IN, data.data(), 2048, 60};
  qm_scsi_command writing{write, 10, QM_DATA_OUT, data.data(), 2048, 60};
  qm_scsi_outcome outcome{};
  EXPECT_EQ(device.Execute(reading, outcome), 0);
  fake.cdb.clear();
  EXPECT_NE(device.Execute(writing, outcome), 0);
  EXPECT_TRUE(fake.cdb.empty()) << "the WRITE did not reach the drive";
  EXPECT_TRUE(device.HeldElsewhere());
  EXPECT_FALSE(device.Held());

  fake.busy.clear();
  EXPECT_FALSE(device.HeldElsewhere());
  EXPECT_TRUE(device.Held()) << "asked while a handle for writing is open, the drive is kept";
  EXPECT_EQ(device.Execute(writing, outcome), 0);
  EXPECT_EQ(fake.cdb[0], 0x2A);
  device.CloseHandle();

  // Asked with no handle open, the drive is taken and let go at once.
  EXPECT_FALSE(device.HeldElsewhere());
  EXPECT_FALSE(device.Held());
  EXPECT_EQ(fake.closed.size(), fake.opens.size() - fake.refused);
}

// The holder as the process folders show it: a link of one of its descriptors to the drive,
// its name in "comm".
TEST(ProgramHolding, NamesTheFirstProcessWithTheDriveOpen) {
  char pattern[] = "/tmp/qm-proc-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  namespace fs = std::filesystem;
  const fs::path proc = pattern;
  auto process = [&](const std::string& pid, const std::string& name, std::vector<std::string> links) {
    fs::create_directories(proc / pid / "fd");
    std::ofstream(proc / pid / "comm") << name << "\n";
    for (std::size_t i = 0; i < links.size(); ++i) fs::create_symlink(links[i], proc / pid / "fd" / std::to_string(i));
  };
  process("17", "bash", {"/dev/pts/0", "/dev/sr1"});
  process("self", "ignored", {"/dev/sr0"});
  EXPECT_EQ(qm::platform::ProgramHolding("/dev/sr0", proc), "");
  process("4242", "wodim", {"/dev/null", "/dev/sr0"});
  process(std::to_string(getpid()), "this test", {"/dev/sr0"});
  EXPECT_EQ(qm::platform::ProgramHolding("/dev/sr0", proc), "wodim, pid 4242");
  EXPECT_EQ(qm::platform::ProgramHolding("/dev/sr1", proc), "bash, pid 17");
  EXPECT_EQ(qm::platform::ProgramHolding("/dev/sr0", proc / "missing"), "");
  fs::remove_all(proc);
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
  fake.busy = {dir + "/sr2"};  // another program's: still found
  {
    auto drives = qm::platform::FindOpticalDrives(dir, kFakeCalls);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(std::string(drives[0]->Device()->description), dir + "/sr0");
    EXPECT_EQ(std::string(drives[1]->Device()->description), dir + "/sr2");
    EXPECT_EQ(std::string(drives[2]->Device()->description), dir + "/sr10");
    for (const auto& open : fake.opens) EXPECT_EQ(open.second, O_RDONLY | O_NONBLOCK) << "found by reading only";
    EXPECT_EQ(fake.closed.size(), 3u) << "finding a drive does not keep it open";
  }
  for (const char* name : {"sr10", "sr2", "sr0", "sr1", "sda", "srx", "sr"}) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
