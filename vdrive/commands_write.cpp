// Recording: WRITE(10) in track-at-once, session-at-once (after SEND CUE SHEET) and the DVD
// write types, SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, RESERVE TRACK, BLANK, FORMAT UNIT,
// SEND OPC INFORMATION, SEND DVD STRUCTURE.
#include <algorithm>
#include <cstring>

#include "vdrive/bytes.h"
#include "vdrive/ecma130.h"
#include "vdrive/engine.h"

namespace qm::vdrive {
namespace {

// Whether a transfer is `count` blocks of a common CD block size other than `blockBytes`:
// the host records in another mode than the write parameters say.
bool OtherBlockSize(uint32_t dataLength, uint32_t count, uint32_t blockBytes) {
  static constexpr uint32_t kBlockSizes[] = {2048, 2056, 2324, 2332, 2336, 2352, 2368, 2448};
  for (uint32_t size : kBlockSizes)
    if (size != blockBytes && static_cast<uint64_t>(size) * count == dataLength) return true;
  return false;
}

// Why the host's data cannot be the `count` blocks of `bytes` a write asks for, or nothing.
// The transfer length counts, as on a real drive: a host buffer longer than that is taken
// in part, the rest left as the residual; a shorter one cannot hold the blocks.
std::optional<Sense> TransferRefusal(const Command& c, uint64_t bytes, uint32_t count) {
  uint32_t blockBytes = count ? static_cast<uint32_t>(bytes / count) : 0;
  if (!c.SendsData()) return sense::kInvalidFieldInCdb;
  if (OtherBlockSize(c.DataLength(), count, blockBytes)) return sense::kIllegalModeForTrack;
  if (c.DataLength() < bytes) return sense::kInvalidFieldInCdb;
  return std::nullopt;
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

// The data mode of a track the write parameters record: audio for raw CD-DA blocks, Mode 2
// for the Mode 2 block types, else Mode 1 (every DVD track).
uint8_t TrackDataMode(const MediumTraits& traits, const WriteParameters& parameters) {
  if (!traits.cd) return 1;
  switch (parameters.DataBlockType()) {
    case kBlockRawAudio:
      return 0;
    case kBlockMode1:
      return 1;
    default:
      return 2;
  }
}

// Main-data forms of a cue sheet (MMC-3 Table 305): bits 3-0 say what the host sends per
// block, bits 5-4 the kind of track (0 CD-DA, 1 Mode 1, 2 CD-ROM XA/CD-I, 3 Mode 2); bits
// 7-6 ask for sub-channel data, which the recorder does not take.
constexpr uint8_t kFormAudio = 0x00;
constexpr uint8_t kFormMode1 = 0x10;
constexpr uint8_t kFormXa = 0x20;
constexpr uint8_t kFormMode2 = 0x30;

// Bytes per block the host sends in a main-data form; 0 for the forms the drive generates
// (zero data), -1 for forms it does not know.
int FormBlockBytes(uint8_t form) {
  switch (form) {
    case kFormAudio:
    case kFormMode1 | 0x01:
    case kFormXa | 0x01:
    case kFormMode2 | 0x01:
      return 2352;
    case kFormAudio | 0x01:
    case kFormMode1 | 0x04:
    case kFormXa | 0x04:
    case kFormMode2 | 0x04:
      return 0;
    case kFormMode1:
      return 2048;
    case kFormXa:
    case kFormMode2:
      return 2336;
    default:
      return -1;
  }
}

uint8_t FormDataMode(uint8_t form) { return form < kFormMode1 ? 0 : form < kFormXa ? 1 : 2; }

// A cue sheet's TNO and INDEX fields, which hosts send in BCD or in binary: `expected`
// in either.
bool IsNumber(uint8_t field, uint32_t expected) { return field == expected || field == ecma130::Bcd(uint8_t(expected)); }

// Lays out a session-at-once recording from a cue sheet of `count` 8-byte entries, whose
// first track's data must start at `start`. Entries of ADR 2 and 3 (catalogue number,
// ISRC) are taken and not kept; index points past 1 are numbered on from 2 and keep the
// track's form.
std::optional<Sense> ParseCueSheet(const uint8_t* sheet, size_t count, uint32_t start, uint32_t firstTrack,
                                   CuePlan* plan) {
  constexpr Sense kInvalid = sense::kInvalidFieldInParameterList;
  struct Point {
    uint8_t control, tno, index, form;
    int64_t lba;
  };
  std::vector<Point> points;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = sheet + 8 * i;
    uint8_t adr = e[0] & 0x0F;
    if (adr == 2 || adr == 3) continue;
    if (adr != 1 || e[5] > 99 || e[6] > 59 || e[7] >= ecma130::kFramesPerSecond) return kInvalid;
    int64_t lba = (static_cast<int64_t>(e[5]) * 60 + e[6]) * ecma130::kFramesPerSecond + e[7] - ecma130::kMsfOffset;
    points.push_back({static_cast<uint8_t>(e[0] >> 4), e[1], e[2], e[3], lba});
  }
  // The lead-in first, the lead-out last, one track at least between them.
  if (points.size() < 3 || points.front().tno != 0 || points.front().index != 0 || points.back().tno != 0xAA ||
      points.back().index != 1)
    return kInvalid;
  CuePlan made;
  uint32_t number = firstTrack;
  int64_t previous = points.front().lba;
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    const Point& p = points[i];
    if (p.lba < previous || (p.lba == previous && i > 1)) return kInvalid;  // addresses ascend
    previous = p.lba;
    if (FormBlockBytes(p.form) < 0) return kInvalid;
    bool sameTrack = !made.tracks.empty() && IsNumber(p.tno, made.tracks.back().number);
    if (!sameTrack) {
      // A new track: its number follows, and it starts with index 0 or 1.
      if (!made.tracks.empty() && made.tracks.back().start < made.tracks.back().pregapStart) return kInvalid;
      if (!IsNumber(p.tno, number) || p.index > 1 || number > kMaxTracks) return kInvalid;
      CueTrack track;
      track.number = static_cast<uint16_t>(number++);
      track.control = p.control;
      track.pregapStart = p.lba;
      track.pregapForm = p.form;
      track.start = -1;  // until index 1
      if (p.index == 1) {
        track.start = p.lba;
        track.dataForm = p.form;
      }
      made.tracks.push_back(track);
    } else {
      CueTrack& track = made.tracks.back();
      if (track.start < 0) {
        if (!IsNumber(p.index, 1)) return kInvalid;
        track.start = p.lba;
        track.dataForm = p.form;
      } else if (p.form != track.dataForm || !IsNumber(p.index, static_cast<uint32_t>(track.indexes.size() + 2))) {
        return kInvalid;
      } else {
        track.indexes.push_back(p.lba);
      }
    }
    // Audio forms make audio tracks, data forms data tracks (control bit 2).
    CueTrack& track = made.tracks.back();
    if ((FormDataMode(p.form) == 0) != ((track.control & 0x04) == 0)) return kInvalid;
  }
  if (made.tracks.empty() || made.tracks.back().start < 0) return kInvalid;
  made.leadOut = points.back().lba;
  if (made.leadOut <= made.tracks.back().start) return kInvalid;
  for (size_t i = 0; i < made.tracks.size(); ++i) {
    CueTrack& track = made.tracks[i];
    track.end = i + 1 < made.tracks.size() ? made.tracks[i + 1].pregapStart : made.leadOut;
    track.dataMode = FormDataMode(track.dataForm);
    if (track.end <= track.start || FormBlockBytes(track.dataForm) == 0) return kInvalid;  // data from the host
    if (track.pregapStart < track.start && FormDataMode(track.pregapForm) != track.dataMode) return kInvalid;
  }
  // The first track's data starts where the disc's next track does, its pre-gap no more than
  // 150 blocks before.
  const CueTrack& first = made.tracks.front();
  if (first.start != start || first.start - first.pregapStart > kPregapBlocks) return kInvalid;
  made.firstWrite = made.next = first.pregapStart;
  *plan = std::move(made);
  return std::nullopt;
}

// The track and form a block of the plan lies in: its pre-gap or its data.
const CueTrack* CueTrackAt(const CuePlan& plan, int64_t lba, uint8_t* form) {
  for (const CueTrack& track : plan.tracks) {
    if (lba < track.pregapStart || lba >= track.end) continue;
    *form = lba < track.start ? track.pregapForm : track.dataForm;
    return &track;
  }
  return nullptr;
}

// Past the blocks the drive generates itself (forms of zero bytes) from `lba` on.
int64_t NextHostBlock(const CuePlan& plan, int64_t lba) {
  uint8_t form = 0;
  while (lba < plan.leadOut && CueTrackAt(plan, lba, &form) && FormBlockBytes(form) == 0) ++lba;
  return lba;
}

bool AllDigits(const uint8_t* text, size_t length) {
  return std::all_of(text, text + length, [](uint8_t ch) { return ch >= '0' && ch <= '9'; });
}

uint32_t Number(const uint8_t* digits, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

}  // namespace

bool Engine::InjectedWriteFault() {
  ++faults_.writesSeen;
  bool fault =
      faults_.failNextWrites > 0 || (faults_.failEveryNthWrite && faults_.writesSeen % faults_.failEveryNthWrite == 0);
  if (faults_.failNextWrites > 0) --faults_.failNextWrites;
  return fault;
}

void Engine::Write10(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  if (CurrentDisc().Traits().cd && parameters_.WriteType() == kWriteTypeSessionAtOnce) return WriteSessionAtOnce(c);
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
  if (auto refusal = TransferRefusal(c, bytes, count)) return c.Refuse(*refusal);
  const uint8_t* data = c.Received(static_cast<uint32_t>(bytes));
  if (data == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t dataMode = TrackDataMode(traits, parameters_);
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

  if (InjectedWriteFault()) return c.Refuse(faults_.writeFaultSense);

  if (!simulate) {
    if (Result stored = StoreBlocks(lba, count, data); !stored) return c.Refuse(sense::kWriteError);
    writtenSinceSave_ = true;
  }
  c.MarkReceived(static_cast<uint32_t>(bytes));
  if (startsTrack) {
    target = &disc.StartTrack(lba, control, dataMode, traits.cd ? parameters_.SessionFormat() : 0);
    // A new track is saved at once: a recording stopped short is found open, with its tracks.
    if (!simulate) MarkChanged();
  }
  if (target) target->recorded += count;
  if (traits.overwritable) disc.writtenEnd = std::max(disc.writtenEnd, lba + count);
  FillBuffer(bytes);
}

// Stages `count` slots from `lba` in runs the store takes at once; fill(room, done, n) fills
// the n slots of each run, the first of them block `done` of the caller's. A run the store
// refuses unstages all of them.
namespace {
template <typename Fill>
Result StageInRuns(SectorStore& store, uint32_t lba, uint32_t count, Fill fill) {
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(store.StagingSlots()));
    uint8_t* room = nullptr;
    if (Result staged = store.Stage(lba + done, n, &room); !staged) {
      store.Unstage(lba);
      return staged;
    }
    fill(room, done, n);
    done += n;
  }
  return Result::Ok();
}
}  // namespace

