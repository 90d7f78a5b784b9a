#include "cli/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "cli/drive_report.h"
#include "cli/faults.h"
#include "cli/output_checks.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/vcd_sources.h"
#include "cli/vcd_streams.h"
#include "cli/verify.h"
#include "device/drive_info.h"
#include "platform/control.h"
#include "vdrive/media_names.h"

namespace qm::cli {
// Turns the drive manager's letter list into a string, one character per drive. The length is
// capped at 23, as many as there are letters from D to Z, so a larger count cannot read past the
// 24-byte buffer.
std::string Letters(DriveManagerInterface* drives) {
  std::uint8_t letters[24] = {};
  std::uint32_t count = drives->GetDriveLetters(letters);
  return std::string(reinterpret_cast<char*>(letters), count > 23 ? 23 : count);
}

bool SaidDriveBusy(char letter) {
  char holder[128] = {};
  if (letter == 0 || !qm_drive_held_elsewhere(letter, holder, sizeof holder)) return false;
  const qm_device* device = qm_device_at(letter);
  const std::string name = device && device->description ? device->description : std::string(1, letter) + ":";
  const std::string who = holder[0] != '\0' ? std::string(" (") + holder + ")" : "";
  Say("qmburn: %s is busy: another program is using it%s\n", name, who);
  return true;
}

// Asks the platform layer directly rather than the drive manager, over the letters D to Z. RunVcd
// calls it before it attaches a virtual disc, so a hit at that point is not that disc.
bool RealDriveAttached() {
  for (char letter = 'D'; letter <= 'Z'; ++letter)
    if (qm_device_at(letter) != nullptr) return true;
  return false;
}

// Lists the /dev/srN nodes that this process cannot open, each with the system's reason. If /dev
// itself cannot be listed, the error code takes the failure and the list is empty.
std::vector<std::string> UnopenedDrives() {
  std::vector<std::string> unopened;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
    const std::string name = entry.path().filename().string();
    // Accepts "sr" followed by digits only: "sr0" and "sr12" pass, "sr" is too short and "sr0a"
    // has a character that is not a digit.
    if (name.size() < 3 || name.compare(0, 2, "sr") != 0 ||
        name.find_first_not_of("0123456789", 2) != std::string::npos)
      continue;
    // O_NONBLOCK lets an optical drive be opened with no disc in it, so an empty drive is not
    // mistaken for one that cannot be opened.
    int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    unopened.push_back(entry.path().string() + " cannot be opened (" + std::strerror(errno) + ")");
  }
  return unopened;
}

// Returns false after naming each drive that could not be opened. RunVcd then stops instead of
// quietly recording to a virtual disc while a physical drive is present but out of reach.
bool NoDriveLeftOut() {
  std::vector<std::string> unopened = UnopenedDrives();
  for (const std::string& drive : unopened)
    Say("qmburn: the drive %s; give --image to record a disc image onto the virtual recorder instead\n", drive);
  return unopened.empty();
}

// Takes the drive the user named, otherwise the first letter in the list, and returns it only if
// the list contains it. With no name and an empty list the letter is 0, which the message shows as
// "?". A return of 0 means the user has already been told.
char ChosenDrive(const Options& options, const std::string& letters) {
  const char letter = options.drive ? *options.drive : (letters.empty() ? 0 : letters[0]);
  if (letter != 0 && letters.find(letter) != std::string::npos) return letter;
  Say("qmburn: there is no drive at %s:; 'qmburn drives' lists the drives\n", std::string(1, letter ? letter : '?'));
  return 0;
}

