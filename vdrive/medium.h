// What each medium is to an MMC drive: its profile, how it is recorded, what the physical
// format and the mode parameter header say about it, and its usual capacity.
#ifndef QM_VDRIVE_MEDIUM_H
#define QM_VDRIVE_MEDIUM_H

#include <cstdint>

#include "vdrive/virtual_recorder.h"

namespace qm::vdrive {

struct MediumTraits {
  Medium medium;
  uint16_t profile;
  bool cd;                   // CD family; otherwise DVD
  bool readOnly;             // pressed media
  bool sequential;           // recorded at the next writable address
  bool overwritable;         // recorded anywhere inside the recordable area once formatted
  bool erasable;             // the erasable bit of READ DISC INFORMATION
  bool blankable;            // BLANK erases it
  bool usesWriteParameters;  // the write parameters page governs its recording (MMC-5)
  bool testWrite;            // simulation is possible
  bool reservable;           // RESERVE TRACK applies
  int bookType;              // DVD physical format book type; -1 for CD
  uint8_t modeMediumType;    // medium-type byte of the mode parameter header
  uint32_t capacity;         // recordable blocks of the usual disc
};

const MediumTraits& TraitsOf(Medium medium);

// Whether the configured drive records on the medium.
bool ConfigWrites(const Config& config, Medium medium);

}  // namespace qm::vdrive

#endif
