// qmburn dvd: a VIDEO_TS folder recorded as a DVD-Video by the package's DVD recording job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/faults.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/verify.h"
#include "dvdjob/dvd_burn_job.h"
#include "platform/control.h"

namespace qm::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSectorBytes = 2048;
// Sectors of a recording besides the files' data: the volume structures and directories
// before the data, the volume's end after it.
constexpr std::uint64_t kVolumeSectors = 262 + 287;
constexpr const char* kDefaultLabel = "DVD_VIDEO";

struct Entry {
  std::string discPath;
  std::string source;
  std::uint64_t bytes = 0;
};

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The entry of `folder` named `name` in any case (a disc copied on a system that keeps
// names in lower case holds video_ts/video_ts.ifo); empty when there is none.
fs::path FindAnyCase(const fs::path& folder, const std::string& name) {
  std::error_code ignored;
  if (fs::exists(folder / name, ignored)) return folder / name;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
    if (UpperCase(entry.path().filename().string()) == name) return entry.path();
  return {};
}

// The VIDEO_TS folder: the folder itself, or the VIDEO_TS folder inside it, names in any case.
bool FindVideoTs(const std::string& folder, std::string* videoTs) {
  std::error_code ignored;
  for (fs::path candidate : {fs::path(folder), FindAnyCase(folder, "VIDEO_TS")}) {
    if (candidate.empty()) continue;
    fs::path ifo = FindAnyCase(candidate, "VIDEO_TS.IFO");
    if (!ifo.empty() && fs::is_regular_file(ifo, ignored)) {
      *videoTs = candidate.string();
      return true;
    }
  }
  Say("qmburn: %s holds no VIDEO_TS.IFO, neither in itself nor in a VIDEO_TS folder: it is not a DVD-Video\n",
      folder);
  return false;
}

// DVD-Video order: the video manager (VIDEO_TS.*) first, then each title set; within a set
// the IFO, the VOBs in order, the BUP.
std::tuple<std::string, int, std::string> VideoOrder(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  std::string extension = name.find('.') == std::string::npos ? "" : name.substr(name.find('.') + 1);
  std::string set = stem == "VIDEO_TS" ? "" : stem.substr(0, std::min<std::size_t>(stem.size(), 6));
  int kind = extension == "IFO" ? 0 : extension == "VOB" ? 1 : extension == "BUP" ? 2 : 3;
  return {set, kind, name};
}

// "AUDIO_TS\", "VIDEO_TS\" and every file of the folder in DVD-Video order. False, after
// saying which, when an entry is not a regular file.
bool ListVideoTs(const std::string& videoTs, std::vector<Entry>* entries, PackagePaths* paths) {
  // Each file by its name on the disc, in capitals as DVD-Video has them, and in the folder.
  std::vector<std::pair<std::string, std::string>> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(videoTs, error)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error)) {
      Say("qmburn: %s is not a regular file; a VIDEO_TS folder holds only the files of the DVD-Video\n",
          entry.path().string());
      return false;
    }
    if (access(entry.path().c_str(), R_OK) != 0) {
      Say("qmburn: cannot read %s: %s\n", entry.path().string(), std::strerror(errno));
      return false;
    }
    names.emplace_back(UpperCase(name), name);
  }
  if (error) {
    Say("qmburn: cannot read the folder %s: %s\n", videoTs, error.message());
    return false;
  }
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return VideoOrder(a.first) < VideoOrder(b.first); });
  entries->push_back({"AUDIO_TS\\", ""});
  entries->push_back({"VIDEO_TS\\", ""});
  for (const auto& [discName, name] : names) {
    std::string source = (fs::path(videoTs) / name).string();
    // A source path longer than the package holds is reached through a short link.
    std::string packagePath = paths->For(source);
    if (packagePath.empty()) {
      Say("qmburn: %s: its path is too long, and no short link to it can be made\n", source);
      return false;
    }
    entries->push_back({"VIDEO_TS\\" + discName, packagePath, fs::file_size(source, error)});
  }
  return true;
}

