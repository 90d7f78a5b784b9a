#include "platform/linux/sg_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/command_access.h"

namespace qm::platform {
namespace {

int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int RealClose(int fd) { return ::close(fd); }

// Driver byte values that still mean the command reached the drive: none, or sense data.
constexpr unsigned kDriverOk = 0x00;
constexpr unsigned kDriverSense = 0x08;

int SgDirection(std::uint8_t direction) {
  switch (direction) {
    case QM_DATA_IN:
      return SG_DXFER_FROM_DEV;
    case QM_DATA_OUT:
      return SG_DXFER_TO_DEV;
    default:
      return SG_DXFER_NONE;
  }
}

unsigned TimeoutMilliseconds(std::uint32_t seconds) {
  constexpr unsigned kMax = std::numeric_limits<unsigned>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// "sr" followed by digits only: the number, else -1.
long DriveNumber(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return -1;
  long number = 0;
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || number > 100000) return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

const SgSystemCalls& RealSgSystemCalls() {
  static const SgSystemCalls calls{RealOpen, RealIoctl, RealClose};
  return calls;
}

const qm_device_ops SgDevice::kOps = {&SgDevice::ExecuteEntry};

SgDevice::SgDevice(std::string path, const SgSystemCalls& calls) : path_(std::move(path)), calls_(calls) {
  embedded_.base = qm_device{&kOps, 0, 0, 0, 0, path_.c_str()};
  embedded_.owner = this;
}

SgDevice::~SgDevice() {
  if (fd_ >= 0) calls_.close(fd_);
}

std::unique_ptr<SgDevice> SgDevice::Find(const std::string& path, const SgSystemCalls& calls) {
  // Non-blocking, so that a drive without a disc opens too.
  int fd = calls.open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  auto drive = std::make_unique<SgDevice>(path, calls);
  drive->ReadAddress(fd);
  calls.close(fd);
  return drive;
}

const qm_device_access* SgDevice::Access() {
  static const qm_device_access access = {
      [](qm_device* self, int readWrite) {
        return reinterpret_cast<Embedded*>(self)->owner->OpenHandle(readWrite != 0) ? 1 : 0;
      },
      [](qm_device* self) { reinterpret_cast<Embedded*>(self)->owner->CloseHandle(); }, nullptr};
  return &access;
}

bool SgDevice::OpenHandle(bool readWrite) {
  std::lock_guard guard(lock_);
  if (fd_ < 0 || (readWrite && !writable_)) {
    int fd = calls_.open(path_.c_str(), O_RDWR | O_NONBLOCK);
    bool writable = fd >= 0;
    if (fd < 0 && !readWrite) fd = calls_.open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    if (fd_ >= 0) calls_.close(fd_);
    fd_ = fd;
    writable_ = writable;
    held_ = false;
  }
  ++handles_;
  return true;
}

void SgDevice::CloseHandle() {
  std::lock_guard guard(lock_);
  if (handles_ == 0 || --handles_ > 0) return;
  calls_.close(fd_);
  fd_ = -1;
  writable_ = held_ = false;
}

bool SgDevice::Hold() {
  if (held_) return true;
  int fd = calls_.open(path_.c_str(), O_RDWR | O_NONBLOCK | O_EXCL);
  if (fd < 0) return false;
  if (fd_ >= 0) calls_.close(fd_);
  fd_ = fd;
  writable_ = held_ = true;
  return true;
}

bool SgDevice::Held() {
  std::lock_guard guard(lock_);
  return held_;
}

bool SgDevice::HeldElsewhere() {
  std::lock_guard guard(lock_);
  if (held_) return false;
  if (handles_ > 0 && writable_) return !Hold() && errno == EBUSY;
  int fd = calls_.open(path_.c_str(), O_RDWR | O_NONBLOCK | O_EXCL);
  if (fd >= 0) {
    calls_.close(fd);
    return false;
  }
  return errno == EBUSY;
}

void SgDevice::ReadAddress(int fd) {
  // SCSI_IOCTL_GET_IDLUN: target | lun << 8 | channel << 16 | host << 24, then a host id.
  std::uint32_t idlun[2] = {};
  if (calls_.ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) != 0) return;
  embedded_.base.target = static_cast<std::uint8_t>(idlun[0]);
  embedded_.base.lun = static_cast<std::uint8_t>(idlun[0] >> 8);
  embedded_.base.path = static_cast<std::uint8_t>(idlun[0] >> 16);
  embedded_.base.port = static_cast<std::uint8_t>(idlun[0] >> 24);
}

int SgDevice::ExecuteEntry(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
  if (command == nullptr || outcome == nullptr) return -1;
  return reinterpret_cast<Embedded*>(self)->owner->Execute(*command, *outcome);
}

int SgDevice::Execute(const qm_scsi_command& command, qm_scsi_outcome& outcome) {
  if (command.cdb == nullptr || command.cdb_length == 0 || command.cdb_length > 16) return -1;
  if (command.data_length > 0 && command.data == nullptr && command.direction != QM_DATA_NONE) return -1;
  std::lock_guard guard(lock_);
  if (fd_ < 0) return -1;
  // A command that does more than read is sent only while the drive is this process's alone,
  // so that no other program's commands come between those of a recording.
  if (!OnlyReads(command.cdb[0]) && !Hold()) return -1;

  std::uint8_t cdb[16];
  std::memcpy(cdb, command.cdb, command.cdb_length);
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = SgDirection(command.direction);
  header.cmd_len = command.cdb_length;
  header.cmdp = cdb;
  header.mx_sb_len = sizeof outcome.sense;
  header.sbp = outcome.sense;
  if (command.direction != QM_DATA_NONE) {
    header.dxfer_len = command.data_length;
    header.dxferp = command.data;
  }
  header.timeout = TimeoutMilliseconds(command.timeout_seconds);

  if (calls_.ioctl(fd_, SG_IO, &header) != 0) return -1;
  const unsigned driver = header.driver_status & 0x0F;
  if (header.host_status != 0 || (driver != kDriverOk && driver != kDriverSense)) return -1;

  outcome.status = header.status;
  outcome.sense_length = std::min<std::uint8_t>(header.sb_len_wr, sizeof outcome.sense);
  const std::uint32_t asked = command.direction == QM_DATA_NONE ? 0 : command.data_length;
  outcome.residual = header.resid > 0 ? std::min<std::uint32_t>(static_cast<std::uint32_t>(header.resid), asked) : 0;
  return 0;
}

std::vector<std::string> OpticalDriveNames(const std::string& directory) {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      long number = DriveNumber(entry->d_name);
      if (number >= 0) found.emplace_back(number, entry->d_name);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& item : found) names.push_back(std::move(item.second));
  return names;
}

std::vector<std::unique_ptr<SgDevice>> FindOpticalDrives(const std::string& directory, const SgSystemCalls& calls) {
  std::vector<std::unique_ptr<SgDevice>> drives;
  for (const std::string& name : OpticalDriveNames(directory))
    if (auto drive = SgDevice::Find(directory + "/" + name, calls)) drives.push_back(std::move(drive));
  return drives;
}

std::string ProgramHolding(const std::string& device, const std::string& proc) {
  std::error_code error;
  const std::string canonical = std::filesystem::weakly_canonical(device, error).string();
  const std::string self = std::to_string(getpid());
  for (const auto& process : std::filesystem::directory_iterator(proc, error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code closed;  // another user's process
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", closed)) {
      std::error_code unreadable;
      const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
      if (unreadable || (target != device && target != canonical)) continue;
      std::ifstream comm(process.path() / "comm");
      std::string name;
      std::getline(comm, name);
      return (name.empty() ? std::string("a program") : name) + ", pid " + pid;
    }
  }
  return {};
}

}  // namespace qm::platform
