// The record format of video_ts_plan_fuzz.cpp, shared with the seed maker: a VIDEO_TS folder
// as a sequence of records, one a file,
//   [code byte][32-bit little-endian value][the file's bytes, for records that carry them]
// The code's low six bits pick the name (modulo kNames: VIDEO_TS.IFO/.VOB/.BUP, then for
// each of kTitleSets title sets VTS_nn_0.IFO, VTS_nn_0.VOB, VTS_nn_1.VOB to VTS_nn_9.VOB,
// VTS_nn_0.BUP). An IFO always carries its bytes, the value giving their count (cut at the
// input's end); so does a BUP whose code has neither high bit set. Every other record is a
// file of zeros (sparse) whose size the value gives: in bytes, or in sectors when the code
// has kInSectors, plus one byte when it has kPlusOneByte.
#ifndef QM_FUZZ_VIDEO_TS_RECORDS_H
#define QM_FUZZ_VIDEO_TS_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace qm::fuzz::video_ts {

constexpr int kTitleSets = 3;
constexpr int kNamesPerSet = 12;  // IFO, menu VOB, nine title VOBs, BUP
constexpr int kNames = 3 + kTitleSets * kNamesPerSet;
constexpr std::uint8_t kInSectors = 0x80;
constexpr std::uint8_t kPlusOneByte = 0x40;
constexpr std::uint64_t kSectorBytes = 2048;

inline std::string Name(std::uint8_t code) {
  static const char* const kVmg[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP"};
  int index = (code & 0x3F) % kNames;
  if (index < 3) return kVmg[index];
  int set = (index - 3) / kNamesPerSet + 1, part = (index - 3) % kNamesPerSet;
  char name[16];
  if (part == 0) std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", set);
  else if (part == kNamesPerSet - 1) std::snprintf(name, sizeof name, "VTS_%02d_0.BUP", set);
  else std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", set, part - 1);
  return name;
}

// The code of `name` (no flags); -1 for a name the format has none for.
inline int CodeOf(const std::string& name) {
  for (int code = 0; code < kNames; ++code)
    if (Name(static_cast<std::uint8_t>(code)) == name) return code;
  return -1;
}

inline bool EndsWith(const std::string& name, const char* extension) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, extension) == 0;
}

inline bool CarriesBytes(std::uint8_t code) {
  std::string name = Name(code);
  return EndsWith(name, ".IFO") || (EndsWith(name, ".BUP") && (code & (kInSectors | kPlusOneByte)) == 0);
}

inline std::uint64_t SizeOf(std::uint8_t code, std::uint32_t value) {
  return std::uint64_t{value} * ((code & kInSectors) != 0 ? kSectorBytes : 1) + ((code & kPlusOneByte) != 0 ? 1 : 0);
}

}  // namespace qm::fuzz::video_ts

#endif
