/*
 * Runs shell commands for the tests and gives their files a place to live. InstallBuild, HaveTool
 * and MakeStream start their commands through Shell and pass on or test its exit status. A
 * ScratchFolder owns its directory from construction to destruction, and MakeStream keeps one for
 * the whole process so that its cached paths stay valid.
 */
#include "tests/support/stack.h"

#include "platform/win.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace qm::testing {

ScratchFolder::ScratchFolder(const std::string& name) {
  path_ = (std::filesystem::temp_directory_path() / ("qmburn-" + name + "-" + std::to_string(::getpid()))).string();
  // A folder left by an earlier process with the same id would otherwise lend its files to this
  // run.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScratchFolder* InstallBuild(const std::string& name, int* status, std::string* output) {
  // The caller owns the folder, and deleting it removes the installation.
  auto* prefix = new ScratchFolder(name);
  *output = Shell("cmake --install " + std::string(QM_BUILD_DIR) + " --prefix " + prefix->Path(), status);
  return prefix;
}

std::string Shell(const std::string& command, int* status) {
  std::string output;
  // The redirection binds to the last command of a list, so a caller needing it for the whole line
  // puts the line in a subshell.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int rc = ::pclose(pipe);
  // A command ended by a signal has no exit code and gives -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

void SleepOnTheClock(unsigned milliseconds) { win::Sleep(milliseconds); }

bool HaveTool(const std::string& tool) {
  int status = 0;
  Shell("command -v " + tool + " >/dev/null", &status);
  return status == 0;
}

std::string MakeStream(const std::string& target, double seconds, const std::string& name) {
  static std::map<std::string, std::string> made;
  // The streams live as long as the test process.
  static const ScratchFolder streams("streams");
  const std::string& folder = streams.Path();
  std::string key = target + "/" + std::to_string(seconds) + "/" + name;
  if (auto found = made.find(key); found != made.end()) return found->second;
  bool pal = target.rfind("pal", 0) == 0;
  bool super = target.find("svcd") != std::string::npos;
  std::string size = super ? (pal ? "480x576" : "480x480") : (pal ? "352x288" : "352x240");
  std::string rate = pal ? "25" : "30000/1001";
  std::string path = folder + "/" + name;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", seconds);
  int status = 0;
  Shell("ffmpeg -v error -y -f lavfi -i testsrc=duration=" + std::string(duration) + ":size=" + size + ":rate=" + rate +
          " -f lavfi -i sine=frequency=440:duration=" + duration + ":sample_rate=44100 -target " + target + " " + path,
      &status);
  if (status != 0) path.clear();
  made[key] = path;
  return path;
}

}  // namespace qm::testing
