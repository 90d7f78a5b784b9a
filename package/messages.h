// The package's localizable messages: one list of 26 records handed to the host, whose
// texts the host may replace. Users read the effective text each time they show it.
#ifndef QM_PACKAGE_MESSAGES_H
#define QM_PACKAGE_MESSAGES_H

#include <cstdint>
#include <initializer_list>

#include "package/abi.h"
#include "platform/win_user.h"

namespace qm {

// Records in list order.
enum class Msg : int {
  NotOneDisk,          // "Not One Disk！"
  Error,               // "error！" — caption of ShowMessage and the recording job
  NotCloseDisk,        // "Not Close Disk!"
  DiskFormatError,     // "Disk Format error!"
  RewritableHasData,   // "Disk is CD-RW and have data, Do you want delete it?"
  DiskInfo,            // "Disk info!"
  UnknownDiskType,     // "UNKNOW Disk type, Continue?"
  DiskHasData,         // "The Disk have data, pleses insert blank disk!"
  DiskFinalized,       // "The Disk is finalize, pleses insert blank disk or not finalize disk!"
  Recall,              // "you are recall！"
  EraseFail,           // "Erase Disk Fail！"
  EraseNotReady,       // "Erase Disk Over, Disk can't ready！"
  EraseNoMediaType,    // "Erase Disk Over, But can't Get Media Type"
  WriteFirstTrackFail, // "Write first track fail!"
  WriteMpegFail,       // "Write MPEG file fail!"
  CloseSessionFail,    // "Close Session fail!"
  DirectoryNotFound,   // "内存中没找到这个目录!"
  CannotOpenFile,      // "Con not open file: " (with its trailing space)
  BootFileNotFound,    // "找不到引导文件！"
  BootFileNotOpened,   // "不能打开引导文件！"
  BootFileNotRead,     // "不能读取引导文件！"
  SetModeFailed,       // "设置模式失败！"
  InvalidMpegPacket,   // "invalid mpeg packet found!"
  ScanError,           // "error！" (second record) — caption of the image and scanner boxes
  OpenFileFailed,      // "打开文件失败！"
  CannotOpenFileDvd,   // "不能打开文件！"
};

constexpr int kMessageCount = 26;

MessageString* MessageRecord(Msg which);
// The effective text: the host's replacement, else the built-in text.
const char* MessageText(Msg which);
MessageString* MessageListHead();

// The effective text as a piece of a box, in the code page it is in: the host's for its
// replacement, the package's for the built-in text.
win::BoxText MessagePiece(Msg which);
win::BoxText MessagePiece(const MessageString* record);
// A text from the host — a file path, or a text made of one and ASCII words — as a piece
// of a box: the host's code page.
inline win::BoxText HostPiece(const char* text) { return {text, win::CP_ACP}; }
// The package's own text as a piece of a box.
inline win::BoxText PackagePiece(const char* text) { return {text, win::kPackageCodePage}; }

// A modal box: owner the active window, body the record's effective text, caption the
// effective text of the first "error！" record, OK only. Returns the box's answer.
int ShowMessage(const MessageString* record);
// A box with prefix + detail under the caption "Error" and the error icon; returns false.
// The prefix is the package's own text, or the effective text of a message (such as "Con not
// open file: "); the detail is from the host or the system (a path, a reason).
bool ShowError(const char* prefix, const char* detail);
bool ShowError(Msg prefix, const char* detail);
// A box of one or more pieces (the text) under `caption`, as MessageBoxA shows one.
int ShowBox(win::HWND owner, std::initializer_list<win::BoxText> text, win::BoxText caption, win::UINT type);

}  // namespace qm

#endif
