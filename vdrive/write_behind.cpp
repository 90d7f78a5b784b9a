#include "vdrive/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "vdrive/sector_store.h"

namespace qm::vdrive {
namespace {

constexpr size_t kPageBytes = 4096;

}  // namespace

void WriteBehind::FreeAligned::operator()(uint8_t* buffer) const { std::free(buffer); }

Result WriteBehind::Make(int fd, std::string path, uint32_t slotBytes, Finisher finish,
                         std::unique_ptr<WriteBehind>* made) {
  std::unique_ptr<WriteBehind> cache(new WriteBehind(fd, std::move(path), slotBytes, finish));
  for (auto& buffer : cache->buffers_) {
    // Page-aligned: the kernel copies aligned buffers into the page cache much faster.
    buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kBufferBytes)));
    if (!buffer) return Result::Failure("no memory for the recorder's write cache");
  }
  cache->filling_.data = cache->buffers_[0].get();
  cache->handed_.data = cache->buffers_[1].get();
  try {
    cache->thread_ = std::thread(&WriteBehind::Loop, cache.get());
  } catch (const std::system_error&) {
    // Without a thread of its own the cache still gathers runs; the caller writes them.
  }
  *made = std::move(cache);
  return Result::Ok();
}

WriteBehind::WriteBehind(int fd, std::string path, uint32_t slotBytes, Finisher finish)
    : fd_(fd), path_(std::move(path)), slotBytes_(slotBytes), finish_(finish) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result WriteBehind::Stage(uint32_t firstSlot, size_t slots, uint8_t** room) {
  if (slots > CapacitySlots()) return Result::Failure("too many slots staged at once");
  bool follows = firstSlot == filling_.first + filling_.slots;
  if (filling_.slots > 0 && (!follows || filling_.slots + slots > CapacitySlots()))
    if (Result handed = HandOver(); !handed) return handed;
  if (filling_.slots == 0) filling_.first = firstSlot;
  *room = filling_.data + filling_.slots * slotBytes_;
  filling_.slots += slots;
  return Result::Ok();
}

void WriteBehind::Unstage(uint32_t firstSlot) {
  if (firstSlot < filling_.first) firstSlot = filling_.first;
  if (firstSlot < filling_.first + filling_.slots) filling_.slots = firstSlot - filling_.first;
}

Result WriteBehind::Flush() {
  if (filling_.slots > 0)
    if (Result handed = HandOver(); !handed) return handed;
  return AwaitHanded();
}

void WriteBehind::Drop() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return handedState_ != Handed::Queued; });
  handedState_ = Handed::Written;
  filling_.slots = 0;
}

Result WriteBehind::HandOver() {
  if (Result written = AwaitHanded(); !written) return written;
  // The handed run's buffer is free: the gathered run goes there, gathering goes on in it.
  Run next{handed_.data, 0, 0};
  handed_ = filling_;
  filling_ = next;
  if (!thread_.joinable()) {
    Result written = WriteRun(handed_);
    std::lock_guard<std::mutex> lock(mutex_);
    handedState_ = written ? Handed::Written : Handed::Failed;
    return written;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handedState_ = Handed::Queued;
  }
  changed_.notify_all();
  return Result::Ok();
}

Result WriteBehind::AwaitHanded() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return handedState_ != Handed::Queued; });
  if (handedState_ == Handed::Written) return Result::Ok();
  // The thread waits for the next run: the failed one is this thread's to try again.
  lock.unlock();
  Result written = WriteRun(handed_);
  lock.lock();
  if (written) handedState_ = Handed::Written;
  return written;
}

namespace {

// Allocating a run's blocks in one go costs less than one allocation per page written, and
// tells of a full file system before anything is written. The file's size grows with the
// writes alone, so that it tells how far a killed recording got.
bool AllocateAndWrite(int fd, const uint8_t* data, size_t bytes, uint64_t offset) {
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes)) != 0 &&
      errno == ENOSPC)
    return false;
  return WriteFully(fd, data, bytes, offset);
}

}  // namespace

Result WriteBehind::WriteRun(const Run& run) {
  if (run.slots == 0) return Result::Ok();
  if (finish_) finish_(run.data, run.first, run.slots);
  size_t bytes = run.slots * slotBytes_;
  uint64_t offset = static_cast<uint64_t>(run.first) * slotBytes_;
  if (!AllocateAndWrite(fd_, run.data, bytes, offset))
    return Result::Failure("cannot write " + path_ + ": " + std::strerror(errno));
  return Result::Ok();
}

void WriteBehind::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || handedState_ == Handed::Queued; });
    if (handedState_ != Handed::Queued) return;  // stopping, with nothing to write
    lock.unlock();
    Result written = WriteRun(handed_);
    lock.lock();
    handedState_ = written ? Handed::Written : Handed::Failed;
    changed_.notify_all();
  }
}

}  // namespace qm::vdrive
