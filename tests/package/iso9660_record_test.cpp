// The one ISO 9660 directory-record writer both images use, against ECMA-119 9.1's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "package/iso9660_record.h"

namespace {

namespace iso9660 = qm::iso9660;

const std::uint8_t kDate[iso9660::kRecordDateBytes] = {126, 3, 14, 15, 9, 26, 0};

// Records as ECMA-119 9.1 lays them out: length, extended attribute length, extent and data
// length in both byte orders (7.3.3), the date (9.1.5), flags, unit size, gap, volume
// sequence number (7.2.3), identifier length and identifier, a padding byte after an even
// identifier (9.1.12), then the system-use area, written as zeros.
TEST(Iso9660RecordTest, RecordsStandAtEcma119Offsets) {
  const struct {
    const char* name;
    iso9660::DirectoryRecord record;
    std::vector<std::uint8_t> expected;
  } rows[] = {
      {"the root's self record",
       {"\0", 1, 20, 2048, kDate, iso9660::kDirectoryFlag},
       {34, 0, 20, 0, 0, 0, 0, 0, 0, 20, 0x00, 0x08, 0, 0, 0, 0, 0x08, 0x00,
        126, 3, 14, 15, 9, 26, 0, 0x02, 0, 0, 1, 0, 0, 1, 1, 0x00}},
      {"a file of an odd name and a system-use area",
       {"A.DAT;1", 7, 0x01020304, 0x0A0B0C0D, kDate, 0, 14},
       {54, 0, 4, 3, 2, 1, 1, 2, 3, 4, 0x0D, 0x0C, 0x0B, 0x0A, 0x0A, 0x0B, 0x0C, 0x0D,
        126, 3, 14, 15, 9, 26, 0, 0, 0, 0, 1, 0, 0, 1, 7, 'A', '.', 'D', 'A', 'T', ';', '1',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a directory of an even name, padded",
       {"EXT1", 4, 24, 2048, kDate, iso9660::kDirectoryFlag},
       {38, 0, 24, 0, 0, 0, 0, 0, 0, 24, 0x00, 0x08, 0, 0, 0, 0, 0x08, 0x00,
        126, 3, 14, 15, 9, 26, 0, 0x02, 0, 0, 1, 0, 0, 1, 4, 'E', 'X', 'T', '1', 0}},
  };
  for (const auto& row : rows) {
    std::vector<std::uint8_t> area(row.expected.size() + 4, 0xEE);
    EXPECT_EQ(iso9660::PutDirectoryRecord(area.data(), row.record), row.expected.size()) << row.name;
    EXPECT_EQ(std::vector<std::uint8_t>(area.begin(), area.begin() + row.expected.size()), row.expected) << row.name;
    EXPECT_EQ(area[row.expected.size()], 0xEE) << row.name << ": nothing past the record";
    EXPECT_EQ(iso9660::RecordLength(row.record), row.expected.size()) << row.name;
  }
}

}  // namespace
