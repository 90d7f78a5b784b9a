#include "cli/session.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/control.h"
#include "vdrive/media_names.h"

namespace qm::cli {
namespace {

std::string ExecutableFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string();
}

}  // namespace

vdrive::Medium EarlierMediumOr(const std::string& imagePath, bool cd, vdrive::Medium usual) {
  vdrive::VirtualRecorder earlier;
  if (!earlier.OpenState(StatePathFor(imagePath), vdrive::Access::ReadOnly)) return usual;
  const auto family = cd ? vdrive::MediumFamily::Cd : vdrive::MediumFamily::Dvd;
  return vdrive::BlankMediumNamed(vdrive::MediumName(earlier.Summary().medium), family).value_or(usual);
}

Session::~Session() {
  if (drives_ != nullptr) drives_->Release();
  host_.Unload();
  if (virtualLetter_ != 0) qm_detach_device(virtualLetter_);
}

bool Session::LoadPackage(std::string* error) {
  const std::string folder = ExecutableFolder();
  for (const char* relative : {"/" QMBURN_PACKAGE_FROM_BIN, "/../libcore.so"}) {
    std::string candidate = folder + relative;
    if (std::filesystem::exists(candidate)) return host_.Load(candidate, error);
  }
  *error = "cannot find the package at " + folder + "/" QMBURN_PACKAGE_FROM_BIN;
  return false;
}

bool Session::AttachVirtual(std::string* error) {
  char letter = qm_first_free_letter();
  if (letter == 0 || !qm_attach_device(letter, virtual_->Device())) {
    *error = "no free drive letter for the virtual recorder";
    return false;
  }
  virtualLetter_ = letter;
  // Only a virtual recorder takes part: the recording's fixed waits need no wall time.
  qm_set_clock_instant(1);
  return true;
}

bool Session::AttachNewVirtualDisc(const std::string& imagePath, vdrive::Medium medium, std::string* error) {
  virtual_ = std::make_unique<vdrive::VirtualRecorder>();
  vdrive::DiscDescription spec;
  spec.medium = medium;
  bool cd = medium == vdrive::Medium::CdR || medium == vdrive::Medium::CdRw;
  vdrive::Result made = cd ? virtual_->ReplaceState(StatePathFor(imagePath), spec, imagePath, BinPathFor(imagePath))
                             : virtual_->ReplaceState(StatePathFor(imagePath), spec, "", imagePath);
  if (!made) {
    *error = made.error;
    return false;
  }
  return AttachVirtual(error);
}

bool Session::AttachVirtualDisc(const std::string& statePath, vdrive::Access access, std::string* error) {
  virtual_ = std::make_unique<vdrive::VirtualRecorder>();
  if (vdrive::Result opened = virtual_->OpenState(statePath, access); !opened) {
    *error = opened.error;
    return false;
  }
  return AttachVirtual(error);
}

DriveManagerInterface* Session::Drives() {
  if (drives_ == nullptr) {
    drives_ = host_.Create<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
    if (drives_ == nullptr) return nullptr;
  }
  return drives_->EnumerateDrives() ? drives_ : nullptr;
}

}  // namespace qm::cli
