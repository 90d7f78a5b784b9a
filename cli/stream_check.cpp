#include "cli/stream_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qm::cli {
namespace {

using convert::DiscKind;

constexpr std::size_t kPack = 2324;
// The elementary bytes gathered from the first packs for the headers: enough for a sequence
// header with its matrices and extension, and for the first audio frames.
constexpr std::size_t kVideoBytes = 64 * 1024;
constexpr std::size_t kAudioBytes = 8 * 1024;
constexpr double kScrTicks = 90000.0;
// A Video-CD is read at 75 sectors a second; a Super Video-CD needs a 2x drive, 150.
constexpr double kVcdPacksPerSecond = 75.0;
constexpr double kSvcdPacksPerSecond = 150.0;
// The Video-CD's program_mux_rate: 75 sectors of 2,352 bytes a second, in 50-byte units.
constexpr std::uint32_t kVcdMuxRate = 2352 * 75 / 50;
// The clock may run a hair fast from rounding; a stream timed for more than this is not.
constexpr double kClockSlack = 1.005;
// The Video-CD's video: 1,150 kbit/s, the header in 400-bit units rounded up (2,880 = 1,152,000).
constexpr std::uint64_t kVcdVideoMaxRate = 1152000;
constexpr std::uint64_t kSvcdVideoMaxRate = 2600000;
// Sectors of a track besides its packs: the margins before and after them and the trailing
// sectors, all of which the disc plays as the track.
constexpr std::uint64_t kTrackMarginSectors = 227;

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool StartCode(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The pack header at the start of `block`: its length, form, clock and mux rate; 0 when
// the block does not begin with one.
struct PackHeader {
  std::size_t length = 0;
  bool mpeg2 = false;
  std::uint64_t scr = 0;
  std::uint32_t muxRate = 0;
};

PackHeader ReadPackHeader(const std::uint8_t* b) {
  PackHeader header;
  if (Be32(b) != 0x000001BA) return header;
  if ((b[4] >> 6) == 1) {  // ISO/IEC 13818-1 pack header
    header.mpeg2 = true;
    header.scr = static_cast<std::uint64_t>((b[4] >> 3) & 7) << 30 | static_cast<std::uint64_t>(b[4] & 3) << 28 |
                 static_cast<std::uint64_t>(b[5]) << 20 | static_cast<std::uint64_t>(b[6] >> 3) << 15 |
                 static_cast<std::uint64_t>(b[6] & 3) << 13 | static_cast<std::uint64_t>(b[7]) << 5 | (b[8] >> 3);
    header.muxRate = static_cast<std::uint32_t>(b[10]) << 14 | b[11] << 6 | b[12] >> 2;
    header.length = 14 + (b[13] & 7);
  } else if ((b[4] >> 4) == 2) {  // ISO/IEC 11172-1 pack header
    header.scr = static_cast<std::uint64_t>((b[4] >> 1) & 7) << 30 | static_cast<std::uint64_t>(b[5]) << 22 |
                 static_cast<std::uint64_t>(b[6] >> 1) << 15 | static_cast<std::uint64_t>(b[7]) << 7 | (b[8] >> 1);
    header.muxRate = static_cast<std::uint32_t>(b[9] & 0x7F) << 15 | b[10] << 7 | b[11] >> 1;
    header.length = 12;
  }
  return header;
}

// Where a PES packet's data begin, after its header (MPEG-1 stuffing, buffer size and time
// stamps, or MPEG-2's flags and header length); `end` when the header is not whole.
std::size_t PayloadStart(const std::uint8_t* b, std::size_t at, std::size_t end) {
  std::size_t p = at + 6;
  if (p < end && (b[p] & 0xC0) == 0x80) return p + 3 <= end ? std::min(end, p + 3 + b[p + 2]) : end;
  while (p < end && b[p] == 0xFF) ++p;
  if (p < end && (b[p] & 0xC0) == 0x40) p += 2;
  if (p >= end) return end;
  if ((b[p] & 0xF0) == 0x20) return std::min(end, p + 5);
  if ((b[p] & 0xF0) == 0x30) return std::min(end, p + 10);
  return std::min(end, p + 1);  // 0x0F: no time stamps
}

struct Gathered {
  std::vector<std::uint8_t> video, audio;
  int audioStream = -1;
};

bool ZerosFrom(const std::uint8_t* b, std::size_t at) {
  for (; at < kPack; ++at)
    if (b[at] != 0) return false;
  return true;
}

// Walks the packets of one block; true when they fill it, up to zero bytes at its end (a
// Video-CD's packs end in 20) or an end code.
// Says in `why` what is wrong otherwise. Gathers the first packs' elementary bytes.
bool WholePack(const std::uint8_t* b, const PackHeader& header, Gathered* gathered, std::string* why) {
  std::size_t at = header.length;
  while (at < kPack) {
    if (ZerosFrom(b, at)) return true;
    if (at + 4 > kPack || !StartCode(b + at)) {
      *why = "no packet starts at byte " + std::to_string(at) + " of the pack";
      return false;
    }
    const std::uint8_t id = b[at + 3];
    if (id == 0xB9) return true;  // program end code
    if (id < 0xBB) {
      *why = id == 0xBA ? "a second pack header inside the pack" : "a start code that begins no packet";
      return false;
    }
    if (at + 6 > kPack) {
      *why = "a packet header cut by the pack's end";
      return false;
    }
    const std::size_t end = at + 6 + (static_cast<std::size_t>(b[at + 4]) << 8 | b[at + 5]);
    if (end > kPack) {
      *why = "a packet that runs " + std::to_string(end - kPack) + " bytes past the pack's end";
      return false;
    }
    const bool video = id >= 0xE0 && id <= 0xEF, audio = id >= 0xC0 && id <= 0xDF;
    if (video && gathered->video.size() < kVideoBytes) {
      const std::size_t from = PayloadStart(b, at, end);
      gathered->video.insert(gathered->video.end(), b + from, b + end);
    }
    if (audio && gathered->audioStream < 0) gathered->audioStream = id;
    if (audio && id == gathered->audioStream && gathered->audio.size() < kAudioBytes) {
      const std::size_t from = PayloadStart(b, at, end);
      gathered->audio.insert(gathered->audio.end(), b + from, b + end);
    }
    at = end;
  }
  return true;
}

bool EmptyBlock(const std::uint8_t* b) { return b[0] == 0 && std::memcmp(b, b + 1, kPack - 1) == 0; }

VideoFacts ReadSequenceHeader(const std::vector<std::uint8_t>& bytes) {
  VideoFacts video;
  const std::uint8_t* b = bytes.data();
  for (std::size_t i = 0; i + 12 <= bytes.size(); ++i) {
    if (!StartCode(b + i) || b[i + 3] != 0xB3) continue;
    const std::uint8_t* h = b + i + 4;
    video.found = true;
    video.width = h[0] << 4 | h[1] >> 4;
    video.height = (h[1] & 0x0F) << 8 | h[2];
    video.frameRateCode = h[3] & 0x0F;
    std::uint64_t rate = static_cast<std::uint64_t>(h[4]) << 10 | h[5] << 2 | h[6] >> 6;
    video.variableRate = rate == 0x3FFFF;
    // The next start code: a sequence extension (id 1) makes the stream MPEG-2.
    for (std::size_t j = i + 12; j + 8 <= bytes.size(); ++j) {
      if (!StartCode(b + j)) continue;
      const std::uint8_t* e = b + j + 4;
      if (b[j + 3] == 0xB5 && (e[0] >> 4) == 1) {
        video.mpeg2 = true;
        video.variableRate = false;
        video.width |= (((e[1] & 1) << 1) | (e[2] >> 7)) << 12;
        video.height |= ((e[2] >> 5) & 3) << 12;
        rate |= static_cast<std::uint64_t>((e[2] & 0x1F) << 7 | e[3] >> 1) << 18;
      }
      break;
    }
    video.bitRate = rate * 400;
    return video;
  }
  return video;
}

AudioFacts ReadAudioHeader(const std::vector<std::uint8_t>& bytes) {
  static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kBitRates[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  AudioFacts audio;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    const std::uint8_t* h = bytes.data() + i;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) continue;  // 12-bit sync
    const int layerBits = (h[1] >> 1) & 3, rateIndex = h[2] >> 4, sampleIndex = (h[2] >> 2) & 3;
    if (layerBits == 0 || rateIndex == 15 || sampleIndex == 3) continue;
    const int id = (h[1] >> 3) & 1;
    audio.found = true;
    audio.mpeg1 = id == 1;
    audio.layer = 4 - layerBits;
    audio.sampleRate = kRates[id][sampleIndex];
    audio.bitRate = kBitRates[id][audio.layer - 1][rateIndex];
    audio.mono = (h[3] >> 6) == 3;
    return audio;
  }
  return audio;
}

std::string FrameRateName(int code) {
  static const char* const kNames[] = {"?", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
  return code >= 1 && code <= 8 ? kNames[code] : "an unknown rate (code " + std::to_string(code) + ")";
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += part;
  }
  return text;
}

std::string Kbps(std::uint64_t bits) { return Grouped((bits + 500) / 1000) + " kbit/s"; }

}  // namespace

