// What each MMC profile (media type number) is: one table for the device's classifications
// (the DVD book type, the CD codes of the mode parameter header) and for the drive manager's
// medium model. Nothing else in the package lists profiles.
#ifndef QM_DEVICE_MEDIA_PROFILES_H
#define QM_DEVICE_MEDIA_PROFILES_H

#include <cstdint>

#include "device/drive_info.h"

namespace qm {

// What a medium of the profile can be asked to do.
enum ProfileTrait : std::uint32_t {
  kTraitCd = 1u << 0,
  kTraitDvd = 1u << 1,
  kTraitRecordable = 1u << 2,
  kTraitRewritable = 1u << 3,
  kTraitOverwritable = 1u << 4,  // written in place, no sessions to close (restricted overwrite, DVD+RW)
  kTraitTestWrite = 1u << 5,     // the write parameters' test bit simulates a recording
  kTraitClosable = 1u << 6,      // a session or disc can be closed so that nothing is appended
  kTraitBlankable = 1u << 7,     // BLANK erases it
  kTraitFormatted = 1u << 8,     // FORMAT UNIT (DVD+RW basic format) prepares or erases it
  kTraitReservedTrack = 1u << 9, // recorded session-at-once into a reserved track
  kTraitEccBlocks = 1u << 10,    // written in whole ECC blocks of 16 sectors
  kTraitTimeStamp = 1u << 11,    // takes the DVD time stamp before recording
  kTraitFinalizedByClose = 1u << 12,  // closed for players by CLOSE TRACK/SESSION's finalize function
  kTraitDvdMinus = 1u << 13,     // of the DVD-R family (DVD-R, DVD-RW)
  kTraitDvdPlus = 1u << 14,      // of the DVD+R family (DVD+R, DVD+RW)
};

struct MediaProfile {
  std::uint32_t profile;
  std::int32_t bookType;  // DVD physical format book type that names it; −1 none
  const char* name;
  std::uint32_t traits;
};

inline constexpr MediaProfile kMediaProfiles[] = {
    {kMediaCdRom, -1, "CD-ROM", kTraitCd},
    {kMediaCdR, -1, "CD-R", kTraitCd | kTraitRecordable | kTraitTestWrite | kTraitClosable},
    {kMediaCdRw, -1, "CD-RW",
     kTraitCd | kTraitRecordable | kTraitRewritable | kTraitTestWrite | kTraitClosable | kTraitBlankable},
    {kMediaDvdRom, 0, "DVD-ROM", kTraitDvd},
    {kMediaDvdR, 2, "DVD-R", kTraitDvd | kTraitDvdMinus | kTraitRecordable | kTraitTestWrite | kTraitClosable | kTraitReservedTrack},
    {kMediaDvdRam, 1, "DVD-RAM", kTraitDvd | kTraitRecordable | kTraitRewritable | kTraitOverwritable},
    {kMediaDvdRwRestricted, 3, "DVD-RW (restricted overwrite)",
     kTraitDvd | kTraitDvdMinus | kTraitRecordable | kTraitRewritable | kTraitOverwritable | kTraitBlankable | kTraitEccBlocks |
         kTraitTimeStamp},
    {kMediaDvdRwSequential, -1, "DVD-RW (sequential)",
     kTraitDvd | kTraitDvdMinus | kTraitRecordable | kTraitRewritable | kTraitTestWrite | kTraitClosable | kTraitBlankable |
         kTraitReservedTrack},
    {kMediaDvdPlusRw, 9, "DVD+RW", kTraitDvd | kTraitDvdPlus | kTraitRecordable | kTraitRewritable | kTraitOverwritable | kTraitFormatted},
    {kMediaDvdPlusR, 10, "DVD+R", kTraitDvd | kTraitDvdPlus | kTraitRecordable | kTraitClosable | kTraitFinalizedByClose},
};

// The row of `profile`; null for a profile the package does not know.
constexpr const MediaProfile* FindMediaProfile(std::uint32_t profile) {
  for (const MediaProfile& row : kMediaProfiles)
    if (row.profile == profile) return &row;
  return nullptr;
}

constexpr bool ProfileHas(std::uint32_t profile, std::uint32_t trait) {
  const MediaProfile* row = FindMediaProfile(profile);
  return row != nullptr && (row->traits & trait) != 0;
}

// Names of the profiles a drive may list that the package records on none of (MMC-5
// table 89), for describing the drive.
struct ProfileName {
  std::uint32_t profile;
  const char* name;
};

inline constexpr ProfileName kOtherProfileNames[] = {
    {0x0001, "non-removable disk"},
    {0x0002, "removable disk"},
    {0x0003, "MO erasable"},
    {0x0004, "optical write once"},
    {0x0005, "AS-MO"},
    {0x0015, "DVD-R DL (sequential)"},
    {0x0016, "DVD-R DL (layer jump)"},
    {0x0017, "DVD-RW DL"},
    {0x0018, "DVD-Download"},
    {0x002A, "DVD+RW DL"},
    {0x002B, "DVD+R DL"},
    {0x0040, "BD-ROM"},
    {0x0041, "BD-R (sequential)"},
    {0x0042, "BD-R (random)"},
    {0x0043, "BD-RE"},
    {0x0050, "HD DVD-ROM"},
    {0x0051, "HD DVD-R"},
    {0x0052, "HD DVD-RAM"},
    {0x0053, "HD DVD-RW"},
    {0x0058, "HD DVD-R DL"},
    {0x005A, "HD DVD-RW DL"},
};

// The name of any profile a drive lists; null for a number MMC gives none.
constexpr const char* NameOfProfile(std::uint32_t profile) {
  if (const MediaProfile* row = FindMediaProfile(profile)) return row->name;
  for (const ProfileName& row : kOtherProfileNames)
    if (row.profile == profile) return row.name;
  return nullptr;
}

// The media type that a DVD book type names, kMediaUnknown for any other.
constexpr std::uint32_t MediaTypeOfBookType(std::uint32_t bookType) {
  for (const MediaProfile& row : kMediaProfiles)
    if (row.bookType >= 0 && static_cast<std::uint32_t>(row.bookType) == bookType) return row.profile;
  return kMediaUnknown;
}

// The CD that a medium type code of the mode parameter header names (0–8 CD-ROM, 16–24
// CD-R, 32–40 CD-RW), kMediaUnknown for any other.
constexpr std::uint32_t MediaTypeOfModeHeader(std::int8_t mediumType) {
  if (mediumType >= 0 && mediumType <= 8) return kMediaCdRom;
  if (mediumType >= 16 && mediumType <= 24) return kMediaCdR;
  if (mediumType >= 32 && mediumType <= 40) return kMediaCdRw;
  return kMediaUnknown;
}

}  // namespace qm

#endif
