// The command block builder: explicit length, big-endian fields at their byte offsets,
// nothing written past the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/cdb.h"

namespace {

std::vector<std::uint8_t> BytesOf(const qm::Cdb& cdb) { return {cdb.Bytes(), cdb.Bytes() + 16}; }

TEST(CdbTest, FieldsAreBigEndianAtTheirOffsets) {
  qm::Cdb cdb = qm::Cdb(12).Op(0xBE).Byte(1, 0x04).Put16(2, 0x1234).Put24(4, 0xABCDEF).Put32(7, 0x01020304);
  EXPECT_EQ(cdb.Length(), 12);
  EXPECT_EQ(BytesOf(cdb), (std::vector<std::uint8_t>{0xBE, 0x04, 0x12, 0x34, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03,
                                                     0x04, 0, 0, 0, 0, 0}));
}

TEST(CdbTest, SettersTakeTheLowBytesOfTheirValue) {
  qm::Cdb cdb = qm::Cdb(10).Put16(0, 0xFFFF1234).Put24(2, 0xFF123456);
  EXPECT_EQ(BytesOf(cdb), (std::vector<std::uint8_t>{0x12, 0x34, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CdbTest, NothingIsWrittenPastTheLength) {
  qm::Cdb cdb = qm::Cdb(6).Op(0x12).Byte(5, 0x80).Byte(6, 0xFF).Put16(5, 0xAAAA).Put32(12, 0xFFFFFFFF).Byte(40, 1);
  EXPECT_EQ(cdb.Length(), 6);
  EXPECT_EQ(BytesOf(cdb), (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(qm::Cdb(200).Length(), 16);  // a block never claims more than it holds
  // An offset so large that offset + width wraps around still lands outside the block.
  const qm::Cdb wrapped = qm::Cdb(10).Byte(SIZE_MAX, 0xFF).Put32(SIZE_MAX - 1, 0xFFFFFFFF);
  EXPECT_EQ(BytesOf(wrapped), std::vector<std::uint8_t>(16, 0));
}

}  // namespace
