#include "vdrive/disc.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace qm::vdrive {
namespace {

// Largest capacity a description may give: beyond any single- or dual-layer disc.
constexpr uint32_t kMaxCapacity = 1u << 25;

// Where the track after the last one starts by the layout rules, whether or not the
// medium may still record it.
uint32_t StartAfterLastTrack(const Disc& disc) {
  if (disc.tracks.empty()) return 0;
  const Track& last = disc.tracks.back();
  uint32_t end = disc.ClosedTrackEnd(last);
  bool nextSession = !disc.LastSessionOpen();
  bool firstSession = disc.sessions.size() == 1;
  if (disc.Traits().cd) {
    if (!nextSession) return end + kPregapBlocks;
    uint32_t leadOut = firstSession ? kFirstLeadOutBlocks : kLaterLeadOutBlocks;
    return disc.sessions.back().leadOutStart + leadOut + kLeadInBlocks + kPregapBlocks;
  }
  if (!nextSession) return AlignUp(end, kEccBlockSectors);
  return AlignUp(disc.sessions.back().leadOutStart, kEccBlockSectors) +
         (firstSession ? kFirstBorderBlocks : kLaterBorderBlocks);
}

uint8_t DataModeOf(TrackFormat format) { return format == TrackFormat::Mode1 ? 1 : 2; }

const char* StateName(TrackState state) {
  switch (state) {
    case TrackState::Open:
      return "open";
    case TrackState::Reserved:
      return "reserved";
    case TrackState::Complete:
      return "complete";
  }
  return "?";
}

const char* FormatName(TrackFormat format) {
  switch (format) {
    case TrackFormat::Mode1:
      return "mode1";
    case TrackFormat::Mode2Form1:
      return "mode2form1";
    case TrackFormat::Mode2Form2:
      return "mode2form2";
  }
  return "?";
}

// A track's index points past 1 on its state line: " indexes 1200,1375", or nothing.
std::string IndexesText(const std::vector<uint32_t>& indexes) {
  std::string text;
  for (uint32_t point : indexes) text += (text.empty() ? " indexes " : ",") + std::to_string(point);
  return text;
}

// The index points of " indexes 1200,1375": ascending, inside the track's data.
bool ParseIndexes(const std::string& text, const Track& track, std::vector<uint32_t>* indexes) {
  uint64_t previous = track.start;
  uint64_t end = static_cast<uint64_t>(track.start) + std::max(track.recorded, track.reserved);
  const char* at = text.data();
  const char* last = text.data() + text.size();
  while (at < last) {
    uint32_t point = 0;
    auto [next, error] = std::from_chars(at, last, point);
    if (error != std::errc() || point <= previous || point >= end || (next != last && *next != ',')) return false;
    previous = point;
    indexes->push_back(point);
    at = next == last ? last : next + 1;
  }
  return !indexes->empty() && text.back() != ',';
}

}  // namespace

DiscStatus Disc::Status() const {
  const MediumTraits& traits = Traits();
  if (traits.readOnly) return DiscStatus::Complete;
  if (traits.overwritable) return formatted ? DiscStatus::Complete : DiscStatus::Blank;
  if (finalized) return DiscStatus::Complete;
  return tracks.empty() ? DiscStatus::Blank : DiscStatus::Appendable;
}

Track* Disc::OpenTrack() {
  return !tracks.empty() && tracks.back().state == TrackState::Open ? &tracks.back() : nullptr;
}

const Track* Disc::OpenTrack() const { return const_cast<Disc*>(this)->OpenTrack(); }

bool Disc::LastSessionOpen() const { return !sessions.empty() && !sessions.back().closed; }

std::optional<uint32_t> Disc::NewTrackStart() const {
  if (!Traits().sequential || finalized || OpenTrack() || tracks.size() >= kMaxTracks) return std::nullopt;
  uint32_t start = StartAfterLastTrack(*this);
  if (start >= capacity) return std::nullopt;
  return start;
}

uint16_t Disc::NewTrackSession() const {
  return LastSessionOpen() ? sessions.back().number : static_cast<uint16_t>(sessions.size() + 1);
}

uint32_t Disc::TrackSize(const Track& track) const {
  if (track.state == TrackState::Open) return capacity > track.start ? capacity - track.start : 0;
  // A reservation has the size it will have when closed.
  return ClosedTrackEnd(track) - track.start;
}

