// Reading back a first-track image: sectors, directory records (ECMA-119 9.1) and path
// table entries (9.4), parsed here independently of the code that wrote them.
#ifndef QM_TESTS_VCD_IMAGE_TEST_SUPPORT_H
#define QM_TESTS_VCD_IMAGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace vcdtest {

struct Record {
  std::string id;  // "\0" self, "\1" parent
  std::uint32_t extent = 0;
  std::uint32_t size = 0;
  std::uint8_t flags = 0;
  std::size_t length = 0;
  std::vector<std::uint8_t> systemUse;
  std::vector<std::uint8_t> date;  // bytes 18–24
};

// Every record of a directory sector, checking the both-byte-order fields as it goes.
inline std::vector<Record> ReadDirectory(const std::uint8_t* sector) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < kSector && sector[at] != 0) {
    const std::uint8_t* r = sector + at;
    Record record;
    record.length = r[0];
    EXPECT_EQ(r[1], 0) << "extended attribute length";
    EXPECT_EQ(Le32(r + 2), Be32(r + 6)) << "extent in both byte orders";
    EXPECT_EQ(Le32(r + 10), Be32(r + 14)) << "size in both byte orders";
    EXPECT_EQ(Le16(r + 28), 1u);
    EXPECT_EQ(Be16(r + 30), 1u);
    record.extent = Le32(r + 2);
    record.size = Le32(r + 10);
    record.flags = r[25];
    record.date.assign(r + 18, r + 25);
    const std::size_t n = r[32];
    record.id.assign(reinterpret_cast<const char*>(r + 33), n);
    const std::size_t systemUse = 33 + n + (n % 2 == 0 ? 1 : 0);
    EXPECT_LE(systemUse, record.length);
    if (systemUse < record.length) record.systemUse.assign(r + systemUse, r + record.length);
    records.push_back(record);
    at += record.length;
  }
  for (std::size_t rest = at; rest < kSector; ++rest) {
    if (sector[rest] != 0) {
      ADD_FAILURE() << "bytes after the last record";
      break;
    }
  }
  return records;
}

struct PathEntry {
  std::string id;
  std::uint32_t sector;
  std::uint32_t parent;
};

inline std::vector<PathEntry> ReadPathTable(const std::uint8_t* table, std::size_t size, bool bigEndian) {
  std::vector<PathEntry> entries;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t* e = table + at;
    const std::size_t n = e[0];
    EXPECT_EQ(e[1], 0);
    PathEntry entry;
    entry.id.assign(reinterpret_cast<const char*>(e + 8), n);
    entry.sector = bigEndian ? Be32(e + 2) : Le32(e + 2);
    entry.parent = bigEndian ? Be16(e + 6) : Le16(e + 6);
    if (n % 2 != 0) {
      EXPECT_EQ(e[8 + n], 0) << "padding byte";
    }
    entries.push_back(entry);
    at += 8 + n + n % 2;
  }
  EXPECT_EQ(at, size);
  return entries;
}

// A file or directory as the tree tables list it.
struct Expected {
  std::string directory;  // "" for the root's own records
  std::string id;
  std::uint32_t extent;
  std::uint32_t size;
  bool isDirectory;
  int xaFileNumber;  // 0: no CD-XA field
};

inline bool AllZero(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace vcdtest

#endif
