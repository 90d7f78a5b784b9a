// The pictures of a track's MPEG video as they lie in its packs: where each I-picture can be
// entered and when it is shown. A player that jumps to a block must find there the start of
// the I-picture's sequence header, group header or picture header (ISO 13818-2 6.2.2, 6.2.3);
// the time is the picture's presentation time stamp (ISO 13818-1 2.4.3.7), which applies to
// the first picture whose start code begins in the stamped packet. A picture without a stamp
// of its own is timed from the next stamped picture of its group by temporal reference.
#ifndef QM_VCD_VIDEO_PICTURES_H
#define QM_VCD_VIDEO_PICTURES_H

#include <cstdint>
#include <vector>

namespace qm::vcd {

constexpr std::uint64_t kPtsTicksPerSecond = 90000;

// The header of a video packet read from `header` (just behind its length field) to `end`:
// MPEG-1 (ISO 11172-1 2.4.3.3) or MPEG-2 PES form.
struct PesHeader {
  bool stamped = false;
  std::uint64_t pts = 0;  // 33 bits, in 90 kHz ticks
  std::uint32_t data = 0;  // where the packet's data begin (may equal `end`)
};
PesHeader ReadPesHeader(const std::uint8_t* block, std::uint32_t header, std::uint32_t end);

// An I-picture a player can start at: the data block holding the first byte of its entry
// (sequence header, else group header, else picture header) and its time from the track's
// first presentation time stamp.
struct EntryPicture {
  std::uint32_t block;
  std::uint64_t time;  // 90 kHz ticks
};

struct TrackPictures {
  std::vector<EntryPicture> entries;  // in stream order; only I-pictures whose time is known
  bool timed = false;                 // some video packet carried a time stamp
  std::uint64_t span = 0;             // from the first picture shown to the last, 90 kHz ticks
};

// Fed the blocks of one track in order, each a 2324-byte pack. Blocks that are not packs
// are passed over; a packet running past its block ends that block's walk.
class PictureScanner {
 public:
  void AddBlock(const std::uint8_t* block, std::uint32_t number);
  TrackPictures Finish();

 private:
  struct Origin {
    std::uint32_t block = 0;
    std::uint64_t packet = 0;
  };
  struct Pending {  // a picture waiting for the next stamped picture of its group
    bool entry;         // an I-picture: entries_[index] gets the time
    std::size_t index;
    std::uint32_t temporalReference;
  };

  void AddPayload(const std::uint8_t* data, std::uint32_t length, const Origin& here);
  void StartCode(std::uint8_t code, const Origin& origin);
  void HeaderComplete();
  void Picture(std::uint32_t temporalReference, std::uint32_t type);
  std::int64_t Unwrapped(std::uint64_t pts);
  std::int64_t Ticks(std::int64_t pictures) const;
  void Shown(std::int64_t time);

  // Start-code search across packets: the last two payload bytes and where they lie.
  std::uint8_t last_[2] = {0xFF, 0xFF};
  Origin lastOrigin_[2];
  // A start code whose header bytes are still being collected.
  bool awaitingCode_ = false;
  Origin codeOrigin_;
  std::uint8_t code_ = 0;
  std::uint8_t header_[4] = {};
  std::uint32_t headerHave_ = 0, headerNeed_ = 0;

  std::uint8_t videoStream_ = 0;  // the first video stream met; others are passed over
  std::uint64_t packets_ = 0;
  bool ptsPending_ = false;
  std::uint64_t pendingPts_ = 0, pendingPacket_ = 0;

  bool entryOpen_ = false;
  std::uint32_t entryBlock_ = 0;
  // Ticks per picture as a fraction, from the sequence header's frame rate (25 until one is read).
  std::uint64_t frameTicksNum_ = 3600, frameTicksDen_ = 1;

  // Times relative to the first stamp seen, so that a wrap of the 33-bit clock does no harm.
  bool timed_ = false;
  bool based_ = false;
  std::uint64_t base_ = 0;
  std::int64_t earliest_ = 0, latest_ = 0;
  struct Entry {
    std::uint32_t block;
    bool known;
    std::int64_t time;
  };
  std::vector<Entry> entries_;
  std::vector<Pending> waiting_;  // pictures of the current group without a time yet
  struct Reference {  // the last stamped picture of the current group
    bool valid;
    std::uint32_t temporalReference;
    std::int64_t time;
  } reference_ = {false, 0, 0};
};

}  // namespace qm::vcd

#endif
