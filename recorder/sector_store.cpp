#include "recorder/sector_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::recorder {
namespace {

// Format 3 keeps the layout alone and names the image holding the sectors; formats 1 and 2
// kept the sectors inside the state file.
constexpr char kMagic[] = "QM-VIRTUAL-RECORDER-DISC 3\n";
constexpr char kEarlierMagic[] = "QM-VIRTUAL-RECORDER-DISC ";
constexpr char kEnd[] = "end\n";
// A layout of 99 tracks takes a few kilobytes; anything much larger is not a state file.
constexpr off_t kMostStateBytes = 1 << 20;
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

std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A file beside `target` that takes its place by a rename: created exclusively, readable
// as the target would be.
int CreateAside(const std::string& target, std::string* aside) {
  std::string pattern = target + ".qm-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  fchmod(fd, 0644);
  *aside = name.data();
  return fd;
}

// Writes `text` into a new file beside `target`; its name, or "" after setting errno.
std::string WriteAside(const std::string& target, const std::string& text) {
  std::string aside;
  int fd = CreateAside(target, &aside);
  if (fd < 0) return "";
  bool written = WriteFully(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  int saved = errno;
  if (close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written) return aside;
  unlink(aside.c_str());
  errno = saved;
  return "";
}

// A file a state names is the disc's own: beside the state, and named as the state is
// (disc.qmvr: disc.bin, disc.iso, disc.cue or disc), so that a state file from elsewhere
// can never have another file renamed, trimmed or removed.
bool DiscFileName(const std::string& statePath, const std::string& name) {
  std::string stem = BaseName(statePath);
  if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".qmvr") == 0) stem.resize(stem.size() - 5);
  if (name.find('/') != std::string::npos || name.compare(0, stem.size(), stem) != 0) return false;
  std::string extension = name.substr(stem.size());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension.empty() || extension == ".bin" || extension == ".iso" || extension == ".cue";
}

// A file written aside for `target` (WriteAside, CreateAside).
bool AsideOf(const std::string& aside, const std::string& target) {
  return aside.size() == target.size() + 10 && aside.compare(0, target.size() + 4, target + ".qm-") == 0;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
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

std::string DefaultImagePath(const std::string& statePath, bool cd) {
  std::filesystem::path path(statePath);
  if (path.extension() == ".qmvr") path.replace_extension(cd ? ".bin" : ".iso");
  else path += cd ? ".bin" : ".iso";
  return path.string();
}

SectorStore::SectorStore() = default;

SectorStore::~SectorStore() { Close(); }

SectorStore::SectorStore(SectorStore&& other) noexcept { *this = std::move(other); }

SectorStore& SectorStore::operator=(SectorStore&& other) noexcept {
  if (this != &other) {
    Close();
    imageFd_ = std::exchange(other.imageFd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    statePath_ = std::exchange(other.statePath_, {});
    imagePath_ = std::exchange(other.imagePath_, {});
    cuePath_ = std::exchange(other.cuePath_, {});
    asideImage_ = std::exchange(other.asideImage_, {});
    savedCue_ = std::exchange(other.savedCue_, {});
    lastError_ = std::exchange(other.lastError_, {});
    slotBytes_ = other.slotBytes_;
    finisher_ = other.finisher_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void SectorStore::Close() {
  if (cache_) cache_->Flush();
  cache_.reset();
  if (imageFd_ >= 0) close(imageFd_);
  imageFd_ = -1;
  // A replacing disc never saved leaves the one it would have replaced as it was.
  if (!asideImage_.empty()) unlink(asideImage_.c_str());
  if (lockFd_ >= 0) {
    unlink((statePath_ + ".lock").c_str());  // while still holding it
    close(lockFd_);
  }
  lockFd_ = -1;
  statePath_.clear();
  imagePath_.clear();
  cuePath_.clear();
  asideImage_.clear();
  savedCue_.clear();
}

Result SectorStore::Fail(const std::string& message) {
  lastError_ = message;
  return Result::Failure(message);
}

// The lock is a file beside the state, held with flock while the store lives and removed
// by its holder. A run that finds it held is refused; one that took a lock file its holder
// has just removed sees a different file at the path and tries again.
Result SectorStore::TakeLock(const std::string& statePath) {
  std::string path = statePath + ".lock";
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Where nothing may be written, nothing can be changed either: read without a lock.
      if (errno == EACCES || errno == EROFS) return Result::Ok();
      return Result::Failure(Reason("cannot create", path));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int saved = errno;
      close(fd);
      if (saved == EWOULDBLOCK)
        return Result::Failure(statePath + " is in use by another run of the recorder; try again when it has ended");
      errno = saved;
      return Result::Failure(Reason("cannot lock", path));
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      lockFd_ = fd;
      statePath_ = statePath;
      return Result::Ok();
    }
    close(fd);
  }
  return Result::Failure("cannot lock " + path);
}

// Files a killed save or recording left aside: only the lock holder may remove them.
void SectorStore::RemoveLeftovers() const {
  if (lockFd_ < 0) return;
  std::string folder = FolderOf(statePath_);
  std::vector<std::string> prefixes;
  for (const std::string* path : {&statePath_, &imagePath_, &cuePath_})
    if (!path->empty() && FolderOf(*path) == folder) prefixes.push_back(BaseName(*path) + ".qm-");
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    for (const std::string& prefix : prefixes)
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
        unlinkat(dirfd(dir), name.c_str(), 0);
        break;
      }
  }
  closedir(dir);
}

