// The ISO 9660 directory record (ECMA-119 9.1), written at its byte offsets: one writer for
// the Video-CD's first track and the DVD bridge's ISO side. A record is 33 bytes, the file
// identifier and a padding byte when the identifier's length is even, then the system-use
// area the caller fills (the CD-XA field of a Video-CD's MPEG track). Self-contained:
// standard library and the byte helpers only.
#ifndef QM_PACKAGE_ISO9660_RECORD_H
#define QM_PACKAGE_ISO9660_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "package/bytes.h"

namespace qm::iso9660 {

constexpr std::size_t kRecordHeadBytes = 33;  // up to the file identifier
constexpr std::size_t kRecordDateBytes = 7;   // 9.1.5: years since 1900, month, day, hour, minute, second, zone
// File flags (9.1.6).
constexpr std::uint8_t kDirectoryFlag = 0x02;
constexpr std::uint8_t kMultiExtentFlag = 0x80;  // not the file's last record

struct DirectoryRecord {
  const char* identifier;  // not terminated: one byte 0x00 for ".", 0x01 for ".."
  std::size_t identifierLength;
  std::uint32_t extent;
  std::uint32_t dataLength;
  const std::uint8_t* date;  // kRecordDateBytes
  std::uint8_t flags;        // kDirectoryFlag, kMultiExtentFlag or 0
  std::size_t systemUseBytes = 0;
};

// 9.1.1: the record's length, even, with its system-use area.
constexpr std::size_t RecordLength(std::size_t identifierLength, std::size_t systemUseBytes = 0) {
  const std::size_t head = kRecordHeadBytes + identifierLength;
  return head + head % 2 + systemUseBytes;
}

inline std::size_t RecordLength(const DirectoryRecord& record) {
  return RecordLength(record.identifierLength, record.systemUseBytes);
}

// Writes `record` at `at`, its system-use area zero, and returns its length. The caller
// checks that it fits (and that the identifier has at most 222 bytes, 9.1.10 with 9.1.1).
inline std::size_t PutDirectoryRecord(std::uint8_t* at, const DirectoryRecord& record) {
  const std::size_t length = RecordLength(record);
  std::memset(at, 0, length);
  at[0] = static_cast<std::uint8_t>(length);
  at[1] = 0;                                    // extended attribute record length
  bytes::PutBoth32(at, 2, record.extent);       // location of extent
  bytes::PutBoth32(at, 10, record.dataLength);  // data length
  std::memcpy(at + 18, record.date, kRecordDateBytes);
  at[25] = record.flags;
  at[26] = 0;                   // file unit size
  at[27] = 0;                   // interleave gap size
  bytes::PutBoth16(at, 28, 1);  // volume sequence number
  at[32] = static_cast<std::uint8_t>(record.identifierLength);
  std::memcpy(at + 33, record.identifier, record.identifierLength);
  return length;
}

}  // namespace qm::iso9660

#endif
