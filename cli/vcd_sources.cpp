#include "cli/vcd_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "cli/commands.h"
#include "cli/faults.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/stream_check.h"
#include "vcd/vcd_image_builder.h"

namespace qm::cli {
namespace {

using convert::DiscKind;
using convert::TvStandard;

// The kind of stream each figure of the packed files stands for (DetectMpegKind's answers).
constexpr std::uint32_t kMpeg1 = 1;

const char* DiscName(DiscKind kind) { return kind == DiscKind::VideoCd ? "Video-CD" : "Super Video-CD"; }

std::string PlayTime(double seconds) {
  const long total = static_cast<long>(std::ceil(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

// What becomes of a file the package does not take as a packed stream: the facts of its
// container, or false after naming it and saying why it is refused.
bool Convertible(const std::string& file, convert::SourceFacts* facts) {
  std::string error;
  if (!convert::Probe(file, facts, &error)) {
    Say("qmburn: %s cannot be read as a video: it is %s, and FFmpeg cannot read it (%s); a Video-CD is made from a "
        "video file FFmpeg reads, or an MPEG program stream in 2324-byte packs\n",
        file, DescribeFile(file), error);
    return false;
  }
  if (!facts->hasVideo) {
    Say("qmburn: %s has no video stream; a Video-CD is made from video\n", file);
    return false;
  }
  return true;
}

// Where a packed stream's first block that is no pack lies, and what is wrong there.
std::string DamagePlace(const PackedStream& stream) {
  return "the block at byte " + Grouped(stream.damagedAt) + " (pack " + Grouped(stream.damagedAt / kPackBytes + 1) +
         " of " + Grouped(stream.packs) + ") is damaged: " + stream.damage;
}

// A damaged stream the package does not take as packs at all: refused, the damage named.
void SayRefusedDamaged(const std::string& file, const PackedStream& stream) {
  Say("qmburn: %s is a stream in 2324-byte packs, but %s; nothing was written. --convert records a conversion of "
      "what FFmpeg reads of it\n",
      file, DamagePlace(stream));
}

// Damage further on, past the packs the package looks at first: it records those blocks as
// they are and counts them as it goes; the first is named before anything is written.
void WarnDamaged(const std::string& file, const PackedStream& stream) {
  Say("qmburn: warning: %s: %s; it is recorded as it is, and a player may stumble there. --convert records a "
      "conversion of what FFmpeg reads of it instead\n",
      file, DamagePlace(stream));
}

// Whether a packed stream is converted: with --convert, when it is off the standard or makes
// a track too short. Otherwise it is recorded as it is, and, unless --as-is, what is off is
// named in a warning first.
bool NeedsConverting(const std::string& file, const PackedStream& stream, bool super, const Options& options) {
  if (options.asIs) return false;
  const std::vector<std::string> off = OffTheStandard(stream, super ? DiscKind::SuperVideoCd : DiscKind::VideoCd);
  const double seconds = TrackSecondsOnDisc(stream.packs);
  const bool tooShort = seconds < kShortestTrackSeconds;
  if (options.convert) return !off.empty() || tooShort;
  if (!off.empty()) {
    std::string list;
    for (const std::string& item : off) list += (list.empty() ? "" : "; ") + item;
    Say("qmburn: warning: %s is off the %s standard: %s. Standalone players may refuse the disc; --convert "
        "converts it to the standard, --as-is records it as it is without this warning\n",
        file, super ? "Super Video-CD" : "Video-CD", list);
  }
  if (tooShort) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f", seconds);
    Say("qmburn: warning: %s makes a track of %s seconds, under the 4 seconds a CD's track takes at least; some "
        "players and drives refuse it. --convert pads it to 4 seconds, --as-is records it as it is without this "
        "warning\n",
        file, figure);
  }
  return false;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  bool Close() {
    const int held = fd;
    fd = -1;
    return held < 0 || close(held) == 0;
  }
};

// Converts one track into `path` (and its kept copy), with its progress.
bool ConvertOne(VcdTrack* track, const std::string& path, bool quiet, KeptStreams* kept, int* status) {
  *status = kExitFailure;
  Descriptor out, copy;
  out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out.fd < 0) {
    Say("qmburn: %s cannot be converted: %s cannot be made (%s)\n", track->file, path, std::strerror(errno));
    return false;
  }
  if (!track->kept.empty() && (copy.fd = OpenKeptCopy(*track, kept)) < 0) return false;
  std::string writeError;
  auto sink = [&](const std::uint8_t* bytes, std::size_t count) {
    if (!WriteAll(out.fd, bytes, count)) {
      writeError = path + ": " + std::strerror(errno);
      return false;
    }
    if (copy.fd >= 0 && !WriteAll(copy.fd, bytes, count)) {
      writeError = track->kept + ": " + std::strerror(errno);
      return false;
    }
    return true;
  };
  const ProgressDisplay::Style style = quiet                     ? ProgressDisplay::Style::None
                                       : isatty(STDOUT_FILENO) ? ProgressDisplay::Style::Bar
                                                               : ProgressDisplay::Style::Lines;
  ProgressDisplay progress(stdout, style, 0);
  const auto start = std::chrono::steady_clock::now();
  auto report = [&](double done, double total) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Converting(track->file, done, total, wall > 0 ? done / wall : 0);
    return GoOnAtStage(kStageConverting);
  };
  AnnounceConversion(*track);
  std::string error;
  const convert::Outcome outcome = convert::Convert(track->file, track->target, sink, report, &error);
  progress.Finish();
  if (outcome != convert::Outcome::Done) {
    SayConversionFailed(*track, outcome, writeError.empty() ? error : writeError, !writeError.empty(),
                        "nothing was written");
    return false;
  }
  if (!out.Close() || !copy.Close()) {
    Say("qmburn: %s cannot be converted: the stream cannot be written (%s)\n", track->file, std::strerror(errno));
    return false;
  }
  std::error_code ignored;
  track->converted = path;
  track->packs = std::filesystem::file_size(path, ignored) / kPackBytes;
  *status = 0;
  return true;
}

}  // namespace

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string ConversionPath(const std::string& folder, std::size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "/track%02zu.mpg", number);
  return folder + name;
}

