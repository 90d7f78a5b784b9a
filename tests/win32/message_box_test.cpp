// Message boxes on Windows: the package's own texts are code page 936, what the host supplied
// (its replacement texts, file paths) is in its ANSI code page, here 1252; and a box that
// tells of a failure shows its texts when memory has run out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "package/messages.h"
#include "platform/control.h"

#include <windows.h>
#undef MB_OK  // the platform's win::MB_OK below

namespace {

// What the sink saw, kept without the heap: the low-memory test shows boxes with none left.
struct SeenBox {
  int count;
  char text[1024];
  char caption[256];
};
SeenBox seen;

int Record(void*, void*, const char* text, const char* caption, unsigned) {
  ++seen.count;
  lstrcpynA(seen.text, text, sizeof seen.text);
  lstrcpynA(seen.caption, caption, sizeof seen.caption);
  return 1;
}

class WindowsMessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 1252u) << "the host texts below are code page 1252";
    seen = {};
    qm_set_message_sink(Record, nullptr);
  }
  void TearDown() override { qm_set_message_sink(nullptr, nullptr); }
};

TEST_F(WindowsMessageBoxes, HostTextsAndPathsAreReadInTheHostsCodePage) {
  // "Disque prêt" and a folder "Vidéos" in code page 1252.
  MessageString* record = qm::MessageRecord(qm::Msg::DiskInfo);
  record->operations->SetText(record, "Disque pr\xEAt");
  qm::ShowMessage(record);
  EXPECT_STREQ(seen.text, "Disque pr\xC3\xAAt");
  EXPECT_STREQ(seen.caption, "error\xEF\xBC\x81");  // the built-in caption, "error！" from 936

  EXPECT_FALSE(qm::ShowError(qm::Msg::CannotOpenFile, "C:\\Vid\xE9os\\f\xEAte.mpg"));
  EXPECT_STREQ(seen.text, "Con not open file: C:\\Vid\xC3\xA9os\\f\xC3\xAAte.mpg");
  EXPECT_STREQ(seen.caption, "Error");

  // A replaced prefix is the host's too; the built-in Chinese texts stay 936.
  MessageString* prefix = qm::MessageRecord(qm::Msg::CannotOpenFile);
  prefix->operations->SetText(prefix, "Impossible d'ouvrir \xAB ");
  qm::ShowError(qm::Msg::CannotOpenFile, "\xE9t\xE9.mpg");
  EXPECT_STREQ(seen.text, "Impossible d'ouvrir \xC2\xAB \xC3\xA9t\xC3\xA9.mpg");
  qm::ShowMessage(qm::MessageRecord(qm::Msg::OpenFileFailed));
  EXPECT_STREQ(seen.text, "\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81");
  EXPECT_EQ(seen.count, 4);
}

// Takes the address space and then the heap until nothing more is given, and gives it back.
class Exhaustion {
 public:
  Exhaustion() {
    for (SIZE_T size = 256u << 20; size >= 64u << 10; size /= 2)
      while (regionCount_ < kMax && (regions_[regionCount_] = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT,
                                                                            PAGE_READWRITE)) != nullptr)
        ++regionCount_;
    for (std::size_t size = 64u << 10; size >= 8; size /= 2)
      while (blockCount_ < kMax && (blocks_[blockCount_] = std::malloc(size)) != nullptr) ++blockCount_;
  }
  ~Exhaustion() {
    while (blockCount_ > 0) std::free(blocks_[--blockCount_]);
    while (regionCount_ > 0) VirtualFree(regions_[--regionCount_], 0, MEM_RELEASE);
  }
  bool Exhausted() const { return blockCount_ < kMax && regionCount_ < kMax; }

 private:
  static constexpr int kMax = 1 << 16;
  void* regions_[kMax];
  void* blocks_[kMax];
  int regionCount_ = 0;
  int blockCount_ = 0;
};

TEST_F(WindowsMessageBoxes, AFailureBoxShowsItsTextsWhenMemoryHasRunOut) {
  // The recording job's failure box, as Burn shows it when the first track cannot be written.
  auto showFailure = [] {
    qm::ShowBox(nullptr, {qm::MessagePiece(qm::Msg::WriteFirstTrackFail)}, qm::MessagePiece(qm::Msg::Error),
                win::MB_OK);
    win::MessageBoxA(nullptr, "SetMode(13, 04 , false, true) Failed!", "error\xA3\xA1", win::MB_OK);
  };
  showFailure();  // once with memory, so that the system has what it keeps once
  seen = {};
  static Exhaustion* exhaustion;
  exhaustion = new Exhaustion;
  const bool exhausted = exhaustion->Exhausted();
  const bool noMemory = std::malloc(64) == nullptr;
  qm::ShowBox(nullptr, {qm::MessagePiece(qm::Msg::WriteFirstTrackFail)}, qm::MessagePiece(qm::Msg::Error),
              win::MB_OK);
  SeenBox first = seen;
  win::MessageBoxA(nullptr, "SetMode(13, 04 , false, true) Failed!", "error\xA3\xA1", win::MB_OK);
  delete exhaustion;
  ASSERT_TRUE(exhausted && noMemory);
  EXPECT_EQ(first.count, 1);
  EXPECT_STREQ(first.text, "Write first track fail!");
  EXPECT_STREQ(first.caption, "error\xEF\xBC\x81");
  EXPECT_EQ(seen.count, 2);
  EXPECT_STREQ(seen.text, "SetMode(13, 04 , false, true) Failed!");
  EXPECT_STREQ(seen.caption, "error\xEF\xBC\x81");
}

}  // namespace
