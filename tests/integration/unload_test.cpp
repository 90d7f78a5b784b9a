// The package's unload while a readiness probe still waits on a slow drive: the unload waits
// for the probe, so no package code runs once the library is gone. And the probe's own
// reference to the drive manager, given back on its thread while the host takes and gives
// back references on its own, leaves the count right (a race the thread sanitizer reports
// on a count that is not atomic).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "drives/drive_manager.h"
#include "host/host.h"
#include "platform/control.h"
#include "platform/device.h"
#include "tests/support/stack.h"
#include "vdrive/virtual_recorder.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kTestUnitReady = 0x00;

// The virtual recorder behind a drive that takes its time over TEST UNIT READY (real time,
// as a drive spinning up does), counting the commands in progress.
struct SlowToAnswer {
  qm_device device;  // first member: the platform's pointer is this object's address
  qm_device* inner;
  std::atomic<bool> slow{false};
  std::chrono::milliseconds delay{1500};
  std::atomic<int> inProgress{0};
  std::atomic<int> answered{0};

  explicit SlowToAnswer(qm_device* wrapped) : device(*wrapped), inner(wrapped) { device.ops = &kOps; }

  static int Execute(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
    auto* drive = reinterpret_cast<SlowToAnswer*>(self);
    if (command->cdb[0] == kTestUnitReady && drive->slow) {
      ++drive->inProgress;
      std::this_thread::sleep_for(drive->delay);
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

// The package loaded by a host, the slow drive attached and selected, and a wait that gave
// up at once: its probe is left inside the drive's TEST UNIT READY.
class ProbeLeftWaiting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.Load(qm::vdrive::NewDisc(qm::vdrive::Medium::CdR)).ok);
    letter_ = qm_first_free_letter();
    ASSERT_TRUE(qm_attach_device(letter_, &drive_.device));
    qm_set_clock_instant(1);
    host_ = std::make_unique<qm::host::Host>();
    ASSERT_TRUE(host_->Load(QM_CORE_PATH));
    manager_ = host_->Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
    ASSERT_NE(manager_, nullptr);
    ASSERT_TRUE(manager_->EnumerateDrives());
    ASSERT_TRUE(manager_->SelectDrive(static_cast<std::uint8_t>(letter_)));
  }
  void TearDown() override {
    host_.reset();
    if (letter_ != 0) qm_detach_device(letter_);
    qm_set_clock_instant(0);
  }
  void LeaveAProbe(std::chrono::milliseconds delay) {
    drive_.delay = delay;
    drive_.slow = true;
    EXPECT_FALSE(manager_->WaitUntilReady(StopAtOnce));
  }

  qm::testing::BoxRecorder boxes_;
  qm::vdrive::VirtualRecorder recorder_;
  SlowToAnswer drive_{recorder_.Device()};
  char letter_ = 0;
  std::unique_ptr<qm::host::Host> host_;
  qm::DriveManagerInterface* manager_ = nullptr;
};

TEST_F(ProbeLeftWaiting, UnloadWaitsForTheProbe) {
  LeaveAProbe(1500ms);
  ASSERT_TRUE(Eventually(drive_.inProgress, 1));
  manager_->Release();
  host_->Unload();
  // Unloading waited for the probe: it has had its answer, and nothing is in progress.
  EXPECT_EQ(drive_.inProgress, 0);
  EXPECT_EQ(drive_.answered, 1);
}

TEST_F(ProbeLeftWaiting, TheProbesReferenceAndTheHostsChangeTheCountTogether) {
  LeaveAProbe(100ms);
  // The probe answers and lets go of its reference meanwhile.
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    auto* again = host_->Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
    EXPECT_EQ(again, manager_);
    again->Release();
  }
  EXPECT_TRUE(Eventually(drive_.answered, 1));
  // What is left is the reference of the recorder device's attach.
  EXPECT_EQ(manager_->Release(), 1);
}

}  // namespace
