// qmvr: a virtual disc in a virtual recorder for any Linux burning program. `new` makes a
// blank disc (a state file), `info` shows it, `export` writes its image, and `run` presents
// its drive as /dev/sr0 and /dev/sg0 to a program and every process that program starts.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qmvr/server.h"
#include "qmvr/wire.h"
#include "vdrive/disc_files.h"
#include "vdrive/media_names.h"
#include "vdrive/virtual_recorder.h"

namespace {

using qm::vdrive::Medium;
using qm::vdrive::Result;
using qm::vdrive::VirtualRecorder;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: qmvr new --media cd-r|cd-rw|dvd-r|dvd-rw|dvd-rw-ro|dvd+r|dvd+rw DISC\n"
    "       qmvr info DISC\n"
    "       qmvr export DISC OUT.cue|OUT.iso\n"
    "       qmvr run [--drive cd-rw|dvd-rw|dvd+rw] DISC -- PROGRAM [ARGUMENT...]\n"
    "DISC is the disc's state file X.qmvr, or its image X.cue, X.bin or X.iso as qmburn --image\n"
    "names it (its state is X.qmvr then).\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "qmvr: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int Failed(const Result& result) {
  std::fprintf(stderr, "qmvr: %s\n", result.error.c_str());
  return kExitFailure;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool EndsWithCaseless(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The state file of the disc a command names: the state itself, or the disc's image (X.cue,
// X.bin, X.iso), whose state is X.qmvr as qmburn names it.
std::string StateOf(const std::string& disc) {
  return qm::vdrive::NamesDiscImage(disc) ? qm::vdrive::StatePathFor(disc) : disc;
}

int New(int argc, char** argv) {
  std::string media, disc;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--media" && i + 1 < argc)
      media = argv[++i];
    else if (arg.rfind("--media=", 0) == 0)
      media = arg.substr(8);
    else if (disc.empty() && arg.rfind("--", 0) != 0)
      disc = arg;
    else
      return Usage(("unexpected argument " + arg).c_str());
  }
  if (media.empty() || disc.empty()) return Usage("new needs --media and a disc file");
  auto medium = qm::vdrive::BlankMediumNamed(media);
  if (!medium) return Usage(qm::vdrive::MediumRefusal(media).c_str());
  const bool cd = qm::vdrive::BlankMediumNamed(media, qm::vdrive::MediumFamily::Cd).has_value();
  if (qm::vdrive::NamesDiscImage(disc) && EndsWithCaseless(disc, ".iso") == cd)
    return Usage((disc + (cd ? " names a DVD's image; a CD's is a .cue or .bin" : " names a CD's image; a DVD's is an .iso"))
                     .c_str());
  qm::vdrive::DiscDescription description = qm::vdrive::NewDisc(*medium);
  // A DVD+RW comes from the shop unformatted; the burning program formats it. A DVD-RW in
  // restricted overwrite mode (dvd-rw-ro) is one formatted so already.
  description.formatted = *medium != Medium::DvdPlusRw;
  VirtualRecorder recorder;
  if (Result made = recorder.CreateState(StateOf(disc), description); !made) return Failed(made);
  return 0;
}

int Info(int argc, char** argv) {
  if (argc != 1) return Usage("info needs one disc file");
  VirtualRecorder recorder;
  if (Result opened = recorder.OpenState(StateOf(argv[0]), qm::vdrive::Access::ReadOnly); !opened) return Failed(opened);
  std::fputs(qm::vdrive::Describe(recorder.Summary()).c_str(), stdout);
  return 0;
}

int Export(int argc, char** argv) {
  if (argc != 2) return Usage("export needs a disc file and an image name");
  std::string out = argv[1];
  VirtualRecorder recorder;
  if (Result opened = recorder.OpenState(StateOf(argv[0])); !opened) return Failed(opened);
  Result exported;
  if (EndsWith(out, ".cue"))
    exported = recorder.ExportCue(out.substr(0, out.size() - 4) + ".bin", out);
  else if (EndsWith(out, ".iso"))
    exported = recorder.ExportIso(out);
  else
    return Usage("the image name ends in .cue (CD) or .iso (DVD)");
  return exported ? 0 : Failed(exported);
}

// The preload library: beside the program in the build tree; once installed, in the package's
// private library folder, QMVR_PRELOAD_FROM_BIN from the program (../lib/qmburn, or
// ../lib/<triplet>/qmburn under /usr).
std::string PreloadLibrary() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  std::string folder(self);
  folder.erase(folder.rfind('/'));
  for (const std::string& candidate : {folder + "/libqmvr-preload.so", folder + "/" QMVR_PRELOAD_FROM_BIN})
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  return {};
}

// The exit status of `qmvr run`: the program's, or 128 + the signal that ended it.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return kExitFailure;
}

