// The transport on the NT family: drives found by letter and commands sent as pass-through
// requests to scripted devices.
#include "tests/doubles/scripted_device.h"
#include "tests/scsi/transport_fixture.h"

namespace qm::test {
namespace {

using platform::ScriptedAnswer;
using platform::ScriptedCommand;
using platform::ScriptedDevice;

// Adds nothing to the shared fixture, whose SetUp already chooses the NT family; it gives these
// tests a suite name of their own.
class PassThroughTransport : public TransportTest {};

TEST_F(PassThroughTransport, WithoutDrivesItStartsAndEveryCommandFails) {
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_TRUE(transport->PassThroughMode());
  EXPECT_TRUE(transport->Prepare());
  std::uint8_t letters[23];
  std::memset(letters, 0xEE, sizeof letters);
  EXPECT_EQ(transport->GetDriveLetters(letters), 0u);
  EXPECT_EQ(letters[0], 0xEE);
  EXPECT_FALSE(transport->SelectDrive('D'));
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PassThroughTransport, OnThisMachineTheRealDrivesAreTheDrives) {
  // Takes the place of the empty machine made by SetUp; TearDown resets the drives again. What is
  // bound differs from one computer to the next, so the expected letters are gathered from
  // qm_device_at.
  qm_reset_drives(1);
  std::string bound;
  for (char letter = 'D'; letter <= 'Z'; ++letter)
    if (qm_device_at(letter) != nullptr) bound += letter;
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(Letters(*transport), bound);
  // A command is sent here solely when no drive is bound, so the test itself sends none to a real
  // device.
  if (bound.empty()) {
    EXPECT_FALSE(transport->SelectDrive('D'));
    ScsiRequest request = Request(TestUnitReady());
    EXPECT_FALSE(transport->Execute(&request));
  }
}

TEST_F(PassThroughTransport, LettersAToCAreNeverExamined) {
  ScriptedDevice a, b, c, d, f;
  ASSERT_TRUE(a.AttachAt('A') && b.AttachAt('B') && c.AttachAt('C') && d.AttachAt('D') && f.AttachAt('F'));
  TransportPtr transport = MakeTransport();
  EXPECT_EQ(Letters(*transport), "DF");
  EXPECT_EQ(a.Opens() + b.Opens() + c.Opens(), 0);
  EXPECT_EQ(d.Opens(), 1);  // the address query
  // The handle used for the address query is closed once the query is done; a drive is held open
  // from its selection on.
  EXPECT_EQ(d.OpenHandles(), 0);
  EXPECT_EQ(f.OpenHandles(), 0);
}

TEST_F(PassThroughTransport, EachDriveIsListedAtTheAddressTheSystemReports) {
  ScriptedDevice d, e, g, z;
  // The arguments are adapter, path, target and lun, so 2, 7, 3, 1 must come back as adapter 2,
  // target 3, lun 1.
  d.SetAddress(2, 7, 3, 1);
  g.SetAddress(1, 0, 0, 0);
  e.RefuseOpen(true);            // left out
  z.RefuseReadWriteOpen(true);   // listed, opened for reading only
  z.SetAddress(4, 0, 6, 0);
  ASSERT_TRUE(d.AttachAt('D') && e.AttachAt('E') && g.AttachAt('G') && z.AttachAt('Z'));
  TransportPtr transport = MakeTransport();
  ASSERT_EQ(Letters(*transport), "DGZ");
  struct Row {
    std::uint8_t adapter, target, lun, letter;
  } expected[] = {{2, 3, 1, 'D'}, {1, 0, 0, 'G'}, {4, 6, 0, 'Z'}};  // the path identifier is not kept
  for (std::size_t i = 0; i < 3; ++i) {
    // E is missing from the list, so the indexes close up: G is drive 1 and Z is drive 2.
    const DriveAddress& drive = transport->Drive(i);
    EXPECT_EQ(drive.adapter, expected[i].adapter) << i;
    EXPECT_EQ(drive.target, expected[i].target) << i;
    EXPECT_EQ(drive.lun, expected[i].lun) << i;
    EXPECT_EQ(drive.letter, expected[i].letter) << i;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PassThroughTransport, AFailedAddressQueryShowsABoxAndKeepsTheDriveAtZero) {
  ScriptedDevice d, e;
  // An address is set although the query is refused, so the zeros checked below come from the
  // failed query and not from the device.
  d.SetAddress(2, 7, 3, 1);
  d.RefuseAddressQuery(true);
  e.SetAddress(1, 0, 5, 0);
  ASSERT_TRUE(d.AttachAt('D') && e.AttachAt('E'));
  TransportPtr transport = MakeTransport();
  ASSERT_EQ(Letters(*transport), "DE");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].text, "Can't find SCSI address!");
  EXPECT_EQ(boxes[0].caption, "error");
  EXPECT_EQ(boxes[0].flags, win::MB_OK);
  EXPECT_EQ(transport->Drive(0).adapter, 0);
  EXPECT_EQ(transport->Drive(0).target, 0);
  EXPECT_EQ(transport->Drive(0).lun, 0);
  EXPECT_EQ(transport->Drive(1).target, 5);
}

TEST_F(PassThroughTransport, ExecuteFillsItsFieldsAndReportsTheFinalStatus) {
  ScriptedDevice drive;
  drive.SetAddress(3, 1, 4, 2);
  ASSERT_TRUE(drive.AttachAt('E'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('E'));
  ScsiRequest request = Request(TestUnitReady());
  ASSERT_TRUE(transport->Execute(&request));
  ExpectTransportFields(request, 3, 4, 2);
  ASSERT_EQ(drive.Commands().size(), 1u);
  const ScriptedCommand command = drive.Commands()[0];
  EXPECT_EQ(command.cdb, TestUnitReady());
  EXPECT_EQ(command.direction, QM_DATA_NONE);
  EXPECT_EQ(command.dataLength, 0u);
  EXPECT_EQ(command.timeoutSeconds, 2000u);
}

TEST_F(PassThroughTransport, AReadArrivesThroughTheStagingBuffer) {
  ScriptedDevice drive;
  const std::vector<std::uint8_t> sector = Pattern(2048, 1);
  drive.Answer(0x28, ScriptedAnswer::Data(sector));
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  std::vector<std::uint8_t> buffer(2048, 0xEE);
  ScsiRequest read = Request(Read10(1), kRequestFlagsIn, buffer.data(), 2048);
  ASSERT_TRUE(transport->Execute(&read));
  EXPECT_EQ(buffer, sector);
  ASSERT_EQ(drive.Commands().size(), 1u);
  const ScriptedCommand command = drive.Commands()[0];
  EXPECT_EQ(command.cdb, Read10(1));
  EXPECT_EQ(command.direction, QM_DATA_IN);
  EXPECT_EQ(command.dataLength, 2048u);
  EXPECT_NE(command.dataAddress, buffer.data());  // staged

  // A shorter answer never shows the bytes of the read before.
  drive.Answer(0x28, ScriptedAnswer::Data({1, 2, 3}));
  read = Request(Read10(1), kRequestFlagsIn, buffer.data(), 2048);
  ASSERT_TRUE(transport->Execute(&read));
  // The device returned 3 of the 2048 bytes asked for, and the command still counts as done. The
  // first sector had 94 in byte 3, so the 0 found there shows that no old data was handed on.
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(buffer[2047], 0);
}

TEST_F(PassThroughTransport, AWriteSendsTheCallersData) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  // 26 blocks of 2332 bytes are 60632 bytes, still below 65455, the largest length that is staged.
  std::vector<std::uint8_t> data = Pattern(2332 * 26, 5);
  ScsiRequest write = Request(Write10(26), kRequestFlagsOut, data.data(), static_cast<std::uint32_t>(data.size()));
  ASSERT_TRUE(transport->Execute(&write));
  ASSERT_EQ(drive.Commands().size(), 1u);
  EXPECT_EQ(drive.Commands()[0].direction, QM_DATA_OUT);
  EXPECT_EQ(drive.Commands()[0].dataOut, data);
}

TEST_F(PassThroughTransport, DataTooLargeForTheStagingBufferGoStraightToTheDirectForm) {
  // The rows sit on both sides of the limit: 65455 is the last length that is staged and 65456 the
  // first that goes direct, with 200000 well past it.
  struct Row {
    std::uint32_t length;
    bool staged;
  } rows[] = {{65455, true}, {65456, false}, {200000, false}};
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    const std::vector<std::uint8_t> answer = Pattern(row.length, 7);
    drive.Answer(0xBE, ScriptedAnswer::Data(answer));
    // The device is shared by the rows, so its record is emptied to make a count of 1 mean this
    // row's command.
    drive.ClearCommands();
    std::vector<std::uint8_t> buffer(row.length);
    // The command block is the same in each row; the data length alone decides the form.
    ScsiRequest read = Request({0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, kRequestFlagsIn, buffer.data(), row.length);
    ASSERT_TRUE(transport->Execute(&read));
    EXPECT_EQ(buffer, answer);
    ASSERT_EQ(drive.Commands().size(), 1u);  // sent once, in one form
    // In the direct form the device sees the caller's own buffer, while a staged command shows it
    // another address, so comparing addresses tells the two forms apart.
    EXPECT_EQ(drive.Commands()[0].dataAddress == buffer.data(), !row.staged);
  }
}

// How a command ends, in both forms. CHECK CONDITION fails every command but for a
// recovered error; a request that never reaches the device counts towards re-opening.
TEST_F(PassThroughTransport, EvaluationOfEachForm) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::vector<ScriptedAnswer> answers;  // of the buffered form, then the direct form
    bool done;
    // Counts what reached the device: a refused command arrives twice, once in each form, and an
    // undelivered one adds nothing.
    std::size_t received;
    // Misses left after the command. Two undelivered forms leave 2, but undelivered and then GOOD
    // leaves 0, since the delivery clears the count.
    std::int32_t failures;
    // The status of the last form sent, as left in the request. A recovered error leaves 2 here
    // although the command counts as done, so this field alone does not tell success from failure.
    std::uint8_t targetStatus;
  } rows[] = {
      {"TEST UNIT READY, GOOD", TestUnitReady(), {ScriptedAnswer::Good()}, true, 1, 0, 0},
      {"TEST UNIT READY, no medium",
       TestUnitReady(),
       {ScriptedAnswer::Check(2, 0x3A, 0), ScriptedAnswer::Check(2, 0x3A, 0)},
       false, 2, 0, 2},
      {"WRITE refused by the drive",
       Write10(1),
       {ScriptedAnswer::Check(5, 0x21, 0), ScriptedAnswer::Check(5, 0x21, 0)},
       false, 2, 0, 2},
      {"WRITE with a recovered error", Write10(1), {ScriptedAnswer::Check(1, 0x17, 1)}, true, 1, 0, 2},
      {"WRITE answered BUSY",
       Write10(1),
       {ScriptedAnswer{0x08, {}, {}, false}, ScriptedAnswer{0x08, {}, {}, false}},
       false, 2, 0, 0x08},
      {"unit attention, then GOOD in the direct form",
       TestUnitReady(),
       {ScriptedAnswer::Check(6, 0x28, 0), ScriptedAnswer::Good()},
       true, 2, 0, 0},
      {"never delivered",
       Write10(1),
       {ScriptedAnswer::Undelivered(), ScriptedAnswer::Undelivered()},
       false, 0, 2, 4},
      {"delivered in the direct form only", Write10(1), {ScriptedAnswer::Undelivered(), ScriptedAnswer::Good()}, true,
       1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new drive and transport for each row, so that the failure count starts from 0 and no
    // queued answer is left over.
    ScriptedDevice drive;
    ASSERT_TRUE(drive.AttachAt('D'));
    TransportPtr transport = MakeTransport();
    ASSERT_TRUE(transport->SelectDrive('D'));
    for (const ScriptedAnswer& answer : row.answers) drive.AnswerNext(answer);
    std::vector<std::uint8_t> data(2048);
    const bool write = row.cdb[0] == 0x2A;
    ScsiRequest request = write ? Request(row.cdb, kRequestFlagsOut, data.data(), 2048) : Request(row.cdb);
    EXPECT_EQ(transport->Execute(&request), row.done);
    EXPECT_EQ(request.status, row.done ? 1 : 4);
    EXPECT_EQ(drive.Commands().size(), row.received);
    EXPECT_EQ(transport->FailureCount(), row.failures);
    EXPECT_EQ(request.targetStatus, row.targetStatus);
    // The sense data must be those of the last form sent. 0x70 marks a current error in the fixed
    // format, with the key in byte 2.
    if (row.answers.back().status == QM_STATUS_CHECK_CONDITION) {
      EXPECT_EQ(request.sense[0], 0x70);
      EXPECT_EQ(request.sense[2], row.answers.back().sense[2]);
    }
  }
}

