// Reading back: READ(10) and READ(12) of 2048-byte user data, READ CD and READ CD MSF of raw
// sectors and their sub-channels, READ HEADER, VERIFY(10), and READ SUB-CHANNEL of a drive
// that plays no audio.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "vdrive/bytes.h"
#include "vdrive/ecma130.h"
#include "vdrive/engine.h"

namespace qm::vdrive {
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
  if (track.dataMode == 0) return static_cast<void>(std::memset(sector, 0, ecma130::kSectorSize));  // silence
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

// One past the last block of a track that reads back: a closed CD track's run-out too
// (its blocks are recorded, as zero data in the track's mode), else its data.
uint32_t ReadableEnd(const Disc& disc, const Track& track) {
  return disc.Traits().cd && track.state == TrackState::Complete ? disc.ClosedTrackEnd(track) : DataEnd(track);
}

// A CD block that READ(10) and READ CD both read: in a track, its pre-gap or run-out.
const Track* ReadableTrackAt(const Disc& disc, uint32_t lba) {
  const Track* track = disc.TrackAt(lba);
  if (track == nullptr || lba >= ReadableEnd(disc, *track)) return nullptr;
  if (!disc.Traits().cd && lba < track->start) return nullptr;
  return track;
}

// READ CD's sub-channel data selection (byte 10 bits 2-0).
enum SubchannelSelection : uint8_t { kNoSubchannel = 0, kRawPw = 1, kFormattedQ = 2, kRw = 4 };
constexpr size_t kFormattedQBytes = 16;
constexpr size_t kRawSubchannelBytes = 96;

// Where a block lies in its track, as its Q sub-channel says: index 0 through the pre-gap,
// 1 from the track's start, then 2 and on from its index points.
ecma130::QPosition PositionOf(const Track& track, uint32_t lba) {
  auto number = static_cast<uint8_t>(track.number);
  if (lba < track.start) return {track.control, number, 0, track.start - 1 - lba, lba};
  uint8_t index = 1;
  for (uint32_t point : track.indexes)
    if (lba >= point) ++index;
  return {track.control, number, index, lba - track.start, lba};
}

// The sub-channel bytes READ CD returns after a block's main data: the formatted Q (10
// bytes and their CRC, then zeros), or the 96 raw P-W symbols (P set through the pause
// before index 1, Q bit by bit; R to W carry nothing on these discs), or R-W alone.
size_t PutSubchannel(uint8_t selection, const Track& track, uint32_t lba, uint8_t* out) {
  uint8_t q[ecma130::kSubchannelQSize];
  ecma130::PutSubchannelQ(q, PositionOf(track, lba));
  switch (selection) {
    case kFormattedQ:
      std::memset(out, 0, kFormattedQBytes);
      std::memcpy(out, q, sizeof q);
      return kFormattedQBytes;
    case kRawPw: {
      bool pause = lba < track.start;
      for (size_t bit = 0; bit < kRawSubchannelBytes; ++bit)
        out[bit] = static_cast<uint8_t>((pause ? 0x80 : 0) | ((q[bit / 8] >> (7 - bit % 8)) & 1) << 6);
      return kRawSubchannelBytes;
    }
    case kRw:
      std::memset(out, 0, kRawSubchannelBytes);
      return kRawSubchannelBytes;
    default:
      return 0;
  }
}

size_t SubchannelBytes(uint8_t selection) {
  return selection == kFormattedQ ? kFormattedQBytes : selection == kNoSubchannel ? 0 : kRawSubchannelBytes;
}

void PutAddress(uint8_t* field, int64_t lba, bool msf) {
  if (!msf) return PutBe32(field, 0, static_cast<uint32_t>(lba));
  ecma130::Msf at = ecma130::MsfOfLba(lba);
  field[0] = 0;
  field[1] = at.minute;
  field[2] = at.second;
  field[3] = at.frame;
}

}  // namespace

