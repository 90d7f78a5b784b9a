// qmburn vcd --verify: the recorded disc read back through the drive manager's READ CD and
// compared with the first-track image and every MPEG pack. READ TRACK INFORMATION gives
// the tracks' 32-bit starts; the recording's tracks are the last ones of the disc.
#include "cli/verify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::cli {
namespace {

constexpr std::uint32_t kRawBytes = 2352;
constexpr std::uint32_t kUserDataOffset = 24;  // Mode 2: sync 12, header 4, subheader 8
constexpr std::uint32_t kImageSectorBytes = 2048;
constexpr std::uint32_t kPackBytes = 2324;
constexpr std::uint32_t kFirstTrackSectors = 900;
constexpr std::uint32_t kFrontMargin = 30;
constexpr std::uint32_t kChunk = 16;  // sectors per READ CD
constexpr std::uint32_t kTrackInfoBytes = 38;
constexpr std::uint32_t kLastTrackNumber = 99;

std::uint32_t Be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The starts of the disc's recorded tracks (MMC READ TRACK INFORMATION: start at byte 8,
// the blank bit in byte 6), in track order.
std::vector<std::uint32_t> RecordedTrackStarts(DriveManagerInterface* drives) {
  std::vector<std::uint32_t> starts;
  for (std::uint32_t track = 1; track <= kLastTrackNumber; ++track) {
    std::uint8_t info[kTrackInfoBytes] = {};
    if (!drives->ReadTrackInfo(info, track)) break;
    if (info[6] & 0x40) break;  // blank: the invisible track behind the recorded ones
    starts.push_back(Be32(info + 8));
  }
  return starts;
}

struct File {
  std::FILE* handle = nullptr;
  explicit File(const std::string& path) : handle(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (handle) std::fclose(handle);
  }
};

// Compares `sectors` disc sectors from `first`, `unit` bytes of user data each, with the
// same number of units read from `source`. `what` names the source in the report.
bool CompareSectors(DriveManagerInterface* drives, std::uint32_t first, std::uint32_t sectors, std::uint32_t unit,
                    std::FILE* source, const std::string& what, const char* unitName) {
  std::vector<std::uint8_t> raw(kChunk * kRawBytes);
  std::vector<std::uint8_t> meant(kChunk * unit);
  for (std::uint32_t done = 0; done < sectors;) {
    const std::uint32_t count = std::min(kChunk, sectors - done);
    if (!drives->ReadCdRaw(first + done, count, raw.data())) {
      std::fprintf(stderr, "qmburn: verify: sector %u (%s) cannot be read back\n", first + done, what.c_str());
      return false;
    }
    const std::size_t got = std::fread(meant.data(), unit, count, source);
    if (got != count) {
      std::fprintf(stderr, "qmburn: verify: %s ends before %s %u (it changed after it was recorded)\n",
                   what.c_str(), unitName, done + static_cast<std::uint32_t>(got));
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* read = raw.data() + i * kRawBytes + kUserDataOffset;
      const std::uint8_t* expected = meant.data() + i * unit;
      if (std::memcmp(read, expected, unit) == 0) continue;
      std::uint32_t byte = 0;
      while (read[byte] == expected[byte]) ++byte;
      std::fprintf(stderr, "qmburn: verify: sector %u differs from %s, %s %u, first at byte %u\n", first + done + i,
                   what.c_str(), unitName, done + i, byte);
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace

std::vector<std::uintmax_t> SourceSizes(const std::vector<std::string>& files) {
  std::vector<std::uintmax_t> sizes;
  for (const std::string& file : files) {
    std::error_code ignored;
    sizes.push_back(std::filesystem::file_size(file, ignored));
  }
  return sizes;
}

bool ReportChangedSources(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes) {
  bool changed = false;
  for (std::size_t i = 0; i < files.size() && i < sizes.size(); ++i) {
    std::error_code error;
    const std::uintmax_t now = std::filesystem::file_size(files[i], error);
    if (error)
      std::fprintf(stderr, "qmburn: %s went away while the disc was being recorded\n", files[i].c_str());
    else if (now != sizes[i])
      std::fprintf(stderr, "qmburn: %s changed while the disc was being recorded (%ju bytes, %ju when it started)\n",
                   files[i].c_str(), now, sizes[i]);
    changed = changed || error || now != sizes[i];
  }
  return changed;
}

bool VerifyVcd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<std::string>& files) {
  const std::vector<std::uint32_t> starts = RecordedTrackStarts(drives);
  if (starts.size() < files.size() + 1) {
    std::fprintf(stderr, "qmburn: verify: the disc holds %zu tracks, the recording made %zu\n", starts.size(),
                 files.size() + 1);
    return false;
  }
  const std::size_t firstTrack = starts.size() - files.size() - 1;
  File image(imagePath);
  if (image.handle == nullptr) {
    std::fprintf(stderr, "qmburn: verify: cannot read the first track's image %s\n", imagePath.c_str());
    return false;
  }
  if (!CompareSectors(drives, starts[firstTrack], kFirstTrackSectors, kImageSectorBytes, image.handle,
                      "the first track's image " + imagePath, "image sector"))
    return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    File source(files[i]);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(files[i], error);
    if (source.handle == nullptr || error) {
      std::fprintf(stderr, "qmburn: verify: cannot read %s any more\n", files[i].c_str());
      return false;
    }
    const auto packs = static_cast<std::uint32_t>(size / kPackBytes);
    if (!CompareSectors(drives, starts[firstTrack + 1 + i] + kFrontMargin, packs, kPackBytes, source.handle, files[i],
                        "pack"))
      return false;
  }
  return true;
}

}  // namespace qm::cli
