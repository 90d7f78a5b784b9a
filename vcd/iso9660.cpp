#include "vcd/iso9660.h"

#include <cstdio>
#include <cstring>

#include "package/bytes.h"
#include "package/iso9660_record.h"

namespace qm::iso {
namespace {

using bytes::PutBoth16;
using bytes::PutBoth32;
using bytes::PutPadded;

// CD-XA system-use field: owner group and user 0, attributes 0x1555 (read and execute for
// owner, group and world; Mode 2 Form 2), signature "XA", file number, 5 reserved bytes.
void PutXaField(std::uint8_t* field, std::uint32_t fileNumber) {
  std::memset(field, 0, kXaFieldBytes);
  field[4] = 0x15;
  field[5] = 0x55;
  field[6] = 'X';
  field[7] = 'A';
  field[8] = static_cast<std::uint8_t>(fileNumber);
}

// ECMA-119 8.4.26.1: 16 digits YYYYMMDDHHMMSScc, then the offset from GMT.
void PutDescriptorDate(std::uint8_t* sector, std::size_t offset, const RecordingTime& time) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  bytes::PutText(sector, offset, digits, 16);
  sector[offset + 16] = 0;
}

}  // namespace

RecordingTime ToRecordingTime(std::time_t when) {
  RecordingTime time;
  if (const std::tm* utc = std::gmtime(&when)) {
    time.year = utc->tm_year + 1900;
    time.month = utc->tm_mon + 1;
    time.day = utc->tm_mday;
    time.hour = utc->tm_hour;
    time.minute = utc->tm_min;
    time.second = utc->tm_sec;
  }
  return time;
}

std::size_t RecordLength(const DirectoryRecord& record) {
  return iso9660::RecordLength(record.identifierLength, record.xaFileNumber > 0 ? kXaFieldBytes : 0);
}

// ECMA-119 9.1, with the CD-XA field as the system-use area.
bool AppendRecord(std::uint8_t* area, std::size_t capacity, std::size_t* fill, const DirectoryRecord& record,
                  const RecordingTime& time) {
  const std::size_t length = RecordLength(record);
  if (length > 255 || *fill + length > capacity) return false;
  const std::uint8_t date[iso9660::kRecordDateBytes] = {
      static_cast<std::uint8_t>(time.year - 1900), static_cast<std::uint8_t>(time.month),
      static_cast<std::uint8_t>(time.day),         static_cast<std::uint8_t>(time.hour),
      static_cast<std::uint8_t>(time.minute),      static_cast<std::uint8_t>(time.second),
      0};  // offset from GMT
  std::uint8_t* r = area + *fill;
  iso9660::PutDirectoryRecord(r, {record.identifier, record.identifierLength, record.extent, record.dataLength, date,
                                  record.directory ? iso9660::kDirectoryFlag : std::uint8_t{0},
                                  record.xaFileNumber > 0 ? kXaFieldBytes : 0});
  if (record.xaFileNumber > 0) PutXaField(r + length - kXaFieldBytes, record.xaFileNumber);
  *fill += length;
  return true;
}

DirectorySector::DirectorySector(std::uint8_t* sector, std::uint32_t ownSector, std::uint32_t parentSector,
                                 const RecordingTime& time)
    : bytes_(sector), time_(time) {
  std::memset(bytes_, 0, kSectorBytes);
  Add({"\0", 1, ownSector, kSectorBytes, true, 0});
  Add({"\1", 1, parentSector, kSectorBytes, true, 0});
}

bool DirectorySector::Add(const DirectoryRecord& record) {
  if (!AppendRecord(bytes_, kSectorBytes, &fill_, record, time_)) healthy_ = false;
  return healthy_;
}

bool DirectorySector::AddFile(const char* name, std::uint32_t extent, std::uint32_t dataLength,
                              std::uint32_t xaFileNumber) {
  return Add({name, std::strlen(name), extent, dataLength, false, xaFileNumber});
}

bool DirectorySector::AddDirectory(const char* name, std::uint32_t extent) {
  return Add({name, std::strlen(name), extent, kSectorBytes, true, 0});
}

// ECMA-119 9.4.
std::size_t PutPathTable(std::uint8_t* sector, const PathTableEntry* entries, std::size_t count, bool bigEndian) {
  std::memset(sector, 0, kSectorBytes);
  std::size_t fill = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const PathTableEntry& entry = entries[i];
    const std::size_t length = 8 + entry.identifierLength + entry.identifierLength % 2;
    if (entry.identifierLength > 255 || fill + length > kSectorBytes) return 0;
    std::uint8_t* e = sector + fill;
    e[0] = static_cast<std::uint8_t>(entry.identifierLength);
    e[1] = 0;  // extended attribute record length
    if (bigEndian) {
      bytes::PutBe32(e, 2, entry.sector);
      bytes::PutBe16(e, 6, 1);
    } else {
      bytes::PutLe32(e, 2, entry.sector);
      bytes::PutLe16(e, 6, 1);
    }
    std::memcpy(e + 8, entry.identifier, entry.identifierLength);
    fill += length;
  }
  return fill;
}

// ECMA-119 8.4, with the CD-XA signature at byte 1024 of the application use field.
bool PutPrimaryVolumeDescriptor(std::uint8_t* sector, std::uint32_t volumeSectors, std::uint32_t pathTableBytes,
                                std::uint32_t typeLSector, std::uint32_t typeMSector, std::uint32_t rootSector,
                                const RecordingTime& time) {
  std::memset(sector, 0, kSectorBytes);
  sector[0] = 1;
  bytes::PutText(sector, 1, "CD001", 5);
  sector[6] = 1;
  PutPadded(sector, 8, 32, "CD-RTOS CD-BRIDGE");
  PutPadded(sector, 40, 32, "Quorix");
  PutBoth32(sector, 80, volumeSectors);
  PutBoth16(sector, 120, 1);  // volume set size
  PutBoth16(sector, 124, 1);  // volume sequence number
  PutBoth16(sector, 128, kSectorBytes);
  PutBoth32(sector, 132, pathTableBytes);
  bytes::PutLe32(sector, 140, typeLSector);
  bytes::PutBe32(sector, 148, typeMSector);
  std::size_t rootFill = 0;
  if (!AppendRecord(sector + 156, kRootRecordBytes, &rootFill, {"\0", 1, rootSector, kSectorBytes, true, 0}, time) ||
      rootFill != kRootRecordBytes) {
    return false;
  }
  PutPadded(sector, 190, 128, "");  // volume set identifier
  PutPadded(sector, 318, 128, "");  // publisher
  PutPadded(sector, 446, 128, "");  // data preparer
  PutPadded(sector, 574, 128, "CDI/CDI_VCD.APP;1");
  PutPadded(sector, 702, 37, "");  // copyright file
  PutPadded(sector, 739, 37, "");  // abstract file
  PutPadded(sector, 776, 37, "");  // bibliographic file
  PutDescriptorDate(sector, 813, time);  // creation
  PutDescriptorDate(sector, 830, time);  // modification
  bytes::PutPadded(sector, 847, 16, "", '0');  // expiration: "0000000000000000", then 0
  sector[863] = 0;
  PutDescriptorDate(sector, 864, time);  // effective
  sector[881] = 1;                       // file structure version
  bytes::PutText(sector, 1024, "CD-XA001", 8);
  return true;
}

// ECMA-119 8.3.
void PutVolumeSetTerminator(std::uint8_t* sector) {
  std::memset(sector, 0, kSectorBytes);
  sector[0] = 0xFF;
  bytes::PutText(sector, 1, "CD001", 5);
  sector[6] = 1;
}

}  // namespace qm::iso
