// The medium model: GET CONFIGURATION (the current profile), READ DISC INFORMATION, READ
// TRACK INFORMATION and READ FORMAT CAPACITIES decoded into one description of the medium,
// with what the profile's medium can do from the profile table (device/media_profiles.h).
#include "drives/medium_model.h"

#include <cstring>

#include "device/media_profiles.h"
#include "drives/mmc_answers.h"

namespace qm {
namespace {

using mmc::GetBe32;

// GET CONFIGURATION: the feature header (8 bytes, current profile in bytes 6–7) and the
// profile list feature behind it.
constexpr std::uint32_t kConfigurationLength = 16;
constexpr std::size_t kCurrentProfile = 6;

// READ DISC INFORMATION (MMC-5 6.22): the 34 bytes of standard disc information.
constexpr std::uint32_t kDiscInformationLength = 34;
constexpr std::size_t kDiscStatusByte = 2;  // bits 1–0 disc status, 3–2 state of the last session
constexpr std::size_t kSessionsLow = 4;
constexpr std::size_t kSessionsHigh = 9;

// READ FORMAT CAPACITIES (MMC-5 6.24): a 4-byte header (list length in byte 3), then the
// current/maximum capacity descriptor: blocks in bytes 0–3, descriptor type in byte 4.
constexpr std::uint32_t kFormatCapacitiesLength = 12;
constexpr std::size_t kCapacityListLength = 3;
constexpr std::size_t kCurrentCapacityBlocks = 4;
constexpr std::size_t kCurrentCapacityType = 8;
constexpr std::uint8_t kFormattedMedium = 2;

// READ TRACK INFORMATION (MMC-5 6.27).
constexpr std::size_t kTrackNumberLow = 2;
constexpr std::size_t kSessionLow = 3;
constexpr std::size_t kDataModeByte = 6;  // reserved 0x80, blank 0x40, data mode in the low 4 bits
constexpr std::uint8_t kReservedBit = 0x80;
constexpr std::uint8_t kBlankBit = 0x40;
constexpr std::size_t kValidityByte = 7;  // next writable address valid: bit 0
constexpr std::size_t kTrackNumberHigh = 32;
constexpr std::size_t kSessionHigh = 33;

void SetName(MediumInfo* medium, const char* name) {
  std::strncpy(medium->name, name, sizeof medium->name - 1);
  medium->name[sizeof medium->name - 1] = '\0';
}

// The current profile: GET CONFIGURATION's, or when the drive has none to give, the media
// type that the device derives from its other answers.
std::uint32_t CurrentProfile(RecorderInterface* device) {
  std::uint8_t configuration[kConfigurationLength] = {};
  if (device->GetConfiguration(configuration, sizeof configuration))
    return bytes::GetBe16(configuration, kCurrentProfile);
  return device->GetMediaType();
}

void TakeTraits(MediumInfo* medium) {
  const MediaProfile* row = FindMediaProfile(medium->profile);
  medium->present = medium->profile != 0;
  medium->known = row != nullptr;
  SetName(medium, !medium->present ? "no medium" : row != nullptr ? row->name : "unknown medium");
  const std::uint32_t traits = row != nullptr ? row->traits : 0;
  auto has = [traits](std::uint32_t trait) -> std::uint8_t { return (traits & trait) != 0; };
  medium->cd = has(kTraitCd);
  medium->dvd = has(kTraitDvd);
  medium->recordable = has(kTraitRecordable);
  medium->rewritable = has(kTraitRewritable);
  medium->overwritable = has(kTraitOverwritable);
  medium->canTestWrite = has(kTraitTestWrite);
  medium->canClose = has(kTraitClosable);
  medium->blankable = has(kTraitBlankable);
  medium->formatsToErase = has(kTraitFormatted);
  medium->reservedTrack = has(kTraitReservedTrack);
  medium->eccBlocks = has(kTraitEccBlocks);
  medium->timeStamp = has(kTraitTimeStamp);
  medium->closeFinalizes = has(kTraitFinalizedByClose);
}

void TakeDiscInformation(RecorderInterface* device, MediumInfo* medium) {
  std::uint8_t information[kDiscInformationLength] = {};
  if (!device->ReadDiscInformation(information, sizeof information)) return;
  medium->discStatus = information[kDiscStatusByte] & 0x03;
  medium->lastSession = (information[kDiscStatusByte] >> 2) & 0x03;
  medium->sessions = static_cast<std::uint32_t>(information[kSessionsHigh]) << 8 | information[kSessionsLow];
}

// Every recorded or reserved track in order, up to the first the drive does not describe or
// the blank invisible track behind them.
std::uint32_t ListTracks(RecorderInterface* device, MediumTrack* tracks) {
  std::uint32_t count = 0;
  for (std::uint32_t number = 1; number <= kMediumMaxTracks; ++number) {
    std::uint8_t answer[kTrackInfoLength] = {};
    if (!device->ReadTrackInfo(answer, number)) break;
    MediumTrack track = DecodeTrackInformation(answer);
    if (track.number != number || (track.blank && !track.reserved)) break;
    if (tracks != nullptr) tracks[count] = track;
    ++count;
  }
  return count;
}

// The track that recording continues in: the incomplete one, or the invisible one behind
// the last.
void TakeNextWritable(RecorderInterface* device, MediumInfo* medium) {
  std::uint8_t answer[kTrackInfoLength] = {};
  if (!device->ReadTrackInfo(answer, mmc::kIncompleteTrack)) return;
  const MediumTrack next = DecodeTrackInformation(answer);
  medium->nextSession = next.session;
  medium->writable = next.incomplete;
  if (next.incomplete) medium->nextWritable = static_cast<std::int32_t>(next.nextWritable);
  medium->freeBlocks = next.freeBlocks;
}

void TakeFormatCapacities(RecorderInterface* device, MediumInfo* medium, bool firstTrackBlank) {
  std::uint8_t capacities[kFormatCapacitiesLength] = {};
  const bool answered = device->ReadFormatCapacities(capacities, sizeof capacities) &&
                        capacities[kCapacityListLength] >= kFormatCapacitiesLength - 4;
  const bool formatted = answered ? (capacities[kCurrentCapacityType] & 0x03) == kFormattedMedium : !firstTrackBlank;
  medium->formatted = medium->overwritable && formatted;
  if (medium->overwritable && medium->formatted && answered)
    medium->capacity = GetBe32(capacities, kCurrentCapacityBlocks);
}

}  // namespace

MediumTrack DecodeTrackInformation(const std::uint8_t* answer) {
  MediumTrack track{};
  track.number = static_cast<std::uint32_t>(answer[kTrackNumberHigh]) << 8 | answer[kTrackNumberLow];
  track.session = static_cast<std::uint32_t>(answer[kSessionHigh]) << 8 | answer[kSessionLow];
  track.start = GetBe32(answer, mmc::kTrackInfoStart);
  track.size = GetBe32(answer, mmc::kTrackInfoSize);
  track.freeBlocks = GetBe32(answer, mmc::kTrackInfoFreeBlocks);
  track.trackMode = answer[mmc::kTrackInfoTrackMode] & 0x0F;
  track.dataMode = answer[kDataModeByte] & 0x0F;
  track.blank = (answer[kDataModeByte] & kBlankBit) != 0;
  track.reserved = (answer[kDataModeByte] & kReservedBit) != 0;
  track.incomplete = (answer[kValidityByte] & 0x01) != 0;
  if (track.incomplete) track.nextWritable = GetBe32(answer, mmc::kTrackInfoNextWritable);
  return track;
}

bool DescribeLoadedMedium(RecorderInterface* device, MediumInfo* medium, MediumTrack* tracks) {
  if (medium == nullptr) return false;
  *medium = MediumInfo{};
  medium->nextWritable = -1;
  medium->discStatus = kMediumStatusUnknown;
  if (device == nullptr) {
    SetName(medium, "no medium");
    return false;
  }
  medium->profile = CurrentProfile(device);
  TakeTraits(medium);
  if (!medium->present) return true;
  TakeDiscInformation(device, medium);
  medium->trackCount = ListTracks(device, tracks);
  TakeNextWritable(device, medium);
  std::uint8_t first[kTrackInfoLength] = {};
  const bool firstTrackBlank =
      device->ReadTrackInfo(first, 1) && (first[kDataModeByte] & (kReservedBit | kBlankBit)) == kBlankBit;
  TakeFormatCapacities(device, medium, firstTrackBlank);
  if (medium->capacity == 0 && medium->writable)
    medium->capacity = static_cast<std::uint32_t>(medium->nextWritable) + medium->freeBlocks;
  // A drive that tells no disc status: a next writable address past the start, or a first
  // track that holds data, says the disc is not blank.
  medium->holdsData = medium->discStatus == kMediumStatusUnknown
                          ? medium->nextWritable > 0 || (medium->trackCount > 0 && !firstTrackBlank)
                          : medium->discStatus == kMediumAppendable || medium->discStatus == kMediumComplete;
  return true;
}

}  // namespace qm