namespace {

// Loads the package and, as the options ask, a virtual disc: the one recorded into
// --image, or none. Returns the letter of the drive to work with, selected, or 0 after
// saying why.
char OpenDrive(Session& session, const Options& options, vdrive::Access access, int* status) {
  std::string error;
  *status = kExitFailure;
  if (!options.image.empty()) {
    if (!session.AttachVirtualDisc(StatePathFor(options.image), access, &error)) {
      Say("qmburn: %s\n", error);
      return 0;
    }
  }
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    return 0;
  }
  DriveManagerInterface* drives = session.Drives();
  std::string letters = drives ? Letters(drives) : "";
  char letter = session.VirtualLetter();
  if (letter == 0 && !options.drive && letters.empty()) {
    Say("qmburn: no optical drive found; give --image DISC.cue to use a disc recorded onto the virtual recorder\n");
    return 0;
  }
  if (letter == 0 && (letter = ChosenDrive(options, letters)) == 0) {
    *status = kExitUsage;
    return 0;
  }
  if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter))) {
    Say("qmburn: the drive at %s: cannot be selected\n", std::string(1, letter));
    return 0;
  }
  return letter;
}

// The loaded medium and its tracks, as the drive manager's medium model describes them.
struct Disc {
  MediumInfo medium{};
  std::vector<MediumTrack> tracks;
};

Disc ReadDisc(DriveManagerInterface* drives) {
  Disc disc;
  disc.tracks.resize(kMediumMaxTracks);
  drives->DescribeMedium(&disc.medium, disc.tracks.data());
  disc.tracks.resize(disc.medium.trackCount);
  return disc;
}

// The disc's state as the drive reports it; overwritable media have none but their format.
const char* StatusName(const MediumInfo& medium) {
  if (!medium.present) return "-";
  if (medium.overwritable || medium.discStatus == kMediumRandomAccess)
    return medium.formatted ? "formatted (overwritten in place)" : "not formatted";
  switch (medium.discStatus) {
    case kMediumBlank: return "blank";
    case kMediumAppendable: return "appendable";
    case kMediumComplete: return "complete";
    default: return medium.writable ? (medium.holdsData ? "appendable" : "blank") : "complete";
  }
}

ProgressDisplay* activeProgress = nullptr;
StreamedConversions* activeStreams = nullptr;

// While a conversion streams into the recording, the bar shows the conversion, which the
// recording follows; a conversion that failed or was stopped stops the recording.
bool ShowProgress(std::int32_t percent, std::int32_t stage) {
  bool shown = false;
  if (activeStreams != nullptr && !activeStreams->Report(activeProgress, &shown)) return false;
  if (activeProgress && !shown) activeProgress->Update(percent, stage);
  return GoOnAtStage(stage);
}

bool AnyConversion(const std::vector<VcdTrack>& tracks) {
  for (const VcdTrack& track : tracks)
    if (track.convert) return true;
  return false;
}

// Conversions stream into the recording unless something needs their files (--verify reads
// them back against the disc) or the drive could run dry: a real drive records a stream only
// with its buffer underrun protection in use, for a conversion may fall behind the drive.
// Why they are all made first, or "" when they stream.
std::string WhyConvertFirst(const Options& options, DriveManagerInterface* drives, char letter, bool virtualDrive) {
  if (options.verify && !options.test) return "--verify compares the disc with the converted streams";
  if (virtualDrive) return "";
  if (!options.burnFree) return "--no-burnfree turns the drive's buffer underrun protection off";
  DriveInfo info{};
  if (drives == nullptr || !drives->GetDriveInfo(static_cast<std::uint8_t>(letter), &info) ||
      info.underrunProtection == 0)
    return "the drive has no buffer underrun protection";
  return "";
}

// Callback for WaitUntilReady during erasing and formatting. It always answers yes, so the wait is
// not cut short from here.
bool KeepWaiting() { return true; }

// The capacity of the blank in the drive at `letter`, in blocks; 0 when it holds no recordable
// CD or tells none.
std::uint32_t LoadedBlankSectors(DriveManagerInterface* drives, char letter) {
  MediumInfo medium{};
  if (drives == nullptr || !drives->SelectDrive(static_cast<std::uint8_t>(letter)) ||
      !drives->DescribeMedium(&medium, nullptr))
    return 0;
  return medium.present && medium.cd && medium.recordable ? medium.capacity : 0;
}