void EncodeGapSector(const Track& track, uint32_t lba, uint8_t* sector) {
  if (track.dataMode == 0)
    std::memset(sector, 0, ecma130::kSectorSize);  // digital silence
  else if (track.dataMode == 1)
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
  // A recorded CD block is a whole sector, sync pattern first; audio has none.
  if (track.dataMode == 0) return Result::Ok();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* sector = blocks + i * slotBytes;
    if (!stored || !ecma130::HasSync(sector)) EncodeUnrecorded(track, lba + i, sector);
  }
  return Result::Ok();
}

Result Engine::PregapSectors(const Track& track, uint32_t lba, uint32_t count, uint8_t* sectors) {
  if (track.content == TrackContent::Stored) {
    if (Result read = store_.Read(lba, sectors, count); !read) return read;
  } else {
    std::memset(sectors, 0, static_cast<size_t>(count) * kCdSlotBytes);
  }
  // Audio as recorded (never recorded: silence); a data block recorded has its sync.
  if (track.dataMode == 0) return Result::Ok();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* sector = sectors + static_cast<size_t>(i) * kCdSlotBytes;
    if (!ecma130::HasSync(sector)) EncodeGapSector(track, lba + i, sector);
  }
  return Result::Ok();
}

Result Engine::RawSector(const Disc& disc, const Track& track, uint32_t lba, uint8_t* sector) {
  if (lba >= track.start && lba < DataEnd(track)) return ReadBlocks(disc, track, lba, 1, sector);
  // A run-out block reads as a pre-gap block does: as recorded there (a damaged block a test
  // planted), else zero data in the track's mode.
  return PregapSectors(track, lba, 1, sector);
}

void Engine::Read10(Command& c) { ReadUserData(c, c.Be32(2), c.Be16(7)); }
void Engine::Read12(Command& c) { ReadUserData(c, c.Be32(2), c.Be32(6)); }

