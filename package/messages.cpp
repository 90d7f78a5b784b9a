#include "package/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win.h"

namespace qm {
namespace {

// Built-in texts, code page 936 bytes.
// compat(MessagesTest.ShowMessageUsesTheActiveWindowAndTheFirstErrorCaption): the texts keep
// their original spelling and bytes; hosts match and translate them by these.
const char* const kBuiltInTexts[kMessageCount] = {
    "Not One Disk\xA3\xA1",
    "error\xA3\xA1",
    "Not Close Disk!",
    "Disk Format error!",
    "Disk is CD-RW and have data, Do you want delete it?",
    "Disk info!",
    "UNKNOW Disk type, Continue?",
    "The Disk have data, pleses insert blank disk!",
    "The Disk is finalize, pleses insert blank disk or not finalize disk!",
    "you are recall\xA3\xA1",
    "Erase Disk Fail\xA3\xA1",
    "Erase Disk Over, Disk can't ready\xA3\xA1",
    "Erase Disk Over, But can't Get Media Type",
    "Write first track fail!",
    "Write MPEG file fail!",
    "Close Session fail!",
    // 内存中没找到这个目录!
    "\xC4\xDA\xB4\xE6\xD6\xD0\xC3\xBB\xD5\xD2\xB5\xBD\xD5\xE2\xB8\xF6\xC4\xBF\xC2\xBC!",
    "Con not open file: ",
    // 找不到引导文件！
    "\xD5\xD2\xB2\xBB\xB5\xBD\xD2\xFD\xB5\xBC\xCE\xC4\xBC\xFE\xA3\xA1",
    // 不能打开引导文件！
    "\xB2\xBB\xC4\xDC\xB4\xF2\xBF\xAA\xD2\xFD\xB5\xBC\xCE\xC4\xBC\xFE\xA3\xA1",
    // 不能读取引导文件！
    "\xB2\xBB\xC4\xDC\xB6\xC1\xC8\xA1\xD2\xFD\xB5\xBC\xCE\xC4\xBC\xFE\xA3\xA1",
    // 设置模式失败！
    "\xC9\xE8\xD6\xC3\xC4\xA3\xCA\xBD\xCA\xA7\xB0\xDC\xA3\xA1",
    "invalid mpeg packet found!",
    "error\xA3\xA1",
    // 打开文件失败！
    "\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1",
    // 不能打开文件！
    "\xB2\xBB\xC4\xDC\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xA3\xA1",
};

// Key rule: "STR_" + length mod 256 (2 digits) + Σ i·byte[i−1] mod 65536 (4 digits).
void FormatKey(const char* text, char* key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
  std::uint32_t sum = 0;
  for (std::uint32_t i = 1; i <= length; ++i) sum += i * bytes[i - 1];
  std::snprintf(key, 12, "STR_%02X%04X", length % 256, sum % 65536);
}

std::uint32_t QM_CALL SetText(MessageString* record, const char* text) {
  std::free(record->replacementText);
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  record->replacementText = copy;
  if (copy == nullptr) return static_cast<std::uint32_t>(length);  // the built-in text stays in force
  std::size_t out = 0;
  for (std::size_t in = 0; in < length; ++in) {
    if (text[in] == '\\' && text[in + 1] == 'n') {
      copy[out++] = '\n';
      ++in;
    } else {
      copy[out++] = text[in];
    }
  }
  copy[out] = '\0';
  return static_cast<std::uint32_t>(length);
}

void QM_CALL GetKey(MessageString* record, char* buffer) { std::memcpy(buffer, record->key, 11); }

const char* QM_CALL GetText(MessageString* record) {
  return record->replacementText ? record->replacementText : record->defaultText;
}

const MessageStringOps kOperations = {SetText, GetKey, GetText};

struct MessageTable {
  MessageString records[kMessageCount];
  MessageString* head = nullptr;

  MessageTable() {
    for (int i = 0; i < kMessageCount; ++i) {
      MessageString& record = records[i];
      record.operations = &kOperations;
      record.next = nullptr;
      record.defaultText = kBuiltInTexts[i];
      record.replacementText = nullptr;
      FormatKey(record.defaultText, record.key);
      Append(&record);
    }
  }

  // Replacements are freed when the library unloads; the built-in texts are static.
  ~MessageTable() {
    for (MessageString& record : records) {
      std::free(record.replacementText);
      record.replacementText = nullptr;
      record.operations = nullptr;
    }
  }

  void Append(MessageString* record) {
    MessageString** link = &head;
    while (*link != nullptr) link = &(*link)->next;
    *link = record;
  }
};

MessageTable& Table() {
  static MessageTable table;
  return table;
}

// The list is complete when the library has loaded, before the host can connect.
[[maybe_unused]] const MessageTable& kBuiltAtLoad = Table();

}  // namespace

MessageString* MessageRecord(Msg which) { return &Table().records[static_cast<int>(which)]; }

const char* MessageText(Msg which) { return GetText(MessageRecord(which)); }

MessageString* MessageListHead() { return Table().head; }

win::BoxText MessagePiece(const MessageString* record) {
  if (record->replacementText != nullptr) return HostPiece(record->replacementText);
  return PackagePiece(record->defaultText);
}

win::BoxText MessagePiece(Msg which) { return MessagePiece(MessageRecord(which)); }

int ShowBox(win::HWND owner, std::initializer_list<win::BoxText> text, win::BoxText caption, win::UINT type) {
  return win::ShowMessageBox(owner, text.begin(), static_cast<int>(text.size()), caption, type);
}

int ShowMessage(const MessageString* record) {
  return ShowBox(win::GetActiveWindow(), {MessagePiece(record)}, MessagePiece(Msg::Error), win::MB_OK);
}

// The two pieces are shown one after the other, each in its own code page; nothing is joined
// on the heap.
namespace {

bool ShowErrorPieces(win::BoxText prefix, const char* detail) {
  ShowBox(win::GetActiveWindow(), {prefix, HostPiece(detail != nullptr ? detail : "")}, PackagePiece("Error"),
          win::MB_OK | win::MB_ICONERROR);
  return false;
}

}  // namespace

bool ShowError(const char* prefix, const char* detail) { return ShowErrorPieces(PackagePiece(prefix), detail); }

bool ShowError(Msg prefix, const char* detail) { return ShowErrorPieces(MessagePiece(prefix), detail); }

}  // namespace qm
