// The drive manager's operations that combine device commands: closing the session with
// retries, waiting for a ready drive, the test write, erasing and the self-test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "package/component.h"
#include "platform/control.h"
#include "tests/drives/manager_fixture.h"

namespace drives_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;

// --- CloseSession ---------------------------------------------------------------------

struct CloseSessionCase {
  int failures;
  bool expected;
  std::size_t attempts;
  std::uint64_t waitedMs;  // on the platform clock
};

TEST_F(DriveManagerTest, CloseSessionIsTriedUpToTenTimes200MsApart) {
  const CloseSessionCase cases[] = {
      {0, true, 1, 0},
      {3, true, 4, 600},
      {9, true, 10, 1800},
      {10, false, 10, 1800},
      {1000, false, 10, 1800},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  for (const CloseSessionCase& c : cases) {
    for (bool multiSession : {false, true}) {
      Drive('E').closeSessionFailures = c.failures;
      recorder.ClearCalls();
      const std::uint64_t before = qm_clock_now_ms();
      EXPECT_EQ(manager->CloseSession(multiSession), c.expected) << c.failures;
      EXPECT_GE(qm_clock_now_ms() - before, c.waitedMs) << c.failures;
      std::vector<std::string> calls = recorder.Calls();
      EXPECT_EQ(calls.size(), c.attempts) << c.failures;
      EXPECT_THAT(calls, Each(multiSession ? "CloseSession 1" : "CloseSession 0"));
    }
  }
}

// The sense of a refused close decides: a drive busy with the track is waited for beyond
// the ten attempts, one that refuses the close for good is not asked again, and a passing
// fault is tried ten times as without sense.
TEST_F(DriveManagerTest, CloseSessionRetriesAsTheSenseSays) {
  struct Case {
    const char* what;
    Bytes sense;
    int failures;
    bool expected;
    std::size_t attempts;
  };
  const Case cases[] = {
      {"long write in progress", {0x02, 0x04, 0x08}, 30, true, 31},
      {"becoming ready", {0x02, 0x04, 0x01}, 12, true, 13},
      {"medium error", {0x03, 0x0C, 0x00}, 1000, false, 1},
      {"invalid field in CDB", {0x05, 0x24, 0x00}, 1000, false, 1},
      {"session fixation error", {0x05, 0x72, 0x00}, 1000, false, 1},
      {"no medium", {0x02, 0x3A, 0x00}, 1000, false, 10},
      {"initializing command required", {0x02, 0x04, 0x02}, 1000, false, 1},
      {"aborted command", {0x0B, 0x00, 0x00}, 1000, false, 10},
      {"unit attention", {0x06, 0x29, 0x00}, 9, true, 10},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  for (const Case& c : cases) {
    Drive('E').closeSessionFailures = c.failures;
    Drive('E').refusalSense = c.sense;
    recorder.ClearCalls();
    EXPECT_EQ(manager->CloseSession(true), c.expected) << c.what;
    EXPECT_EQ(recorder.Calls().size(), c.attempts) << c.what;
  }
}

TEST_F(DriveManagerTest, TheLastSenseIsTheSelectedDevicesForItsLastCommand) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  std::uint8_t sense[3] = {};
  Drive('E').writeAccepted = false;
  Drive('E').refusalSense = {0x05, 0x21, 0x02};
  const std::uint8_t data[2048] = {};
  EXPECT_FALSE(manager->WriteSectors(7, 1, data, 2048));
  ASSERT_TRUE(manager->GetLastSense(sense));
  EXPECT_EQ(Bytes(sense, sense + 3), (Bytes{0x05, 0x21, 0x02}));
  Drive('E').writeAccepted = true;
  EXPECT_TRUE(manager->WriteSectors(7, 1, data, 2048));
  EXPECT_FALSE(manager->GetLastSense(sense)) << "a write that succeeded leaves no sense";
}

// --- WaitUntilReady -------------------------------------------------------------------

std::atomic<int> callbacks{0};
std::atomic<int> stopAfter{0};  // the callback says stop on this call; 0: never

bool CountingCallback() {
  int call = ++callbacks;
  return stopAfter == 0 || call < stopAfter;
}

class WaitUntilReadyTest : public DriveManagerTest {
 protected:
  void SetUp() override {
    DriveManagerTest::SetUp();
    callbacks = 0;
    stopAfter = 0;
  }
};

TEST_F(WaitUntilReadyTest, TrueOnceASlowDriveBecomesReady) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetNotReadyAnswers('E', 5);
  EXPECT_TRUE(manager->WaitUntilReady(CountingCallback));
  // One probe per answer; the callback was asked after each "not ready".
  EXPECT_EQ(recorder.TestUnitReadyCalls(), 6);
  EXPECT_GE(callbacks, 5);
}

