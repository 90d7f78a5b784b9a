// Byte-buffer helpers for the wire and disc structures the recorder reads and writes: MMC
// fields are big-endian, the EDC of ECMA-130 is stored little-endian.
#ifndef QM_VDRIVE_BYTES_H
#define QM_VDRIVE_BYTES_H

#include <cstddef>
#include <cstdint>

namespace qm::vdrive {

inline void PutBe16(uint8_t* buffer, size_t offset, uint32_t value) {
  buffer[offset] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 1] = static_cast<uint8_t>(value);
}

inline void PutBe24(uint8_t* buffer, size_t offset, uint32_t value) {
  buffer[offset] = static_cast<uint8_t>(value >> 16);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 2] = static_cast<uint8_t>(value);
}

inline void PutBe32(uint8_t* buffer, size_t offset, uint32_t value) {
  buffer[offset] = static_cast<uint8_t>(value >> 24);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 16);
  buffer[offset + 2] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 3] = static_cast<uint8_t>(value);
}

inline void PutLe32(uint8_t* buffer, size_t offset, uint32_t value) {
  buffer[offset] = static_cast<uint8_t>(value);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
  buffer[offset + 2] = static_cast<uint8_t>(value >> 16);
  buffer[offset + 3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t GetBe16(const uint8_t* buffer, size_t offset) {
  return static_cast<uint32_t>(buffer[offset]) << 8 | buffer[offset + 1];
}

inline uint32_t GetBe24(const uint8_t* buffer, size_t offset) {
  return static_cast<uint32_t>(buffer[offset]) << 16 | static_cast<uint32_t>(buffer[offset + 1]) << 8 |
         buffer[offset + 2];
}

inline uint32_t GetBe32(const uint8_t* buffer, size_t offset) {
  return static_cast<uint32_t>(buffer[offset]) << 24 | static_cast<uint32_t>(buffer[offset + 1]) << 16 |
         static_cast<uint32_t>(buffer[offset + 2]) << 8 | buffer[offset + 3];
}

}  // namespace qm::vdrive

#endif
