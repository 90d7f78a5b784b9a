// The transport on Windows, against the win32 platform's test seam: a scripted ASPI module
// installed as "WNASPI32.DLL" (95 family), and a scripted device behind a letter whose
// pass-through requests the platform reads from the system's own structures (NT family).
// Events and threads are the system's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/device.h"
#include "platform/win_aspi.h"
#include "platform/win_sync.h"
#include "tests/scsi/transport_fixture.h"

namespace qm::test {
namespace {

// ---- a scripted pass-through device ----

struct Received {
  std::vector<std::uint8_t> cdb;
  std::uint8_t direction;
  std::uint32_t length;
  std::vector<std::uint8_t> dataOut;
  const void* data;
};

struct ScriptedDrive {
  qm_device base;  // first, as the platform sees it
  std::vector<Received> received;
  std::vector<std::uint8_t> dataIn;    // copied to every data-in command
  std::uint8_t senseKey = 0, asc = 0;  // non-zero: CHECK CONDITION

  static int Execute(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
    auto& drive = *reinterpret_cast<ScriptedDrive*>(self);
    Received got{{command->cdb, command->cdb + command->cdb_length}, command->direction, command->data_length, {},
                 command->data};
    const auto* data = static_cast<const std::uint8_t*>(command->data);
    if (command->direction == QM_DATA_OUT) got.dataOut.assign(data, data + command->data_length);
    drive.received.push_back(std::move(got));
    if (drive.senseKey != 0) {
      qm_set_sense(outcome, drive.senseKey, drive.asc, 0);
      return 0;
    }
    if (command->direction == QM_DATA_IN) {
      const std::size_t n = std::min<std::size_t>(drive.dataIn.size(), command->data_length);
      std::memcpy(command->data, drive.dataIn.data(), n);
      outcome->residual = command->data_length - static_cast<std::uint32_t>(n);
    }
    return 0;
  }
  static constexpr qm_device_ops kOps = {&ScriptedDrive::Execute};

  ScriptedDrive(std::uint8_t port, std::uint8_t target, std::uint8_t lun)
      : base{&kOps, port, 0, target, lun, "scripted"} {}
};

class WindowsPassThrough : public TransportTest {};

TEST_F(WindowsPassThrough, CommandsReachTheDriveAtItsLetterInBothForms) {
  ScriptedDrive drive(2, 3, 1);
  ASSERT_TRUE(qm_attach_device('E', &drive.base));
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_TRUE(transport->PassThroughMode());
  EXPECT_EQ(Letters(*transport), "E");
  ASSERT_TRUE(transport->SelectDrive('E'));

  // Buffered form: the data travel behind the header and come back into the caller's buffer.
  drive.dataIn = Pattern(4096, 7);
  std::vector<std::uint8_t> in(4096, 0xEE);
  ScsiRequest read = Request(Read10(2), kRequestFlagsIn, in.data(), 4096);
  ASSERT_TRUE(transport->Execute(&read));
  EXPECT_EQ(in, drive.dataIn);
  ExpectTransportFields(read, 2, 3, 1);  // the address the system reported
  ASSERT_EQ(drive.received.size(), 1u);
  EXPECT_EQ(drive.received[0].cdb, Read10(2));
  EXPECT_EQ(drive.received[0].direction, QM_DATA_IN);
  EXPECT_EQ(drive.received[0].length, 4096u);

  // Direct form, for more data than the staging buffer holds: the drive works in the
  // caller's own buffer.
  std::vector<std::uint8_t> out = Pattern(Transport::kMaxBufferedData + 1, 3);
  ScsiRequest write = Request(Write10(32), kRequestFlagsOut, out.data(), static_cast<std::uint32_t>(out.size()));
  ASSERT_TRUE(transport->Execute(&write));
  ASSERT_EQ(drive.received.size(), 2u);
  EXPECT_EQ(drive.received[1].cdb, Write10(32));
  EXPECT_EQ(drive.received[1].direction, QM_DATA_OUT);
  EXPECT_EQ(drive.received[1].dataOut, out);
  EXPECT_EQ(drive.received[1].data, out.data());

  // CHECK CONDITION: the command fails with the drive's sense in the request (tried in
  // both forms).
  drive.senseKey = 0x05;
  drive.asc = 0x24;
  ScsiRequest refused = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&refused));
  EXPECT_EQ(refused.sense[0], 0x70);
  EXPECT_EQ(refused.sense[2], 0x05);
  EXPECT_EQ(refused.sense[12], 0x24);
  EXPECT_EQ(qm_detach_device('E'), &drive.base);
}

