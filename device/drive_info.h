// The description of one drive: 278 bytes, packed.
#ifndef QM_DEVICE_DRIVE_INFO_H
#define QM_DEVICE_DRIVE_INFO_H

#include <cstdint>

namespace qm {

#pragma pack(push, 1)
struct DriveInfo {
  std::uint8_t letter;
  char name[255];  // vendor (8) + first 15 characters of the product, zero-terminated
  std::uint8_t readsCdR;
  std::uint8_t readsCdRw;
  std::uint8_t readsDvdR;
  std::uint8_t readsDvdRom;
  std::uint8_t readsDvdRam;
  std::uint8_t readsMethod2;
  std::uint8_t writesCdR;
  std::uint8_t writesCdRw;
  std::uint8_t writesDvdR;
  std::uint8_t writesDvdRam;
  std::uint8_t testWrite;
  std::uint16_t maxWriteSpeed;  // CD speed factors (1× = 176 kB/s), rounded down to even
  std::uint16_t currentWriteSpeed;
  std::uint16_t maxReadSpeed;
  std::uint16_t currentReadSpeed;
  std::uint8_t underrunProtection;
  std::uint16_t bufferSizeKB;
};
#pragma pack(pop)

static_assert(sizeof(DriveInfo) == 278);

// The speed that asks a drive for its fastest (MMC SET CD SPEED: 0xFFFF), for SetSpeed.
constexpr std::uint32_t kFastest = 0xFFFF;

// Media type numbers: MMC profile numbers.
constexpr std::uint32_t kMediaCdRom = 8;
constexpr std::uint32_t kMediaCdR = 9;
constexpr std::uint32_t kMediaCdRw = 10;
constexpr std::uint32_t kMediaDvdRom = 16;
constexpr std::uint32_t kMediaDvdR = 17;
constexpr std::uint32_t kMediaDvdRam = 18;
constexpr std::uint32_t kMediaDvdRwRestricted = 19;
constexpr std::uint32_t kMediaDvdRwSequential = 20;
constexpr std::uint32_t kMediaDvdPlusRw = 26;
constexpr std::uint32_t kMediaDvdPlusR = 27;
constexpr std::uint32_t kMediaUnknown = 255;

}  // namespace qm

#endif
