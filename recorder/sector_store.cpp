#include "recorder/sector_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace qm::recorder {
namespace {

constexpr char kMagic[] = "QM-VIRTUAL-RECORDER-DISC 1\n";

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const uint8_t* data, size_t length, uint64_t offset) {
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

SectorStore::~SectorStore() { Close(); }

SectorStore::SectorStore(SectorStore&& other) noexcept { *this = std::move(other); }

SectorStore& SectorStore::operator=(SectorStore&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
    slotBytes_ = other.slotBytes_;
  }
  return *this;
}

void SectorStore::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

Result SectorStore::Create(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Result::Failure(Reason("cannot create", path));
  Close();
  fd_ = fd;
  path_ = path;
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
    return Result::Failure(path + " is not a virtual recorder's disc");
  }
  Close();
  fd_ = fd;
  path_ = path;
  stateText->assign(reinterpret_cast<const char*>(header.data()) + magicLength,
                    reinterpret_cast<const char*>(end));
  return Result::Ok();
}

Result SectorStore::CreateTemporary() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qm-virtual-disc-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Result::Failure(Reason("cannot create a temporary disc in", pattern));
  unlink(name.data());
  Close();
  fd_ = fd;
  return Result::Ok();
}

Result SectorStore::WriteState(const std::string& stateText) {
  size_t magicLength = sizeof kMagic - 1;
  if (magicLength + stateText.size() + 1 > kHeaderBytes) return Result::Failure("the disc's state is too large");
  std::vector<uint8_t> header(magicLength + stateText.size() + 1);
  std::memcpy(header.data(), kMagic, magicLength);
  std::memcpy(header.data() + magicLength, stateText.data(), stateText.size());
  header.back() = 0;
  if (!WriteAll(fd_, header.data(), header.size(), 0)) return Result::Failure(Reason("cannot write", path_));
  return Result::Ok();
}

Result SectorStore::Write(uint32_t firstSlot, const uint8_t* data, size_t slots) {
  uint64_t offset = kHeaderBytes + static_cast<uint64_t>(firstSlot) * slotBytes_;
  if (!WriteAll(fd_, data, slots * slotBytes_, offset)) return Result::Failure(Reason("cannot write", path_));
  return Result::Ok();
}

Result SectorStore::Read(uint32_t firstSlot, uint8_t* data, size_t slots) const {
  uint64_t offset = kHeaderBytes + static_cast<uint64_t>(firstSlot) * slotBytes_;
  if (!ReadAll(fd_, data, slots * slotBytes_, offset)) return Result::Failure(Reason("cannot read", path_));
  return Result::Ok();
}

Result SectorStore::Erase() {
  if (ftruncate(fd_, static_cast<off_t>(kHeaderBytes)) != 0) return Result::Failure(Reason("cannot erase", path_));
  return Result::Ok();
}

}  // namespace qm::recorder