void Engine::ReadUserData(Command& c, uint32_t lba, uint32_t count) {
  if (!RequireMedium(c)) return;
  if (count == 0) return;
  if (count > c.DataLength() / 2048) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t* out = c.InBuffer(count * 2048);
  if (out == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  if (traits.overwritable && !disc.formatted) return c.Refuse(sense::kLbaOutOfRange);

  uint32_t done = 0;
  while (done < count) {
    uint32_t at = lba + done;
    const Track* track = ReadableTrackAt(disc, at);
    if (track == nullptr) {
      c.MarkSent(done * 2048);
      return c.Refuse(sense::kLbaOutOfRange);
    }
    // Audio has no 2048-byte user data.
    if (traits.cd && track->dataMode == 0) {
      c.MarkSent(done * 2048);
      return c.Refuse(sense::kIllegalModeForTrack);
    }
    // A CD track's gaps (pre-gap, run-out) read one sector at a time, as READ CD has them.
    bool gap = at < track->start || at >= DataEnd(*track);
    uint32_t n = gap ? 1 : std::min({count - done, DataEnd(*track) - at, kStagingBlocks});
    if (!traits.cd) {
      // DVD blocks are stored as they are read.
      if (Result read = ReadBlocks(disc, *track, at, n, out + static_cast<size_t>(done) * 2048); !read) {
        c.MarkSent(done * 2048);
        return c.Refuse(sense::kUnrecoveredReadError);
      }
      done += n;
      continue;
    }
    Result read = gap ? RawSector(disc, *track, at, staging_.data()) : ReadBlocks(disc, *track, at, n, staging_.data());
    if (!read) {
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

void Engine::ReadCd(Command& c) { ReadCdSectors(c, c.Be32(2), c.Be24(6)); }

void Engine::ReadCdMsf(Command& c) {
  // Starting and ending MSF (bytes 3-5, 6-8); the ending one is not read.
  auto lbaOf = [&](size_t at) {
    return (static_cast<int64_t>(c.Byte(at)) * 60 + c.Byte(at + 1)) * ecma130::kFramesPerSecond + c.Byte(at + 2) -
           ecma130::kMsfOffset;
  };
  int64_t start = lbaOf(3), end = lbaOf(6);
  if (c.Byte(4) > 59 || c.Byte(5) >= ecma130::kFramesPerSecond || c.Byte(7) > 59 ||
      c.Byte(8) >= ecma130::kFramesPerSecond || end < start || start < 0)
    return c.Refuse(sense::kInvalidFieldInCdb);
  ReadCdSectors(c, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start));
}

void Engine::ReadCdSectors(Command& c, uint32_t lba, uint32_t count) {
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  if (!disc.Traits().cd) return c.Refuse(sense::kCannotReadIncompatibleFormat);
  uint8_t expected = (c.Byte(1) >> 2) & 0x07;
  uint8_t fields = c.Byte(9);
  if (expected > kForm2) return c.Refuse(sense::kInvalidFieldInCdb);
  // C2 error information is not kept (the blocks have no errors to flag).
  uint8_t selection = c.Byte(10) & 0x07;
  if ((fields & 0x06) || (selection != kNoSubchannel && selection != kRawPw && selection != kFormattedQ &&
                          selection != kRw))
    return c.Refuse(sense::kInvalidFieldInCdb);
  bool sync = fields & 0x80;
  uint8_t headers = (fields >> 5) & 0x03;  // 1 header, 2 sub-header, 3 both
  bool userData = fields & 0x10;
  bool edcEcc = fields & 0x08;

  uint8_t* out = c.InBuffer(0);
  uint32_t room = out ? c.DataLength() : 0;
  uint32_t sent = 0;
  // Puts the fields asked for of one sector into the answer; false after refusing.
  auto answer = [&](const Track& track, uint32_t at, const uint8_t* sector) {
    bool audio = track.dataMode == 0;
    bool mode1 = !audio && sector[15] == 1;
    bool form2 = !audio && !mode1 && (sector[18] & ecma130::kSubmodeForm2);
    uint8_t type = audio ? kCdDa : mode1 ? kMode1 : form2 ? kForm2 : kForm1;
    if (expected != kAnyType && expected != type) {
      c.MarkSent(sent);
      c.Refuse(sense::kIllegalModeForTrack);
      return false;
    }
    // The fields lie in the sector in the order READ CD returns them; CD-DA blocks are all
    // user data, 2352 bytes when it is asked for.
    struct Range {
      bool wanted;
      size_t from, to;
    };
    size_t userEnd = mode1 ? 2064 : form2 ? 2348 : 2072;
    Range data[] = {
        {sync, 0, 12},
        {(headers & 1) != 0, 12, 16},
        {(headers & 2) != 0 && !mode1, 16, 24},
        {userData, mode1 ? 16u : 24u, userEnd},
        {edcEcc, userEnd, ecma130::kSectorSize},
    };
    Range audioData[] = {{userData, 0, ecma130::kSectorSize}};
    const Range* begin = audio ? std::begin(audioData) : std::begin(data);
    const Range* end = audio ? std::end(audioData) : std::end(data);
    size_t bytes = SubchannelBytes(selection);
    for (const Range* r = begin; r != end; ++r)
      if (r->wanted) bytes += r->to - r->from;
    if (sent + bytes > room) {
      c.MarkSent(sent);
      c.Refuse(sense::kInvalidFieldInCdb);
      return false;
    }
    for (const Range* r = begin; r != end; ++r) {
      if (!r->wanted) continue;
      std::memcpy(out + sent, sector + r->from, r->to - r->from);
      sent += static_cast<uint32_t>(r->to - r->from);
    }
    sent += static_cast<uint32_t>(PutSubchannel(selection, track, at, out + sent));
    return true;
  };
  for (uint32_t i = 0; i < count;) {
    uint32_t at = lba + i;
    const Track* track = ReadableTrackAt(disc, at);
    if (track == nullptr) {
      c.MarkSent(sent);
      return c.Refuse(sense::kLbaOutOfRange);
    }
    // A track's data is read in runs with one read of the image; its gaps sector by sector.
    bool data = at >= track->start && at < DataEnd(*track);
    uint32_t n = data ? std::min({count - i, DataEnd(*track) - at, kStagingBlocks}) : 1;
    Result built = data ? ReadBlocks(disc, *track, at, n, staging_.data()) : RawSector(disc, *track, at, staging_.data());
    if (!built) {
      c.MarkSent(sent);
      return c.Refuse(sense::kUnrecoveredReadError);
    }
    for (uint32_t k = 0; k < n; ++k, ++i)
      if (!answer(*track, at + k, staging_.data() + static_cast<size_t>(k) * kCdSlotBytes)) return;
  }
  c.MarkSent(sent);
}

void Engine::ReadSubChannel(Command& c) {
  bool msf = c.Byte(1) & 0x02;
  bool subQ = c.Byte(2) & 0x40;
  uint8_t format = c.Byte(3);
  uint32_t number = c.Byte(6);
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  uint8_t r[24] = {};
  r[1] = 0x15;  // audio status: no current audio status to return
  size_t n = 4;
  constexpr uint8_t kAdrQPosition = 0x10;
  if (subQ) {
    const Track* first = disc.tracks.empty() ? nullptr : &disc.tracks.front();
    switch (format) {
      case 0x01:  // current position: the head rests at the start of the first track
        r[4] = 0x01;
        r[5] = static_cast<uint8_t>(kAdrQPosition | (first ? first->control & 0x0F : 0));
        r[6] = 1;
        r[7] = 1;
        PutAddress(r + 8, first ? first->start : 0, msf);
        PutAddress(r + 12, 0, false);
        n = 16;
        break;
      case 0x02:  // media catalogue number: none recorded (MCVAL 0)
        r[4] = 0x02;
        n = 24;
        break;
      case 0x03: {  // ISRC of a track: none recorded (TCVAL 0)
        const Track* track = disc.TrackNumbered(number);
        if (track == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
        r[4] = 0x03;
        r[5] = static_cast<uint8_t>(kAdrQPosition | (track->control & 0x0F));
        r[6] = static_cast<uint8_t>(number);
        n = 24;
        break;
      }
      default:
        return c.Refuse(sense::kInvalidFieldInCdb);
    }
  }
  PutBe16(r, 2, static_cast<uint32_t>(n - 4));
  c.Send(r, static_cast<uint32_t>(n), c.Be16(7));
}

void Engine::ReadHeader(Command& c) {
  bool msf = c.Byte(1) & 0x02;
  uint32_t lba = c.Be32(2);
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  if (!disc.Traits().cd) return c.Refuse(sense::kCannotReadIncompatibleFormat);
  const Track* track = ReadableTrackAt(disc, lba);
  if (track == nullptr) return c.Refuse(sense::kLbaOutOfRange);
  uint8_t sector[ecma130::kSectorSize];
  if (Result built = RawSector(disc, *track, lba, sector); !built) return c.Refuse(sense::kUnrecoveredReadError);
  // The data mode of the sector's header and its address.
  uint8_t r[8] = {};
  r[0] = track->dataMode == 0 ? 0 : sector[15];  // audio blocks have no header
  PutAddress(r + 4, lba, msf);
  c.Send(r, sizeof r, c.Be16(7));
}

void Engine::Verify10(Command& c) {
  if (!RequireMedium(c)) return;
  // BYTCHK: comparing with data the host sends is not supported; the medium check is.
  if (c.Byte(1) & 0x02) return c.Refuse(sense::kInvalidFieldInCdb);
  uint32_t lba = c.Be32(2);
  uint32_t count = c.Be16(7);
  const Disc& disc = CurrentDisc();
  if (disc.Traits().overwritable && !disc.formatted && count > 0) return c.Refuse(sense::kLbaOutOfRange);
  // Every block of the range reads back (the recorder's blocks have no errors to find).
  for (uint64_t at = lba; at < uint64_t{lba} + count;) {
    const Track* track = at <= UINT32_MAX ? ReadableTrackAt(disc, static_cast<uint32_t>(at)) : nullptr;
    if (track == nullptr || (!disc.Traits().cd && at >= DataEnd(*track))) return c.Refuse(sense::kLbaOutOfRange);
    at = disc.Traits().cd ? at + 1 : std::min<uint64_t>(DataEnd(*track), uint64_t{lba} + count);
  }
}

}  // namespace qm::vdrive
