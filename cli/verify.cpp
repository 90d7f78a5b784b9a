// qmburn vcd --verify: the recorded disc read back through the drive manager's READ CD and
// compared with the first-track image and every MPEG pack. READ TRACK INFORMATION gives
// the tracks' 32-bit starts; the recording's tracks are the last ones of the disc.
#include "cli/verify.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace qm::cli {
namespace {

constexpr std::uint32_t kUserDataOffset = 24;  // Mode 2: sync 12, header 4, subheader 8
constexpr std::uint32_t kImageSectorBytes = 2048;
constexpr std::uint32_t kFrontMargin = 30;
constexpr std::uint32_t kChunk = 16;  // sectors per READ CD

// The starts of the disc's recorded tracks, in track order, as the medium model lists them.
std::vector<std::uint32_t> RecordedTrackStarts(DriveManagerInterface* drives) {
  std::vector<MediumTrack> tracks(kMediumMaxTracks);
  MediumInfo medium{};
  drives->DescribeMedium(&medium, tracks.data());
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 0; i < medium.trackCount && !tracks[i].blank; ++i) starts.push_back(tracks[i].start);
  return starts;
}

// A drive that has just closed the session may still be busy finishing it: the read-back
// waits for it, a minute at most of real time (the package's clock may be instant, where
// its waits take no time at all).
constexpr std::chrono::seconds kReadyWait{60};
std::chrono::steady_clock::time_point readyDeadline;
bool KeepWaitingForTheDrive() { return std::chrono::steady_clock::now() < readyDeadline; }

