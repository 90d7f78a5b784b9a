#include "cli/output_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/session.h"

namespace qm::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kStateMagic[] = "QM-VIRTUAL-RECORDER-DISC ";
constexpr std::uint64_t kSectorBytes = 2048;
constexpr std::uint64_t kVolumeDescriptorSector = 16;  // ECMA-119 6.2.1: after the system area

struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// The files being recorded and the folders they come from.
struct Sources {
  std::vector<FileIdentity> files;
  std::vector<std::string> paths;    // the names the user knows them by, as identities' order
  std::vector<fs::path> folders;     // canonical
};

void AddSourceFile(Sources* sources, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return;
  sources->files.push_back({info.st_dev, info.st_ino});
  sources->paths.push_back(path);
}

fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

bool Within(const fs::path& path, const fs::path& folder) {
  auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folderEnd == folder.end();
}

// The first line of a regular file, read without waiting (never a FIFO's writer) and
// without following a link; "" when it is no such file.
std::string ReadStart(const std::string& path, std::size_t bytes, std::uint64_t offset = 0) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text(bytes, '\0');
  ssize_t n = pread(fd, text.data(), bytes, static_cast<off_t>(offset));
  close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// The state of a virtual disc: its lines, or "" when `statePath` is not one.
std::string StateText(const std::string& statePath) {
  std::string text = ReadStart(statePath, 64 * 1024);
  return text.compare(0, sizeof kStateMagic - 1, kStateMagic) == 0 ? text : "";
}

