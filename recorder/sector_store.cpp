#include "recorder/sector_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::recorder {
namespace {

// Format 2 keeps CD blocks as raw 2352-byte sectors; format 1 kept them as sub-header and
// user data.
constexpr char kMagic[] = "QM-VIRTUAL-RECORDER-DISC 2\n";
constexpr char kMagicFormat1[] = "QM-VIRTUAL-RECORDER-DISC 1\n";
constexpr size_t kPageBytes = 4096;

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Reads what the file holds; past its end the bytes are zero.
bool ReadAll(int fd, uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t done = pread(fd, data, length, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) {
      std::memset(data, 0, length);
      return true;
    }
    data += done;
    length -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

}  // namespace

bool WriteFully(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t done = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    length -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

SectorStore::SectorStore() = default;

SectorStore::~SectorStore() { Close(); }

SectorStore::SectorStore(SectorStore&& other) noexcept { *this = std::move(other); }

SectorStore& SectorStore::operator=(SectorStore&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
    slotBytes_ = other.slotBytes_;
    finisher_ = other.finisher_;
    cache_ = std::move(other.cache_);
    imageFd_ = std::exchange(other.imageFd_, -1);
  }
  return *this;
}

void SectorStore::Close() {
  if (cache_) cache_->Flush();
  cache_.reset();
  if (fd_ >= 0) close(fd_);
  if (imageFd_ >= 0) close(imageFd_);
  fd_ = imageFd_ = -1;
  path_.clear();
}

void SectorStore::OpenImage(const std::string& folder) {
  imageFd_ = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
}

int SectorStore::ImageFd() {
  if (imageFd_ < 0 || !Flush() || (cache_ && !cache_->ImageIntact())) return -1;
  return imageFd_;
}

Result SectorStore::AdoptImage(const std::string& path) {
  if (imageFd_ < 0) return Result::Failure("no image is kept");
  // Only a plain file is replaced: a link, a device or a folder there is written as named.
  struct stat there {};
  if (lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
    DropImage();
    return Result::Failure(path + " is not a plain file");
  }
  // An unnamed file gets a name through its /proc link; a new name first, so that the file
  // at `path` is replaced at once.
  std::string link = "/proc/self/fd/" + std::to_string(imageFd_);
  Result result = Result::Failure("cannot name the image " + path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = path + ".qm-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (rename(temporary.c_str(), path.c_str()) == 0)
        result = Result::Ok();
      else
        unlink(temporary.c_str());
      break;
    }
    if (errno != EEXIST) break;
  }
  DropImage();
  return result;
}

void SectorStore::DropImage() {
  if (cache_) cache_->StopImage();
  if (imageFd_ >= 0) close(imageFd_);
  imageFd_ = -1;
}

Result SectorStore::Create(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Result::Failure(Reason("cannot create", path));
  Close();
  fd_ = fd;
  path_ = path;
  OpenImage(std::filesystem::path(path).parent_path().string());
  return Result::Ok();
}

Result SectorStore::Open(const std::string& path, std::string* stateText) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Result::Failure(Reason("cannot open", path));
  std::vector<uint8_t> header(kHeaderBytes);
  if (!ReadAll(fd, header.data(), header.size(), 0)) {
    Result failure = Result::Failure(Reason("cannot read", path));
    close(fd);
    return failure;
  }
  size_t magicLength = sizeof kMagic - 1;
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(header.data(), 0, header.size()));
  if (std::memcmp(header.data(), kMagic, magicLength) != 0 || end == nullptr) {
    close(fd);
    if (std::memcmp(header.data(), kMagicFormat1, sizeof kMagicFormat1 - 1) == 0)
      return Result::Failure(path + " was written by an earlier virtual recorder, in a form it no longer reads");
    return Result::Failure(path + " is not a virtual recorder's disc");
  }
  Close();
  fd_ = fd;
  path_ = path;
  stateText->assign(reinterpret_cast<const char*>(header.data()) + magicLength, reinterpret_cast<const char*>(end));
  return Result::Ok();
}