std::string Grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

FileForm ExamineFile(const std::string& path, PackedStream* stream, std::string* error) {
  *stream = PackedStream{};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) {
    *error = std::strerror(errno);
    return FileForm::Unreadable;
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  std::uint8_t block[kPack];
  Gathered gathered;
  std::string why;
  PackHeader first, last;
  std::uint64_t lastIndex = 0;
  // The packs' clock over its runs: a clock that goes back or leaps (streams joined end to
  // end) starts a new run, and only the time within runs counts.
  std::uint64_t timedPacks = 0, ticks = 0;
  for (std::uint64_t index = 0;; ++index) {
    const std::size_t read = std::fread(block, 1, kPack, file.get());
    if (read != kPack) {
      if (std::ferror(file.get())) {
        *error = std::strerror(errno);
        return FileForm::Unreadable;
      }
      break;  // the end; a partial last block is not recorded
    }
    ++stream->packs;
    if (index > 0 && (stream->damaged || EmptyBlock(block))) continue;
    const PackHeader header = ReadPackHeader(block);
    const bool whole = header.length != 0 && WholePack(block, header, &gathered, &why);
    if (index == 0) {
      if (!whole) return FileForm::Other;
      first = last = header;
      stream->mpeg2Packs = header.mpeg2;
      stream->muxRate = header.muxRate;
      continue;
    }
    if (!whole || header.mpeg2 != first.mpeg2) {
      stream->damaged = true;
      stream->damagedAt = index * kPack;
      stream->damage = header.length == 0    ? "no pack header, it begins with " + Hex(block, 4)
                       : header.mpeg2 != first.mpeg2 ? std::string("a pack of the other MPEG form")
                                                     : why;
      continue;
    }
    const std::uint64_t packsApart = index - lastIndex;
    if (header.scr > last.scr && header.scr - last.scr <= packsApart * static_cast<std::uint64_t>(kScrTicks)) {
      timedPacks += packsApart;
      ticks += header.scr - last.scr;
    }
    last = header;
    lastIndex = index;
  }
  if (ticks > 0) stream->packsPerSecond = static_cast<double>(timedPacks) * kScrTicks / static_cast<double>(ticks);
  stream->video = ReadSequenceHeader(gathered.video);
  stream->audio = ReadAudioHeader(gathered.audio);
  return FileForm::Packed;
}

