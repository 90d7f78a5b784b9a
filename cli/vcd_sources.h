// The files of `qmburn vcd` as it records them: a stream already in 2324-byte packs is
// recorded as it is; any other file FFmpeg can read is converted first, into the run's own
// folder, and that conversion is recorded. Every check is made before anything is written,
// and each says what is wrong on standard error.
#ifndef QM_CLI_VCD_SOURCES_H
#define QM_CLI_VCD_SOURCES_H

#include <cstdint>
#include <string>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "cli/options.h"
#include "convert/converter.h"

namespace qm::cli {

// A track of the disc.
struct VcdTrack {
  std::string file;            // as the user named it
  std::string packagePath;     // the file as the package takes it, for a packed stream
  bool convert = false;
  convert::Target target;      // for a conversion
  double seconds = 0;          // for a conversion: how long the stream plays
  std::uint64_t packs = 0;     // its 2324-byte packs (at most, for a conversion)
  std::string converted;       // the conversion in the run's folder, once made
  std::string kept;            // with --output-stream: where the conversion is kept
};

// Sorts the files into packed streams and conversions, all of the disc's one kind (--svcd,
// else the first packed stream's, else a Video-CD). A file FFmpeg cannot read or without
// video is named and refused. False, with *status set, after saying why.
bool PlanVcdTracks(CdBurnJobInterface* job, const Options& options, const std::vector<std::string>& packagePaths,
                   std::vector<VcdTrack>* tracks, int* status);

// The tracks fit the blank: its capacity in blocks (the sector a next track would start at
// may reach it), or 74 minutes (sector 332,800) when the drive tells none (0); otherwise
// says by how much they are too long, with both figures.
// A 33rd track is refused too.
bool TracksFitTheDisc(const std::vector<VcdTrack>& tracks, std::uint32_t blankSectors, int* status);

// After the package refused the track at `index`: why, in figures — the 33rd track against the
// 32 a disc holds, or the minutes the tracks up to it take against what the disc takes.
void SayWhyNotAdded(const std::vector<VcdTrack>& tracks, std::size_t index, std::uint32_t blankSectors);

// The bytes the disc's sectors take (2352 each), for the image and the progress figures.
std::uint64_t VcdRecordingBytes(const std::vector<VcdTrack>& tracks);

// With --output-stream DIR: DIR is a folder, and each conversion's name there (the file's
// name with .mpg) is new and its own. Sets each track's `kept`.
bool KeptStreamsPlanned(const std::string& folder, std::vector<VcdTrack>* tracks, int* status);

// The run's folder has room for the conversions.
bool RoomForConversions(const std::string& folder, const std::vector<VcdTrack>& tracks, int* status);

// The kept streams this run made; removed when it did not end with Keep() (a stop or a
// failure leaves nothing behind).
class KeptStreams {
 public:
  KeptStreams() = default;
  ~KeptStreams();
  KeptStreams(const KeptStreams&) = delete;
  KeptStreams& operator=(const KeptStreams&) = delete;
  void Add(const std::string& path) { made_.push_back(path); }
  void Keep() { made_.clear(); }

 private:
  std::vector<std::string> made_;
};

// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count);

// Where the conversion of track `number` (from 1) goes in the run's folder.
std::string ConversionPath(const std::string& folder, std::size_t number);
// Creates the kept copy of a conversion (its `kept`, never over a file) and has `kept` remove
// it unless the run keeps it. The descriptor, or -1 after saying why.
int OpenKeptCopy(const VcdTrack& track, KeptStreams* kept);

// The line that says a track is converted: "holiday.mp4: converting to a PAL Video-CD stream".
void AnnounceConversion(const VcdTrack& track);
// Why the conversion of `track` ended short (stopped, or failed with `error`, in `writing`
// the stream), and what became of the disc (`disc`: "nothing was written", ...).
void SayConversionFailed(const VcdTrack& track, convert::Outcome outcome, const std::string& error, bool writing,
                         const char* disc);

// Converts each track to convert into `folder`, saying so for each ("holiday.mp4:
// converting to a PAL Video-CD stream") and showing the progress unless `quiet`. False,
// with *status set, after saying why; a stop asked for (Ctrl-C) stops it.
bool ConvertTracks(std::vector<VcdTrack>* tracks, const std::string& folder, bool quiet, KeptStreams* kept,
                   int* status);

}  // namespace qm::cli

#endif
