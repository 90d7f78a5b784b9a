// The record format of recorder_commands_fuzz.cpp, shared with the seed maker: repeated
// records of
//   [CDB length − 6 (low 4 bits)] [direction % 3] [data length, 2 bytes big-endian]
//   [CDB bytes] [data bytes, for data-out]
// read until fewer than 4 bytes are left, 64 commands at most. The input's size modulo 4
// picks the blank medium loaded (kMedia). A first CDB byte that is one of the operation
// codes a recorder knows (kOperations) is sent as it is; any other below 0x80 picks one of
// them, so that most mutated commands still reach a handler.
#ifndef QM_FUZZ_RECORDER_COMMAND_RECORDS_H
#define QM_FUZZ_RECORDER_COMMAND_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "vdrive/virtual_recorder.h"

namespace qm::fuzz::recorder_commands {

constexpr std::size_t kMaxCommands = 64;
constexpr std::size_t kHeadBytes = 4;
constexpr std::uint32_t kMaxDataLength = 0xFFFF;

inline constexpr qm::vdrive::Medium kMedia[] = {qm::vdrive::Medium::CdR, qm::vdrive::Medium::CdRw,
                                                  qm::vdrive::Medium::DvdMinusR, qm::vdrive::Medium::DvdPlusRw};

inline constexpr std::uint8_t kOperations[] = {
    0x00, 0x03, 0x04, 0x12, 0x1B, 0x1E, 0x23, 0x25, 0x28, 0x2A, 0x2F, 0x35, 0x42, 0x43, 0x44, 0x46, 0x4A,
    0x51, 0x52, 0x53, 0x54, 0x55, 0x5A, 0x5B, 0x5C, 0x5D, 0xA1, 0xAC, 0xAD, 0xB6, 0xBB, 0xBE, 0xBF};

inline std::uint8_t Operation(std::uint8_t first) {
  if (first >= 0x80) return first;
  for (std::uint8_t known : kOperations)
    if (known == first) return first;
  return kOperations[first % sizeof kOperations];
}

// The index in kMedia of `medium`; -1 when the fuzz target never loads it.
inline int MediumIndex(qm::vdrive::Medium medium) {
  for (std::size_t i = 0; i < sizeof kMedia / sizeof kMedia[0]; ++i)
    if (kMedia[i] == medium) return static_cast<int>(i);
  return -1;
}

}  // namespace qm::fuzz::recorder_commands

#endif
