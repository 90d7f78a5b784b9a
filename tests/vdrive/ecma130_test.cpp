// Raw sectors per ECMA-130, checked byte for byte against the sectors vcdimager writes.
#include "vdrive/ecma130.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/vdrive/vcd_fixture.h"

namespace {

using namespace qm::vdrive;
using mmc::Vcd;

TEST(Ecma130, Mode2SectorsEqualThoseOfVcdimager) {
  const auto& vcd = Vcd();
  ASSERT_TRUE(vcd.error.empty()) << vcd.error;
  ASSERT_GT(vcd.Sectors(), 600u);
  size_t form1 = 0, form2 = 0;
  uint8_t sector[ecma130::kSectorSize];
  for (size_t i = 0; i < vcd.Sectors(); ++i) {
    const uint8_t* reference = vcd.Sector(i);
    ASSERT_EQ(reference[15], 2) << "sector " << i << " is Mode 2";
    // The same sub-header and user data, encoded at the same address.
    ecma130::EncodeMode2(sector, static_cast<uint32_t>(i), reference + 16);
    ASSERT_EQ(std::memcmp(sector, reference, ecma130::kSectorSize), 0) << "sector " << i;
    (reference[18] & 0x20 ? form2 : form1)++;
  }
  EXPECT_GT(form1, 100u) << "the ISO 9660 track is Form 1";
  EXPECT_GT(form2, 100u) << "MPEG and the gaps are Form 2";
}

TEST(Ecma130, Form1ParityIgnoresTheHeader) {
  // The same Form 1 block at two addresses: only the header differs.
  const auto& vcd = Vcd();
  ASSERT_TRUE(vcd.error.empty()) << vcd.error;
  const uint8_t* reference = vcd.Sector(16);  // the primary volume descriptor
  ASSERT_EQ(reference[18] & 0x20, 0);
  uint8_t here[ecma130::kSectorSize], there[ecma130::kSectorSize];
  ecma130::EncodeMode2Form1(here, 16, reference + 16, reference + 24);
  ecma130::EncodeMode2Form1(there, 5000, reference + 16, reference + 24);
  EXPECT_NE(std::memcmp(here + 12, there + 12, 3), 0);
  EXPECT_EQ(std::memcmp(here + 15, there + 15, ecma130::kSectorSize - 15), 0);
}

TEST(Ecma130, HeaderCarriesTheBcdAddressPlusTwoSeconds) {
  struct Case {
    uint32_t lba;
    uint8_t m, s, f;
  } cases[] = {{0, 0x00, 0x02, 0x00}, {1052, 0x00, 0x16, 0x02}, {359849, 0x79, 0x59, 0x74}, {74, 0x00, 0x02, 0x74}};
  for (const Case& c : cases) {
    uint8_t sector[ecma130::kSectorSize];
    ecma130::PutSyncAndHeader(sector, c.lba, 2);
    EXPECT_EQ(sector[0], 0x00);
    EXPECT_EQ(sector[1], 0xFF);
    EXPECT_EQ(sector[10], 0xFF);
    EXPECT_EQ(sector[11], 0x00);
    EXPECT_EQ(sector[12], c.m) << c.lba;
    EXPECT_EQ(sector[13], c.s) << c.lba;
    EXPECT_EQ(sector[14], c.f) << c.lba;
    EXPECT_EQ(sector[15], 2);
  }
}

// ECMA-130 clause 14.3 bit by bit: the EDC is the remainder of the data times x^32 divided
// by P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bits taken least significant first.
uint32_t EdcBitByBit(const uint8_t* data, size_t length) {
  uint64_t remainder = 0;
  constexpr uint64_t kP = 0x18001801Bull;  // x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1
  for (size_t i = 0; i < length; ++i)
    for (int bit = 0; bit < 8; ++bit) {
      remainder = remainder << 1 | (data[i] >> bit & 1);
      if (remainder >> 32) remainder ^= kP;
    }
  for (int bit = 0; bit < 32; ++bit) {
    remainder <<= 1;
    if (remainder >> 32) remainder ^= kP;
  }
  // Stored least significant bit first: bit 31 - k of the remainder is bit k of the EDC.
  uint32_t edc = 0;
  for (int k = 0; k < 32; ++k) edc |= static_cast<uint32_t>(remainder >> (31 - k) & 1) << k;
  return edc;
}

TEST(Ecma130, EdcEqualsThePolynomialRemainderAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(2400 + 16);
  uint32_t state = 12345;
  for (uint8_t& byte : data) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  // Every sector length, lengths around the 16- and 64-byte folding steps, odd starts.
  const size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 200, 2056, 2064, 2332, 2399};
  for (size_t offset : {0, 1, 3, 8, 13})
    for (size_t length : lengths) {
      uint32_t expected = EdcBitByBit(data.data() + offset, length);
      EXPECT_EQ(ecma130::Edc(data.data() + offset, length), expected) << length << " bytes at " << offset;
      EXPECT_EQ(ecma130::EdcByTables(data.data() + offset, length), expected) << length << " bytes at " << offset;
    }
  // All ones shows a fault in the folding constants that random bytes could hide.
  std::vector<uint8_t> ones(2332, 0xFF);
  EXPECT_EQ(ecma130::Edc(ones.data(), ones.size()), EdcBitByBit(ones.data(), ones.size()));
}

TEST(Ecma130, Mode1ParityCheckEquationsHold) {
  // Mode 1 has no reference image here; check the product code's defining equations
  // instead: every P column and Q diagonal (with its two check symbols) sums to zero, and
  // so does its alpha-weighted sum, in GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
  auto times = [](uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
      if (b & 1) product ^= a;
      a = static_cast<uint8_t>((a << 1) ^ (a & 0x80 ? 0x1D : 0));
      b >>= 1;
    }
    return product;
  };
  auto power = [&](int n) {
    uint8_t v = 1;
    while (n-- > 0) v = times(v, 2);
    return v;
  };
  uint8_t user[2048];
  for (int i = 0; i < 2048; ++i) user[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t sector[ecma130::kSectorSize];
  ecma130::EncodeMode1(sector, 12345, user);
  const uint8_t* words = sector + 12;
  for (int plane = 0; plane < 2; ++plane) {
    for (int column = 0; column < 43; ++column) {
      uint8_t sum = 0, weighted = 0;
      for (int row = 0; row < 26; ++row) {
        uint8_t v = words[2 * (43 * row + column) + plane];
        sum ^= v;
        weighted ^= times(power(25 - row), v);
      }
      EXPECT_EQ(sum, 0);
      EXPECT_EQ(weighted, 0);
    }
    for (int diagonal = 0; diagonal < 26; ++diagonal) {
      uint8_t sum = 0, weighted = 0;
      for (int i = 0; i < 45; ++i) {
        int word = i < 43 ? (43 * diagonal + 44 * i) % 1118 : 1118 + 26 * (i - 43) + diagonal;
        uint8_t v = words[2 * word + plane];
        sum ^= v;
        weighted ^= times(power(44 - i), v);
      }
      EXPECT_EQ(sum, 0);
      EXPECT_EQ(weighted, 0);
    }
  }
  EXPECT_EQ(sector[15], 1);
  EXPECT_EQ(std::memcmp(sector + 16, user, 2048), 0);
  for (int i = 2068; i < 2076; ++i) EXPECT_EQ(sector[i], 0) << "intermediate field";
}

}  // namespace
