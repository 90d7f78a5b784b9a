#include "recorder/ecma130.h"

#include <cstring>

#include "recorder/bytes.h"

namespace qm::recorder::ecma130 {
namespace {

// Reflected form of 0x8001801B, the EDC polynomial without its x^32 term.
constexpr uint32_t kEdcPolynomial = 0xD8018001u;
// GF(2^8) of the product code: x^8 + x^4 + x^3 + x^2 + 1, primitive element alpha = x.
constexpr unsigned kFieldPolynomial = 0x11D;

struct Tables {
  uint32_t crc[8][256];
  uint8_t timesAlpha[256];
  uint8_t overAlphaPlusOne[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? kEdcPolynomial : 0);
    t.crc[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      t.crc[k][i] = (t.crc[k - 1][i] >> 8) ^ t.crc[0][t.crc[k - 1][i] & 0xFF];
  for (unsigned x = 0; x < 256; ++x) {
    unsigned doubled = x << 1;
    if (doubled & 0x100) doubled ^= kFieldPolynomial;
    t.timesAlpha[x] = static_cast<uint8_t>(doubled);
  }
  // Multiplying by alpha + 1 is a bijection of the field; invert it.
  for (unsigned y = 0; y < 256; ++y) t.overAlphaPlusOne[y ^ t.timesAlpha[y]] = static_cast<uint8_t>(y);
  return t;
}

constexpr Tables kTables = MakeTables();

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The two check symbols (p, q) that complete a Reed-Solomon vector with check matrix
// [1 1 ... 1; a^(n-1) ... a 1], given S0 = sum of the data symbols and H = their
// Horner sum times a^2 (the weights of the data symbols). Then S0 + p + q = 0 and
// H + a.p + q = 0, so (a + 1).p = H + S0.
inline void CheckSymbols(uint8_t s0, uint8_t horner, uint8_t* p, uint8_t* q) {
  uint8_t weighted = kTables.timesAlpha[kTables.timesAlpha[horner]];
  *p = kTables.overAlphaPlusOne[weighted ^ s0];
  *q = static_cast<uint8_t>(s0 ^ *p);
}

// Annex A: the 2064 bytes from the header on are 1032 16-bit words; each byte plane (the
// words' first or second bytes) is coded separately. Word n of the P-code is in row n / 43,
// column n % 43 of a 24 x 43 matrix; each column gets two P symbols (words 1032 + column,
// 1075 + column). The Q-code runs along the 26 diagonals of the 26 x 43 matrix that the P
// symbols complete: diagonal Mq takes row (Mq + i) mod 26 of column i, that is word
// (43 Mq + 44 i) mod 1118, for i = 0..42; its Q symbols are words 1118 + Mq and 1144 + Mq.
constexpr unsigned kColumns = 43;
constexpr unsigned kPRows = 24;
constexpr unsigned kQDiagonals = 26;
constexpr unsigned kQWords = 1118;

void PutPParity(uint8_t* words) {
  for (unsigned plane = 0; plane < 2; ++plane) {
    for (unsigned column = 0; column < kColumns; ++column) {
      uint8_t s0 = 0, horner = 0;
      const uint8_t* symbol = words + 2 * column + plane;
      for (unsigned row = 0; row < kPRows; ++row, symbol += 2 * kColumns) {
        s0 ^= *symbol;
        horner = kTables.timesAlpha[horner] ^ *symbol;
      }
      CheckSymbols(s0, horner, &words[2 * (1032 + column) + plane], &words[2 * (1075 + column) + plane]);
    }
  }
}

void PutQParity(uint8_t* words) {
  for (unsigned plane = 0; plane < 2; ++plane) {
    for (unsigned diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
      uint8_t s0 = 0, horner = 0;
      unsigned word = kColumns * diagonal;
      for (unsigned i = 0; i < kColumns; ++i) {
        uint8_t symbol = words[2 * word + plane];
        s0 ^= symbol;
        horner = kTables.timesAlpha[horner] ^ symbol;
        word += kColumns + 1;
        if (word >= kQWords) word -= kQWords;
      }
      CheckSymbols(s0, horner, &words[2 * (kQWords + diagonal) + plane], &words[2 * (1144 + diagonal) + plane]);
    }
  }
}

constexpr uint8_t kSync[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

uint8_t Bcd(uint8_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

Msf MsfOfLba(int64_t lba) {
  int64_t address = lba + kMsfOffset;
  if (address < 0) address += 100 * 60 * kFramesPerSecond;  // lead-in addresses count back from 100:00:00
  Msf msf;
  msf.frame = static_cast<uint8_t>(address % kFramesPerSecond);
  msf.second = static_cast<uint8_t>(address / kFramesPerSecond % 60);
  msf.minute = static_cast<uint8_t>(address / (kFramesPerSecond * 60) % 100);
  return msf;
}

uint32_t Edc(const uint8_t* data, size_t length) {
  const auto& t = kTables.crc;
  uint32_t crc = 0;
  while (length >= 8) {
    uint32_t a = crc ^ Le32(data);
    uint32_t b = Le32(data + 4);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    data += 8;
    length -= 8;
  }
  while (length--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

void PutSyncAndHeader(uint8_t* sector, uint32_t lba, uint8_t mode) {
  std::memcpy(sector, kSync, kSyncSize);
  Msf msf = MsfOfLba(lba);
  sector[12] = Bcd(msf.minute);
  sector[13] = Bcd(msf.second);
  sector[14] = Bcd(msf.frame);
  sector[15] = mode;
}

void PutEcc(uint8_t* sector) {
  PutPParity(sector + kHeaderOffset);
  PutQParity(sector + kHeaderOffset);
}

void EncodeMode1(uint8_t* sector, uint32_t lba, const uint8_t* userData) {
  PutSyncAndHeader(sector, lba, 1);
  std::memcpy(sector + 16, userData, kUserDataSize);
  PutLe32(sector, 2064, Edc(sector, 2064));
  std::memset(sector + 2068, 0, 8);
  PutEcc(sector);
}

void EncodeMode2Form1(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData) {
  PutSyncAndHeader(sector, lba, 2);
  std::memcpy(sector + kSubheaderOffset, subheader, kSubheaderSize);
  std::memcpy(sector + 24, userData, kUserDataSize);
  PutLe32(sector, 2072, Edc(sector + kSubheaderOffset, 2072 - kSubheaderOffset));
  // Form 1 parity is computed as if the header were zero, so that it stays valid wherever
  // the sector is placed.
  uint8_t header[4];
  std::memcpy(header, sector + kHeaderOffset, 4);
  std::memset(sector + kHeaderOffset, 0, 4);
  PutEcc(sector);
  std::memcpy(sector + kHeaderOffset, header, 4);
}

void EncodeMode2Form2(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData) {
  PutSyncAndHeader(sector, lba, 2);
  std::memcpy(sector + kSubheaderOffset, subheader, kSubheaderSize);
  std::memcpy(sector + 24, userData, kForm2UserDataSize);
  PutLe32(sector, 2348, Edc(sector + kSubheaderOffset, 2348 - kSubheaderOffset));
}

void EncodeMode2(uint8_t* sector, uint32_t lba, const uint8_t* block) {
  if (block[2] & kSubmodeForm2)
    EncodeMode2Form2(sector, lba, block, block + kSubheaderSize);
  else
    EncodeMode2Form1(sector, lba, block, block + kSubheaderSize);
}

}  // namespace qm::recorder::ecma130
