// The transport on the 95 family: drives found and commands sent through a scripted ASPI
// module.
#include <cstddef>
#include <functional>
#include <type_traits>

#include "tests/doubles/scripted_aspi.h"
#include "tests/doubles/scripted_device.h"
#include "tests/scsi/transport_fixture.h"

namespace qm::test {
namespace {

using platform::AspiExecuteBlock;
using platform::ScriptedAnswer;
using platform::ScriptedAspi;
using platform::ScriptedDevice;
using Unit = ScriptedAspi::Unit;
using Adapter = ScriptedAspi::Adapter;

// The module reads the transport's request block as its own execute block.
#define SAME_OFFSET(field) static_assert(offsetof(ScsiRequest, field) == offsetof(AspiExecuteBlock, field))
SAME_OFFSET(commandCode);
SAME_OFFSET(status);
SAME_OFFSET(adapter);
SAME_OFFSET(flags);
SAME_OFFSET(target);
SAME_OFFSET(lun);
SAME_OFFSET(dataLength);
SAME_OFFSET(data);
SAME_OFFSET(senseLength);
SAME_OFFSET(cdbLength);
SAME_OFFSET(adapterStatus);
SAME_OFFSET(targetStatus);
SAME_OFFSET(event);
SAME_OFFSET(cdb);
SAME_OFFSET(sense);
// Equal offsets say nothing about where the block ends; equal sizes also catch a longer execute
// block, which would reach past the request held by the caller.
static_assert(sizeof(ScsiRequest) == sizeof(AspiExecuteBlock));
#undef SAME_OFFSET

// Slot 0 is the only way to destroy it; a virtual destructor would shift every slot.
static_assert(!std::has_virtual_destructor_v<Transport>);

// Runs the shared fixture on the 95 family. A test has to declare its ScriptedAspi before it calls
// MakeTransport, because the drives are looked for while the transport is being made.
class AspiTransport : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Must come after the base SetUp, which chooses the NT family. The base TearDown chooses NT
    // again, so the setting does not leak into later tests.
    qm_set_os_family(QM_OS_WINDOWS_95);
  }
};

// Describes a unit by its address and drive number and leaves the other fields at their defaults,
// with which it is listed as a CD-ROM drive. Drive numbers count from 0 for A: 3 is D, 25 is Z,
// and 26 has no letter.
Unit At(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, std::uint8_t driveNumber) {
  Unit unit;
  unit.adapter = adapter;
  unit.target = target;
  unit.lun = lun;
  unit.driveNumber = driveNumber;
  return unit;
}

// No ScriptedAspi exists here, so there is no module to find. That differs from a module without
// adapters, which still gives a transport, though one with no drives.
TEST_F(AspiTransport, WithoutAspiTheFactoryYieldsNothing) { EXPECT_EQ(MakeTransport(), nullptr); }

struct EnumerationCase {
  const char* name;
  std::function<void(ScriptedAspi&)> setup;
  std::string letters;
};

