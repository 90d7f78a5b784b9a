// A folder of one job's own for its working files (the first-track image "h.iso" of a CD,
// the metadata image "h.udf" of a DVD): made anew for the job, with a name nobody else
// has and room for nobody else (mode 0700), beside the running executable when that folder
// is the user's own or, when it is not or cannot take it, in the temporary folder. Two jobs
// at once, or two users, never meet in one file, and a link planted under a file's name is
// never followed (a host may name the place instead: qm_set_work_folder in control.h; then
// nowhere else is used). The folder goes, with the files made in it, when the job ends or
// the object is destroyed; the folders of jobs whose process was killed go when a later
// job of the same user makes its folder in the same place.
// (job_folder.cpp; what it needs of the file system: linux/ and win32/job_folder_os.cpp.)
#ifndef QM_PLATFORM_JOB_FOLDER_H
#define QM_PLATFORM_JOB_FOLDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace qm::platform {

// A folder of this process's own (mode 0700), held while the object lives; the hold ends
// with the process however it ends. Making one first removes the folders of the same
// prefix in the same place that this user's processes left behind when they were killed
// (held by no living process); other users' folders are never touched.
class QM_PLATFORM_EXPORT HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();  // Remove()
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // A new folder in `parent` (ending with a separator) named `prefix` and six characters
  // nobody else has. False, with the system's reason in `error`, when none can be made.
  bool Make(const std::string& parent, const std::string& prefix, std::string* error);
  // Removes the folder with everything in it.
  void Remove();
  // With its trailing separator; empty before Make.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::intptr_t hold_ = -1;
};

class QM_PLATFORM_EXPORT JobFolder {
 public:
  JobFolder() = default;
  ~JobFolder();  // Remove()
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;

  // A new, empty file `name` in the job's folder (made first when there is none), created
  // exclusively: never a file that is there already, never through a link. Its path, at
  // most maxPath − 1 characters long (a place whose path would be longer is passed over),
  // or "" when no place can take it.
  std::string NewFile(const char* name, std::size_t maxPath);
  // A new link `name` in the job's folder naming `target` (a short path to a file whose
  // own path is too long for a caller), made as NewFile makes files.
  std::string NewLink(const char* name, const std::string& target, std::size_t maxPath);
  // Removes a file that NewFile made; the folder stays for the job's next file.
  void RemoveFile(const std::string& path);
  // Removes every file made in the folder, and the folder.
  void Remove();

  const std::string& Path() const { return folder_; }

 private:
  // Makes `name` in the folder by `make` (exclusively), making the folder first.
  std::string Make(const char* name, std::size_t maxPath, bool (*make)(const std::string& path, const void* with),
                   const void* with);

  std::string folder_;  // with its trailing separator; empty before the first file
  HeldFolder held_;
  std::vector<std::string> files_;
};

}  // namespace qm::platform

#endif
