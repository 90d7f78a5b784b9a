#include "dvdjob/dvd_image_producer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dvdjob/video_ts_layout.h"
#include "platform/win.h"

namespace qm {
namespace {

// "开始：" and "结束：" in code page 936: the lines the platform prints (its message sink,
// standard output when none is set).
constexpr char kStartLine[] = "\xBF\xAA\xCA\xBC\xA3\xBA";
constexpr char kEndLine[] = "\xBD\xE1\xCA\xF8\xA3\xBA";
constexpr int kMaxCopyNames = 1000;
constexpr char kImageName[] = "h.udf";

bool IsFile(const UdfTreeNode* node) { return node->isDirectory == 0; }

// Creates `stem` + `suffix`, or the first free `stem`-n + `suffix`, for writing; never opens
// a file that exists (the system's exclusive creation). Null when none could be made.
std::FILE* CreateExclusively(const std::string& stem, const std::string& suffix, std::string* path) {
  for (int n = 1; n <= kMaxCopyNames; ++n) {
    *path = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    if (std::FILE* file = win::CreateNewFileStream(path->c_str())) return file;
  }
  path->clear();
  return nullptr;
}

// Every file below `node` in tree (placement) order.
void CollectFiles(UdfTreeNode* node, std::vector<UdfTreeNode*>* files) {
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    UdfTreeNode* child = node->children.items[i];
    if (IsFile(child))
      files->push_back(child);
    else
      CollectFiles(child, files);
  }
}

UdfTreeNode* FindChild(UdfTreeNode* node, const char* name, bool directory) {
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    UdfTreeNode* child = node->children.items[i];
    if ((child->isDirectory != 0) == directory && std::strcmp(child->name, name) == 0) return child;
  }
  return nullptr;
}

}  // namespace

std::int32_t PlacingUdfWriter::StatSource(UdfTreeNode* node) {
  std::int32_t size = UdfImageWriter::StatSource(node);
  if (node == planBase) baseSector_ = nextFree;
  if (auto planned = plan.find(node); planned != plan.end())
    nextFree = baseSector_ + static_cast<std::int32_t>(planned->second);
  return size;
}

DvdImageProducer::DvdImageProducer() {
  root_ = CreateUdfTreeNode(true, "", "");
  writer.root = root_;
}

DvdImageProducer::~DvdImageProducer() {
  RemoveImage();
  if (root_ != nullptr) FreeUdfTree(root_);
}

UdfTreeNode* DvdImageProducer::FindChildDirectory(UdfTreeNode* node, const char* name) {
  return FindChild(node, name, true);
}

bool DvdImageProducer::FitsFields(const char* relativePath, const char* sourcePath) {
  if (relativePath == nullptr || (sourcePath != nullptr && std::strlen(sourcePath) > kMaxTextBytes)) return false;
  std::size_t component = 0;
  for (const char* c = relativePath; *c != '\0'; ++c) {
    component = *c == '\\' ? 0 : component + 1;
    if (component > kMaxTextBytes) return false;
  }
  return true;
}

bool DvdImageProducer::AddPath(UdfTreeNode* directory, const char* relativePath, const char* sourcePath) {
  if (directory == nullptr || !FitsFields(relativePath, sourcePath)) return false;
  if (sourcePath == nullptr) sourcePath = "";
  const char* backslash = std::strchr(relativePath, '\\');
  if (backslash != nullptr) {
    std::string component(relativePath, backslash);
    // An empty component (a path that begins with a backslash) stays in this directory.
    if (component.empty()) return AddPath(directory, backslash + 1, sourcePath);
    UdfTreeNode* child = FindChildDirectory(directory, component.c_str());
    if (child == nullptr) {
      child = CreateUdfTreeNode(true, component.c_str(), sourcePath);
      if (child == nullptr) return false;
      if (!AppendUdfChild(directory, child)) {
        FreeUdfTree(child);
        return false;
      }
    }
    return AddPath(child, backslash + 1, sourcePath);
  }
  if (relativePath[0] == '\0') return true;
  UdfTreeNode* file = CreateUdfTreeNode(false, relativePath, sourcePath);
  if (file == nullptr) return false;
  if (!AppendUdfChild(directory, file)) {
    FreeUdfTree(file);
    return false;
  }
  return true;
}

