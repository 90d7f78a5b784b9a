// No exception crosses the C boundary: with the N-th allocation of the host's thread
// failing, every operation of a whole Video-CD recording answers its own success or
// failure value, called through the tables as a C host calls them; and once allocations
// succeed again, the same objects record the disc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "tests/support/stack.h"

namespace {

// Allocations of this thread left before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;
thread_local long allocationsSeen = 0;

void* Allocate(std::size_t size) {
  ++allocationsSeen;
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    return nullptr;
  }
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The whole process's allocation functions (the package resolves them here too).
void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Not inlined: where GCC sees a new-expression matched with free() it warns of a mismatch.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using qm::CdBurnJobInterface;
using qm::testing::Stack;

// Slots of the CD job's table, as a host written in C calls them.
constexpr int kPrepare = 5, kAddFile = 6, kBurn = 7;

template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

bool Progress(std::int32_t, std::int32_t) { return true; }

struct Outcome {
  bool prepared = false;
  bool added = false;
  std::uint32_t burned = 0;
  bool escaped = false;  // an exception reached the caller
};

Outcome Record(void* job, char letter, const std::string& file) {
  Outcome outcome;
  try {
    outcome.prepared = CallSlot<bool>(job, kPrepare, static_cast<std::uint32_t>(letter), &Progress);
    outcome.added = outcome.prepared && CallSlot<bool>(job, kAddFile, file.c_str());
    if (outcome.added) outcome.burned = CallSlot<std::uint32_t>(job, kBurn, false, 0u, 0u, false, true);
  } catch (...) {
    outcome.escaped = true;
  }
  return outcome;
}

TEST(CBoundary, AFailedAllocationBecomesTheOperationsFailureValue) {
  if (!qm::testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string stream = qm::testing::MakeStream("ntsc-vcd", 0.5, "boundary.mpg");
  ASSERT_FALSE(stream.empty());

  // How many allocations a recording makes on this thread.
  long total = 0;
  {
    Stack stack(qm::vdrive::NewDisc(qm::vdrive::Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    void* job = stack.Host().CreateObject(QM_CLASS_CD_BURN_JOB);
    ASSERT_NE(job, nullptr);
    allocationsSeen = 0;
    Outcome clean = Record(job, stack.Letter(), stream);
    total = allocationsSeen;
    EXPECT_EQ(clean.burned, qm::kBurnSucceeded);
    static_cast<qm::ComponentBase*>(job)->Release();
  }
  ASSERT_GT(total, 0) << "the package's allocations do not reach this test's operator new";

  // Fail each of the first allocations, then spread over the rest.
  std::vector<long> failing;
  for (long n = 0; n < total; n += n < 40 ? 1 : total / 40 + 1) failing.push_back(n);
  for (long n : failing) {
    Stack stack(qm::vdrive::NewDisc(qm::vdrive::Medium::CdR));
    ASSERT_TRUE(stack.Ready());
    void* job = stack.Host().CreateObject(QM_CLASS_CD_BURN_JOB);
    ASSERT_NE(job, nullptr);
    allocationsBeforeFailure = n;
    Outcome failed = Record(job, stack.Letter(), stream);
    allocationsBeforeFailure = -1;
    EXPECT_FALSE(failed.escaped) << "allocation " << n;
    if (failed.added) {
      EXPECT_TRUE(failed.burned == qm::kBurnSucceeded || failed.burned == qm::kBurnFirstTrackFailed ||
                  failed.burned == qm::kBurnMpegTrackFailed || failed.burned == qm::kBurnRecorderNotReady)
          << "allocation " << n << ": result " << failed.burned;
    }
    // The recorder keeps the disc a failed recording left; a new blank one takes the retry.
    ASSERT_TRUE(stack.Recorder().Load(qm::vdrive::NewDisc(qm::vdrive::Medium::CdR)).ok);
    Outcome retried = Record(job, stack.Letter(), stream);
    EXPECT_EQ(retried.burned, qm::kBurnSucceeded) << "after allocation " << n << " failed";
    static_cast<qm::ComponentBase*>(job)->Release();
  }
}

}  // namespace
