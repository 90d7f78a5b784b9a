#include "vdrive/ecma130.h"

#include <cstring>

#include "vdrive/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_EDC_CARRYLESS 1
#endif

namespace qm::vdrive::ecma130 {
namespace {

// Reflected form of 0x8001801B, the EDC polynomial without its x^32 term.
constexpr uint32_t kEdcPolynomial = 0xD8018001u;
constexpr uint64_t kEdcPolynomialFull = 0x18001801Bull;  // with x^32, bits not reflected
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
    for (uint32_t i = 0; i < 256; ++i) t.crc[k][i] = (t.crc[k - 1][i] >> 8) ^ t.crc[0][t.crc[k - 1][i] & 0xFF];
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

// x^n mod P, bit-reflected into 32 bits and shifted left once: the form in which a
// carry-less product of reflected operands needs it (the product comes out one bit short).
constexpr uint64_t FoldConstant(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= kEdcPolynomialFull;
  }
  uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (r >> bit & 1) reflected |= uint64_t{1} << (31 - bit);
  return reflected << 1;
}

// Folding a 128-bit remainder forward by d bits multiplies its first (low, higher-degree)
// half by x^(d+32) and its second half by x^(d-32), modulo P.
constexpr uint64_t kFold512Low = FoldConstant(512 + 32), kFold512High = FoldConstant(512 - 32);
constexpr uint64_t kFold128Low = FoldConstant(128 + 32), kFold128High = FoldConstant(128 - 32);

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t ContinueEdc(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& t = kTables.crc;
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

#ifdef QM_EDC_CARRYLESS
// The CRC register is linear: folding 16-byte blocks forward with carry-less products
// keeps a 128-bit value whose EDC equals that of everything folded so far; the tables
// then take that value and the last bytes. Four blocks are folded side by side.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00), _mm_clmulepi64_si128(x, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// Length at least 64.
__attribute__((target("pclmul,sse2"))) uint32_t EdcCarryless(const uint8_t* data, size_t length) {
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i x0 = Load(data), x1 = Load(data + 16), x2 = Load(data + 32), x3 = Load(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x0 = _mm_xor_si128(Fold(x0, by512), Load(data));
    x1 = _mm_xor_si128(Fold(x1, by512), Load(data + 16));
    x2 = _mm_xor_si128(Fold(x2, by512), Load(data + 32));
    x3 = _mm_xor_si128(Fold(x3, by512), Load(data + 48));
  }
  __m128i x = _mm_xor_si128(Fold(x0, by128), x1);
  x = _mm_xor_si128(Fold(x, by128), x2);
  x = _mm_xor_si128(Fold(x, by128), x3);
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(Fold(x, by128), Load(data));
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return ContinueEdc(ContinueEdc(0, folded, sizeof folded), data, length);
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

// Annex A: the 2064 bytes from the header on are 1032 16-bit words; each byte plane (the
// words' first or second bytes) is coded separately. Word n of the P-code is in row n / 43,
// column n % 43 of a 24 x 43 matrix; each column gets two P symbols (words 1032 + column,
// 1075 + column). The Q-code runs along the 26 diagonals of the 26 x 43 matrix that the P
// symbols complete: diagonal Mq takes row (Mq + i) mod 26 of column i, that is word
// (43 Mq + 44 i) mod 1118, for i = 0..42; its Q symbols are words 1118 + Mq and 1144 + Mq.
//
// Each vector V of n symbols satisfies sum V_i = 0 and sum a^(n-1-i) V_i = 0. With S0 the
// sum of the data symbols and H their Horner sum (H <- H.a + V_i) taken over the data and
// then two more steps, the check symbols are p = (H + S0) / (a + 1) and q = S0 + p.
//
// All vectors of one code advance together, eight symbols per 64-bit lane: the P vectors'
// symbols of one row are 86 consecutive bytes, the Q vectors' symbols of one step are
// gathered from their diagonals.
constexpr unsigned kColumns = 43;
constexpr unsigned kPRows = 24;
constexpr unsigned kPVectors = 2 * kColumns;  // both byte planes
constexpr unsigned kQDiagonals = 26;
constexpr unsigned kQVectors = 2 * kQDiagonals;
constexpr unsigned kQWords = 1118;
constexpr unsigned kPLanes = (kPVectors + 7) / 8;
constexpr unsigned kQLanes = (kQVectors + 7) / 8;

// Every byte of a lane times a.
inline uint64_t TimesAlpha(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t high = x & kHigh;
  return ((x ^ high) << 1) ^ ((high >> 7) * (kFieldPolynomial & 0xFF));
}

template <unsigned Lanes>
struct Vectors {
  uint64_t sum[Lanes] = {};
  uint64_t horner[Lanes] = {};

  void Add(const uint8_t* symbols) {
    for (unsigned k = 0; k < Lanes; ++k) {
      uint64_t v;
      std::memcpy(&v, symbols + 8 * k, 8);
      sum[k] ^= v;
      horner[k] = TimesAlpha(horner[k]) ^ v;
    }
  }

  // The first check symbols to `p`, the second to `q`, `count` vectors.
  void Finish(unsigned count, uint8_t* p, uint8_t* q) const {
    uint8_t s0[8 * Lanes], weighted[8 * Lanes];
    for (unsigned k = 0; k < Lanes; ++k) {
      uint64_t w = TimesAlpha(TimesAlpha(horner[k]));
      std::memcpy(s0 + 8 * k, &sum[k], 8);
      std::memcpy(weighted + 8 * k, &w, 8);
    }
    for (unsigned i = 0; i < count; ++i) {
      p[i] = kTables.overAlphaPlusOne[weighted[i] ^ s0[i]];
      q[i] = static_cast<uint8_t>(s0[i] ^ p[i]);
    }
  }
};

void PutPParity(uint8_t* words) {
  Vectors<kPLanes> vectors;
  uint8_t row[8 * kPLanes] = {};
  for (unsigned r = 0; r < kPRows; ++r) {
    std::memcpy(row, words + r * kPVectors, kPVectors);
    vectors.Add(row);
  }
  vectors.Finish(kPVectors, words + 2 * 1032, words + 2 * 1075);
}

void PutQParity(uint8_t* words) {
  Vectors<kQLanes> vectors;
  uint8_t step[8 * kQLanes] = {};
  for (unsigned i = 0; i < kColumns; ++i) {
    unsigned word = 44 * i % kQWords;
    for (unsigned diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
      std::memcpy(step + 2 * diagonal, words + 2 * word, 2);
      word += kColumns;
      if (word >= kQWords) word -= kQWords;
    }
    vectors.Add(step);
  }
  vectors.Finish(kQVectors, words + 2 * kQWords, words + 2 * 1144);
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
#ifdef QM_EDC_CARRYLESS
  if (length >= 64 && HasCarrylessMultiply()) return EdcCarryless(data, length);
#endif
  return ContinueEdc(0, data, length);
}

uint32_t EdcByTables(const uint8_t* data, size_t length) { return ContinueEdc(0, data, length); }

bool HasSync(const uint8_t* sector) { return std::memcmp(sector, kSync, kSyncSize) == 0; }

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

void FinishSector(uint8_t* sector, uint32_t lba) {
  uint8_t mode = sector[15];
  PutSyncAndHeader(sector, lba, mode);
  if (mode == 1) {
    PutLe32(sector, 2064, Edc(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    PutEcc(sector);
  } else if (sector[kSubheaderOffset + 2] & kSubmodeForm2) {
    PutLe32(sector, 2348, Edc(sector + kSubheaderOffset, 2348 - kSubheaderOffset));
  } else {
    PutLe32(sector, 2072, Edc(sector + kSubheaderOffset, 2072 - kSubheaderOffset));
    // Form 1 parity is computed as if the header were zero, so that it stays valid wherever
    // the sector is placed.
    uint8_t header[4];
    std::memcpy(header, sector + kHeaderOffset, 4);
    std::memset(sector + kHeaderOffset, 0, 4);
    PutEcc(sector);
    std::memcpy(sector + kHeaderOffset, header, 4);
  }
}

void PlaceMode1(uint8_t* sector, const uint8_t* userData) {
  sector[15] = 1;
  std::memcpy(sector + 16, userData, kUserDataSize);
}

void PlaceMode2(uint8_t* sector, const uint8_t* subheader, const uint8_t* userData) {
  sector[15] = 2;
  std::memcpy(sector + kSubheaderOffset, subheader, kSubheaderSize);
  size_t length = subheader[2] & kSubmodeForm2 ? kForm2UserDataSize : kUserDataSize;
  std::memcpy(sector + kSubheaderOffset + kSubheaderSize, userData, length);
}

void EncodeMode1(uint8_t* sector, uint32_t lba, const uint8_t* userData) {
  PlaceMode1(sector, userData);
  FinishSector(sector, lba);
}

void EncodeMode2Form1(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData) {
  uint8_t form1[kSubheaderSize];
  std::memcpy(form1, subheader, kSubheaderSize);
  form1[2] &= static_cast<uint8_t>(~kSubmodeForm2);
  form1[6] &= static_cast<uint8_t>(~kSubmodeForm2);
  PlaceMode2(sector, form1, userData);
  FinishSector(sector, lba);
}

void EncodeMode2Form2(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData) {
  uint8_t form2[kSubheaderSize];
  std::memcpy(form2, subheader, kSubheaderSize);
  form2[2] |= kSubmodeForm2;
  form2[6] |= kSubmodeForm2;
  PlaceMode2(sector, form2, userData);
  FinishSector(sector, lba);
}

void EncodeMode2(uint8_t* sector, uint32_t lba, const uint8_t* block) {
  PlaceMode2(sector, block, block + kSubheaderSize);
  FinishSector(sector, lba);
}

uint16_t SubchannelCrc(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

void PutSubchannelQ(uint8_t* q, const QPosition& at) {
  constexpr uint8_t kAdrPosition = 1;
  uint32_t relative = at.relativeFrames;
  Msf absolute = MsfOfLba(at.lba);
  q[0] = static_cast<uint8_t>(at.control << 4 | kAdrPosition);
  q[1] = Bcd(at.track);
  q[2] = Bcd(at.index);
  q[3] = Bcd(static_cast<uint8_t>(relative / (kFramesPerSecond * 60)));
  q[4] = Bcd(static_cast<uint8_t>(relative / kFramesPerSecond % 60));
  q[5] = Bcd(static_cast<uint8_t>(relative % kFramesPerSecond));
  q[6] = 0;
  q[7] = Bcd(absolute.minute);
  q[8] = Bcd(absolute.second);
  q[9] = Bcd(absolute.frame);
  uint16_t crc = static_cast<uint16_t>(~SubchannelCrc(q, 10));
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

}  // namespace qm::vdrive::ecma130
