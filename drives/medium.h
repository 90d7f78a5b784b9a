// The description of the loaded medium that the drive manager's DescribeMedium fills: what
// the drive's answers (GET CONFIGURATION, READ DISC INFORMATION, READ TRACK INFORMATION, READ
// FORMAT CAPACITIES, the write parameters page) say, decoded once. Jobs and hosts decide from
// these fields, never from profile numbers or answer bytes. Fixed-width fields in a
// standard layout, so that a host written in C can use it (tests/abi/layout32.cpp).
#ifndef QM_DRIVES_MEDIUM_H
#define QM_DRIVES_MEDIUM_H

#include <cstdint>

namespace qm {

// Disc status (MMC READ DISC INFORMATION byte 2, bits 1–0).
constexpr std::uint8_t kMediumBlank = 0;
constexpr std::uint8_t kMediumAppendable = 1;  // incomplete: more can be recorded
constexpr std::uint8_t kMediumComplete = 2;    // finalized
constexpr std::uint8_t kMediumRandomAccess = 3;  // overwritable media that the drive reports as such
constexpr std::uint8_t kMediumStatusUnknown = 255;

// State of the last session (byte 2, bits 3–2).
constexpr std::uint8_t kSessionEmpty = 0;
constexpr std::uint8_t kSessionIncomplete = 1;
constexpr std::uint8_t kSessionDamaged = 2;
constexpr std::uint8_t kSessionComplete = 3;

// Tracks a disc holds at most (MMC: 1 to 99 on a CD), the room DescribeMedium's track list
// needs.
constexpr std::uint32_t kMediumMaxTracks = 99;

// One recorded or reserved track (READ TRACK INFORMATION).
struct MediumTrack {
  std::uint32_t number;
  std::uint32_t session;
  std::uint32_t start;         // first block
  std::uint32_t size;          // blocks, as the drive reports them
  std::uint32_t nextWritable;  // of an incomplete track; 0 otherwise
  std::uint32_t freeBlocks;
  std::uint8_t trackMode;  // control nibble (byte 5, low 4 bits)
  std::uint8_t dataMode;   // byte 6, low 4 bits
  std::uint8_t blank;      // nothing recorded in it
  std::uint8_t reserved;   // reserved: a track of its own even while blank
  std::uint8_t incomplete;  // being written: its next writable address lies inside it
  std::uint8_t padding[3];
};

struct MediumInfo {
  std::uint32_t profile;  // current profile; 0 with no medium, 255 when the drive does not tell
  char name[32];          // "CD-R", "DVD-RW (restricted overwrite)", "no medium", "unknown medium"
  std::uint8_t present;       // a medium is loaded
  std::uint8_t known;         // the package knows what the medium is
  std::uint8_t cd;
  std::uint8_t dvd;
  std::uint8_t recordable;    // the package can record on it
  std::uint8_t rewritable;    // erasable or overwritable
  std::uint8_t overwritable;  // written in place, no sessions to close (DVD-RW restricted overwrite, DVD+RW)
  std::uint8_t canTestWrite;  // the write parameters' test bit simulates a recording on it
  std::uint8_t canClose;      // can be closed so that nothing more is appended
  std::uint8_t blankable;     // BLANK erases it
  std::uint8_t formatsToErase;  // FORMAT UNIT (DVD+RW basic format) prepares or erases it
  std::uint8_t formatted;     // overwritable media: formatted and ready for writing
  std::uint8_t reservedTrack;  // recorded session-at-once into a reserved track (DVD-R, DVD-RW sequential)
  std::uint8_t eccBlocks;     // written in whole ECC blocks of 16 sectors
  std::uint8_t timeStamp;     // takes the DVD time stamp before recording
  std::uint8_t discStatus;    // kMediumBlank … kMediumRandomAccess, kMediumStatusUnknown
  std::uint8_t lastSession;   // kSessionEmpty … kSessionComplete
  std::uint8_t writable;      // a next writable address exists
  std::uint8_t holdsData;     // something is recorded: recording there would not start at block 0
  std::uint8_t closeFinalizes;  // closing with no next session finalizes it for players (DVD+R)
  std::uint32_t sessions;      // closed sessions, and the incomplete one
  std::uint32_t trackCount;    // recorded and reserved tracks (those DescribeMedium lists)
  std::int32_t nextWritable;   // −1 when nothing more can be written
  std::uint32_t nextSession;   // the session the next writable address belongs to
  std::uint32_t freeBlocks;    // blocks that can still be recorded
  std::uint32_t capacity;      // blocks the medium holds, as recorded plus free, or formatted
};

}  // namespace qm

#endif
