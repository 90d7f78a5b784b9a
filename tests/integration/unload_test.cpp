// The package's unload while a readiness probe still waits on a slow drive: the host's
// detach and unload wait for the probe, so no package code runs once the library is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "drives/drive_manager.h"
#include "host/host.h"
#include "platform/control.h"
#include "platform/device.h"
#include "recorder/virtual_recorder.h"
#include "tests/support/stack.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kTestUnitReady = 0x00;

// The virtual recorder behind a drive that takes its time over TEST UNIT READY (real time,
// as a drive spinning up does), counting the commands in progress.
struct SlowToAnswer {
  qm_device device;  // first member: the platform's pointer is this object's address
  qm_device* inner;
  std::atomic<bool> slow{false};
  std::atomic<int> inProgress{0};
  std::atomic<int> answered{0};

  explicit SlowToAnswer(qm_device* wrapped) : device(*wrapped), inner(wrapped) { device.ops = &kOps; }

  static int Execute(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
    auto* drive = reinterpret_cast<SlowToAnswer*>(self);
    if (command->cdb[0] == kTestUnitReady && drive->slow) {
      ++drive->inProgress;
      std::this_thread::sleep_for(1500ms);
      --drive->inProgress;
      ++drive->answered;
    }
    return drive->inner->ops->execute(drive->inner, command, outcome);
  }
  static constexpr qm_device_ops kOps = {Execute};
};

bool StopAtOnce() { return false; }

bool Eventually(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value != expected; ++i) std::this_thread::sleep_for(10ms);
  return value == expected;
}

TEST(PackageUnload, WaitsForAProbeStillWaitingOnASlowDrive) {
  qm::testing::BoxRecorder boxes;
  qm::recorder::VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(qm::recorder::NewDisc(qm::recorder::Medium::CdR)).ok);
  SlowToAnswer drive(recorder.Device());
  const char letter = qm_first_free_letter();
  ASSERT_TRUE(qm_attach_device(letter, &drive.device));
  qm_set_clock_instant(1);
  {
    qm::host::Host host;
    ASSERT_TRUE(host.Load(QM_CORE_PATH));
    auto* manager = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->EnumerateDrives());
    ASSERT_TRUE(manager->SelectDrive(static_cast<std::uint8_t>(letter)));

    drive.slow = true;
    EXPECT_FALSE(manager->WaitUntilReady(StopAtOnce));
    // The wait gave up; its probe is inside the drive's TEST UNIT READY.
    ASSERT_TRUE(Eventually(drive.inProgress, 1));
    manager->Release();
    host.Unload();
    // Unloading waited for the probe: it has had its answer, and nothing is in progress.
    EXPECT_EQ(drive.inProgress, 0);
    EXPECT_EQ(drive.answered, 1);
  }
  qm_detach_device(letter);
  qm_set_clock_instant(0);
}

}  // namespace