uint32_t Disc::ClosedTrackEnd(const Track& track) const {
  if (Traits().overwritable) return track.start + track.recorded;
  uint32_t data = track.reserved ? track.reserved : track.recorded;
  return track.start + data + (Traits().cd ? track.runOut : 0);
}

uint32_t Disc::TrackEnd(const Track& track) const {
  return track.state == TrackState::Open ? track.start + track.recorded : ClosedTrackEnd(track);
}

uint32_t Disc::RecordedEnd() const {
  if (Traits().overwritable) return writtenEnd;
  uint32_t end = 0;
  for (const Track& track : tracks)
    end = std::max(end, track.state == TrackState::Complete ? ClosedTrackEnd(track) : track.start + track.recorded);
  return end;
}

const Track* Disc::TrackAt(uint32_t lba) const {
  for (const Track& track : tracks)
    if (lba >= track.pregapStart && lba < TrackEnd(track)) return &track;
  return nullptr;
}

const Track* Disc::TrackNumbered(uint32_t number) const {
  return number >= 1 && number <= tracks.size() ? &tracks[number - 1] : nullptr;
}

Track& Disc::StartTrack(uint32_t start, uint8_t control, uint8_t dataMode, uint8_t sessionFormat) {
  if (!LastSessionOpen()) {
    Session session;
    session.number = static_cast<uint16_t>(sessions.size() + 1);
    session.format = sessionFormat;
    sessions.push_back(session);
  }
  Track track;
  track.number = NextTrackNumber();
  track.session = sessions.back().number;
  track.start = start;
  // The first track's pre-gap lies before LBA 0, in the lead-in area; later tracks carry
  // theirs on the disc.
  track.pregapStart = Traits().cd && !tracks.empty() && start >= kPregapBlocks ? start - kPregapBlocks : start;
  track.control = control;
  track.dataMode = dataMode;
  tracks.push_back(track);
  return tracks.back();
}

Track& Disc::ReserveTrack(uint32_t blocks, uint8_t control, uint8_t dataMode, uint8_t sessionFormat) {
  Track& track = StartTrack(*NewTrackStart(), control, dataMode, sessionFormat);
  track.state = TrackState::Reserved;
  track.reserved = blocks;
  return track;
}

void Disc::CloseTrack(Track& track) { track.state = TrackState::Complete; }

bool Disc::CloseSession(bool allowNextSession) {
  if (!LastSessionOpen()) return false;
  Session& session = sessions.back();
  for (Track& track : tracks)
    if (track.session == session.number) CloseTrack(track);
  session.leadOutStart = ClosedTrackEnd(tracks.back());
  if (!Traits().cd) session.leadOutStart = AlignUp(session.leadOutStart, kEccBlockSectors);
  session.closed = true;
  finalized = !allowNextSession;
  return true;
}

void Disc::Erase() {
  if (medium == Medium::DvdMinusRwRestrictedOverwrite) medium = Medium::DvdMinusRwSequential;
  tracks.clear();
  sessions.clear();
  finalized = false;
  formatted = false;
  writtenEnd = 0;
  timeStamp.clear();
}

void Disc::FormatOverwritable() {
  if (medium == Medium::DvdMinusRwSequential) medium = Medium::DvdMinusRwRestrictedOverwrite;
  tracks.clear();
  sessions.clear();
  Session session;
  session.number = 1;
  session.closed = true;
  session.leadOutStart = capacity;
  sessions.push_back(session);
  Track track;
  track.number = 1;
  track.session = 1;
  track.recorded = capacity;
  track.state = TrackState::Complete;
  tracks.push_back(track);
  formatted = true;
  finalized = false;
  writtenEnd = 0;
}

