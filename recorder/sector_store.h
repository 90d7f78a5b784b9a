// The file a disc lives in: a header region holding the disc's state as text, followed by
// one fixed-size slot per block. Unwritten slots are holes of a sparse file, so a disc
// costs disk space for what was recorded only, and memory for none of it.
#ifndef QM_RECORDER_SECTOR_STORE_H
#define QM_RECORDER_SECTOR_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "recorder/virtual_recorder.h"

namespace qm::recorder {

class SectorStore {
 public:
  // The header region: the magic line, the state text, a terminating zero byte.
  static constexpr uint64_t kHeaderBytes = 64 * 1024;

  SectorStore() = default;
  ~SectorStore();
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

  void SetSlotBytes(uint32_t bytes) { slotBytes_ = bytes; }
  uint32_t SlotBytes() const { return slotBytes_; }

  Result WriteState(const std::string& stateText);
  Result Write(uint32_t firstSlot, const uint8_t* data, size_t slots);
  // Slots never written read as zeros.
  Result Read(uint32_t firstSlot, uint8_t* data, size_t slots) const;
  // Drops every slot (a blanked or formatted disc).
  Result Erase();

 private:
  int fd_ = -1;
  std::string path_;
  uint32_t slotBytes_ = 2048;
};

}  // namespace qm::recorder

#endif