Result Engine::StoreRawSectors(uint32_t lba, uint32_t count, const uint8_t* data) {
  completeSectors_->Add(lba, lba + count);
  return StageInRuns(store_, lba, count, [data](uint8_t* room, uint32_t done, uint32_t n) {
    std::memcpy(room, data + static_cast<size_t>(done) * kCdSlotBytes, static_cast<size_t>(n) * kCdSlotBytes);
  });
}

Result Engine::StoreCueBlocks(uint32_t lba, uint32_t count, uint8_t form, const uint8_t* data) {
  if (FormBlockBytes(form) == static_cast<int>(ecma130::kSectorSize)) return StoreRawSectors(lba, count, data);
  if (form == kFormMode2) {
    // Mode 2 without a form: the drive adds sync and header, nothing else.
    std::vector<uint8_t>& sectors = staging_;
    for (uint32_t done = 0; done < count;) {
      uint32_t n = std::min(count - done, kStagingBlocks);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* sector = sectors.data() + static_cast<size_t>(i) * kCdSlotBytes;
        ecma130::PutSyncAndHeader(sector, lba + done + i, 2);
        std::memcpy(sector + ecma130::kSubheaderOffset, data + static_cast<size_t>(done + i) * 2336, 2336);
      }
      if (Result stored = StoreRawSectors(lba + done, n, sectors.data()); !stored) return stored;
      done += n;
    }
    return Result::Ok();
  }
  // 2048-byte Mode 1 blocks, or CD-ROM XA blocks of sub-header and data (2336 bytes, of
  // which a Form 1 block uses 2048), which the write cache finishes.
  return StageInRuns(store_, lba, count, [data, form](uint8_t* room, uint32_t done, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* sector = room + static_cast<size_t>(i) * kCdSlotBytes;
      if (form == kFormMode1) {
        ecma130::PlaceMode1(sector, data + static_cast<size_t>(done + i) * 2048);
      } else {
        const uint8_t* block = data + static_cast<size_t>(done + i) * 2336;
        ecma130::PlaceMode2(sector, block, block + ecma130::kSubheaderSize);
      }
    }
  });
}