TEST_F(AspiTransport, EnumerationListsCdRomDevicesWithALetter) {
  const EnumerationCase cases[] = {
      {"no host adapters", [](ScriptedAspi& aspi) { aspi.SetSupportInfo(0xE800); }, ""},
      {"adapters counted with status 0xE8",
       [](ScriptedAspi& aspi) {
         // The low byte is the adapter count and the high byte the status: 0xE801 is one adapter
         // with status 0xE8, and that adapter is still scanned.
         aspi.SetSupportInfo(0xE801);
         aspi.AddUnit(At(0, 1, 0, 3));
       },
       "D"},
      {"support information failing",
       [](ScriptedAspi& aspi) {
         // Status 4 in the high byte makes the count of 1 in the low byte worthless, so the CD-ROM
         // drive behind it is not listed.
         aspi.SetSupportInfo(0x0401);
         aspi.AddUnit(At(0, 1, 0, 3));
       },
       ""},
      {"an adapter reporting 0 targets is scanned with 8",
       [](ScriptedAspi& aspi) {
         // The adapter answers its inquiry with status 1 but names 0 targets. Target 7, lun 7 is
         // the last address of an 8 by 8 scan and gives D; target 8 lies just outside, so E is
         // missing.
         aspi.SetAdapters({Adapter{1, 0}});
         aspi.AddUnit(At(0, 7, 7, 3));
         aspi.AddUnit(At(0, 8, 0, 4));
       },
       "D"},
      {"a CD-ROM device at target 17 is not listed",
       [](ScriptedAspi& aspi) {
         // With 20 targets reported, both units are within the adapter's own range. Target 16
         // gives E while target 17 is left out, so the limit is the transport's.
         aspi.SetAdapters({Adapter{1, 20}});
         aspi.AddUnit(At(0, 17, 0, 5));
         aspi.AddUnit(At(0, 16, 0, 4));
       },
       "E"},
      {"disk information flags not 0 are not listed",
       [](ScriptedAspi& aspi) {
         Unit noLetter = At(0, 1, 0, 3);
         noLetter.diskFlags = 1;
         aspi.AddUnit(noLetter);
         aspi.AddUnit(At(0, 2, 0, 6));
       },
       "G"},
      {"disk information not completed",
       [](ScriptedAspi& aspi) {
         Unit unit = At(0, 1, 0, 3);
         unit.diskInfoResult = 4;
         aspi.AddUnit(unit);
       },
       ""},
      {"a device of another type",
       [](ScriptedAspi& aspi) {
         Unit disk = At(0, 1, 0, 2);
         disk.deviceType = 0;
         aspi.AddUnit(disk);
       },
       ""},
      {"a device type request that fails",
       [](ScriptedAspi& aspi) {
         Unit unit = At(0, 1, 0, 2);
         // The unit keeps its CD-ROM type and its drive number, so the failed status alone keeps
         // it out.
         unit.deviceTypeStatus = 0x82;
         aspi.AddUnit(unit);
       },
       ""},
      {"an adapter whose inquiry fails is skipped",
       [](ScriptedAspi& aspi) {
         // Adapter 0 fails its inquiry and loses D, but the scan carries on with adapter 1, whose
         // unit gives E.
         aspi.SetAdapters({Adapter{0x81, 8}, Adapter{1, 8}});
         aspi.AddUnit(At(0, 1, 0, 3));
         aspi.AddUnit(At(1, 1, 0, 4));
       },
       "E"},
      {"a drive number past Z",
       [](ScriptedAspi& aspi) { aspi.AddUnit(At(0, 1, 0, 26)); },
       ""},
      {"order of discovery: adapter, target, lun",
       [](ScriptedAspi& aspi) {
         // The units are added in another order than the scan meets them: 0/1/3 gives E, 0/2/0
         // gives F and 1/0/0 gives D. The result is therefore sorted neither by letter nor by
         // insertion.
         aspi.SetAdapters({Adapter{1, 8}, Adapter{1, 8}});
         aspi.AddUnit(At(1, 0, 0, 3));
         aspi.AddUnit(At(0, 2, 0, 5));
         aspi.AddUnit(At(0, 1, 3, 4));
       },
       "EFD"},
      {"two entries with one letter",
       [](ScriptedAspi& aspi) {
         aspi.AddUnit(At(0, 2, 0, 3));
         aspi.AddUnit(At(0, 5, 1, 3));
       },
       "DD"},
  };
  for (const EnumerationCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A new module and transport for each row keep the units of one row out of the next. The
    // transport is declared later, so it is released while the module still exists.
    ScriptedAspi aspi;
    test.setup(aspi);
    TransportPtr transport = MakeTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->PassThroughMode());
    EXPECT_EQ(Letters(*transport), test.letters);
    EXPECT_EQ(transport->DriveCount(), test.letters.size());
  }
}