std::uint64_t AtLeastSectors(const std::vector<Entry>& entries) {
  std::uint64_t sectors = kVolumeSectors;
  for (const Entry& entry : entries) sectors += (entry.bytes + kSectorBytes - 1) / kSectorBytes;
  return sectors;
}

int RefuseSize(std::uint64_t needed, std::uint64_t capacity, bool atLeast) {
  double over = static_cast<double>(needed - capacity) * kSectorBytes / 1e6;
  Say("qmburn: the DVD-Video does not fit the medium: it needs %s%s sectors, the medium holds %s; %s MB too many\n",
      atLeast ? "at least " : "", std::to_string(needed), std::to_string(capacity),
      std::to_string(static_cast<long long>(over + 0.999)));
  return kExitUsage;
}

recorder::Medium MediumOf(const std::string& name) {
  if (name == "dvd-rw") return recorder::Medium::DvdMinusRwRestrictedOverwrite;
  if (name == "dvd+r") return recorder::Medium::DvdPlusR;
  if (name == "dvd+rw") return recorder::Medium::DvdPlusRw;
  return recorder::Medium::DvdMinusR;
}

// The --media name of a virtual DVD's medium: a DVD-RW in either recording mode is a dvd-rw.
std::string DvdMediaName(recorder::Medium medium) {
  if (medium == recorder::Medium::DvdMinusRwSequential) medium = recorder::Medium::DvdMinusRwRestrictedOverwrite;
  for (const char* name : {"dvd-rw", "dvd+r", "dvd+rw"})
    if (MediumOf(name) == medium) return name;
  return "dvd-r";
}

const char* MediumTitle(const std::string& name) {
  if (name == "dvd-rw") return "DVD-RW";
  if (name == "dvd+r") return "DVD+R";
  if (name == "dvd+rw") return "DVD+RW";
  return "DVD-R";
}

// The blocks the disc in a real drive can take; 0 when the drive does not say.
std::uint64_t Capacity(Session& session, char letter) {
  DriveManagerInterface* drives = session.Drives();
  if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter))) return 0;
  return drives->GetFreeBlocks();
}

ProgressDisplay* activeProgress = nullptr;

// The job's progress: shown, and false once Ctrl-C was pressed, which stops the job there.
bool QM_CALL ShowProgress(std::int32_t percent, std::int32_t mode, const char*) {
  const int stage = mode == 2 ? kStageDvdFiles : kStageDvdImage;
  if (activeProgress) activeProgress->Update(percent, stage);
  return GoOnAtStage(stage);
}

// The layout's progress: not shown; false once Ctrl-C was pressed.
bool QM_CALL GoOnUnlessInterrupted(std::int32_t, std::int32_t, const char*) { return !Interrupted(); }

int SayInterrupted(const char* what) {
  Say("qmburn: the recording was interrupted; %s\n", what);
  return kExitFailure;
}

// While the job runs, the lines the package prints for its own console (sector numbers,
// each file's first and end sector) go nowhere; the progress is shown on the real output.
class PackageLinesAside {
 public:
  PackageLinesAside() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int sink = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && sink >= 0) dup2(sink, STDOUT_FILENO);
    if (sink >= 0) close(sink);
    int shown = saved_ >= 0 ? dup(saved_) : -1;
    out_ = shown >= 0 ? fdopen(shown, "w") : nullptr;
  }
  ~PackageLinesAside() {
    if (out_ != nullptr) std::fclose(out_);
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  std::FILE* Out() const { return out_ != nullptr ? out_ : stderr; }

 private:
  int saved_ = -1;
  std::FILE* out_ = nullptr;
};