// The run's program, for the handler that passes a signal on to it.
volatile sig_atomic_t runningProgram = 0;

void PassOn(int signal) {
  if (runningProgram > 0) kill(static_cast<pid_t>(runningProgram), signal);
}

// A run's folder: its name begins so, and it holds the drive's socket, the turn files and the
// drive's entries of sysfs (qmvr/wire.h), nothing else.
constexpr const char* kFolderPrefix = "qmvr-";

// Removes a folder made by a run and what it holds, folders within it too (links are removed,
// never followed).
void RemoveFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        RemoveFolder(folder + "/" + name);
      else
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

// The drive's entries of sysfs, as the sr driver and the SCSI layer make them for a CD-ROM
// drive sr0 (block device 11:0) at SCSI address 0:0:0:0: /sys/dev/block/11:0, /sys/block/sr0
// and /sys/class/block/sr0 lead to the disc's folder, whose `device` is the SCSI device of
// type 5 (an MMC device). The preload library reads these paths of /sys from here.
bool MakeSysfsTree(const std::string& folder) {
  const std::string sys = folder + "/" + QMVR_SYSFS_FOLDER;
  const std::string device = QMVR_SYSFS_DEVICE;
  const std::string disc = device + "/block/sr0";
  const qm::vdrive::Config config;
  auto padded = [](std::string text, size_t width) { return text.append(width > text.size() ? width - text.size() : 0, ' '); };
  const std::pair<std::string, std::string> files[] = {
      {device + "/type", "5"},
      {device + "/vendor", padded(config.vendor, 8)},
      {device + "/model", padded(config.product, 16)},
      {device + "/rev", padded(config.revision, 4)},
      {disc + "/dev", "11:0"},
      {disc + "/removable", "1"},
      {disc + "/ro", "0"},
      {disc + "/range", "1"},
      {disc + "/ext_range", "1"},
      {disc + "/uevent", "MAJOR=11\nMINOR=0\nDEVNAME=sr0\nDEVTYPE=disk"},
      {disc + "/queue/logical_block_size", "2048"},
      {disc + "/queue/physical_block_size", "2048"},
      {disc + "/queue/hw_sector_size", "2048"},
      {disc + "/queue/minimum_io_size", "2048"},
      {disc + "/queue/optimal_io_size", "0"},
      {disc + "/queue/rotational", "1"},
  };
  const std::pair<std::string, std::string> links[] = {
      {"dev/block/11:0", "../../" + disc},
      {"block/sr0", "../" + disc},
      {"class/block/sr0", "../../" + disc},
      {disc + "/device", "../../../0:0:0:0"},
  };
  // Every folder the files and links are in, parents first.
  auto makeParents = [&](const std::string& relative) {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      if (mkdir((sys + "/" + relative.substr(0, slash)).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
  };
  if (mkdir(sys.c_str(), 0755) != 0) return false;
  for (const auto& [name, text] : files) {
    if (!makeParents(name)) return false;
    std::FILE* file = std::fopen((sys + "/" + name).c_str(), "wx");
    if (file == nullptr) return false;
    bool written = std::fprintf(file, "%s\n", text.c_str()) > 0;
    if (std::fclose(file) != 0 || !written) return false;
  }
  for (const auto& [name, target] : links)
    if (!makeParents(name) || symlink(target.c_str(), (sys + "/" + name).c_str()) != 0) return false;
  return true;
}

// Whether a run's drive socket has no server behind it any more.
bool ServerGone(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

// Removes the folders that runs of this user ended without removing (a run killed with
// SIGKILL): a folder whose socket no server listens at any more. A folder being made, or of
// a run that still goes on, or of another user, is left alone.
void RemoveStaleFolders(const std::string& base) {
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != std::strlen(kFolderPrefix) + 6 || name.rfind(kFolderPrefix, 0) != 0) continue;
    const std::string folder = base + "/" + name;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const std::string socketPath = folder + "/drive";
    struct stat socketStat {};
    if (lstat(socketPath.c_str(), &socketStat) != 0 || !S_ISSOCK(socketStat.st_mode) ||
        socketStat.st_uid != getuid() || !ServerGone(socketPath))
      continue;
    RemoveFolder(folder);
  }
  closedir(dir);
}

int Run(int argc, char** argv) {
  // --drive KIND: the kind of drive the disc is in (the recorder's own, a DVD+RW drive, by default).
  qm::vdrive::Config config;
  if (argc >= 1 && std::strncmp(argv[0], "--drive", 7) == 0) {
    std::string kind;
    if (std::strcmp(argv[0], "--drive") == 0 && argc >= 2) {
      kind = argv[1];
      argc -= 2, argv += 2;
    } else if (std::strncmp(argv[0], "--drive=", 8) == 0) {
      kind = argv[0] + 8;
      argc -= 1, argv += 1;
    } else {
      return Usage("--drive needs a drive kind");
    }
    auto ofKind = qm::vdrive::ConfigOfDriveKind(kind);
    if (!ofKind) return Usage(("unknown drive kind " + kind).c_str());
    config = *ofKind;
  }
  if (argc < 3 || std::strcmp(argv[1], "--") != 0) return Usage("run needs a disc file, -- and a program");
  std::string library = PreloadLibrary();
  if (library.empty()) return Failed(Result::Failure("libqmvr-preload.so is neither beside qmvr nor at " QMVR_PRELOAD_FROM_BIN));
  VirtualRecorder recorder(config);
  if (Result opened = recorder.OpenState(StateOf(argv[0])); !opened) return Failed(opened);

  // SIGTERM and SIGHUP are held back until the program's pid is known to the handler that
  // passes them on, so that from here on the folder is always removed.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &before);
  const char* tmp = getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  RemoveStaleFolders(base);
  std::string folder = base + "/" + kFolderPrefix + "XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return Failed(Result::Failure(folder + ": " + std::strerror(errno)));
  if (!MakeSysfsTree(folder)) {
    Result failed = Result::Failure(folder + "/" + QMVR_SYSFS_FOLDER + ": " + std::strerror(errno));
    RemoveFolder(folder);
    return Failed(failed);
  }
  std::string socketPath = folder + "/drive";
  int status = kExitFailure;
  {
    qm::qmvr::DriveServer server(recorder);
    // QMVR_LOG names a file that gets every SCSI command the program sent, one a line.
    std::FILE* log = nullptr;
    if (const char* logPath = getenv("QMVR_LOG"); logPath && *logPath) {
      log = std::fopen(logPath, "a");
      if (log == nullptr) std::fprintf(stderr, "qmvr: %s: %s\n", logPath, std::strerror(errno));
      server.LogCommandsTo(log);
    }
    if (Result started = server.Start(socketPath); !started) {
      if (log) std::fclose(log);
      RemoveFolder(folder);
      return Failed(started);
    }
    // As system(3) does: the program takes the terminal's signals; qmvr outlives it to save.
    // A signal that asks qmvr itself to end (SIGTERM, SIGHUP) is passed on to the program,
    // and qmvr ends when it has, saving the disc and removing its folder as always.
    struct sigaction ignore {}, passOn{}, oldInt{}, oldQuit{}, oldTerm{}, oldHup{};
    ignore.sa_handler = SIG_IGN;
    passOn.sa_handler = PassOn;
    sigemptyset(&passOn.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigaction(SIGTERM, &passOn, &oldTerm);
    sigaction(SIGHUP, &passOn, &oldHup);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGQUIT, &oldQuit, nullptr);
      sigaction(SIGTERM, &oldTerm, nullptr);
      sigaction(SIGHUP, &oldHup, nullptr);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      // Should qmvr be killed outright, the program is not left behind writing to no drive.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(kExitFailure);
      const char* earlier = getenv("LD_PRELOAD");
      std::string preload = library + (earlier && *earlier ? std::string(":") + earlier : std::string());
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv(QMVR_SOCKET_ENV, socketPath.c_str(), 1);
      execvp(argv[2], argv + 2);
      std::fprintf(stderr, "qmvr: %s: %s\n", argv[2], std::strerror(errno));
      _exit(127);
    }
    if (child < 0) {
      std::fprintf(stderr, "qmvr: fork: %s\n", std::strerror(errno));
    } else {
      runningProgram = child;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child > 0) {
      int raw = 0;
      while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
      }
      status = StatusOf(raw);
    }
    // The program has ended; a signal from now on finds none to pass on to and so does not
    // keep qmvr from saving the disc and removing its folder.
    runningProgram = 0;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    server.Stop();
    if (log) std::fclose(log);
  }
  RemoveFolder(folder);
  if (Result saved = recorder.SaveState(); !saved) return Failed(saved);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "new") return New(argc - 2, argv + 2);
  if (command == "info") return Info(argc - 2, argv + 2);
  if (command == "export") return Export(argc - 2, argv + 2);
  if (command == "run") return Run(argc - 2, argv + 2);
  return Usage(("unknown command " + command).c_str());
}
