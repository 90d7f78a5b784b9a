// Raw CD-ROM sectors per ECMA-130: sync pattern, header, EDC (clause 14.3) and the P and Q
// Reed-Solomon product code (Annex A), for Mode 1, Mode 2 Form 1 and Mode 2 Form 2.
#ifndef QM_VDRIVE_ECMA130_H
#define QM_VDRIVE_ECMA130_H

#include <cstddef>
#include <cstdint>

namespace qm::vdrive::ecma130 {

constexpr size_t kSectorSize = 2352;
constexpr size_t kSyncSize = 12;
constexpr size_t kHeaderOffset = 12;
constexpr size_t kSubheaderOffset = 16;
constexpr size_t kSubheaderSize = 8;
constexpr size_t kUserDataSize = 2048;                                   // Mode 1 and Mode 2 Form 1
constexpr size_t kForm2UserDataSize = 2324;                              // Mode 2 Form 2
constexpr size_t kMode2BlockSize = kSubheaderSize + kForm2UserDataSize;  // 2332
// Submode byte (subheader byte 2) bit 5: the sector is Form 2.
constexpr uint8_t kSubmodeForm2 = 0x20;
// Disc addresses count from the start of the first track's pre-gap, 150 blocks before LBA 0.
constexpr int64_t kMsfOffset = 150;
constexpr uint32_t kFramesPerSecond = 75;

struct Msf {
  uint8_t minute;
  uint8_t second;
  uint8_t frame;
};

// The disc address of a logical block: LBA + 150 in minutes, seconds, frames (binary).
Msf MsfOfLba(int64_t lba);
uint8_t Bcd(uint8_t value);

// The 32-bit EDC: CRC with P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bits taken
// least significant first, register starting at zero.
// Carry-less multiplication folds 64 bytes at a time where the processor has it.
uint32_t Edc(const uint8_t* data, size_t length);
// The same with the byte tables alone (eight bytes a step), whatever the processor.
uint32_t EdcByTables(const uint8_t* data, size_t length);

// Whether a raw sector starts with the sync pattern (a recorded sector does).
bool HasSync(const uint8_t* sector);
// Sync pattern and the header (BCD address of `lba`, then the mode byte).
void PutSyncAndHeader(uint8_t* sector, uint32_t lba, uint8_t mode);
// P parity (bytes 2076..2247) then Q parity (2248..2351) over bytes 12..2075.
void PutEcc(uint8_t* sector);

// A sector is made in two steps, which may run at different times: its content is placed
// (mode byte, sub-header, user data), then it is finished (sync, header, EDC, and the P and
// Q parity of Mode 1 and Form 1) by what the placed bytes say.
void PlaceMode1(uint8_t* sector, const uint8_t* userData);
// 2324 bytes of user data for a Form 2 sub-header, 2048 for Form 1.
void PlaceMode2(uint8_t* sector, const uint8_t* subheader, const uint8_t* userData);
void FinishSector(uint8_t* sector, uint32_t lba);

void EncodeMode1(uint8_t* sector, uint32_t lba, const uint8_t* userData);
// Form 1 or Form 2 whatever the sub-header's form bit (which is set to match).
void EncodeMode2Form1(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData);
void EncodeMode2Form2(uint8_t* sector, uint32_t lba, const uint8_t* subheader, const uint8_t* userData);
// A 2332-byte block (subheader + 2324 bytes) as Form 1 or Form 2 by its submode's form bit;
// a Form 1 block uses the first 2048 bytes after the subheader.
void EncodeMode2(uint8_t* sector, uint32_t lba, const uint8_t* block);

// The Q sub-channel of a block in a track, in mode 1 (ADR 1, ECMA-130 22.3.3): 12 bytes of
// control and ADR, track number, index, the time relative to the track's index 1 (counting
// down to zero through the pause before it), a zero byte and the block's absolute time,
// every number in BCD; then the CRC of those 10 bytes (x^16 + x^12 + x^5 + 1, register
// starting at zero), stored inverted as on the disc.
constexpr size_t kSubchannelQSize = 12;
struct QPosition {
  uint8_t control;
  uint8_t track;
  uint8_t index;
  uint32_t relativeFrames;
  int64_t lba;
};
void PutSubchannelQ(uint8_t* q, const QPosition& at);
uint16_t SubchannelCrc(const uint8_t* data, size_t length);

}  // namespace qm::vdrive::ecma130

#endif