std::string DescribeFile(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return std::string("a file that cannot be read (") + std::strerror(errno) + ")";
  std::vector<std::uint8_t> head(4096);
  head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  const std::uint8_t* b = head.data();
  const std::size_t n = head.size();
  const auto at = [&](std::size_t offset, std::uint8_t value) { return offset < n && b[offset] == value; };
  if (n == 0) return "empty (0 bytes)";
  if (at(0, 0x47) && (n < 188 || at(188, 0x47)) && (n < 376 || at(376, 0x47)))
    return "an MPEG transport stream (0x47 sync every 188 bytes)";
  if (at(4, 0x47) && at(196, 0x47))
    return "an MPEG transport stream of 192-byte packets (0x47 sync every 192 bytes)";
  if (n >= 4 && Be32(b) == 0x000001BA) {
    if (n >= 2052 && Be32(b + 2048) == 0x000001BA) return "an MPEG program stream in 2048-byte packs (a DVD's or a plain one)";
    return "an MPEG program stream, not in 2324-byte packs";
  }
  if (n >= 4 && Be32(b) == 0x000001B3) return "an MPEG video elementary stream, in no packs";
  bool zeros = true;
  for (std::uint8_t byte : head) zeros &= byte == 0;
  if (zeros) return "not an MPEG stream: its first " + Grouped(n) + " bytes are all zero";
  return "not an MPEG stream (it begins with " + Hex(b, n < 4 ? n : 4) + ")";
}