// `file` is the image or the cue sheet that the disc's state beside it names.
bool PartOfVirtualDisc(const std::string& file, const std::string& statePath) {
  const std::string state = StateText(statePath);
  const std::string name = fs::path(file).filename().string();
  if (state.empty()) return false;
  for (const char* key : {"\nimage ", "\ncue "}) {
    std::string line(key);
    line.append(name).push_back('\n');
    if (state.find(line) != std::string::npos) return true;
  }
  return false;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// A metadata image as --copy writes it: an ISO 9660 volume (ECMA-119 8.4: "CD001" in the
// primary volume descriptor at sector 16) shorter than the volume it describes, since the
// files' data are not in it. A whole disc image is not one.
bool MetadataImage(const std::string& path) {
  std::string descriptor = ReadStart(path, kSectorBytes, kVolumeDescriptorSector * kSectorBytes);
  if (descriptor.size() < kSectorBytes || descriptor[0] != 1 || descriptor.compare(1, 5, "CD001") != 0) return false;
  std::error_code error;
  std::uint64_t bytes = fs::file_size(path, error);
  return !error && bytes < static_cast<std::uint64_t>(Le32(descriptor, 80)) * kSectorBytes;  // 8.4.8
}

std::string FolderOf(const std::string& path) {
  std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

void SayRemoveOrRename(const std::string& path, const char* why) {
  std::fprintf(stderr, "qmburn: %s %s; remove it or choose another name\n", path.c_str(), why);
}

// One output: `named` when the user gave this path (a link there was already followed).
// `ours` tells a file of that name that may be replaced.
bool OutputUsable(const std::string& path, bool named, const Sources& sources, bool (*ours)(const std::string&),
                  const char* oursIs = "a file of a virtual disc made by qmburn") {
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !named) {
    SayRemoveOrRename(path, "is a link, and qmburn writes through no link it was not named");
    return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    for (std::size_t i = 0; i < sources.files.size(); ++i) {
      if (sources.files[i].device == info.st_dev && sources.files[i].inode == info.st_ino) {
        if (Resolved(path) == Resolved(sources.paths[i]))
          std::fprintf(stderr, "qmburn: %s is a file being recorded; choose another name for the output\n",
                       path.c_str());
        else
          std::fprintf(stderr, "qmburn: %s is the same file as %s, which is being recorded; choose another name for "
                       "the output\n", path.c_str(), sources.paths[i].c_str());
        return false;
      }
    }
  }
  const fs::path resolved = Resolved(path);
  for (const fs::path& folder : sources.folders) {
    if (Within(resolved, folder)) {
      std::fprintf(stderr, "qmburn: %s lies inside %s, the folder being recorded; choose a name outside it\n",
                   path.c_str(), folder.c_str());
      return false;
    }
  }
  // A folder in the output's place is the image checks' to name.
  if (lstat(path.c_str(), &link) == 0 && !S_ISDIR(link.st_mode) && !ours(path)) {
    SayRemoveOrRename(path, ("exists and is not " + std::string(oursIs)).c_str());
    return false;
  }
  return true;
}

bool ImageFileOurs(const std::string& path) {
  // The state beside OUT.cue, OUT.bin and OUT.iso: OUT.qmvr, or the image's own state
  // (OUT.cue.qmvr, OUT.iso.qmvr) when OUT.qmvr is another disc's.
  fs::path file(path);
  std::string stem = (file.parent_path() / file.stem()).string();
  for (const std::string& state : {StatePathFor(path), stem + ".qmvr"})
    if (PartOfVirtualDisc(path, state)) return true;
  return false;
}

bool StateFileOurs(const std::string& path) { return !StateText(path).empty(); }

bool CopyOurs(const std::string& path) { return MetadataImage(path) && !ImageFileOurs(path); }

bool NameFitsCueSheet(const std::string& bin) {
  const std::string name = fs::path(bin).filename().string();
  if (name.find_first_of("\"\n\r") == std::string::npos) return true;
  std::fprintf(stderr,
               "qmburn: a cue sheet cannot name the image \"%s\": a name in it holds no '\"' and no line break; "
               "choose another name\n",
               bin.c_str());
  return false;
}

bool NameFitsState(const std::string& image) {
  if (fs::path(image).filename().string().find_first_of("\n\r") == std::string::npos) return true;
  std::fprintf(stderr, "qmburn: the disc's state cannot name the image \"%s\" (a line break); choose another name\n",
               image.c_str());
  return false;
}

FileIdentity IdentityOf(const std::string& path, bool* exists) {
  struct stat info {};
  *exists = stat(path.c_str(), &info) == 0;
  return {info.st_dev, info.st_ino};
}

// The copy is neither the disc image nor its state, by name or by identity.
bool CopyApartFromDisc(const std::string& copy, const std::string& iso) {
  if (iso.empty()) return true;
  for (const std::string& own : {iso, StatePathFor(iso), StatePathFor(iso) + ".lock"}) {
    bool copyThere = false, ownThere = false;
    FileIdentity a = IdentityOf(copy, &copyThere), b = IdentityOf(own, &ownThere);
    if (Resolved(copy) == Resolved(own) || (copyThere && ownThere && a.device == b.device && a.inode == b.inode)) {
      std::fprintf(stderr, "qmburn: --copy %s names the disc's own file %s; give the metadata image a path of its own\n",
                   copy.c_str(), own.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

std::string NamedOutput(const std::string& path) {
  fs::path name(path);
  std::error_code error;
  for (int depth = 0; depth < 40 && fs::is_symlink(name, error); ++depth) {
    fs::path target = fs::read_symlink(name, error);
    if (error) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return name == fs::path(path) ? path : name.lexically_normal().string();
}

bool VcdOutputsUsable(const std::string& cue, bool named, const std::vector<std::string>& files) {
  Sources sources;
  for (const std::string& file : files) AddSourceFile(&sources, file);
  return NameFitsCueSheet(BinPathFor(cue)) && NameFitsState(cue) &&
         OutputUsable(cue, named, sources, ImageFileOurs) && OutputUsable(BinPathFor(cue), false, sources, ImageFileOurs) &&
         OutputUsable(StatePathFor(cue), false, sources, StateFileOurs);
}

bool DvdOutputsUsable(const std::string& iso, bool named, const std::string& copy, const std::string& folder,
                      const std::string& videoTs) {
  Sources sources;
  for (const std::string& tree : {folder, videoTs}) {
    sources.folders.push_back(Resolved(tree));
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      if (it->is_regular_file(error)) AddSourceFile(&sources, it->path().string());
  }
  if (!iso.empty() && (!NameFitsState(iso) || !OutputUsable(iso, named, sources, ImageFileOurs) ||
                       !OutputUsable(StatePathFor(iso), false, sources, StateFileOurs)))
    return false;
  return copy.empty() || (CopyApartFromDisc(copy, iso) && OutputUsable(copy, true, sources, CopyOurs, "a metadata image made by qmburn"));
}

bool CopyWritable(const std::string& copy, std::uint64_t bytes, const std::string& iso, std::uint64_t isoBytes,
                  int* status) {
  *status = kExitFailure;
  const std::string folder = FolderOf(copy);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "qmburn: cannot write --copy %s: there is no folder %s\n", copy.c_str(), folder.c_str());
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "qmburn: cannot write --copy %s in %s: %s\n", copy.c_str(), folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) != 0) return true;
  std::uint64_t room = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  std::uint64_t needed = bytes;
  // What the recording replaces gives its room up; a disc image on the same file system
  // needs its room too.
  struct stat earlier {};
  if (stat(copy.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
    room += static_cast<std::uint64_t>(earlier.st_blocks) * 512;
  struct stat isoInfo {};
  if (!iso.empty() && stat(FolderOf(iso).c_str(), &isoInfo) == 0 &&
      isoInfo.st_dev == info.st_dev) {
    needed += isoBytes;
    if (stat(iso.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
      room += static_cast<std::uint64_t>(earlier.st_blocks) * 512;
  }
  if (room >= needed) return true;
  std::fprintf(stderr, "qmburn: --copy %s: %s; the metadata image needs %.1f MB%s, %s has %.1f MB free\n",
               copy.c_str(), std::strerror(ENOSPC), bytes / 1e6, needed > bytes ? " beside the disc image" : "",
               folder.c_str(), room / 1e6);
  return false;
}

}  // namespace qm::cli
