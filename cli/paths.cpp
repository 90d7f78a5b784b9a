#include "cli/paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "cli/session.h"
#include "platform/control.h"

namespace qm::cli {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  return "not a regular file";
}

std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace

bool SourcesReadable(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    // Looked at before it is opened: opening a FIFO waits for a writer that may never come.
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
      std::fprintf(stderr, "qmburn: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
      return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
      std::fprintf(stderr, "qmburn: %s is %s, not an MPEG file; name the file of an MPEG program stream\n",
                   file.c_str(), KindOf(info.st_mode));
      return false;
    }
    if (access(file.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "qmburn: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

namespace {

// `paths` are the files the recording writes, `data` the one that holds the sectors (an
// earlier one gives its room up), `example` the name a user might have meant in a folder.
bool FilesWritable(std::initializer_list<std::string> paths, const std::string& data, const char* example,
                   std::uint64_t bytes, int* status) {
  const std::string& cuePath = *paths.begin();
  *status = kExitUsage;
  for (const std::string& path : paths) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "qmburn: %s is a folder; --image names the image to write, such as %s/%s\n",
                   path.c_str(), path.c_str(), example);
      return false;
    }
  }
  *status = kExitFailure;
  std::string folder = FolderOf(cuePath);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qmburn: cannot write %s: there is no folder %s\n", cuePath.c_str(), folder.c_str());
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "qmburn: cannot write %s in %s: %s\n", cuePath.c_str(), folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  // An earlier image at the path gives its room up when the recording starts writing.
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) == 0) {
    std::uint64_t room = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    struct stat earlier {};
    if (stat(data.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
      room += static_cast<std::uint64_t>(earlier.st_blocks) * 512;
    if (room < bytes) {
      std::fprintf(stderr, "qmburn: %s: %s; the disc image needs %s, %s has %s free\n", data.c_str(),
                   std::strerror(ENOSPC), Megabytes(bytes).c_str(), folder.c_str(), Megabytes(room).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool ImageWritable(const std::string& cuePath, std::uint64_t bytes, int* status) {
  return FilesWritable({cuePath, BinPathFor(cuePath), StatePathFor(cuePath)}, BinPathFor(cuePath), "disc.cue", bytes,
                       status);
}

bool IsoWritable(const std::string& isoPath, std::uint64_t bytes, int* status) {
  return FilesWritable({isoPath, StatePathFor(isoPath)}, isoPath, "disc.iso", bytes, status);
}

namespace {

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// Where a run's folder may go: the temporary folder the user chose (or the system's), then
// folders of the user's own alone; never the program's folder or another user's.
std::vector<std::string> RunFolderPlaces() {
  const char* temporary = std::getenv("TMPDIR");
  std::vector<std::string> places = {temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    places.push_back(runtime);
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    places.push_back(cache);
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    places.push_back(std::string(home) + "/.cache");
  return places;
}

bool OwnFolder(const std::string& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

RunFolder::RunFolder() {
  const std::vector<std::string> places = RunFolderPlaces();
  std::string firstError;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0 && !OwnFolder(places[i])) continue;
    std::string error;
    if (folder_.Make(WithSeparator(places[i]), "qmburn-run-", &error)) {
      qm_set_work_folder(folder_.Path().c_str());
      return;
    }
    if (i == 0) firstError = error;
  }
  std::fprintf(stderr,
               "qmburn: no working folder can be made in %s (%s), nor in a folder of your own; set TMPDIR to a "
               "folder you may write in\n",
               places[0].c_str(), firstError.c_str());
}

RunFolder::~RunFolder() {
  if (folder_.Path().empty()) return;
  qm_set_work_folder(nullptr);
  folder_.Remove();
}

bool RunFolder::Made() const { return !folder_.Path().empty(); }

std::string RunFolder::Path() const {
  const std::string& held = folder_.Path();
  return held.empty() ? held : held.substr(0, held.size() - 1);
}

std::string RunFolder::FirstTrackImage() const {
  std::error_code error;
  if (folder_.Path().empty()) return "";
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path(), error))
    if (std::filesystem::exists(entry.path() / "h.iso", error)) return (entry.path() / "h.iso").string();
  return "";
}

std::string PackagePaths::For(const std::string& path) {
  if (path.size() <= kLongest) return path;
  std::error_code error;
  std::string target = std::filesystem::absolute(path, error).string();
  std::string name = std::to_string(++links_) + std::filesystem::path(path).extension().string();
  if (error || name.size() > 64) return "";
  return folder_.NewLink(name.c_str(), target, kLongest + 1);
}

}  // namespace qm::cli
