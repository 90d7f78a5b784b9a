// The platform's process and clock services.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/job_folder.h"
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

// The package's console lines: one line each on standard output while no sink is set, in
// UTF-8; through the message sink, flagged as lines, once one is.
struct SinkCall {
  void* owner;
  std::string text, caption;
  std::uint32_t flags;
};

int RecordCall(void* context, void* owner, const char* text, const char* caption, std::uint32_t flags) {
  static_cast<std::vector<SinkCall>*>(context)->push_back({owner, text, caption, flags});
  return 1;
}

TEST(PlatformLines, GoToStandardOutputOrThroughTheMessageSink) {
  constexpr char kStart[] = "\xBF\xAA\xCA\xBC\xA3\xBA" "1052";  // "开始：1052" in code page 936
  testing::internal::CaptureStdout();
  win::PrintLine(kStart);
  win::PrintLine("300");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "开始：1052\n300\n");

  std::vector<SinkCall> calls;
  qm_set_message_sink(RecordCall, &calls);
  testing::internal::CaptureStdout();
  win::PrintLine(kStart);
  win::MessageBoxA(nullptr, "a box", "caption", win::MB_OK);
  const std::string out = testing::internal::GetCapturedStdout();
  qm_set_message_sink(nullptr, nullptr);
  EXPECT_EQ(out, "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "开始：1052");
  EXPECT_EQ(calls[0].caption, "");
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_EQ(calls[0].flags, QM_MESSAGE_LINE);
  EXPECT_EQ(calls[1].text, "a box");
  EXPECT_EQ(calls[1].flags & QM_MESSAGE_LINE, 0u) << "a box is no line";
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

// Each job's working file lies in a folder of that job's own (mode 0700), is made
// exclusively, and goes with the folder.
TEST(PlatformJobFolder, EachJobHasAFolderAndFileOfItsOwn) {
  namespace fs = std::filesystem;
  std::string first, second;
  {
    qm::platform::JobFolder a, b;
    first = a.NewFile("h.iso", 260);
    second = b.NewFile("h.iso", 260);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).filename(), "h.iso");
    EXPECT_EQ(fs::status(fs::path(first).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(a.NewFile("h.iso", 260), "") << "a file that is there is never taken";
    a.RemoveFile(first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(fs::path(first).parent_path())) << "the folder stays for the job's next file";
    EXPECT_EQ(a.NewFile("h.iso", 260), first);
    EXPECT_EQ(a.NewFile("h.udf", 2), "") << "no place takes a path that long";
  }
  EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));
  EXPECT_FALSE(fs::exists(fs::path(second).parent_path()));
}

// A held folder stays while its holder lives; once the holder is gone however it ended (a
// killed process never removes its own), the next folder made in the same place removes
// it with what it holds. Folders of other names, of living holders or of other users stay.
TEST(PlatformJobFolder, FoldersOfKilledRunsGoWithTheNextRun) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "qm-held-test-XXXXXX").string();
  char* pattern = folder.data();
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string parent = std::string(pattern) + "/";
  // A run killed after making its folder and a file in it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* left = new qm::platform::HeldFolder;  // never destroyed: the process is killed
    if (left->Make(parent, "qm-run-", nullptr)) std::ofstream(left->Path() + "h.iso") << "image";
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(parent)) before.push_back(entry.path().string());
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(fs::exists(before[0] + "/h.iso"));
  fs::create_directories(parent + "qm-run-not-made-here");
  const bool root = geteuid() == 0;
  if (root) {
    fs::create_directories(parent + "qm-run-Other1");
    ASSERT_EQ(chown((parent + "qm-run-Other1").c_str(), 65534, 65534), 0);
  }
  qm::platform::HeldFolder living, next;
  std::string error;
  ASSERT_TRUE(living.Make(parent, "qm-run-", &error)) << error;
  EXPECT_FALSE(fs::exists(before[0])) << "the killed run's folder is left";
  ASSERT_TRUE(next.Make(parent, "qm-run-", &error)) << error;
  EXPECT_TRUE(fs::exists(living.Path())) << "a living run's folder was taken";
  EXPECT_TRUE(fs::exists(parent + "qm-run-not-made-here"));
  if (root) {
    EXPECT_TRUE(fs::exists(parent + "qm-run-Other1")) << "another user's folder was removed";
  }
  EXPECT_EQ(fs::status(next.Path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string made = next.Path();
  next.Remove();
  EXPECT_FALSE(fs::exists(made));
  living.Remove();
  fs::remove_all(pattern);
}