TEST_F(AspiTransport, AnAdapterReportingNoTargetsIsScannedWithEightTargetsAndEightLuns) {
  ScriptedAspi aspi;
  aspi.SetAdapters({Adapter{1, 0}});
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  int probes = 0;
  for (const auto& request : aspi.Requests()) {
    // Code 1 is ASPI's request for a device type, sent once per address. Other requests, such as
    // the adapter inquiry, would spoil the count of 8 x 8 = 64.
    if (request.commandCode != 1) continue;
    ++probes;
    EXPECT_LT(request.target, 8);
    EXPECT_LT(request.lun, 8);
  }
  EXPECT_EQ(probes, 64);
}

TEST_F(AspiTransport, WithoutAdaptersNothingCanBeSelectedOrExecuted) {
  ScriptedAspi aspi;
  aspi.SetSupportInfo(0xE800);
  TransportPtr transport = MakeTransport();
  ASSERT_NE(transport, nullptr);
  std::uint8_t letters[23];
  // The filler shows that an empty list leaves the caller's array as it was instead of clearing
  // it.
  std::memset(letters, 0xEE, sizeof letters);
  EXPECT_EQ(transport->GetDriveLetters(letters), 0u);
  EXPECT_EQ(letters[0], 0xEE);
  for (char letter = 'A'; letter <= 'Z'; ++letter) EXPECT_FALSE(transport->SelectDrive(letter));
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
}

TEST_F(AspiTransport, TwoEntriesWithOneLetterSelectTheFirst) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 2, 0, 3));
  aspi.AddUnit(At(0, 5, 1, 3));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  ScsiRequest request = Request(TestUnitReady());
  ASSERT_TRUE(transport->Execute(&request));
  EXPECT_EQ(request.target, 2);
  EXPECT_EQ(request.lun, 0);
}

TEST_F(AspiTransport, SelectionMatchesTheLetterByteExactly) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  TransportPtr transport = MakeTransport();
  EXPECT_FALSE(transport->SelectDrive('d'));
  // 0x1244 has the low byte 0x44, which is D, whereas the 'd' above is 0x64 and matches nothing:
  // case is not folded.
  EXPECT_TRUE(transport->SelectDrive(0x1200 | 'D'));  // only the low byte counts
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&request));

  // An unknown letter leaves no drive selected.
  EXPECT_FALSE(transport->SelectDrive('Q'));
  request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  // One command reached the module, the one with a valid selection; the command sent with no drive
  // selected failed before that.
  EXPECT_EQ(aspi.Executed().size(), 1u);
}

TEST_F(AspiTransport, ExecuteFillsItsFieldsAndReportsTheFinalStatus) {
  ScriptedDevice drive;
  ScriptedAspi aspi;
  aspi.SetAdapters({Adapter{1, 8}, Adapter{1, 8}});
  Unit unit = At(1, 4, 2, 4);
  unit.device = drive.Device();
  aspi.AddUnit(unit);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('E'));

  ScsiRequest request = Request(TestUnitReady());
  ASSERT_TRUE(transport->Execute(&request));
  ExpectTransportFields(request, 1, 4, 2);
  ASSERT_EQ(aspi.Executed().size(), 1u);
  const AspiExecuteBlock sent = aspi.Executed()[0];
  EXPECT_EQ(sent.event, request.event);
  EXPECT_EQ(sent.adapter, 1);
  EXPECT_EQ(sent.target, 4);
  // 0x40 is ASPI's flag for notification by event. No direction bit goes with it, since the
  // command moves no data.
  EXPECT_EQ(sent.flags, 0x40);
  EXPECT_EQ(sent.cdbLength, 6);
  EXPECT_EQ(sent.dataLength, 0u);
  ASSERT_EQ(drive.Commands().size(), 1u);
  EXPECT_EQ(drive.Commands()[0].direction, QM_DATA_NONE);
  // Each command has its own event, closed when it is done.
  EXPECT_FALSE(win::SetEvent(request.event));

  // Sense key 2 with code 0x3A is a drive without a medium. The key is read from sense byte 2 and
  // the code from byte 12, their places in the fixed sense format.
  drive.AnswerNext(ScriptedAnswer::Check(0x02, 0x3A, 0x00));
  request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  EXPECT_EQ(request.status, 4);
  EXPECT_EQ(request.targetStatus, 2);
  EXPECT_EQ(request.sense[2], 0x02);
  EXPECT_EQ(request.sense[12], 0x3A);
  EXPECT_NE(aspi.Executed()[1].event, aspi.Executed()[0].event);
}