bool DvdImageProducer::PlanVideoTs() {
  writer.plan.clear();
  writer.planBase = nullptr;
  UdfTreeNode* video = FindChildDirectory(root_, "VIDEO_TS");
  if (video == nullptr || FindChild(video, "VIDEO_TS.IFO", false) == nullptr) return true;  // not a DVD-Video
  std::vector<dvd::VideoTsFile> files;
  for (std::int32_t i = 0; i < video->children.count; ++i) {
    const UdfTreeNode* child = video->children.items[i];
    if (IsFile(child)) files.push_back({child->name, child->sourcePath});
  }
  std::vector<dvd::PlannedFile> plan;
  std::string error;
  if (!dvd::PlanVideoTs(files, &plan, &error)) {
    win::MessageBoxA(nullptr, error.c_str(), "error", win::MB_OK);
    return false;
  }
  // The video set first, in the order of its sectors; the folder's other entries after it.
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < plan.size(); ++i) rank[plan[i].name] = i;
  auto rankOf = [&](const UdfTreeNode* node) {
    auto found = IsFile(node) ? rank.find(node->name) : rank.end();
    return found != rank.end() ? found->second : plan.size();
  };
  std::stable_sort(video->children.items, video->children.items + video->children.count,
                   [&](const UdfTreeNode* a, const UdfTreeNode* b) { return rankOf(a) < rankOf(b); });
  for (std::int32_t i = 0; i < video->children.count; ++i) {
    const UdfTreeNode* child = video->children.items[i];
    if (std::size_t at = rankOf(child); at < plan.size()) {
      writer.plan[child] = plan[at].offset;
      rank.erase(child->name);  // a name given twice is placed once; the copy goes after the set
    }
  }
  writer.planBase = video->children.items[0];
  return true;
}

bool DvdImageProducer::CreateImageFile() {
  imagePath_ = workFolder_.NewFile(kImageName, UdfTreeNode::kTextBytes);
  return !imagePath_.empty();
}

bool DvdImageProducer::CloseGaps() {
  std::vector<UdfTreeNode*> files;
  CollectFiles(root_, &files);
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    std::int32_t dataEnd = files[i]->firstSector + (files[i]->size + static_cast<std::int32_t>(kSectorBytes) - 1) /
                                                       static_cast<std::int32_t>(kSectorBytes);
    if (files[i + 1]->firstSector < dataEnd) return false;
    files[i]->endSector = files[i + 1]->firstSector;
  }
  return true;
}

bool DvdImageProducer::BuildImage(const char* label) {
  RemoveImage();
  if (!PlanVideoTs()) return false;
  if (!CreateImageFile()) {
    win::MessageBoxA(nullptr, "The working image file cannot be created", "error", win::MB_OK);
    return false;
  }
  writer.uniqueIdCounter = 0;  // ids in writing order from the root's 0, each time
  if (!writer.WriteImage(imagePath_.c_str(), label != nullptr ? label : "")) {
    // A tree the writer refuses is told by the writer, and a stop the host asked for needs no
    // word; a file the writer made and could not fill (a full or limited file system) is
    // told here, by where it lies.
    const int error = errno;
    if (writer.imageFile != nullptr && std::ferror(writer.imageFile) != 0)
      SayFileFailed("The working image", imagePath_, error);
    return false;
  }
  if (!CloseGaps()) {
    win::MessageBoxA(nullptr, "The files of the VIDEO_TS folder overlap where their IFOs place them", "error",
                     win::MB_OK);
    return false;
  }
  return true;
}

void DvdImageProducer::RemoveImage() {
  if (writer.imageFile != nullptr) {
    std::fclose(writer.imageFile);
    writer.imageFile = nullptr;
  }
  if (!imagePath_.empty()) workFolder_.RemoveFile(imagePath_);
  imagePath_.clear();
}

bool DvdImageProducer::CopyImage(std::FILE* image, std::uint32_t sectors, const char* copyPath) {
  // Written aside and renamed over the copy path, so that a failed copy leaves what was there.
  std::string aside;
  std::FILE* copy = CreateExclusively(std::string(copyPath) + ".part", "", &aside);
  if (copy == nullptr) {
    SayFileFailed("The metadata image copy", std::string(copyPath) + ".part", errno);
    return false;
  }
  bool copied = true;
  for (std::uint32_t i = 0; i < sectors && copied; ++i)
    copied = std::fread(sector_, 1, kSectorBytes, image) == kSectorBytes &&
             std::fwrite(sector_, 1, kSectorBytes, copy) == kSectorBytes;
  copied = std::fclose(copy) == 0 && copied;
  if (copied && win::MoveFileExA(aside.c_str(), copyPath, win::MOVEFILE_REPLACE_EXISTING)) return true;
  const int error = errno;
  std::remove(aside.c_str());
  SayFileFailed("The metadata image copy", copied ? copyPath : aside, error);
  return false;
}

void DvdImageProducer::SayFileFailed(const char* what, const std::string& path, int error) {
  // The path is the host's text, in the host's code page; the words around it are ASCII.
  const std::string text =
      std::string(what) + " " + path + " cannot be written" + (error != 0 ? std::string(": ") + std::strerror(error) : "");
  const win::BoxText body{text.c_str(), win::CP_ACP};
  win::ShowMessageBox(nullptr, &body, 1, {"error", win::kPackageCodePage}, win::MB_OK);
}

bool DvdImageProducer::BurnImage(const char* copyPath) {
  win::WIN32_FIND_DATAA found{};
  win::HANDLE search = imagePath_.empty() ? win::INVALID_HANDLE_VALUE : win::FindFirstFileA(imagePath_.c_str(), &found);
  if (search == win::INVALID_HANDLE_VALUE) return false;
  win::FindClose(search);
  std::uint32_t sectors = (found.nFileSizeLow + kSectorBytes - 1) / kSectorBytes;
  std::FILE* image = std::fopen(imagePath_.c_str(), "rb");
  if (image == nullptr) return false;
  bool done = !copyImage || (copyPath != nullptr && CopyImage(image, sectors, copyPath));
  if (done && recordDisc && sectors > 0) {
    done = std::fseek(image, 0, SEEK_SET) == 0;
    for (std::uint32_t i = 0; i < sectors && done; ++i)
      done = std::fread(sector_, 1, kSectorBytes, image) == kSectorBytes &&
             WriteToDisc(i, sector_, 1, "image");
  }
  std::fclose(image);
  return done;
}

