// qmburn dvd: a VIDEO_TS folder recorded as a DVD-Video by the package's DVD recording job.
#include <fcntl.h>
#include <sys/stat.h>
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

#include "cdjob/cd_burn_job.h"
#include "cli/commands.h"
#include "cli/dvd_sources.h"
#include "cli/faults.h"
#include "cli/output_checks.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/verify.h"
#include "convert/dvd.h"
#include "dvdjob/dvd_burn_job.h"
#include "platform/control.h"
#include "vdrive/media_names.h"

namespace qm::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSectorBytes = 2048;
// Sectors of a recording besides the files' data: the volume structures and directories
// before the data, the volume's end after it.
constexpr std::uint64_t kVolumeSectors = 262 + 287;
constexpr const char* kDefaultLabel = "DVD_VIDEO";
// Where a recording goes when the machine has no recorder and no --image names a place.
constexpr const char* kDefaultImage = "disc.iso";
// A source that changed while the disc was recorded ends the run as the Video-CD road ends it
// then: with the status of a failed MPEG track.
constexpr int kExitSourceChanged = static_cast<int>(kBurnMpegTrackFailed);
// Folders beside VIDEO_TS are recorded to this depth at most (a link may lead in a circle).
constexpr int kDeepestFolder = 32;

struct Entry {
  std::string discPath;
  std::string source;  // as the package takes it (a short link for a long path); "" for a folder
  std::uint64_t bytes = 0;
  std::string path;  // as the user has it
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

// "VIDEO_TS\" and every file of the folder in DVD-Video order. False, after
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
  entries->push_back({"VIDEO_TS\\", "", 0, videoTs});
  for (const auto& [discName, name] : names) {
    std::string source = (fs::path(videoTs) / name).string();
    // A source path longer than the package holds is reached through a short link.
    std::string packagePath = paths->For(source);
    if (packagePath.empty()) {
      Say("qmburn: %s: its path is too long, and no short link to it can be made\n", source);
      return false;
    }
    entries->push_back({"VIDEO_TS\\" + discName, packagePath, fs::file_size(source, error), source});
  }
  return true;
}

bool AddFolderContents(const fs::path& folder, const std::string& discPath, int depth, std::vector<Entry>* entries,
                       PackagePaths* paths);

// A file or folder beside VIDEO_TS as an entry at `discPath`; false after saying why it
// cannot be recorded.
bool AddBeside(const fs::path& path, const std::string& discPath, int depth, std::vector<Entry>* entries,
               PackagePaths* paths) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) {
    if (depth >= kDeepestFolder) {
      Say("qmburn: %s: folders beside VIDEO_TS are recorded %s levels deep at most\n", path.string(),
          std::to_string(kDeepestFolder));
      return false;
    }
    entries->push_back({discPath + "\\", "", 0, path.string()});
    return AddFolderContents(path, discPath, depth, entries, paths);
  }
  if (!fs::is_regular_file(status)) {
    Say("qmburn: %s is neither a regular file nor a folder; it cannot be recorded beside VIDEO_TS\n", path.string());
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    Say("qmburn: cannot read %s: %s\n", path.string(), std::strerror(errno));
    return false;
  }
  std::string packagePath = paths->For(path.string());
  if (packagePath.empty()) {
    Say("qmburn: %s: its path is too long, and no short link to it can be made\n", path.string());
    return false;
  }
  entries->push_back({discPath, packagePath, fs::file_size(path, error), path.string()});
  return true;
}

// What the folder given holds beside its VIDEO_TS folder: the files and folders in AUDIO_TS
// (its name in any case), and every other file and folder, with their paths on the disc.
struct Beside {
  std::vector<Entry> audio;   // below "AUDIO_TS\\"
  std::vector<Entry> others;
  std::string listed;         // each by its name, for a person
};