TEST_F(AspiTransport, DataTravelsBetweenTheCallerAndTheDevice) {
  ScriptedDevice drive;
  const std::vector<std::uint8_t> sector = Pattern(2048, 9);
  drive.Answer(0x28, ScriptedAnswer::Data(sector));
  ScriptedAspi aspi;
  Unit unit = At(0, 1, 0, 3);
  unit.device = drive.Device();
  aspi.AddUnit(unit);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));

  std::vector<std::uint8_t> in(2048);
  ScsiRequest read = Request(Read10(1), kRequestFlagsIn, in.data(), 2048);
  ASSERT_TRUE(transport->Execute(&read));
  EXPECT_EQ(in, sector);

  std::vector<std::uint8_t> out = Pattern(4096, 77);
  ScsiRequest write = Request(Write10(2), kRequestFlagsOut, out.data(), 4096);
  ASSERT_TRUE(transport->Execute(&write));
  ASSERT_EQ(drive.Commands().size(), 2u);
  EXPECT_EQ(drive.Commands()[1].direction, QM_DATA_OUT);
  EXPECT_EQ(drive.Commands()[1].dataOut, out);
}

TEST_F(AspiTransport, RecoveredErrorCountsAsDoneOtherSenseAsFailed) {
  struct Row {
    ScriptedAnswer answer;
    bool done;
  } rows[] = {
      {ScriptedAnswer::Good(), true},
      {ScriptedAnswer::Check(0x01, 0x17, 0x01), true},
      {ScriptedAnswer::Check(0x03, 0x0C, 0x00), false},
      {ScriptedAnswer::Undelivered(), false},
  };
  ScriptedDevice drive;
  ScriptedAspi aspi;
  Unit unit = At(0, 1, 0, 3);
  unit.device = drive.Device();
  aspi.AddUnit(unit);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  for (const Row& row : rows) {
    drive.AnswerNext(row.answer);
    std::vector<std::uint8_t> out(2048);
    ScsiRequest write = Request(Write10(1), kRequestFlagsOut, out.data(), 2048);
    EXPECT_EQ(transport->Execute(&write), row.done);
  }
}

TEST_F(AspiTransport, ARequestThatCompletesByEventIsWaitedFor) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  // The end of the request is known by its event, so Execute must read the status after the wait.
  // A final status of 1 with no abort shows that the wait ended in time.
  aspi.SetCompletion(ScriptedAspi::Completion::Signalled);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&request));
  EXPECT_EQ(request.status, 1);
  EXPECT_EQ(aspi.Aborts(), 0);
}

TEST_F(AspiTransport, AnAbortedRequestFailsAndLeavesNothingBehind) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  // Commands now stay unfinished after they are sent. Discovery is not held up by this, as the
  // selection of D below shows.
  aspi.SetCompletion(ScriptedAspi::Completion::Pending);
  aspi.HonourAbort(true);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  const std::uint64_t before = qm_clock_now_ms();
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  EXPECT_GE(qm_clock_now_ms() - before, 8000u);  // the wait ran on the instant clock
  EXPECT_EQ(aspi.Aborts(), 1);
  EXPECT_EQ(request.status, 2);  // aborted
  // An honoured abort ends the request, so ASPI will not write to it later and no memory has to be
  // kept.
  EXPECT_EQ(Transport::ParkedAspiRequests(), 0u);
}

