// Disc images: a CD as .bin (raw 2352-byte sectors, sector i = block i, gaps included) with
// a cue sheet; a DVD as .iso (2048-byte sectors from 0 to the last recorded one).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "recorder/ecma130.h"
#include "recorder/engine.h"

namespace qm::recorder {
namespace {

struct FileCloser {
  void operator()(FILE* file) const {
    if (file) std::fclose(file);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Cue sheet times count from the start of the bin: MM:SS:FF without the 150-block offset.
std::string CueTime(uint32_t lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / (75 * 60), lba / 75 % 60, lba % 75);
  return text;
}

// The bin as the cue sheet names it: relative to the cue sheet's folder when it can be.
std::string BinReference(const std::string& binPath, const std::string& cuePath) {
  std::error_code error;
  std::filesystem::path bin = std::filesystem::absolute(binPath, error);
  std::filesystem::path folder = std::filesystem::absolute(cuePath, error).parent_path();
  std::filesystem::path relative = bin.lexically_relative(folder);
  return (relative.empty() ? bin : relative).string();
}

// Removes a half-written image when the export fails.
Result Discard(const std::string& path, const std::string& why) {
  std::remove(path.c_str());
  return Result::Failure(why + " " + path);
}

}  // namespace

Result Engine::ExportCue(const std::string& binPath, const std::string& cuePath) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Disc& disc = disc_;
  if (!disc.Present()) return Result::Failure("there is no disc in the recorder");
  if (!disc.Traits().cd) return Result::Failure("a DVD is exported as an .iso image");
  if (disc.tracks.empty()) return Result::Failure("the disc is blank");
  std::string binName = BinReference(binPath, cuePath);
  if (binName.find('"') != std::string::npos) return Result::Failure("a cue sheet cannot name " + binPath);

  File bin(std::fopen(binPath.c_str(), "wb"));
  if (!bin) return Result::Failure("cannot create " + binPath);
  std::vector<uint8_t> slots(static_cast<size_t>(kStagingBlocks) * kCdSlotBytes);
  std::vector<uint8_t> sectors(static_cast<size_t>(kStagingBlocks) * ecma130::kSectorSize);
  uint32_t end = disc.RecordedEnd();
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const Track& track = disc.tracks[i];
    // The track's part of the bin: its pre-gap, data and run-out, up to the next pre-gap.
    uint32_t from = i == 0 ? 0 : track.pregapStart;
    uint32_t to = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].pregapStart : end;
    uint32_t dataEnd = DataEnd(track);
    for (uint32_t lba = from; lba < to;) {
      bool data = lba >= track.start && lba < dataEnd;
      uint32_t runEnd = data ? std::min(dataEnd, to) : lba < track.start ? std::min(track.start, to) : to;
      uint32_t n = std::min(runEnd - lba, kStagingBlocks);
      if (data)
        if (Result read = ReadSlots(disc, track, lba, n, slots.data()); !read) return Discard(binPath, read.error + "; writing");
      for (uint32_t k = 0; k < n; ++k)
        EncodeCdBlock(track, lba + k, data ? slots.data() + static_cast<size_t>(k) * kCdSlotBytes : nullptr,
                      sectors.data() + static_cast<size_t>(k) * ecma130::kSectorSize);
      if (std::fwrite(sectors.data(), ecma130::kSectorSize, n, bin.get()) != n)
        return Discard(binPath, "cannot write");
      lba += n;
    }
  }
  if (std::fclose(bin.release()) != 0) return Discard(binPath, "cannot write");

  std::string cue = "FILE \"" + binName + "\" BINARY\n";
  uint16_t session = 1;
  for (const Track& track : disc.tracks) {
    if (track.session != session) {
      session = track.session;
      cue += "REM SESSION " + std::to_string(session) + "\n";
    }
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02u MODE%u/2352\n", track.number, track.dataMode);
    cue += line;
    uint32_t pregap = track.number == 1 ? 0 : track.pregapStart;
    if (pregap < track.start) cue += "    INDEX 00 " + CueTime(pregap) + "\n";
    cue += "    INDEX 01 " + CueTime(track.start) + "\n";
  }
  File cueFile(std::fopen(cuePath.c_str(), "w"));
  if (!cueFile) return Result::Failure("cannot create " + cuePath);
  if (std::fwrite(cue.data(), 1, cue.size(), cueFile.get()) != cue.size() || std::fclose(cueFile.release()) != 0)
    return Discard(cuePath, "cannot write");
  return Result::Ok();
}

Result Engine::ExportIso(const std::string& isoPath) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Disc& disc = disc_;
  if (!disc.Present()) return Result::Failure("there is no disc in the recorder");
  if (disc.Traits().cd) return Result::Failure("a CD is exported as a .bin image with a cue sheet");
  uint32_t end = disc.RecordedEnd();
  if (end == 0) return Result::Failure("nothing is recorded on the disc");
  File iso(std::fopen(isoPath.c_str(), "wb"));
  if (!iso) return Result::Failure("cannot create " + isoPath);
  // Unrecorded blocks in between (track gaps, loaded tracks) are holes: zeros.
  constexpr uint32_t kChunk = 512;
  std::vector<uint8_t> buffer(static_cast<size_t>(kChunk) * kDvdSlotBytes);
  for (uint32_t lba = 0; lba < end;) {
    uint32_t n = std::min(end - lba, kChunk);
    if (Result read = store_.Read(lba, buffer.data(), n); !read) return Discard(isoPath, read.error + "; writing");
    if (std::fwrite(buffer.data(), kDvdSlotBytes, n, iso.get()) != n) return Discard(isoPath, "cannot write");
    lba += n;
  }
  if (std::fclose(iso.release()) != 0) return Discard(isoPath, "cannot write");
  return Result::Ok();
}

}  // namespace qm::recorder
