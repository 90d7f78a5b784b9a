// MpegPacketScanner: looks at one 2324-byte MPEG pack at a time. It tells MPEG-1 packs from
// MPEG-2 packs, and turns a pack into the 2332-byte CD-XA Mode 2 sector (8-byte subheader,
// then the pack) that the recorder takes, choosing the subheader from the packets found.
// Embedded in the Video-CD image builder; it allocates nothing.
#ifndef QM_VCD_MPEG_PACKET_SCANNER_H
#define QM_VCD_MPEG_PACKET_SCANNER_H

#include <cstddef>
#include <cstdint>

namespace qm {

constexpr std::size_t kPackBytes = 2324;       // one pack = Mode 2 Form 2 user data
constexpr std::size_t kXaSubheaderBytes = 8;   // file, channel, submode, coding, twice
constexpr std::size_t kXaSectorBytes = kXaSubheaderBytes + kPackBytes;

// What a pack holds, gathered by the packet walk.
struct PacketFlags {
  bool video = false;            // a video packet (0xE0–0xE2), or a system header listing one first
  bool audio = false;            // an audio packet (0xC0–0xC2), or a system header listing one first
  bool privateStream1 = false;   // a private stream 1 packet (0xBD), or a system header listing it first
  bool systemOrPadding = false;  // a system header (0xBB) or a padding packet (0xBE)
  bool mpeg2 = false;            // the pack header is of MPEG-2 form
};

enum class WalkResult {
  Complete,       // the whole pack was walked
  Invalid,        // a pack header not at 0, or a packet running past the pack
  PackRecognised  // (detection only) the pack header at 0 is of MPEG-1 or MPEG-2 form
};

class MpegPacketScanner {
 public:
  // Fills `out` (2332 bytes) with the subheader for `fileNumber` and the pack. An invalid
  // pack is still turned into a sector from the flags gathered until the fault, and gives
  // false: the caller tells of invalid packs once, with their count.
  bool MakeXaSector(const std::uint8_t* block, std::uint32_t fileNumber, std::uint8_t* out) const;
  // True when the pack begins with a pack header of a recognised form; flags->mpeg2 then
  // tells MPEG-2 from MPEG-1.
  bool DetectStreamKind(const std::uint8_t* block, PacketFlags* flags) const;

  // The packet walk over the whole pack, gathering flags into `flags`.
  static WalkResult WalkPackets(const std::uint8_t* block, PacketFlags* flags);
  // What a block of a Video-CD source is: an all-zero block (a muxer's empty pack), a pack
  // of MPEG-1 or MPEG-2 form (pack header at 0, every packet ending within the 2324 bytes),
  // or something else — such as a pack of another size.
  enum class BlockKind { Empty, Mpeg1Pack, Mpeg2Pack, NotAPack };
  static BlockKind ClassifyBlock(const std::uint8_t* block);
  // The 8-byte subheader that a pack with these flags gets.
  static void PutSubheader(const PacketFlags& flags, std::uint32_t fileNumber, std::uint8_t* out);
};

}  // namespace qm

#endif