bool DriveReady(DriveManagerInterface* drives) {
  readyDeadline = std::chrono::steady_clock::now() + kReadyWait;
  if (drives->WaitUntilReady(KeepWaitingForTheDrive)) return true;
  std::fprintf(stderr, "qmburn: verify: the drive did not become ready to read the disc back\n");
  return false;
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

// --- DVD ------------------------------------------------------------------------------

constexpr std::uint32_t kDvdSector = 2048;
constexpr std::uint32_t kPrimaryDescriptorSector = 16;  // ECMA-119 8.4
constexpr std::uint32_t kRootRecordOffset = 156;
constexpr std::uint32_t kLongestDirectory = 64;  // sectors read of one directory at most

std::uint32_t Le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

struct Extent {
  std::uint32_t sector = 0;
  std::uint32_t bytes = 0;
};

// The directory record of `name` in the directory at `directory` (ECMA-119 9.1: length at 0,
// extent at 2, data length at 10, identifier length at 32, identifier at 33; a file's
// identifier carries ";1"). False when the directory holds no such name.
bool FindRecord(DriveManagerInterface* drives, const Extent& directory, const std::string& name, Extent* found) {
  const std::uint32_t sectors = std::min(kLongestDirectory, (directory.bytes + kDvdSector - 1) / kDvdSector);
  std::vector<std::uint8_t> bytes(std::size_t{sectors} * kDvdSector);
  if (sectors == 0 || !drives->ReadBlocks(directory.sector, sectors, bytes.data(), kDvdSector)) return false;
  for (std::size_t at = 0; at + 33 < bytes.size();) {
    const std::uint8_t length = bytes[at];
    if (length == 0) {  // records do not cross a sector: the rest of this one is padding
      at = (at / kDvdSector + 1) * kDvdSector;
      continue;
    }
    if (at + length > bytes.size() || length < 34) return false;
    const std::string identifier(reinterpret_cast<const char*>(&bytes[at + 33]), bytes[at + 32]);
    if (identifier == name || identifier == name + ";1") {
      *found = {Le32(&bytes[at + 2]), Le32(&bytes[at + 10])};
      return true;
    }
    at += length;
  }
  return false;
}

// Where the disc's ISO 9660 directory puts the file at `discPath` (components split at the
// backslash).
bool LocateOnDisc(DriveManagerInterface* drives, const std::string& discPath, Extent* extent) {
  std::vector<std::uint8_t> descriptor(kDvdSector);
  if (!drives->ReadBlocks(kPrimaryDescriptorSector, 1, descriptor.data(), kDvdSector) || descriptor[0] != 1)
    return false;
  Extent at{Le32(&descriptor[kRootRecordOffset + 2]), Le32(&descriptor[kRootRecordOffset + 10])};
  std::size_t begin = 0;
  while (begin < discPath.size()) {
    std::size_t end = discPath.find('\\', begin);
    if (end == std::string::npos) end = discPath.size();
    if (!FindRecord(drives, at, discPath.substr(begin, end - begin), &at)) return false;
    begin = end + 1;
  }
  *extent = at;
  return true;
}

// Compares `bytes` bytes of the disc from `sector` with `source`, 2048-byte sectors (the
// last one's rest is not compared).
bool CompareDvdSectors(DriveManagerInterface* drives, std::uint32_t sector, std::uint64_t bytes, std::FILE* source,
                       const std::string& what) {
  std::vector<std::uint8_t> read(kChunk * kDvdSector), meant(kChunk * kDvdSector);
  const std::uint64_t sectors = (bytes + kDvdSector - 1) / kDvdSector;
  for (std::uint64_t done = 0; done < sectors;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, sectors - done));
    const auto at = static_cast<std::uint32_t>(sector + done);
    if (!drives->ReadBlocks(at, count, read.data(), kDvdSector)) {
      std::fprintf(stderr, "qmburn: verify: sector %u (%s) cannot be read back\n", at, what.c_str());
      return false;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{count} * kDvdSector, bytes - done * kDvdSector);
    if (std::fread(meant.data(), 1, wanted, source) != wanted) {
      std::fprintf(stderr, "qmburn: verify: %s ends before its sector %ju (it changed after it was recorded)\n",
                   what.c_str(), static_cast<std::uintmax_t>(done));
      return false;
    }
    for (std::uint64_t byte = 0; byte < wanted; ++byte) {
      if (read[byte] == meant[byte]) continue;
      std::fprintf(stderr, "qmburn: verify: sector %ju differs from %s, its sector %ju, first at byte %ju\n",
                   static_cast<std::uintmax_t>(at + byte / kDvdSector), what.c_str(),
                   static_cast<std::uintmax_t>(done + byte / kDvdSector), static_cast<std::uintmax_t>(byte % kDvdSector));
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace

bool VerifyDvd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<DiscFile>& files) {
  if (!DriveReady(drives)) return false;
  File image(imagePath);
  std::error_code error;
  const std::uintmax_t imageBytes = std::filesystem::file_size(imagePath, error);
  if (image.handle == nullptr || error) {
    std::fprintf(stderr, "qmburn: verify: cannot read the disc's metadata image %s\n", imagePath.c_str());
    return false;
  }
  if (!CompareDvdSectors(drives, 0, imageBytes, image.handle, "the metadata image " + imagePath)) return false;
  for (const DiscFile& file : files) {
    if (file.source.empty()) continue;  // a directory
    Extent extent;
    if (!LocateOnDisc(drives, file.discPath, &extent)) {
      std::fprintf(stderr, "qmburn: verify: the disc's directory does not list %s\n", file.discPath.c_str());
      return false;
    }
    File source(file.source);
    const std::uintmax_t size = std::filesystem::file_size(file.source, error);
    if (source.handle == nullptr || error) {
      std::fprintf(stderr, "qmburn: verify: cannot read %s any more\n", file.source.c_str());
      return false;
    }
    if (extent.bytes != size) {
      std::fprintf(stderr, "qmburn: verify: the disc lists %s with %u bytes, its source has %ju\n",
                   file.discPath.c_str(), extent.bytes, size);
      return false;
    }
    if (!CompareDvdSectors(drives, extent.sector, size, source.handle, file.source)) return false;
  }
  return true;
}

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
  if (!DriveReady(drives)) return false;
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