// How long an erase takes, as far as one can tell before: a quick one blanks the table of
// contents and the program memory area, about a minute; a full one writes the whole disc, its
// length at the speed the drive takes for it (the speed factor counts 176,400 bytes a second).
std::string EraseTime(const MediumInfo& medium, const DriveInfo& info, bool full) {
  if (!full) return "about a minute";
  const std::uint16_t speed = info.currentWriteSpeed != 0 ? info.currentWriteSpeed : info.maxWriteSpeed;
  const double sectorBytes = medium.dvd ? 2048.0 : 2352.0;
  // With no capacity told, an 80-minute CD's (or a DVD's 4.7 GB).
  const double sectors = medium.capacity != 0 ? medium.capacity : medium.dvd ? 2295104.0 : 360000.0;
  const double discSeconds = sectors * sectorBytes / 176400.0;  // at 1x
  const auto minutes = [](double seconds) {
    const long whole = static_cast<long>(seconds / 60.0 + 0.5);
    return whole < 1 ? std::string("under a minute") : "about " + std::to_string(whole) + " minute" + (whole == 1 ? "" : "s");
  };
  char text[160];
  if (speed == 0) {
    // The drive tells no speed: from 4x, the slowest of today's rewritable discs, to 24x.
    std::snprintf(text, sizeof text, "%s at 24x to %s at 4x (the drive tells no write speed)",
                  minutes(discSeconds / 24).c_str(), minutes(discSeconds / 4).c_str());
    return text;
  }
  if (medium.dvd)
    std::snprintf(text, sizeof text, "%s (the disc's %.0f MB at %.0f kB/s)", minutes(discSeconds / speed).c_str(),
                  sectors * sectorBytes / 1e6, speed * 176.4);
  else
    std::snprintf(text, sizeof text, "%s (the disc's %.0f minutes at %ux)", minutes(discSeconds / speed).c_str(),
                  discSeconds / 60.0, static_cast<unsigned>(speed));
  return text;
}

MediumInfo LoadedMedium(DriveManagerInterface* drives, char letter) {
  MediumInfo medium{};
  if (drives != nullptr && drives->SelectDrive(static_cast<std::uint8_t>(letter))) drives->DescribeMedium(&medium, nullptr);
  return medium;
}

// The recording job erases a rewritable disc that holds data before it waits for the
// recorder to be ready.
bool ErasedBeforeTheWait(const MediumInfo& medium) { return medium.present && medium.blankable && medium.holdsData; }

// RunVcd prints this text and also returns the same result code as the exit status, so the codes
// are visible to calling scripts.
const char* BurnFailure(std::uint32_t result) {
  switch (result) {
    case kBurnNoUsableMedium: return "no usable medium: insert a blank or rewritable CD-R/CD-RW";
    case kBurnNothingToRecord: return "there is nothing to record";
    case kBurnRecorderNotReady: return "the recorder did not become ready";
    case kBurnFirstTrackFailed: return "writing the first track failed";
    case kBurnMpegTrackFailed: return "writing an MPEG track failed";
    case kBurnSessionNotClosed: return "the session could not be closed";
    case kBurnAlreadyRunning: return "a recording is already running";
    default: return "the recording failed";
  }
}

}  // namespace

int RunDrives(const Options& options) {
  Session session;
  std::string error;
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    return kExitFailure;
  }
  DriveManagerInterface* drives = session.Drives();
  std::string letters = drives ? Letters(drives) : "";
  if (letters.empty()) {
    std::printf("no optical drive found; 'qmburn vcd' records onto a virtual recorder and writes a disc image\n");
    for (const std::string& drive : UnopenedDrives()) std::printf("(the drive %s)\n", drive.c_str());
    return 0;
  }
  for (char letter : letters) {
    if (!ReportDrive(drives, letter)) continue;
    drives->SelectDrive(static_cast<std::uint8_t>(letter));
    MediumInfo medium{};
    drives->DescribeMedium(&medium, nullptr);
    std::printf("    medium  %s%s%s\n", medium.name, medium.present ? ", " : "", medium.present ? StatusName(medium) : "");
  }
  (void)options;
  return 0;
}

