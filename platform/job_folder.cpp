/*
 * Keeps one job's working files in a folder made on first need. NewFile and NewLink both go
 * through Make, which tries the parents in turn and stays with the first folder that takes a file.
 * What it makes is noted in files_, from which Remove cleans up.
 */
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

// Returns copies, so the lock is not held during file work. A host's folder replaces both
// defaults, with no fallback.
std::vector<std::string> Parents() {
  std::lock_guard<Lock> lock(workFolderLock);
  if (!workFolder.empty()) return {workFolder};
  return {ExecutableFolder(), TemporaryFolder()};
}

// The longest name MakeUniqueFolder gives, with its separator.
constexpr std::size_t kFolderNameLength = 20;

}  // namespace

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
    // Once a folder exists, a failure here tries no other parent.
    if (folder_.size() + nameLength >= maxPath || !make(folder_ + name, with)) return "";
    files_.push_back(folder_ + name);
    return files_.back();
  }
  for (const std::string& parent : Parents()) {
    // With maxPath 260 and "h.iso", a parent of 234 characters passes: 234 + 20 + 5 = 259.
    if (parent.empty() || parent.size() + kFolderNameLength + nameLength >= maxPath) continue;
    folder_ = job_os::MakeUniqueFolder(parent);
    if (folder_.empty()) continue;
    if (make(folder_ + name, with)) {
      files_.push_back(folder_ + name);
      return files_.back();
    }
    job_os::RemoveFolder(folder_);
    // Empty again means "no folder yet" for the next parent or call.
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
  if (!folder_.empty()) job_os::RemoveFolder(folder_);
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
