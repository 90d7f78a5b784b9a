#include "qmvr/server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/device.h"
#include "qmvr/wire.h"

namespace qm::qmvr {
namespace {

bool ReceiveAll(int fd, uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = recv(fd, bytes, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kBlocksPerRead = 32;

// Whether every descriptor of the other end of a connection has been closed. A program's
// close(2) of its last descriptor hangs the socket up at once, before this server's thread
// of that connection has seen it: an open that follows a close must not find the drive held
// by the open just closed, as it would not with the kernel's drivers.
bool PeerClosed(int fd) {
  pollfd hangUp{fd, POLLRDHUP, 0};
  return poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP)) != 0;
}

bool Conflicts(uint8_t held, uint8_t wanted) {
  bool heldShared = held == QMVR_FLOCK_SHARED || held == QMVR_RECORD_READ;
  bool wantedShared = wanted == QMVR_FLOCK_SHARED || wanted == QMVR_RECORD_READ || wanted == QMVR_RECORD_GET_READ;
  return !(heldShared && wantedShared);
}

}  // namespace

vdrive::Result DriveServer::Start(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.size() >= sizeof address.sun_path) return vdrive::Result::Failure(socketPath + ": path too long");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return vdrive::Result::Failure(std::string("socket: ") + std::strerror(errno));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 16) != 0) {
    std::string error = socketPath + ": " + std::strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return vdrive::Result::Failure(error);
  }
  path_ = socketPath;
  acceptor_ = std::thread([this] { Accept(); });
  return vdrive::Result::Ok();
}

void DriveServer::Stop() {
  if (listenFd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& [id, fd] : connections_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  unlink(path_.c_str());
}

void DriveServer::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    int id = nextId_++;
    connections_[id] = fd;
    threads_.emplace_back([this, id, fd] { Serve(id, fd); });
  }
}

void DriveServer::Serve(int id, int fd) {
  Connection connection;
  connection.fd = fd;
  uint8_t request[QMVR_REQUEST_BYTES];
  std::vector<uint8_t> data;
  while (ReceiveAll(fd, request, sizeof request))
    if (!Answer(id, connection, request, data)) break;
  ReleaseLocks(id);
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(id);
  close(fd);
}

bool DriveServer::Answer(int id, Connection& connection, const uint8_t* request, std::vector<uint8_t>& data) {
  uint8_t answer[QMVR_ANSWER_TOTAL] = {};
  uint32_t dataBack = 0;
  int error = 0;
  switch (request[0]) {
    case QMVR_OP_HELLO:
      connection.kind = request[1];
      error = Open(id, request[1], (request[3] & 1) != 0);
      break;
    case QMVR_OP_SCSI: {
      uint32_t length = qmvr_get32(request + 4);
      if (length > QMVR_MAX_TRANSFER) return false;
      data.resize(length);
      if (request[1] == QM_DATA_OUT && !ReceiveAll(connection.fd, data.data(), length)) return false;
      Scsi(request, data, answer, &dataBack);
      break;
    }
    case QMVR_OP_READ: {
      uint32_t length = std::min(qmvr_get32(request + 4), QMVR_MAX_TRANSFER);
      uint64_t position = qmvr_get64(request + 8);
      bool own = position == UINT64_MAX;
      error = ReadBytes(own ? connection.position : position, length, data, &dataBack);
      if (own) connection.position += dataBack;
      break;
    }
    case QMVR_OP_SEEK: {
      int64_t offset = static_cast<int64_t>(qmvr_get64(request + 8));
      int64_t base = request[1] == SEEK_SET   ? 0
                     : request[1] == SEEK_CUR ? static_cast<int64_t>(connection.position)
                     : request[1] == SEEK_END ? DiscBytes()
                                              : -1;
      if (base < 0 || base + offset < 0) {
        error = EINVAL;
      } else {
        connection.position = static_cast<uint64_t>(base + offset);
        qmvr_put64(answer + 16, connection.position);
      }
      break;
    }
    case QMVR_OP_SIZE: {
      int64_t size = DiscBytes();
      if (size < 0) error = ENOMEDIUM;
      qmvr_put64(answer + 16, static_cast<uint64_t>(std::max<int64_t>(size, 0)));
      break;
    }
    case QMVR_OP_LOCK:
      error = Lock(id, request, answer);
      break;
    default:
      error = EINVAL;
      break;
  }
  qmvr_put32(answer + 8, dataBack);
  qmvr_put32(answer + 12, static_cast<uint32_t>(error));
  answer[25] = connection.kind;
  return SendAll(connection.fd, answer, sizeof answer) && SendAll(connection.fd, data.data(), dataBack);
}

