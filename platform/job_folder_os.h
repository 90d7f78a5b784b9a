// What a job folder needs of the file system, one implementation per system
// (linux/job_folder_os.cpp, win32/job_folder_os.cpp). Internal to the platform library.
#ifndef QM_PLATFORM_JOB_FOLDER_OS_H
#define QM_PLATFORM_JOB_FOLDER_OS_H

#include <string>

namespace qm::platform::job_os {

// A new folder in `parent` (which ends with a separator) with a name nobody else has, that
// only this user may enter; its path with a trailing separator, or "".
std::string MakeUniqueFolder(const std::string& parent);
// A new empty file, or a new link to `target`: refused when anything, a link included, is
// there.
bool CreateNewFile(const std::string& path);
bool CreateNewLink(const std::string& path, const std::string& target);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& folder);

}  // namespace qm::platform::job_os

#endif
