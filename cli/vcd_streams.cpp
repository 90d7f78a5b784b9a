#include "cli/vcd_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "cli/commands.h"
#include "cli/faults.h"

namespace qm::cli {
namespace {

// A pipe holds this much, so that the conversion runs a little ahead of the recording.
constexpr int kPipeBytes = 1 << 20;
// How often a wait for the recording looks whether the run is to stop.
constexpr int kPollMs = 100;

}  // namespace

StreamedConversions::~StreamedConversions() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : keptFds_)
    if (fd >= 0) close(fd);
}

bool StreamedConversions::Prepare(const std::string& folder, int* status) {
  *status = kExitFailure;
  keptFds_.assign(tracks_->size(), -1);
  for (std::size_t i = 0; i < tracks_->size(); ++i) {
    VcdTrack& track = (*tracks_)[i];
    if (!track.convert) continue;
    const std::string pipe = ConversionPath(folder, i + 1);
    if (mkfifo(pipe.c_str(), 0600) != 0) {
      Say("qmburn: %s cannot be converted: %s cannot be made (%s)\n", track.file, pipe, std::strerror(errno));
      return false;
    }
    track.converted = pipe;
    if (!track.kept.empty() && (keptFds_[i] = OpenKeptCopy(track, kept_)) < 0) return false;
  }
  *status = 0;
  return true;
}

bool StreamedConversions::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
    return true;
  } catch (const std::system_error&) {
    finished_ = true;
    failed_ = true;
    return false;
  }
}

bool StreamedConversions::GoOn() const { return !stop_.load() && GoOnAtStage(kStageConverting); }

// A pipe whose reader has gone answers a write with EPIPE, not with the signal that would
// end the program: the signal is held back on this thread.
void StreamedConversions::Run() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  bool made = true;
  for (std::size_t i = 0; i < tracks_->size() && made; ++i) {
    VcdTrack& track = (*tracks_)[i];
    made = !track.convert || ConvertInto(track, i);
  }
  allMade_ = made;
  finished_ = true;
}

// The recording opens the pipe when it comes to the track; until then the conversion waits,
// and a stop ends the wait.
int StreamedConversions::OpenForWriting(const std::string& pipe) {
  for (;;) {
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    // Waiting is not converting: the recording's own reports see a stop asked meanwhile.
    if (stop_.load() || Interrupted()) {
      errno = ECANCELED;
      return -1;
    }
    poll(nullptr, 0, kPollMs / 10);
  }
}

bool StreamedConversions::WriteToPipe(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd wait{fd, POLLOUT, 0};
    poll(&wait, 1, kPollMs);
    if (stop_.load()) {
      errno = ECANCELED;
      return false;
    }
  }
  return true;
}

bool StreamedConversions::ConvertInto(VcdTrack& track, std::size_t index) {
  const int fd = OpenForWriting(track.converted);
  if (fd < 0 && errno == ECANCELED) return false;  // the recording ended or was stopped before the track
  if (fd < 0) {
    const std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = convert::Outcome::Failed;
    error_ = track.converted + ": " + std::strerror(errno);
    writing_ = true;
    current_ = index;
    failed_ = true;
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = index;
    done_ = speed_ = 0;
    total_ = track.seconds;
  }
  std::string writeError;
  const int keptFd = keptFds_[index];
  auto sink = [&](const std::uint8_t* bytes, std::size_t count) {
    if (!WriteToPipe(fd, bytes, count)) {
      writeError = errno == EPIPE ? "the recording stopped taking it" : std::strerror(errno);
      return false;
    }
    if (keptFd >= 0 && !WriteAll(keptFd, bytes, count)) {
      writeError = track.kept + ": " + std::strerror(errno);
      return false;
    }
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](double done, double total) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = done;
      total_ = total;
      speed_ = wall > 0 ? done / wall : 0;
    }
    return GoOn();
  };
  std::string error;
  const convert::Outcome outcome = convert::Convert(track.file, track.target, sink, progress, &error);
  const bool keptWhole = keptFd < 0 || close(keptFd) == 0;
  keptFds_[index] = -1;
  if (outcome != convert::Outcome::Done || !keptWhole) {
    const std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = stop_.load() || Interrupted() ? convert::Outcome::Stopped
               : keptWhole                   ? outcome
                                             : convert::Outcome::Failed;
    writing_ = !writeError.empty() || !keptWhole;
    error_ = !writeError.empty() ? writeError : keptWhole ? error : track.kept + ": " + std::strerror(errno);
    // Known as failed before the recording reads the pipe's end.
    failed_ = true;
  }
  close(fd);
  return outcome == convert::Outcome::Done && keptWhole;
}

bool StreamedConversions::Report(ProgressDisplay* display, bool* shown) {
  *shown = false;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_.load()) return false;
  if (current_ == SIZE_MAX || finished_.load()) return true;
  if (current_ != announced_) {
    if (display != nullptr) display->Finish();
    AnnounceConversion((*tracks_)[current_]);
    announced_ = current_;
  }
  if (display != nullptr) display->Converting((*tracks_)[current_].file, done_, total_, speed_);
  *shown = true;
  return true;
}

StreamedConversions::End StreamedConversions::Finish() {
  const bool failedFirst = failed_.load();
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (!failedFirst) return allMade_.load() ? End::Made : End::Unfinished;
  const std::lock_guard<std::mutex> lock(mutex_);
  const VcdTrack& track = (*tracks_)[current_ == SIZE_MAX ? 0 : current_];
  SayConversionFailed(track, outcome_, error_, writing_, "the disc holds what was written so far");
  return End::Failed;
}

}  // namespace qm::cli
