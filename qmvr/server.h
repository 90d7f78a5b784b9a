// The drive server of `qmvr run`: one process owns the virtual recorder and its state, and
// every open of /dev/sr0 or /dev/sg0 in the burning program (and in the processes it
// starts) is one connection to it over a UNIX stream socket, answered one message at a
// time (qmvr/wire.h).
#ifndef QM_QMVR_SERVER_H
#define QM_QMVR_SERVER_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "vdrive/virtual_recorder.h"

namespace qm::qmvr {

class DriveServer {
 public:
  explicit DriveServer(vdrive::VirtualRecorder& recorder) : recorder_(recorder) {}
  ~DriveServer() { Stop(); }
  DriveServer(const DriveServer&) = delete;
  DriveServer& operator=(const DriveServer&) = delete;

  // Listens at `socketPath` (which must not exist) and answers on threads of its own.
  vdrive::Result Start(const std::string& socketPath);
  // Writes one line per SCSI command to `log` (CDB, data length, status and sense, and the
  // data of a short parameter list).
  void LogCommandsTo(std::FILE* log) { log_ = log; }
  // Stops listening, ends every connection and waits for their threads.
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    uint64_t position = 0;  // the file position of read(2) and lseek(2)
    uint8_t kind = 0;
  };
  // How a connection opened the drive, as the drivers judge a new open: the sr driver lets
  // only one exclusive open of its device be; the sg driver lets an exclusive open be only
  // alone, and no other open beside one.
  struct Opening {
    uint8_t kind = 0;
    bool exclusive = false;
  };
  // The locks held on the drive: flock(2) ones by connection, record locks by process.
  struct Locks {
    std::map<int, uint8_t> flocks;           // connection id -> shared/exclusive
    std::map<uint32_t, uint8_t> records;     // pid -> read/write
    std::map<uint32_t, int> recordsByOwner;  // pid -> the connection that took it
  };

  void Accept();
  void Serve(int id, int fd);
  // Answers one request; false when the connection is to end.
  bool Answer(int id, Connection& connection, const uint8_t* request, std::vector<uint8_t>& data);
  void Scsi(const uint8_t* request, std::vector<uint8_t>& data, uint8_t* answer, uint32_t* dataBack);
  // read(2) of `length` bytes at `position`: READ(10) of the blocks under them; an errno.
  int ReadBytes(uint64_t position, uint32_t length, std::vector<uint8_t>& data, uint32_t* dataBack);
  int64_t DiscBytes();
  void LogCommand(const uint8_t* request, const uint8_t* dataOut, uint32_t length, const qm_scsi_outcome& outcome);
  int Lock(int id, const uint8_t* request, uint8_t* answer);
  // HELLO: 0, or EBUSY when the drive is held so that this open cannot be.
  int Open(int id, uint8_t kind, bool exclusive);
  void ReleaseLocks(int id);
  bool Execute(const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, uint8_t* data, uint32_t length,
               uint32_t timeoutSeconds, qm_scsi_outcome* outcome);
  // A data-in command of the server's own that ended GOOD.
  bool Good(const uint8_t* cdb, uint8_t cdbLength, uint8_t* data, uint32_t length);

  vdrive::VirtualRecorder& recorder_;
  std::string path_;
  int listenFd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;  // connections_, threads_, locks_, openings_
  std::map<int, int> connections_;  // id -> fd
  std::vector<std::thread> threads_;
  Locks locks_;
  std::map<int, Opening> openings_;  // connection id -> how it opened the drive
  int nextId_ = 1;
  bool stopping_ = false;
  std::FILE* log_ = nullptr;
};

}  // namespace qm::qmvr

#endif
