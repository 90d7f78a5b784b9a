// Real optical drives on Linux: each /dev/srN is one device whose commands go through the
// SG_IO request of the SCSI generic driver. The system calls are injectable so that the
// translation can be tested without a drive.
//
// A drive is open only while a handle of it is ("\\.\X:"), never for the life of the
// process, and held for this process alone (an exclusive open, as the sr and sg drivers
// offer it and burning programs take it) only from the first command that does more than
// read (platform/command_access.h) until its last handle closes: finding and listing the
// drives, or reading what they hold, never keeps another program from recording.
#ifndef QM_PLATFORM_SG_DEVICE_H
#define QM_PLATFORM_SG_DEVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/device.h"
#include "platform/win_types.h"

namespace qm::platform {

struct SgSystemCalls {
  int (*open)(const char* path, int flags);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*close)(int fd);
};

const SgSystemCalls& RealSgSystemCalls();

class SgDevice {
 public:
  // The drive at `path`, closed. Its address comes from the driver's SCSI_IOCTL_GET_IDLUN when
  // it is found (Find), 0/0/0/0 otherwise.
  SgDevice(std::string path, const SgSystemCalls& calls);
  ~SgDevice();
  SgDevice(const SgDevice&) = delete;
  SgDevice& operator=(const SgDevice&) = delete;

  // Opens the drive for reading (which any drive that is there allows, also one another
  // program holds), reads its address and closes it again; null when it cannot be opened.
  static std::unique_ptr<SgDevice> Find(const std::string& path, const SgSystemCalls& calls);

  qm_device* Device() { return &embedded_.base; }
  // What an SG device allows: a handle opens the drive when it is the first (for reading
  // and writing when the handle is for writing, else for reading only); the last one that
  // closes closes the drive, and lets go of it if this process held it.
  static const qm_device_access* Access();
  bool OpenHandle(bool readWrite);
  void CloseHandle();

  // One command through SG_IO: 0 when it reached the drive (status, sense and residual in
  // `outcome`), -1 when the driver or the adapter could not deliver it, also when it does more
  // than read and the drive cannot be held for this process because another program holds it.
  int Execute(const qm_scsi_command& command, qm_scsi_outcome& outcome);

  // Whether this process holds the drive for itself now.
  bool Held();
  // Whether another program holds the drive for itself: asked by trying to hold it, and
  // letting go at once unless a handle of this process is open and wants it.
  bool HeldElsewhere();

 private:
  struct Embedded {
    qm_device base;
    SgDevice* owner;
  };
  static int ExecuteEntry(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome);
  static const qm_device_ops kOps;
  void ReadAddress(int fd);
  // Called with the lock held. False (errno EBUSY when another program holds it) when the
  // drive cannot be held.
  bool Hold();

  Embedded embedded_;
  std::string path_;
  SgSystemCalls calls_;
  std::mutex lock_;  // what follows; commands of several threads go one at a time
  int fd_ = -1;
  bool writable_ = false;   // fd_ is open for writing
  bool held_ = false;       // fd_ is an exclusive open
  int handles_ = 0;
};

// The optical drive device names of `directory` ("sr0", "sr1", ... in numeric order).
std::vector<std::string> OpticalDriveNames(const std::string& directory);
// Finds each optical drive of `directory` in that order; the ones that cannot be opened are
// left out.
std::vector<std::unique_ptr<SgDevice>> FindOpticalDrives(const std::string& directory, const SgSystemCalls& calls);

// The program that has `device` open, as the process folders of `proc` show it: "NAME, pid
// N" of the first such process other than this one, "" when none shows (the folders of other
// users' processes are closed to us).
std::string ProgramHolding(const std::string& device, const std::string& proc = "/proc");

}  // namespace qm::platform

#endif
