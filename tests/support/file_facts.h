// What a file is, as far as anything but reading it can change, for tests that show a
// command leaving files as they were.
#ifndef QM_TESTS_SUPPORT_FILE_FACTS_H
#define QM_TESTS_SUPPORT_FILE_FACTS_H

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace qm::testing {

// Its inode, times of change, owner, mode and bytes; "missing" when there is none.
inline std::string Facts(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::ostringstream facts;
  facts << "inode " << info.st_ino << " mtime " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " ctime "
        << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec << " owner " << info.st_uid << ":" << info.st_gid
        << " mode " << std::oct << info.st_mode << std::dec << " bytes " << std::hash<std::string>{}(bytes);
  return facts.str();
}

// The names in a folder.
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace qm::testing

#endif
