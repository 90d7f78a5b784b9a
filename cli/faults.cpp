// SIGINT as the recording's cancellation, and the faults of QMBURN_FAULTS: a comma-separated
// list of
//   fail-writes=N | fail-writes=forever   WRITE answers MEDIUM ERROR N times, or always
//   write-sense=K/AA/QQ                   the failed writes answer this sense instead
//                                         (hexadecimal key, ASC and ASCQ: 2/04/08)
//   not-ready=N                           TEST UNIT READY answers NOT READY N times
//   refuse=COMMAND                        get-configuration, read-track-information or
//                                         mode-select answers INVALID COMMAND OPERATION CODE
//   drain=PERCENT                         the write buffer empties at this rate (0: never)
//   interrupt=STAGE | interrupt=STAGE/SIG SIGINT (or SIGTERM, SIGHUP: TERM, HUP) at the
//                                         first progress report of STAGE; KILL ends the
//                                         process there, as a crash would, with nothing
//                                         flushed that was not flushed already
//   shrink=PATH | vanish=PATH             at the first report of the MPEG tracks (of the
//   grow=PATH | replace=PATH              files' data, for a DVD), PATH is cut to half its
//                                         size, removed, grown by a sector, or replaced by a
//                                         copy of itself (another file, the same bytes)
//   corrupt=LBA                           after recording, one byte of block LBA's user
//                                         data is changed
#include "cli/faults.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "cli/progress.h"

namespace qm::cli {
namespace {

// Set by the signal handler, read by the run's threads (a conversion streamed into the
// recording asks too): a lock-free atomic serves both.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Reports come from the recording and from a streamed conversion's thread.
std::mutex stageMutex;
vdrive::VirtualRecorder* loggedRecorder = nullptr;

void OnInterrupt(int) { interrupted = 1; }

struct StageFaults {
  std::optional<std::int32_t> interruptAt;
  int interruptWith = SIGINT;
  std::string shrink;
  std::string vanish;
  std::string grow;
  std::string replace;
  std::optional<std::uint32_t> corrupt;
  bool sourcesDone = false;
} stageFaults;

constexpr std::uint32_t kModeTwoUserData = 24;

bool Number(const std::string& text, std::uint32_t* value) {
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<std::uint32_t>(parsed);
  return true;
}

// STAGE or STAGE/SIGNAL: the stop a user or the system asks for, at that stage.
bool InterruptAt(const std::string& value) {
  const std::size_t slash = value.find('/');
  const std::string signal = slash == std::string::npos ? "INT" : value.substr(slash + 1);
  std::uint32_t stage = 0;
  if (!Number(value.substr(0, slash), &stage)) return false;
  if (signal == "INT") stageFaults.interruptWith = SIGINT;
  else if (signal == "TERM") stageFaults.interruptWith = SIGTERM;
  else if (signal == "HUP") stageFaults.interruptWith = SIGHUP;
  else if (signal == "KILL") stageFaults.interruptWith = SIGKILL;
  else return false;
  stageFaults.interruptAt = static_cast<std::int32_t>(stage);
  return true;
}

// "K/AA/QQ" in hexadecimal: a sense key and its additional sense code and qualifier.
bool SenseCodes(const std::string& text, std::uint8_t* codes) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('/', at) : text.size();
    if (end == std::string::npos || end == at || end - at > 2) return false;
    char* stop = nullptr;
    const std::string part = text.substr(at, end - at);
    unsigned long value = std::strtoul(part.c_str(), &stop, 16);
    if (*stop != '\0' || (i == 0 && value > 0x0F)) return false;
    codes[i] = static_cast<std::uint8_t>(value);
    at = end + 1;
  }
  return true;
}

bool Inject(vdrive::VirtualRecorder* recorder, const std::string& name, const std::string& value) {
  std::uint32_t n = 0;
  std::uint8_t sense[3] = {};
  if (name == "write-sense" && SenseCodes(value, sense))
    return recorder->SetWriteFaultSense(sense[0], sense[1], sense[2]), true;
  if (name == "fail-writes" && value == "forever") return recorder->FailEveryNthWrite(1), true;
  if (name == "fail-writes" && Number(value, &n)) return recorder->FailNextWrites(n), true;
  if (name == "not-ready" && Number(value, &n)) return recorder->StayNotReady(n), true;
  if (name == "drain" && Number(value, &n) && n <= 100) return recorder->SetBufferDrainPercent(n), true;
  if (name == "refuse" && value == "get-configuration") return recorder->RefuseGetConfiguration(true), true;
  if (name == "refuse" && value == "read-track-information") return recorder->RefuseReadTrackInformation(true), true;
  if (name == "refuse" && value == "mode-select") return recorder->RefuseModeSelect(true), true;
  if (name == "interrupt") return InterruptAt(value);
  if (name == "corrupt" && Number(value, &n)) return stageFaults.corrupt = n, true;
  if (name == "shrink" && !value.empty()) return stageFaults.shrink = value, true;
  if (name == "vanish" && !value.empty()) return stageFaults.vanish = value, true;
  if (name == "grow" && !value.empty()) return stageFaults.grow = value, true;
  if (name == "replace" && !value.empty()) return stageFaults.replace = value, true;
  return false;
}

