// SectorWriter and the retry rules it shares with closing the session.
#include "drives/sector_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/win.h"

namespace qm {
namespace {

// A drive that is becoming ready is asked again every 100 ms, as the readiness waits do.
constexpr win::DWORD kNotReadyPollMs = 100;

// A wait for the recorder's buffer that sees it neither drain nor empty gives up after this
// many one-millisecond polls (a minute).
constexpr int kMaxBufferPolls = 60000;

// WRITE (10) carries its transfer length in 16 bits.
constexpr std::uint32_t kMaxWrite10Blocks = 0xFFFF;

std::string Why(bool haveSense, const Sense& sense) {
  return haveSense ? "sense " + DescribeSense(sense) : "no sense data";
}

// Waits until the drive's buffer holds less than half of `bufferBytes`. True when the wait
// saw the buffer empty or unreadable, or gave up: a failure after it is final.
bool WaitForBuffer(const RepeatedCommand& command, std::int32_t bufferBytes) {
  if (command.bufferLevel == nullptr) return true;
  const std::int32_t half = bufferBytes / 2;
  for (int polls = 0; polls < kMaxBufferPolls; ++polls) {
    win::Sleep(1);
    const std::int32_t level = command.bufferLevel(command.context);
    if (level <= 0) return true;  // empty, or the reading failed (−1)
    if (level < half) return false;
  }
  return true;
}

// The drive manager's write of one transfer, as a RepeatedCommand.
struct WriteCommand {
  DriveManagerInterface* drives;
  std::uint32_t sector;
  std::uint32_t count;
  const std::uint8_t* data;
  std::uint32_t blockSize;

