// Job folders on Windows: a folder of a new name (CreateDirectoryA fails on any that
// exists), files made with CREATE_NEW, and a hard link where Linux has a symbolic one (it
// needs no privilege). Hard links came with Windows 2000, so the call is looked up when
// needed; without it (the 95 family, NT 4) no link is made.
#include <cstdio>

#include "platform/job_folder_os.h"

#include <windows.h>

namespace qm::platform::job_os {

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* error) {
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%08lx%04lx", static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter) & 0xFFFF));
    std::string folder = parent + prefix + name;
    if (::CreateDirectoryA(folder.c_str(), nullptr)) return folder + "\\";
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (error != nullptr) *error = "the folder cannot be made";
  return "";
}

// A folder in use is held by a handle to it that lets nobody delete it; a sweep leaves
// alone what it cannot open for deletion.
std::intptr_t HoldFolder(const std::string& folder) {
  ::HANDLE held = ::CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return held == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(held);
}

void ReleaseFolder(std::intptr_t hold) {
  if (hold != -1) ::CloseHandle(reinterpret_cast<::HANDLE>(hold));
}

void RemoveAbandonedFolders(const std::string&, const std::string&) {
  // Left to the system's cleaning of its temporary folder.
}

void RemoveFolderTree(const std::string& folder) {
  ::WIN32_FIND_DATAA found;
  ::HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolderTree(folder + name + "\\");
      else ::DeleteFileA((folder + name).c_str());
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryA(folder.c_str());
}

bool OwnedByUser(const std::string&) { return true; }

bool CreateNewFile(const std::string& path) {
  ::HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

bool CreateNewLink(const std::string& path, const std::string& target) {
  using CreateHardLink = BOOL(WINAPI*)(LPCSTR, LPCSTR, LPSECURITY_ATTRIBUTES);
  const auto create = reinterpret_cast<CreateHardLink>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CreateHardLinkA")));
  return create != nullptr && create(path.c_str(), target.c_str(), nullptr) != 0;
}

void RemoveFile(const std::string& path) { ::DeleteFileA(path.c_str()); }

void RemoveFolder(const std::string& folder) { ::RemoveDirectoryA(folder.c_str()); }

}  // namespace qm::platform::job_os
