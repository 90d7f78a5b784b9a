// The UdfWriter class as a host reaches it: created by class identifier from the loaded
// libcore.so, one new object per request, its slots called through the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/host.h"

namespace {

// Slot n called as a host written in C would: through the table, object first.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

TEST(UdfWriterHost, EachRequestMakesANewObjectThatReleaseDestroys) {
  qm::host::Host host;
  std::string error;
  ASSERT_TRUE(host.Load(QM_CORE_PATH, &error)) << error;
  void* first = host.CreateObject(QM_CLASS_UDF_WRITER);
  void* second = host.CreateObject(QM_CLASS_UDF_WRITER);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(CallSlot<bool>(first, 3));  // Init
  EXPECT_TRUE(CallSlot<bool>(first, 4));  // the one further operation
  // AddRef does nothing; the first Release destroys (the leak checker sees any survivor).
  CallSlot<void>(first, 1);
  EXPECT_EQ(CallSlot<std::int32_t>(first, 2), 0);
  EXPECT_EQ(CallSlot<std::int32_t>(second, 2), 0);
}

}  // namespace
