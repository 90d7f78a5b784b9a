// What a job folder needs of the file system, one implementation per system
// (linux/job_folder_os.cpp, win32/job_folder_os.cpp). Internal to the platform library.
#ifndef QM_PLATFORM_JOB_FOLDER_OS_H
#define QM_PLATFORM_JOB_FOLDER_OS_H

#include <cstdint>
#include <string>

namespace qm::platform::job_os {

// A new folder in `parent` (which ends with a separator) whose name begins with `prefix`
// and that nobody else has, that only this user may enter; its path with a trailing
// separator, or "" (with the system's reason in `error`).
std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* error);
// Marks `folder` as in use by this process until ReleaseFolder, or until the process ends
// however it ends; −1 when the folder is gone or another process holds it.
std::intptr_t HoldFolder(const std::string& folder);
void ReleaseFolder(std::intptr_t hold);
// Removes, with everything in them, the folders in `parent` whose names begin with
// `prefix`, that this user owns and that no living process holds.
void RemoveAbandonedFolders(const std::string& parent, const std::string& prefix);
// Removes `folder` (with a trailing separator) and everything in it, following no link.
void RemoveFolderTree(const std::string& folder);
// The folder is this user's own (not merely one the user may write in).
bool OwnedByUser(const std::string& folder);
// A new empty file, or a new link to `target`: refused when anything, a link included, is
// there.
bool CreateNewFile(const std::string& path);
bool CreateNewLink(const std::string& path, const std::string& target);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& folder);

}  // namespace qm::platform::job_os

#endif