Result SectorStore::CreateTemporary() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  std::string pattern = folder + "/qm-virtual-disc-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Result::Failure(Reason("cannot create a temporary disc in", pattern));
  unlink(name.data());
  Close();
  fd_ = fd;
  OpenImage(folder);
  return Result::Ok();
}

Result SectorStore::WriteState(const std::string& stateText) {
  size_t magicLength = sizeof kMagic - 1;
  // Compared without adding to the text's size, so that no size wraps past the check.
  if (stateText.size() >= kHeaderBytes - magicLength) return Result::Failure("the disc's state is too large");
  if (Result flushed = Flush(); !flushed) return flushed;
  // The magic line, the state text and the NUL that ends it.
  const std::string header = kMagic + stateText;
  if (!WriteFully(fd_, reinterpret_cast<const uint8_t*>(header.c_str()), header.size() + 1, 0))
    return Result::Failure(Reason("cannot write", path_));
  return Result::Ok();
}

Result SectorStore::Stage(uint32_t firstSlot, size_t slots, uint8_t** room) {
  if (!cache_)
    if (Result made = WriteBehind::Make(fd_, path_, kHeaderBytes, slotBytes_, finisher_, imageFd_, &cache_); !made)
      return made;
  return cache_->Stage(firstSlot, slots, room);
}

void SectorStore::Unstage(uint32_t firstSlot) {
  if (cache_) cache_->Unstage(firstSlot);
}

Result SectorStore::Flush() { return cache_ ? cache_->Flush() : Result::Ok(); }

Result SectorStore::Read(uint32_t firstSlot, uint8_t* data, size_t slots) {
  if (Result flushed = Flush(); !flushed) return flushed;
  if (!ReadAll(fd_, data, slots * slotBytes_, OffsetOf(firstSlot)))
    return Result::Failure(Reason("cannot read", path_));
  return Result::Ok();
}

Result SectorStore::CopySlots(uint32_t firstSlot, size_t slots, int toFd, uint64_t offset, size_t* copied) {
  *copied = 0;
  if (Result flushed = Flush(); !flushed) return flushed;
  uint64_t length = static_cast<uint64_t>(slots) * slotBytes_;
  loff_t in = static_cast<loff_t>(OffsetOf(firstSlot)), out = static_cast<loff_t>(offset);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = copy_file_range(fd_, &in, toFd, &out, length - done, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the end of the file: the rest was never written
    if (errno == EINTR) continue;
    // Between file systems, or where the kernel cannot copy, the bytes come through memory.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return Result::Failure(Reason("cannot copy from", path_));
    uint64_t through = 0;
    if (Result r =
            CopyThroughMemory(static_cast<uint64_t>(in), length - done, toFd, static_cast<uint64_t>(out), &through);
        !r)
      return r;
    done += through;
    break;
  }
  *copied = static_cast<size_t>(done / slotBytes_);
  return Result::Ok();
}

Result SectorStore::CopyThroughMemory(uint64_t from, uint64_t length, int toFd, uint64_t offset, uint64_t* done) {
  *done = 0;
  constexpr size_t kChunk = 1024 * 1024;
  std::unique_ptr<uint8_t, decltype(&std::free)> chunk(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kChunk)),
                                                       &std::free);
  if (!chunk) return Result::Failure("no memory for copying");
  while (*done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length - *done, kChunk));
    ssize_t n = pread(fd_, chunk.get(), want, static_cast<off_t>(from + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result::Failure(Reason("cannot read", path_));
    if (n == 0) break;
    if (!WriteFully(toFd, chunk.get(), static_cast<size_t>(n), offset + *done))
      return Result::Failure(std::string("cannot write a copy: ") + std::strerror(errno));
    *done += static_cast<uint64_t>(n);
  }
  return Result::Ok();
}

Result SectorStore::Erase() {
  if (cache_) cache_->Drop();
  if (imageFd_ >= 0 && ftruncate(imageFd_, 0) != 0) DropImage();
  if (ftruncate(fd_, static_cast<off_t>(kHeaderBytes)) != 0) return Result::Failure(Reason("cannot erase", path_));
  return Result::Ok();
}

}  // namespace qm::recorder
