// Recording: WRITE(10), SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, RESERVE TRACK, BLANK,
// FORMAT UNIT, SEND OPC INFORMATION, SEND DVD STRUCTURE.
#include <algorithm>
#include <cstring>

#include "recorder/bytes.h"
#include "recorder/ecma130.h"
#include "recorder/engine.h"

namespace qm::recorder {
namespace {

// A transfer that is `count` blocks of another common CD block size tells that the host
// records in another mode than the write parameters say.
Sense TransferMismatch(uint32_t dataLength, uint32_t count) {
  static constexpr uint32_t kBlockSizes[] = {2048, 2056, 2324, 2332, 2336, 2352, 2368, 2448};
  for (uint32_t size : kBlockSizes)
    if (static_cast<uint64_t>(size) * count == dataLength) return sense::kIllegalModeForTrack;
  return sense::kInvalidFieldInCdb;
}

// CLOSE TRACK/SESSION close functions.
constexpr uint8_t kCloseQuickStop = 0;
constexpr uint8_t kCloseTrack = 1;
constexpr uint8_t kCloseSession = 2;
constexpr uint8_t kCloseFormatCompatible = 3;  // DVD+RW: stop background format
constexpr uint8_t kFinalizeMinimalRadius = 5;  // DVD+R
constexpr uint8_t kFinalizeDisc = 6;           // DVD+R

// FORMAT UNIT format types.
constexpr uint8_t kFormatFull = 0x00;
constexpr uint8_t kFormatQuick = 0x15;      // DVD-RW: quick, to restricted overwrite
constexpr uint8_t kFormatDvdPlusRw = 0x26;  // DVD+RW basic format

bool AllDigits(const uint8_t* text, size_t length) {
  return std::all_of(text, text + length, [](uint8_t ch) { return ch >= '0' && ch <= '9'; });
}

uint32_t Number(const uint8_t* digits, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

}  // namespace

void Engine::Write10(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  uint32_t lba = c.Be32(2);
  uint32_t count = c.Be16(7);
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  if (traits.overwritable && !disc.formatted) return c.Refuse(sense::kMediumNotFormatted);
  if (count == 0) return;  // a transfer length of zero writes nothing

  uint8_t writeType = parameters_.WriteType();
  if (traits.usesWriteParameters) {
    bool takesThem = traits.cd ? writeType == kWriteTypeTrackAtOnce
                               : (writeType == kWriteTypeIncremental || writeType == kWriteTypeSessionAtOnce) &&
                                     parameters_.DataBlockType() == kBlockMode1;
    if (!takesThem) return c.Refuse(sense::kIllegalModeForTrack);
  }
  uint32_t blockBytes = BlockBytes();
  uint64_t bytes = static_cast<uint64_t>(count) * blockBytes;
  if (!c.SendsData() || c.DataLength() != bytes) return c.Refuse(TransferMismatch(c.DataLength(), count));
  const uint8_t* data = c.Received(static_cast<uint32_t>(bytes));
  if (data == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t dataMode = traits.cd && parameters_.DataBlockType() != kBlockMode1 ? 2 : 1;
  uint8_t control = traits.usesWriteParameters ? parameters_.TrackMode() : 4;

  // Where the blocks go: on sequential media the next writable address of the incomplete
  // track, of a reservation, or of the invisible track (which the write then starts).
  Track* target = nullptr;
  bool startsTrack = false;
  if (traits.sequential) {
    Track* open = disc.OpenTrack();
    if (open && lba == open->start + open->recorded) target = open;
    for (Track& t : disc.tracks)
      if (!target && t.state == TrackState::Reserved && t.recorded < t.reserved && lba == t.start + t.recorded)
        target = &t;
    if (!target) {
      std::optional<uint32_t> start = disc.NewTrackStart();
      if (!start || lba != *start) return c.Refuse(sense::kInvalidAddressForWrite);
      startsTrack = true;
    }
    bool intoReservation = target && target->state == TrackState::Reserved;
    uint64_t limit = intoReservation ? target->start + target->reserved : disc.capacity;
    if (lba + static_cast<uint64_t>(count) > limit)
      return c.Refuse(intoReservation ? sense::kInvalidAddressForWrite : sense::kLbaOutOfRange);
    // Disc-at-once records into the reservation made for it.
    if (traits.usesWriteParameters && !traits.cd && writeType == kWriteTypeSessionAtOnce && !intoReservation)
      return c.Refuse(sense::kCommandSequenceError);
    if (traits.cd && target && (target->dataMode != dataMode || target->control != control))
      return c.Refuse(sense::kIllegalModeForTrack);
  } else {
    // Restricted overwrite records whole ECC blocks.
    if (disc.medium == Medium::DvdMinusRwRestrictedOverwrite && (lba % kEccBlockSectors || count % kEccBlockSectors))
      return c.Refuse(sense::kInvalidAddressForWrite);
    if (lba + static_cast<uint64_t>(count) > disc.capacity) return c.Refuse(sense::kLbaOutOfRange);
  }

  ++faults_.writesSeen;
  bool fault =
      faults_.failNextWrites > 0 || (faults_.failEveryNthWrite && faults_.writesSeen % faults_.failEveryNthWrite == 0);
  if (faults_.failNextWrites > 0) --faults_.failNextWrites;
  if (fault) return c.Refuse(sense::kWriteError);

  if (!simulate) {
    if (Result stored = StoreBlocks(lba, count, data); !stored) return c.Refuse(sense::kWriteError);
    writtenSinceSave_ = true;
  }
  c.MarkReceived(static_cast<uint32_t>(bytes));
  if (startsTrack) target = &disc.StartTrack(lba, control, dataMode, traits.cd ? parameters_.SessionFormat() : 0);
  if (target) target->recorded += count;
  if (traits.overwritable) disc.writtenEnd = std::max(disc.writtenEnd, lba + count);
  FillBuffer(bytes);
}

Result Engine::StoreBlocks(uint32_t lba, uint32_t count, const uint8_t* data) {
  const bool cd = CurrentDisc().Traits().cd;
  const uint8_t type = parameters_.DataBlockType();
  const size_t blockBytes = BlockBytes();
  // Form 1 blocks of 2048 bytes take their sub-header (both copies) from the page.
  uint8_t subheader[ecma130::kSubheaderSize];
  std::memcpy(subheader, parameters_.Subheader(), 4);
  std::memcpy(subheader + 4, parameters_.Subheader(), 4);
  // Each block goes once into the write cache: DVD blocks as they come, CD blocks placed in
  // their raw sectors, which the cache finishes before writing them.
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(store_.StagingSlots()));
    uint8_t* room = nullptr;
    if (Result staged = store_.Stage(lba + done, n, &room); !staged) {
      store_.Unstage(lba);
      return staged;
    }
    const uint8_t* from = data + done * blockBytes;
    if (!cd) {
      std::memcpy(room, from, static_cast<size_t>(n) * blockBytes);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* sector = room + static_cast<size_t>(i) * kCdSlotBytes;
        const uint8_t* block = from + static_cast<size_t>(i) * blockBytes;
        if (type == kBlockMode1)
          ecma130::PlaceMode1(sector, block);
        else if (type == kBlockMode2Form1)
          ecma130::PlaceMode2(sector, subheader, block);
        else
          ecma130::PlaceMode2(sector, block, block + ecma130::kSubheaderSize);
      }
    }
    done += n;
  }
  return Result::Ok();
}