  static bool Send(void* self) {
    auto* write = static_cast<WriteCommand*>(self);
    return write->drives->WriteSectors(write->sector, write->count, write->data, write->blockSize);
  }
  static bool LastSense(void* self, Sense* sense) {
    return static_cast<WriteCommand*>(self)->drives->GetLastSense(&sense->key);
  }
  static std::int32_t BufferLevel(void* self) { return static_cast<WriteCommand*>(self)->drives->GetBufferBytesInUse(); }
};

static_assert(offsetof(Sense, asc) == 1 && offsetof(Sense, ascq) == 2, "GetLastSense fills three bytes in order");

}  // namespace

CommandEnd RepeatCommand(const RepeatedCommand& command, const RetryRules& rules, std::int32_t bufferBytes,
                         const WaitingCallback& waiting, std::string* failure) {
  failure->clear();
  std::uint32_t attempts = 0;
  bool lastChance = false;  // the buffer was seen empty: the next failure is final
  std::uint32_t waitedMs = 0;  // in polls that found the drive not ready
  for (;;) {
    if (command.send(command.context)) return CommandEnd::kDone;
    Sense sense{};
    const bool haveSense = command.lastSense != nullptr && command.lastSense(command.context, &sense);
    const SenseVerdict verdict = haveSense ? JudgeSense(sense) : SenseVerdict::kRetry;
    if (verdict == SenseVerdict::kFail) {
      *failure = "the drive refused it with " + Why(haveSense, sense);
      return CommandEnd::kFailed;
    }
    if (verdict == SenseVerdict::kWait) {
      if (waitedMs >= kBecomingReadyLimitMs) {
        *failure = "the drive was still not ready after " + std::to_string(kBecomingReadyLimitMs / 60000) +
                   " minutes (" + Why(haveSense, sense) + ")";
        return CommandEnd::kFailed;
      }
      win::Sleep(kNotReadyPollMs);
      waitedMs += kNotReadyPollMs;
      if (waiting.keepWaiting != nullptr && !waiting.keepWaiting(waiting.context, waiting.sector))
        return CommandEnd::kStopped;
      continue;
    }
    ++attempts;
    if (rules.untilBufferDrains) {
      if (lastChance) {
        *failure = "it failed again once the drive's buffer had drained (" + Why(haveSense, sense) + ")";
        return CommandEnd::kFailed;
      }
      lastChance = WaitForBuffer(command, bufferBytes);
      continue;
    }
    if (attempts >= rules.attempts) {
      *failure = "it failed " + std::to_string(attempts) + " times (" + Why(haveSense, sense) + ")";
      return CommandEnd::kFailed;
    }
    if (attempts > 1 || !rules.firstRetryAtOnce) win::Sleep(rules.pauseMs);
  }
}

void SectorWriter::SetKeepWaiting(KeepWaitingForDrive keepWaiting, void* context) {
  waiting_.keepWaiting = keepWaiting;
  waiting_.context = context;
}

void SectorWriter::GatherEccBlocks(bool on) {
  gather_ = on;
  gatheredCount_ = 0;
}

bool SectorWriter::Write(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data,
                         std::uint32_t blockSize) {
  if (!gather_) return Send(sector, count, data, blockSize);
  if (blockSize != kDvdSectorBytes) return false;
  if (gatheredCount_ == 0) gatherStart_ = sector;
  // Blocks start at multiples of 16, and the writes follow one another.
  if (gatherStart_ % kEccBlockSectors != 0 || sector != gatherStart_ + gatheredCount_) return false;
  while (count > 0) {
    const std::uint32_t take = std::min(count, kGatherSectors - gatheredCount_);
    std::memcpy(gathered_ + std::size_t{gatheredCount_} * kDvdSectorBytes, data, std::size_t{take} * kDvdSectorBytes);
    gatheredCount_ += take;
    data += std::size_t{take} * kDvdSectorBytes;
    count -= take;
    if (gatheredCount_ == kGatherSectors) {
      if (!Send(gatherStart_, kGatherSectors, gathered_, kDvdSectorBytes)) return false;
      gatherStart_ += kGatherSectors;
      gatheredCount_ = 0;
    }
  }
  return true;
}

bool SectorWriter::Flush() {
  if (!gather_ || gatheredCount_ == 0) return true;
  const std::uint32_t whole = (gatheredCount_ + kEccBlockSectors - 1) / kEccBlockSectors * kEccBlockSectors;
  std::memset(gathered_ + std::size_t{gatheredCount_} * kDvdSectorBytes, 0,
              std::size_t{whole - gatheredCount_} * kDvdSectorBytes);
  gatheredCount_ = 0;
  return Send(gatherStart_, whole, gathered_, kDvdSectorBytes);
}

bool SectorWriter::WriteDvdSectors(void* writer, std::uint32_t sector, const std::uint8_t* data,
                                   std::uint32_t count) {
  return static_cast<SectorWriter*>(writer)->Write(sector, count, data, kDvdSectorBytes);
}

bool SectorWriter::Send(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data,
                        std::uint32_t blockSize) {
  failure_.clear();
  stopped_ = false;
  if (drives_ == nullptr) return false;
  while (count > 0) {
    const std::uint32_t transfer = std::min(count, kMaxWrite10Blocks);
    if (!SendTransfer(sector, transfer, data, blockSize)) return false;
    sector += transfer;
    count -= transfer;
    data += std::size_t{transfer} * blockSize;
  }
  return true;
}

bool SectorWriter::SendTransfer(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data,
                                std::uint32_t blockSize) {
  WriteCommand write{drives_, sector, count, data, blockSize};
  const RepeatedCommand command{WriteCommand::Send, WriteCommand::LastSense,
                                rules_.untilBufferDrains ? WriteCommand::BufferLevel : nullptr, &write};
  WaitingCallback waiting = waiting_;
  waiting.sector = sector;
  switch (RepeatCommand(command, rules_, bufferBytes_, waiting, &failure_)) {
    case CommandEnd::kDone:
      return true;
    case CommandEnd::kStopped:
      failure_.clear();
      stopped_ = true;
      return false;
    case CommandEnd::kFailed:
      ReportFailure(sector, count);
      return false;
  }
  return false;
}

void SectorWriter::ReportFailure(std::uint32_t sector, std::uint32_t count) {
  char where[64];
  if (count == 1)
    std::snprintf(where, sizeof where, "Sector %u was not written: ", sector);
  else
    std::snprintf(where, sizeof where, "Sectors %u to %u were not written: ", sector, sector + count - 1);
  failure_ = where + failure_;
  win::MessageBoxA(nullptr, failure_.c_str(), "error", win::MB_OK);
}

}  // namespace qm
