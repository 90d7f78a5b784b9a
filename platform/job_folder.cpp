#include "platform/job_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/win_user.h"

namespace qm::platform {
namespace {

std::string ExecutableFolder() {
  char path[4096];
  win::DWORD length = win::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of('/') + 1);
}

std::string TemporaryFolder() {
  char folder[4096];
  win::DWORD length = win::GetTempPathA(sizeof folder, folder);
  return length == 0 || length >= sizeof folder ? std::string() : std::string(folder, length);
}

// Creates `path` as a new empty file: O_EXCL refuses whatever is there, a link included.
bool CreateExclusively(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

JobFolder::~JobFolder() { Remove(); }

bool JobFolder::MakeIn(const std::string& parent) {
  if (parent.empty()) return false;
  std::string pattern = parent + "qm-job-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return false;  // mode 0700, a name of its own
  folder_ = std::string(name.data()) + "/";
  return true;
}

std::string JobFolder::NewFile(const char* name, std::size_t maxPath) {
  return Make(
      name, maxPath, [](const std::string& path, const void*) { return CreateExclusively(path); }, nullptr);
}

std::string JobFolder::NewLink(const char* name, const std::string& target, std::size_t maxPath) {
  return Make(
      name, maxPath,
      [](const std::string& path, const void* to) {
        return symlink(static_cast<const std::string*>(to)->c_str(), path.c_str()) == 0;
      },
      &target);
}

std::string JobFolder::Make(const char* name, std::size_t maxPath,
                            bool (*make)(const std::string& path, const void* with), const void* with) {
  std::size_t nameLength = std::strlen(name);
  if (!folder_.empty()) {
    if (folder_.size() + nameLength >= maxPath || !make(folder_ + name, with)) return "";
    files_.push_back(folder_ + name);
    return files_.back();
  }
  for (const std::string& parent : {ExecutableFolder(), TemporaryFolder()}) {
    // "qm-job-XXXXXX/" is 14 characters.
    if (parent.size() + 14 + nameLength >= maxPath || !MakeIn(parent)) continue;
    if (make(folder_ + name, with)) {
      files_.push_back(folder_ + name);
      return files_.back();
    }
    rmdir(folder_.c_str());
    folder_.clear();
  }
  return "";
}

bool JobFolder::Holds(const std::string& path) const {
  return std::find(files_.begin(), files_.end(), path) != files_.end();
}

void JobFolder::RemoveFile(const std::string& path) {
  auto made = std::find(files_.begin(), files_.end(), path);
  if (made == files_.end()) return;
  unlink(path.c_str());
  files_.erase(made);
}

void JobFolder::Remove() {
  for (const std::string& file : files_) unlink(file.c_str());
  files_.clear();
  if (!folder_.empty()) rmdir(folder_.c_str());
  folder_.clear();
}

}  // namespace qm::platform