int RunMedia(const Options& options) {
  Session session;
  int status = kExitFailure;
  char letter = OpenDrive(session, options, vdrive::Access::ReadOnly, &status);
  if (letter == 0) return status;
  const Disc disc = ReadDisc(session.Drives());
  const MediumInfo& medium = disc.medium;
  std::printf("drive         %c:\n", letter);
  std::printf("medium        %s\n", medium.name);
  if (!medium.present) return 0;
  std::printf("status        %s\n", StatusName(medium));
  if (medium.writable) {
    std::printf("next address  %d\n", medium.nextWritable);
    std::printf("free space    %u blocks (%.1f MB)\n", medium.freeBlocks, medium.freeBlocks * 2048.0 / 1e6);
  }
  std::uint32_t sessions = disc.tracks.empty() ? 0 : disc.tracks.back().session;
  std::printf("sessions      %u\n", sessions);
  for (std::uint32_t session = 1; session <= sessions; ++session) {
    std::uint32_t count = 0;
    // The session recording continues in is open, and so is one that holds a track being written.
    bool open = medium.writable && medium.nextSession == session && medium.discStatus != kMediumBlank;
    for (const MediumTrack& track : disc.tracks) {
      count += track.session == session;
      open |= track.session == session && track.incomplete;
    }
    std::printf("  session %u: %u track%s%s\n", session, count, count == 1 ? "" : "s", open ? ", open" : "");
    for (const MediumTrack& track : disc.tracks) {
      if (track.session != session) continue;
      if (!track.incomplete)
        std::printf("    track %2u  start %6u  size %6u  mode %u\n", track.number, track.start, track.size,
                    track.dataMode);
      else
        std::printf("    track %2u  start %6u  recorded %6u  mode %u, incomplete\n", track.number, track.start,
                    track.nextWritable - track.start, track.dataMode);
    }
  }
  return 0;
}

