// The files a disc lives in: a small state file holding the disc's layout as text, and an
// image file holding its sectors once, one fixed-size slot per block at block * slot size
// (a CD's as the raw 2352-byte sectors of a .bin, a DVD's as the 2048-byte sectors of an
// .iso), so that the image is the disc's export and costs no copy. Unwritten slots are
// holes of a sparse file: a disc costs disk space for what was recorded only, and memory
// for none of it. A CD may keep a cue sheet naming its image, rewritten with the layout.
//
// The state file is never written in place: each save writes it aside and renames it over
// the old one, and it carries the renames that complete it (the cue sheet written aside,
// a replacing disc's image), which the next open finishes when a run was killed half-way.
// So after a kill at any moment the state describes what the image and the cue sheet
// hold. Erasing is recorded the same way: an empty image is made aside and renamed into
// place by the save that describes the blank disc. A disc's files are held by one store at
// a time: a lock file beside the state refuses a second store (in this or another process)
// while the first holds them; a store that only reads shares it with other readers, takes
// no lock where none exists, and writes nothing at all.
//
// The disc's files are opened without following links and only when they are plain files
// (a FIFO or a device in their place is refused at once), so that a state never leads the
// store to read, cut or rewrite another file.
//
// Writes go through a write cache of fixed size (write_behind.h) that gathers runs of
// consecutive slots; whatever reads the image, its state or a copy, writes the cache out
// first.
#ifndef QM_VDRIVE_SECTOR_STORE_H
#define QM_VDRIVE_SECTOR_STORE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vdrive/virtual_recorder.h"
#include "vdrive/write_behind.h"

namespace qm::vdrive {

// pwrite until every byte is written; false on an error (errno tells which).
bool WriteFully(int fd, const uint8_t* data, size_t length, uint64_t offset);

// Creates a file beside `target` (its name with ".qm-" and six letters) that takes its
// place by a rename: exclusively, with the owner and mode of the file it replaces where
// they can be given, else as a new file of the user. -1 after setting errno.
int CreateAside(const std::string& target, std::string* aside);

// Where a new disc's image goes when none is named: the state's path with ".bin" (CD) or
// ".iso" (DVD) in place of ".qmvr".
std::string DefaultImagePath(const std::string& statePath, bool cd);

class SectorStore {
 public:
  SectorStore();
  ~SectorStore();  // writes what the cache holds, then closes and gives up the lock
  SectorStore(SectorStore&& other) noexcept;
  SectorStore& operator=(SectorStore&& other) noexcept;
  SectorStore(const SectorStore&) = delete;
  SectorStore& operator=(const SectorStore&) = delete;

  // A new disc: refused when the state or the image file exists. The caller writes the
  // first state.
  Result Create(const std::string& statePath, const std::string& imagePath);
  // A new disc that takes the place of the one at `statePath` (if any) at its first save:
  // until then nothing at these paths changes; the image is recorded aside. `cuePath`:
  // the cue sheet the disc keeps, or "".
  Result Replace(const std::string& statePath, const std::string& imagePath, const std::string& cuePath);
  // An existing disc: its layout text. Finishes the renames a killed save left undone; a
  // store opened read-only reads the disc as they will leave it, and changes nothing.
  Result Open(const std::string& statePath, std::string* layout, Access access = Access::ReadWrite);
  // An unnamed image in the temporary folder that disappears when closed; no state file.
  Result CreateTemporary();
  void Close();

  bool IsOpen() const { return imageFd_ >= 0; }
  bool Named() const { return !statePath_.empty(); }
  bool ReadOnly() const { return readOnly_; }
  // Not yet saved: the disc it replaces is still in place.
  bool Replacing() const { return !asideImage_.empty(); }
  const std::string& Path() const { return statePath_; }
  const std::string& ImagePath() const { return imagePath_; }
  const std::string& CuePath() const { return cuePath_; }
  // The cue sheet the next save writes beside the image ("" for none).
  void KeepCue(const std::string& cuePath) { cuePath_ = cuePath; }
  // Bytes the image file holds now (after the cache is written out).
  Result ImageBytes(uint64_t* bytes);
  // What the last failed write of the image or the state said, for a person.
  const std::string& LastError() const { return lastError_; }

  // Set on a new store, before anything is written: the slot size, and what completes the
  // slots (the sectors' EDC and parity) before they go to the file.
  void SetSlotBytes(uint32_t bytes) { slotBytes_ = bytes; }
  uint32_t SlotBytes() const { return slotBytes_; }
  void SetFinisher(WriteBehind::Finisher finisher) { finisher_ = finisher; }

  // Writes the cache out, then the layout and (when a cue path is kept) the cue sheet, ""
  // meaning none: the state never describes slots the image lacks.
  Result WriteState(const std::string& layout, const std::string& cueSheet);

  // The most slots one Stage call takes.
  size_t StagingSlots() const { return WriteBehind::kBufferBytes / slotBytes_; }
  // Room in the write cache for `slots` slots from `firstSlot` (at most StagingSlots()),
  // which the caller fills before the store is used again (WriteBehind::Stage).
  Result Stage(uint32_t firstSlot, size_t slots, uint8_t** room);
  // Forgets staged slots from `firstSlot` on (a command that failed half-way).
  void Unstage(uint32_t firstSlot);
  // Writes the cache out; on failure what could not be written stays in it.
  Result Flush();

  // Slots never written read as zeros.
  Result Read(uint32_t firstSlot, uint8_t* data, size_t slots);
  // Copies `slots` slots from `firstSlot` into another file at `offset`, inside the kernel
  // where it can. The copy stops at the end of the image: *copied tells how many whole
  // slots arrived.
  Result CopySlots(uint32_t firstSlot, size_t slots, int toFd, uint64_t offset, size_t* copied);
  // Drops every slot (a blanked or formatted disc). A saved disc's image is replaced by an
  // empty one at the next save, as a replacing disc's is; until then it stays in place.
  Result Erase();
  // After an erase whose save failed: the image before the erase again.
  void KeepEarlierImage();
  // Cuts the image to `bytes` (what a killed run wrote past the layout); kept when the
  // image cannot be written.
  void TrimImage(uint64_t bytes);
  // The image file, with the cache written out (-1 when that fails): an export to the
  // image's own path completes it in place.
  int ImageFd();

 private:
  Result CopyThroughMemory(uint64_t from, uint64_t length, int toFd, uint64_t offset, uint64_t* done);
  Result Fail(const std::string& message);
  Result TakeLock(const std::string& statePath, bool shared);
  // Opens the image a state names (`source`: where its bytes are now); refused unless it is
  // a plain file of the state's owner or of this user, with no other name when written.
  Result OpenImage(const std::string& source, uid_t stateOwner);
  void RemoveLeftovers() const;

  int imageFd_ = -1;
  int lockFd_ = -1;
  int earlierImageFd_ = -1;  // an erased disc's image until the save that replaces it
  bool readOnly_ = false;
  std::string statePath_;
  std::string imagePath_;
  std::string cuePath_;
  std::string asideImage_;  // a replacing disc's image until its first save
  std::string savedCue_;    // the cue sheet as last written
  std::string lastError_;
  uint32_t slotBytes_ = 2048;
  WriteBehind::Finisher finisher_ = nullptr;
  std::unique_ptr<WriteBehind> cache_;  // made at the first write
};

}  // namespace qm::vdrive

#endif
