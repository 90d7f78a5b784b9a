#include "vdrive/disc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace qm::vdrive {
namespace {

namespace fs = std::filesystem;

std::string LowerExtension(const std::string& name) {
  std::string extension = fs::path(name).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The name with its image's extension replaced by `extension`, or with it added.
std::string WithExtension(const std::string& name, const char* extension) {
  fs::path path(name);
  if (NamesDiscImage(name)) path.replace_extension(extension);
  else path += extension;
  return path.string();
}

bool Present(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The image a state file names (its "image NAME" line, which follows the first), or "" when
// the file is no state: read without waiting and without following a link.
std::string ImageNamedBy(const std::string& statePath) {
  struct stat info {};
  if (lstat(statePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  int fd = open(statePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text(4096, '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  static constexpr char kMagic[] = "QM-VIRTUAL-RECORDER-DISC ";
  if (text.compare(0, sizeof kMagic - 1, kMagic) != 0) return "";
  static constexpr char kImageLine[] = "\nimage ";
  size_t line = text.find(kImageLine);
  if (line == std::string::npos) return "";
  size_t start = line + sizeof kImageLine - 1, end = text.find('\n', start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace

bool NamesDiscImage(const std::string& name) {
  const std::string extension = LowerExtension(name);
  return extension == ".cue" || extension == ".bin" || extension == ".iso";
}

std::string StatePathFor(const std::string& name) {
  if (LowerExtension(name) == ".qmvr") return name;
  if (!NamesDiscImage(name)) return name + ".qmvr";
  const bool dvd = LowerExtension(name) == ".iso";
  const std::string own = (dvd ? name : WithExtension(name, ".cue")) + ".qmvr";
  const std::string shared = WithExtension(name, ".qmvr");
  if (Present(own)) return own;
  const std::string image = fs::path(dvd ? name : BinPathFor(name)).filename().string();
  const std::string named = ImageNamedBy(shared);
  return named.empty() || named == image ? shared : own;
}

std::string BinPathFor(const std::string& cuePath) { return WithExtension(cuePath, ".bin"); }

}  // namespace qm::vdrive