// A request still pending after the wait fails; when ASPI completes it later, it writes
// only memory that the transport kept for it, not the caller's block or buffer, which the
// caller may already have freed (the sanitizer build would report such a write).
TEST_F(AspiTransport, ARequestStillPendingAfterTheWaitFailsAndCompletesHarmlessly) {
  ScriptedDevice drive;
  drive.Answer(0x28, ScriptedAnswer::Data(Pattern(2048, 3)));
  ScriptedAspi aspi;
  Unit unit = At(0, 1, 0, 3);
  unit.device = drive.Device();
  aspi.AddUnit(unit);
  aspi.SetCompletion(ScriptedAspi::Completion::Pending);
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));

  // Both live on the heap so that they can be freed before the late completion; the 0xEE filler
  // shows whether data arrived early.
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(2048, 0xEE);
  auto request = std::make_unique<ScsiRequest>(Request(Read10(1), kRequestFlagsIn, buffer->data(), 2048));
  EXPECT_FALSE(transport->Execute(request.get()));
  // Status 0 means still pending. The abort was tried once but not honoured, which is why one
  // request is parked.
  EXPECT_EQ(request->status, 0);
  EXPECT_EQ(aspi.Aborts(), 1);
  EXPECT_TRUE(aspi.HasPending());
  EXPECT_EQ(Transport::ParkedAspiRequests(), 1u);
  EXPECT_EQ((*buffer)[0], 0xEE);
  request.reset();
  buffer.reset();

  ASSERT_TRUE(aspi.CompletePending());  // runs the READ and signals the request's event
  ASSERT_EQ(drive.Commands().size(), 1u);

  // The next command finds the late completion and frees what was kept for it.
  aspi.SetCompletion(ScriptedAspi::Completion::Returned);
  ScsiRequest next = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&next));
  EXPECT_EQ(Transport::ParkedAspiRequests(), 0u);
}

TEST_F(AspiTransport, APendingRequestOutlivesItsTransport) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  aspi.SetCompletion(ScriptedAspi::Completion::Pending);
  {
    TransportPtr transport = MakeTransport();
    ASSERT_TRUE(transport->SelectDrive('D'));
    ScsiRequest request = Request(TestUnitReady());
    EXPECT_FALSE(transport->Execute(&request));
  }
  // The count belongs to the class, not to an object, so it can be read after the transport is
  // gone, and a later transport can free the request.
  EXPECT_EQ(Transport::ParkedAspiRequests(), 1u);
  ASSERT_TRUE(aspi.CompletePending());

  TransportPtr next = MakeTransport();
  ASSERT_TRUE(next->SelectDrive('D'));
  aspi.SetCompletion(ScriptedAspi::Completion::Returned);
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_TRUE(next->Execute(&request));
  EXPECT_EQ(Transport::ParkedAspiRequests(), 0u);
}

TEST_F(AspiTransport, PassThroughChosenOnTheAspiPathFailsCleanly) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  transport->SetUseAspi(0x100);  // low byte 0: pass-through, which has no device here
  ScsiRequest request = Request(TestUnitReady());
  EXPECT_FALSE(transport->Execute(&request));
  // The failed command leaves the selection in place: switching back is enough, with no new
  // SelectDrive.
  transport->SetUseAspi(1);
  request = Request(TestUnitReady());
  EXPECT_TRUE(transport->Execute(&request));
}

TEST_F(AspiTransport, ARequestWithDataButNoBufferIsRefused) {
  ScriptedAspi aspi;
  aspi.AddUnit(At(0, 1, 0, 3));
  TransportPtr transport = MakeTransport();
  ASSERT_TRUE(transport->SelectDrive('D'));
  ScsiRequest request = Request(Read10(1), kRequestFlagsIn, nullptr, 2048);
  EXPECT_FALSE(transport->Execute(&request));
  // The refusal comes before the module is called. A null request also fails, instead of being
  // read.
  EXPECT_TRUE(aspi.Executed().empty());
  EXPECT_FALSE(transport->Execute(nullptr));
}

}  // namespace
}  // namespace qm::test
