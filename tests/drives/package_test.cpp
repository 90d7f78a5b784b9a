// The drive manager inside the loaded package: the recorder device's attach hook registers
// its class and keeps the manager alive; its detach hook gives that reference back.
#include <gtest/gtest.h>

#include "drives/drive_manager.h"
#include "host/host.h"

namespace {

TEST(DriveManagerInPackage, TheAttachHookKeepsTheManagerAlive) {
  qm::host::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(QM_CORE_PATH, &error)) << error;
  const ClassRecord* manager = host.FindClass(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->flags, QM_CLASS_FLAGS_COMPONENT);

  auto* first = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(first, nullptr);
  auto* second = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->Release(), 2);
  EXPECT_EQ(first->Release(), 1);  // the attach hook's reference
}

TEST(DriveManagerInPackage, DetachGivesBackTheReferenceAttachKept) {
  qm::host::Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  const ClassRecord* device = host.FindClass(QM_CLASS_RECORDER_DEVICE);
  auto* manager = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->refCount, 2);
  EXPECT_EQ(manager->Release(), 1);

  device->detach();  // the manager's last reference goes with it
  auto* fresh = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->refCount, 1);  // built anew
  EXPECT_EQ(fresh->Release(), 0);
  // Unloading detaches once more; nothing is left behind (the leak check at exit).
}

}  // namespace
