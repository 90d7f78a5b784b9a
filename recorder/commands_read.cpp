// Reading back: READ(10) of 2048-byte user data and READ CD of raw sectors.
#include <algorithm>
#include <cstring>

#include "recorder/bytes.h"
#include "recorder/ecma130.h"
#include "recorder/engine.h"

namespace qm::recorder {
namespace {

constexpr uint8_t kZeros[ecma130::kForm2UserDataSize] = {};
// A gap block of a Mode 2 track (pre-gap, run-out) is Form 2 with zero data, as the
// track's own empty sectors are.
constexpr uint8_t kForm2GapSubheader[ecma130::kSubheaderSize] = {0, 0, ecma130::kSubmodeForm2, 0,
                                                                 0, 0, ecma130::kSubmodeForm2, 0};

// Sector types of READ CD's expected sector type field.
enum ExpectedType : uint8_t { kAnyType = 0, kCdDa = 1, kMode1 = 2, kMode2Formless = 3, kForm1 = 4, kForm2 = 5 };

// A block of a track's data that was never recorded: zeros in the track's form (a loaded
// track's), or of a stored track zeros as Mode 1 or Form 1.
void EncodeUnrecorded(const Track& track, uint32_t lba, uint8_t* sector) {
  TrackFormat format = track.content == TrackContent::Zeros ? track.zeroFormat
                       : track.dataMode == 1                ? TrackFormat::Mode1
                                                            : TrackFormat::Mode2Form1;
  switch (format) {
    case TrackFormat::Mode1:
      return ecma130::EncodeMode1(sector, lba, kZeros);
    case TrackFormat::Mode2Form1:
      return ecma130::EncodeMode2Form1(sector, lba, kZeros, kZeros);
    case TrackFormat::Mode2Form2:
      return ecma130::EncodeMode2Form2(sector, lba, kForm2GapSubheader, kZeros);
  }
}

}  // namespace

void EncodeGapSector(const Track& track, uint32_t lba, uint8_t* sector) {
  if (track.dataMode == 1)
    ecma130::EncodeMode1(sector, lba, kZeros);
  else
    ecma130::EncodeMode2Form2(sector, lba, kForm2GapSubheader, kZeros);
}

Result Engine::ReadBlocks(const Disc& disc, const Track& track, uint32_t lba, uint32_t count, uint8_t* blocks) {
  size_t slotBytes = disc.SlotBytes();
  bool stored = track.content == TrackContent::Stored;
  if (stored) {
    if (Result read = store_.Read(lba, blocks, count); !read) return read;
  } else {
    std::memset(blocks, 0, slotBytes * count);
  }
  if (!disc.Traits().cd) return Result::Ok();
  // A recorded CD block is a whole sector, sync pattern first.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* sector = blocks + i * slotBytes;
    if (!stored || !ecma130::HasSync(sector)) EncodeUnrecorded(track, lba + i, sector);
  }
  return Result::Ok();
}

Result Engine::RawSector(const Disc& disc, const Track& track, uint32_t lba, uint8_t* sector) {
  if (lba >= track.start && lba < DataEnd(track)) return ReadBlocks(disc, track, lba, 1, sector);
  EncodeGapSector(track, lba, sector);
  return Result::Ok();
}