Result Engine::StoreBlocks(uint32_t lba, uint32_t count, const uint8_t* data) {
  const bool cd = CurrentDisc().Traits().cd;
  const uint8_t type = parameters_.DataBlockType();
  if (cd && type == kBlockRawAudio) return StoreRawSectors(lba, count, data);
  const size_t blockBytes = BlockBytes();
  // Form 1 blocks of 2048 bytes take their sub-header (both copies) from the page.
  uint8_t subheader[ecma130::kSubheaderSize];
  std::memcpy(subheader, parameters_.Subheader(), 4);
  std::memcpy(subheader + 4, parameters_.Subheader(), 4);
  // Each block goes once into the write cache: DVD blocks as they come, CD blocks placed in
  // their raw sectors, which the cache finishes before writing them.
  return StageInRuns(store_, lba, count, [&](uint8_t* room, uint32_t done, uint32_t n) {
    const uint8_t* from = data + done * blockBytes;
    if (!cd) {
      std::memcpy(room, from, static_cast<size_t>(n) * blockBytes);
      return;
    }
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
  });
}

void Engine::SendCueSheet(Command& c) {
  if (!RequireMedium(c) || !RequireRecordable(c)) return;
  Disc& disc = CurrentDisc();
  if (!disc.Traits().cd) return c.Refuse(sense::kIncompatibleMedium);
  uint32_t length = c.Be24(6);
  // A cue sheet goes with session-at-once write parameters, before the session's writes.
  if (parameters_.WriteType() != kWriteTypeSessionAtOnce) return c.Refuse(sense::kCommandSequenceError);
  if (cue_ && cue_->next != cue_->firstWrite) return c.Refuse(sense::kCommandSequenceError);
  if (length == 0) return;
  const uint8_t* sheet = c.Received(length);
  if (sheet == nullptr) return c.Refuse(sense::kParameterListLengthError);
  if (length % 8 != 0) return c.Refuse(sense::kInvalidFieldInParameterList);
  std::optional<uint32_t> start = disc.NewTrackStart();
  if (!start) return c.Refuse(sense::kCommandSequenceError);  // closed disc, or a track open
  CuePlan plan;
  if (auto refusal = ParseCueSheet(sheet, length / 8, *start, disc.NextTrackNumber(), &plan)) return c.Refuse(*refusal);
  if (plan.leadOut > disc.capacity) return c.Refuse(sense::kInvalidFieldInParameterList);
  plan.firstWrite = plan.next = NextHostBlock(plan, plan.next);
  c.MarkReceived(length);
  cue_ = std::move(plan);
}

