// What a recording writes, checked before anything is written and before a recorder is
// touched: no output replaces a source or another file. Each check names the file, says
// what to do on standard error and leaves the exit status to the caller (2).
//
// An output is refused when it is a source (the same file by device and inode, however it
// is named), when it lies inside a folder being recorded, or when a file of that name is
// there that is not part of a virtual disc made by qmburn (the disc's state file beside it
// names it) or, for --copy, not a metadata image. A link the user named as an output stands
// for its target; a link under a name the user did not give (the bin beside OUT.cue, the
// state) is refused.
#ifndef QM_CLI_OUTPUT_CHECKS_H
#define QM_CLI_OUTPUT_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qm::cli {

// The file the user's output path names: its target when it is a link (followed to the
// end; the target need not exist yet), else the path as given.
std::string NamedOutput(const std::string& path);

// The Video-CD's image OUT.cue (as NamedOutput gives it; `named`: the user gave it), its bin
// and its state, against the MPEG files recorded. Also refuses names a cue sheet cannot
// hold (a '"' or a line break).
bool VcdOutputsUsable(const std::string& cue, bool named, const std::vector<std::string>& sources);

// The DVD's image OUT.iso with its state ("" when nothing is recorded onto a virtual disc;
// `named`: the user gave it) and the metadata copy ("" for none), against the folder given
// and its VIDEO_TS folder and every file in them. The copy may not be any of the disc's
// own files.
bool DvdOutputsUsable(const std::string& iso, bool named, const std::string& copy, const std::string& folder,
                      const std::string& videoTs);

// The copy can be written: its folder exists and takes new files, and has room for `bytes`
// (and for `isoBytes` more when the disc image goes to the same file system). Sets
// *status to the exit status otherwise.
bool CopyWritable(const std::string& copy, std::uint64_t bytes, const std::string& iso, std::uint64_t isoBytes,
                  int* status);

}  // namespace qm::cli

#endif
