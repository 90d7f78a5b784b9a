// The platform's process and clock services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/control.h"
#include "platform/win.h"

namespace {

TEST(PlatformModule, NamesTheRunningExecutable) {
  char expected[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  char path[4096];
  win::DWORD length = win::GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_EQ(length, std::strlen(expected));
  EXPECT_STREQ(path, expected);

  char small[5];
  EXPECT_EQ(win::GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(std::string(small), std::string(expected, 4));
}

TEST(PlatformClock, InstantSleepsAdvanceTheClockWithoutWaiting) {
  qm_set_clock_instant(1);
  std::uint64_t before = qm_clock_now_ms();
  win::DWORD tickBefore = win::GetTickCount();
  for (int i = 0; i < 100; ++i) win::Sleep(200);  // 20 s of waiting
  EXPECT_GE(qm_clock_now_ms() - before, 20000u);
  EXPECT_GE(win::GetTickCount() - tickBefore, 20000u);
  qm_set_clock_instant(0);
}

TEST(PlatformText, GbkBecomesUtf8) {
  EXPECT_EQ(qm::platform::AnsiToUtf8("error\xA3\xA1"), "error！");
  EXPECT_EQ(qm::platform::AnsiToUtf8("plain"), "plain");
  EXPECT_EQ(qm::platform::AnsiToUtf8("bad\xFF"), "bad\xEF\xBF\xBD");
}

}  // namespace

namespace {

win::DWORD ReturnParameter(win::LPVOID parameter) {
  return static_cast<win::DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

TEST(PlatformSync, ManualResetEventStaysSignalledUntilReset) {
  win::HANDLE event = win::CreateEventA(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_TIMEOUT);
  EXPECT_TRUE(win::SetEvent(event));
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);
  EXPECT_TRUE(win::ResetEvent(event));
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_TIMEOUT);
  EXPECT_TRUE(win::CloseHandle(event));
}

TEST(PlatformSync, AClosedHandleIsDeadForGood) {
  win::HANDLE event = win::CreateEventA(nullptr, 1, 0, nullptr);
  ASSERT_TRUE(win::CloseHandle(event));
  EXPECT_FALSE(win::SetEvent(event));
  EXPECT_FALSE(win::CloseHandle(event));
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_FAILED);
  win::HANDLE another = win::CreateEventA(nullptr, 1, 0, nullptr);
  EXPECT_NE(another, event);
  win::CloseHandle(another);
}

TEST(PlatformSync, InstantClockTimesOutWithoutWaiting) {
  qm_set_clock_instant(1);
  win::HANDLE event = win::CreateEventA(nullptr, 1, 0, nullptr);
  std::uint64_t before = qm_clock_now_ms();
  EXPECT_EQ(win::WaitForSingleObject(event, 8000), win::WAIT_TIMEOUT);
  EXPECT_GE(qm_clock_now_ms() - before, 8000u);
  win::CloseHandle(event);
  qm_set_clock_instant(0);
}

TEST(PlatformSync, ThreadReportsItsExitCode) {
  win::DWORD id = 0;
  win::HANDLE thread = win::CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<win::LPVOID>(7), 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(thread, win::INFINITE), win::WAIT_OBJECT_0);
  win::DWORD code = 0;
  EXPECT_TRUE(win::GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(win::CloseHandle(thread));
  EXPECT_FALSE(win::GetExitCodeThread(thread, &code));
}

}  // namespace
