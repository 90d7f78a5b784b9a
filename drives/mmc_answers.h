// Fields of the MMC answers that the drive manager reads, at their byte offsets.
#ifndef QM_DRIVES_MMC_ANSWERS_H
#define QM_DRIVES_MMC_ANSWERS_H

#include <cstdint>

#include "device/recorder_device.h"
#include "package/bytes.h"

namespace qm::mmc {

using bytes::GetBe32;

// READ TRACK INFORMATION: the bytes read of the track information block, as the device's
// ReadTrackInfo reads them.
using ::qm::kTrackInfoLength;
constexpr std::uint32_t kTrackInfoTrackMode = 5;  // low 4 bits
constexpr std::uint32_t kTrackInfoStart = 8;
constexpr std::uint32_t kTrackInfoNextWritable = 12;
constexpr std::uint32_t kTrackInfoFreeBlocks = 16;
constexpr std::uint32_t kTrackInfoSize = 24;
constexpr std::uint32_t kIncompleteTrack = 255;  // the track that is open for writing
constexpr std::uint32_t kLastTrackNumber = 99;

// READ TOC/PMA/ATIP header: data length (2), then two numbers.
constexpr std::uint32_t kTocHeaderLength = 4;

// Format 0 (TOC): header byte 3 is the last track number; 8-byte descriptors with the
// track start address at byte 4.
constexpr std::uint32_t kTocFormat = 0;
constexpr std::uint32_t kTocLastTrack = 3;
constexpr std::uint32_t kTocDescriptorLength = 8;
constexpr std::uint32_t kTocDescriptorStart = 4;
constexpr std::uint32_t kTocLength = kTocHeaderLength + 100 * kTocDescriptorLength;  // 804

// Format 2 (full TOC): 11-byte descriptors, session number at byte 0 and point at byte 3.
constexpr std::uint32_t kFullTocFormat = 2;
constexpr std::uint32_t kFullTocDescriptorLength = 11;
constexpr std::uint32_t kFullTocSession = 0;
constexpr std::uint32_t kFullTocPoint = 3;
constexpr std::uint32_t kFullTocMaxDescriptors = 100;
constexpr std::uint32_t kFullTocLength = kTocHeaderLength + kFullTocMaxDescriptors * kFullTocDescriptorLength;  // 1104
constexpr std::uint8_t kPointFirstTrackOfSession = 0xA0;

}  // namespace qm::mmc

#endif
