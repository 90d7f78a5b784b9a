#include "vdrive/medium.h"

#include <iterator>
#include <string_view>
#include <vector>

#include "vdrive/media_names.h"

namespace qm::vdrive {
namespace {

// 80-minute CD-R/RW: lead-out no earlier than 79:59:74, i.e. 359,849 blocks from LBA 0.
constexpr uint32_t kCd80Blocks = 359849;
// Single-layer 120 mm DVDs (4.7 GB).
constexpr uint32_t kDvdMinusBlocks = 2298496;
constexpr uint32_t kDvdPlusBlocks = 2295104;
constexpr uint32_t kDvdRamBlocks = 2236704;
constexpr uint32_t kDvdRomBlocks = 2298496;

// Medium-type byte of the mode parameter header, in the codes of the first MMC drives
// (SFF-8020i): 0x01 120 mm CD-ROM data, 0x10 CD-R, 0x20 CD-RW, 0x70 no disc. DVDs have
// no code there; they report 0 (default medium).
constexpr uint8_t kTypeNoDisc = 0x70;

// clang-format off
constexpr MediumTraits kTraits[] = {
  // medium                                   prof  cd     ro     seq    ovw    eras   blank  wpage  test   resv   book mtype capacity
  {Medium::None,                              0x00, false, false, false, false, false, false, false, false, false, -1, kTypeNoDisc, 0},
  {Medium::CdRom,                             0x08, true,  true,  false, false, false, false, false, false, false, -1, 0x01, kCd80Blocks},
  {Medium::CdR,                               0x09, true,  false, true,  false, false, false, true,  true,  true,  -1, 0x10, kCd80Blocks},
  {Medium::CdRw,                              0x0A, true,  false, true,  false, true,  true,  true,  true,  true,  -1, 0x20, kCd80Blocks},
  {Medium::DvdRom,                            0x10, false, true,  false, false, false, false, false, false, false,  0, 0x00, kDvdRomBlocks},
  {Medium::DvdMinusR,                         0x11, false, false, true,  false, false, false, true,  true,  true,   2, 0x00, kDvdMinusBlocks},
  {Medium::DvdRam,                            0x12, false, false, false, true,  true,  false, false, false, false,  1, 0x00, kDvdRamBlocks},
  {Medium::DvdMinusRwRestrictedOverwrite,     0x13, false, false, false, true,  true,  true,  false, false, false,  3, 0x00, kDvdMinusBlocks},
  {Medium::DvdMinusRwSequential,              0x14, false, false, true,  false, true,  true,  true,  true,  true,   3, 0x00, kDvdMinusBlocks},
  {Medium::DvdPlusRw,                         0x1A, false, false, false, true,  true,  false, false, false, false,  9, 0x00, kDvdPlusBlocks},
  {Medium::DvdPlusR,                          0x1B, false, false, true,  false, false, false, false, false, true,  10, 0x00, kDvdPlusBlocks},
};
// clang-format on

}  // namespace

const MediumTraits& TraitsOf(Medium medium) {
  for (const auto& traits : kTraits)
    if (traits.medium == medium) return traits;
  return kTraits[0];
}

bool ConfigWrites(const Config& config, Medium medium) {
  switch (medium) {
    case Medium::CdR:
      return config.writesCdR;
    case Medium::CdRw:
      return config.writesCdRw;
    case Medium::DvdMinusR:
    case Medium::DvdMinusRwSequential:
    case Medium::DvdMinusRwRestrictedOverwrite:
      return config.writesDvdR;
    case Medium::DvdRam:
      return config.writesDvdRam;
    case Medium::DvdPlusR:
    case Medium::DvdPlusRw:
      return config.writesDvdPlus;
    default:
      return false;
  }
}

namespace {

const NamedMedium& Named(Medium medium) {
  for (const NamedMedium& named : kNamedMedia)
    if (named.medium == medium) return named;
  return kNamedMedia[std::size(kNamedMedia) - 1];
}

bool OfFamily(const NamedMedium& named, std::optional<MediumFamily> family) {
  return !family || named.family == *family;
}

}  // namespace

const char* MediumName(Medium medium) { return Named(medium).name; }

const char* MediumTitle(Medium medium) { return Named(medium).title; }

std::optional<Config> ConfigOfDriveKind(std::string_view kind) {
  Config config;
  if (kind == "dvd+rw") return config;
  config.readsDvdPlus = config.writesDvdPlus = false;
  config.readsDvdPlusRDualLayer = false;
  if (kind == "dvd-rw") return config;
  if (kind != "cd-rw") return std::nullopt;
  config.readsDvdRom = config.readsDvdR = config.writesDvdR = false;
  config.dvdWriteSpeeds.clear();
  return config;
}

std::optional<Medium> MediumFromName(std::string_view name) {
  for (const NamedMedium& named : kNamedMedia)
    if (name == named.name) return named.medium;
  return std::nullopt;
}

std::optional<Medium> BlankMediumNamed(std::string_view name, std::optional<MediumFamily> family) {
  for (const NamedMedium& named : kNamedMedia)
    if (named.blank && OfFamily(named, family) && name == named.name) return named.medium;
  return std::nullopt;
}

std::string BlankMediaNames(std::optional<MediumFamily> family) {
  std::vector<const char*> names;
  for (const NamedMedium& named : kNamedMedia)
    if (named.blank && OfFamily(named, family)) names.push_back(named.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
}

std::string MediumRefusal(std::string_view name, std::optional<MediumFamily> family) {
  std::string refusal = "--media takes " + BlankMediaNames(family);
  for (const RenamedMedium& renamed : kRenamedMedia)
    if (name == renamed.name && BlankMediumNamed(renamed.now, family))
      return "--media " + std::string(name) + " is called " + renamed.now + " now; " + refusal;
  return refusal;
}

uint16_t ProfileOf(Medium medium) { return TraitsOf(medium).profile; }

uint32_t UsualCapacity(Medium medium) { return TraitsOf(medium).capacity; }

}  // namespace qm::vdrive
