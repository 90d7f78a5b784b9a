#include "vdrive/sector_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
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

namespace qm::vdrive {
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

bool DiscExtension(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension.empty() || extension == ".bin" || extension == ".iso" || extension == ".cue";
}

// A file a state names is the disc's own: beside the state, and named as the state is
// (disc.qmvr, or the state of an image of its own, disc.cue.qmvr or disc.iso.qmvr:
// disc.bin, disc.iso, disc.cue or disc), so that a state file from elsewhere can never
// have another file renamed, trimmed or removed.
bool DiscFileName(const std::string& statePath, const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  std::string stem = BaseName(statePath);
  if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".qmvr") == 0) stem.resize(stem.size() - 5);
  auto namedAs = [&name](const std::string& as) {
    return name.compare(0, as.size(), as) == 0 && DiscExtension(name.substr(as.size()));
  };
  const size_t dot = stem.rfind('.');
  return namedAs(stem) || (dot != std::string::npos && dot > 0 && DiscExtension(stem.substr(dot)) &&
                           namedAs(stem.substr(0, dot)));
}

// A file written aside for `target` (WriteAside, CreateAside).
bool AsideOf(const std::string& aside, const std::string& target) {
  return aside.size() == target.size() + 10 && aside.compare(0, target.size() + 4, target + ".qm-") == 0;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// "user NAME (uid N)", or "uid N" for a user the system does not name.
std::string UserNamed(uid_t uid) {
  passwd entry {}, *found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

// Opens a file of the disc without waiting (a FIFO or a device in its place opens at once)
// and without following a link; refused unless it is a plain file. *info: what it is.
int OpenPlainFile(const std::string& path, int flags, struct stat* info, std::string* problem) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat named {};
    if (errno == ELOOP && lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode))
      *problem = path + " is a symbolic link; a disc's files are plain files of its own";
    else
      *problem = Reason("cannot open", path);
    return -1;
  }
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    close(fd);
    *problem = path + " is not a plain file";
    return -1;
  }
  return fd;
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

int CreateAside(const std::string& target, std::string* aside) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    uint8_t random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = target + ".qm-";
    for (uint8_t byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    // Mode 0666 as for any new file: the user's umask applies.
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) *aside = name;
    else if (errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  struct stat replaced {};
  if (lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    // The owner first: a change of owner clears the set-id bits the mode then restores.
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
      // Where the owner cannot be given, the group can be when the user belongs to it.
      [[maybe_unused]] int kept = fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    fchmod(fd, replaced.st_mode & 07777);
  }
  return fd;
}

SectorStore::SectorStore() = default;

SectorStore::~SectorStore() { Close(); }

SectorStore::SectorStore(SectorStore&& other) noexcept { *this = std::move(other); }