int RunVcd(const Options& options) {
  // From here on a stop asked for (Ctrl-C, SIGTERM, SIGHUP) ends the run through its own
  // end, which removes what it made.
  CatchInterruptions();
  if (!SourcesReadable(options.files)) return kExitUsage;
  RunFolder runFolder;  // outlives the session and with it the job's own folder inside
  if (!runFolder.Made()) return kExitFailure;
  PackagePaths packagePaths;
  std::vector<std::string> sources;
  for (const std::string& file : options.files) {
    sources.push_back(packagePaths.For(file));
    if (sources.back().empty()) {
      Say("qmburn: %s: the path is too long to be recorded from; name it by a shorter path\n", file);
      return kExitUsage;
    }
  }
  const bool verify = options.verify && !options.test;
  Session session;
  CommandLogAtEnd commandLog;
  std::string error;
  if (!session.LoadPackage(&error)) {
    Say("qmburn: %s\n", error);
    return kExitFailure;
  }
  auto* job = session.Host().Create<CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
  if (job == nullptr) {
    Say("qmburn: this build of the package cannot record a Video-CD\n");
    return kExitFailure;
  }
  struct JobReference {
    CdBurnJobInterface* job;
    ~JobReference() { job->Release(); }
  } reference{job};
  // Streams in packs are recorded as they are, other videos converted; every check before
  // anything is made or written.
  std::vector<VcdTrack> tracks;
  if (int status = 0; !PlanVcdTracks(job, options, sources, &tracks, &status)) return status;
  // The drive: the one named, the first real recorder, or a virtual blank disc. The set must
  // fit its blank, which is known before anything is converted or attached.
  std::string cue = options.image.empty() ? "" : NamedOutput(options.image);
  if (cue.empty() && !options.drive && !RealDriveAttached()) {
    if (!NoDriveLeftOut()) return kExitUsage;
    cue = "disc.cue";
  }
  char letter = 0;
  vdrive::Medium medium = vdrive::Medium::CdR;
  std::uint32_t blankSectors = 0;
  if (!cue.empty()) {
    if (!VcdOutputsUsable(cue, !options.image.empty(), options.files)) return kExitUsage;
    if (int status = 0; !ImageWritable(cue, VcdRecordingBytes(tracks), &status)) return status;
    if (auto named = vdrive::BlankMediumNamed(options.media, vdrive::MediumFamily::Cd)) medium = *named;
    else medium = EarlierMediumOr(cue, true, vdrive::Medium::CdR);
    blankSectors = vdrive::UsualCapacity(medium);
  } else {
    DriveManagerInterface* drives = session.Drives();
    letter = ChosenDrive(options, drives ? Letters(drives) : "");
    if (letter == 0) return kExitUsage;
    if (SaidDriveBusy(letter)) return kExitFailure;
    blankSectors = LoadedBlankSectors(drives, letter);
  }
  if (int status = 0; !TracksFitTheDisc(tracks, blankSectors, &status)) return status;
  if (int status = 0; !options.outputStream.empty() && !KeptStreamsPlanned(options.outputStream, &tracks, &status))
    return status;
  const bool converting = AnyConversion(tracks);
  const std::string convertFirst = converting ? WhyConvertFirst(options, session.Drives(), letter, !cue.empty()) : "";
  const bool streamed = converting && convertFirst.empty();
  if (!convertFirst.empty() && !options.quiet)
    std::printf("every file is converted before the recording starts: %s\n", convertFirst.c_str());
  if (int status = 0; !streamed && !RoomForConversions(runFolder.Path(), tracks, &status)) return status;

  if (!cue.empty()) {
    if (!session.AttachNewVirtualDisc(cue, medium, &error)) {
      Say("qmburn: %s\n", error);
      return kExitFailure;
    }
    letter = session.VirtualLetter();
    if (!InjectFaults(session.Virtual(), &error)) {
      Say("qmburn: %s\n", error);
      return kExitUsage;
    }
    if (options.image.empty())
      std::printf("no recorder on this machine: recording onto a virtual blank %s\n", vdrive::MediumTitle(medium));
  }

  // Conversions stream into the recording through pipes in the run's folder, or, when they
  // cannot, are all made before the first write, into that folder, which the run removes at
  // its end: the recording then takes the streams as it takes any.
  KeptStreams kept;
  StreamedConversions streams(&tracks, &kept);
  if (streamed) {
    if (int status = 0; !streams.Prepare(runFolder.Path(), &status)) return status;
  } else {
    if (int status = 0; !ConvertTracks(&tracks, runFolder.Path(), options.quiet, &kept, &status)) return status;
    kept.Keep();
  }
  std::vector<std::string> recorded;  // the files the disc's tracks are made of
  for (size_t i = 0; i < tracks.size(); ++i) {
    recorded.push_back(tracks[i].convert ? tracks[i].converted : tracks[i].file);
    if (tracks[i].convert) sources[i] = packagePaths.For(tracks[i].converted);
    if (sources[i].empty()) {
      Say("qmburn: %s: the path is too long to be recorded from; set TMPDIR to a shorter folder\n", recorded[i]);
      return kExitFailure;
    }
  }

  ProgressDisplay::Style style = options.quiet ? ProgressDisplay::Style::None
                                 : isatty(STDOUT_FILENO) ? ProgressDisplay::Style::Bar
                                                         : ProgressDisplay::Style::Lines;
  // Every track's packs are known by now (at most, for a stream).
  ProgressDisplay progress(stdout, style, VcdRecordingBytes(tracks));
  const std::vector<std::uintmax_t> sourceSizes = SourceSizes(recorded);
  activeProgress = &progress;
  if (!job->Prepare(static_cast<std::uint8_t>(letter), ShowProgress)) {
    Say("qmburn: the drive at %s: cannot be used for recording\n", std::string(1, letter));
    return kExitFailure;
  }
  const std::uint32_t streamKind = tracks.front().target.kind == convert::DiscKind::VideoCd ? 1 : 2;
  for (size_t i = 0; i < sources.size(); ++i) {
    const bool added = streamed && tracks[i].convert
                           ? job->AddStream(sources[i].c_str(), streamKind, static_cast<std::uint32_t>(tracks[i].packs))
                           : job->AddFile(sources[i].c_str());
    if (!added) {
      SayWhyNotAdded(tracks, i, blankSectors);
      return kExitUsage;
    }
  }
  if (!GoOnAtStage(kStageBeforeRecording)) {
    progress.Finish();
    activeProgress = nullptr;
    Say("qmburn: the recording was interrupted; nothing was written\n");
    return kExitFailure;
  }
  if (streamed && !streams.Start()) {
    Say("qmburn: the conversions cannot be started: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  activeStreams = streamed ? &streams : nullptr;
  const MediumInfo blank = LoadedMedium(session.Drives(), letter);
  std::uint32_t result = job->Burn(options.test, options.speed, options.speed, options.keepOpen, options.burnFree);
  activeStreams = nullptr;
  if (streamed) {
    const StreamedConversions::End converted = streams.Finish();
    if (converted == StreamedConversions::End::Made) kept.Keep();
    if (converted == StreamedConversions::End::Failed) {
      progress.Finish();
      activeProgress = nullptr;
      SayWhatTheVirtualDiscKept(session);
      if (session.Virtual() == nullptr) SaidDriveBusy(letter);
      return kExitFailure;
    }
  }
  if (result == kBurnSucceeded) progress.Update(100, kStageFinishing);
  progress.Finish();
  activeProgress = nullptr;
  if (result == kBurnRecorderNotReady) {
    // The package's box speaks of an erase; the wait for the recorder is what failed.
    Say("qmburn: %s; nothing was written%s\n",
        Interrupted() ? "the recording was interrupted while it waited for the recorder to become ready"
                      : "the recorder did not become ready (it answered NOT READY until the wait ended)",
        ErasedBeforeTheWait(blank) ? ", but the disc was erased before the wait (a rewritable disc holding data "
                                     "is erased first), unless a box above says that the erase failed"
                                   : ", and nothing was erased");
    SayWhatTheVirtualDiscKept(session);
    if (session.Virtual() == nullptr) SaidDriveBusy(letter);
    return static_cast<int>(result);
  }
  if (result != kBurnSucceeded) {
    if (Interrupted()) Say("qmburn: the recording was interrupted; the disc holds what was written so far\n");
    ReportChangedSources(recorded, sourceSizes);
    SayWhatTheVirtualDiscKept(session);
    Say("qmburn: %s (result %s)\n", BurnFailure(result), std::to_string(result));
    if (session.Virtual() == nullptr) SaidDriveBusy(letter);
    return static_cast<int>(result);
  }
  DamageRecordedDisc(session.Virtual());
  if (verify) {
    DriveManagerInterface* drives = session.Drives();
    auto* sources = session.Host().Create<VcdImageBuilder>(QM_CLASS_VCD_IMAGE_BUILDER);
    Verdict verdict = Verdict::Differs;
    if (drives != nullptr && sources != nullptr && drives->SelectDrive(static_cast<std::uint8_t>(letter)))
      verdict = ShowingProgress(options.quiet, VcdRecordingBytes(tracks), [&](const ReadBackProgress& shown) {
        return VerifyVcd(drives, sources, runFolder.FirstTrackImage(), recorded, sourceSizes, shown);
      });
    else
      Say("qmburn: verify: the drive at %s: cannot be read from\n", std::string(1, letter));
    if (sources != nullptr) sources->Release();
    if (verdict != Verdict::Verified) return VerdictStatus(verdict);
  }
  return EndRecording(
      session, options, letter, "disc", [&] { return session.Virtual()->ExportCue(BinPathFor(cue), cue); },
      cue + " (with " + BinPathFor(cue) + ")");
}

int EndRecording(Session& session, const Options& options, char letter, const char* recorded,
                 const std::function<vdrive::Result()>& exportDisc, const std::string& written) {
  if (session.Virtual() == nullptr) {
    std::printf("%s recorded in %c:\n", options.test ? "test write finished, nothing" : recorded, letter);
    return 0;
  }
  qm_detach_device(session.VirtualLetter());
  if (options.test) {
    std::printf("test write finished; nothing was recorded\n");
    return 0;
  }
  vdrive::Result exported = exportDisc();
  if (!exported) {
    Say("qmburn: %s\n", exported.error);
    return kExitFailure;
  }
  std::printf("disc image written: %s\n", written.c_str());
  return 0;
}

// After a failed recording onto the virtual recorder: its state saved, so that the disc
// describes what it holds, and what the disc's own files could not take, named.
void SayWhatTheVirtualDiscKept(Session& session) {
  vdrive::VirtualRecorder* disc = session.Virtual();
  if (disc == nullptr) return;
  const vdrive::Result saved = disc->SaveState();
  const std::string failed = disc->StoreError();
  if (!saved && saved.error != failed) Say("qmburn: %s\n", saved.error);
  if (!failed.empty()) Say("qmburn: the virtual disc could not be written: %s\n", failed);
}

// Why the virtual disc's files could not take a change, when that is why it was refused.
void SayVirtualDiscError(Session& session) {
  if (session.Virtual() != nullptr && !session.Virtual()->StoreError().empty())
    Say("qmburn: the virtual disc could not be written: %s\n", session.Virtual()->StoreError());
}

// A DVD+RW is formatted, not blanked (MMC FORMAT UNIT, DVD+RW basic format): a new one
// comes unformatted and takes no recording before.
int FormatDvdPlusRw(Session& session, char letter, const Options& options) {
  DriveManagerInterface* drives = session.Drives();
  if (!drives->FormatUnit()) {
    Say("qmburn: the drive at %s: refused to format the disc\n", std::string(1, letter));
    SayVirtualDiscError(session);
    return kExitFailure;
  }
  if (!options.quiet) std::printf("formatting the DVD+RW...\n");
  drives->WaitUntilReady(KeepWaiting);
  std::printf("disc in %c: formatted\n", letter);
  return 0;
}

int RunErase(const Options& options) {
  Session session;
  int status = kExitFailure;
  char letter = OpenDrive(session, options, vdrive::Access::ReadWrite, &status);
  if (letter == 0) return status;
  if (session.Virtual() == nullptr && SaidDriveBusy(letter)) return kExitFailure;
  DriveManagerInterface* drives = session.Drives();
  MediumInfo medium{};
  drives->DescribeMedium(&medium, nullptr);
  if (medium.formatsToErase) return FormatDvdPlusRw(session, letter, options);
  if (!medium.blankable) {
    Say("qmburn: the disc in %s: is %s, which cannot be erased\n", std::string(1, letter), medium.name);
    return kExitFailure;
  }
  DriveInfo info{};
  drives->GetDriveInfo(static_cast<std::uint8_t>(letter), &info);
  const std::string lasts = EraseTime(medium, info, options.full);
  if (drives->EraseDrive(static_cast<std::uint8_t>(letter), !options.full) == 0) {
    Say("qmburn: the drive at %s: refused to erase the disc\n", std::string(1, letter));
    SayVirtualDiscError(session);
    return kExitFailure;
  }
  if (!options.quiet) std::printf("erasing (%s), %s...\n", options.full ? "full" : "quick", lasts.c_str());
  drives->WaitUntilReady(KeepWaiting);
  std::printf("disc in %c: erased\n", letter);
  return 0;
}

}  // namespace qm::cli