// The entries of `folder` (sorted by name), below `discPath` on the disc, into `entries`.
bool AddFolderContents(const fs::path& folder, const std::string& discPath, int depth, std::vector<Entry>* entries,
                       PackagePaths* paths) {
  std::error_code error;
  std::vector<fs::path> children;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) children.push_back(entry.path());
  if (error) {
    Say("qmburn: cannot read the folder %s: %s\n", folder.string(), error.message());
    return false;
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children)
    if (!AddBeside(child, discPath + "\\" + child.filename().string(), depth + 1, entries, paths)) return false;
  return true;
}

bool ListBesideVideoTs(const std::string& folder, const std::string& videoTs, Beside* beside, PackagePaths* paths) {
  std::error_code error;
  if (fs::equivalent(folder, videoTs, error)) return true;  // the VIDEO_TS folder was given itself
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (!fs::equivalent(entry.path(), videoTs, error)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) {
    const std::string name = path.filename().string();
    const bool folderEntry = fs::is_directory(path, error);
    std::vector<Entry>* into = &beside->others;
    std::size_t before = into->size();
    if (folderEntry && UpperCase(name) == "AUDIO_TS") {
      into = &beside->audio;
      before = into->size();
      if (!AddFolderContents(path, "AUDIO_TS", 0, into, paths)) return false;
    } else if (!AddBeside(path, name, 0, into, paths)) {
      return false;
    }
    const auto files = std::count_if(into->begin() + static_cast<std::ptrdiff_t>(before), into->end(),
                                     [](const Entry& entry) { return !entry.source.empty(); });
    if (into == &beside->audio && into->size() == before) continue;  // an empty AUDIO_TS, as on every DVD
    std::string shown = folderEntry ? name + "/ (" + std::to_string(files) + (files == 1 ? " file)" : " files)") : name;
    beside->listed += (beside->listed.empty() ? "" : ", ") + shown;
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
// each file's first and end sector) reach this sink and go nowhere; its message boxes are
// shown as the platform shows them without a sink, one line "caption: text" on standard
// error. The progress is shown on standard output.
class PackageLinesDropped {
 public:
  PackageLinesDropped() { qm_set_message_sink(Sink, nullptr); }
  ~PackageLinesDropped() { qm_set_message_sink(nullptr, nullptr); }
  PackageLinesDropped(const PackageLinesDropped&) = delete;
  PackageLinesDropped& operator=(const PackageLinesDropped&) = delete;
  std::FILE* Out() const { return stdout; }

 private:
  static int Sink(void*, void*, const char* text, const char* caption, std::uint32_t flags) {
    if ((flags & QM_MESSAGE_LINE) != 0) return 1;
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return 1;  // OK
  }
};

// The metadata image that --verify compares with when no --copy was asked for: a file made
// for it in the run's own folder, removed at the end.
class VerifyCopy {
 public:
  VerifyCopy(bool wanted, const std::string& runFolder) {
    if (!wanted || runFolder.empty()) return;
    std::string path = runFolder + "/metadata.img";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    path_ = path;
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

// What a source is as the recording starts. One that is replaced (another file under its
// name), cut, grown or rewritten meanwhile no longer holds what the disc lists.
struct SourceState {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t bytes = 0;
  timespec modified{};
};

SourceState StateOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::vector<SourceState> SourceStates(const std::vector<Entry>& entries) {
  std::vector<SourceState> states;
  for (const Entry& entry : entries) states.push_back(entry.source.empty() ? SourceState{} : StateOf(entry.path));
  return states;
}

// Says of each source that went away or changed since `before`; true when one did.
bool SayChangedSources(const std::vector<Entry>& entries, const std::vector<SourceState>& before) {
  bool changed = false;
  for (std::size_t i = 0; i < entries.size() && i < before.size(); ++i) {
    if (entries[i].source.empty() || !before[i].present) continue;
    const std::string& path = entries[i].path;
    const SourceState now = StateOf(path);
    const SourceState& then = before[i];
    std::string how;
    if (!now.present) {
      Say("qmburn: %s went away while the disc was being recorded\n", path);
      changed = true;
      continue;
    }
    if (now.device != then.device || now.inode != then.inode)
      how = "another file took its place";
    else if (now.bytes != then.bytes)
      how = std::to_string(now.bytes) + " bytes, " + std::to_string(then.bytes) + " when it started";
    else if (now.modified.tv_sec != then.modified.tv_sec || now.modified.tv_nsec != then.modified.tv_nsec)
      how = "it was written to";
    if (how.empty()) continue;
    Say("qmburn: %s changed while the disc was being recorded (%s)\n", path, how);
    changed = true;
  }
  return changed;
}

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

// The VIDEO_TS folder options.files[0] names (or the folder holding it) recorded.
// "the DVD-R in D:", as the refusals name a drive's disc.
std::string InDrive(const char* medium, char letter) { return std::string("the ") + medium + " in " + letter + ":"; }

// The blank of a virtual disc recorded into `iso`: the one named, else the kind of the disc
// `iso` held before, else a DVD-R.
vdrive::Medium VirtualBlank(const Options& options, const std::string& iso) {
  if (auto named = vdrive::BlankMediumNamed(options.media, vdrive::MediumFamily::Dvd)) return *named;
  return iso.empty() ? vdrive::Medium::DvdMinusR : EarlierMediumOr(iso, false, vdrive::Medium::DvdMinusR);
}

// --keep-open on a disc that has no session to keep open.
int RefuseKeepOpen(const std::string& disc, bool overwritable) {
  Say("qmburn: --keep-open leaves a DVD+R open for another session; %s %s; nothing was written\n", disc,
      overwritable ? "is written in place and has no session to keep open" : "is recorded at once and always ends complete");
  return kExitUsage;
}

int RefuseNotBlank(const char* medium, char letter) {
  Say("qmburn: the disc in %s: is not blank (%s): a DVD-Video is recorded onto a blank disc; nothing was written\n",
      std::string(1, letter), medium);
  return kExitFailure;
}

int RecordFolder(const Options& options, const RunFolder& runFolder) {
  std::string videoTs;
  std::vector<Entry> entries;
  PackagePaths packagePaths;
  std::vector<Entry> video;
  Beside beside;
  if (!FindVideoTs(options.files[0], &videoTs) || !ListVideoTs(videoTs, &video, &packagePaths) ||
      !ListBesideVideoTs(options.files[0], videoTs, &beside, &packagePaths))
    return kExitUsage;
  // AUDIO_TS first, as DVD-Video folders list it; holding files, after VIDEO_TS, so that its
  // data follows the DVD-Video's. What lies beside them comes last.
  if (beside.audio.empty()) entries.push_back({"AUDIO_TS\\", "", 0, ""});
  entries.insert(entries.end(), video.begin(), video.end());
  if (!beside.audio.empty()) {
    entries.push_back({"AUDIO_TS\\", "", 0, ""});
    entries.insert(entries.end(), beside.audio.begin(), beside.audio.end());
  }
  entries.insert(entries.end(), beside.others.begin(), beside.others.end());
  // --verify compares the disc with the metadata image the job wrote: the copy asked for, or
  // one of its own for the time of the run, in the run's folder.
  const bool verify = options.verify && !options.test && !options.noRecord;
  VerifyCopy verifyCopy(verify && options.copy.empty(), runFolder.Path());
  if (verify && options.copy.empty() && verifyCopy.Path().empty()) {
    Say("qmburn: --verify cannot make a file for the disc's metadata image in %s: %s; nothing was recorded\n",
        runFolder.Path(), std::strerror(errno));
    return kExitFailure;
  }
  std::string label = options.label.empty() ? kDefaultLabel : options.label;

  Session session;
  CommandLogAtEnd commandLog;
  std::string error;
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    return kExitFailure;
  }
  // The drive: none for a copy only; the one named, the first real recorder, or a virtual
  // blank disc (made only once the folder is known to fit).
  std::string iso = options.image.empty() ? "" : NamedOutput(options.image);
  if (!options.noRecord && iso.empty() && !options.drive && !RealDriveAttached()) {
    if (!NoDriveLeftOut()) return kExitUsage;
    iso = kDefaultImage;
  }
  const vdrive::Medium blank = VirtualBlank(options, options.noRecord ? "" : iso);
  const std::string namedCopy = options.copy.empty() ? "" : NamedOutput(options.copy);
  if (!DvdOutputsUsable(options.noRecord ? "" : iso, !options.image.empty(), namedCopy, options.files[0], videoTs))
    return kExitUsage;
  char letter = 0;
  std::uint64_t capacity = 0;
  if (!options.noRecord && !iso.empty()) {
    capacity = vdrive::UsualCapacity(blank);
  } else if (!options.noRecord) {
    DriveManagerInterface* drives = session.Drives();
    letter = ChosenDrive(options, drives ? Letters(drives) : "");
    if (letter == 0) return kExitUsage;
    if (SaidDriveBusy(letter)) return kExitFailure;
    capacity = Capacity(session, letter);
  }
  if (capacity != 0 && AtLeastSectors(entries) > capacity) return RefuseSize(AtLeastSectors(entries), capacity, true);
  constexpr const char* kNothingWritten = "nothing was written";
  std::int32_t needed = NeededSectors(session, entries, label);
  if (Interrupted()) return SayInterrupted(kNothingWritten);
  if (needed < 0) return kExitUsage;
  if (capacity != 0 && static_cast<std::uint64_t>(needed) > capacity) return RefuseSize(needed, capacity, false);
  if (!CopyPathUsable(namedCopy, options.noRecord ? "" : iso)) return kExitUsage;
  const std::uint64_t discBytes = options.noRecord || iso.empty() ? 0 : static_cast<std::uint64_t>(needed) * kSectorBytes;
  if (!namedCopy.empty()) {
    // The metadata image: the disc's sectors before and between the files' data.
    const std::uint64_t dataSectors = AtLeastSectors(entries) - kVolumeSectors;
    const std::uint64_t copyBytes = (static_cast<std::uint64_t>(needed) - dataSectors) * kSectorBytes;
    if (int status = 0; !CopyWritable(namedCopy, copyBytes, options.noRecord ? "" : iso, discBytes, &status))
      return status;
  }
  if (discBytes != 0)
    if (int status = 0; !IsoWritable(iso, discBytes, &status)) return status;

  if (!options.noRecord && !iso.empty()) {
    if (!session.AttachNewVirtualDisc(iso, blank, &error)) {
      Say("qmburn: %s\n", error);
      return kExitFailure;
    }
    letter = session.VirtualLetter();
    if (!InjectFaults(session.Virtual(), &error)) {
      Say("qmburn: %s\n", error);
      return kExitUsage;
    }
    if (options.image.empty())
      std::printf("no recorder on this machine: recording onto a virtual blank %s\n", vdrive::MediumTitle(blank));
  }
  if (!beside.listed.empty()) std::printf("also recorded, beside VIDEO_TS: %s\n", beside.listed.c_str());
  // What the loaded medium is and can do, from the drive manager's medium model.
  MediumInfo medium{};
  if (!options.noRecord) {
    DriveManagerInterface* drives = session.Drives();
    if (drives != nullptr && drives->SelectDrive(static_cast<std::uint8_t>(letter))) drives->DescribeMedium(&medium, nullptr);
  }
  // Only a DVD+R has a session that closing would finalize: any other disc ends as it must.
  if (options.keepOpen && medium.present && !medium.closeFinalizes) {
    if (session.Virtual() != nullptr) qm_detach_device(session.VirtualLetter());
    return RefuseKeepOpen(InDrive(medium.name, letter), medium.overwritable);
  }
  // The job refuses such a disc before it writes anything.
  const bool notBlank = medium.present && !medium.overwritable && medium.holdsData;
  const bool dryRun = options.test && !options.noRecord && medium.present && !medium.canTestWrite;
  DvdBurnJobInterface* job = CreateJob(session);
  if (job == nullptr) return kExitFailure;
  JobReference reference{job};
  job->KeepDiscOpen(options.keepOpen);
  const std::string copy = verifyCopy.Path().empty() ? namedCopy : verifyCopy.Path();
  std::uint32_t mode = options.noRecord ? kDvdCopyImage : copy.empty() ? kDvdRecord : kDvdCopyAndRecord;
  if (!job->Setup(static_cast<std::uint8_t>(letter), ShowProgress, options.test, true, mode, copy.c_str(),
                  label.c_str())) {
    Say("qmburn: the drive at %s: cannot be used for recording\n", std::string(1, letter));
    return kExitFailure;
  }
  if (!AddEntries(job, entries)) return kExitUsage;
  if (!GoOnAtStage(kStageBeforeRecording)) return SayInterrupted(kNothingWritten);

  bool recorded = false;
  const std::vector<SourceState> sourcesBefore = SourceStates(entries);
  {
    PackageLinesDropped aside;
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
  const bool changed = SayChangedSources(entries, sourcesBefore);
  if (!recorded && Interrupted() && !changed)
    return SayInterrupted(options.noRecord ? "no metadata image was written"
                                           : "the disc holds what was written so far");
  if (!recorded && notBlank && !changed) return RefuseNotBlank(medium.name, letter);
  if (!recorded || changed) {
    SayWhatTheVirtualDiscKept(session);
    Say("qmburn: the recording failed\n");
    if (!changed && session.Virtual() == nullptr) SaidDriveBusy(letter);
    return changed ? kExitSourceChanged : kExitFailure;
  }
  if (!options.copy.empty()) std::printf("metadata image written: %s\n", options.copy.c_str());
  if (options.noRecord) return 0;
  if (dryRun) {
    if (session.Virtual() != nullptr) qm_detach_device(session.VirtualLetter());
    std::printf("%s cannot simulate a recording: checked everything, sent nothing that writes\n", medium.name);
    return 0;
  }
  DamageRecordedDisc(session.Virtual());
  if (verify) {
    std::vector<DiscFile> files;
    for (const Entry& entry : entries) files.push_back({entry.discPath, entry.source});
    DriveManagerInterface* drives = session.Drives();
    if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter))) {
      Say("qmburn: verify: the drive at %s: cannot be read from\n", std::string(1, letter));
      return kExitVerifyFailed;
    }
    const Verdict verdict =
        ShowingProgress(options.quiet, static_cast<std::uint64_t>(needed) * kSectorBytes,
                        [&](const ReadBackProgress& shown) { return VerifyDvd(drives, copy, files, shown); });
    if (verdict != Verdict::Verified) return VerdictStatus(verdict);
  }
  return EndRecording(session, options, letter, "DVD-Video", [&] { return session.Virtual()->ExportIso(iso); }, iso);
}

// The disc the converted titles will be recorded onto, as far as it can be known before the
// conversions' hours: its room, which the bit rate is planned for, and what refuses it.
struct DiscAhead {
  std::uint64_t bytes = convert::kDvd5Bytes;
  std::string medium = "a single-layer DVD";
};

// A virtual blank is the one named, else the earlier disc's, else a DVD-R; a drive's disc is
// asked for its free room and refused now, as the recording would refuse it later: --keep-open
// on a disc other than a DVD+R, a disc that holds data. A drive without a disc is planned for
// a single-layer DVD and waited for when recording.
bool LookAtTheDiscAhead(const Options& options, DiscAhead* disc, int* status) {
  const bool virtualDisc = !options.image.empty() || (!options.drive && !RealDriveAttached());
  if (virtualDisc) {
    const std::string iso = options.image.empty() ? kDefaultImage : NamedOutput(options.image);
    const vdrive::Medium blank = VirtualBlank(options, iso);
    if (options.keepOpen && blank != vdrive::Medium::DvdPlusR) {
      const bool overwritable =
          blank == vdrive::Medium::DvdPlusRw || blank == vdrive::Medium::DvdMinusRwRestrictedOverwrite;
      *status = RefuseKeepOpen(std::string("the virtual blank ") + vdrive::MediumTitle(blank) + ":", overwritable);
      return false;
    }
    disc->bytes = static_cast<std::uint64_t>(vdrive::UsualCapacity(blank)) * kSectorBytes;
    disc->medium = std::string("a ") + vdrive::MediumTitle(blank);
    return true;
  }
  Session session;  // released before converting: the recording attaches its own
  std::string error;
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    *status = kExitFailure;
    return false;
  }
  DriveManagerInterface* drives = session.Drives();
  const char letter = ChosenDrive(options, drives ? Letters(drives) : "");
  if (letter == 0) return *status = kExitUsage, false;
  if (SaidDriveBusy(letter)) return *status = kExitFailure, false;
  MediumInfo medium{};
  if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter))) return true;
  drives->DescribeMedium(&medium, nullptr);
  if (!medium.present) return true;
  if (options.keepOpen && !medium.closeFinalizes)
    return *status = RefuseKeepOpen(InDrive(medium.name, letter), medium.overwritable), false;
  if (!medium.overwritable && medium.holdsData) return *status = RefuseNotBlank(medium.name, letter), false;
  if (const std::uint64_t free = drives->GetFreeBlocks(); free != 0) {
    disc->bytes = free * kSectorBytes;
    disc->medium = InDrive(medium.name, letter);
  }
  return true;
}