SectorStore& SectorStore::operator=(SectorStore&& other) noexcept {
  if (this != &other) {
    Close();
    imageFd_ = std::exchange(other.imageFd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    earlierImageFd_ = std::exchange(other.earlierImageFd_, -1);
    readOnly_ = std::exchange(other.readOnly_, false);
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
  if (earlierImageFd_ >= 0) close(earlierImageFd_);
  earlierImageFd_ = -1;
  // A replacing disc never saved leaves the one it would have replaced as it was.
  if (!asideImage_.empty()) unlink(asideImage_.c_str());
  if (lockFd_ >= 0) {
    if (!readOnly_) unlink((statePath_ + ".lock").c_str());  // while still holding it
    close(lockFd_);
  }
  lockFd_ = -1;
  readOnly_ = false;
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
// has just removed sees a different file at the path and tries again. A lock that cannot
// be taken is a refusal: recording without one would let two runs write one disc. A lock
// file left by a dead run of another user is replaced by one of this user, so that the
// owner a refusal names is the holder. A reader holds the lock shared, where there is one.
Result SectorStore::TakeLock(const std::string& statePath, bool shared) {
  std::string path = statePath + ".lock";
  for (int attempt = 0; attempt < 8; ++attempt) {
    int flags = shared ? O_RDONLY : O_RDWR | O_CREAT;
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat held {};
    if (fd < 0) {
      int saved = errno;
      // No lock file: no run holds the disc, and a reader needs none.
      if (shared && saved == ENOENT) return Result::Ok();
      bool exists = lstat(path.c_str(), &held) == 0;
      // Another user's lock a reader may not open says nothing of whether it is held.
      if (shared && saved == EACCES) return Result::Ok();
      if (exists && saved == EACCES)
        return Result::Failure("cannot lock " + statePath + ": its lock " + path + " belongs to " +
                               UserNamed(held.st_uid) + " and cannot be opened for writing; " +
                               "wait until their run has ended, or have them remove it");
      errno = saved;
      if (exists && saved == ELOOP) return Result::Failure(path + " is a symbolic link, not a lock of the recorder");
      return Result::Failure(Reason("cannot create the lock", path));
    }
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return Result::Failure(path + " is not a plain file, not a lock of the recorder");
    }
    if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      int saved = errno;
      close(fd);
      if (saved == EWOULDBLOCK)
        return Result::Failure(statePath + " is in use by another run of the recorder (its lock " + path +
                               " belongs to " + UserNamed(held.st_uid) + "); try again when it has ended");
      errno = saved;
      return Result::Failure(Reason("cannot lock", path));
    }
    struct stat named {};
    bool same = stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev;
    if (same && !shared && held.st_uid != geteuid() && unlink(path.c_str()) == 0) same = false;
    if (same) {
      lockFd_ = fd;
      readOnly_ = shared;
      statePath_ = statePath;
      return Result::Ok();
    }
    close(fd);
    // The holder removed it as it ended: nothing holds the disc now.
    if (shared && !Exists(path)) return Result::Ok();
  }
  return Result::Failure("cannot lock " + path);
}

// Files a killed save or recording left aside: only the lock holder may remove them.
void SectorStore::RemoveLeftovers() const {
  if (lockFd_ < 0 || readOnly_) return;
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
  if (Result locked = store.TakeLock(statePath, false); !locked) return locked;
  if (Exists(statePath)) return Result::Failure("cannot create " + statePath + ": " + std::strerror(EEXIST));
  int fd = open(imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  if (Result locked = store.TakeLock(statePath, false); !locked) return locked;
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

Result SectorStore::Open(const std::string& statePath, std::string* layout, Access access) {
  SectorStore store;
  bool readOnly = access == Access::ReadOnly;
  if (Result locked = store.TakeLock(statePath, readOnly); !locked) return locked;
  store.readOnly_ = readOnly;
  struct stat state {};
  std::string problem;
  int fd = OpenPlainFile(statePath, O_RDONLY, &state, &problem);
  if (fd < 0) return Result::Failure(problem);
  std::string text;
  if (state.st_size <= kMostStateBytes) {
    text.resize(static_cast<size_t>(state.st_size));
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
  std::string line, image, cue, renameFrom, imageSource;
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
      // The save that wrote this state was killed before it renamed this file. A reader
      // takes the image's bytes from where they are.
      if (Exists(folder + renameFrom)) {
        if (readOnly) {
          if (name == image) imageSource = folder + renameFrom;
        } else if (rename((folder + renameFrom).c_str(), (folder + name).c_str()) != 0) {
          return Result::Failure(Reason("cannot complete the disc's file", folder + name));
        }
      }
      renameFrom.clear();
    } else if (!readOnly) {
      unlink((folder + name).c_str());
    }
  }
  if (image.empty()) return Result::Failure(statePath + " names no image file");
  store.imagePath_ = folder + image;
  if (!cue.empty()) store.cuePath_ = folder + cue;
  store.statePath_ = statePath;
  if (Result opened = store.OpenImage(imageSource.empty() ? store.imagePath_ : imageSource, state.st_uid); !opened)
    return opened;
  store.RemoveLeftovers();
  *this = std::move(store);
  return Result::Ok();
}

Result SectorStore::OpenImage(const std::string& source, uid_t stateOwner) {
  struct stat info {};
  std::string problem;
  imageFd_ = OpenPlainFile(source, readOnly_ ? O_RDONLY : O_RDWR, &info, &problem);
  // An image the user may only read is read; what would change it is refused then.
  if (imageFd_ < 0 && !readOnly_ && (errno == EACCES || errno == EROFS))
    imageFd_ = OpenPlainFile(source, O_RDONLY, &info, &problem);
  if (imageFd_ < 0) {
    if (problem.rfind("cannot open ", 0) == 0) return Result::Failure(Reason("cannot open the disc's image", source));
    return Result::Failure(problem);
  }
  // A state and its image are made by one user: an image of another (a link planted in a
  // shared folder) is not this disc's.
  if (info.st_uid != stateOwner && info.st_uid != geteuid())
    return Result::Failure(source + " belongs to " + UserNamed(info.st_uid) + ", and its state " + statePath_ +
                           " to " + UserNamed(stateOwner) + ": it is not this disc's image");
  if (!readOnly_ && info.st_nlink > 1)
    return Result::Failure(source + " has other names (hard links): a disc's image is a file of its own");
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
  if (readOnly_) return Fail(statePath_ + " is open for reading only");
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
  asideImage_.clear();
  if (earlierImageFd_ >= 0) close(std::exchange(earlierImageFd_, -1));
  savedCue_ = cueSheet;
  for (const auto& [from, to] : renames)
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(Reason("cannot write", to));
  if (removeCue) unlink(cuePath_.c_str());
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
  if (readOnly_) return;
  if (Flush() && ftruncate(imageFd_, static_cast<off_t>(bytes)) != 0) lastError_ = Reason("cannot trim", imagePath_);
}

Result SectorStore::Erase() {
  if (readOnly_) return Fail(imagePath_ + " is open for reading only");
  if (cache_) cache_->Drop();
  cache_.reset();  // bound to the image it wrote; made anew at the next write
  // An image no state names yet (temporary, or a replacing disc's) is the store's own.
  if (!Named() || Replacing()) {
    if (ftruncate(imageFd_, 0) != 0) return Fail(Reason("cannot erase", imagePath_));
    return Result::Ok();
  }
  std::string aside;
  int fd = CreateAside(imagePath_, &aside);
  if (fd < 0) return Fail(Reason("cannot erase " + imagePath_ + ": cannot create a file in", FolderOf(imagePath_)));
  earlierImageFd_ = imageFd_;
  imageFd_ = fd;
  asideImage_ = aside;
  return Result::Ok();
}

void SectorStore::KeepEarlierImage() {
  if (earlierImageFd_ < 0) return;
  if (cache_) cache_->Drop();
  cache_.reset();
  close(imageFd_);
  unlink(asideImage_.c_str());
  asideImage_.clear();
  imageFd_ = std::exchange(earlierImageFd_, -1);
}

}  // namespace qm::vdrive