std::vector<std::string> OffTheStandard(const PackedStream& stream, DiscKind kind) {
  std::vector<std::string> off;
  const bool super = kind == DiscKind::SuperVideoCd;
  const std::string disc = super ? "a Super Video-CD" : "a Video-CD";
  const auto say = [&](const std::string& have, const std::string& want) {
    off.push_back(have + " (" + disc + " has " + want + ")");
  };
  const VideoFacts& v = stream.video;
  if (!v.found) {
    say("no MPEG video sequence header in its packs", super ? "MPEG-2 video" : "MPEG-1 video");
  } else {
    if (v.mpeg2 != super) say(v.mpeg2 ? "MPEG-2 video" : "MPEG-1 video", super ? "MPEG-2 video" : "MPEG-1 video");
    const int width = super ? 480 : 352;
    const bool pal = v.width == width && v.height == (super ? 576 : 288) && v.frameRateCode == 3;
    const bool ntsc = v.width == width && v.height == (super ? 480 : 240) && v.frameRateCode == 4;
    if (!pal && !ntsc)
      say(std::to_string(v.width) + "x" + std::to_string(v.height) + " pictures at " +
              FrameRateName(v.frameRateCode) + " fps",
          std::to_string(width) + "x" + (super ? "576" : "288") + " at 25 fps or " + std::to_string(width) + "x" +
              (super ? "480" : "240") + " at 29.97 fps");
    const std::uint64_t most = super ? kSvcdVideoMaxRate : kVcdVideoMaxRate;
    if (v.variableRate)
      say("video of a variable bit rate", "a constant 1,150 kbit/s");
    else if (v.bitRate > most)
      say("video at " + Kbps(v.bitRate), super ? "at most 2,600 kbit/s" : "1,150 kbit/s");
  }
  const AudioFacts& a = stream.audio;
  if (a.found) {
    static const char* const kLayers[] = {"", "I", "II", "III"};
    if (!a.mpeg1 || a.layer != 2)
      say(std::string(a.mpeg1 ? "MPEG-1" : "MPEG-2") + " Layer " + kLayers[a.layer] + (a.layer == 3 ? " (MP3)" : "") +
              " audio",
          "MPEG-1 Layer II audio");
    if (a.sampleRate != 44100) say("audio sampled at " + Grouped(static_cast<std::uint64_t>(a.sampleRate)) + " Hz", "44,100 Hz");
    if (!super && a.mono) say("mono audio", "stereo");
    if (!super && a.bitRate != 224) say("audio at " + std::to_string(a.bitRate) + " kbit/s", "224 kbit/s");
  }
  const double packRate = super ? kSvcdPacksPerSecond : kVcdPacksPerSecond;
  if (!super && stream.muxRate > kVcdMuxRate)
    say("packs muxed for " + Grouped(std::uint64_t{stream.muxRate} * 50) + " bytes a second",
        "a mux rate of 176,400: 75 sectors of 2,352 bytes a second");
  else if (stream.packsPerSecond > packRate * kClockSlack)
    say("packs timed to arrive " + std::to_string(static_cast<int>(stream.packsPerSecond + 0.5)) + " a second",
        super ? "at most 150, what a 2x drive reads" : "at most 75, what the drive reads");
  return off;
}

double TrackSecondsOnDisc(std::uint64_t packs) { return static_cast<double>(packs + kTrackMarginSectors) / 75.0; }

}  // namespace qm::cli
