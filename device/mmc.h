// MMC operation codes and mode page codes used by the recorder device.
#ifndef QM_DEVICE_MMC_H
#define QM_DEVICE_MMC_H

#include <cstdint>

namespace qm::mmc {

// Operation codes.
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReadFormatCapacities = 0x23;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kSynchronizeCache = 0x35;
constexpr std::uint8_t kReadTocPmaAtip = 0x43;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kReadDiscInformation = 0x51;
constexpr std::uint8_t kReadTrackInformation = 0x52;
constexpr std::uint8_t kReserveTrack = 0x53;
constexpr std::uint8_t kSendOpcInformation = 0x54;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kCloseTrackSession = 0x5B;
constexpr std::uint8_t kReadBufferCapacity = 0x5C;
constexpr std::uint8_t kBlank = 0xA1;
constexpr std::uint8_t kGetPerformance = 0xAC;
constexpr std::uint8_t kReadDvdStructure = 0xAD;
constexpr std::uint8_t kSetCdSpeed = 0xBB;
constexpr std::uint8_t kReadCd = 0xBE;
constexpr std::uint8_t kSendDvdStructure = 0xBF;

// Mode pages.
constexpr std::uint8_t kPageWriteParameters = 0x05;
constexpr std::uint8_t kPageCapabilities = 0x2A;

// The mode parameter header of MODE SENSE(10) / MODE SELECT(10): 8 bytes, medium type in
// byte 2, block descriptor length in bytes 6–7 (its low byte is the one read).
constexpr std::uint32_t kModeHeaderLength = 8;
constexpr std::uint32_t kModeHeaderMediumType = 2;
constexpr std::uint32_t kModeHeaderBlockDescriptorLength = 7;

// DVD structure formats.
constexpr std::uint8_t kDvdPhysicalFormat = 0x00;
constexpr std::uint8_t kDvdTimeStamp = 0x0F;

}  // namespace qm::mmc

#endif
