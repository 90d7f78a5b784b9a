#include "bridge/dvd_image_builder.h"

#include <cstring>
#include <string>

#include "package/classes.h"
#include "package/component.h"
#include "package/messages.h"
#include "platform/win.h"
#include "bridge/iso_tree_builder.h"

namespace qm {
namespace {

constexpr std::size_t kMaxPathBytes = 259;

std::string DefaultImagePath() {
  char path[4096];
  win::DWORD length = win::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("/\\") + 1) + "h.udf";  // a Windows path may use either separator
}

class DvdImage final : public PerRequest<DvdImage, DvdImageBuilder> {
 public:
  bool QM_CALL Init() override { return true; }

  bool QM_CALL StartImage(const char* label) override {
    tree_.Start(label);
    return true;
  }

  bool QM_CALL Layout() override {
    switch (tree_.Layout()) {
      case IsoTreeBuilder::LayoutResult::Placed:
        return true;
      case IsoTreeBuilder::LayoutResult::NameTooLong:
        return false;
      case IsoTreeBuilder::LayoutResult::PastAnchor:
        win::MessageBoxA(nullptr, "Too many files and folders: the ISO 9660 directories would reach sector 256",
                         "error", win::MB_OK);
        return false;
    }
    return false;
  }

  bool QM_CALL SetFileExtentByName(const char* name, std::int32_t sector) override {
    bool found = false;
    for (IsoNode* directory = tree_.Root()->firstChild; directory != nullptr; directory = directory->next) {
      if (!directory->isDirectory) continue;
      if (IsoNode* file = FindFile(directory->firstChild, name)) {
        file->extent = sector;
        found = true;
      }
    }
    return found;
  }

  bool QM_CALL AddFileToDirectory(const char* directoryName, const char* name, const char* sourcePath) override {
    IsoNode* directory = FindDirectory(tree_.Root()->firstChild, directoryName);
    return directory != nullptr && std::strlen(name) <= kMaxPathBytes &&
           tree_.AddFileNode(directory, name, sourcePath) != nullptr;
  }

  bool QM_CALL WriteIsoStructures() override {
    return tree_.WriteStructures(imagePath_.empty() ? DefaultImagePath().c_str() : imagePath_.c_str());
  }

  bool QM_CALL AddFile(const char* relativePath, const char* sourcePath) override {
    return AddFileIn(tree_.Root(), relativePath, sourcePath);
  }

  bool QM_CALL SetFileExtent(const char* relativePath, std::int32_t sector) override {
    return SetFileExtentIn(tree_.Root(), relativePath, sector);
  }

  IsoNode* QM_CALL FindDirectory(IsoNode* first, const char* name) override {
    for (IsoNode* node = first; node != nullptr; node = node->next)
      if (node->isDirectory && node->name == name) return node;
    return nullptr;
  }

  // Directories in the list are passed over: files and folders of one parent share it.
  IsoNode* QM_CALL FindFile(IsoNode* first, const char* name) override {
    for (IsoNode* node = first; node != nullptr; node = node->next)
      if (!node->isDirectory && node->name == name) return node;
    return nullptr;
  }

  bool QM_CALL SetFileExtentIn(IsoNode* directory, const char* relativePath, std::int32_t sector) override {
    bool tooLong = false;
    const char* component = tree_.FirstComponent(relativePath, &tooLong);
    if (tooLong) return false;
    const char* rest = std::strchr(relativePath, '\\');
    if (component != nullptr) {
      // An empty component (a path that begins with a backslash) stays in this directory.
      if (component[0] == '\0') return SetFileExtentIn(directory, rest + 1, sector);
      IsoNode* child = FindDirectory(directory->firstChild, component);
      if (child == nullptr) {
        ShowMessage(MessageRecord(Msg::DirectoryNotFound));
        return false;
      }
      return SetFileExtentIn(child, rest + 1, sector);
    }
    if (relativePath[0] == '\0') return true;
    IsoNode* file = FindFile(directory->firstChild, relativePath);
    if (file == nullptr) return false;
    file->extent = sector;
    return true;
  }

  bool QM_CALL SetImagePath(const char* path) override {
    if (path == nullptr || std::strlen(path) > kMaxPathBytes) return false;
    imagePath_ = path;
    return true;
  }

  void QM_CALL SetVolumeSectors(std::int32_t sectors) override { tree_.SetVolumeSectors(sectors); }

  IsoTreeBuilder& Tree() { return tree_; }

 private:
  friend class Destroyable<DvdImage, DvdImageBuilder>;
  ~DvdImage() = default;

  bool AddFileIn(IsoNode* directory, const char* path, const char* sourcePath) {
    bool tooLong = false;
    const char* component = tree_.FirstComponent(path, &tooLong);
    if (tooLong) return false;
    if (component != nullptr) {
      const char* rest = std::strchr(path, '\\') + 1;
      if (component[0] == '\0') return AddFileIn(directory, rest, sourcePath);
      IsoNode* child = FindDirectory(directory->firstChild, component);
      if (child == nullptr) child = tree_.AddDirectoryNode(directory, component);
      return AddFileIn(child, rest, sourcePath);
    }
    if (path[0] == '\0') return true;
    return std::strlen(path) <= kMaxPathBytes && tree_.AddFileNode(directory, path, sourcePath) != nullptr;
  }

  IsoTreeBuilder tree_;
  std::string imagePath_;
};

}  // namespace

void* DvdImageBuilderFactory() { return DvdImage::Factory(); }

}  // namespace qm
