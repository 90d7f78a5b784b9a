// The file a disc lives in: a header region holding the disc's state as text, followed by
// one fixed-size slot per block. Unwritten slots are holes of a sparse file, so a disc
// costs disk space for what was recorded only, and memory for none of it.
//
// Writes go through a write cache of fixed size (write_behind.h) that gathers runs of
// consecutive slots; whatever reads the file, its state or a copy, writes the cache out
// first.
//
// A new disc's store also keeps an image file beside it, unnamed: the slots alone, each at
// slot * SlotBytes(), written with them. A disc recorded and then exported once (the usual
// road) gets its image by filling in the gaps and giving that file a name, instead of a
// copy of everything recorded; its disc space is what the copy would have taken.
#ifndef QM_RECORDER_SECTOR_STORE_H
#define QM_RECORDER_SECTOR_STORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recorder/virtual_recorder.h"
#include "recorder/write_behind.h"

namespace qm::recorder {

// pwrite until every byte is written; false on an error (errno tells which).
bool WriteFully(int fd, const uint8_t* data, size_t length, uint64_t offset);

class SectorStore {
 public:
  // The header region: the magic line, the state text, a terminating zero byte. A whole
  // number of pages, so that slot offsets keep the alignment they have in an image file.
  static constexpr uint64_t kHeaderBytes = 64 * 1024;

  SectorStore();
  ~SectorStore();  // writes what the cache holds, then closes
  SectorStore(SectorStore&& other) noexcept;
  SectorStore& operator=(SectorStore&& other) noexcept;
  SectorStore(const SectorStore&) = delete;
  SectorStore& operator=(const SectorStore&) = delete;

  // A new state file (refused when the path exists), an existing one, or an unnamed
  // temporary file that disappears when closed.
  Result Create(const std::string& path);
  Result Open(const std::string& path, std::string* stateText);
  Result CreateTemporary();
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  bool Named() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // Set on a new store, before anything is written: the slot size, and what completes the
  // slots (the sectors' EDC and parity) before they go to the file.
  void SetSlotBytes(uint32_t bytes) { slotBytes_ = bytes; }
  uint32_t SlotBytes() const { return slotBytes_; }
  void SetFinisher(WriteBehind::Finisher finisher) { finisher_ = finisher; }

  // Writes the cache out first: the state never describes slots the file lacks.
  Result WriteState(const std::string& stateText);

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
  // where it can. The copy stops at the end of this file: *copied tells how many whole
  // slots arrived.
  Result CopySlots(uint32_t firstSlot, size_t slots, int toFd, uint64_t offset, size_t* copied);
  // Drops every slot (a blanked or formatted disc).
  Result Erase();

  // The image file, holding every slot written since the store was made, or -1 when there
  // is none (a reopened disc, a file system without unnamed files, a write it missed). Writes
  // the cache out first.
  int ImageFd();
  // Names the image file `path` (replacing what is there) and stops keeping it. On failure
  // it is given up all the same.
  Result AdoptImage(const std::string& path);
  void DropImage();

 private:
  uint64_t OffsetOf(uint32_t slot) const { return kHeaderBytes + static_cast<uint64_t>(slot) * slotBytes_; }
  Result CopyThroughMemory(uint64_t from, uint64_t length, int toFd, uint64_t offset, uint64_t* done);
  void OpenImage(const std::string& folder);

  int fd_ = -1;
  std::string path_;
  uint32_t slotBytes_ = 2048;
  WriteBehind::Finisher finisher_ = nullptr;
  std::unique_ptr<WriteBehind> cache_;  // made at the first write
  int imageFd_ = -1;
};

}  // namespace qm::recorder

#endif