TEST_F(PassThroughTransport, RefusedWritesReopenTheDeviceOnceMoreThanFiveFailed) {
  ScriptedDevice drive;
  drive.RefuseReadWriteOpen(true);  // opened for reading only: writes cannot be sent
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  EXPECT_EQ(drive.Opens(), 2);  // address query, selection
  std::vector<std::uint8_t> data(2048);
  // Each write is refused in both forms and adds 2, so the count goes 2, 4, 6. It is looked at
  // before a command is sent: the third write still starts with 4, which is not above 5, and
  // nothing is re-opened.
  for (int i = 1; i <= 3; ++i) {
    ScsiRequest write = Request(Write10(1), kRequestFlagsOut, data.data(), 2048);
    EXPECT_FALSE(transport->Execute(&write));
    EXPECT_EQ(write.targetStatus, 4);
    EXPECT_EQ(transport->FailureCount(), 2 * i);
    EXPECT_EQ(drive.Opens(), 2);
  }
  EXPECT_TRUE(drive.Commands().empty());

  // The count of 6 is now above 5, so this command opens the device again. Its delivery leaves the
  // count at 0, and the command after it re-opens nothing.
  ScsiRequest ready = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&ready));  // re-opened first
  EXPECT_EQ(drive.Opens(), 3);
  EXPECT_EQ(drive.OpenHandles(), 1);  // the old handle was closed
  EXPECT_EQ(transport->FailureCount(), 0);
  ready = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&ready));
  EXPECT_EQ(drive.Opens(), 3);
}

