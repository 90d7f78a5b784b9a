// A test host for the drive manager: its CreateObject gives the real drive manager for
// 0x028ADF2F and fake recorder devices for the device classes, each time the same object
// with one more reference, as the singleton device factory does.
#ifndef QM_TESTS_DRIVES_MANAGER_FIXTURE_H
#define QM_TESTS_DRIVES_MANAGER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/drive_manager.h"
#include "package/abi.h"
#include "tests/drives/fake_recorder.h"

namespace drives_test {

// A second device class, for the lists with more than one class.
constexpr std::uint32_t kOtherDeviceClass = 0x0BAD0C1A;

class DriveManagerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The drive manager from the host, with one more reference (given back at the end).
  qm::DriveManagerInterface* Manager();
  // The manager with the recorder class registered, as the device's attach hook does.
  qm::DriveManagerInterface* ManagerWithRecorderClass();
  // Lists the drives at the letters on the recorder and enumerates them.
  qm::DriveManagerInterface* EnumeratedManager(const std::string& letters);

  FakeDrive& Drive(char letter) { return recorder.drives[static_cast<std::uint8_t>(letter)]; }
  void List(FakeRecorder& device, const std::string& letters);

  FakeRecorder recorder{"recorder"};
  FakeRecorder other{"other"};
  bool recorderAvailable = true;
  bool otherAvailable = true;

 private:
  static void* QM_CALL CreateObject(std::uint32_t classId);
  static DriveManagerTest* active;

  HostServices services{};
  std::vector<qm::DriveManagerInterface*> managerReferences;
};

}  // namespace drives_test

#endif
