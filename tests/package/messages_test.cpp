// The message records' operations and the two message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "package/messages.h"
#include "platform/control.h"

namespace {

// One captured message box. The strings are copies, so they can be checked after the sink has
// returned; owner is only compared, not followed.
struct Box {
  void* owner;
  std::string text;
  std::string caption;
  std::uint32_t flags;
};

std::vector<Box> boxes;

// The first argument goes unused because the results are collected in the file-wide list.
int RecordBox(void*, void* owner, const char* text, const char* caption, std::uint32_t flags) {
  boxes.push_back({owner, text, caption, flags});
  return 1;
}

class MessagesTest : public ::testing::Test {
 protected:
  // Message records outlive a test, so replacements left by the previous one are dropped here and
  // each test starts from the default texts.
  void SetUp() override {
    boxes.clear();
    qm_set_message_sink(RecordBox, nullptr);
    for (MessageString* m = qm::MessageListHead(); m; m = m->next) {
      std::free(m->replacementText);
      // Without this the next SetUp would free the same block again. Records with no replacement
      // need no check, as free accepts null.
      m->replacementText = nullptr;
    }
  }
  void TearDown() override {
    qm_set_message_sink(nullptr, nullptr);
    qm_set_active_window(nullptr);
  }
};

// For "Disk info!" the length 10 gives 0A, and the weighted sum 4756 gives 1294.
TEST_F(MessagesTest, KeyRuleOfTheExample) {
  // "abc": length 3, sum 1·97 + 2·98 + 3·99 = 590 = 0x024E. Checked through a record whose
  // text we know: "Disk info!" is 10 bytes.
  MessageString* record = qm::MessageRecord(qm::Msg::DiskInfo);
  // The key takes 10 characters and a terminator, so 12 bytes are enough.
  char key[12];
  record->operations->GetKey(record, key);
  EXPECT_STREQ(key, "STR_0A1294");
}

TEST_F(MessagesTest, SetTextTurnsBackslashNIntoALineFeed) {
  MessageString* record = qm::MessageRecord(qm::Msg::NotOneDisk);
  // The result counts the bytes passed in, not those stored: 5 + 2 + 6 + 1 = 14, while the stored
  // text has 13 because backslash and n became one byte. The final backslash has nothing after it
  // and stays.
  EXPECT_EQ(record->operations->SetText(record, "first\\nsecond\\"), 14u);
  EXPECT_STREQ(record->operations->GetText(record), "first\nsecond\\");
  // SetText has to run before GetText, which the conditional guarantees; a wrong count yields ""
  // and fails the comparison.
  EXPECT_STREQ(record->operations->SetText(record, "a\\tb") == 4 ? record->operations->GetText(record) : "",
               "a\\tb");
}

TEST_F(MessagesTest, ASecondSetTextReplacesTheFirst) {
  MessageString* record = qm::MessageRecord(qm::Msg::Recall);
  record->operations->SetText(record, "one");
  record->operations->SetText(record, "two");
  EXPECT_STREQ(qm::MessageText(qm::Msg::Recall), "two");
  // SetText leaves the default alone, which is what lets SetUp restore it by clearing the
  // replacement.
  EXPECT_STREQ(record->defaultText, "you are recall\xA3\xA1");
}

TEST_F(MessagesTest, ShowMessageUsesTheActiveWindowAndTheFirstErrorCaption) {
  int window = 0;
  qm_set_active_window(&window);
  // The caption comes from a different record, so this change must not show up in it.
  MessageString* second = qm::MessageRecord(qm::Msg::ScanError);
  second->operations->SetText(second, "not this caption");
  qm::ShowMessage(qm::MessageRecord(qm::Msg::Recall));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, &window);
  EXPECT_EQ(boxes[0].text, "you are recall！");
  EXPECT_EQ(boxes[0].caption, "error！");
  EXPECT_EQ(boxes[0].flags, 0u);
}

TEST_F(MessagesTest, ShowErrorJoinsPrefixAndDetailUnderError) {
  EXPECT_FALSE(qm::ShowError(qm::MessageText(qm::Msg::CannotOpenFile), "/tmp/a.mpg"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Con not open file: /tmp/a.mpg");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].flags, 0x10u);
}

TEST_F(MessagesTest, ChineseTextsReachTheSinkAsUtf8) {
  qm::ShowMessage(qm::MessageRecord(qm::Msg::OpenFileFailed));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "打开文件失败！");
}

TEST_F(MessagesTest, DefaultSinkWritesOneLineOnStandardError) {
  // A null sink brings back the default output, which writes caption, colon, text and line feed.
  qm_set_message_sink(nullptr, nullptr);
  testing::internal::CaptureStderr();
  qm::ShowMessage(qm::MessageRecord(qm::Msg::DirectoryNotFound));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error！: 内存中没找到这个目录!\n");
}

}  // namespace
