// Conversions streamed into the recording: each track to convert gets a pipe in the run's
// folder, which the CD job reads while it records that track; one thread converts the tracks
// in order, each into its pipe (and its kept copy with --output-stream), as fast as the
// recording takes them. No converted stream is stored: the disc's first track, which
// describes the others, is written after them.
#ifndef QM_CLI_VCD_STREAMS_H
#define QM_CLI_VCD_STREAMS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/vcd_sources.h"

namespace qm::cli {

class StreamedConversions {
 public:
  StreamedConversions(std::vector<VcdTrack>* tracks, KeptStreams* kept) : tracks_(tracks), kept_(kept) {}
  ~StreamedConversions();
  StreamedConversions(const StreamedConversions&) = delete;
  StreamedConversions& operator=(const StreamedConversions&) = delete;

  // Makes a pipe in `folder` for each track to convert (its `converted`) and its kept copy.
  // False, with *status set, after saying why.
  bool Prepare(const std::string& folder, int* status);
  // Starts the conversions; each waits until the recording opens its pipe.
  bool Start();
  // At each report of the recording, on the recording's thread: the conversion's line on the
  // display while one runs (*shown; with the line that announces each). False once a
  // conversion failed or was stopped: the recording is then to stop.
  bool Report(ProgressDisplay* display, bool* shown);
  enum class End { Made, Unfinished, Failed };
  // Ends the conversions (the recording has ended) and waits for them: Made when every one
  // was made; Unfinished when the recording ended first; Failed after saying why one failed
  // or was stopped while the recording went on, and that the disc holds what was written.
  End Finish();

 private:
  void Run();
  bool ConvertInto(VcdTrack& track, std::size_t index);
  bool WriteToPipe(int fd, const std::uint8_t* bytes, std::size_t count);
  int OpenForWriting(const std::string& pipe);
  bool GoOn() const;

  std::vector<VcdTrack>* tracks_;
  KeptStreams* kept_;
  std::vector<int> keptFds_;  // by track, -1 without a kept copy
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> allMade_{false};

  // What the thread made so far, for the display and the reasons; under mutex_.
  mutable std::mutex mutex_;
  std::size_t current_ = SIZE_MAX;   // the track being converted
  std::size_t announced_ = SIZE_MAX;
  double done_ = 0, total_ = 0, speed_ = 0;
  convert::Outcome outcome_ = convert::Outcome::Done;
  std::string error_;
  bool writing_ = false;  // the error is the pipe's or the kept copy's
};

}  // namespace qm::cli

#endif
