// qmvr: a virtual disc in a virtual recorder for any Linux burning program. `new` makes a
// blank disc (a state file), `info` shows it, `export` writes its image, and `run` presents
// its drive as /dev/sr0 and /dev/sg0 to a program and every process that program starts.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qmvr/server.h"
#include "qmvr/wire.h"
#include "recorder/virtual_recorder.h"

namespace {

using qm::recorder::Medium;
using qm::recorder::Result;
using qm::recorder::VirtualRecorder;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: qmvr new --media cd-r|cd-rw|dvd-r|dvd-rw|dvd-rw-ro|dvd+r|dvd+rw DISC\n"
    "       qmvr info DISC\n"
    "       qmvr export DISC OUT.cue|OUT.iso\n"
    "       qmvr run DISC -- PROGRAM [ARGUMENT...]\n";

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
  static constexpr Medium kRecordable[] = {Medium::CdR,      Medium::CdRw,      Medium::DvdMinusR,
                                           Medium::DvdMinusRwSequential, Medium::DvdMinusRwRestrictedOverwrite,
                                           Medium::DvdPlusR, Medium::DvdPlusRw};
  auto medium = qm::recorder::MediumFromName(media);
  bool recordable = false;
  for (Medium m : kRecordable) recordable = recordable || (medium && *medium == m);
  if (!recordable) return Usage(("unknown medium " + media).c_str());
  qm::recorder::DiscDescription description = qm::recorder::NewDisc(*medium);
  // A DVD+RW comes from the shop unformatted; the burning program formats it. A DVD-RW in
  // restricted overwrite mode (dvd-rw-ro) is one formatted so already.
  description.formatted = *medium != Medium::DvdPlusRw;
  VirtualRecorder recorder;
  if (Result made = recorder.CreateState(disc, description); !made) return Failed(made);
  return 0;
}

int Info(int argc, char** argv) {
  if (argc != 1) return Usage("info needs one disc file");
  VirtualRecorder recorder;
  if (Result opened = recorder.OpenState(argv[0], qm::recorder::Access::ReadOnly); !opened) return Failed(opened);
  std::fputs(qm::recorder::Describe(recorder.Summary()).c_str(), stdout);
  return 0;
}

int Export(int argc, char** argv) {
  if (argc != 2) return Usage("export needs a disc file and an image name");
  std::string out = argv[1];
  VirtualRecorder recorder;
  if (Result opened = recorder.OpenState(argv[0]); !opened) return Failed(opened);
  Result exported;
  if (EndsWith(out, ".cue"))
    exported = recorder.ExportCue(out.substr(0, out.size() - 4) + ".bin", out);
  else if (EndsWith(out, ".iso"))
    exported = recorder.ExportIso(out);
  else
    return Usage("the image name ends in .cue (CD) or .iso (DVD)");
  return exported ? 0 : Failed(exported);
}

// The preload library: beside the program in the build tree, in ../lib once installed.
std::string PreloadLibrary() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  std::string folder(self);
  folder.erase(folder.rfind('/'));
  for (const std::string& candidate : {folder + "/libqmvr-preload.so", folder + "/../lib/libqmvr-preload.so"})
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  return {};
}

// The exit status of `qmvr run`: the program's, or 128 + the signal that ended it.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return kExitFailure;
}

int Run(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--") != 0) return Usage("run needs a disc file, -- and a program");
  std::string library = PreloadLibrary();
  if (library.empty()) return Failed(Result::Failure("libqmvr-preload.so is not beside qmvr nor in ../lib"));
  VirtualRecorder recorder;
  if (Result opened = recorder.OpenState(argv[0]); !opened) return Failed(opened);

  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qmvr-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return Failed(Result::Failure(folder + ": " + std::strerror(errno)));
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
      rmdir(folder.c_str());
      return Failed(started);
    }
    // As system(3) does: the program takes the terminal's signals; qmvr outlives it to save.
    struct sigaction ignore {}, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t child = fork();
    if (child == 0) {
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGQUIT, &oldQuit, nullptr);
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
      int raw = 0;
      while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
      }
      status = StatusOf(raw);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    server.Stop();
    if (log) std::fclose(log);
  }
  rmdir(folder.c_str());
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