void TouchSources() {
  std::error_code ignored;
  if (!stageFaults.shrink.empty())
    std::filesystem::resize_file(stageFaults.shrink, std::filesystem::file_size(stageFaults.shrink, ignored) / 2,
                                 ignored);
  if (!stageFaults.vanish.empty()) std::filesystem::remove(stageFaults.vanish, ignored);
  if (!stageFaults.grow.empty())
    std::filesystem::resize_file(stageFaults.grow, std::filesystem::file_size(stageFaults.grow, ignored) + 2048,
                                 ignored);
  if (!stageFaults.replace.empty()) {
    const std::string copy = stageFaults.replace + ".qm-replacing";
    std::filesystem::copy_file(stageFaults.replace, copy, ignored);
    std::filesystem::rename(copy, stageFaults.replace, ignored);
  }
  stageFaults.sourcesDone = true;
}

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // A closed terminal (SIGHUP) or the system's request to end (SIGTERM) stops a recording
  // as Ctrl-C does: at the next report, through the run's own end, which removes its files.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() { return interrupted.load() != 0; }

bool InjectFaults(vdrive::VirtualRecorder* recorder, std::string* error) {
  if (const char* log = std::getenv("QMVR_LOG"); log != nullptr && *log != '\0' && recorder != nullptr) {
    recorder->KeepCommandLog(true);
    loggedRecorder = recorder;
  }
  const char* faults = std::getenv("QMBURN_FAULTS");
  if (faults == nullptr || recorder == nullptr) return true;
  std::string list = faults;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
    if (!Inject(recorder, name, value)) {
      *error = "QMBURN_FAULTS: unknown fault '" + item + "'";
      return false;
    }
  }
  return true;
}

void InjectConversionStops() {
  const char* faults = std::getenv("QMBURN_FAULTS");
  if (faults == nullptr) return;
  const std::string list = std::string(",") + faults + ",";
  const std::string item = ",interrupt=" + std::to_string(kStageConverting);
  const std::size_t at = list.find(item);
  if (at != std::string::npos && (list[at + item.size()] == ',' || list[at + item.size()] == '/'))
    InterruptAt(list.substr(at + std::strlen(",interrupt="), list.find(',', at + 1) - at - std::strlen(",interrupt=")));
}

CommandLogAtEnd::~CommandLogAtEnd() {
  if (loggedRecorder == nullptr) return;
  vdrive::VirtualRecorder* recorder = loggedRecorder;
  loggedRecorder = nullptr;
  std::FILE* log = std::fopen(std::getenv("QMVR_LOG"), "a");
  if (log == nullptr) return;
  for (const vdrive::LoggedCommand& command : recorder->CommandLog()) {
    for (std::uint8_t byte : command.cdb) std::fprintf(log, "%02x ", byte);
    std::fprintf(log, "| %u bytes | status %02x sense %x/%02x/%02x\n", command.dataLength, command.status,
                 command.senseKey, command.asc, command.ascq);
  }
  std::fclose(log);
}

bool GoOnAtStage(std::int32_t stage) {
  const std::lock_guard<std::mutex> lock(stageMutex);
  if (stageFaults.interruptAt && *stageFaults.interruptAt == stage) {
    stageFaults.interruptAt.reset();
    std::raise(stageFaults.interruptWith);
  }
  if ((stage == kStageMpegTracks || stage == kStageDvdFiles) && !stageFaults.sourcesDone) TouchSources();
  return !Interrupted();
}

void DamageRecordedDisc(vdrive::VirtualRecorder* recorder) {
  if (recorder != nullptr && stageFaults.corrupt) recorder->CorruptBlock(*stageFaults.corrupt, kModeTwoUserData + 100);
}

}  // namespace qm::cli
