// Disc images: a CD as .bin (raw 2352-byte sectors, sector i = block i, gaps included) with
// a cue sheet; a DVD as .iso (2048-byte sectors from 0 to the last recorded one). The
// disc's own image (sector_store.h) is such a file already: an export to it completes the
// gaps in place. Another export copies the recorded blocks in whole runs, inside the
// kernel where it can, into a file written aside and renamed into place. Only gaps and
// unrecorded blocks are made anew.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "vdrive/ecma130.h"
#include "vdrive/engine.h"
#include "vdrive/sector_store.h"

namespace qm::vdrive {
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

// The file a path names once links are followed (the file need not exist).
std::string Unlinked(const std::string& path) {
  std::filesystem::path name(path);
  for (int depth = 0; depth < 16 && std::filesystem::is_symlink(name); ++depth) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(name, error);
    if (error) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return name.string();
}

// Whether two paths name one file (the second need not exist).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// An image file being written beside the one it replaces: created exclusively, its size
// reserved at once (one allocation instead of one per write), renamed into place when
// complete and removed otherwise, so that the file at the path is either the old one or
// the whole new one.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path) : path_(Unlinked(path)) {
    std::string pattern = path_ + ".qm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      fchmod(fd_, 0644);
      aside_ = name.data();
    }
  }
  ~ImageFile() {
    if (fd_ >= 0) close(fd_);
    if (!aside_.empty()) unlink(aside_.c_str());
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
  // Closes the file and puts it in place of the file at the path (or of the file a link
  // there names, so that the link stays).
  Result Finish() {
    int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) return Failure("cannot write");
    if (rename(aside_.c_str(), path_.c_str()) != 0) return Failure("cannot create");
    aside_.clear();
    return Result::Ok();
  }
  Result Failure(const std::string& what) const {
    return Result::Failure(what + " " + path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
  std::string aside_;
  int fd_ = -1;
};

// Sectors made at a time for gaps and unrecorded blocks.
constexpr uint32_t kMadeSectors = 64;

}  // namespace

std::string CueSheet(const Disc& disc, const std::string& binPath, const std::string& cuePath) {
  if (disc.tracks.empty()) return "";
  std::string cue = "FILE \"" + BinReference(binPath, cuePath) + "\" BINARY\n";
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
    // The control nibble's flags: digital copy permitted, pre-emphasis, four channels.
    std::string flags = std::string(track.control & 0x02 ? " DCP" : "") + (track.control & 0x01 ? " PRE" : "") +
                        (track.control & 0x08 ? " 4CH" : "");
    if (!flags.empty()) cue += "    FLAGS" + flags + "\n";
    uint32_t pregap = track.number == 1 ? 0 : track.pregapStart;
    if (pregap < track.start) cue += "    INDEX 00 " + CueTime(pregap) + "\n";
    cue += "    INDEX 01 " + CueTime(track.start) + "\n";
    for (size_t k = 0; k < track.indexes.size(); ++k) {
      std::snprintf(line, sizeof line, "    INDEX %02zu ", k + 2);
      cue += line + CueTime(track.indexes[k]) + "\n";
    }
  }
  return cue;
}

Result Engine::ExportCue(const std::string& binPath, const std::string& cuePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Disc& disc = disc_;
  if (!disc.Present()) return Result::Failure("there is no disc in the recorder");
  if (!disc.Traits().cd) return Result::Failure("a DVD is exported as an .iso image");
  if (disc.tracks.empty()) return Result::Failure("the disc is blank");
  if (BinReference(binPath, cuePath).find('"') != std::string::npos)
    return Result::Failure("a cue sheet cannot name " + binPath);

  uint32_t end = disc.RecordedEnd();
  uint64_t bytes = static_cast<uint64_t>(end) * ecma130::kSectorSize;
  std::vector<uint8_t> sectors(static_cast<size_t>(kMadeSectors) * ecma130::kSectorSize);
  std::string cue = CueSheet(disc, binPath, cuePath);
  // The disc's own image holds the recorded blocks already: the gaps complete it, and the
  // cue sheet is kept with the state from now on.
  if (store_.Named() && SameFile(binPath, store_.ImagePath())) {
    int image = store_.ImageFd();
    if (image < 0) return Result::Failure(store_.LastError());
    if (Result written = WriteCdImage(disc, end, image, false, sectors.data()); !written) return written;
    if (ftruncate(image, static_cast<off_t>(bytes)) != 0)
      return Result::Failure("cannot write " + binPath + ": " + std::strerror(errno));
    store_.KeepCue(cuePath);
    changed_ = true;
    return SaveLocked();
  }
  ImageFile bin(binPath);
  if (!bin.IsOpen()) return bin.Failure("cannot create a file beside");
  if (!bin.Reserve(bytes)) return bin.Failure("no room for");
  if (Result written = WriteCdImage(disc, end, bin.Fd(), true, sectors.data()); !written)
    return Result::Failure(written.error + "; writing " + binPath);
  if (Result finished = bin.Finish(); !finished) return finished;
  std::string written;
  ImageFile sheet(cuePath);
  if (!sheet.IsOpen()) return sheet.Failure("cannot create a file beside");
  if (!WriteFully(sheet.Fd(), reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), 0))
    return sheet.Failure("cannot write");
  return sheet.Finish();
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
  // whatever lies past the end of the file. The disc's own image is the .iso already.
  if (store_.Named() && SameFile(isoPath, store_.ImagePath())) {
    int image = store_.ImageFd();
    if (image < 0) return Result::Failure(store_.LastError());
    if (ftruncate(image, static_cast<off_t>(bytes)) != 0)
      return Result::Failure("cannot write " + isoPath + ": " + std::strerror(errno));
    return Result::Ok();
  }
  ImageFile iso(isoPath);
  if (!iso.IsOpen()) return iso.Failure("cannot create a file beside");
  if (!iso.Reserve(bytes)) return iso.Failure("no room for");
  size_t copied = 0;
  if (Result copy = store_.CopySlots(0, end, iso.Fd(), 0, &copied); !copy) return copy;
  if (ftruncate(iso.Fd(), static_cast<off_t>(bytes)) != 0) return iso.Failure("cannot write");
  return iso.Finish();
}

}  // namespace qm::vdrive
