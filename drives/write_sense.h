// What the sense data of a refused command ask of the one who sent it: wait for the drive,
// send the command again, or give up at once. One table for every write of both jobs and
// for closing the session; the verdicts follow SPC-3 4.5.6 and MMC-5 annex F.
#ifndef QM_DRIVES_WRITE_SENSE_H
#define QM_DRIVES_WRITE_SENSE_H

#include <cstdint>
#include <string>

namespace qm {

struct Sense {
  std::uint8_t key;
  std::uint8_t asc;
  std::uint8_t ascq;
};

enum class SenseVerdict {
  kRetry,  // a passing fault (aborted command, unit attention, no medium yet): again, counted
  kWait,   // the drive is becoming ready or busy with a long write: wait, then send again
  kFail,   // the medium, the drive or the command itself is wrong: a failure at once
};

SenseVerdict JudgeSense(const Sense& sense);
// "3/0C/00 (medium error: write error)": the codes in hexadecimal and what they mean.
std::string DescribeSense(const Sense& sense);

}  // namespace qm

#endif
