// How a virtual disc's files are named, for every program that makes or opens one (qmburn
// and qmvr alike): the disc X is its state X.qmvr with its image beside it, X.bin for a CD
// (with the cue sheet X.cue that qmburn keeps) and X.iso for a DVD. A user names the disc
// by its image or by its state; either leads to the same files.
#ifndef QM_VDRIVE_DISC_FILES_H
#define QM_VDRIVE_DISC_FILES_H

#include <string>

namespace qm::vdrive {

// Whether `name` ends as a disc's image or cue sheet does: .cue, .bin or .iso, in any case.
bool NamesDiscImage(const std::string& name);

// The state of the disc named `name`. X.qmvr names the state itself. The image X.cue or
// X.bin (a CD) and X.iso (a DVD) have the state X.qmvr, unless a state of their own is
// there, X.cue.qmvr or X.iso.qmvr, or X.qmvr is another disc's: a CD and a DVD recorded
// under one name (./disc.cue, then ./disc.iso) keep a state each, the second its own. A
// DVD recorded by an earlier qmburn has its own, X.iso.qmvr, too. Any other name gets
// .qmvr added.
std::string StatePathFor(const std::string& name);

// The image a CD's cue sheet X.cue names: X.bin.
std::string BinPathFor(const std::string& cuePath);

}  // namespace qm::vdrive

#endif
