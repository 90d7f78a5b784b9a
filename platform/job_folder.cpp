#include "platform/job_folder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/job_folder_os.h"
#include "platform/lock.h"
#include "platform/win_user.h"

namespace qm::platform {
namespace {

Lock workFolderLock;
std::string workFolder;  // the host's choice; empty: beside the program, else temporary

std::string ExecutableFolder() {
  char path[4096];
  win::DWORD length = win::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  // With no separator, npos + 1 wraps to 0 and the result is empty, which Make passes over.
  return text.substr(0, text.find_last_of("/\\") + 1);  // a Windows path may use either separator
}

std::string TemporaryFolder() {
  char folder[4096];
  win::DWORD length = win::GetTempPathA(sizeof folder, folder);
  // A length at or above the buffer size is the size needed, not a filled buffer.
  return length == 0 || length >= sizeof folder ? std::string() : std::string(folder, length);
}

// The host's place alone, when it named one. Otherwise beside the program only when that
// folder is the user's own: a program installed for everyone keeps no user's files.
std::vector<std::string> Parents() {
  {
    std::lock_guard<Lock> lock(workFolderLock);
    if (!workFolder.empty()) return {workFolder};
  }
  std::string executable = ExecutableFolder();
  if (!executable.empty() && job_os::OwnedByUser(executable)) return {executable, TemporaryFolder()};
  return {TemporaryFolder()};
}

constexpr const char* kJobPrefix = "qm-job-";

// The longest name MakeUniqueFolder gives, with its separator.
constexpr std::size_t kFolderNameLength = 20;

}  // namespace

HeldFolder::~HeldFolder() { Remove(); }

bool HeldFolder::Make(const std::string& parent, const std::string& prefix, std::string* error) {
  Remove();
  job_os::RemoveAbandonedFolders(parent, prefix);
  // A sweep of another process may take a new folder away before it is held: try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string folder = job_os::MakeUniqueFolder(parent, prefix, error);
    if (folder.empty()) return false;
    hold_ = job_os::HoldFolder(folder);
    if (hold_ != -1) {
      path_ = folder;
      return true;
    }
    job_os::RemoveFolder(folder);
  }
  if (error != nullptr) *error = "the folder is taken away as soon as it is made";
  return false;
}

void HeldFolder::Remove() {
  if (path_.empty()) return;
  // Released first: on Windows the hold itself keeps the folder from being deleted. A sweep
  // that finds it unheld meanwhile only removes what this removes anyway.
  job_os::ReleaseFolder(hold_);
  hold_ = -1;
  job_os::RemoveFolderTree(path_);
  path_.clear();
}

JobFolder::~JobFolder() { Remove(); }

std::string JobFolder::NewFile(const char* name, std::size_t maxPath) {
  return Make(
      name, maxPath, [](const std::string& path, const void*) { return job_os::CreateNewFile(path); }, nullptr);
}

std::string JobFolder::NewLink(const char* name, const std::string& target, std::size_t maxPath) {
  return Make(
      name, maxPath,
      [](const std::string& path, const void* to) {
        return job_os::CreateNewLink(path, *static_cast<const std::string*>(to));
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
  for (const std::string& parent : Parents()) {
    if (parent.empty() || parent.size() + kFolderNameLength + nameLength >= maxPath) continue;
    if (!held_.Make(parent, kJobPrefix, nullptr)) continue;
    folder_ = held_.Path();
    if (make(folder_ + name, with)) {
      files_.push_back(folder_ + name);
      return files_.back();
    }
    held_.Remove();
    folder_.clear();
  }
  return "";
}

void JobFolder::RemoveFile(const std::string& path) {
  auto made = std::find(files_.begin(), files_.end(), path);
  // A path not made here is left alone.
  if (made == files_.end()) return;
  job_os::RemoveFile(path);
  files_.erase(made);
}

void JobFolder::Remove() {
  for (const std::string& file : files_) job_os::RemoveFile(file);
  files_.clear();
  held_.Remove();
  folder_.clear();
}

}  // namespace qm::platform

extern "C" void qm_set_work_folder(const char* folder) {
  using qm::platform::workFolder;
  std::lock_guard<qm::platform::Lock> lock(qm::platform::workFolderLock);
  workFolder = folder != nullptr ? folder : "";
  // "/tmp/x" has its last separator at 4, and 5 is not 6, so '/' is added.
  if (!workFolder.empty() && workFolder.find_last_of("/\\") + 1 != workFolder.size()) workFolder.push_back('/');
}