void Engine::Read10(Command& c) {
  if (!RequireMedium(c)) return;
  uint32_t lba = c.Be32(2);
  uint32_t count = c.Be16(7);
  if (count == 0) return;
  uint8_t* out = c.InBuffer(count * 2048);
  if (out == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  if (traits.overwritable && !disc.formatted) return c.Refuse(sense::kLbaOutOfRange);

  uint32_t done = 0;
  while (done < count) {
    uint32_t at = lba + done;
    const Track* track = disc.TrackAt(at);
    if (track == nullptr || at < track->start || at >= DataEnd(*track)) {
      c.MarkSent(done * 2048);
      return c.Refuse(sense::kLbaOutOfRange);
    }
    uint32_t n = std::min({count - done, DataEnd(*track) - at, kStagingBlocks});
    if (!traits.cd) {
      // DVD blocks are stored as they are read.
      if (Result read = ReadBlocks(disc, *track, at, n, out + static_cast<size_t>(done) * 2048); !read) {
        c.MarkSent(done * 2048);
        return c.Refuse(sense::kUnrecoveredReadError);
      }
      done += n;
      continue;
    }
    if (Result read = ReadBlocks(disc, *track, at, n, staging_.data()); !read) {
      c.MarkSent(done * 2048);
      return c.Refuse(sense::kUnrecoveredReadError);
    }
    for (uint32_t i = 0; i < n; ++i, ++done) {
      const uint8_t* sector = staging_.data() + static_cast<size_t>(i) * kCdSlotBytes;
      bool mode1 = sector[15] == 1;
      // Form 2 blocks have no 2048-byte user data.
      if (!mode1 && (sector[18] & ecma130::kSubmodeForm2)) {
        c.MarkSent(done * 2048);
        return c.Refuse(sense::kIllegalModeForTrack);
      }
      std::memcpy(out + static_cast<size_t>(done) * 2048, sector + (mode1 ? 16 : 24), 2048);
    }
  }
  c.MarkSent(count * 2048);
}

void Engine::ReadCd(Command& c) {
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  if (!disc.Traits().cd) return c.Refuse(sense::kCannotReadIncompatibleFormat);
  uint8_t expected = (c.Byte(1) >> 2) & 0x07;
  uint32_t lba = c.Be32(2);
  uint32_t count = c.Be24(6);
  uint8_t fields = c.Byte(9);
  if (expected > kForm2) return c.Refuse(sense::kInvalidFieldInCdb);
  // C2 error information and sub-channel data are not kept.
  if ((fields & 0x06) || (c.Byte(10) & 0x07)) return c.Refuse(sense::kInvalidFieldInCdb);
  bool sync = fields & 0x80;
  uint8_t headers = (fields >> 5) & 0x03;  // 1 header, 2 sub-header, 3 both
  bool userData = fields & 0x10;
  bool edcEcc = fields & 0x08;

  uint8_t* out = c.InBuffer(0);
  uint32_t room = out ? c.DataLength() : 0;
  uint32_t sent = 0;
  uint8_t sector[ecma130::kSectorSize];
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = lba + i;
    const Track* track = disc.TrackAt(at);
    if (track == nullptr) {
      c.MarkSent(sent);
      return c.Refuse(sense::kLbaOutOfRange);
    }
    if (Result built = RawSector(disc, *track, at, sector); !built) {
      c.MarkSent(sent);
      return c.Refuse(sense::kUnrecoveredReadError);
    }
    bool mode1 = sector[15] == 1;
    bool form2 = !mode1 && (sector[18] & ecma130::kSubmodeForm2);
    uint8_t type = mode1 ? kMode1 : form2 ? kForm2 : kForm1;
    if (expected != kAnyType && expected != type) {
      c.MarkSent(sent);
      return c.Refuse(sense::kIllegalModeForTrack);
    }
    // The fields lie in the sector in the order READ CD returns them.
    struct Range {
      bool wanted;
      size_t from, to;
    };
    size_t userEnd = mode1 ? 2064 : form2 ? 2348 : 2072;
    Range ranges[] = {
        {sync, 0, 12},
        {(headers & 1) != 0, 12, 16},
        {(headers & 2) != 0 && !mode1, 16, 24},
        {userData, mode1 ? 16u : 24u, userEnd},
        {edcEcc, userEnd, ecma130::kSectorSize},
    };
    size_t bytes = 0;
    for (const Range& r : ranges)
      if (r.wanted) bytes += r.to - r.from;
    if (sent + bytes > room) {
      c.MarkSent(sent);
      return c.Refuse(sense::kInvalidFieldInCdb);
    }
    for (const Range& r : ranges) {
      if (!r.wanted) continue;
      std::memcpy(out + sent, sector + r.from, r.to - r.from);
      sent += static_cast<uint32_t>(r.to - r.from);
    }
  }
  c.MarkSent(sent);
}

}  // namespace qm::recorder