bool DvdImageProducer::WriteToDisc(std::uint32_t sector, const std::uint8_t* data, std::uint32_t count,
                                   const char* label) {
  return writer.WriteSectorsToDrive(sector, data, static_cast<int>(count), label);
}

bool DvdImageProducer::WriteVolumeEnd(std::int32_t end) {
  static const std::uint8_t kZeroRun[kRunSectors * kSectorBytes] = {};
  std::int32_t last = std::max(end, writer.totalSectors) - 1;
  for (std::int32_t sector = writer.totalSectors - UdfImageWriter::kVolumeTail; sector < last;) {
    std::uint32_t count = std::min<std::uint32_t>(kRunSectors, static_cast<std::uint32_t>(last - sector));
    if (!WriteToDisc(static_cast<std::uint32_t>(sector), kZeroRun, count, "zero")) return false;
    sector += static_cast<std::int32_t>(count);
  }
  std::memset(sector_, 0, sizeof sector_);
  writer.MakeAnchor(sector_, last, UdfImageWriter::kMainSequence, UdfImageWriter::kSequenceSectors,
                    UdfImageWriter::kReserveSequence, UdfImageWriter::kSequenceSectors);
  return WriteToDisc(static_cast<std::uint32_t>(last), sector_, 1, "Anchor descriptor");
}

bool DvdImageProducer::WriteFileData(UdfTreeNode* directory) {
  for (std::int32_t i = 0; i < directory->children.count; ++i) {
    UdfTreeNode* child = directory->children.items[i];
    if (!IsFile(child)) {
      if (!WriteFileData(child)) return false;
      continue;
    }
    if (!WriteFileContent(child)) return false;
    win::PrintLine((std::string(kStartLine) + std::to_string(child->firstSector)).c_str());
    win::PrintLine((std::string(kEndLine) + std::to_string(child->endSector)).c_str());
  }
  return true;
}

bool DvdImageProducer::WriteFileContent(UdfTreeNode* file) {
  std::FILE* source = std::fopen(file->sourcePath, "rb");
  if (source == nullptr) {
    SaySourceFailed(file, std::string("it cannot be read: ") + std::strerror(errno));
    return false;
  }
  writer.progressText = file->sourcePath;
  writer.progressMode = UdfDescriptorWriter::kProgressData;
  const std::int32_t first = file->firstSector;
  const std::int32_t end = file->endSector;
  const std::int32_t singles = (end - first) % static_cast<std::int32_t>(kRunSectors);
  // The disc lists the size the source had when it was laid out: exactly that many bytes are
  // read, and past them the sectors are zero (the rest of the last sector, the spare sector
  // and the gaps before the next file). A source that ends sooner has changed since.
  const auto listed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(file->size));
  std::uint64_t read = 0;
  bool whole = true;
  auto fill = [&](std::uint8_t* buffer, std::size_t bytes) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, listed - read));
    std::size_t got = std::fread(buffer, 1, wanted, source);
    read += got;
    whole = whole && got == wanted;
    std::memset(buffer + got, 0, bytes - got);
    return whole;
  };
  bool written = true;
  std::int32_t sector = first;
  for (; sector < first + singles && written; ++sector)
    written = fill(sector_, kSectorBytes) && WriteToDisc(static_cast<std::uint32_t>(sector), sector_, 1, "DATE");
  for (; sector < end && written; sector += kRunSectors)
    written = fill(run_, sizeof run_) && WriteToDisc(static_cast<std::uint32_t>(sector), run_, kRunSectors, "DATE");
  const bool failedRead = std::ferror(source) != 0;
  const int readError = errno;
  // A source that holds more than the disc lists has changed too.
  const bool grown = written && !failedRead && std::fgetc(source) != EOF;
  std::fclose(source);
  writer.progressText = nullptr;
  if (failedRead)
    SaySourceFailed(file, std::string("it cannot be read: ") + std::strerror(readError));
  else if (!whole)
    SaySourceFailed(file, "it changed while the disc was being recorded: it ends after " + std::to_string(read) +
                              " bytes, the disc lists " + std::to_string(listed));
  else if (grown)
    SaySourceFailed(file, "it changed while the disc was being recorded: it holds more than the " +
                              std::to_string(listed) + " bytes the disc lists");
  return written && !grown;
}

void DvdImageProducer::SaySourceFailed(const UdfTreeNode* file, const std::string& reason) {
  const std::string text = std::string(file->sourcePath) + ": " + reason;
  win::MessageBoxA(nullptr, text.c_str(), "error", win::MB_OK);
}

}  // namespace qm