int OpenKeptCopy(const VcdTrack& track, KeptStreams* kept) {
  const int fd = open(track.kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    Say("qmburn: %s cannot be made (%s); nothing is written over a file\n", track.kept, std::strerror(errno));
    return -1;
  }
  kept->Add(track.kept);
  return fd;
}

void AnnounceConversion(const VcdTrack& track) {
  std::printf("%s: converting to a%s %s %s stream\n", track.file.c_str(),
              track.target.standard == TvStandard::Pal ? "" : "n",
              track.target.standard == TvStandard::Pal ? "PAL" : "NTSC", DiscName(track.target.kind));
  std::fflush(stdout);
}

void SayConversionFailed(const VcdTrack& track, convert::Outcome outcome, const std::string& error, bool writing,
                         const char* disc) {
  if (outcome == convert::Outcome::Stopped)
    Say("qmburn: the recording was interrupted while %s was converted; %s\n", track.file, disc);
  else if (writing)
    Say("qmburn: %s cannot be converted: the stream cannot be written (%s); %s\n", track.file, error, disc);
  else
    Say("qmburn: %s cannot be converted: %s; %s\n", track.file, error, disc);
}

bool PlanVcdTracks(CdBurnJobInterface* job, const Options& options, const std::vector<std::string>& packagePaths,
                   std::vector<VcdTrack>* tracks, int* status) {
  *status = kExitUsage;
  tracks->clear();
  std::uint32_t packedKind = 0;  // the first packed stream's kind, 0 before one
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    VcdTrack track;
    track.file = options.files[i];
    track.packagePath = packagePaths[i];
    PackedStream stream;
    std::string readError;
    const FileForm form = ExamineFile(track.file, &stream, &readError);
    const bool damaged = form == FileForm::Packed && stream.damaged;
    std::uint32_t kind = job->DetectMpegKind(track.packagePath.c_str());
    const bool refused = damaged && kind == 0;  // the package takes it for no stream of packs
    if (refused) kind = stream.mpeg2Packs ? 2 : kMpeg1;
    if (kind != 0) {
      if (packedKind == 0) packedKind = kind;
      const bool super = options.svcd || packedKind != kMpeg1;
      if ((kind != kMpeg1) != super) {
        Say("qmburn: %s is MPEG-%s, but %s decides the disc; a disc holds only one kind (MPEG-1 for a Video-CD, "
            "MPEG-2 for a Super Video-CD)\n",
            track.file, kind == kMpeg1 ? "1" : "2", options.svcd ? "--svcd" : "the first file");
        return false;
      }
      if (refused && !options.convert) {
        SayRefusedDamaged(track.file, stream);
        return false;
      }
      if (damaged && !refused && !options.convert && !options.asIs) WarnDamaged(track.file, stream);
      std::error_code ignored;
      track.packs = std::filesystem::file_size(track.file, ignored) / kPackBytes;
      const bool converted = damaged ? options.convert : NeedsConverting(track.file, stream, super, options);
      const bool standard = form != FileForm::Packed || !converted;
      if (standard) {
        tracks->push_back(track);
        continue;
      }
      // Converted, as --convert asks: what FFmpeg reads of the stream.
    }
    convert::SourceFacts facts;
    if (!Convertible(track.file, &facts)) return false;
    track.convert = true;
    track.target.standard = options.standard.empty() ? convert::StandardForRate(facts.frameRate)
                            : options.standard == "pal" ? TvStandard::Pal
                                                        : TvStandard::Ntsc;
    track.seconds = convert::ConvertedSeconds(facts.seconds, track.target);
    tracks->push_back(track);
  }
  // Conversions make the disc's kind: the one asked for, else the packed streams' one.
  const DiscKind kind = options.svcd || (packedKind != 0 && packedKind != kMpeg1) ? DiscKind::SuperVideoCd
                                                                                   : DiscKind::VideoCd;
  for (VcdTrack& track : *tracks) {
    track.target.kind = kind;
    if (track.convert) track.packs = convert::PacksFor(track.seconds, kind);
  }
  *status = 0;
  return true;
}

