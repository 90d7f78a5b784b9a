// Real optical drives on Linux: each /dev/srN is one device whose commands go through the
// SG_IO request of the SCSI generic driver. The system calls are injectable so that the
// translation can be tested without a drive.
#ifndef QM_PLATFORM_SG_DEVICE_H
#define QM_PLATFORM_SG_DEVICE_H

#include <memory>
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
  // Takes over `fd` (closed by the destructor). The address comes from the driver's
  // SCSI_IOCTL_GET_IDLUN, 0/0/0/0 when it has none.
  SgDevice(int fd, bool writable, std::string path, const SgSystemCalls& calls);
  ~SgDevice();
  SgDevice(const SgDevice&) = delete;
  SgDevice& operator=(const SgDevice&) = delete;

  // Opens the path for reading and writing, else for reading only; null when neither works.
  static std::unique_ptr<SgDevice> Open(const std::string& path, const SgSystemCalls& calls);

  qm_device* Device() { return &embedded_.base; }
  bool Writable() const { return writable_; }
  // What an SG device allows: opens for writing only when it was opened for writing.
  static const qm_device_access* Access();

  // One command through SG_IO: 0 when it reached the drive (status, sense and residual in
  // `outcome`), -1 when the driver or the adapter could not deliver it.
  int Execute(const qm_scsi_command& command, qm_scsi_outcome& outcome);

 private:
  struct Embedded {
    qm_device base;
    SgDevice* owner;
  };
  static int ExecuteEntry(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome);
  static const qm_device_ops kOps;
  void ReadAddress();

  Embedded embedded_;
  int fd_;
  bool writable_;
  std::string path_;
  SgSystemCalls calls_;
};

// The optical drive device names of `directory` ("sr0", "sr1", ... in numeric order).
std::vector<std::string> OpticalDriveNames(const std::string& directory);
// Opens each optical drive of `directory` in that order; the ones that cannot be opened
// are left out.
std::vector<std::unique_ptr<SgDevice>> OpenOpticalDrives(const std::string& directory, const SgSystemCalls& calls);

}  // namespace qm::platform

#endif