void Engine::SynchronizeCache(Command& c) {
  if (!RequireMedium(c)) return;
  // What the write-behind buffer holds reaches the state file, or the drive says it failed.
  if (Result flushed = store_.Flush(); !flushed) return c.Refuse(sense::kWriteError);
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  EmptyBuffer();
  bool changed = false;
  if (traits.cd) {
    // Track-at-once: the incomplete track is closed, and so is a reservation recorded to
    // its end; the next track starts after the run-out and the next pre-gap.
    if (Track* open = disc.OpenTrack()) {
      disc.CloseTrack(*open);
      changed = true;
    }
    for (Track& t : disc.tracks)
      if (t.state == TrackState::Reserved && t.recorded == t.reserved) {
        disc.CloseTrack(t);
        changed = true;
      }
  } else if (traits.usesWriteParameters && parameters_.WriteType() == kWriteTypeSessionAtOnce) {
    // Disc-at-once ends when the reservation is recorded: the disc is closed.
    bool allRecorded = disc.LastSessionOpen();
    for (const Track& t : disc.tracks)
      if (t.session == disc.NewTrackSession() && t.state == TrackState::Reserved && t.recorded < t.reserved)
        allRecorded = false;
    if (allRecorded) changed = disc.CloseSession(false);
  }
  // What the writes recorded is saved with the cache written out.
  if ((changed && !simulate) || writtenSinceSave_) MarkChanged();
}