Result BuildDisc(const DiscDescription& description, Disc* out) {
  Disc disc;
  disc.medium = description.medium;
  if (!disc.Present()) {
    *out = disc;
    return Result::Ok();
  }
  const MediumTraits& traits = disc.Traits();
  disc.capacity = description.capacity ? description.capacity : traits.capacity;
  if (disc.capacity > kMaxCapacity)
    return Result::Failure("a capacity of " + std::to_string(disc.capacity) + " blocks is beyond any disc");
  disc.writeProtected = description.writeProtected;

  if (traits.overwritable) {
    if (!description.sessions.empty())
      return Result::Failure(std::string(MediumName(traits.medium)) + " holds one track over the whole disc; give no sessions");
    if (description.medium != Medium::DvdPlusRw || description.formatted) disc.FormatOverwritable();
    *out = disc;
    return Result::Ok();
  }

  DiscStatus status = traits.readOnly ? DiscStatus::Complete : description.status;
  if (status == DiscStatus::Blank) {
    if (!description.sessions.empty()) return Result::Failure("a blank disc has no sessions");
    *out = disc;
    return Result::Ok();
  }

  std::vector<SessionDescription> sessions = description.sessions;
  if (sessions.empty())
    sessions.push_back(SessionDescription{{TrackDescription{2048, TrackFormat::Mode1, std::nullopt}}});
  for (size_t s = 0; s < sessions.size(); ++s) {
    const auto& tracks = sessions[s].tracks;
    if (tracks.empty()) return Result::Failure("session " + std::to_string(s + 1) + " has no tracks");
    bool anyMode2 = std::any_of(tracks.begin(), tracks.end(),
                                [](const TrackDescription& t) { return t.format != TrackFormat::Mode1; });
    uint8_t sessionFormat = traits.cd && anyMode2 ? 0x20 : 0x00;
    for (const TrackDescription& wanted : tracks) {
      std::string name = "track " + std::to_string(disc.tracks.size() + 1);
      if (disc.tracks.size() >= kMaxTracks) return Result::Failure("more than 99 tracks");
      if (wanted.blocks == 0) return Result::Failure(name + " has no blocks");
      uint32_t start = StartAfterLastTrack(disc);
      if (wanted.start) {
        if (*wanted.start < start) return Result::Failure(name + " cannot start before block " + std::to_string(start));
        start = *wanted.start;
      }
      uint64_t end = static_cast<uint64_t>(start) + wanted.blocks + (traits.cd ? kRunOutBlocks : 0);
      if (end > disc.capacity) return Result::Failure(name + " does not fit on the disc");
      uint8_t dataMode = traits.cd ? DataModeOf(wanted.format) : 1;
      Track& track = disc.StartTrack(start, 4, dataMode, sessionFormat);
      track.recorded = wanted.blocks;
      track.content = TrackContent::Zeros;
      track.zeroFormat = traits.cd ? wanted.format : TrackFormat::Mode1;
      track.state = TrackState::Complete;
    }
    bool last = s + 1 == sessions.size();
    disc.CloseSession(!(last && status == DiscStatus::Complete));
  }
  *out = disc;
  return Result::Ok();
}

std::string Disc::Serialize() const {
  std::ostringstream out;
  out << "medium " << MediumName(medium) << '\n'
      << "capacity " << capacity << '\n'
      << "write-protected " << writeProtected << '\n'
      << "formatted " << formatted << '\n'
      << "finalized " << finalized << '\n'
      << "written-end " << writtenEnd << '\n';
  if (!timeStamp.empty()) out << "time-stamp " << timeStamp << '\n';
  for (const Session& s : sessions)
    out << "session " << s.number << ' ' << unsigned(s.format) << ' ' << s.closed << ' ' << s.leadOutStart << '\n';
  for (const Track& t : tracks)
    out << "track " << t.number << ' ' << t.session << ' ' << t.pregapStart << ' ' << t.start << ' ' << t.recorded
        << ' ' << t.reserved << ' ' << unsigned(t.control) << ' ' << unsigned(t.dataMode) << ' ' << StateName(t.state)
        << ' ' << (t.content == TrackContent::Zeros ? FormatName(t.zeroFormat) : "stored")
        << (t.runOut != kRunOutBlocks ? " run-out " + std::to_string(t.runOut) : std::string())
        << IndexesText(t.indexes) << '\n';
  return out.str();
}

