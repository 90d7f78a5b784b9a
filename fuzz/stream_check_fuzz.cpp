// qmburn's own look at a file given to `qmburn vcd` (cli/stream_check.h): the walk over every
// block, the headers gathered from the packs' packets, the judgement against the standard,
// and the words for a file that is no packed stream.
//
// The first input byte chooses the layout. Even: the rest is laid in 2324-byte blocks after
// one whole pack, so that the walk goes on into blocks of any bytes. Odd: the rest is the
// payload of video and audio packets in whole MPEG-1 or MPEG-2 packs, so that the sequence
// header, the audio frame header and the PES headers are read from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/stream_check.h"
#include "fuzz/scratch_file.h"

namespace {

constexpr std::size_t kPack = 2324;

// A pack header of the form asked for, with the given clock, as ISO/IEC 11172-1 and 13818-1
// lay them out (mux rate 3528).
std::size_t PackHeader(std::uint8_t* b, bool mpeg2, std::uint32_t scr) {
  b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0xBA;
  if (mpeg2) {
    b[4] = static_cast<std::uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 3));
    b[5] = static_cast<std::uint8_t>(scr >> 20);
    b[6] = static_cast<std::uint8_t>(((scr >> 12) & 0xF8) | 4 | ((scr >> 13) & 3));
    b[7] = static_cast<std::uint8_t>(scr >> 5);
    b[8] = static_cast<std::uint8_t>(((scr << 3) & 0xF8) | 4);
    b[9] = 1;
    b[10] = 0x00, b[11] = 0x37, b[12] = 0x23, b[13] = 0xF8;
    return 14;
  }
  b[4] = static_cast<std::uint8_t>(0x21 | ((scr >> 29) & 0x0E));
  b[5] = static_cast<std::uint8_t>(scr >> 22);
  b[6] = static_cast<std::uint8_t>((scr >> 14) | 1);
  b[7] = static_cast<std::uint8_t>(scr >> 7);
  b[8] = static_cast<std::uint8_t>((scr << 1) | 1);
  b[9] = 0x80, b[10] = 0x1B, b[11] = 0x91;
  return 12;
}

// One pack whose single packet (stream `id`) carries `count` payload bytes, padded with a
// padding packet to the pack's end.
void PayloadPack(std::uint8_t* b, bool mpeg2, std::uint32_t scr, std::uint8_t id, const std::uint8_t* payload,
                 std::size_t count) {
  std::size_t at = PackHeader(b, mpeg2, scr);
  const std::size_t header = mpeg2 ? 3 : 1;  // MPEG-2 flags and length, or MPEG-1's 0x0F
  const std::size_t room = kPack - at - 6 - header - 6;
  if (count > room) count = room;
  const std::size_t length = header + count;
  b[at] = 0, b[at + 1] = 0, b[at + 2] = 1, b[at + 3] = id;
  b[at + 4] = static_cast<std::uint8_t>(length >> 8), b[at + 5] = static_cast<std::uint8_t>(length);
  at += 6;
  if (mpeg2) {
    b[at] = 0x80, b[at + 1] = 0, b[at + 2] = 0;
  } else {
    b[at] = 0x0F;
  }
  at += header;
  std::memcpy(b + at, payload, count);
  at += count;
  const std::size_t padding = kPack - at - 6;
  b[at] = 0, b[at + 1] = 0, b[at + 2] = 1, b[at + 3] = 0xBE;
  b[at + 4] = static_cast<std::uint8_t>(padding >> 8), b[at + 5] = static_cast<std::uint8_t>(padding);
  std::memset(b + at + 6, 0xFF, padding);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qm::fuzz::ScratchFile file(".mpg");
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data, --size;
  std::vector<std::uint8_t> bytes;
  const bool mpeg2 = (mode & 2) != 0;
  if ((mode & 1) == 0) {
    bytes.resize(kPack);
    PayloadPack(bytes.data(), mpeg2, 0, 0xE0, data, 0);
    bytes.insert(bytes.end(), data, data + size);
  } else {
    constexpr std::size_t kChunk = 1000;
    std::uint32_t scr = 0;
    for (std::size_t at = 0, n = 0; at < size; at += kChunk, ++n) {
      std::uint8_t pack[kPack];
      PayloadPack(pack, mpeg2, scr, n % 2 == 0 ? 0xE0 : 0xC0, data + at, size - at < kChunk ? size - at : kChunk);
      bytes.insert(bytes.end(), pack, pack + kPack);
      scr += 1200 + (mode >> 2) * 7;  // about 75 packs a second, or faster or slower
    }
  }
  if (!file.Hold(bytes.data(), bytes.size())) return 0;
  qm::cli::PackedStream stream;
  std::string error;
  if (qm::cli::ExamineFile(file.Path(), &stream, &error) == qm::cli::FileForm::Packed) {
    for (auto kind : {qm::convert::DiscKind::VideoCd, qm::convert::DiscKind::SuperVideoCd})
      for (const std::string& phrase : qm::cli::OffTheStandard(stream, kind))
        if (phrase.empty()) __builtin_trap();
  }
  if (!file.Hold(data, size)) return 0;
  if (qm::cli::DescribeFile(file.Path()).empty()) __builtin_trap();
  return 0;
}
