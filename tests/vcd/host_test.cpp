// The builder as a host reaches it: created by class identifier from the loaded libcore.so,
// one new object per request, its slots called through the table, destroyed by Release.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures.h"
#include "host/host.h"

namespace {

// Slot n called as a host written in C would: through the table, object first.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

TEST(VcdImageBuilderHost, EachRequestMakesANewObjectThatReleaseDestroys) {
  qm::host::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(QM_CORE_PATH, &error)) << error;
  void* first = host.CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
  void* second = host.CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);

  // Each has its own track table.
  const std::string image = vcdtest::Scratch("host.iso");
  EXPECT_TRUE(CallSlot<bool>(first, 5, image.c_str()));   // SetImagePath
  EXPECT_TRUE(CallSlot<bool>(second, 5, image.c_str()));
  EXPECT_EQ(CallSlot<std::uint32_t>(first, 15, std::uint32_t{100}), 1052u);  // AppendTrack
  EXPECT_EQ(CallSlot<std::uint32_t>(first, 15, std::uint32_t{100}), 1052u + 477u);
  EXPECT_EQ(CallSlot<std::uint32_t>(second, 15, std::uint32_t{100}), 1052u);
  // The sector limit is the object's too, in the slot after AppendTrack.
  EXPECT_EQ(CallSlot<std::uint32_t>(second, 16, std::uint32_t{2000}), 2000u);  // SetSectorLimit
  EXPECT_EQ(CallSlot<std::uint32_t>(second, 15, std::uint32_t{100}), 0u) << "past sector 2000";
  EXPECT_EQ(CallSlot<std::uint32_t>(first, 15, std::uint32_t{100}), 1052u + 2u * 477u);
  EXPECT_TRUE(CallSlot<bool>(first, 4));  // no operation
  EXPECT_TRUE(CallSlot<bool>(first, 7));  // BuildVcdImage
  EXPECT_EQ(vcdtest::ReadFile(image).size(), 900u * 2048u);

  // AddRef does nothing; the first Release destroys (the leak checker sees any survivor).
  CallSlot<void>(first, 1);
  EXPECT_EQ(CallSlot<std::int32_t>(first, 2), 0);
  EXPECT_EQ(CallSlot<std::int32_t>(second, 2), 0);
}

}  // namespace