namespace {

std::string DiscMinutes(std::uint64_t sectors) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f minutes of disc (%llu sectors)", static_cast<double>(sectors) / 4500.0,
                static_cast<unsigned long long>(sectors));
  return text;
}

std::uint64_t SectorLimit(std::uint32_t blankSectors) {
  return blankSectors != 0 ? blankSectors : VcdImageBuilder::kLastTrackStart;
}

// Where the tracks up to `count` end: the sector a next track would start at.
std::uint64_t TracksEnd(const std::vector<VcdTrack>& tracks, std::size_t count) {
  std::uint64_t end = VcdImageBuilder::kFirstTrackStart;
  for (std::size_t i = 0; i < count && i < tracks.size(); ++i) end += tracks[i].packs + VcdImageBuilder::kTrackSpacing;
  return end;
}

void SayTooManyTracks(const std::string& file) {
  Say("qmburn: %s would be the 33rd track, and a disc holds at most 32 MPEG tracks (one a file); nothing was "
      "written\n",
      file);
}

}  // namespace

bool TracksFitTheDisc(const std::vector<VcdTrack>& tracks, std::uint32_t blankSectors, int* status) {
  if (tracks.size() > VcdImageBuilder::kMaxTracks) {
    *status = kExitUsage;
    SayTooManyTracks(tracks[VcdImageBuilder::kMaxTracks].file);
    return false;
  }
  const std::uint64_t limit = SectorLimit(blankSectors);
  const std::uint64_t end = TracksEnd(tracks, tracks.size());
  double seconds = 0;
  for (const VcdTrack& track : tracks)
    seconds += track.convert ? track.seconds
                             : static_cast<double>(track.packs) / convert::PacksPerSecond(track.target.kind);
  if (end <= limit) return true;
  *status = kExitUsage;
  // What the sectors past the end would play.
  const double over = static_cast<double>(end - limit) / convert::PacksPerSecond(tracks.front().target.kind);
  const std::string holds = blankSectors != 0
                                ? "the blank in the drive holds " + DiscMinutes(limit)
                                : "with no blank that tells its capacity a " +
                                      std::string(DiscName(tracks.front().target.kind)) + " takes at most " +
                                      DiscMinutes(limit);
  Say("qmburn: the files play %s together and need %s, but %s: %s too long; nothing was written\n",
      PlayTime(seconds), DiscMinutes(end), holds, PlayTime(over));
  return false;
}

