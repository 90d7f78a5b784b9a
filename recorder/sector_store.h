// The file a disc lives in: a header region holding the disc's state as text, followed by
// one fixed-size slot per block. Unwritten slots are holes of a sparse file, so a disc
// costs disk space for what was recorded only, and memory for none of it.
//
// Writes are gathered in a write-behind buffer of fixed size, as a drive's cache gathers
// them: a run of consecutive slots goes to the file in one large write when the next slots
// do not follow it, when it is full, or before anything needs the file itself (the state,
// a copy, closing). Reads see the buffered slots as if they were in the file.
#ifndef QM_RECORDER_SECTOR_STORE_H
#define QM_RECORDER_SECTOR_STORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recorder/virtual_recorder.h"

namespace qm::recorder {

// pwrite until every byte is written; false on an error (errno tells which).
bool WriteFully(int fd, const uint8_t* data, size_t length, uint64_t offset);

class SectorStore {
 public:
  // The header region: the magic line, the state text, a terminating zero byte. A whole
  // number of pages, so that slot offsets keep the alignment they have in an image file.
  static constexpr uint64_t kHeaderBytes = 64 * 1024;
  // The write-behind buffer: large writes are several times cheaper than one per command.
  static constexpr size_t kWriteBehindBytes = 1024 * 1024;

  SectorStore();
  ~SectorStore();  // writes what it holds, then closes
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

  // Set while nothing is buffered (a new disc).
  void SetSlotBytes(uint32_t bytes) { slotBytes_ = bytes; }
  uint32_t SlotBytes() const { return slotBytes_; }

  // Writes what is buffered first: the state never describes slots the file lacks.
  Result WriteState(const std::string& stateText);

  // The most slots one Stage call takes.
  size_t StagingSlots() const { return kWriteBehindBytes / slotBytes_; }
  // Room in the write-behind buffer for `slots` slots from `firstSlot` (at most
  // StagingSlots()), which the caller fills before the store is used again. What the buffer
  // holds goes to the file first when the new slots do not follow it or do not fit; when
  // that fails, it stays buffered and nothing is staged.
  Result Stage(uint32_t firstSlot, size_t slots, uint8_t** room);
  // Forgets buffered slots from `firstSlot` on (a command that failed half-way).
  void Unstage(uint32_t firstSlot);
  // Writes the buffered slots to the file; on failure they stay buffered.
  Result Flush();

  // Slots never written read as zeros.
  Result Read(uint32_t firstSlot, uint8_t* data, size_t slots) const;
  // Copies `slots` slots from `firstSlot` into another file at `offset`, inside the kernel
  // where it can. The copy stops at the end of this file: *copied tells how many whole
  // slots arrived.
  Result CopySlots(uint32_t firstSlot, size_t slots, int toFd, uint64_t offset, size_t* copied);
  // Drops every slot (a blanked or formatted disc).
  Result Erase();

 private:
  struct FreeAligned {
    void operator()(uint8_t* buffer) const;
  };

  uint64_t OffsetOf(uint32_t slot) const { return kHeaderBytes + static_cast<uint64_t>(slot) * slotBytes_; }
  Result CopyThroughBuffer(uint64_t from, uint64_t length, int toFd, uint64_t offset, uint64_t* done);
  Result AllocateBuffer();

  int fd_ = -1;
  std::string path_;
  uint32_t slotBytes_ = 2048;
  // The buffered run: `stagedSlots_` slots from `stagedFirst_`.
  std::unique_ptr<uint8_t, FreeAligned> buffer_;
  uint32_t stagedFirst_ = 0;
  size_t stagedSlots_ = 0;
};

}  // namespace qm::recorder

#endif
