// The transport as a host gets it from the package: one object per process, counted.
#include <gtest/gtest.h>

#include "host/host.h"
#include "package/component.h"
#include "platform/control.h"

namespace {

using Fn = std::int32_t(QM_CALL*)(void*);

// Calls slot n as a host written in C would.
std::int32_t Release(void* object) { return reinterpret_cast<Fn*>(*static_cast<void**>(object))[2](object); }
// Reads the count straight from memory, so the pointer a host gets must also be the address of the
// ComponentBase part.
std::int32_t RefCount(void* object) { return static_cast<qm::ComponentBase*>(object)->refCount; }

TEST(ScsiTransportHost, IsASingletonWithACount) {
  qm_reset_drives(0);
  qm::host::Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  void* first = host.CreateObject(QM_CLASS_SCSI_TRANSPORT);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(RefCount(first), 1);
  // A second creation hands out the same object and raises its count, so each CreateObject needs
  // its own Release: the count goes 1, 2, 1, 0, and the object goes with the last.
  void* second = host.CreateObject(QM_CLASS_SCSI_TRANSPORT);
  EXPECT_EQ(second, first);
  EXPECT_EQ(RefCount(first), 2);
  EXPECT_EQ(Release(second), 1);
  EXPECT_EQ(Release(first), 0);  // destroyed

  void* third = host.CreateObject(QM_CLASS_SCSI_TRANSPORT);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(RefCount(third), 1);  // a new object
  EXPECT_EQ(Release(third), 0);
}

TEST(ScsiTransportHost, WithoutDrivesItStartsAndEveryCommandFails) {
  qm_reset_drives(0);
  qm::host::Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  void* transport = host.CreateObject(QM_CLASS_SCSI_TRANSPORT);
  ASSERT_NE(transport, nullptr);
  // The object begins with a pointer to its table of methods. Slots are called by number here, so
  // a method inserted among them would make these calls reach the wrong one.
  auto table = *static_cast<void***>(transport);
  std::uint8_t letters[23] = {};
  EXPECT_EQ(reinterpret_cast<std::uint32_t(QM_CALL*)(void*, std::uint8_t*)>(table[6])(transport, letters), 0u);
  EXPECT_EQ(reinterpret_cast<QmBool(QM_CALL*)(void*, std::uint32_t)>(table[5])(transport, 'D'), 0);
  std::uint8_t request[128] = {};
  // Byte 3 is the flags field in ASPI's layout of the block.
  request[3] = 0x40;
  EXPECT_EQ(reinterpret_cast<QmBool(QM_CALL*)(void*, void*)>(table[7])(transport, request), 0);
  EXPECT_EQ(reinterpret_cast<QmBool(QM_CALL*)(void*)>(table[4])(transport), 1);  // Prepare
  EXPECT_EQ(Release(transport), 0);
}

}  // namespace
