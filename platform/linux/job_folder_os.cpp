// Job folders on Linux: mkdtemp (mode 0700), O_EXCL | O_NOFOLLOW, symlink.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/job_folder_os.h"

namespace qm::platform::job_os {

std::string MakeUniqueFolder(const std::string& parent) {
  std::string pattern = parent + "qm-job-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return "";
  return std::string(name.data()) + "/";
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