bool DriveServer::Execute(const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, uint8_t* data, uint32_t length,
                          uint32_t timeoutSeconds, qm_scsi_outcome* outcome) {
  qm_scsi_command command{};
  command.cdb = cdb;
  command.cdb_length = cdbLength;
  command.direction = direction;
  command.data = length ? data : nullptr;
  command.data_length = length;
  command.timeout_seconds = timeoutSeconds;
  *outcome = qm_scsi_outcome{};
  qm_device* device = recorder_.Device();
  return device->ops->execute(device, &command, outcome) == 0;
}

bool DriveServer::Good(const uint8_t* cdb, uint8_t cdbLength, uint8_t* data, uint32_t length) {
  qm_scsi_outcome outcome;
  return Execute(cdb, cdbLength, QM_DATA_IN, data, length, 60, &outcome) && outcome.status == QM_STATUS_GOOD;
}

void DriveServer::Scsi(const uint8_t* request, std::vector<uint8_t>& data, uint8_t* answer, uint32_t* dataBack) {
  uint8_t direction = request[1];
  uint32_t length = static_cast<uint32_t>(data.size());
  qm_scsi_outcome outcome;
  if (!Execute(request + 16, std::min<uint8_t>(request[2], 16), direction, data.data(), length,
               qmvr_get32(request + 32), &outcome)) {
    qmvr_put32(answer + 12, EIO);
    return;
  }
  if (log_) LogCommand(request, direction == QM_DATA_OUT ? data.data() : nullptr, length, outcome);
  answer[0] = outcome.status;
  answer[1] = outcome.status == QM_STATUS_CHECK_CONDITION ? static_cast<uint8_t>(8 + outcome.sense[7]) : 0;
  qmvr_put32(answer + 4, outcome.residual);
  std::memcpy(answer + QMVR_ANSWER_BYTES, outcome.sense, QMVR_SENSE_BYTES);
  if (direction == QM_DATA_IN) *dataBack = length - std::min(outcome.residual, length);
}

void DriveServer::LogCommand(const uint8_t* request, const uint8_t* dataOut, uint32_t length,
                             const qm_scsi_outcome& outcome) {
  // Parameter lists up to this size (mode pages, cue sheets) are logged with the command.
  constexpr uint32_t kLoggedData = 1024;
  std::string line;
  char hex[4];
  for (uint8_t i = 0; i < std::min<uint8_t>(request[2], 16); ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", request[16 + i]);
    line += hex;
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, "| %u bytes | status %02x sense %x/%02x/%02x", length, outcome.status,
                outcome.status ? outcome.sense[2] & 0x0F : 0, outcome.status ? outcome.sense[12] : 0,
                outcome.status ? outcome.sense[13] : 0);
  line += tail;
  if (dataOut && length <= kLoggedData) {
    line += " | data";
    for (uint32_t i = 0; i < length; ++i) {
      std::snprintf(hex, sizeof hex, " %02x", dataOut[i]);
      line += hex;
    }
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), log_);
  std::fflush(log_);
}

int64_t DriveServer::DiscBytes() {
  uint8_t cdb[10] = {0x25};  // READ CAPACITY
  uint8_t capacity[8] = {};
  if (!Good(cdb, sizeof cdb, capacity, sizeof capacity)) return -1;
  uint32_t last = static_cast<uint32_t>(capacity[0]) << 24 | capacity[1] << 16 | capacity[2] << 8 | capacity[3];
  return (static_cast<int64_t>(last) + 1) * kBlockBytes;
}

