// What a file given to `qmburn vcd` is, read from its own bytes: for a program stream in
// 2324-byte packs, the facts its headers give (the packs' mux rate and clock, the video's
// sequence header, the audio's frame header) and the first block that is no pack of the
// stream; for any other file, what it is instead (empty, a transport stream, a stream of
// 2048-byte packs, ...). From these, the ways a packed stream departs from what a Video-CD
// or a Super Video-CD player takes, each named in words.
#ifndef QM_CLI_STREAM_CHECK_H
#define QM_CLI_STREAM_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "convert/converter.h"

namespace qm::cli {

// An MPEG audio frame header (ISO/IEC 11172-3 2.4.1.3 / 13818-3).
struct AudioFacts {
  bool found = false;
  bool mpeg1 = true;        // ID bit: MPEG-1, else MPEG-2's lower sampling rates
  int layer = 0;            // 1, 2 or 3
  int sampleRate = 0;       // Hz
  int bitRate = 0;          // kbit/s; 0 for the free format
  bool mono = false;        // mode 11: single channel
};

// The video's sequence header, and its MPEG-2 sequence extension when there is one.
struct VideoFacts {
  bool found = false;
  bool mpeg2 = false;        // a sequence extension follows the header
  int width = 0, height = 0;
  int frameRateCode = 0;     // 1 (23.976) ... 8 (60)
  std::uint64_t bitRate = 0;  // bits a second, as the header gives it (400-bit units); for MPEG-2 the maximum
  bool variableRate = false;  // MPEG-1's 0x3FFFF: the rate is not given
};

struct PackedStream {
  std::uint64_t packs = 0;          // whole 2324-byte blocks
  bool mpeg2Packs = false;          // the first pack's form
  std::uint32_t muxRate = 0;        // program_mux_rate of the first pack, in 50 bytes a second
  double packsPerSecond = 0;        // the packs' clock (SCR) from the first pack to the last; 0 if unknown
  bool damaged = false;             // a block is neither a whole pack of the stream's form nor empty
  std::uint64_t damagedAt = 0;      // the byte offset of the first such block
  std::string damage;               // what is wrong there
  VideoFacts video;
  AudioFacts audio;
};

enum class FileForm {
  Unreadable,   // cannot be opened or read
  Packed,       // begins as a program stream in 2324-byte packs
  Other,        // anything else: `Describe` says what
};

// Reads `path` once from the start to the end. A file that begins with a pack and has the
// next pack header 2324 bytes on is Packed; its blocks are all examined.
FileForm ExamineFile(const std::string& path, PackedStream* stream, std::string* error);

// What a file that is no stream in 2324-byte packs is, in a few words: "empty", "an MPEG
// transport stream (0x47 sync every 188 bytes)", "an MPEG program stream in 2048-byte packs
// (a DVD's or a plain one)", "not an MPEG stream (it begins with 52 49 46 46)": the words
// that follow "it is".
std::string DescribeFile(const std::string& path);

// The ways `stream` departs from the standard of `kind`, each a phrase naming what the
// stream has and what the standard wants ("640x480 pictures at 25 fps (a Video-CD's are
// 352x288 at 25 fps or 352x240 at 29.97 fps)"). Empty for a standard stream.
std::vector<std::string> OffTheStandard(const PackedStream& stream, convert::DiscKind kind);

// The seconds the track made of `packs` packs takes on the disc: its packs and the margins
// around them, 75 sectors a second. A CD's track is at least 4 seconds long.
double TrackSecondsOnDisc(std::uint64_t packs);
constexpr double kShortestTrackSeconds = 4.0;

// "1,150": thousands separated, as the texts print figures.
std::string Grouped(std::uint64_t value);

}  // namespace qm::cli

#endif
