// What the disc holds: READ DISC INFORMATION, READ TRACK INFORMATION, READ TOC/PMA/ATIP,
// READ DVD STRUCTURE, READ CAPACITY, READ FORMAT CAPACITIES.
#include <algorithm>
#include <cstring>

#include "vdrive/bytes.h"
#include "vdrive/ecma130.h"
#include "vdrive/engine.h"

namespace qm::vdrive {
namespace {

// The lead-in start that a CD-R/RW's ATIP announces (97:26:66) and the MSF form of an
// LBA in a 4-byte address field (0, M, S, F).
constexpr ecma130::Msf kAtipLeadInStart{97, 26, 66};
constexpr int64_t kAtipLeadInLba = ((97 * 60 + 26) * 75 + 66) - 100 * 60 * 75 - ecma130::kMsfOffset;

void PutMsfField(uint8_t* field, int64_t lba) {
  ecma130::Msf msf = ecma130::MsfOfLba(lba);
  field[0] = 0;
  field[1] = msf.minute;
  field[2] = msf.second;
  field[3] = msf.frame;
}

void PutAddress(uint8_t* field, int64_t lba, bool msf) {
  if (msf)
    PutMsfField(field, lba);
  else
    PutBe32(field, 0, static_cast<uint32_t>(lba));
}

void PutMsf3(uint8_t* field, int64_t lba) {
  ecma130::Msf msf = ecma130::MsfOfLba(lba);
  field[0] = msf.minute;
  field[1] = msf.second;
  field[2] = msf.frame;
}

constexpr uint8_t kAdrQPosition = 0x10;  // ADR 1: the Q sub-channel's current position
constexpr uint8_t kAdrMultiSession = 0x50;

const Track* FirstTrackOfSession(const Disc& disc, uint32_t session) {
  for (const Track& t : disc.tracks)
    if (t.session == session) return &t;
  return nullptr;
}

const Track* LastTrackOfSession(const Disc& disc, uint32_t session) {
  const Track* last = nullptr;
  for (const Track& t : disc.tracks)
    if (t.session == session) last = &t;
  return last;
}

// The tracks a table of contents lists: every closed one.
std::vector<const Track*> TocTracks(const Disc& disc) {
  std::vector<const Track*> tracks;
  for (const Track& t : disc.tracks)
    if (t.state == TrackState::Complete) tracks.push_back(&t);
  return tracks;
}

// Where the lead-out of the table of contents is: the lead-out of the last closed track's
// session when it is closed, else right after that track.
uint32_t TocLeadOut(const Disc& disc, const Track& last) {
  const Session& session = disc.sessions[last.session - 1];
  return session.closed ? session.leadOutStart : disc.ClosedTrackEnd(last);
}

// DVD physical sector numbers start at 30000h: what the data zone's addresses count from.
constexpr uint32_t kFirstDataSector = 0x030000;

bool MinusFamily(Medium medium) {
  return medium == Medium::DvdMinusR || medium == Medium::DvdMinusRwSequential ||
         medium == Medium::DvdMinusRwRestrictedOverwrite;
}

uint8_t Bit(bool on, int position) { return static_cast<uint8_t>(on ? 1u << position : 0); }

// READ DVD STRUCTURE format 0 (and 10h): the physical format information, header first.
size_t PutPhysicalFormat(uint8_t* r, const Disc& disc) {
  const MediumTraits& traits = disc.Traits();
  size_t n = 4 + 2048;
  std::memset(r, 0, n);
  uint8_t* info = r + 4;
  info[0] = static_cast<uint8_t>(traits.bookType << 4 | 0x01);  // book type, part version
  info[1] = 0x02;                                               // 120 mm, 10.08 Mbit/s
  // One layer; layer type: embossed (ROM), recordable or rewritable.
  info[2] = traits.readOnly ? 0x01 : traits.erasable ? 0x04 : 0x02;
  info[3] = 0x00;  // 0.267 um per bit, 0.74 um per track
  PutBe32(info, 4, kFirstDataSector);
  PutBe32(info, 8, kFirstDataSector + disc.capacity - 1);
  return n;
}

}  // namespace

void Engine::ReadDiscInformation(Command& c) {
  if ((c.Byte(1) & 0x07) != 0) return c.Refuse(sense::kInvalidFieldInCdb);  // only standard disc information
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  DiscStatus status = disc.Status();
  uint8_t* r = reply_.data();
  std::memset(r, 0, 34);
  PutBe16(r, 0, 32);

  // Disc status: 0 empty, 1 incomplete (appendable), 2 finalized, 3 random-access media.
  uint8_t discStatus = status == DiscStatus::Blank ? 0 : status == DiscStatus::Appendable ? 1 : 2;
  if (disc.medium == Medium::DvdRam) discStatus = 3;
  // State of the last session: 0 empty, 1 incomplete, 3 complete.
  uint8_t lastSession = status == DiscStatus::Blank      ? 0
                        : status == DiscStatus::Complete ? 3
                        : disc.LastSessionOpen()         ? 1
                                                         : 0;
  r[2] = static_cast<uint8_t>((traits.erasable ? 0x10 : 0) | lastSession << 2 | discStatus);
  r[3] = 1;  // first track on the disc

  // The last session counts the empty or incomplete one that recording continues in.
  bool invisible = disc.NewTrackStart().has_value();
  uint32_t sessions, firstTrack, lastTrack;
  if (status == DiscStatus::Blank) {
    sessions = firstTrack = lastTrack = 1;
  } else if (status == DiscStatus::Appendable && !disc.LastSessionOpen()) {
    sessions = static_cast<uint32_t>(disc.sessions.size() + 1);
    firstTrack = lastTrack = disc.NextTrackNumber();
  } else {
    sessions = static_cast<uint32_t>(disc.sessions.size());
    const Track* first = FirstTrackOfSession(disc, sessions);
    firstTrack = first ? first->number : 1;
    lastTrack = static_cast<uint32_t>(disc.tracks.size()) + (invisible ? 1 : 0);
  }
  r[4] = static_cast<uint8_t>(sessions);
  r[5] = static_cast<uint8_t>(firstTrack);
  r[6] = static_cast<uint8_t>(lastTrack);
  r[9] = static_cast<uint8_t>(sessions >> 8);
  r[10] = static_cast<uint8_t>(firstTrack >> 8);
  r[11] = static_cast<uint8_t>(lastTrack >> 8);
  r[7] = 0x20;                                                                 // URU: unrestricted use
  if (disc.medium == Medium::DvdPlusRw) r[7] |= disc.formatted ? 0x03 : 0x00;  // background format complete
  // Disc type of a CD: the first session's format; undefined while blank.
  if (traits.cd) r[8] = disc.sessions.empty() ? 0xFF : disc.sessions.front().format;

  // Lead-in start of the last session and the last possible lead-out start.
  if (status == DiscStatus::Complete && traits.sequential) {
    PutBe32(r, 16, 0xFFFFFFFF);
    PutBe32(r, 20, 0xFFFFFFFF);
  } else if (traits.cd) {
    int64_t leadIn = kAtipLeadInLba;
    uint32_t sessionOfLeadIn = disc.LastSessionOpen() ? disc.sessions.back().number : disc.NewTrackSession();
    if (sessionOfLeadIn > 1) {
      const Track* first = FirstTrackOfSession(disc, sessionOfLeadIn);
      uint32_t programStart = first ? first->start : disc.NewTrackStart().value_or(0);
      leadIn = static_cast<int64_t>(programStart) - kPregapBlocks - kLeadInBlocks;
    }
    PutMsfField(r + 16, leadIn);
    PutMsfField(r + 20, disc.capacity);
  } else {
    PutBe32(r, 16,
            disc.LastSessionOpen() ? FirstTrackOfSession(disc, disc.sessions.back().number)->start
                                   : disc.NewTrackStart().value_or(0));
    PutBe32(r, 20, disc.capacity);
  }
  c.Send(r, 34, c.Be16(7));
}

void Engine::ReadTrackInformation(Command& c) {
  if (faults_.refuseReadTrackInformation) return c.Refuse(sense::kInvalidOperationCode);
  if (c.Byte(1) & 0x04) return c.Refuse(sense::kInvalidFieldInCdb);  // OPEN: not supported
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  uint8_t addressType = c.Byte(1) & 0x03;
  uint32_t value = c.Be32(2);
  std::optional<uint32_t> invisibleStart = disc.NewTrackStart();
  // An unformatted overwritable disc (a new DVD+RW) holds one blank track over the whole
  // disc, the one READ DISC INFORMATION counts; formatting records it.
  if (traits.overwritable && !disc.formatted && disc.tracks.empty()) invisibleStart = 0;

  // Either a track of the disc or the invisible track that recording would start.
  const Track* track = nullptr;
  bool invisible = false;
  switch (addressType) {
    case 0:  // the track holding an LBA
      track = disc.TrackAt(value);
      if (!track && invisibleStart) {
        // A CD track's pre-gap belongs to it, the first track's excepted.
        uint32_t from = traits.cd && !disc.tracks.empty() ? *invisibleStart - kPregapBlocks : *invisibleStart;
        invisible = value >= from && value < disc.capacity;
      }
      break;
    case 1:  // a track number; 0xFF: the incomplete or invisible track
      if (value == 0xFF) {
        track = disc.OpenTrack();
        invisible = !track && invisibleStart;
      } else if (value >= 1 && value <= disc.tracks.size()) {
        track = &disc.tracks[value - 1];
      } else {
        invisible = invisibleStart && value == disc.NextTrackNumber();
      }
      break;
    case 2:  // the first track of a session
      if (value >= 1 && value <= disc.sessions.size())
        track = FirstTrackOfSession(disc, value);
      else
        invisible = invisibleStart && !disc.LastSessionOpen() && value == disc.NewTrackSession();
      break;
    default:
      break;
  }
  if (!track && !invisible) return c.Refuse(sense::kInvalidFieldInCdb);

  uint8_t* r = reply_.data();
  std::memset(r, 0, 48);
  PutBe16(r, 0, 46);
  uint32_t blocking = traits.cd ? 0 : kEccBlockSectors;
  if (invisible) {
    uint32_t number = disc.NextTrackNumber();
    uint32_t session = disc.NewTrackSession();
    uint32_t start = *invisibleStart;
    r[2] = static_cast<uint8_t>(number);
    r[3] = static_cast<uint8_t>(session);
    r[32] = static_cast<uint8_t>(number >> 8);
    r[33] = static_cast<uint8_t>(session >> 8);
    r[5] = traits.usesWriteParameters ? parameters_.TrackMode() : 4;
    r[6] = static_cast<uint8_t>(0x40 | (traits.cd ? 0 : 0x20) | 0x0F);  // blank, incremental on DVD, data mode unknown
    r[7] = 0x01;                                                        // NWA valid
    PutBe32(r, 8, start);
    PutBe32(r, 12, start);
    PutBe32(r, 16, disc.capacity - start);
    PutBe32(r, 20, blocking);
    PutBe32(r, 24, disc.capacity - start);
  } else {
    const Track& t = *track;
    bool reserved = t.state == TrackState::Reserved;
    bool writable = t.state == TrackState::Open || (reserved && t.recorded < t.reserved);
    uint32_t nwa = t.start + t.recorded;
    bool recordedAny = t.recorded > 0 || (t.state == TrackState::Complete && t.reserved > 0);
    r[2] = static_cast<uint8_t>(t.number);
    r[3] = static_cast<uint8_t>(t.session);
    r[32] = static_cast<uint8_t>(t.number >> 8);
    r[33] = static_cast<uint8_t>(t.session >> 8);
    r[5] = t.control & 0x0F;
    bool packet = !traits.cd;
    r[6] = static_cast<uint8_t>((reserved ? 0x80 : 0) | (reserved && t.recorded == 0 ? 0x40 : 0) | (packet ? 0x20 : 0) |
                                (traits.overwritable ? 0x10 : 0) | t.dataMode);
    r[7] = static_cast<uint8_t>((recordedAny ? 0x02 : 0) | (writable ? 0x01 : 0));
    PutBe32(r, 8, t.start);
    if (writable) PutBe32(r, 12, nwa);
    uint32_t free = t.state == TrackState::Open ? disc.capacity - nwa : reserved ? t.reserved - t.recorded : 0;
    PutBe32(r, 16, free);
    PutBe32(r, 20, blocking);
    PutBe32(r, 24, disc.TrackSize(t));
    if (recordedAny) {
      uint32_t last = t.state == TrackState::Complete && t.reserved ? t.start + t.reserved - 1 : nwa - 1;
      PutBe32(r, 28, last);
    }
  }
  c.Send(r, 48, c.Be16(7));
}

void Engine::ReadTocPmaAtip(Command& c) {
  bool msf = c.Byte(1) & 0x02;
  uint8_t format = c.Byte(2) & 0x0F;
  // Older drives took the format from bits 7-6 of the last byte; MMC keeps that meaning
  // when the format field is zero.
  if (format == 0) format = c.Byte(9) >> 6;
  uint32_t number = c.Byte(6);
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  uint8_t* r = reply_.data();
  std::memset(r, 0, reply_.size());
  size_t n = 4;
  std::vector<const Track*> tracks = TocTracks(disc);

  switch (format) {
    case 0: {  // TOC: one descriptor per track from `number` on, then the lead-out (0xAA)
      if (tracks.empty()) return c.Refuse(sense::kInvalidFieldInCdb);
      uint32_t first = tracks.front()->number, last = tracks.back()->number;
      if (number > last && number != 0xAA) return c.Refuse(sense::kInvalidFieldInCdb);
      auto put = [&](uint8_t control, uint8_t trackNumber, int64_t lba) {
        r[n + 1] = kAdrQPosition | (control & 0x0F);
        r[n + 2] = trackNumber;
        PutAddress(r + n + 4, lba, msf);
        n += 8;
      };
      if (number != 0xAA)
        for (const Track* t : tracks)
          if (t->number >= number) put(t->control, static_cast<uint8_t>(t->number), t->start);
      put(tracks.back()->control, 0xAA, TocLeadOut(disc, *tracks.back()));
      r[2] = static_cast<uint8_t>(first);
      r[3] = static_cast<uint8_t>(last);
      break;
    }
    case 1: {  // session information: the first track of the last closed session
      const Session* lastClosed = nullptr;
      for (const Session& s : disc.sessions)
        if (s.closed) lastClosed = &s;
      if (!lastClosed) return c.Refuse(sense::kInvalidFieldInCdb);
      const Track* first = FirstTrackOfSession(disc, lastClosed->number);
      r[2] = 1;
      r[3] = static_cast<uint8_t>(lastClosed->number);
      r[n + 1] = kAdrQPosition | (first->control & 0x0F);
      r[n + 2] = static_cast<uint8_t>(first->number);
      PutAddress(r + n + 4, first->start, msf);
      n += 8;
      break;
    }
    case 2: {  // full TOC of the closed sessions: A0, A1, A2, the tracks, B0 (MSF in binary)
      if (!disc.Traits().cd) return c.Refuse(sense::kInvalidFieldInCdb);
      uint32_t firstSession = std::max<uint32_t>(number, 1);
      uint32_t lastClosed = 0;
      for (const Session& s : disc.sessions)
        if (s.closed) lastClosed = s.number;
      if (lastClosed == 0 || firstSession > lastClosed) return c.Refuse(sense::kInvalidFieldInCdb);
      auto put = [&](const Session& s, uint8_t adrControl, uint8_t point, int64_t atLba, int64_t pLba, bool useAt,
                     bool usePoint) {
        uint8_t* d = r + n;
        d[0] = static_cast<uint8_t>(s.number);
        d[1] = adrControl;
        d[3] = point;
        if (useAt) PutMsf3(d + 4, atLba);
        if (usePoint) PutMsf3(d + 8, pLba);
        n += 11;
      };
      for (uint32_t sessionNumber = firstSession; sessionNumber <= lastClosed; ++sessionNumber) {
        const Session& s = disc.sessions[sessionNumber - 1];
        const Track* first = FirstTrackOfSession(disc, sessionNumber);
        const Track* last = LastTrackOfSession(disc, sessionNumber);
        uint8_t* a0 = r + n;
        put(s, kAdrQPosition | first->control, 0xA0, 0, 0, false, false);
        a0[8] = static_cast<uint8_t>(first->number);
        a0[9] = s.format;
        uint8_t* a1 = r + n;
        put(s, kAdrQPosition | last->control, 0xA1, 0, 0, false, false);
        a1[8] = static_cast<uint8_t>(last->number);
        put(s, kAdrQPosition | last->control, 0xA2, 0, s.leadOutStart, false, true);
        for (const Track& t : disc.tracks)
          if (t.session == sessionNumber)
            put(s, kAdrQPosition | t.control, static_cast<uint8_t>(t.number), 0, t.start, false, true);
        bool nextAllowed = sessionNumber < lastClosed || !disc.finalized;
        if (nextAllowed) {
          // B0: start of the next possible program area; pointers of mode 5; the last
          // possible lead-out.
          uint32_t leadOut = sessionNumber == 1 ? kFirstLeadOutBlocks : kLaterLeadOutBlocks;
          int64_t nextProgramArea = static_cast<int64_t>(s.leadOutStart) + leadOut + kLeadInBlocks;
          uint8_t* b0 = r + n;
          put(s, kAdrMultiSession | (last->control & 0x0F), 0xB0, nextProgramArea, disc.capacity, true, true);
          b0[7] = 1;
        }
      }
      r[2] = static_cast<uint8_t>(firstSession);
      r[3] = static_cast<uint8_t>(lastClosed);
      break;
    }
    case 4: {  // ATIP of a recordable CD
      if (disc.medium != Medium::CdR && disc.medium != Medium::CdRw) return c.Refuse(sense::kInvalidFieldInCdb);
      r[4] = 0x40;                                       // indicative target writing power
      r[5] = 0x40;                                       // URU
      r[6] = disc.medium == Medium::CdRw ? 0x40 : 0x00;  // disc type: CD-RW
      r[8] = kAtipLeadInStart.minute;
      r[9] = kAtipLeadInStart.second;
      r[10] = kAtipLeadInStart.frame;
      PutMsf3(r + 12, disc.capacity);
      n = 28;
      break;
    }
    default:  // PMA and CD-Text are not kept
      return c.Refuse(sense::kInvalidFieldInCdb);
  }
  PutBe16(r, 0, static_cast<uint32_t>(n - 2));
  c.Send(r, static_cast<uint32_t>(n), c.Be16(7));
}

void Engine::ReadDvdStructure(Command& c) {
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  if ((c.Byte(1) & 0x0F) != 0) return c.Refuse(sense::kInvalidFieldInCdb);  // media type: DVD only
  uint8_t layer = c.Byte(6);
  uint8_t format = c.Byte(7);
  if (traits.cd) return c.Refuse(sense::kCannotReadIncompatibleFormat);
  uint8_t* r = reply_.data();
  size_t n;
  switch (format) {
    case 0x00:                                                     // physical format information
      if (layer != 0) return c.Refuse(sense::kInvalidFieldInCdb);  // single layer
      n = PutPhysicalFormat(r, disc);
      break;
    case 0x01:  // copyright information: no protection, all regions
      n = 8;
      std::memset(r, 0, n);
      break;
    case 0x0E: {  // DVD-R/-RW pre-recorded information in the lead-in (land pre-pits)
      if (!MinusFamily(disc.medium)) return c.Refuse(sense::kInvalidFieldInCdb);
      n = 4 + 5 * 8;
      std::memset(r, 0, n);
      uint8_t* field = r + 4;
      // Field 1: application code (general), disc physical code, last recordable address.
      field[0] = 1;
      field[2] = static_cast<uint8_t>(traits.erasable ? 0xC0 : 0x80);
      PutBe24(field, 3, kFirstDataSector + disc.capacity - 1);
      field[6] = 0x01;  // part version
      field[8] = 2;     // field 2: OPC values (none given)
      // Fields 3 and 4: the manufacturer's identifier, six characters each.
      field[16] = 3;
      std::memcpy(field + 17, "QMBURN", 6);
      field[24] = 4;
      std::memcpy(field + 25, "VR0001", 6);
      field[32] = 5;
      break;
    }
    case 0x10:  // physical format information of the control data zone: as format 0
      if (traits.readOnly) return c.Refuse(sense::kInvalidFieldInCdb);
      n = PutPhysicalFormat(r, disc);
      break;
    case 0x11: {  // ADIP information of DVD+R/+RW
      if (disc.medium != Medium::DvdPlusR && disc.medium != Medium::DvdPlusRw)
        return c.Refuse(sense::kInvalidFieldInCdb);
      n = 4 + 256;
      std::memset(r, 0, n);
      uint8_t* adip = r + 4;
      adip[0] = static_cast<uint8_t>(traits.bookType << 4 | 0x01);  // disc category and version
      adip[1] = 0x02;                                               // 120 mm, 10.08 Mbit/s
      adip[2] = traits.erasable ? 0x04 : 0x02;                      // one layer, its type
      PutBe32(adip, 4, kFirstDataSector);
      PutBe32(adip, 8, kFirstDataSector + disc.capacity - 1);
      std::memcpy(adip + 19, "QMBURN\0\0", 8);  // disc manufacturer identifier
      std::memcpy(adip + 27, "VR1", 3);          // media type identifier
      adip[30] = 1;                              // product revision
      break;
    }
    case 0xFF: {  // the structures this disc has: format, SDS/RDS, length
      n = 4;
      auto list = [&](uint8_t code, bool sendable, uint32_t length) {
        r[n] = code;
        r[n + 1] = static_cast<uint8_t>(Bit(sendable, 7) | Bit(true, 6));
        PutBe16(r, n + 2, length);
        n += 4;
      };
      list(0x00, false, 2048 + 4);
      list(0x01, false, 4 + 4);
      if (MinusFamily(disc.medium)) list(0x0E, false, 4 + 40);
      if (MinusFamily(disc.medium)) list(0x0F, true, 4 + 18);
      if (!traits.readOnly) list(0x10, false, 2048 + 4);
      if (disc.medium == Medium::DvdPlusR || disc.medium == Medium::DvdPlusRw) list(0x11, false, 256 + 4);
      list(0xFF, false, 0xFFFF);
      break;
    }
    default:
      return c.Refuse(sense::kInvalidFieldInCdb);
  }
  PutBe16(r, 0, static_cast<uint32_t>(n - 2));
  c.Send(r, static_cast<uint32_t>(n), c.Be16(8));
}

void Engine::ReadCapacity(Command& c) {
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  uint32_t end = disc.Traits().overwritable && disc.formatted ? disc.capacity : disc.RecordedEnd();
  uint8_t r[8];
  PutBe32(r, 0, end ? end - 1 : 0);
  PutBe32(r, 4, 2048);
  c.Send(r, sizeof r, sizeof r);
}

void Engine::ReadFormatCapacities(Command& c) {
  if (!RequireMedium(c)) return;
  const Disc& disc = CurrentDisc();
  uint8_t* r = reply_.data();
  std::memset(r, 0, 64);
  size_t n = 4;
  // Current/maximum capacity descriptor: 1 unformatted, 2 formatted, 3 no formatted medium.
  uint8_t kind = disc.Traits().overwritable ? (disc.formatted ? 2 : 1) : 3;
  PutBe32(r, n, disc.capacity);
  r[n + 4] = kind;
  PutBe24(r, n + 5, 2048);
  n += 8;
  auto formattable = [&](uint8_t type, uint32_t parameter) {
    PutBe32(r, n, disc.capacity);
    r[n + 4] = static_cast<uint8_t>(type << 2);
    PutBe24(r, n + 5, parameter);
    n += 8;
  };
  switch (disc.medium) {
    case Medium::DvdPlusRw:
      formattable(0x26, 0);
      break;
    case Medium::DvdMinusRwSequential:
    case Medium::DvdMinusRwRestrictedOverwrite:
      formattable(0x00, kEccBlockSectors);
      formattable(0x15, kEccBlockSectors);
      break;
    case Medium::DvdRam:
      formattable(0x00, 2048);
      break;
    default:
      break;
  }
  r[3] = static_cast<uint8_t>(n - 4);
  c.Send(r, static_cast<uint32_t>(n), c.Be16(7));
}

}  // namespace qm::vdrive
