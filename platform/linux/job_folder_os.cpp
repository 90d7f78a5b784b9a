// Job folders on Linux: mkdtemp (mode 0700), O_EXCL | O_NOFOLLOW, symlink. A folder in use
// is held by an advisory lock (flock) on the folder itself, which the kernel gives up when
// its process ends, so that a later run can tell the folders of killed runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/job_folder_os.h"

namespace qm::platform::job_os {
namespace {

// Removes what the folder open at `fd` holds, following no link; closes `fd`.
void EmptyFolder(int fd) {
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> subfolders;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) subfolders.push_back(name);
    else unlinkat(dirfd(folder), name.c_str(), 0);
  }
  for (const std::string& name : subfolders) {
    int sub = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) EmptyFolder(sub);
    unlinkat(dirfd(folder), name.c_str(), AT_REMOVEDIR);
  }
  closedir(folder);
}

}  // namespace

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* error) {
  std::string pattern = parent + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return "";
  }
  return std::string(name.data()) + "/";
}

std::intptr_t HoldFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held {}, named {};
  // Held, it must still be the folder of that name: a sweep may have removed it meanwhile.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || lstat(folder.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

void ReleaseFolder(std::intptr_t hold) {
  if (hold >= 0) close(static_cast<int>(hold));
}

void RemoveAbandonedFolders(const std::string& parent, const std::string& prefix) {
  DIR* folder = opendir(parent.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> candidates;
  // Only names MakeUniqueFolder gives: the prefix and mkdtemp's six characters.
  while (dirent* entry = readdir(folder))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
        std::strlen(entry->d_name) == prefix.size() + 6)
      candidates.push_back(entry->d_name);
  for (const std::string& name : candidates) {
    struct stat info {};
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
      continue;
    int fd = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || opened.st_ino != info.st_ino) {
      close(fd);  // a living run's, or no longer the folder looked at
      continue;
    }
    int emptied = dup(fd);
    if (emptied >= 0) EmptyFolder(emptied);
    unlinkat(dirfd(folder), name.c_str(), AT_REMOVEDIR);
    close(fd);
  }
  closedir(folder);
}

void RemoveFolderTree(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyFolder(fd);
  rmdir(folder.c_str());
}

bool OwnedByUser(const std::string& folder) {
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

bool CreateNewFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool CreateNewLink(const std::string& path, const std::string& target) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

void RemoveFolder(const std::string& folder) { rmdir(folder.c_str()); }

}  // namespace qm::platform::job_os