Result ParseDisc(const std::string& text, Disc* out) {
  Disc disc;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  bool sawMedium = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    auto bad = [&] { return Result::Failure("state line " + std::to_string(lineNumber) + " is damaged: " + line); };
    if (key == "medium") {
      std::string name;
      fields >> name;
      auto medium = MediumFromName(name);
      if (!medium || *medium == Medium::None) return bad();
      disc.medium = *medium;
      sawMedium = true;
    } else if (key == "capacity") {
      fields >> disc.capacity;
    } else if (key == "write-protected") {
      fields >> disc.writeProtected;
    } else if (key == "formatted") {
      fields >> disc.formatted;
    } else if (key == "finalized") {
      fields >> disc.finalized;
    } else if (key == "written-end") {
      fields >> disc.writtenEnd;
    } else if (key == "time-stamp") {
      fields >> disc.timeStamp;
    } else if (key == "session") {
      Session s;
      unsigned format = 0;
      fields >> s.number >> format >> s.closed >> s.leadOutStart;
      s.format = static_cast<uint8_t>(format);
      if (!fields || format > 0xFF || s.number != disc.sessions.size() + 1) return bad();
      disc.sessions.push_back(s);
    } else if (key == "track") {
      Track t;
      unsigned control = 0, dataMode = 0;
      std::string state, content;
      fields >> t.number >> t.session >> t.pregapStart >> t.start >> t.recorded >> t.reserved >> control >> dataMode >>
          state >> content;
      if (!fields || t.number != disc.tracks.size() + 1 || t.session == 0 || t.session > disc.sessions.size() ||
          control > 0x0F || dataMode > 2 || t.pregapStart > t.start)
        return bad();
      // Written since session-at-once recording: the run-out, when not the usual one, and
      // the index points past 1.
      unsigned runOut = kRunOutBlocks;
      std::string indexes;
      for (std::string extra; fields >> extra;) {
        bool read = extra == "run-out" ? static_cast<bool>(fields >> runOut) && runOut <= kRunOutBlocks
                    : extra == "indexes" ? static_cast<bool>(fields >> indexes)
                                         : false;
        if (!read) return bad();
      }
      fields.clear();
      t.runOut = static_cast<uint8_t>(runOut);
      if (!indexes.empty() && !ParseIndexes(indexes, t, &t.indexes)) return bad();
      t.control = static_cast<uint8_t>(control);
      t.dataMode = static_cast<uint8_t>(dataMode);
      if (state == "open")
        t.state = TrackState::Open;
      else if (state == "reserved")
        t.state = TrackState::Reserved;
      else if (state == "complete")
        t.state = TrackState::Complete;
      else
        return bad();
      t.content = content == "stored" ? TrackContent::Stored : TrackContent::Zeros;
      if (content == "mode1")
        t.zeroFormat = TrackFormat::Mode1;
      else if (content == "mode2form1")
        t.zeroFormat = TrackFormat::Mode2Form1;
      else if (content == "mode2form2")
        t.zeroFormat = TrackFormat::Mode2Form2;
      else if (content != "stored")
        return bad();
      disc.tracks.push_back(t);
    } else {
      return bad();
    }
    if (!fields && key != "track" && key != "session") return bad();
  }
  if (!sawMedium) return Result::Failure("the state names no medium");
  if (disc.capacity == 0 || disc.capacity > kMaxCapacity) return Result::Failure("the state's capacity is damaged");
  // The layout rules the recorder relies on: every session holds tracks, only the last
  // one may be open, tracks follow each other inside the disc.
  for (const Session& s : disc.sessions) {
    bool hasTracks =
        std::any_of(disc.tracks.begin(), disc.tracks.end(), [&](const Track& t) { return t.session == s.number; });
    bool last = s.number == disc.sessions.size();
    if (!hasTracks || (!s.closed && !last))
      return Result::Failure("session " + std::to_string(s.number) + " of the state is damaged");
  }
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const Track& t = disc.tracks[i];
    std::string name = "track " + std::to_string(t.number);
    uint64_t end = static_cast<uint64_t>(t.start) + std::max(t.recorded, t.reserved);
    if (end > disc.capacity + (disc.Traits().cd ? kRunOutBlocks : 0))
      return Result::Failure(name + " lies beyond the disc");
    if (t.state == TrackState::Reserved && (t.reserved == 0 || t.recorded > t.reserved))
      return Result::Failure(name + " of the state is damaged");
    if (t.state != TrackState::Complete && disc.sessions[t.session - 1].closed)
      return Result::Failure(name + " is still open in closed session " + std::to_string(t.session));
    if (i > 0) {
      const Track& previous = disc.tracks[i - 1];
      if (t.session < previous.session || t.pregapStart < previous.start + previous.recorded ||
          previous.state == TrackState::Open)
        return Result::Failure(name + " of the state is damaged");
    }
  }
  if (!disc.tracks.empty() && disc.sessions.empty()) return Result::Failure("the state's sessions are missing");
  // What the medium allows: a track still being written lies in the open session; a DVD
  // has neither pre-gaps nor Mode 2 nor CD session formats.
  for (const Track& t : disc.tracks) {
    std::string name = "track " + std::to_string(t.number);
    if (!disc.Traits().cd && (t.dataMode != 1 || t.pregapStart != t.start))
      return Result::Failure(name + " is a CD track, but the medium is a " + std::string(MediumName(disc.medium)));
  }
  if (!disc.Traits().cd)
    for (const Session& s : disc.sessions)
      if (s.format != 0)
        return Result::Failure("session " + std::to_string(s.number) + " has a CD format, but the medium is a " +
                               std::string(MediumName(disc.medium)));
  *out = disc;
  return Result::Ok();
}

