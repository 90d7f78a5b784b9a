// The sector writer's decisions, on a drive manager that refuses writes with scripted sense
// data: sense key, ASC and ASCQ in, wait, retry or fail out, by the rules of each job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/sector_writer.h"
#include "platform/control.h"
#include "tests/udf/udf_test_support.h"

namespace {

using qm::Sense;
using qm::SenseVerdict;
using qm::SectorWriter;
using udftest::SectorDrive;

struct VerdictCase {
  Sense sense;
  SenseVerdict verdict;
  const char* description;
};

// SPC-3 4.5.6 and MMC-5 annex F: what each answer to a WRITE means for the one who sent it.
const VerdictCase kVerdicts[] = {
    {{0x2, 0x04, 0x08}, SenseVerdict::kWait, "2/04/08 (not ready: long write in progress)"},
    {{0x2, 0x04, 0x01}, SenseVerdict::kWait, "2/04/01 (not ready: becoming ready)"},
    {{0x2, 0x04, 0x04}, SenseVerdict::kWait, "2/04/04 (not ready: format in progress)"},
    {{0x2, 0x04, 0x07}, SenseVerdict::kWait, "2/04/07 (not ready: operation in progress)"},
    {{0x2, 0x04, 0x00}, SenseVerdict::kWait, "2/04/00 (not ready: not ready, cause not reportable)"},
    {{0x2, 0x04, 0x02}, SenseVerdict::kFail, "2/04/02 (not ready: an initializing command is required)"},
    {{0x2, 0x04, 0x03}, SenseVerdict::kFail, "2/04/03 (not ready: manual intervention required)"},
    {{0x2, 0x3A, 0x00}, SenseVerdict::kRetry, "2/3A/00 (not ready: medium not present)"},
    {{0x3, 0x0C, 0x00}, SenseVerdict::kFail, "3/0C/00 (medium error: write error)"},
    {{0x3, 0x0C, 0x09}, SenseVerdict::kFail, "3/0C/09 (medium error: write error, loss of streaming)"},
    {{0x3, 0x11, 0x00}, SenseVerdict::kFail, "3/11/00 (medium error: unrecovered read error)"},
    {{0x4, 0x44, 0x00}, SenseVerdict::kFail, "4/44/00 (hardware error)"},
    {{0x5, 0x24, 0x00}, SenseVerdict::kFail, "5/24/00 (illegal request: invalid field in CDB)"},
    {{0x5, 0x21, 0x00}, SenseVerdict::kFail, "5/21/00 (illegal request: logical block address out of range)"},
    {{0x5, 0x21, 0x02}, SenseVerdict::kFail, "5/21/02 (illegal request: invalid address for write)"},
    {{0x5, 0x30, 0x05}, SenseVerdict::kFail, "5/30/05 (illegal request: cannot write medium, incompatible format)"},
    {{0x7, 0x27, 0x00}, SenseVerdict::kFail, "7/27/00 (data protect: write protected)"},
    {{0x6, 0x29, 0x00}, SenseVerdict::kRetry, "6/29/00 (unit attention: power on or reset occurred)"},
    {{0x6, 0x28, 0x00}, SenseVerdict::kRetry, "6/28/00 (unit attention: medium may have changed)"},
    {{0xB, 0x00, 0x00}, SenseVerdict::kRetry, "B/00/00 (aborted command: no additional sense information)"},
    {{0xD, 0x00, 0x00}, SenseVerdict::kFail, "D/00/00 (volume overflow: no additional sense information)"},
};

TEST(WriteSense, EachAnswerHasItsVerdictAndItsName) {
  for (const VerdictCase& c : kVerdicts) {
    EXPECT_EQ(qm::JudgeSense(c.sense), c.verdict) << c.description;
    EXPECT_EQ(qm::DescribeSense(c.sense), c.description);
  }
}

struct Boxes {
  std::vector<std::string> texts;
  static int Sink(void* context, void*, const char* text, const char*, std::uint32_t flags) {
    if ((flags & QM_MESSAGE_LINE) == 0) static_cast<Boxes*>(context)->texts.push_back(text);
    return 1;
  }
};

class SectorWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qm_set_clock_instant(1);
    qm_set_message_sink(Boxes::Sink, &boxes_);
  }
  void TearDown() override {
    qm_set_message_sink(nullptr, nullptr);
    qm_set_clock_instant(0);
  }
  // Writes 8 sectors at 64 with `rules`, the drive refusing `failures` writes with `sense`;
  // the attempts it took.
  std::size_t Attempts(const qm::RetryRules& rules, const Sense& sense, int failures, bool* written) {
    SectorDrive drive;
    drive.failures = failures;
    drive.sense = {sense.key, sense.asc, sense.ascq};
    SectorWriter writer(rules);
    writer.Use(&drive);
    writer.SetBufferBytes(1 << 20);
    *written = writer.Write(64, 8, data_, 2048);
    return drive.writes.size();
  }

  Boxes boxes_;
  std::uint8_t data_[32 * 2048] = {};
};

