// Reference counting, the two kinds of factory, the failure path of Init and the order of
// destruction, on small components built from the package's base.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "package/component.h"

namespace {

std::vector<std::string> events;
bool initSucceeds = true;

// An interface level with one operation of its own (slot 4) and a destructor that records
// which class's table the object had while it ran.
class Middle : public qm::ComponentBase {
 public:
  virtual int QM_CALL Answer() = 0;

 protected:
  ~Middle() { events.push_back("~Middle"); }
};

class CountedThing final : public qm::Singleton<CountedThing, Middle> {
 public:
  CountedThing() { events.push_back("CountedThing"); }
  ~CountedThing() { events.push_back("~CountedThing"); }
  bool QM_CALL Init() override { return initSucceeds; }
  int QM_CALL Answer() override { return 42; }
};

class RequestThing final : public qm::PerRequest<RequestThing, Middle> {
 public:
  ~RequestThing() { events.push_back("~RequestThing"); }
  bool QM_CALL Init() override { return initSucceeds; }
  int QM_CALL Answer() override { return 7; }
};

static_assert(!std::has_virtual_destructor_v<CountedThing>);
static_assert(!std::has_virtual_destructor_v<RequestThing>);

// Calls slot n as a host written in C would: through the table, object first.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    initSucceeds = true;
  }
};

TEST_F(ComponentTest, SingletonCountsItsReferences) {
  void* first = CountedThing::Factory();
  void* second = CountedThing::Factory();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(static_cast<CountedThing*>(first)->refCount, 2);
  EXPECT_EQ(CallSlot<int>(first, 4), 42);
  EXPECT_EQ(CallSlot<std::int32_t>(first, 2), 1);  // Release
  EXPECT_EQ(CountedThing::instance, first);
  EXPECT_EQ(CallSlot<std::int32_t>(first, 2), 0);
  EXPECT_EQ(CountedThing::instance, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"CountedThing", "~CountedThing", "~Middle"}));

  void* third = CountedThing::Factory();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(events.size(), 4u);  // a new object was built
  EXPECT_EQ(static_cast<CountedThing*>(third)->refCount, 1);
  static_cast<CountedThing*>(third)->Release();
}

TEST_F(ComponentTest, SingletonWhoseInitFailsIsDestroyedOnce) {
  initSucceeds = false;
  EXPECT_EQ(CountedThing::Factory(), nullptr);
  EXPECT_EQ(CountedThing::instance, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"CountedThing", "~CountedThing", "~Middle"}));
}

TEST_F(ComponentTest, PerRequestObjectsAreDistinctAndDieOnFirstRelease) {
  void* a = RequestThing::Factory();
  void* b = RequestThing::Factory();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  CallSlot<void>(a, 1);  // AddRef does nothing
  EXPECT_EQ(CallSlot<std::int32_t>(a, 2), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"~RequestThing", "~Middle"}));
  EXPECT_EQ(CallSlot<int>(b, 4), 7);
  CallSlot<std::int32_t>(b, 2);
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(ComponentTest, PerRequestObjectWhoseInitFailsYieldsNull) {
  initSucceeds = false;
  EXPECT_EQ(RequestThing::Factory(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"~RequestThing", "~Middle"}));
}

TEST_F(ComponentTest, SlotZeroWithoutTheFreeBitOnlyDestroys) {
  alignas(RequestThing) unsigned char storage[sizeof(RequestThing)];
  auto* object = new (storage) RequestThing();
  EXPECT_EQ(object->Destroy(0), object);
  EXPECT_EQ(events, (std::vector<std::string>{"~RequestThing", "~Middle"}));
}

}  // namespace
