// The disc in the tray: its sessions and tracks, and the layout rules by which recording
// places them (track-at-once gaps on CD, ECC blocks and borders on DVD).
#ifndef QM_VDRIVE_DISC_H
#define QM_VDRIVE_DISC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vdrive/medium.h"
#include "vdrive/virtual_recorder.h"

namespace qm::vdrive {

// CD track-at-once (Orange Book): a track ends with 2 run-out blocks; the next track's
// pre-gap takes 150 blocks; a closed session is followed by its lead-out (6,750 blocks
// after the first session, 2,250 after later ones) and the next session's lead-in (4,500).
constexpr uint32_t kRunOutBlocks = 2;
constexpr uint32_t kPregapBlocks = 150;
constexpr uint32_t kFirstLeadOutBlocks = 6750;
constexpr uint32_t kLaterLeadOutBlocks = 2250;
constexpr uint32_t kLeadInBlocks = 4500;
constexpr uint16_t kMaxTracks = 99;

// DVD: recording is in ECC blocks of 16 sectors; a closed border (session) is followed by
// its border-out and the next border-in.
constexpr uint32_t kEccBlockSectors = 16;
constexpr uint32_t kFirstBorderBlocks = 16384;
constexpr uint32_t kLaterBorderBlocks = 4096;

// Bytes kept per block in the sector store: CD blocks as the raw 2352-byte sectors they
// are recorded as (encoded once, when written; an image is then a copy), DVD blocks as
// 2048 bytes.
constexpr uint32_t kCdSlotBytes = 2352;
constexpr uint32_t kDvdSlotBytes = 2048;

enum class TrackState : uint8_t { Open, Reserved, Complete };
// Stored: the sectors are in the sector store. Zeros: given at load time; every sector
// reads as zeros in the track's form.
enum class TrackContent : uint8_t { Stored, Zeros };

struct Track {
  uint16_t number = 0;
  uint16_t session = 0;
  uint32_t pregapStart = 0;
  uint32_t start = 0;
  uint32_t recorded = 0;  // user-data blocks written from start
  uint32_t reserved = 0;  // reservation size (0: not reserved)
  uint8_t control = 4;    // CD: Q sub-channel control nibble (the track mode)
  uint8_t dataMode = 1;   // 0: CD-DA audio, 1: Mode 1 (and every DVD track), 2: Mode 2 (CD-ROM XA)
  // CD: the run-out blocks after the data: two in track-at-once, none when session-at-once
  // recorded the tracks back to back.
  uint8_t runOut = kRunOutBlocks;
  TrackState state = TrackState::Open;
  TrackContent content = TrackContent::Stored;
  TrackFormat zeroFormat = TrackFormat::Mode1;  // the form of a Zeros track's sectors
  // CD: where index 2, 3, ... start, ascending, inside the track's data (a session-at-once
  // cue sheet sets them; the Q sub-channel and the exported cue sheet carry them).
  std::vector<uint32_t> indexes;
};

struct Session {
  uint16_t number = 0;
  uint8_t format = 0;
  bool closed = false;
  uint32_t leadOutStart = 0;
};

struct Disc {
  Medium medium = Medium::None;
  uint32_t capacity = 0;
  bool writeProtected = false;
  bool formatted = false;   // overwritable media
  bool finalized = false;   // sequential media: no further session
  uint32_t writtenEnd = 0;  // overwritable media: one past the highest block written
  std::string timeStamp;    // DVD-R/-RW: the time stamp sent before recording
  std::vector<Session> sessions;
  std::vector<Track> tracks;

  const MediumTraits& Traits() const { return TraitsOf(medium); }
  bool Present() const { return medium != Medium::None; }
  DiscStatus Status() const;
  uint32_t SlotBytes() const { return Traits().cd ? kCdSlotBytes : kDvdSlotBytes; }

  // The last track while it is being written (incomplete), or null.
  Track* OpenTrack();
  const Track* OpenTrack() const;
  // The session of the last track while it is not closed.
  bool LastSessionOpen() const;
  uint16_t NextTrackNumber() const { return static_cast<uint16_t>(tracks.size() + 1); }
  // Where a new track's user data would start, or nothing when no new track can be
  // started (finalized disc, not sequential, a track still open, the track limit).
  std::optional<uint32_t> NewTrackStart() const;
  // The number of the session a new track would belong to.
  uint16_t NewTrackSession() const;

  // Blocks of a track as READ TRACK INFORMATION reports them: for a complete CD track
  // its data and run-out; for a reservation its reserved size (and run-out on CD); for an
  // open track the space to the end of the disc.
  uint32_t TrackSize(const Track& track) const;
  // The block after the last one a closed track occupies (run-out included); for a
  // reservation, the end it has when closed.
  uint32_t ClosedTrackEnd(const Track& track) const;
  // The block after the last one a track occupies now: an open track ends at its next
  // writable address.
  uint32_t TrackEnd(const Track& track) const;
  // One past the last block of the recorded area: what an image of the disc covers.
  uint32_t RecordedEnd() const;
  // The track holding the block, its pre-gap included, or null.
  const Track* TrackAt(uint32_t lba) const;
  const Track* TrackNumbered(uint32_t number) const;

  // Layout changes.
  Track& StartTrack(uint32_t start, uint8_t control, uint8_t dataMode, uint8_t sessionFormat);
  // A reservation of `blocks` user-data blocks at the invisible track's start.
  Track& ReserveTrack(uint32_t blocks, uint8_t control, uint8_t dataMode, uint8_t sessionFormat);
  void CloseTrack(Track& track);
  // Closes every open or reserved track and the open session; true when there was one.
  bool CloseSession(bool allowNextSession);
  void Erase();               // blank, as a full or minimal BLANK leaves it
  void FormatOverwritable();  // one track over the whole disc

  std::string Serialize() const;
};

// The disc a medium description loads (layout rules applied), or why it cannot be.
Result BuildDisc(const DiscDescription& description, Disc* disc);
Result ParseDisc(const std::string& text, Disc* disc);
// Checks a parsed layout against the image holding its sectors: every recorded block must
// be in it. A track left open by a recording that was stopped short takes what the image
// holds past its saved end (written after the last save).
Result FitToImage(uint64_t imageBytes, Disc* disc);
DiscSummary Summarize(const Disc& disc);

// One past the last user-data block a track holds: the recorded ones, and once a
// reservation is closed all of it (its unwritten rest recorded as zeros).
inline uint32_t DataEnd(const Track& track) {
  if (track.state == TrackState::Complete && track.reserved) return track.start + track.reserved;
  return track.start + track.recorded;
}

inline uint32_t AlignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace qm::vdrive

#endif