// On both jobs' rules: a drive becoming ready is waited for far beyond the counted retries;
// a fatal answer ends the write at its first attempt, with a message naming the sense; a
// passing fault is retried as the job's rules say (the CD's 16 attempts, the DVD's buffer).
TEST_F(SectorWriterTest, WaitRetryOrFailAsTheSenseSaysOnBothRoads) {
  struct Rules {
    const char* road;
    qm::RetryRules rules;
    std::size_t passingFaultAttempts;  // of a fault that never passes
  };
  for (const Rules& road : {Rules{"CD", qm::kCdWriteRetries, 16}, Rules{"DVD", qm::kDvdWriteRetries, 2}}) {
    for (const VerdictCase& c : kVerdicts) {
      SCOPED_TRACE(std::string(road.road) + " " + c.description);
      boxes_.texts.clear();
      bool written = false;
      switch (c.verdict) {
        case SenseVerdict::kWait:
          EXPECT_EQ(Attempts(road.rules, c.sense, 100, &written), 101u);
          EXPECT_TRUE(written);
          EXPECT_TRUE(boxes_.texts.empty());
          break;
        case SenseVerdict::kFail:
          EXPECT_EQ(Attempts(road.rules, c.sense, -1, &written), 1u);
          EXPECT_FALSE(written);
          ASSERT_EQ(boxes_.texts.size(), 1u);
          EXPECT_EQ(boxes_.texts[0],
                    std::string("Sectors 64 to 71 were not written: the drive refused it with sense ") + c.description);
          break;
        case SenseVerdict::kRetry:
          EXPECT_EQ(Attempts(road.rules, c.sense, -1, &written), road.passingFaultAttempts);
          EXPECT_FALSE(written);
          ASSERT_EQ(boxes_.texts.size(), 1u);
          EXPECT_NE(boxes_.texts[0].find(c.description), std::string::npos) << boxes_.texts[0];
          break;
      }
    }
  }
}

TEST_F(SectorWriterTest, ACdWriteSucceedsOnItsSixteenthAttemptWithoutSense) {
  bool written = false;
  EXPECT_EQ(Attempts(qm::kCdWriteRetries, Sense{}, 15, &written), 16u);
  EXPECT_TRUE(written);
  EXPECT_EQ(Attempts(qm::kCdWriteRetries, Sense{0x0B, 0, 0}, 16, &written), 16u);
  EXPECT_FALSE(written);
}

// A drive that stays busy is given up after 8 minutes on the platform's clock, with the
// sense named; the job is asked every 100 ms of the wait and may stop it, quietly.
TEST_F(SectorWriterTest, AWaitEndsAfterEightMinutesOrWhenTheJobSaysSo) {
  SectorDrive drive;
  drive.failures = -1;
  drive.sense = {0x2, 0x04, 0x08};
  SectorWriter writer(qm::kCdWriteRetries);
  writer.Use(&drive);
  struct Asked {
    int times = 0;
    int stopAt = 0;  // 0: never
    std::uint32_t sector = 0;
  } asked;
  writer.SetKeepWaiting(
      [](void* context, std::uint32_t sector) {
        auto* a = static_cast<Asked*>(context);
        a->sector = sector;
        return ++a->times != a->stopAt;
      },
      &asked);
  const std::uint64_t before = qm_clock_now_ms();
  EXPECT_FALSE(writer.Write(900, 1, data_, 2048));
  EXPECT_GE(qm_clock_now_ms() - before, qm::kBecomingReadyLimitMs);
  EXPECT_LT(qm_clock_now_ms() - before, qm::kBecomingReadyLimitMs + 1000);
  EXPECT_EQ(asked.times, 8 * 60 * 10);
  EXPECT_EQ(asked.sector, 900u);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], "Sector 900 was not written: the drive was still not ready after 8 minutes (sense "
                             "2/04/08 (not ready: long write in progress))");

  boxes_.texts.clear();
  asked = Asked{0, 3, 0};
  drive.writes.clear();
  EXPECT_FALSE(writer.Write(900, 1, data_, 2048));
  EXPECT_EQ(drive.writes.size(), 3u) << "no write after the job said stop";
  EXPECT_TRUE(boxes_.texts.empty()) << "a stopped wait is no failure to report";
  EXPECT_EQ(writer.Failure(), "");
}

// Restricted overwrite takes whole ECC blocks: sectors are gathered into writes of 32 at
// multiples of 16, and the rest goes out padded to a block.
TEST_F(SectorWriterTest, GatheredSectorsGoOutInWholeEccBlocks) {
  SectorDrive drive;
  SectorWriter writer(qm::kDvdWriteRetries);
  writer.Use(&drive);
  writer.GatherEccBlocks(true);
  for (std::uint32_t i = 0; i < 40; ++i) data_[i % 32 * 2048] = static_cast<std::uint8_t>(i + 1);
  EXPECT_TRUE(writer.Write(0, 1, data_, 2048));
  EXPECT_TRUE(writer.Write(1, 31, data_ + 2048, 2048));
  EXPECT_TRUE(writer.Write(32, 5, data_, 2048));
  EXPECT_FALSE(writer.Write(40, 1, data_, 2048)) << "not following the last write";
  ASSERT_EQ(drive.writes.size(), 1u);
  EXPECT_EQ(drive.writes[0].block, 0u);
  EXPECT_EQ(drive.writes[0].count, 32u);
  EXPECT_TRUE(writer.Flush());
  ASSERT_EQ(drive.writes.size(), 2u);
  EXPECT_EQ(drive.writes[1].block, 32u);
  EXPECT_EQ(drive.writes[1].count, 16u);
  const std::vector<std::uint8_t>& padded = drive.writes[1].data;
  EXPECT_EQ(padded[4 * 2048], data_[4 * 2048]);
  for (std::size_t i = 5 * 2048; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0) << i;
  EXPECT_FALSE(writer.Write(48, 1, data_ + 2048, 1024)) << "only 2048-byte sectors are gathered";
}

}  // namespace