Result FitToImage(uint64_t imageBytes, Disc* disc) {
  uint64_t blocks = imageBytes / disc->SlotBytes();
  auto tooShort = [&](uint64_t needed) {
    return Result::Failure("the image holds " + std::to_string(blocks) + " blocks, but the state describes " +
                           std::to_string(needed) + "; the image was cut short or replaced");
  };
  if (disc->Traits().overwritable) return disc->writtenEnd > blocks ? tooShort(disc->writtenEnd) : Result::Ok();
  for (Track& t : disc->tracks) {
    if (t.content != TrackContent::Stored || t.recorded == 0) continue;
    uint64_t end = static_cast<uint64_t>(t.start) + t.recorded;
    if (end > blocks) return tooShort(end);
  }
  Track* open = disc->OpenTrack();
  if (open && open->content == TrackContent::Stored && blocks > open->start + static_cast<uint64_t>(open->recorded))
    open->recorded = static_cast<uint32_t>(std::min<uint64_t>(blocks, disc->capacity) - open->start);
  // A reserved track (a DVD-R's whole volume) is written from its start; the state is saved
  // before the writes, so a recording killed there leaves the blocks it wrote past what the
  // state counts. They are the track's, up to its reservation.
  for (Track& t : disc->tracks) {
    uint64_t counted = static_cast<uint64_t>(t.start) + t.recorded;
    if (t.state == TrackState::Reserved && t.content == TrackContent::Stored && blocks > counted)
      t.recorded = static_cast<uint32_t>(std::min<uint64_t>(blocks - t.start, t.reserved));
  }
  return Result::Ok();
}

DiscSummary Summarize(const Disc& disc) {
  DiscSummary summary;
  summary.medium = disc.medium;
  if (!disc.Present()) return summary;
  summary.status = disc.Status();
  summary.capacity = disc.capacity;
  summary.writeProtected = disc.writeProtected;
  summary.formatted = disc.formatted;
  for (const Session& s : disc.sessions) summary.sessions.push_back({s.number, s.closed, s.format, s.leadOutStart});
  for (const Track& t : disc.tracks) {
    TrackSummary ts;
    ts.number = t.number;
    ts.session = t.session;
    ts.pregapStart = t.pregapStart;
    ts.start = t.start;
    ts.recordedBlocks = t.recorded;
    ts.size = disc.TrackSize(t);
    ts.dataMode = t.dataMode;
    ts.complete = t.state == TrackState::Complete;
    ts.reserved = t.reserved != 0;
    summary.tracks.push_back(ts);
  }
  if (const Track* open = disc.OpenTrack())
    summary.nextWritableAddress = open->start + open->recorded;
  else
    summary.nextWritableAddress = disc.NewTrackStart();
  return summary;
}

std::string Describe(const DiscSummary& disc) {
  std::ostringstream out;
  if (disc.medium == Medium::None) return "no medium\n";
  static const char* const kStatus[] = {"blank", "appendable", "complete"};
  out << MediumName(disc.medium) << ", " << kStatus[static_cast<int>(disc.status)] << ", " << disc.capacity << " blocks"
      << (disc.writeProtected ? ", write-protected" : "") << '\n';
  for (const SessionSummary& s : disc.sessions) {
    out << "session " << s.number << (s.closed ? " closed" : " open");
    if (s.closed) out << ", lead-out at " << s.leadOutStart;
    out << '\n';
    for (const TrackSummary& t : disc.tracks) {
      if (t.session != s.number) continue;
      out << "  track " << t.number << ": start " << t.start;
      if (t.pregapStart != t.start) out << " (pre-gap from " << t.pregapStart << ")";
      out << ", " << t.recordedBlocks << " blocks recorded, size " << t.size << ", mode " << unsigned(t.dataMode)
          << (t.reserved ? ", reserved" : "") << (t.complete ? "" : ", incomplete") << '\n';
    }
  }
  if (disc.nextWritableAddress) out << "next writable address " << *disc.nextWritableAddress << '\n';
  return out.str();
}

}  // namespace qm::vdrive
