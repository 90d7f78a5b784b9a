#include "vcd/video_pictures.h"

#include <algorithm>
#include <cstring>

#include "package/bytes.h"
#include "vcd/mpeg_packet_scanner.h"

namespace qm::vcd {
namespace {

constexpr std::uint32_t kPack = static_cast<std::uint32_t>(kPackBytes);
constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kGroupHeader = 0xB8;
constexpr std::uint8_t kProgramEnd = 0xB9;
constexpr std::uint8_t kSystemHeader = 0xBB;
constexpr std::uint32_t kIntraCoded = 1;  // picture_coding_type of an I-picture
constexpr std::uint32_t kTemporalReferences = 1024;
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;

bool IsVideoStream(std::uint8_t id) { return id >= 0xE0 && id <= 0xEF; }

// A 33-bit time stamp in 5 bytes: 3 + 15 + 15 bits, each followed by a marker bit.
std::uint64_t TimeStamp(const std::uint8_t* p) {
  const std::uint64_t high = (p[0] >> 1) & 0x07u, middle = (p[1] << 7) | (p[2] >> 1), low = (p[3] << 7) | (p[4] >> 1);
  return (high << 30) | (middle << 15) | low;
}

// Ticks of one picture for frame_rate_code 1–8 (ISO 13818-2 table 6-4), as num / den.
struct FrameTicks {
  std::uint64_t num, den;
};
constexpr FrameTicks kFrameTicks[9] = {{3600, 1},   {90000 * 1001, 24000}, {3750, 1}, {3600, 1}, {3003, 1},
                                       {3000, 1},   {1800, 1},             {3003, 2}, {1500, 1}};

// The difference of two temporal references, which count pictures modulo 1024.
std::int64_t PicturesBetween(std::uint32_t from, std::uint32_t to) {
  const std::int64_t d = (static_cast<std::int64_t>(to) - from + kTemporalReferences) % kTemporalReferences;
  return d >= kTemporalReferences / 2 ? d - kTemporalReferences : d;
}

}  // namespace

PesHeader ReadPesHeader(const std::uint8_t* block, std::uint32_t header, std::uint32_t end) {
  PesHeader pes;
  std::uint32_t p = header;
  pes.data = end;
  if (p < end && (block[p] & 0xC0) == 0x80) {  // MPEG-2 PES header
    if (p + 3 > end) return pes;
    pes.data = std::min<std::uint32_t>(end, p + 3 + block[p + 2]);
    if ((block[p + 1] & 0x80) != 0 && p + 8 <= end) {
      pes.stamped = true;
      pes.pts = TimeStamp(block + p + 3);
    }
    return pes;
  }
  while (p < end && block[p] == 0xFF) ++p;           // MPEG-1 stuffing
  if (p < end && (block[p] & 0xC0) == 0x40) p += 2;  // STD buffer size
  if (p >= end) return pes;
  const std::uint8_t kind = block[p] & 0xF0;
  if (kind == 0x20 || kind == 0x30) {
    pes.data = std::min<std::uint32_t>(end, p + (kind == 0x20 ? 5 : 10));
    if (p + 5 <= end) {
      pes.stamped = true;
      pes.pts = TimeStamp(block + p);
    }
    return pes;
  }
  pes.data = p + 1;
  return pes;
}

void PictureScanner::AddBlock(const std::uint8_t* block, std::uint32_t number) {
  if (bytes::GetBe32(block, 0) != 0x000001BA) return;
  std::uint32_t p = (block[4] >> 6) == 1 ? 14u + (block[13] & 0x07u) : 12u;  // MPEG-2 or MPEG-1 pack header
  while (p + 6 <= kPack && (bytes::GetBe32(block, p) >> 8) == 0x000001) {
    const std::uint8_t id = block[p + 3];
    if (id == kProgramEnd || id < kSystemHeader) break;
    const std::uint32_t end = p + 6 + bytes::GetBe16(block, p + 4);
    if (end > kPack) break;
    if (IsVideoStream(id) && (videoStream_ == 0 || videoStream_ == id)) {
      videoStream_ = id;
      const PesHeader pes = ReadPesHeader(block, p + 6, end);
      ++packets_;
      if (pes.stamped) {
        ptsPending_ = true;
        pendingPts_ = pes.pts;
        pendingPacket_ = packets_;
      }
      AddPayload(block + pes.data, end - pes.data, {number, packets_});
    }
    p = end;
  }
}

void PictureScanner::AddPayload(const std::uint8_t* data, std::uint32_t length, const Origin& here) {
  std::uint32_t i = 0;
  while (i < length) {
    if (awaitingCode_) {
      awaitingCode_ = false;
      StartCode(data[i++], codeOrigin_);
      continue;
    }
    if (headerHave_ < headerNeed_) {
      const std::uint32_t take = std::min(headerNeed_ - headerHave_, length - i);
      std::memcpy(header_ + headerHave_, data + i, take);
      headerHave_ += take;
      i += take;
      if (headerHave_ == headerNeed_) HeaderComplete();
      continue;
    }
    const auto* one = static_cast<const std::uint8_t*>(std::memchr(data + i, 0x01, length - i));
    if (one == nullptr) break;
    const std::uint32_t j = static_cast<std::uint32_t>(one - data);
    // The two bytes before the 0x01, from this payload or the end of the previous ones.
    const std::uint8_t before1 = j >= 1 ? data[j - 1] : last_[1];
    const std::uint8_t before2 = j >= 2 ? data[j - 2] : (j == 1 ? last_[1] : last_[0]);
    i = j + 1;
    if (before1 != 0 || before2 != 0) continue;
    codeOrigin_ = j >= 2 ? here : (j == 1 ? lastOrigin_[1] : lastOrigin_[0]);
    awaitingCode_ = true;
  }
  if (length >= 2) {
    last_[0] = data[length - 2];
    last_[1] = data[length - 1];
    lastOrigin_[0] = lastOrigin_[1] = here;
  } else if (length == 1) {
    last_[0] = last_[1];
    lastOrigin_[0] = lastOrigin_[1];
    last_[1] = data[0];
    lastOrigin_[1] = here;
  }
}

void PictureScanner::StartCode(std::uint8_t code, const Origin& origin) {
  code_ = code;
  codeOrigin_ = origin;
  headerHave_ = 0;
  headerNeed_ = 0;
  if (code == kSequenceHeader) {
    headerNeed_ = 4;  // sizes, aspect and frame rate
  } else if (code == kPictureStart) {
    headerNeed_ = 2;  // temporal reference and coding type
  } else if (code == kGroupHeader) {
    HeaderComplete();
  }
}

void PictureScanner::HeaderComplete() {
  headerNeed_ = 0;
  headerHave_ = 0;
  switch (code_) {
    case kSequenceHeader: {
      const std::uint32_t rate = header_[3] & 0x0Fu;
      if (rate >= 1 && rate <= 8) {
        frameTicksNum_ = kFrameTicks[rate].num;
        frameTicksDen_ = kFrameTicks[rate].den;
      }
      if (!entryOpen_) {
        entryOpen_ = true;
        entryBlock_ = codeOrigin_.block;
      }
      break;
    }
    case kGroupHeader:
      // Temporal references count from each group header: waiting pictures of the group
      // before can no longer be timed.
      waiting_.clear();
      reference_.valid = false;
      if (!entryOpen_) {
        entryOpen_ = true;
        entryBlock_ = codeOrigin_.block;
      }
      break;
    case kPictureStart:
      Picture((std::uint32_t{header_[0]} << 2) | (header_[1] >> 6), (header_[1] >> 3) & 0x07u);
      break;
    default:
      break;
  }
}

std::int64_t PictureScanner::Unwrapped(std::uint64_t pts) {
  if (!based_) {
    based_ = true;
    base_ = pts;
  }
  // The signed distance from the first stamp, modulo the 33-bit clock.
  std::int64_t d = (static_cast<std::int64_t>(pts) - static_cast<std::int64_t>(base_)) % kPtsWrap;
  if (d < 0) d += kPtsWrap;
  return d >= kPtsWrap / 2 ? d - kPtsWrap : d;
}

std::int64_t PictureScanner::Ticks(std::int64_t pictures) const {
  return pictures * static_cast<std::int64_t>(frameTicksNum_) / static_cast<std::int64_t>(frameTicksDen_);
}

void PictureScanner::Shown(std::int64_t time) {
  earliest_ = timed_ ? std::min(earliest_, time) : time;
  latest_ = timed_ ? std::max(latest_, time) : time;
  timed_ = true;
}

void PictureScanner::Picture(std::uint32_t temporalReference, std::uint32_t type) {
  const bool stamped = ptsPending_ && pendingPacket_ == codeOrigin_.packet;
  bool known = stamped;
  std::int64_t time = 0;
  if (stamped) {
    ptsPending_ = false;
    time = Unwrapped(pendingPts_);
    Shown(time);
    for (const Pending& pending : waiting_) {
      const std::int64_t resolved = time + Ticks(PicturesBetween(temporalReference, pending.temporalReference));
      Shown(resolved);
      if (pending.entry) {
        entries_[pending.index].time = resolved;
        entries_[pending.index].known = true;
      }
    }
    waiting_.clear();
    reference_ = {true, temporalReference, time};
  } else if (reference_.valid) {
    // Timed from the last stamped picture of its group. Multiplexers leave the last pictures
    // of a stream unstamped (mplex several of them); they count for the playing time.
    time = reference_.time + Ticks(PicturesBetween(reference_.temporalReference, temporalReference));
    known = true;
    Shown(time);
  }
  if (type == kIntraCoded) entries_.push_back({entryOpen_ ? entryBlock_ : codeOrigin_.block, known, time});
  // Unstamped pictures not yet timed wait for the next stamp of their group; so do unstamped
  // I-pictures, for which that stamp is usually the nearer one (they begin their group).
  if (!stamped && (!known || type == kIntraCoded)) {
    waiting_.push_back({type == kIntraCoded, type == kIntraCoded ? entries_.size() - 1 : 0, temporalReference});
  }
  entryOpen_ = false;
}

TrackPictures PictureScanner::Finish() {
  TrackPictures result;
  result.timed = timed_;
  if (!timed_) return result;
  result.span = static_cast<std::uint64_t>(latest_ - earliest_);
  for (const Entry& entry : entries_) {
    if (!entry.known) continue;
    const std::int64_t time = entry.time - earliest_;
    result.entries.push_back({entry.block, static_cast<std::uint64_t>(time < 0 ? 0 : time)});
  }
  return result;
}

}  // namespace qm::vcd
