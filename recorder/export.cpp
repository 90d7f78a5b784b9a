// Disc images: a CD as .bin (raw 2352-byte sectors, sector i = block i, gaps included) with
// a cue sheet; a DVD as .iso (2048-byte sectors from 0 to the last recorded one). Recorded
// blocks are kept as the image has them: the first export of a new disc completes the
// image file kept while recording (sector_store.h) with the gaps and names it; otherwise
// the blocks are copied from the state file in whole runs, inside the kernel where it can.
// Only gaps and unrecorded blocks are made anew.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "recorder/ecma130.h"
#include "recorder/engine.h"
#include "recorder/sector_store.h"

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

// An image file being written: created anew, its size reserved at once (one allocation
// instead of one per write), closed on every return.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~ImageFile() {
    if (fd_ >= 0) close(fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // False only when the file system has no room; elsewhere the space comes with the writes.
  bool Reserve(uint64_t bytes) {
    if (bytes == 0 || fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) == 0) return true;
    return errno != ENOSPC;
  }
  bool Finish() {
    int fd = std::exchange(fd_, -1);
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Sectors made at a time for gaps and unrecorded blocks.
constexpr uint32_t kMadeSectors = 64;

}  // namespace

Result Engine::ExportCue(const std::string& binPath, const std::string& cuePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Disc& disc = disc_;
  if (!disc.Present()) return Result::Failure("there is no disc in the recorder");
  if (!disc.Traits().cd) return Result::Failure("a DVD is exported as an .iso image");
  if (disc.tracks.empty()) return Result::Failure("the disc is blank");
  std::string binName = BinReference(binPath, cuePath);
  if (binName.find('"') != std::string::npos) return Result::Failure("a cue sheet cannot name " + binPath);

  uint32_t end = disc.RecordedEnd();
  uint64_t bytes = static_cast<uint64_t>(end) * ecma130::kSectorSize;
  std::vector<uint8_t> sectors(static_cast<size_t>(kMadeSectors) * ecma130::kSectorSize);
  // The image kept while recording holds the recorded blocks already: the rest completes it.
  bool placed = false;
  if (int image = store_.ImageFd(); image >= 0) {
    placed = WriteCdImage(disc, end, image, false, sectors.data()) &&
             ftruncate(image, static_cast<off_t>(bytes)) == 0 && store_.AdoptImage(binPath);
    store_.DropImage();
  }
  if (!placed) {
    ImageFile bin(binPath);
    if (!bin.IsOpen()) return Result::Failure("cannot create " + binPath);
    if (!bin.Reserve(bytes)) return Discard(binPath, "no room on the file system for");
    if (Result written = WriteCdImage(disc, end, bin.Fd(), true, sectors.data()); !written)
      return Discard(binPath, written.error + "; writing");
    if (!bin.Finish()) return Discard(binPath, "cannot write");
  }

  std::string cue = "FILE \"" + binName + "\" BINARY\n";
  uint16_t session = 1;
  for (const Track& track : disc.tracks) {
    if (track.session != session) {
      session = track.session;
      cue += "REM SESSION " + std::to_string(session) + "\n";
    }
    char line[64];
    if (track.dataMode == 0)
      std::snprintf(line, sizeof line, "  TRACK %02u AUDIO\n", track.number);
    else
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

Result Engine::WriteCdImage(const Disc& disc, uint32_t end, int fd, bool copyRecorded, uint8_t* sectors) {
  for (size_t i = 0; i < disc.tracks.size(); ++i) {
    const Track& track = disc.tracks[i];
    // The track's part of the bin: its pre-gap, data and run-out, up to the next pre-gap.
    uint32_t from = i == 0 ? 0 : track.pregapStart;
    uint32_t to = i + 1 < disc.tracks.size() ? disc.tracks[i + 1].pregapStart : end;
    uint32_t dataEnd = std::min(DataEnd(track), to);
    uint32_t lba = from;
    // The recorded blocks are in the state file as they are in the bin.
    if (track.content == TrackContent::Stored && track.start < dataEnd) {
      if (Result made = MakeSectors(disc, track, lba, track.start, fd, sectors); !made) return made;
      uint32_t recordedEnd = std::min(track.start + track.recorded, dataEnd);
      size_t copied = recordedEnd - track.start;
      if (copyRecorded)
        if (Result copy = store_.CopySlots(track.start, copied, fd,
                                           static_cast<uint64_t>(track.start) * ecma130::kSectorSize, &copied);
            !copy)
          return copy;
      lba = track.start + static_cast<uint32_t>(copied);
    }
    if (Result made = MakeSectors(disc, track, lba, to, fd, sectors); !made) return made;
  }
  return Result::Ok();
}

Result Engine::MakeSectors(const Disc& disc, const Track& track, uint32_t lba, uint32_t end, int fd, uint8_t* sectors) {
  while (lba < end) {
    bool data = lba >= track.start && lba < DataEnd(track);
    uint32_t runEnd = data ? std::min(DataEnd(track), end) : lba < track.start ? std::min(track.start, end) : end;
    uint32_t n = std::min(runEnd - lba, kMadeSectors);
    if (data) {
      if (Result read = ReadBlocks(disc, track, lba, n, sectors); !read) return read;
    } else if (lba < track.start) {
      if (Result read = PregapSectors(track, lba, n, sectors); !read) return read;
    } else {
      for (uint32_t k = 0; k < n; ++k) EncodeGapSector(track, lba + k, sectors + k * ecma130::kSectorSize);
    }
    if (!WriteFully(fd, sectors, static_cast<size_t>(n) * ecma130::kSectorSize,
                    static_cast<uint64_t>(lba) * ecma130::kSectorSize))
      return Result::Failure(std::string("cannot write: ") + std::strerror(errno));
    lba += n;
  }
  return Result::Ok();
}

Result Engine::ExportIso(const std::string& isoPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Disc& disc = disc_;
  if (!disc.Present()) return Result::Failure("there is no disc in the recorder");
  if (disc.Traits().cd) return Result::Failure("a CD is exported as a .bin image with a cue sheet");
  uint32_t end = disc.RecordedEnd();
  if (end == 0) return Result::Failure("nothing is recorded on the disc");
  uint64_t bytes = static_cast<uint64_t>(end) * kDvdSlotBytes;
  // Unrecorded blocks in between (track gaps, loaded tracks) are holes: zeros, and so is
  // whatever lies past the end of the file. The image kept while recording is the .iso.
  if (int image = store_.ImageFd(); image >= 0) {
    bool placed = ftruncate(image, static_cast<off_t>(bytes)) == 0 && store_.AdoptImage(isoPath);
    store_.DropImage();
    if (placed) return Result::Ok();
  }
  ImageFile iso(isoPath);
  if (!iso.IsOpen()) return Result::Failure("cannot create " + isoPath);
  if (!iso.Reserve(bytes)) return Discard(isoPath, "no room on the file system for");
  size_t copied = 0;
  if (Result copy = store_.CopySlots(0, end, iso.Fd(), 0, &copied); !copy) return Discard(isoPath, copy.error);
  if (ftruncate(iso.Fd(), static_cast<off_t>(bytes)) != 0 || !iso.Finish()) return Discard(isoPath, "cannot write");
  return Result::Ok();
}

}  // namespace qm::recorder
