#include "tests/drives/manager_fixture.h"

#include "package/classes.h"
#include "package/component.h"
#include "platform/control.h"

namespace drives_test {

DriveManagerTest* DriveManagerTest::active = nullptr;

void* QM_CALL DriveManagerTest::CreateObject(std::uint32_t classId) {
  if (classId == QM_CLASS_DRIVE_MANAGER) return qm::DriveManagerFactory();
  FakeRecorder* device = nullptr;
  if (classId == QM_CLASS_RECORDER_DEVICE && active->recorderAvailable) device = &active->recorder;
  if (classId == kOtherDeviceClass && active->otherAvailable) device = &active->other;
  if (device != nullptr) device->AddRef();
  return device;
}

void DriveManagerTest::SetUp() {
  active = this;
  services.CreateObject = CreateObject;
  qm::SetHost(&services);
  qm_set_clock_instant(1);
}

// Every reference the test took goes back; the manager must then be gone and must have
// given back every device reference it took.
void DriveManagerTest::TearDown() {
  for (std::size_t i = 0; i < managerReferences.size(); ++i) {
    std::int32_t remaining = managerReferences[i]->Release();
    EXPECT_EQ(remaining, static_cast<std::int32_t>(managerReferences.size() - i - 1));
  }
  EXPECT_EQ(recorder.refCount, 0);
  EXPECT_EQ(other.refCount, 0);
  qm_set_clock_instant(0);
}

qm::DriveManagerInterface* DriveManagerTest::Manager() {
  auto* manager = static_cast<qm::DriveManagerInterface*>(services.CreateObject(QM_CLASS_DRIVE_MANAGER));
  if (manager != nullptr) managerReferences.push_back(manager);
  return manager;
}

qm::DriveManagerInterface* DriveManagerTest::ManagerWithRecorderClass() {
  qm::DriveManagerInterface* manager = Manager();
  EXPECT_TRUE(manager->AddDeviceClass(QM_CLASS_RECORDER_DEVICE));
  return manager;
}

void DriveManagerTest::List(FakeRecorder& device, const std::string& letters) {
  device.listed.assign(letters.begin(), letters.end());
  for (char letter : letters) device.drives[static_cast<std::uint8_t>(letter)];
}

qm::DriveManagerInterface* DriveManagerTest::EnumeratedManager(const std::string& letters) {
  List(recorder, letters);
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_TRUE(manager->EnumerateDrives());
  recorder.ClearCalls();
  return manager;
}

}  // namespace drives_test