TEST_F(PassThroughTransport, AFailedReopenKeepsTheOldDevice) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  // Six answers cover three commands in two forms each, which brings the count to 6, enough for a
  // re-open.
  for (int i = 0; i < 6; ++i) drive.AnswerNext(ScriptedAnswer::Undelivered());
  for (int i = 0; i < 3; ++i) {
    ScsiRequest ready = Request(TestUnitReady());
    EXPECT_FALSE(transport->Execute(&ready));
  }
  EXPECT_EQ(transport->FailureCount(), 6);
  // Opens are refused from here on, after the selection already has its handle. That handle is not
  // given up when the new open fails, so the command still gets through; the refused open does not
  // show in Opens.
  drive.RefuseOpen(true);
  ScsiRequest ready = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&ready));
  EXPECT_EQ(drive.Opens(), 2);
  EXPECT_EQ(drive.OpenHandles(), 1);
}

TEST_F(PassThroughTransport, SelectionOpensOneDeviceAtATime) {
  ScriptedDevice d, e;
  ASSERT_TRUE(d.AttachAt('D') && e.AttachAt('E'));
  {
    TransportPtr transport = MakeTransport();
    ASSERT_TRUE(transport->SelectDrive('D'));
    EXPECT_EQ(d.OpenHandles(), 1);
    ASSERT_TRUE(transport->SelectDrive('E'));
    EXPECT_EQ(d.OpenHandles(), 0);
    EXPECT_EQ(e.OpenHandles(), 1);
    ScsiRequest ready = Request(TestUnitReady());
    EXPECT_TRUE(transport->Execute(&ready));
    EXPECT_TRUE(d.Commands().empty());
    EXPECT_EQ(e.Commands().size(), 1u);

    // A failed selection also ends the current one: E's handle is closed, and commands fail until
    // a drive is selected again.
    EXPECT_FALSE(transport->SelectDrive('e'));
    EXPECT_EQ(e.OpenHandles(), 0);
    ready = Request(TestUnitReady());
    EXPECT_FALSE(transport->Execute(&ready));
    // Selected again so that there is an open handle for the destructor to close at the end of the
    // scope.
    ASSERT_TRUE(transport->SelectDrive('E'));
  }
  EXPECT_EQ(e.OpenHandles(), 0);  // closed by the destructor
}

TEST_F(PassThroughTransport, ADriveThatCannotBeOpenedAnyMoreCannotBeSelected) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  // The list was made while the drive could still be opened, so the letter is known and the
  // selection fails on the open.
  drive.RefuseOpen(true);
  EXPECT_FALSE(transport->SelectDrive('D'));
  ScsiRequest ready = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&ready));
}

TEST_F(PassThroughTransport, ADetachedDriveFailsEveryCommand) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  // The drive goes away after its selection. Both forms of the command miss it, hence a failure
  // count of 2.
  drive.Detach();
  ScsiRequest ready = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&ready));
  EXPECT_EQ(transport->FailureCount(), 2);
}

}  // namespace
}  // namespace qm::test
