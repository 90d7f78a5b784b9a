// GetSessionLayout: the sessions of the full table of contents and the layout of each of
// their tracks, written into the caller's arrays.
#include "drives/drive_manager_impl.h"
#include "drives/mmc_answers.h"

namespace qm {
namespace {

// The tracks of the full TOC in order, each with the index of its session.
struct SessionTracks {
  std::uint32_t sessionCount = 0;
  std::uint32_t trackCount = 0;
  std::uint8_t track[mmc::kFullTocMaxDescriptors] = {};
  std::uint32_t session[mmc::kFullTocMaxDescriptors] = {};

  std::uint32_t TracksOf(std::uint32_t s) const {
    std::uint32_t count = 0;
    for (std::uint32_t t = 0; t < trackCount; ++t) count += session[t] == s ? 1 : 0;
    return count;
  }
};

// A descriptor with point A0 opens a session; points 1 to 99 are its tracks. Tracks before
// the first A0 belong to no session and are skipped.
SessionTracks ParseFullToc(const std::uint8_t* toc) {
  SessionTracks found;
  for (std::uint32_t i = 0; i < mmc::kFullTocMaxDescriptors; ++i) {
    const std::uint8_t* descriptor = toc + mmc::kTocHeaderLength + i * mmc::kFullTocDescriptorLength;
    if (descriptor[mmc::kFullTocSession] == 0) break;
    const std::uint8_t point = descriptor[mmc::kFullTocPoint];
    if (point == mmc::kPointFirstTrackOfSession) {
      ++found.sessionCount;
    } else if (point >= 1 && point <= mmc::kLastTrackNumber && found.sessionCount != 0) {
      found.track[found.trackCount] = point;
      found.session[found.trackCount] = found.sessionCount - 1;
      ++found.trackCount;
    }
  }
  return found;
}

// Track mode (the control field) → mode code: 4 (data) → 8, 7 → 10, 0 and others → 0.
std::uint8_t ModeCode(std::uint8_t trackMode) {
  switch (trackMode) {
    case 4:
      return 8;
    case 7:
      return 10;
    default:
      return 0;
  }
}

TrackLayout LayoutOf(const std::uint8_t* info, std::uint8_t number) {
  TrackLayout layout{};
  layout.start = static_cast<std::uint16_t>(mmc::GetBe32(info, mmc::kTrackInfoStart));
  layout.size = static_cast<std::uint16_t>(mmc::GetBe32(info, mmc::kTrackInfoSize));
  layout.number = number;
  layout.mode = ModeCode(info[mmc::kTrackInfoTrackMode] & 0x0F);
  return layout;
}

}  // namespace

// Returns the number of sessions, 0 when a track's information cannot be read. With a null
// array only the count is returned.
std::uint32_t QM_CALL DriveManager::GetSessionLayout(SessionLayout* sessions) {
  // A failed read leaves the buffer zero: no sessions.
  std::uint8_t toc[mmc::kFullTocLength] = {};
  ReadToc(toc, mmc::kFullTocLength, mmc::kFullTocFormat);
  const SessionTracks found = ParseFullToc(toc);

  for (std::uint32_t s = 0; s < found.sessionCount; ++s) {
    if (sessions != nullptr) sessions[s].trackCount = found.TracksOf(s);
    std::uint32_t k = 0;
    for (std::uint32_t t = 0; t < found.trackCount; ++t) {
      if (found.session[t] != s) continue;
      std::uint8_t info[mmc::kTrackInfoLength] = {};
      if (!ReadTrackInfo(info, found.track[t])) return 0;
      if (sessions != nullptr && sessions[s].tracks != nullptr) sessions[s].tracks[k] = LayoutOf(info, found.track[t]);
      ++k;
    }
  }
  return found.sessionCount;
}

}  // namespace qm