void Engine::WriteSessionAtOnce(Command& c) {
  if (!cue_) return c.Refuse(sense::kCommandSequenceError);  // no cue sheet sent
  CuePlan& plan = *cue_;
  int64_t lba = static_cast<int32_t>(c.Be32(2));
  uint32_t count = c.Be16(7);
  if (count == 0) return;
  if (lba != plan.next || lba + count > plan.leadOut) return c.Refuse(sense::kInvalidAddressForWrite);
  // The bytes of each block by the form of the part of the layout it falls in.
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t form = 0;
    if (!CueTrackAt(plan, lba + i, &form) || FormBlockBytes(form) <= 0)
      return c.Refuse(sense::kInvalidAddressForWrite);
    bytes += static_cast<uint32_t>(FormBlockBytes(form));
  }
  if (auto refusal = TransferRefusal(c, bytes, count)) return c.Refuse(*refusal);
  const uint8_t* data = c.Received(static_cast<uint32_t>(bytes));
  if (data == nullptr) return c.Refuse(sense::kInvalidFieldInCdb);
  if (InjectedWriteFault()) return c.Refuse(faults_.writeFaultSense);
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();

  for (uint32_t i = 0; i < count;) {
    uint8_t form = 0;
    const CueTrack& cue = *CueTrackAt(plan, lba + i, &form);
    bool pregap = lba + i < cue.start;
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count - i, (pregap ? cue.start : cue.end) - (lba + i)));
    size_t runBytes = static_cast<size_t>(n) * static_cast<uint32_t>(FormBlockBytes(form));
    // The pre-gap is recorded where the disc has it: the first track's lies before LBA 0,
    // in the lead-in area, which is not kept.
    if (pregap && lba + i >= 0 && !simulate) {
      if (Result stored = StoreCueBlocks(static_cast<uint32_t>(lba + i), n, form, data); !stored)
        return c.Refuse(sense::kWriteError);
      writtenSinceSave_ = true;
    }
    if (!pregap) {
      if (disc.tracks.size() < cue.number) {
        if (Track* open = disc.OpenTrack()) disc.CloseTrack(*open);
        Track& track = disc.StartTrack(static_cast<uint32_t>(cue.start), cue.control, cue.dataMode,
                                       parameters_.SessionFormat());
        track.pregapStart = cue.pregapStart < 0 ? track.start : static_cast<uint32_t>(cue.pregapStart);
        track.indexes.assign(cue.indexes.begin(), cue.indexes.end());
        track.runOut = 0;
        if (!simulate) MarkChanged();
      }
      if (!simulate) {
        if (Result stored = StoreCueBlocks(static_cast<uint32_t>(lba + i), n, form, data); !stored)
          return c.Refuse(sense::kWriteError);
        writtenSinceSave_ = true;
      }
      disc.tracks[cue.number - 1].recorded += n;
    }
    data += runBytes;
    i += n;
  }
  plan.next = NextHostBlock(plan, lba + count);
  c.MarkReceived(static_cast<uint32_t>(bytes));
  FillBuffer(bytes);
}