TEST_F(WaitUntilReadyTest, AReadyDriveNeedsOneProbe) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_TRUE(manager->WaitUntilReady(CountingCallback));
  EXPECT_EQ(recorder.TestUnitReadyCalls(), 1);
}

TEST_F(WaitUntilReadyTest, FalseAfterTheFirstCallbackThatSaysStop) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetNotReadyAnswers('E', kNeverReady);
  stopAfter = 1;
  EXPECT_FALSE(manager->WaitUntilReady(CountingCallback));
  EXPECT_EQ(callbacks, 1);

  // The drive becomes ready; a later wait sees it (and outlives any probe still running).
  recorder.SetNotReadyAnswers('E', 0);
  stopAfter = 0;
  EXPECT_TRUE(manager->WaitUntilReady(CountingCallback));
}

TEST_F(WaitUntilReadyTest, StopsAfterTheThirdCallback) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetNotReadyAnswers('E', kNeverReady);
  stopAfter = 3;
  EXPECT_FALSE(manager->WaitUntilReady(CountingCallback));
  EXPECT_EQ(callbacks, 3);
  recorder.SetNotReadyAnswers('E', 0);
  stopAfter = 0;
  EXPECT_TRUE(manager->WaitUntilReady(CountingCallback));
}

// A drive that does not answer TEST UNIT READY at all: the caller is not blocked, and the
// probe left running is watched by the next wait instead of a second command being sent.
TEST_F(WaitUntilReadyTest, AHungDriveDoesNotBlockTheCaller) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetReadyGate(false);
  stopAfter = 1;
  EXPECT_FALSE(manager->WaitUntilReady(CountingCallback));
  EXPECT_EQ(callbacks, 1);

  recorder.SetReadyGate(true);
  stopAfter = 0;
  EXPECT_TRUE(manager->WaitUntilReady(CountingCallback));
  EXPECT_EQ(recorder.TestUnitReadyCalls(), 1);
}

TEST_F(WaitUntilReadyTest, WithoutACallbackWaitsUntilReady) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetNotReadyAnswers('E', 3);
  EXPECT_TRUE(manager->WaitUntilReady(nullptr));
  EXPECT_EQ(recorder.TestUnitReadyCalls(), 4);
}

// The probe's own reference keeps the manager alive when the wait stopped watching and the
// caller let go; the manager ends with the probe.
TEST_F(WaitUntilReadyTest, TheProbeOutlivesTheCallersReference) {
  List(recorder, "E");
  auto* manager = static_cast<qm::DriveManagerInterface*>(qm::Host()->CreateObject(QM_CLASS_DRIVE_MANAGER));
  ASSERT_TRUE(manager->AddDeviceClass(QM_CLASS_RECORDER_DEVICE));
  ASSERT_TRUE(manager->EnumerateDrives());
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.SetReadyGate(false);
  stopAfter = 1;
  EXPECT_FALSE(manager->WaitUntilReady(CountingCallback));
  // The probe holds the only other reference.
  EXPECT_EQ(manager->Release(), 1);
  EXPECT_GT(recorder.refCount, 0);

  // Take the manager back (the same object) and let the probe finish under watch.
  auto* again = static_cast<qm::DriveManagerInterface*>(qm::Host()->CreateObject(QM_CLASS_DRIVE_MANAGER));
  ASSERT_EQ(again, manager);
  recorder.SetReadyGate(true);
  stopAfter = 0;
  EXPECT_TRUE(again->WaitUntilReady(CountingCallback));
  EXPECT_EQ(again->Release(), 0);
  EXPECT_EQ(recorder.refCount, 0);
}

// --- TestWrite ------------------------------------------------------------------------

struct TestWriteCase {
  const char* name;
  bool writeParameters;
  bool reserve;
  bool write;
  bool expected;
  std::vector<std::string> calls;
};

