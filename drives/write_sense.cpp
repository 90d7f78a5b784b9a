// The sense table of the sector writer: SPC-3 4.5.6 (sense keys) and the additional sense
// codes that recorders answer to writes and session closes (SPC-3 annex D, MMC-5 annex F).
#include "drives/write_sense.h"

#include <cstdio>

namespace qm {
namespace {

constexpr std::uint8_t kKeyNoSense = 0x0;
constexpr std::uint8_t kKeyRecoveredError = 0x1;
constexpr std::uint8_t kKeyNotReady = 0x2;
constexpr std::uint8_t kKeyUnitAttention = 0x6;
constexpr std::uint8_t kKeyAbortedCommand = 0xB;

// NOT READY with ASC 04h: the logical unit is not ready, and says why. With ASC 3Ah: no
// medium (or the tray is open), which a user may be mending.
constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscMediumNotPresent = 0x3A;

// The qualifiers of ASC 04h that end by themselves: cause not reportable, becoming ready,
// format in progress, operation in progress, long write in progress. The others (02h an
// initialising command is required, 03h manual intervention) wait for someone else.
bool EndsByItself(std::uint8_t ascq) {
  return ascq == 0x00 || ascq == 0x01 || ascq == 0x04 || ascq == 0x07 || ascq == 0x08;
}

const char* KeyName(std::uint8_t key) {
  static const char* const kNames[16] = {
      "no sense",        "recovered error", "not ready",    "medium error",   "hardware error", "illegal request",
      "unit attention",  "data protect",    "blank check",  "vendor specific", "copy aborted",  "aborted command",
      "reserved",        "volume overflow", "miscompare",   "reserved"};
  return kNames[key & 0x0F];
}

struct CodeName {
  std::uint8_t asc;
  std::uint8_t ascq;
  const char* name;
};

constexpr CodeName kCodeNames[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x04, 0x00, "not ready, cause not reportable"},
    {0x04, 0x01, "becoming ready"},
    {0x04, 0x02, "an initializing command is required"},
    {0x04, 0x03, "manual intervention required"},
    {0x04, 0x04, "format in progress"},
    {0x04, 0x07, "operation in progress"},
    {0x04, 0x08, "long write in progress"},
    {0x0C, 0x00, "write error"},
    {0x0C, 0x07, "write error, recovery needed"},
    {0x0C, 0x09, "write error, loss of streaming"},
    {0x11, 0x00, "unrecovered read error"},
    {0x1A, 0x00, "parameter list length error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x21, 0x02, "invalid address for write"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x27, 0x00, "write protected"},
    {0x28, 0x00, "medium may have changed"},
    {0x29, 0x00, "power on or reset occurred"},
    {0x2C, 0x00, "command sequence error"},
    {0x30, 0x00, "incompatible medium installed"},
    {0x30, 0x05, "cannot write medium, incompatible format"},
    {0x30, 0x10, "medium not formatted"},
    {0x3A, 0x00, "medium not present"},
    {0x64, 0x00, "illegal mode for this track"},
    {0x72, 0x00, "session fixation error"},
    {0x73, 0x03, "power calibration area error"},
};

const char* CodeNameOf(const Sense& sense) {
  for (const CodeName& code : kCodeNames)
    if (code.asc == sense.asc && code.ascq == sense.ascq) return code.name;
  return nullptr;
}

}  // namespace

SenseVerdict JudgeSense(const Sense& sense) {
  switch (sense.key & 0x0F) {
    case kKeyNotReady:
      if (sense.asc == kAscNotReady && EndsByItself(sense.ascq)) return SenseVerdict::kWait;
      return sense.asc == kAscMediumNotPresent ? SenseVerdict::kRetry : SenseVerdict::kFail;
    case kKeyNoSense:
    case kKeyRecoveredError:
    case kKeyUnitAttention:
    case kKeyAbortedCommand:
      return SenseVerdict::kRetry;
    default:  // medium, hardware, illegal request, data protect, blank check, overflow, …
      return SenseVerdict::kFail;
  }
}

std::string DescribeSense(const Sense& sense) {
  char text[128];
  const char* code = CodeNameOf(sense);
  if (code != nullptr)
    std::snprintf(text, sizeof text, "%X/%02X/%02X (%s: %s)", sense.key & 0x0F, sense.asc, sense.ascq,
                  KeyName(sense.key), code);
  else
    std::snprintf(text, sizeof text, "%X/%02X/%02X (%s)", sense.key & 0x0F, sense.asc, sense.ascq, KeyName(sense.key));
  return text;
}

}  // namespace qm
