#include "cli/dvd_sources.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "author/authoring.h"
#include "cli/commands.h"
#include "cli/faults.h"
#include "cli/progress.h"
#include "convert/dvd.h"

namespace qm::cli {
namespace {

namespace fs = std::filesystem;
using convert::TvStandard;

// Without chapters of its own or asked for, a title has one every five minutes.
constexpr double kChapterEvery = 300.0;
// A chapter that would start this close to the title's end, or to the one before, is left
// out: shorter, its first GOP might start no VOBU.
constexpr double kShortestChapter = 2.0;
constexpr std::size_t kMaxLabel = 32;

std::string PlayTime(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

// The facts of a file to convert, or false after naming it and saying why it is refused.
bool Readable(const std::string& file, convert::SourceFacts* facts) {
  std::string error;
  struct stat status {};
  if (stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    Say("qmburn: %s is a folder; name one VIDEO_TS folder, or video files\n", file);
    return false;
  }
  if (!convert::Probe(file, facts, &error)) {
    Say("qmburn: %s cannot be read as a video (%s); a DVD-Video is made from a video file FFmpeg reads, or "
        "from a VIDEO_TS folder\n",
        file, error);
    return false;
  }
  if (!facts->hasVideo) {
    Say("qmburn: %s has no video stream; a DVD-Video is made from video\n", file);
    return false;
  }
  if (!(facts->seconds > 0)) {
    Say("qmburn: %s does not say how long it plays, so its share of the disc cannot be planned\n", file);
    return false;
  }
  return true;
}

// A title's chapters: those asked for, else the file's own, else one every five minutes;
// each inside the title and at least two seconds from its neighbours.
std::vector<double> ChaptersOf(const std::vector<double>& asked, const convert::SourceFacts& facts) {
  std::vector<double> wanted = asked;
  if (wanted.empty()) wanted = facts.chapters;
  if (wanted.empty())
    for (double at = 0; at < facts.seconds; at += kChapterEvery) wanted.push_back(at);
  std::vector<double> chapters{0.0};
  for (double at : wanted)
    if (at - chapters.back() >= kShortestChapter && at < facts.seconds - kShortestChapter) chapters.push_back(at);
  return chapters;
}

author::TitleFormat FormatOf(const convert::Target& target) {
  author::TitleFormat format;
  const bool pal = target.standard == TvStandard::Pal;
  format.standard = pal ? author::Standard::Pal : author::Standard::Ntsc;
  format.aspect = target.wide ? author::Aspect::SixteenByNine : author::Aspect::FourByThree;
  format.width = 720;
  format.height = pal ? 576 : 480;
  // The converter makes one sound track of every source (silence for one without any).
  format.audio.push_back(author::AudioStream{author::AudioCoding::Ac3, 2, 48000, ""});
  return format;
}

ProgressDisplay::Style StyleFor(bool quiet) {
  return quiet                     ? ProgressDisplay::Style::None
         : isatty(STDOUT_FILENO) ? ProgressDisplay::Style::Bar
                                 : ProgressDisplay::Style::Lines;
}

// Converts one title into the writer, with its progress.
bool AuthorTitle(const DvdTitle& title, author::VideoTsWriter* writer, bool quiet, int* status) {
  *status = kExitFailure;
  std::string error;
  if (!writer->BeginTitle(FormatOf(title.target), &error)) {
    Say("qmburn: %s cannot be authored: %s\n", title.file, error);
    return false;
  }
  std::string writeError;
  auto sink = [&](const std::uint8_t* bytes, std::size_t count) {
    return writer->Write(bytes, count, &writeError);
  };
  ProgressDisplay progress(stdout, StyleFor(quiet), 0);
  const auto start = std::chrono::steady_clock::now();
  auto report = [&](double done, double total) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Converting(title.file, done, total, wall > 0 ? done / wall : 0);
    return GoOnAtStage(kStageConverting);
  };
  const bool pal = title.target.standard == TvStandard::Pal;
  std::printf("%s: converting to a%s %s DVD-Video title (%s, %s, %zu chapter%s, video at %.1f Mbit/s)\n",
              title.file.c_str(), pal ? "" : "n", pal ? "PAL" : "NTSC", title.target.wide ? "16:9" : "4:3",
              PlayTime(title.facts.seconds).c_str(), title.chapters.size(), title.chapters.size() == 1 ? "" : "s",
              static_cast<double>(title.target.videoBitRate) / 1e6);
  std::fflush(stdout);
  const convert::Outcome outcome = convert::Convert(title.file, title.target, sink, report, &error);
  progress.Finish();
  if (outcome == convert::Outcome::Stopped) {
    Say("qmburn: the recording was interrupted while %s was converted; nothing was written\n", title.file);
    return false;
  }
  if (outcome == convert::Outcome::Failed) {
    Say("qmburn: %s cannot be converted: %s\n", title.file, writeError.empty() ? error : writeError);
    return false;
  }
  if (!writer->EndTitle(title.chapters, &error)) {
    Say("qmburn: %s cannot be authored: %s\n", title.file, error);
    return false;
  }
  *status = 0;
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool ArgumentsNameVideoFiles(const std::vector<std::string>& files, bool* videoFiles, int* status) {
  *videoFiles = false;
  if (files.size() == 1) {
    *videoFiles = !IsFolder(files[0]);
    return true;
  }
  for (const std::string& file : files) {
    if (!IsFolder(file)) continue;
    *status = kExitUsage;
    Say("qmburn: name one VIDEO_TS folder, or video files, not both: %s is a folder\n", file);
    return false;
  }
  *videoFiles = true;
  return true;
}

bool PlanDvdTitles(const Options& options, std::uint64_t capacityBytes, const std::string& medium, DvdTitles* plan,
                   int* status) {
  *status = kExitUsage;
  *plan = DvdTitles{};
  for (const std::string& file : options.files) {
    DvdTitle title;
    title.file = file;
    if (!Readable(file, &title.facts)) return false;
    title.target.kind = convert::DiscKind::DvdVideo;
    title.target.minimumSeconds = 0;
    title.target.wide = convert::WideFrameFor(title.facts.displayAspect);
    title.chapters = ChaptersOf(options.chapters, title.facts);
    title.target.keyTimes = title.chapters;
    plan->seconds += title.facts.seconds;
    plan->titles.push_back(title);
  }
  // One standard for the disc: a player shows a disc in one.
  const TvStandard standard = !options.standard.empty()
                                  ? (options.standard == "pal" ? TvStandard::Pal : TvStandard::Ntsc)
                                  : convert::StandardForRate(plan->titles.front().facts.frameRate);
  const convert::DvdBitRatePlan rate = convert::PlanDvdBitRate(plan->seconds, capacityBytes);
  if (!rate.fits) {
    char floor[16];
    std::snprintf(floor, sizeof floor, "%.1f", static_cast<double>(convert::kDvdVideoFloor) / 1e6);
    Say("qmburn: the files play %s together, but %s holds at most %s of video at the lowest quality (%s Mbit/s): "
        "%s too long; nothing was written\n",
        PlayTime(plan->seconds), medium, PlayTime(rate.longestSeconds), std::string(floor),
        PlayTime(plan->seconds - rate.longestSeconds));
    return false;
  }
  for (DvdTitle& title : plan->titles) {
    title.target.standard = standard;
    title.target.videoBitRate = rate.videoBitRate;
    plan->streamBytes += convert::DvdStreamBytes(title.facts.seconds, rate.videoBitRate);
  }
  *status = 0;
  return true;
}

bool RoomForTitles(const std::string& folder, const DvdTitles& plan, int* status) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return true;
  const std::uint64_t room = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (room >= plan.streamBytes) return true;
  *status = kExitFailure;
  Say("qmburn: the DVD-Video's files take up to %s MB in %s, which has %s MB free; set TMPDIR to a folder with "
      "more room (or --author-only DIR to one); nothing was written\n",
      std::to_string(plan.streamBytes / 1000000 + 1), folder, std::to_string(room / 1000000));
  return false;
}

bool AuthorVideoTs(const DvdTitles& plan, const std::string& parent, bool quiet, int* status) {
  *status = kExitFailure;
  std::string error;
  std::unique_ptr<author::VideoTsWriter> writer = author::CreateVideoTsWriter(parent, &error);
  if (!writer) {
    Say("qmburn: the VIDEO_TS folder cannot be made in %s: %s; nothing was written\n", parent, error);
    return false;
  }
  for (const DvdTitle& title : plan.titles) {
    if (!AuthorTitle(title, writer.get(), quiet, status)) {
      writer->Abandon();
      return false;
    }
  }
  if (!writer->Finish(&error)) {
    writer->Abandon();
    Say("qmburn: the VIDEO_TS folder cannot be finished: %s; nothing was written\n", error);
    return false;
  }
  if (!quiet)
    std::printf("authored: %zu title%s, %.1f MB of VOB files\n", plan.titles.size(),
                plan.titles.size() == 1 ? "" : "s", static_cast<double>(writer->BytesWritten()) / 1e6);
  std::fflush(stdout);
  *status = 0;
  return true;
}

std::string LabelForFile(const std::string& file) {
  std::string label;
  for (char c : fs::path(file).stem().string()) {
    const unsigned char u = static_cast<unsigned char>(c);
    label += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::toupper(u)) : '_';
    if (label.size() == kMaxLabel) break;
  }
  if (label.find_first_not_of('_') == std::string::npos) return "DVD_VIDEO";
  return label;
}

int AuthorOnly(const Options& options) {
  CatchInterruptions();
  InjectConversionStops();
  DvdTitles plan;
  int status = 0;
  if (!PlanDvdTitles(options, convert::kDvd5Bytes, "a single-layer DVD", &plan, &status)) return status;
  const std::string folder = options.authorOnly;
  const fs::path videoTs = fs::path(folder) / "VIDEO_TS";
  std::error_code error;
  bool made = false;
  if (!fs::exists(folder, error)) {
    made = fs::create_directories(folder, error);
    if (!made) {
      Say("qmburn: --author-only %s cannot be made: %s\n", folder, error.message());
      return kExitFailure;
    }
  } else if (!fs::is_directory(folder, error)) {
    Say("qmburn: --author-only %s is not a folder\n", folder);
    return kExitUsage;
  } else if (fs::exists(videoTs, error)) {
    if (!fs::is_directory(videoTs, error) || !fs::is_empty(videoTs, error)) {
      Say("qmburn: --author-only: %s is there already and holds files; nothing is written over it\n",
          videoTs.string());
      return kExitUsage;
    }
    fs::remove(videoTs, error);  // empty: the writer makes it anew
  }
  const auto removeMade = [&] {
    if (made) fs::remove_all(folder, error);
  };
  if (!RoomForTitles(folder, plan, &status) || !AuthorVideoTs(plan, folder, options.quiet, &status)) {
    removeMade();
    return status;
  }
  std::printf("VIDEO_TS written: %s\n", videoTs.string().c_str());
  return 0;
}

}  // namespace qm::cli
