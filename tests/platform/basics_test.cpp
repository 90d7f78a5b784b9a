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
