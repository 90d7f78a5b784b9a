// Byte-level helpers for disc structures and MMC fields: little-, big- and both-endian puts and gets at a
// byte offset of a buffer (ISO 9660 7.2 and 7.3), padded text fields, and CD time codes
// (minutes, seconds, frames in BCD, 75 frames per second). Self-contained: standard
// library only, no other header of the package.
#ifndef QM_PACKAGE_BYTES_H
#define QM_PACKAGE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qm::bytes {

inline void PutLe16(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  buffer[offset] = static_cast<std::uint8_t>(value);
  buffer[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutBe16(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  buffer[offset] = static_cast<std::uint8_t>(value >> 8);
  buffer[offset + 1] = static_cast<std::uint8_t>(value);
}

inline void PutLe32(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  PutLe16(buffer, offset, value & 0xFFFF);
  PutLe16(buffer, offset + 2, value >> 16);
}

inline void PutBe32(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  PutBe16(buffer, offset, value >> 16);
  PutBe16(buffer, offset + 2, value & 0xFFFF);
}

// The low `width` bytes of `value`, most significant first (MMC command blocks).
inline void PutBe(std::uint8_t* buffer, std::size_t offset, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) buffer[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// ISO 9660 7.2.3: little-endian, then the same value big-endian (4 bytes).
inline void PutBoth16(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  PutLe16(buffer, offset, value);
  PutBe16(buffer, offset + 2, value);
}

// ISO 9660 7.3.3: little-endian, then the same value big-endian (8 bytes).
inline void PutBoth32(std::uint8_t* buffer, std::size_t offset, std::uint32_t value) {
  PutLe32(buffer, offset, value);
  PutBe32(buffer, offset + 4, value);
}

inline std::uint32_t GetLe16(const std::uint8_t* buffer, std::size_t offset) {
  return buffer[offset] | (std::uint32_t{buffer[offset + 1]} << 8);
}

inline std::uint32_t GetBe16(const std::uint8_t* buffer, std::size_t offset) {
  return (std::uint32_t{buffer[offset]} << 8) | buffer[offset + 1];
}

inline std::uint32_t GetLe32(const std::uint8_t* buffer, std::size_t offset) {
  return GetLe16(buffer, offset) | (GetLe16(buffer, offset + 2) << 16);
}

inline std::uint32_t GetBe32(const std::uint8_t* buffer, std::size_t offset) {
  return (GetBe16(buffer, offset) << 16) | GetBe16(buffer, offset + 2);
}

// Copies `text` (without its terminator) at `offset` and fills the rest of the `width`-byte
// field with `pad`; text longer than the field is cut at its width.
inline void PutPadded(std::uint8_t* buffer, std::size_t offset, std::size_t width, const char* text,
                      std::uint8_t pad = ' ') {
  std::size_t length = std::strlen(text);
  if (length > width) length = width;
  std::memcpy(buffer + offset, text, length);
  std::memset(buffer + offset + length, pad, width - length);
}

// Copies exactly `length` bytes of `text`.
inline void PutText(std::uint8_t* buffer, std::size_t offset, const char* text, std::size_t length) {
  std::memcpy(buffer + offset, text, length);
}

// Two BCD digits, high nibble tens. Defined for 0 to 99.
constexpr std::uint8_t ToBcd(std::uint32_t value) {
  return static_cast<std::uint8_t>(((value / 10 % 10) << 4) | (value % 10));
}

constexpr std::uint32_t FromBcd(std::uint8_t bcd) { return (bcd >> 4) * 10u + (bcd & 0x0F); }

constexpr std::uint32_t kFramesPerSecond = 75;
constexpr std::uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
// The disc address of the first sector of the program area is 00:02:00.
constexpr std::uint32_t kAddressOffset = 150;

// The time code of a sector count as three BCD bytes (minutes, seconds, frames). Counts
// below 100 minutes (450,000 sectors) are represented exactly.
inline void PutMsf(std::uint8_t* buffer, std::size_t offset, std::uint32_t sectors) {
  buffer[offset] = ToBcd(sectors / kFramesPerMinute);
  buffer[offset + 1] = ToBcd(sectors / kFramesPerSecond % 60);
  buffer[offset + 2] = ToBcd(sectors % kFramesPerSecond);
}

inline std::uint32_t GetMsf(const std::uint8_t* buffer, std::size_t offset) {
  return FromBcd(buffer[offset]) * kFramesPerMinute + FromBcd(buffer[offset + 1]) * kFramesPerSecond +
         FromBcd(buffer[offset + 2]);
}

}  // namespace qm::bytes

#endif