void SayWhyNotAdded(const std::vector<VcdTrack>& tracks, std::size_t index, std::uint32_t blankSectors) {
  const std::string& file = tracks[index].file;
  if (index >= VcdImageBuilder::kMaxTracks) return SayTooManyTracks(file);
  const std::uint64_t end = TracksEnd(tracks, index + 1), limit = SectorLimit(blankSectors);
  if (end > limit)
    return Say("qmburn: %s cannot be added to the disc: the tracks up to it need %s, more than the %s the disc "
               "takes; nothing was written\n",
               file, DiscMinutes(end), DiscMinutes(limit));
  Say("qmburn: %s cannot be added to the disc: it is track %s of %s, and its tracks end at %s, within the %s the "
      "disc takes, yet the package refused it; nothing was written\n",
      file, std::to_string(index + 1), std::to_string(tracks.size()), DiscMinutes(end), DiscMinutes(limit));
}

std::uint64_t VcdRecordingBytes(const std::vector<VcdTrack>& tracks) {
  std::uint64_t sectors = kFirstTrackSectors;
  for (const VcdTrack& track : tracks) sectors += track.packs + kTrackTailSectors;
  return sectors * kRawBytes;
}

bool KeptStreamsPlanned(const std::string& folder, std::vector<VcdTrack>* tracks, int* status) {
  *status = kExitUsage;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Say("qmburn: --output-stream %s: there is no such folder\n", folder);
    return false;
  }
  std::set<std::string> names;
  for (VcdTrack& track : *tracks) {
    if (!track.convert) continue;
    const std::string name = std::filesystem::path(track.file).stem().string() + ".mpg";
    track.kept = (std::filesystem::path(folder) / name).string();
    if (!names.insert(name).second) {
      Say("qmburn: --output-stream: two files would be kept as %s; give the files different names\n", track.kept);
      return false;
    }
    struct stat there {};
    if (lstat(track.kept.c_str(), &there) == 0) {
      Say("qmburn: --output-stream: %s is there already; nothing is written over a file\n", track.kept);
      return false;
    }
  }
  *status = 0;
  return true;
}

bool RoomForConversions(const std::string& folder, const std::vector<VcdTrack>& tracks, int* status) {
  std::uint64_t bytes = 0;
  for (const VcdTrack& track : tracks)
    if (track.convert) bytes += track.packs * kPackBytes;
  struct statvfs info {};
  if (bytes == 0 || statvfs(folder.c_str(), &info) != 0) return true;
  const std::uint64_t room = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (room >= bytes) return true;
  *status = kExitFailure;
  Say("qmburn: the converted streams take up to %s MB in %s, which has %s MB free; set TMPDIR to a folder with "
      "more room\n",
      std::to_string(bytes / 1000000 + 1), folder, std::to_string(room / 1000000));
  return false;
}

KeptStreams::~KeptStreams() {
  for (const std::string& path : made_) unlink(path.c_str());
}

bool ConvertTracks(std::vector<VcdTrack>* tracks, const std::string& folder, bool quiet, KeptStreams* kept,
                   int* status) {
  *status = 0;
  unsigned number = 0;
  for (VcdTrack& track : *tracks) {
    ++number;
    if (!track.convert) continue;
    if (!ConvertOne(&track, ConversionPath(folder, number), quiet, kept, status)) return false;
  }
  return true;
}

}  // namespace qm::cli