int DriveServer::ReadBytes(uint64_t position, uint32_t length, std::vector<uint8_t>& data,
                           uint32_t* dataBack) {
  int64_t size = DiscBytes();
  if (size < 0) return ENOMEDIUM;
  if (position >= static_cast<uint64_t>(size) || length == 0) return 0;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, static_cast<uint64_t>(size) - position));
  data.resize(length);
  std::vector<uint8_t> blocks(static_cast<size_t>(kBlocksPerRead) * kBlockBytes);
  uint32_t done = 0;
  while (done < length) {
    uint64_t at = position + done;
    uint32_t lba = static_cast<uint32_t>(at / kBlockBytes);
    uint32_t skip = static_cast<uint32_t>(at % kBlockBytes);
    uint32_t count = std::min<uint32_t>(kBlocksPerRead, (skip + (length - done) + kBlockBytes - 1) / kBlockBytes);
    uint8_t cdb[10] = {0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                       static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                       static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0};
    if (!Good(cdb, sizeof cdb, blocks.data(), count * kBlockBytes)) {
      if (done == 0) return EIO;
      break;  // a short read up to the block that failed
    }
    uint32_t take = std::min(count * kBlockBytes - skip, length - done);
    std::memcpy(data.data() + done, blocks.data() + skip, take);
    done += take;
  }
  *dataBack = done;
  return 0;
}

int DriveServer::Lock(int id, const uint8_t* request, uint8_t* answer) {
  uint8_t kind = request[1];
  uint32_t pid = qmvr_get32(request + 36);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (kind) {
    case QMVR_FLOCK_SHARED:
    case QMVR_FLOCK_EXCLUSIVE:
      for (auto& [holder, held] : locks_.flocks)
        if (holder != id && Conflicts(held, kind)) return EWOULDBLOCK;
      locks_.flocks[id] = kind;
      return 0;
    case QMVR_FLOCK_UNLOCK:
      locks_.flocks.erase(id);
      return 0;
    case QMVR_RECORD_READ:
    case QMVR_RECORD_WRITE:
    case QMVR_RECORD_GET_READ:
    case QMVR_RECORD_GET_WRITE:
      for (auto& [holder, held] : locks_.records)
        if (holder != pid && Conflicts(held, kind)) {
          if (kind == QMVR_RECORD_GET_READ || kind == QMVR_RECORD_GET_WRITE) {
            answer[24] = held;
            qmvr_put64(answer + 16, holder);
            return 0;
          }
          return EAGAIN;
        }
      if (kind == QMVR_RECORD_READ || kind == QMVR_RECORD_WRITE) {
        locks_.records[pid] = kind;
        locks_.recordsByOwner[pid] = id;
      }
      return 0;
    case QMVR_RECORD_UNLOCK:
      locks_.records.erase(pid);
      locks_.recordsByOwner.erase(pid);
      return 0;
    default:
      return EINVAL;
  }
}

int DriveServer::Open(int id, uint8_t kind, bool exclusive) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [other, opening] : openings_) {
    if (other == id || opening.kind != kind) continue;
    const bool busy = kind == QMVR_KIND_SG ? exclusive || opening.exclusive : exclusive && opening.exclusive;
    auto connection = connections_.find(other);
    if (busy && !(connection != connections_.end() && PeerClosed(connection->second))) return EBUSY;
  }
  openings_[id] = Opening{kind, exclusive};
  return 0;
}

void DriveServer::ReleaseLocks(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  openings_.erase(id);
  locks_.flocks.erase(id);
  for (auto it = locks_.recordsByOwner.begin(); it != locks_.recordsByOwner.end();) {
    if (it->second == id) {
      locks_.records.erase(it->first);
      it = locks_.recordsByOwner.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qm::qmvr