// Video files converted and authored into a VIDEO_TS folder in the run's folder, which is
// then recorded as any: the VOB files are written once, and the disc's sectors read them.
int RecordVideos(const Options& options, const RunFolder& runFolder) {
  DiscAhead disc;
  int status = 0;
  if (!LookAtTheDiscAhead(options, &disc, &status)) return status;
  InjectConversionStops();
  DvdTitles plan;
  if (!PlanDvdTitles(options, disc.bytes, disc.medium, &plan, &status)) return status;
  // The image's place takes it, before the conversions' hours (checked again once the
  // folder is authored and the image's size known).
  if (!options.noRecord && !options.image.empty() && !IsoWritable(NamedOutput(options.image), plan.streamBytes, &status))
    return status;
  const std::string parent = runFolder.Path() + "/authored";
  if (mkdir(parent.c_str(), 0700) != 0) {
    Say("qmburn: %s cannot be made: %s; nothing was written\n", parent, std::strerror(errno));
    return kExitFailure;
  }
  if (!RoomForTitles(parent, plan, &status) || !AuthorVideoTs(plan, parent, options.quiet, &status)) return status;
  Options recorded = options;
  recorded.files = {parent + "/VIDEO_TS"};
  if (recorded.label.empty()) recorded.label = LabelForFile(options.files.front());
  return RecordFolder(recorded, runFolder);
}

}  // namespace

int RunDvd(const Options& options) {
  bool videoFiles = false;
  if (int status = 0; !ArgumentsNameVideoFiles(options.files, &videoFiles, &status)) return status;
  if (!videoFiles && (!options.authorOnly.empty() || !options.chapters.empty() || !options.standard.empty())) {
    Say("qmburn: --author-only, --chapters and --standard are for video files; %s is a folder\n", options.files[0]);
    return kExitUsage;
  }
  if (!options.authorOnly.empty()) return AuthorOnly(options);
  // From here on a stop asked for (Ctrl-C, SIGTERM, SIGHUP) ends the run through its own
  // end, which removes what it made.
  CatchInterruptions();
  RunFolder runFolder;  // outlives the session and with it the jobs' own folders inside
  if (!runFolder.Made()) return kExitFailure;
  return videoFiles ? RecordVideos(options, runFolder) : RecordFolder(options, runFolder);
}

}  // namespace qm::cli