// A drive that opens for reading only and does not answer the address query: it is listed
// at address 0 with one box, and every handle the transport opened is closed again.
struct Refusals {
  int readWriteOpens = 0, readOnlyOpens = 0, closes = 0;
};
Refusals refusals;

int OpenReadOnly(qm_device*, int readWrite) {
  ++(readWrite ? refusals.readWriteOpens : refusals.readOnlyOpens);
  return readWrite ? 0 : 1;
}
void NoteClosed(qm_device*) { ++refusals.closes; }
int NoAddress(qm_device*) { return 0; }

TEST_F(WindowsPassThrough, WhatTheDriveAllowsIsAsked) {
  refusals = {};
  ScriptedDrive drive(4, 5, 6);
  static constexpr qm_device_access kAccess = {OpenReadOnly, NoteClosed, NoAddress};
  ASSERT_TRUE(qm_attach_device_with_access('F', &drive.base, &kAccess));
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(Letters(*transport), "F");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Can't find SCSI address!");
  EXPECT_GE(refusals.readWriteOpens, 1);
  EXPECT_EQ(refusals.closes, refusals.readOnlyOpens);  // the enumeration's handle is closed
  ASSERT_TRUE(transport->SelectDrive('F'));
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&request));
  ExpectTransportFields(request, 0, 0, 0);
  transport.reset();
  EXPECT_EQ(refusals.closes, refusals.readOnlyOpens);
  qm_detach_device('F');
}

TEST_F(WindowsPassThrough, WithoutDrivesEveryCommandFailsCleanly) {
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(Letters(*transport), "");
  EXPECT_FALSE(transport->SelectDrive('D'));
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  EXPECT_TRUE(boxes.empty());
}

// ---- a scripted ASPI module ----

struct AspiScript {
  std::uint32_t supportInfo = 0x0101;  // SS_COMP, one adapter
  std::uint8_t unitTarget = 1;         // the one CD-ROM unit, at lun 0
  std::uint8_t driveNumber = 3;        // D
  bool completeLater = false;          // execute: SS_PENDING, completed by a thread
  bool neverComplete = false;          // execute: SS_PENDING for good
  std::vector<std::uint8_t> dataIn;
  std::vector<ScsiRequest> executed;  // copies as they arrived
  int aborts = 0;
  win::HANDLE completer = nullptr;
};
AspiScript aspi;

std::uint8_t* Byte(void* block, std::size_t offset) { return static_cast<std::uint8_t*>(block) + offset; }

void Finish(ScsiRequest* block) {
  if (block->flags & kRequestDataIn) std::memcpy(block->data, aspi.dataIn.data(), std::min<std::size_t>(aspi.dataIn.size(), block->dataLength));
  block->status = win::SS_COMP;
  win::SetEvent(block->event);
}

win::DWORD CompleteAfterAWhile(win::LPVOID block) {
  win::Sleep(50);
  Finish(static_cast<ScsiRequest*>(block));
  return 0;
}

std::uint32_t SupportInfo() { return aspi.supportInfo; }