Result SectorStore::Create(const std::string& statePath, const std::string& imagePath) {
  if (FolderOf(imagePath) != FolderOf(statePath) || !DiscFileName(statePath, BaseName(imagePath)))
    return Result::Failure(imagePath + " is not named as a file of " + statePath);
  SectorStore store;
  if (Result locked = store.TakeLock(statePath); !locked) return locked;
  if (Exists(statePath)) return Result::Failure("cannot create " + statePath + ": " + std::strerror(EEXIST));
  int fd = open(imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Result::Failure(Reason("cannot create", imagePath));
  store.imageFd_ = fd;
  store.statePath_ = statePath;
  store.imagePath_ = imagePath;
  *this = std::move(store);
  return Result::Ok();
}

Result SectorStore::Replace(const std::string& statePath, const std::string& imagePath, const std::string& cuePath) {
  for (const std::string* path : {&imagePath, &cuePath})
    if (!path->empty() && (FolderOf(*path) != FolderOf(statePath) || !DiscFileName(statePath, BaseName(*path))))
      return Result::Failure(*path + " is not named as a file of " + statePath);
  SectorStore store;
  if (Result locked = store.TakeLock(statePath); !locked) return locked;
  store.statePath_ = statePath;
  store.imagePath_ = imagePath;
  store.cuePath_ = cuePath;
  store.RemoveLeftovers();
  for (const std::string* path : {&statePath, &imagePath, &cuePath}) {
    struct stat info {};
    if (!path->empty() && stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return Result::Failure(*path + " is a folder");
  }
  int fd = CreateAside(imagePath, &store.asideImage_);
  if (fd < 0) return Result::Failure(Reason("cannot create a file in", FolderOf(imagePath)));
  store.imageFd_ = fd;
  *this = std::move(store);
  return Result::Ok();
}

Result SectorStore::Open(const std::string& statePath, std::string* layout) {
  SectorStore store;
  if (Result locked = store.TakeLock(statePath); !locked) return locked;
  int fd = open(statePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result::Failure(Reason("cannot open", statePath));
  struct stat info {};
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMostStateBytes) {
    text.resize(static_cast<size_t>(info.st_size));
    if (!ReadAll(fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0)) text.clear();
  }
  close(fd);
  if (text.compare(0, sizeof kMagic - 1, kMagic) != 0) {
    if (text.compare(0, sizeof kEarlierMagic - 1, kEarlierMagic) == 0)
      return Result::Failure(statePath + " was written by an earlier virtual recorder, in a form it no longer reads");
    return Result::Failure(statePath + " is not a virtual recorder's disc");
  }
  if (text.size() < sizeof kEnd - 1 || text.compare(text.size() - (sizeof kEnd - 1), sizeof kEnd - 1, kEnd) != 0)
    return Result::Failure(statePath + " is cut short: the disc's state is incomplete");

  std::string folder = FolderOf(statePath) + "/";
  std::istringstream lines(text.substr(sizeof kMagic - 1, text.size() - (sizeof kMagic - 1) - (sizeof kEnd - 1)));
  std::string line, image, cue, renameFrom;
  layout->clear();
  while (std::getline(lines, line)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string name = space == std::string::npos ? "" : line.substr(space + 1);
    bool storeLine = key == "image" || key == "cue" || key == "rename-from" || key == "rename-to" || key == "remove";
    if (!storeLine) {
      *layout += line + "\n";
      continue;
    }
    // Only the image and the cue sheet beside the state are ever renamed or removed.
    bool ours = key == "rename-from" ? name.find('/') == std::string::npos
                                     : DiscFileName(statePath, name) &&
                                           (key == "image" || key == "cue" || name == image || name == cue);
    if (!ours || (key == "rename-to" && !AsideOf(renameFrom, name)) || (key == "remove" && name != cue))
      return Result::Failure(statePath + " is damaged: " + line);
    if (key == "image") {
      image = name;
    } else if (key == "cue") {
      cue = name;
    } else if (key == "rename-from") {
      renameFrom = name;
    } else if (key == "rename-to") {
      // The save that wrote this state was killed before it renamed this file.
      if (Exists(folder + renameFrom) && rename((folder + renameFrom).c_str(), (folder + name).c_str()) != 0)
        return Result::Failure(Reason("cannot complete the disc's file", folder + name));
      renameFrom.clear();
    } else {
      unlink((folder + name).c_str());
    }
  }
  if (image.empty()) return Result::Failure(statePath + " names no image file");
  store.imagePath_ = folder + image;
  if (!cue.empty()) store.cuePath_ = folder + cue;
  store.imageFd_ = open(store.imagePath_.c_str(), O_RDWR | O_CLOEXEC);
  if (store.imageFd_ < 0 && (errno == EACCES || errno == EROFS))
    store.imageFd_ = open(store.imagePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (store.imageFd_ < 0) return Result::Failure(Reason("cannot open the disc's image", store.imagePath_));
  struct stat opened {};
  if (fstat(store.imageFd_, &opened) != 0 || !S_ISREG(opened.st_mode))
    return Result::Failure(store.imagePath_ + " is not a plain file");
  store.statePath_ = statePath;
  store.RemoveLeftovers();
  *this = std::move(store);
  return Result::Ok();
}

Result SectorStore::CreateTemporary() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = folder + "/qm-virtual-disc-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Result::Failure(Reason("cannot create a temporary disc in", folder));
    unlink(name.data());
  }
  Close();
  imageFd_ = fd;
  return Result::Ok();
}

Result SectorStore::ImageBytes(uint64_t* bytes) {
  if (Result flushed = Flush(); !flushed) return flushed;
  struct stat info {};
  if (fstat(imageFd_, &info) != 0) return Fail(Reason("cannot read", imagePath_));
  *bytes = static_cast<uint64_t>(info.st_size);
  return Result::Ok();
}

int SectorStore::ImageFd() { return Flush() ? imageFd_ : -1; }

Result SectorStore::WriteState(const std::string& layout, const std::string& cueSheet) {
  if (Result flushed = Flush(); !flushed) return flushed;
  auto nameOf = [](const std::string& path) { return BaseName(path); };
  std::vector<std::pair<std::string, std::string>> renames;
  if (!asideImage_.empty()) renames.emplace_back(asideImage_, imagePath_);
  bool removeCue = false;
  if (!cuePath_.empty() && (cueSheet != savedCue_ || savedCue_.empty())) {
    if (cueSheet.empty()) {
      removeCue = true;
    } else {
      std::string aside = WriteAside(cuePath_, cueSheet);
      if (aside.empty()) return Fail(Reason("cannot write", cuePath_));
      renames.emplace_back(aside, cuePath_);
    }
  }
  std::string text = kMagic;
  text += "image " + nameOf(imagePath_) + "\n";
  if (!cuePath_.empty()) text += "cue " + nameOf(cuePath_) + "\n";
  for (const auto& [from, to] : renames) text += "rename-from " + nameOf(from) + "\nrename-to " + nameOf(to) + "\n";
  if (removeCue) text += "remove " + nameOf(cuePath_) + "\n";
  text += layout;
  text += kEnd;
  std::string aside = WriteAside(statePath_, text);
  if (aside.empty() || rename(aside.c_str(), statePath_.c_str()) != 0) {
    Result failure = Fail(Reason("cannot write", statePath_));
    if (!aside.empty()) unlink(aside.c_str());
    for (size_t i = asideImage_.empty() ? 0 : 1; i < renames.size(); ++i) unlink(renames[i].first.c_str());
    return failure;
  }
  // The state is in place: what it names follows, and an open after a kill here does it.
  for (const auto& [from, to] : renames)
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(Reason("cannot write", to));
  if (removeCue) unlink(cuePath_.c_str());
  asideImage_.clear();
  savedCue_ = cueSheet;
  return Result::Ok();
}

Result SectorStore::Stage(uint32_t firstSlot, size_t slots, uint8_t** room) {
  // A failure names the image the user knows, also while it is being written aside.
  if (!cache_)
    if (Result made = WriteBehind::Make(imageFd_, imagePath_, slotBytes_, finisher_, &cache_);
        !made)
      return Fail(made.error);
  Result staged = cache_->Stage(firstSlot, slots, room);
  if (!staged) lastError_ = staged.error;
  return staged;
}

void SectorStore::Unstage(uint32_t firstSlot) {
  if (cache_) cache_->Unstage(firstSlot);
}

Result SectorStore::Flush() {
  if (!cache_) return Result::Ok();
  Result flushed = cache_->Flush();
  if (!flushed) lastError_ = flushed.error;
  return flushed;
}

Result SectorStore::Read(uint32_t firstSlot, uint8_t* data, size_t slots) {
  if (Result flushed = Flush(); !flushed) return flushed;
  if (!ReadAll(imageFd_, data, slots * slotBytes_, static_cast<uint64_t>(firstSlot) * slotBytes_))
    return Result::Failure(Reason("cannot read", imagePath_));
  return Result::Ok();
}

Result SectorStore::CopySlots(uint32_t firstSlot, size_t slots, int toFd, uint64_t offset, size_t* copied) {
  *copied = 0;
  if (Result flushed = Flush(); !flushed) return flushed;
  uint64_t length = static_cast<uint64_t>(slots) * slotBytes_;
  loff_t in = static_cast<loff_t>(static_cast<uint64_t>(firstSlot) * slotBytes_), out = static_cast<loff_t>(offset);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = copy_file_range(imageFd_, &in, toFd, &out, length - done, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the end of the file: the rest was never written
    if (errno == EINTR) continue;
    // Between file systems, or where the kernel cannot copy, the bytes come through memory.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return Result::Failure(Reason("cannot copy from", imagePath_));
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
    ssize_t n = pread(imageFd_, chunk.get(), want, static_cast<off_t>(from + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result::Failure(Reason("cannot read", imagePath_));
    if (n == 0) break;
    if (!WriteFully(toFd, chunk.get(), static_cast<size_t>(n), offset + *done))
      return Result::Failure(std::string("cannot write a copy: ") + std::strerror(errno));
    *done += static_cast<uint64_t>(n);
  }
  return Result::Ok();
}

void SectorStore::TrimImage(uint64_t bytes) {
  if (Flush() && ftruncate(imageFd_, static_cast<off_t>(bytes)) != 0) lastError_ = Reason("cannot trim", imagePath_);
}

Result SectorStore::Erase() {
  if (cache_) cache_->Drop();
  if (ftruncate(imageFd_, 0) != 0) return Fail(Reason("cannot erase", imagePath_));
  return Result::Ok();
}

}  // namespace qm::recorder