void Engine::CloseTrackSession(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  bool immediate = c.Byte(1) & 0x01;
  uint8_t function = c.Byte(2) & 0x07;
  uint32_t number = c.Be16(4);
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();

  if (traits.overwritable) {
    // Nothing is open on overwritable media; these functions end background work.
    if (function != kCloseQuickStop && function != kCloseTrack && function != kCloseSession &&
        function != kCloseFormatCompatible)
      return c.Refuse(sense::kInvalidFieldInCdb);
  } else if (function == kCloseTrack) {
    Track* track = nullptr;
    if (number == 0xFF) {
      track = disc.OpenTrack();
    } else if (number >= 1 && number <= disc.tracks.size()) {
      track = &disc.tracks[number - 1];
    } else if (!(number == disc.NextTrackNumber() && disc.NewTrackStart())) {
      return c.Refuse(sense::kInvalidFieldInCdb);
    }
    // Closing a closed track or the empty invisible one leaves the disc as it is.
    if (track && track->state != TrackState::Complete) {
      disc.CloseTrack(*track);
      if (!simulate) MarkChanged();
    }
  } else if (function == kCloseSession) {
    bool allowNext = traits.usesWriteParameters ? parameters_.MultiSession() == kMultiSessionNextAllowed : true;
    if (disc.CloseSession(allowNext) && !simulate) MarkChanged();
    // Closing the session ends a simulation: nothing of it is kept.
    if (simulate) EndSimulation();
  } else if ((function == kFinalizeMinimalRadius || function == kFinalizeDisc) && disc.medium == Medium::DvdPlusR) {
    if (disc.tracks.empty()) return c.Refuse(sense::kCommandSequenceError);  // nothing to finalize
    disc.CloseSession(false);
    disc.finalized = true;
    MarkChanged();
  } else {
    return c.Refuse(sense::kInvalidFieldInCdb);
  }
  if (immediate) BeginBusy(sense::kOperationInProgress);
}

void Engine::ReserveTrack(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  if (!CurrentDisc().Traits().reservable) return c.Refuse(sense::kIncompatibleMedium);
  if (c.Byte(1) & 0x01) return c.Refuse(sense::kInvalidFieldInCdb);  // ARSV: reservation by address
  uint32_t size = c.Be32(5);
  if (size == 0) return c.Refuse(sense::kInvalidFieldInCdb);
  // On CD the track is reserved for track-at-once recording (the only write type the page
  // takes there), in the mode the write parameters give it.
  bool cd = CurrentDisc().Traits().cd;
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();
  std::optional<uint32_t> start = disc.NewTrackStart();
  // A reservation takes the invisible track, before anything is written to it.
  if (!start) return c.Refuse(sense::kCommandSequenceError);
  // On DVD reservations are whole ECC blocks; on CD the blocks asked for, then the run-out.
  uint64_t blocks = cd ? size : AlignUp(size, kEccBlockSectors);
  uint64_t end = *start + blocks + (cd ? kRunOutBlocks : 0);
  if (end > disc.capacity) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t control = disc.Traits().usesWriteParameters ? parameters_.TrackMode() : 4;
  uint8_t dataMode = cd && parameters_.DataBlockType() != kBlockMode1 ? 2 : 1;
  disc.ReserveTrack(static_cast<uint32_t>(blocks), control, dataMode, cd ? parameters_.SessionFormat() : 0);
  if (!simulate) MarkChanged();
}

void Engine::Blank(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  bool immediate = c.Byte(1) & 0x10;
  uint8_t type = c.Byte(1) & 0x07;  // 0: the whole disc, 1: minimal
  if (!CurrentDisc().Traits().blankable) return c.Refuse(sense::kIncompatibleMedium);
  if (type > 1) return c.Refuse(sense::kInvalidFieldInCdb);
  if (Simulating()) {
    simulation_->Erase();
  } else {
    if (Result erased = store_.Erase(); !erased) return c.Refuse(sense::kWriteError);
    disc_.Erase();
    MarkChanged();
  }
  if (immediate) BeginBusy(sense::kOperationInProgress);
}

