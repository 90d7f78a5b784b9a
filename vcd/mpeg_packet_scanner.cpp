#include "vcd/mpeg_packet_scanner.h"

#include <cstring>

#include "package/bytes.h"

namespace qm {
namespace {

// The last position at which a 32-bit start code still fits in the pack.
constexpr std::uint32_t kLastWordPosition = kPackBytes - 4;
// Packet headers: start code (4 bytes) and 16-bit packet length.
constexpr std::uint32_t kPacketHeaderBytes = 6;
// In a system header the first listed stream identifier follows rate bound, audio bound,
// video bound and a reserved byte (ISO 11172-1 2.4.3.2, ISO 13818-1 2.5.3.5).
constexpr std::uint32_t kSystemHeaderFirstStream = 12;

enum StartCode : std::uint8_t {
  kPictureStart = 0x00,
  kPackHeader = 0xBA,
  kSystemHeader = 0xBB,
  kPrivateStream1 = 0xBD,
  kPaddingStream = 0xBE,
};

bool IsVideoStream(std::uint8_t id) { return id >= 0xE0 && id <= 0xE2; }
bool IsAudioStream(std::uint8_t id) { return id >= 0xC0 && id <= 0xC2; }

// Packets that the walk measures and skips by their length field.
bool IsMeasuredPacket(std::uint8_t code) {
  return code == kSystemHeader || code == kPrivateStream1 || code == kPaddingStream || IsVideoStream(code) ||
         IsAudioStream(code);
}

void MarkStream(std::uint8_t id, PacketFlags* flags) {
  if (IsVideoStream(id)) flags->video = true;
  if (IsAudioStream(id)) flags->audio = true;
  if (id == kPrivateStream1) flags->privateStream1 = true;
}

void MarkPacket(const std::uint8_t* block, std::uint32_t position, std::uint32_t end, PacketFlags* flags) {
  const std::uint8_t code = block[position + 3];
  if (code == kSystemHeader || code == kPaddingStream) flags->systemOrPadding = true;
  if (code != kSystemHeader) {
    MarkStream(code, flags);
    return;
  }
  // A system header too short to list a stream marks no stream.
  if (position + kSystemHeaderFirstStream < end) MarkStream(block[position + kSystemHeaderFirstStream], flags);
}

enum class Goal { WholePack, PackForm };

// Walks the pack from position 0: start codes at any byte offset, packets skipped by their
// length, zero words two bytes at a time.
WalkResult Walk(const std::uint8_t* block, PacketFlags* flags, Goal goal) {
  std::uint32_t p = 0;
  while (p <= kLastWordPosition) {
    const std::uint32_t word = bytes::GetBe32(block, p);
    if (word == 0) {
      p += (p == kPackBytes - 8) ? 4 : 2;
      continue;
    }
    if ((word >> 8) != 0x000001) {
      p += 1;
      continue;
    }
    const std::uint8_t code = static_cast<std::uint8_t>(word);
    if (code == kPictureStart) {
      p += 3;
    } else if (code == kPackHeader) {
      if (p != 0) return WalkResult::Invalid;
      // The two bits after the start code: 00 is the MPEG-1 form ('0010' marker bits),
      // 01 the MPEG-2 form.
      const std::uint8_t form = block[4] >> 6;
      if (form == 0 || form == 1) {
        flags->mpeg2 = (form == 1);
        if (goal == Goal::PackForm) return WalkResult::PackRecognised;
        p = (form == 0) ? 12 : 14;
      } else {
        p = 4;
      }
    } else if (IsMeasuredPacket(code)) {
      if (p + kPacketHeaderBytes > kPackBytes) return WalkResult::Invalid;
      const std::uint32_t end = p + kPacketHeaderBytes + bytes::GetBe16(block, p + 4);
      if (end > kPackBytes) return WalkResult::Invalid;
      MarkPacket(block, p, end, flags);
      p = end;
    } else {
      p += 4;
    }
  }
  return goal == Goal::PackForm ? WalkResult::Invalid : WalkResult::Complete;
}

struct Subheader {
  std::uint8_t channel, submode, coding;
};

// CD-XA submode bits: 0x40 real-time, 0x20 Form 2, 0x02 video, 0x04 audio. Every block is
// Form 2, so that all its 2324 bytes are kept. One without a listed packet (an all-zero
// pack, a stream the table does not name) is a real-time Form 2 sector like padding: a
// sector of bare Form 2 (0x20) inside a track's data reads to rippers as the end of the data.
Subheader ChooseSubheader(const PacketFlags& flags) {
  if (flags.video) return {1, 0x62, 0x0F};
  if (flags.audio) return {1, 0x64, 0x7F};
  if (flags.privateStream1) return {2, 0x62, 0x0F};
  return {0, 0x60, 0x00};
}

}  // namespace

WalkResult MpegPacketScanner::WalkPackets(const std::uint8_t* block, PacketFlags* flags) {
  return Walk(block, flags, Goal::WholePack);
}

void MpegPacketScanner::PutSubheader(const PacketFlags& flags, std::uint32_t fileNumber, std::uint8_t* out) {
  const Subheader subheader = ChooseSubheader(flags);
  out[0] = static_cast<std::uint8_t>(fileNumber);
  out[1] = subheader.channel;
  out[2] = subheader.submode;
  out[3] = subheader.coding;
  std::memcpy(out + 4, out, 4);
}

bool MpegPacketScanner::MakeXaSector(const std::uint8_t* block, std::uint32_t fileNumber,
                                     std::uint8_t* out) const {
  PacketFlags flags;
  const bool valid = WalkPackets(block, &flags) != WalkResult::Invalid;
  PutSubheader(flags, fileNumber, out);
  std::memcpy(out + kXaSubheaderBytes, block, kPackBytes);
  return valid;
}

MpegPacketScanner::BlockKind MpegPacketScanner::ClassifyBlock(const std::uint8_t* block) {
  if (block[0] == 0 && std::memcmp(block, block + 1, kPackBytes - 1) == 0) return BlockKind::Empty;
  PacketFlags flags;
  if (Walk(block, &flags, Goal::PackForm) != WalkResult::PackRecognised) return BlockKind::NotAPack;
  if (Walk(block, &flags, Goal::WholePack) != WalkResult::Complete) return BlockKind::NotAPack;
  return flags.mpeg2 ? BlockKind::Mpeg2Pack : BlockKind::Mpeg1Pack;
}

bool MpegPacketScanner::DetectStreamKind(const std::uint8_t* block, PacketFlags* flags) const {
  return Walk(block, flags, Goal::PackForm) == WalkResult::PackRecognised;
}

}  // namespace qm