// A file of this process's own in the temporary folder, removed at the end, for the metadata
// image that --verify compares with when no --copy was asked for.
class VerifyCopy {
 public:
  explicit VerifyCopy(bool wanted) {
    if (!wanted) return;
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") + "/qmburn-verify-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
  }
  ~VerifyCopy() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  VerifyCopy(const VerifyCopy&) = delete;
  VerifyCopy& operator=(const VerifyCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Creates the DVD recording job; null after saying so.
DvdBurnJobInterface* CreateJob(Session& session) {
  auto* job = session.Host().Create<DvdBurnJobInterface>(QM_CLASS_DVD_BURN_JOB);
  if (job == nullptr) Say("qmburn: this build of the package cannot record a DVD-Video\n");
  return job;
}

struct JobReference {
  DvdBurnJobInterface* job;
  ~JobReference() { job->Release(); }
};

bool AddEntries(DvdBurnJobInterface* job, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (!job->AddDiscFile(entry.discPath.c_str(), entry.source.c_str())) {
      Say("qmburn: %s cannot be added to the disc (its path is too long, or it cannot be read)\n",
          entry.source.empty() ? entry.discPath : entry.source);
      return false;
    }
  }
  return true;
}

// The sectors the disc needs, from a job that only lays the image out; −1 after saying why
// the folder cannot be recorded.
std::int32_t NeededSectors(Session& session, const std::vector<Entry>& entries, const std::string& label) {
  DvdBurnJobInterface* job = CreateJob(session);
  if (job == nullptr) return -1;
  JobReference reference{job};
  constexpr std::uint32_t kLayOutOnly = 0;  // neither copy nor record
  if (!job->Setup(0, GoOnUnlessInterrupted, false, false, kLayOutOnly, "", label.c_str()) ||
      !AddEntries(job, entries))
    return -1;
  std::int32_t needed = job->LayOutImage();
  if (needed < 0 && !Interrupted())
    Say("qmburn: the folder cannot be recorded as it is (see above); nothing was written\n");
  return needed;
}

// The metadata copy's path: not a folder, and not the disc image itself (the copy would
// replace the disc). False after saying why.
bool CopyPathUsable(const std::string& copy, const std::string& iso) {
  if (copy.empty()) return true;
  std::error_code ignored;
  if (fs::is_directory(copy, ignored)) {
    Say("qmburn: --copy %s is a folder; it names the file for the metadata image\n", copy);
    return false;
  }
  if (!iso.empty() && fs::weakly_canonical(copy, ignored) == fs::weakly_canonical(iso, ignored)) {
    Say("qmburn: --copy %s names the disc image itself; give the metadata image a path of its own\n", copy);
    return false;
  }
  return true;
}

}  // namespace