TEST_F(DriveManagerTest, TestWriteSimulatesOneBlockAfterReservingATrack) {
  const std::string speed = "SetSpeed 65535 1";
  const std::string parameters = "SetWriteParameters 8 4 1 1 1";  // Mode 1, data, TAO, test write, BURN-Free
  const std::string reserve = "ReserveTrack 1000";
  const std::string write = "WriteBlocks 0 1 2048 zeros";
  const TestWriteCase cases[] = {
      {"all accepted", true, true, true, true, {speed, parameters, reserve, write}},
      {"write parameters refused", false, true, true, false, {speed, parameters}},
      {"reservation refused", true, false, true, false, {speed, parameters, reserve}},
      {"write refused", true, true, false, false, {speed, parameters, reserve, write}},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  for (const TestWriteCase& c : cases) {
    FakeDrive& drive = Drive('E');
    drive.writeParametersAccepted = c.writeParameters;
    drive.reserveAccepted = c.reserve;
    drive.writeAccepted = c.write;
    ASSERT_TRUE(manager->SelectDrive('E'));
    recorder.ClearCalls();
    EXPECT_EQ(manager->TestWrite(), c.expected) << c.name;
    EXPECT_EQ(recorder.Calls(), c.calls) << c.name;
  }
}

// --- Erase and EraseDrive -------------------------------------------------------------

TEST_F(DriveManagerTest, EraseBlanksAtTheFastestSpeed) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  for (bool quick : {true, false}) {
    for (bool accepted : {true, false}) {
      Drive('E').blankAccepted = accepted;
      recorder.ClearCalls();
      EXPECT_EQ(manager->Erase(quick), accepted);
      EXPECT_THAT(recorder.Calls(), ElementsAre("SetSpeed 65535 1", quick ? "Blank 1" : "Blank 0"));
    }
  }
}

// The estimate is (350 / max write speed) × 10, the division first; a drive that reports
// no write speed is estimated at the slowest speed, and success never reads as 0.
TEST_F(DriveManagerTest, EraseDriveEstimatesFromTheMaxWriteSpeed) {
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {
      {4, 870}, {16, 210}, {24, 140}, {40, 80}, {52, 60}, {0, 3500}, {372, 10},
  };
  qm::DriveManagerInterface* manager = EnumeratedManager("EF");
  for (const auto& [speed, estimate] : cases) {
    Drive('F').maxWriteSpeed = speed;
    ASSERT_TRUE(manager->SelectDrive('E'));
    recorder.ClearCalls();
    EXPECT_EQ(manager->EraseDrive('F', true), estimate) << speed;
    EXPECT_THAT(recorder.Calls(),
                ElementsAre("GetDriveInfo F", "SelectDrive F", "SetSpeed 65535 1", "SetSpeed 65535 1", "Blank 1"));
  }
}

TEST_F(DriveManagerTest, EraseDriveReportsAFailedBlankAs0) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  Drive('E').blankAccepted = false;
  EXPECT_EQ(manager->EraseDrive('E', false), 0u);
  EXPECT_EQ(recorder.Calls().back(), "Blank 0");
}

// A letter that cannot be selected erases nothing — not the disc of the drive selected
// before.
TEST_F(DriveManagerTest, EraseDriveOfAnUnknownLetterErasesNothing) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  recorder.ClearCalls();
  EXPECT_EQ(manager->EraseDrive('Q', true), 0u);
  EXPECT_THAT(recorder.Calls(), ElementsAre("GetDriveInfo Q"));
}

// --- SelfTest -------------------------------------------------------------------------

struct Box {
  std::string text;
  std::string caption;
  void* owner;
  std::uint32_t flags;
};

int RecordBox(void* context, void* owner, const char* text, const char* caption, std::uint32_t flags) {
  static_cast<std::vector<Box>*>(context)->push_back({text, caption, owner, flags});
  return 1;
}

class SelfTestTest : public DriveManagerTest {
 protected:
  void SetUp() override {
    DriveManagerTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("drives_selftest_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    qm_set_message_sink(RecordBox, &boxes);
  }
  void TearDown() override {
    qm_set_message_sink(nullptr, nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    DriveManagerTest::TearDown();
  }

  std::filesystem::path folder;
  std::filesystem::path previous;
  std::vector<Box> boxes;
};

TEST_F(SelfTestTest, CreatesAnEmptyLogAndChecksDriveJ) {
  List(recorder, "EJ");
  std::ofstream(folder / "cdrw.log") << "old contents";
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_TRUE(manager->SelfTest());
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / "cdrw.log"));
  EXPECT_EQ(std::filesystem::file_size(folder / "cdrw.log"), 0u);
  EXPECT_TRUE(boxes.empty());
  std::vector<std::string> calls = recorder.Calls();
  std::vector<std::string> tail(calls.end() - 5, calls.end());
  EXPECT_THAT(tail, ElementsAre("GetDriveLetters", "SelectDrive J", "GetMediaType", "ReadTrackInfo 255",
                                "ReadToc 804 0"));
}

TEST_F(SelfTestTest, FailsWithoutDriveJ) {
  List(recorder, "EF");
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_FALSE(manager->SelfTest());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "cdrw.log"));
}

TEST_F(SelfTestTest, ALogThatCannotBeCreatedIsShownAndTheTestGoesOn) {
  List(recorder, "J");
  std::filesystem::create_directory(folder / "cdrw.log");
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_TRUE(manager->SelfTest());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "不能打开记录文件！");
  EXPECT_EQ(boxes[0].caption, "不能打开记录文件！");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].flags, 0u);  // OK only
}

}  // namespace
}  // namespace drives_test