std::uint32_t Send(void* block) {
  const std::uint8_t command = *Byte(block, 0);
  const bool unit = *Byte(block, win::kAspiAdapterOffset) == 0 && *Byte(block, win::kAspiTargetOffset) == aspi.unitTarget &&
                    *Byte(block, win::kAspiLunOffset) == 0;
  std::uint8_t status = win::SS_COMP;
  switch (command) {
    case win::SC_HA_INQUIRY:
      *Byte(block, win::kAspiInquiryMaxTargetsOffset) = 8;
      break;
    case win::SC_GET_DEV_TYPE:
      if (unit) *Byte(block, win::kAspiDeviceTypeOffset) = win::DTYPE_CDROM;
      status = unit ? win::SS_COMP : win::SS_NO_DEVICE;
      break;
    case win::SC_GET_DISK_INFO:
      *Byte(block, win::kAspiDriveNumberOffset) = aspi.driveNumber;
      break;
    case win::SC_EXEC_SCSI_CMD: {
      auto* request = static_cast<ScsiRequest*>(block);
      aspi.executed.push_back(*request);
      if (aspi.neverComplete) return win::SS_PENDING;
      if (aspi.completeLater) {
        aspi.completer = win::CreateThread(nullptr, 0, CompleteAfterAWhile, request, 0, nullptr);
        return win::SS_PENDING;
      }
      Finish(request);
      return win::SS_COMP;
    }
    case win::SC_ABORT_SRB:
      ++aspi.aborts;
      break;
    default:
      status = win::SS_INVALID_CMD;
  }
  *Byte(block, win::kAspiStatusOffset) = status;
  return status;
}

class WindowsAspi : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    qm_set_os_family(QM_OS_WINDOWS_95);
    aspi = AspiScript{};
    qm_install_aspi(SupportInfo, Send);
  }
  void TearDown() override {
    qm_install_aspi(nullptr, nullptr);
    TransportTest::TearDown();
  }
};

TEST_F(WindowsAspi, ARequestCompletedLaterOnAnotherThreadEndsTheWait) {
  qm_set_clock_instant(0);  // a real wait on the system's event
  aspi.completeLater = true;
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_FALSE(transport->PassThroughMode());
  EXPECT_EQ(Letters(*transport), "D");
  ASSERT_TRUE(transport->SelectDrive('D'));
  aspi.dataIn = Pattern(2048, 9);
  std::vector<std::uint8_t> in(2048, 0xEE);
  ScsiRequest read = Request(Read10(1), kRequestFlagsIn, in.data(), 2048);
  ASSERT_TRUE(transport->Execute(&read));
  EXPECT_EQ(in, aspi.dataIn);
  ExpectTransportFields(read, 0, 1, 0);
  ASSERT_EQ(aspi.executed.size(), 1u);
  EXPECT_EQ(aspi.executed[0].flags & kRequestEventNotify, kRequestEventNotify);
  EXPECT_EQ(std::vector<std::uint8_t>(aspi.executed[0].cdb, aspi.executed[0].cdb + 10), Read10(1));
  ASSERT_NE(aspi.completer, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(aspi.completer, win::INFINITE), win::WAIT_OBJECT_0);
  win::CloseHandle(aspi.completer);
}

TEST_F(WindowsAspi, ARequestThatNeverCompletesIsAbortedAndFails) {
  aspi.neverComplete = true;  // the instant clock ends the 8 s wait at once
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  ASSERT_TRUE(transport->SelectDrive('D'));
  const std::size_t parked = Transport::ParkedAspiRequests();
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  EXPECT_EQ(aspi.aborts, 1);
  EXPECT_EQ(Transport::ParkedAspiRequests(), parked + 1);  // kept for ASPI's late completion
}

TEST_F(WindowsAspi, WithoutAdaptersNoDriveIsListed) {
  aspi.supportInfo = 0xE800;
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(Letters(*transport), "");
  EXPECT_FALSE(transport->SelectDrive('D'));
}

}  // namespace
}  // namespace qm::test
