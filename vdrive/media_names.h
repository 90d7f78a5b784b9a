// The names of the media: what `qmburn --media` and `qmvr new --media` take, what a disc's
// state file records and what `qmvr info` shows. Both command lines read this one list, so
// that a name means the same medium to each of them.
#ifndef QM_VDRIVE_MEDIA_NAMES_H
#define QM_VDRIVE_MEDIA_NAMES_H

#include <optional>
#include <string>
#include <string_view>

#include "vdrive/virtual_recorder.h"

namespace qm::vdrive {

enum class MediumFamily : uint8_t { Cd, Dvd };

struct NamedMedium {
  const char* name;    // as --media takes it and the state file records it
  Medium medium;
  const char* title;   // as a person reads it
  bool blank;          // a new virtual disc is made of it (a recordable medium)
  MediumFamily family;
};

// clang-format off
inline constexpr NamedMedium kNamedMedia[] = {
  // The blank media, in the order the usage texts list them.
  {"cd-r",      Medium::CdR,                           "CD-R",                          true,  MediumFamily::Cd},
  {"cd-rw",     Medium::CdRw,                          "CD-RW",                         true,  MediumFamily::Cd},
  {"dvd-r",     Medium::DvdMinusR,                     "DVD-R",                         true,  MediumFamily::Dvd},
  {"dvd-rw",    Medium::DvdMinusRwSequential,          "DVD-RW (sequential)",           true,  MediumFamily::Dvd},
  {"dvd-rw-ro", Medium::DvdMinusRwRestrictedOverwrite, "DVD-RW (restricted overwrite)", true,  MediumFamily::Dvd},
  {"dvd+r",     Medium::DvdPlusR,                      "DVD+R",                         true,  MediumFamily::Dvd},
  {"dvd+rw",    Medium::DvdPlusRw,                     "DVD+RW",                        true,  MediumFamily::Dvd},
  // Media a disc of the recorder may be, but no one records onto.
  {"cd-rom",    Medium::CdRom,                         "CD-ROM",                        false, MediumFamily::Cd},
  {"dvd-rom",   Medium::DvdRom,                        "DVD-ROM",                       false, MediumFamily::Dvd},
  {"dvd-ram",   Medium::DvdRam,                        "DVD-RAM",                       false, MediumFamily::Dvd},
  {"none",      Medium::None,                          "no disc",                       false, MediumFamily::Cd},
};
// clang-format on

// Names that a command line once took, each with the one to give now. A state file never
// held them, so they are refused with the new name rather than taken.
struct RenamedMedium {
  const char* name;
  const char* now;
};
inline constexpr RenamedMedium kRenamedMedia[] = {
    {"dvd-rw-sequential", "dvd-rw"},
};

// The blank medium named so, of the family (of either without one), if any.
std::optional<Medium> BlankMediumNamed(std::string_view name, std::optional<MediumFamily> family = std::nullopt);
// The names of the blank media as a sentence lists them: "cd-r or cd-rw", "dvd-r, dvd-rw,
// dvd-rw-ro, dvd+r or dvd+rw".
std::string BlankMediaNames(std::optional<MediumFamily> family = std::nullopt);
// "DVD-RW (sequential)": the title of a medium.
const char* MediumTitle(Medium medium);
// What to say of a --media value that names no blank medium of the family: the names to
// give, and for a name once taken, the one that took its place.
std::string MediumRefusal(std::string_view name, std::optional<MediumFamily> family = std::nullopt);

}  // namespace qm::vdrive

#endif