void Engine::FormatUnit(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  // FmtData with format code 001: a format parameter list follows.
  if ((c.Byte(1) & 0x17) != 0x11) return c.Refuse(sense::kInvalidFieldInCdb);
  constexpr uint32_t kListBytes = 12;  // 4-byte header, one 8-byte format descriptor
  const uint8_t* list = c.Received(kListBytes);
  if (list == nullptr) return c.Refuse(sense::kParameterListLengthError);
  uint8_t options = list[1];
  bool formatOptionsValid = options & 0x80;
  bool immediate = options & 0x02;
  constexpr uint8_t kDpry = 0x40, kIp = 0x08;
  if (list[0] != 0 || (!formatOptionsValid && (options & 0x7F)) || (options & (kDpry | kIp)))
    return c.Refuse(sense::kInvalidFieldInParameterList);
  if (GetBe16(list, 2) != 8) return c.Refuse(sense::kInvalidFieldInParameterList);  // descriptor length
  uint32_t blocks = GetBe32(list, 4);
  uint8_t type = list[8] >> 2;

  Medium medium = CurrentDisc().medium;
  bool known;
  switch (medium) {
    case Medium::DvdPlusRw:
      known = type == kFormatDvdPlusRw;
      break;
    case Medium::DvdMinusRwSequential:
    case Medium::DvdMinusRwRestrictedOverwrite:
      known = type == kFormatFull || type == kFormatQuick;
      break;
    case Medium::DvdRam:
      known = type == kFormatFull;
      break;
    default:
      return c.Refuse(sense::kIncompatibleMedium);
  }
  if (!known) return c.Refuse(sense::kInvalidFieldInParameterList);
  // Any size up to the disc's (0xFFFFFFFF: the largest); the whole disc is formatted.
  if (blocks > CurrentDisc().capacity && blocks != 0xFFFFFFFF) return c.Refuse(sense::kInvalidFieldInParameterList);
  c.MarkReceived(kListBytes);
  if (Simulating()) {
    simulation_->FormatOverwritable();
  } else {
    if (Result erased = store_.Erase(); !erased) return c.Refuse(sense::kWriteError);
    disc_.FormatOverwritable();
    MarkChanged();
  }
  if (immediate) BeginBusy(sense::kFormatInProgress);
}

void Engine::SendOpcInformation(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  uint32_t length = c.Be16(7);
  if (length > 0) {
    if (c.Received(length) == nullptr) return c.Refuse(sense::kParameterListLengthError);
    c.MarkReceived(length);
  }
  // Power calibration (DoOPC) or the host's OPC values: nothing to keep for a virtual disc.
}

void Engine::SendDvdStructure(Command& c) {
  if (!RequireMedium(c)) return;
  uint8_t format = c.Byte(7);
  uint32_t length = c.Be16(8);
  constexpr uint8_t kTimeStamp = 0x0F;
  if (format != kTimeStamp) return c.Refuse(sense::kInvalidFieldInCdb);
  Medium medium = CurrentDisc().medium;
  // The time stamp is a DVD-R/-RW structure, of a DVD-RW in either recording mode.
  if (medium != Medium::DvdMinusR && medium != Medium::DvdMinusRwSequential &&
      medium != Medium::DvdMinusRwRestrictedOverwrite)
    return c.Refuse(sense::kIncompatibleMedium);
  if (!RequireRecordable(c)) return;
  if (length == 0) return;
  // Header (4), reserved (4), then YYYYMMDDHHMMSS in ASCII digits.
  constexpr uint32_t kTimeStampBytes = 22;
  const uint8_t* data = c.Received(length);
  if (data == nullptr || length < kTimeStampBytes) return c.Refuse(sense::kParameterListLengthError);
  const uint8_t* digits = data + 8;
  bool valid = std::all_of(data + 2, data + 8, [](uint8_t b) { return b == 0; }) && AllDigits(digits, 14);
  if (valid) {
    uint32_t month = Number(digits + 4, 2), day = Number(digits + 6, 2);
    uint32_t hour = Number(digits + 8, 2), minute = Number(digits + 10, 2), second = Number(digits + 12, 2);
    valid = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60;
  }
  if (!valid) return c.Refuse(sense::kInvalidFieldInParameterList);
  c.MarkReceived(length);
  if (Simulating()) return;
  disc_.timeStamp.assign(reinterpret_cast<const char*>(digits), 14);
  MarkChanged();
}

}  // namespace qm::recorder
