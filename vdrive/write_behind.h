// The sector store's write cache, as a drive has one: consecutive slots are gathered in one
// buffer while the buffer before it is finished (the sectors' EDC and parity) and written
// to the file by a thread of its own, so that recording and writing overlap. Two buffers of
// fixed size, whatever the size of the disc.
#ifndef QM_VDRIVE_WRITE_BEHIND_H
#define QM_VDRIVE_WRITE_BEHIND_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vdrive/virtual_recorder.h"

namespace qm::vdrive {

class WriteBehind {
 public:
  // Completes `count` slots from `firstSlot` in place before they are written.
  using Finisher = std::function<void(uint8_t* slots, uint32_t firstSlot, size_t count)>;
  // Large writes are several times cheaper than one per command.
  static constexpr size_t kBufferBytes = 1024 * 1024;

  // Writes slot i to `fd` at i * slotBytes; the caller keeps it open.
  static Result Make(int fd, std::string path, uint32_t slotBytes, Finisher finish, std::unique_ptr<WriteBehind>* made);
  ~WriteBehind();  // stops the thread once its run is written; the rest is dropped
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  size_t CapacitySlots() const { return kBufferBytes / slotBytes_; }
  // Room for `slots` slots from `firstSlot` (at most CapacitySlots()), filled by the caller
  // before the next call. The run gathered so far is handed to the thread when the new slots
  // do not follow it or do not fit; that waits for the run handed before, and fails when that
  // one could not be written, not even once more (then nothing is staged, nothing dropped).
  Result Stage(uint32_t firstSlot, size_t slots, uint8_t** room);
  // Forgets gathered slots from `firstSlot` on (a command that failed half-way).
  void Unstage(uint32_t firstSlot);
  // Everything to the file; on failure what could not be written stays.
  Result Flush();
  // Forgets everything (an erased disc).
  void Drop();

 private:
  struct FreeAligned {
    void operator()(uint8_t* buffer) const;
  };
  struct Run {
    uint8_t* data = nullptr;
    uint32_t first = 0;
    size_t slots = 0;
  };
  enum class Handed : uint8_t { Written, Queued, Failed };

  WriteBehind(int fd, std::string path, uint32_t slotBytes, Finisher finish);
  Result HandOver();
  // Waits until the handed run is written; writes a failed one once more in this thread.
  Result AwaitHanded();
  Result WriteRun(const Run& run);
  void Loop();

  const int fd_;
  const std::string path_;
  const uint32_t slotBytes_;
  const Finisher finish_;
  std::unique_ptr<uint8_t, FreeAligned> buffers_[2];
  Run filling_;  // the caller's
  Run handed_;   // the thread's while Queued
  std::mutex mutex_;
  std::condition_variable changed_;
  Handed handedState_ = Handed::Written;  // under mutex_
  bool stop_ = false;                     // under mutex_
  std::thread thread_;                    // none: runs are written by the caller
};

}  // namespace qm::vdrive

#endif
