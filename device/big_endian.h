// Big-endian fields of MMC command blocks and answers, read and written byte by byte.
#ifndef QM_DEVICE_BIG_ENDIAN_H
#define QM_DEVICE_BIG_ENDIAN_H

#include <cstddef>
#include <cstdint>

namespace qm {

constexpr std::uint16_t GetBe16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

constexpr std::uint32_t GetBe32(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

// Writes the low `width` bytes of `value`, most significant first.
constexpr void PutBe(std::uint8_t* bytes, std::size_t offset, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace qm

#endif
