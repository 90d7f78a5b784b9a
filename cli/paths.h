// What qmburn checks of the files it is named before anything is recorded, and the paths
// it hands the package. Each check says what is wrong on standard error.
#ifndef QM_CLI_PATHS_H
#define QM_CLI_PATHS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/job_folder.h"

namespace qm::cli {

// Every source is a file that can be read: a regular file or a block device. A FIFO, a
// socket or a character device would never end or never start; a folder is no stream.
bool SourcesReadable(const std::vector<std::string>& files);

// The files a recording onto a virtual disc writes (the cue sheet, its bin and the disc's
// state) can be written, before anything is: none of them is a folder, their folder
// exists and takes new files, and its file system has room for `bytes`. Otherwise sets
// *status to the exit status.
bool ImageWritable(const std::string& cuePath, std::uint64_t bytes, int* status);
// The same for a DVD's image (OUT.iso and its state).
bool IsoWritable(const std::string& isoPath, std::uint64_t bytes, int* status);

// A folder of this run's own (mode 0700) where the package's jobs make their working
// folders (qm_set_work_folder): nothing of a run lies beside the program, and the run finds
// the first track's image there. In the temporary folder ($TMPDIR, else /tmp); when that
// takes none, only in a folder of the user's own ($XDG_RUNTIME_DIR, the user's cache
// folder). Removed with what is left in it, and by a later run when this one was killed.
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  // False after saying why no folder could be made: the run is refused then.
  bool Made() const;
  // The first track's image the CD job made here, or "".
  std::string FirstTrackImage() const;
  // The folder, without a trailing separator; "" when none could be made.
  std::string Path() const;

 private:
  platform::HeldFolder folder_;
};

// Paths the package can hold: its file names are at most 259 bytes (a fixed field of its
// binary interface). A longer path is reached through a link with the same extension (the
// package tells raw-sector and ISO sources by it) in a folder of this run's own.
class PackagePaths {
 public:
  static constexpr std::size_t kLongest = 259;
  // The path to give the package for `path`; "" when no short one can be made.
  std::string For(const std::string& path);

 private:
  platform::JobFolder folder_;
  unsigned links_ = 0;
};

}  // namespace qm::cli

#endif