int RunDvd(const Options& options) {
  // From here on Ctrl-C ends the run through its own end, which removes what it made.
  CatchInterruptions();
  std::string videoTs;
  std::vector<Entry> entries;
  PackagePaths packagePaths;
  if (!FindVideoTs(options.files[0], &videoTs) || !ListVideoTs(videoTs, &entries, &packagePaths)) return kExitUsage;
  RunFolder runFolder;  // outlives the session and with it the jobs' own folders inside
  std::string media = options.media.rfind("dvd", 0) == 0 ? options.media : "dvd-r";
  std::string label = options.label.empty() ? kDefaultLabel : options.label;

  Session session;
  std::string error;
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    return kExitFailure;
  }
  // The drive: none for a copy only; the one named, the first real recorder, or a virtual
  // blank disc (made only once the folder is known to fit).
  std::string iso = options.image;
  if (!options.noRecord && iso.empty() && !options.drive && !RealDriveAttached()) {
    if (!NoDriveLeftOut()) return kExitUsage;
    iso = "disc.iso";
  }
  if (options.media.empty() && !options.noRecord && !iso.empty())
    media = DvdMediaName(EarlierMediumOr(iso, false, recorder::Medium::DvdMinusR));
  char letter = 0;
  std::uint64_t capacity = 0;
  if (!options.noRecord && !iso.empty()) {
    capacity = recorder::UsualCapacity(MediumOf(media));
  } else if (!options.noRecord) {
    DriveManagerInterface* drives = session.Drives();
    letter = ChosenDrive(options, drives ? Letters(drives) : "");
    if (letter == 0) return kExitUsage;
    capacity = Capacity(session, letter);
  }
  if (capacity != 0 && AtLeastSectors(entries) > capacity) return RefuseSize(AtLeastSectors(entries), capacity, true);
  constexpr const char* kNothingWritten = "nothing was written";
  std::int32_t needed = NeededSectors(session, entries, label);
  if (Interrupted()) return SayInterrupted(kNothingWritten);
  if (needed < 0) return kExitUsage;
  if (capacity != 0 && static_cast<std::uint64_t>(needed) > capacity) return RefuseSize(needed, capacity, false);
  if (!CopyPathUsable(options.copy, options.noRecord ? "" : iso)) return kExitUsage;
  if (!options.noRecord && !iso.empty())
    if (int status = 0; !IsoWritable(iso, static_cast<std::uint64_t>(needed) * kSectorBytes, &status)) return status;

  if (!options.noRecord && !iso.empty()) {
    if (!session.AttachNewVirtualDisc(iso, MediumOf(media), &error)) {
      Say("qmburn: %s\n", error);
      return kExitFailure;
    }
    letter = session.VirtualLetter();
    if (!InjectFaults(session.Virtual(), &error)) {
      Say("qmburn: %s\n", error);
      return kExitUsage;
    }
    if (options.image.empty())
      std::printf("no recorder on this machine: recording onto a virtual blank %s\n", MediumTitle(media));
  }
  DvdBurnJobInterface* job = CreateJob(session);
  if (job == nullptr) return kExitFailure;
  JobReference reference{job};
  // --verify compares the disc with the metadata image the job wrote: the copy asked for, or
  // one of its own for the time of the recording.
  const bool verify = options.verify && !options.test && !options.noRecord;
  VerifyCopy verifyCopy(verify && options.copy.empty());
  const std::string copy = verifyCopy.Path().empty() ? options.copy : verifyCopy.Path();
  std::uint32_t mode = options.noRecord ? kDvdCopyImage : copy.empty() ? kDvdRecord : kDvdCopyAndRecord;
  if (!job->Setup(static_cast<std::uint8_t>(letter), ShowProgress, options.test, true, mode, copy.c_str(),
                  label.c_str())) {
    Say("qmburn: the drive at %s: cannot be used for recording\n", std::string(1, letter));
    return kExitFailure;
  }
  if (!AddEntries(job, entries)) return kExitUsage;
  if (Interrupted()) return SayInterrupted(kNothingWritten);

  bool recorded = false;
  {
    PackageLinesAside aside;
    ProgressDisplay::Style style = options.quiet ? ProgressDisplay::Style::None
                                   : isatty(fileno(aside.Out())) ? ProgressDisplay::Style::Bar
                                                                 : ProgressDisplay::Style::Lines;
    ProgressDisplay progress(aside.Out(), style, static_cast<std::uint64_t>(needed) * kSectorBytes);
    activeProgress = &progress;
    recorded = job->Burn();
    if (recorded) progress.Update(100, kStageDvdFiles);
    progress.Finish();
    activeProgress = nullptr;
  }
  if (!recorded && Interrupted())
    return SayInterrupted(options.noRecord ? "no metadata image was written"
                                           : "the disc holds what was written so far");
  if (!recorded) {
    Say("qmburn: the recording failed\n");
    return kExitFailure;
  }
  if (!options.copy.empty()) std::printf("metadata image written: %s\n", options.copy.c_str());
  if (options.noRecord) return 0;
  DamageRecordedDisc(session.Virtual());
  if (verify) {
    std::vector<DiscFile> files;
    for (const Entry& entry : entries) files.push_back({entry.discPath, entry.source});
    DriveManagerInterface* drives = session.Drives();
    if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter)) ||
        !VerifyDvd(drives, copy, files))
      return kExitVerifyFailed;
    std::printf("verified: every sector reads back as recorded\n");
  }
  return EndRecording(session, options, letter, "DVD-Video", [&] { return session.Virtual()->ExportIso(iso); }, iso);
}

}  // namespace qm::cli
