// What every qmburn command starts from: the package loaded by the host framework, and
// when asked, a virtual recorder attached at a free letter.
#ifndef QM_CLI_SESSION_H
#define QM_CLI_SESSION_H

#include <memory>
#include <string>

#include "drives/drive_manager.h"
#include "host/host.h"
#include "vdrive/disc_files.h"
#include "vdrive/virtual_recorder.h"

namespace qm::cli {

// Exit statuses of qmburn besides a job's own result codes.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

class Session {
 public:
  Session() = default;
  ~Session();

  // Loads the package (libcore.so.1) from the library folder relative to the executable (or
  // libcore.so from the build tree's layout).
  bool LoadPackage(std::string* error);
  qm::host::Host& Host() { return host_; }

  // A new virtual recorder with a blank medium whose disc is the image `imagePath` (a CD's
  // cue sheet with its bin, or a DVD's .iso) and its state (StatePathFor): the image holds
  // the disc's sectors as they are recorded, and an earlier disc there stays as it is
  // until the recording starts writing, then is replaced. Attached at a free letter; the
  // clock becomes instant.
  bool AttachNewVirtualDisc(const std::string& imagePath, vdrive::Medium medium, std::string* error);
  // The virtual disc recorded earlier into `statePath`; read-only for a command that only
  // looks at it (nothing of its files changes then).
  bool AttachVirtualDisc(const std::string& statePath, vdrive::Access access, std::string* error);
  vdrive::VirtualRecorder* Virtual() { return virtual_.get(); }
  char VirtualLetter() const { return virtualLetter_; }

  // The drive manager with its drive list built; null when no drive is found.
  DriveManagerInterface* Drives();

 private:
  bool AttachVirtual(std::string* error);

  qm::host::Host host_;
  std::unique_ptr<vdrive::VirtualRecorder> virtual_;
  char virtualLetter_ = 0;
  DriveManagerInterface* drives_ = nullptr;
};

// The state file beside a disc image (OUT.cue or OUT.iso → OUT.qmvr, as qmvr names it) and
// a cue sheet's bin (OUT.bin).
using vdrive::BinPathFor;
using vdrive::StatePathFor;

// The medium a new disc at `imagePath` is recorded onto when none is named: that of the
// virtual disc recorded there before (erased or not) when the road can record it (`cd`:
// a CD-R or CD-RW, else a DVD), or `usual`. So a CD-RW stays a CD-RW from one recording to
// the next.
vdrive::Medium EarlierMediumOr(const std::string& imagePath, bool cd, vdrive::Medium usual);

}  // namespace qm::cli

#endif