bool Engine::FinishSessionAtOnce(Disc& disc, bool simulate) {
  if (!cue_ || cue_->next != cue_->leadOut) return false;
  bool allowNext = parameters_.MultiSession() == kMultiSessionNextAllowed;
  bool closed = disc.CloseSession(allowNext);
  cue_.reset();
  // A simulated session leaves nothing behind.
  if (simulate) EndSimulation();
  return closed && !simulate;
}

void Engine::SynchronizeCache(Command& c) {
  if (!RequireMedium(c)) return;
  // A disc opened to be inspected holds nothing to write and closes no track.
  if (store_.ReadOnly()) return;
  // What the write-behind buffer holds reaches the state file, or the drive says it failed.
  if (Result flushed = store_.Flush(); !flushed) return c.Refuse(sense::kWriteError);
  bool simulate = Simulating();
  Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  EmptyBuffer();
  bool changed = false;
  if (traits.cd && parameters_.WriteType() == kWriteTypeSessionAtOnce) {
    // Session-at-once: written to the lead-out, the drive writes the lead-in and lead-out.
    changed = FinishSessionAtOnce(disc, simulate);
  } else if (traits.cd) {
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
    // Disc-at-once ends when the host has written into the last ECC block of the
    // reservation (it reserved the size it records; the drive rounded that up): the drive
    // pads the block and closes the disc.
    bool allRecorded = disc.LastSessionOpen();
    for (const Track& t : disc.tracks)
      if (t.session == disc.NewTrackSession() && t.state == TrackState::Reserved &&
          t.recorded + kEccBlockSectors <= t.reserved)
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
  uint8_t dataMode = TrackDataMode(disc.Traits(), parameters_);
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
    Disc erased = disc_;
    erased.Erase();
    if (Result done = EraseDisc(erased); !done) return c.Refuse(sense::kWriteError);
    completeSectors_->Clear();
    cue_.reset();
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
  // IMMED is valid whatever FOV says (MMC-5 6.5.3.2); FOV only qualifies the other options.
  constexpr uint8_t kImmed = 0x02, kDpry = 0x40, kIp = 0x08;
  bool immediate = options & kImmed;
  if (list[0] != 0 || (!formatOptionsValid && (options & 0x7F & ~kImmed)) || (options & (kDpry | kIp)))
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
    Disc formatted = disc_;
    formatted.FormatOverwritable();
    if (Result done = EraseDisc(formatted); !done) return c.Refuse(sense::kWriteError);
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

}  // namespace qm::vdrive
