// A command descriptor block under construction: an explicit length (6, 10 or 12), the
// operation code in byte 0 and big-endian fields at their MMC byte offsets, so that each
// command reads like its row in the command table:
//
//   Cdb(10).Op(mmc::kModeSense10).Byte(2, mmc::kPageCapabilities).Byte(8, 128)
//
// Bytes not set stay 0. A field that would reach past the block's length is not written:
// the block never carries more than its length says.
#ifndef QM_DEVICE_CDB_H
#define QM_DEVICE_CDB_H

#include <cstddef>
#include <cstdint>

#include "package/bytes.h"

namespace qm {

class Cdb {
 public:
  static constexpr std::size_t kMaxLength = 16;

  constexpr explicit Cdb(std::uint8_t length) : length_(length <= kMaxLength ? length : kMaxLength) {}

  constexpr Cdb& Op(std::uint8_t code) { return Byte(0, code); }
  constexpr Cdb& Byte(std::size_t offset, std::uint8_t value) { return Put(offset, 1, value); }
  constexpr Cdb& Put16(std::size_t offset, std::uint32_t value) { return Put(offset, 2, value); }
  constexpr Cdb& Put24(std::size_t offset, std::uint32_t value) { return Put(offset, 3, value); }
  constexpr Cdb& Put32(std::size_t offset, std::uint32_t value) { return Put(offset, 4, value); }

  constexpr std::uint8_t Length() const { return length_; }
  constexpr const std::uint8_t* Bytes() const { return bytes_; }

 private:
  constexpr Cdb& Put(std::size_t offset, std::size_t width, std::uint32_t value) {
    if (Fits(offset, width)) bytes::PutBe(bytes_, offset, width, value);
    return *this;
  }

  // Written so that no offset, however large, wraps around into the block, and so that the
  // bound the compiler sees is the array's own.
  constexpr bool Fits(std::size_t offset, std::size_t width) const {
    return length_ <= kMaxLength && width <= length_ && offset <= length_ - width;
  }

  std::uint8_t bytes_[kMaxLength] = {};
  std::uint8_t length_;
};

}  // namespace qm

#endif
