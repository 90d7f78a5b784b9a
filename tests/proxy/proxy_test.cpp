// The proxy library: no classes, no messages, and the host's table for other modules.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "package/abi.h"

namespace {

int registrations = 0;
// Starts as a non-null value that is never dereferenced, so finding null later proves that
// ReceiveMessages was called, and with an empty list.
MessageString* messagesReceived = reinterpret_cast<MessageString*>(1);
void QM_CALL CountRegistration(ClassRecord*) { ++registrations; }
std::uint32_t QM_CALL ReceiveMessages(MessageString* first) {
  messagesReceived = first;
  return 5;
}

TEST(Proxy, KeepsTheLatestHostTable) {
  void* library = dlopen(QM_PROXY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto connect = reinterpret_cast<QmConnectPackageFn>(dlsym(library, "QM_ConnectPackage"));
  auto connectProxy = reinterpret_cast<QmConnectProxyFn>(dlsym(library, "QM_ConnectProxy"));
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(connectProxy, nullptr);

  // Non-null beforehand, so that the null found after the call must have been written by the
  // library.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(connectProxy(&out), &out);
  EXPECT_EQ(out, nullptr);  // never connected

  // Both tables hold the same functions; only their addresses tell them apart. They outlive the
  // library's use of them, since it is closed before the test returns.
  HostServices t{}, u{};
  t.RegisterClassRecord = u.RegisterClassRecord = CountRegistration;
  t.RegisterMessages = u.RegisterMessages = ReceiveMessages;
  // The 5 is what ReceiveMessages returned, passed on by the library.
  EXPECT_EQ(connect(&t), 5u);
  EXPECT_EQ(registrations, 0);
  EXPECT_EQ(messagesReceived, nullptr);
  connectProxy(&out);
  EXPECT_EQ(out, &t);

  connect(&u);
  connectProxy(&out);
  EXPECT_EQ(out, &u);
  dlclose(library);
}

}  // namespace
