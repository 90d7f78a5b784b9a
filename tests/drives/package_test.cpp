// The drive manager inside the loaded package: the recorder device's attach hook registers
// its class and keeps the manager alive; unloading the package ends the manager.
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
  // Unloading with that reference still held leaves nothing behind (the leak check at exit).
}

TEST(DriveManagerInPackage, AReferenceLeftAtUnloadIsNotALeak) {
  qm::host::Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  ASSERT_NE(host.CreateObject(QM_CLASS_DRIVE_MANAGER), nullptr);
  host.Unload();
}

}  // namespace
