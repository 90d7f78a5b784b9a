// What a drive can do, whatever medium is loaded, as the drive manager's DescribeDrive
// decodes it from the drive's answers (drives/drive_model.cpp): the profiles it lists in
// GET CONFIGURATION with the ones its write features record, the write features themselves,
// its write speeds (GET PERFORMANCE, else the capabilities page) and its buffer. Hosts show
// these fields; none of them needs an MMC answer of its own. Fixed-width fields in a
// standard layout, so that a host written in C can use it (tests/abi/layout32.cpp).
#ifndef QM_DRIVES_DRIVE_CAPABILITIES_H
#define QM_DRIVES_DRIVE_CAPABILITIES_H

#include <cstdint>

namespace qm {

// Room of DriveCapabilities' lists.
constexpr std::uint32_t kDriveMaxProfiles = 32;
constexpr std::uint32_t kDriveMaxWriteSpeeds = 16;

// One profile (media type) the drive knows.
struct DriveProfile {
  std::uint32_t number;   // the MMC profile number
  char name[32];          // "DVD+R", "DVD-RW (sequential)", "DVD+R DL", "profile 0058h"
  std::uint8_t writes;    // one of the drive's write features records on it
  std::uint8_t current;   // the loaded medium is of this profile
  std::uint8_t padding[2];
};

struct DriveWriteSpeed {
  std::uint32_t kBytesPerSecond;  // 1 kB = 1,000 bytes
  std::uint32_t factorTenths;     // in tenths of the 1x of the family of speedMedium (48.0x: 480)
};

// Where the write speeds came from.
constexpr std::uint8_t kSpeedsUnknown = 0;
constexpr std::uint8_t kSpeedsFromPerformance = 1;   // GET PERFORMANCE's write speed descriptors
constexpr std::uint8_t kSpeedsFromCapabilities = 2;  // the capabilities page (mode page 2Ah)

// Where the buffer size came from.
constexpr std::uint8_t kBufferUnknown = 0;
constexpr std::uint8_t kBufferFromCapacity = 1;      // READ BUFFER CAPACITY (a medium is loaded)
constexpr std::uint8_t kBufferFromCapabilities = 2;  // the capabilities page's buffer size

// The family of 1x that the factors count in.
constexpr std::uint8_t kSpeedFamilyCd = 0;   // 176.4 kB/s
constexpr std::uint8_t kSpeedFamilyDvd = 1;  // 1,385 kB/s
constexpr std::uint8_t kSpeedFamilyBd = 2;   // 4,495.5 kB/s

struct DriveCapabilities {
  std::uint32_t profileCount;
  DriveProfile profiles[kDriveMaxProfiles];  // in the order the drive lists them
  std::uint8_t fromConfiguration;  // GET CONFIGURATION answered; else the capabilities page's bits
  // The write features the drive has (GET CONFIGURATION RT 0), whatever medium is loaded.
  std::uint8_t cdTrackAtOnce;          // 002Dh
  std::uint8_t cdSessionAtOnce;        // 002Eh, SAO bit
  std::uint8_t cdRaw;                  // 002Eh, raw or raw multi-session bit
  std::uint8_t cdTestWrite;            // test write bit of 002Dh or 002Eh
  std::uint8_t cdRwWrite;              // 0037h (CD-RW media write support), or the page's CD-RW write bit
  std::uint8_t dvdMinusWrite;          // 002Fh (DVD-R/-RW write)
  std::uint8_t dvdMinusRwWrite;        // 002Fh, DVD-RW bit
  std::uint8_t dvdMinusDualLayer;      // 002Fh, RDL bit
  std::uint8_t dvdMinusTestWrite;      // 002Fh, test write bit
  std::uint8_t incrementalStreaming;   // 0021h
  std::uint8_t restrictedOverwrite;    // 0026h or 002Ch (rigid)
  std::uint8_t dvdPlusRwWrite;         // 002Ah, write bit
  std::uint8_t dvdPlusRWrite;          // 002Bh, write bit
  std::uint8_t dvdPlusRwDualLayerWrite;  // 003Ah, write bit
  std::uint8_t dvdPlusRDualLayerWrite;   // 003Bh, write bit
  std::uint8_t bdWrite;                // 0041h
  std::uint8_t underrunProtection;     // BUF of a write feature, or the page's underrun bit
  std::uint8_t speedSource;            // kSpeeds…
  std::uint8_t speedFamily;            // kSpeedFamily…: of the loaded medium, CD without one
  std::uint32_t writeSpeedCount;
  DriveWriteSpeed writeSpeeds[kDriveMaxWriteSpeeds];  // fastest first
  std::uint8_t bufferSource;  // kBuffer…
  std::uint8_t padding[3];
  std::uint32_t bufferBytes;
};

}  // namespace qm

#endif
