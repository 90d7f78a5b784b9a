#include "bridge/iso_tree_builder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "package/bytes.h"
#include "package/iso9660_record.h"
#include "package/letters.h"
#include "platform/win.h"

namespace qm {
namespace {

using bytes::PutBoth16;
using bytes::PutBoth32;
using bytes::PutLe16;
using bytes::PutLe32;

constexpr std::size_t kSelfRecordBytes = 34;
constexpr std::size_t kFirstEntryOffset = 2 * kSelfRecordBytes;  // after "." and ".."
constexpr std::size_t kRootRecordOffset = 156;
constexpr char kPreparer[] = "Brel Talwimex image creater";

std::uint32_t SectorsOf(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + IsoTreeBuilder::kSectorBytes - 1) / IsoTreeBuilder::kSectorBytes);
}

std::size_t Even(std::size_t n) { return n + (n & 1); }

std::size_t RecordLength(std::size_t identifierLength) { return iso9660::RecordLength(identifierLength); }

// ECMA-119 6.8.1.1: no record crosses a sector boundary. A record whose end would reach or
// pass the next boundary starts at that boundary.
std::size_t PlaceRecord(std::size_t offset, std::size_t length) {
  std::size_t next = (offset / IsoTreeBuilder::kSectorBytes + 1) * IsoTreeBuilder::kSectorBytes;
  return offset + length >= next ? next : offset;
}

static_assert(IsoNode::kDateBytes == iso9660::kRecordDateBytes, "a node's date is a record's");

// "." (identifier byte 0) or ".." (byte 1) naming `directory`.
void PutSelfRecord(std::uint8_t* area, std::size_t at, char identifier, const IsoNode& directory) {
  iso9660::PutDirectoryRecord(area + at, {&identifier, 1, static_cast<std::uint32_t>(directory.isoExtent),
                                          directory.size, directory.date, iso9660::kDirectoryFlag});
}

void PutEntryRecord(std::uint8_t* area, std::size_t at, const IsoNode& node) {
  std::int32_t extent = node.isDirectory ? node.isoExtent : node.extent;
  iso9660::PutDirectoryRecord(area + at, {node.shortName, std::strlen(node.shortName), static_cast<std::uint32_t>(extent),
                                          node.size, node.date, node.isDirectory ? iso9660::kDirectoryFlag : std::uint8_t{0}});
}

void PutDate(std::uint8_t* date, const win::SYSTEMTIME& time) {
  date[0] = static_cast<std::uint8_t>(time.wYear - 1900);
  date[1] = static_cast<std::uint8_t>(time.wMonth);
  date[2] = static_cast<std::uint8_t>(time.wDay);
  date[3] = static_cast<std::uint8_t>(time.wHour);
  date[4] = static_cast<std::uint8_t>(time.wMinute);
  date[5] = static_cast<std::uint8_t>(time.wSecond);
  date[6] = 0;
}

// ECMA-119 9.3 (a), 6.9.1: two identifiers compare by the first byte in which they differ,
// the shorter one as if padded with spaces.
int ComparePadded(std::string_view a, std::string_view b) {
  for (std::size_t at = 0; at < std::max(a.size(), b.size()); ++at) {
    auto left = static_cast<unsigned char>(at < a.size() ? a[at] : ' ');
    auto right = static_cast<unsigned char>(at < b.size() ? b[at] : ' ');
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

// ECMA-119 9.3: a file's records stand in the order of its name, then of its extension (the
// text after the first '.'); a directory identifier is all name. The ISO tree keeps its lists
// newest first; what is written follows this order.
bool PrecedesOnDisc(const IsoNode* a, const IsoNode* b) {
  auto split = [](const IsoNode* node) {
    std::string_view identifier = node->shortName;
    std::size_t dot = node->isDirectory ? std::string_view::npos : identifier.find('.');
    if (dot == std::string_view::npos) return std::make_pair(identifier, std::string_view());
    return std::make_pair(identifier.substr(0, dot), identifier.substr(dot + 1));
  };
  auto [aName, aExtension] = split(a);
  auto [bName, bExtension] = split(b);
  if (int name = ComparePadded(aName, bName); name != 0) return name < 0;
  if (int extension = ComparePadded(aExtension, bExtension); extension != 0) return extension < 0;
  return std::strcmp(a->shortName, b->shortName) < 0;  // differ only in trailing spaces
}

// The entries of `directory` (only its subdirectories when `directoriesOnly`) in the order
// their records stand on the disc.
template <class Node>
std::vector<Node*> EntriesOnDisc(Node* directory, bool directoriesOnly) {
  std::vector<Node*> entries;
  for (Node* child = directory->firstChild; child != nullptr; child = child->next)
    if (child->isDirectory || !directoriesOnly) entries.push_back(child);
  std::sort(entries.begin(), entries.end(), PrecedesOnDisc);
  return entries;
}

// Calls visit(parent, directory) for every directory `level` steps below `node` (0: the
// node's own subdirectories), depth first in identifier order, so that each level comes out
// as ECMA-119 6.9.1 numbers it: by parent number, then by identifier. Stops at the first
// false. Counts the visits.
template <class Node, class Visit>
bool ForEachDirectoryAt(Node* node, int level, int* visited, Visit&& visit) {
  for (Node* child : EntriesOnDisc(node, true)) {
    if (level == 0) {
      ++*visited;
      if (!visit(node, child)) return false;
    } else if (!ForEachDirectoryAt(child, level - 1, visited, visit)) {
      return false;
    }
  }
  return true;
}

struct PlacedRecord {
  const IsoNode* node;
  std::size_t offset;  // from the directory's start
  std::size_t length;
};

// The records of `directory`'s entries after "." and "..", in identifier order, each placed
// so that none crosses a sector end.
std::vector<PlacedRecord> PlaceRecords(const IsoNode* directory) {
  std::vector<PlacedRecord> records;
  std::size_t offset = kFirstEntryOffset;
  for (const IsoNode* child : EntriesOnDisc(directory, false)) {
    std::size_t length = RecordLength(std::strlen(child->shortName));
    offset = PlaceRecord(offset, length);
    records.push_back({child, offset, length});
    offset += length;
  }
  return records;
}

std::size_t RecordsEnd(const std::vector<PlacedRecord>& records) {
  return records.empty() ? kFirstEntryOffset : records.back().offset + records.back().length;
}

bool WriteAt(std::FILE* file, std::int64_t sector, const void* data, std::size_t bytes) {
  if (std::fseek(file, static_cast<long>(sector * IsoTreeBuilder::kSectorBytes), SEEK_SET) != 0) return false;
  return bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
}

// The label's first bytes that fit the field without splitting a two-byte character of
// code page 936.
std::size_t LabelBytes(const char* label, std::size_t width) {
  std::size_t at = 0;
  while (label[at] != '\0') {
    std::size_t character = static_cast<unsigned char>(label[at]) >= 0x81 && label[at + 1] != '\0' ? 2 : 1;
    if (at + character > width) break;
    at += character;
  }
  return at;
}

}  // namespace

void IsoTreeBuilder::Start(const char* label) {
  nodes_.clear();
  root_ = nullptr;
  label_ = label != nullptr ? label : "";
  pathTableBytes_ = 10;
  structuresEnd_ = 0;
  FillPrimaryDescriptor();
  root_ = AddDirectoryNode(nullptr, "ROOT");
  AddDirectoryNode(root_, "VIDEO_TS");
  AddDirectoryNode(root_, "AUDIO_TS");
}

// ECMA-119 8.4: the identifier fields hold a- or d-characters padded with spaces (7.4.3),
// and the dates are 16 digits and a zone offset (8.4.26.1), all zero digits for a date not
// given.
void IsoTreeBuilder::FillPrimaryDescriptor() {
  std::uint8_t* pvd = primaryDescriptor_;
  std::memset(pvd, 0, kSectorBytes);
  pvd[0] = 1;
  bytes::PutText(pvd, 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 32);  // system identifier
  std::memset(pvd + 40, ' ', kVolumeIdentifierBytes);
  bytes::PutText(pvd, 40, label_, LabelBytes(label_, kVolumeIdentifierBytes));
  PutBoth16(pvd, 120, 1);  // volume set size
  PutBoth16(pvd, 124, 1);  // volume sequence number
  PutBoth16(pvd, 128, kSectorBytes);
  PutBoth32(pvd, 132, pathTableBytes_);
  PutLe32(pvd, 140, kPathTableSector);
  std::memset(pvd + 190, ' ', 128);  // volume set identifier
  bytes::PutPadded(pvd, 318, 128, kPreparer);
  bytes::PutPadded(pvd, 446, 128, kPreparer);
  std::memset(pvd + 574, ' ', 128);     // application identifier
  std::memset(pvd + 702, ' ', 3 * 37);  // copyright, abstract and bibliographic files
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  char digits[40];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  bytes::PutText(pvd, 813, digits, 16);                // creation
  bytes::PutText(pvd, 830, digits, 16);                // modification
  bytes::PutText(pvd, 847, "0000000000000000", 16);  // expiration: none
  bytes::PutText(pvd, 864, "0000000000000000", 16);  // effective: at once
  pvd[881] = 1;
}

IsoNode* IsoTreeBuilder::NewNode(IsoNode* parent, const char* name, bool isDirectory) {
  IsoNode& node = nodes_.emplace_back();
  node.name = name;
  node.isDirectory = isDirectory;
  if (parent != nullptr) {
    SetShortName(parent, &node);
    node.next = parent->firstChild;
    parent->firstChild = &node;
  }
  return &node;
}

IsoNode* IsoTreeBuilder::AddDirectoryNode(IsoNode* parent, const char* name) {
  IsoNode* node = NewNode(parent, name, true);
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  PutDate(node->date, now);
  if (parent == nullptr) root_ = node;
  return node;
}

IsoNode* IsoTreeBuilder::AddFileNode(IsoNode* parent, const char* name, const char* sourcePath) {
  win::WIN32_FIND_DATAA found{};
  win::HANDLE search = win::FindFirstFileA(sourcePath, &found);
  if (search == win::INVALID_HANDLE_VALUE) return nullptr;
  win::FindClose(search);
  // The record's data length is 32 bits; a folder or a device has no data to record.
  if (found.dwFileAttributes != win::FILE_ATTRIBUTE_NORMAL || found.nFileSizeHigh != 0) return nullptr;
  IsoNode* node = NewNode(parent, name, false);
  node->sourcePath = sourcePath;
  node->size = found.nFileSizeLow;
  win::FILETIME local{};
  win::SYSTEMTIME time{};
  if (win::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && win::FileTimeToSystemTime(&local, &time))
    PutDate(node->date, time);
  return node;
}

// The long name itself when it is an 8.3 name (upper-cased a–z, no space, at most 8 characters
// before the first '.' and 3 after it); otherwise, and whenever a sibling holds the name
// already, up to 6 characters before the first '.', "~n" and the '.' with up to 3 following
// characters, with the smallest n that no sibling holds.
void IsoTreeBuilder::SetShortName(const IsoNode* parent, IsoNode* node) const {
  std::string upper = node->name;
  for (char& c : upper) c = AsciiUpper(c);
  std::size_t dot = upper.find('.');
  std::string base = upper.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : upper.substr(dot + 1);
  auto taken = [parent](const std::string& candidate) {
    for (const IsoNode* sibling = parent->firstChild; sibling != nullptr; sibling = sibling->next)
      if (candidate == sibling->shortName) return true;
    return false;
  };
  bool isShort = upper.find(' ') == std::string::npos && base.size() <= 8 && extension.size() <= 3 &&
                 extension.find('.') == std::string::npos && !base.empty();
  std::string candidate = upper;
  for (unsigned n = 1; !isShort || taken(candidate); ++n) {
    isShort = true;
    std::string tail(1, '~');
    tail += std::to_string(n);
    candidate = base.substr(0, std::min<std::size_t>(6, 8 - tail.size()));
    candidate += tail;
    if (dot != std::string::npos) {
      candidate += '.';
      candidate += extension.substr(0, 3);
    }
  }
  std::snprintf(node->shortName, sizeof node->shortName, "%s", candidate.c_str());
}

const char* IsoTreeBuilder::FirstComponent(const char* path, bool* tooLong) {
  *tooLong = false;
  const char* backslash = std::strchr(path, '\\');
  if (backslash == nullptr) return nullptr;
  auto length = static_cast<std::size_t>(backslash - path);
  if (length > kMaxComponentBytes) {
    *tooLong = true;
    return nullptr;
  }
  std::memcpy(componentBuffer_, path, length);
  componentBuffer_[length] = '\0';
  return componentBuffer_;
}

IsoTreeBuilder::LayoutResult IsoTreeBuilder::Layout() {
  LayoutPass();
  LayoutPass();  // the second pass sees the directory sizes the first one found
  PutBoth32(primaryDescriptor_, 80, static_cast<std::uint32_t>(VolumeSpaceSize()));
  for (const IsoNode& node : nodes_)
    if (!NameFits(&node)) return LayoutResult::NameTooLong;
  if (structuresEnd_ > kAnchorSector) return LayoutResult::PastAnchor;
  return LayoutResult::Placed;
}

bool IsoTreeBuilder::NameFits(const IsoNode* node) const {
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, node->name.c_str(), -1, nullptr, 0) - 1;
  if (units <= kMaxNameUnits) return true;
  std::string text = std::string("\xCE\xC4\xBC\xFE\xC3\xFB\xCC\xAB\xB3\xA4") + ":\n" + node->name;  // "文件名太长"
  win::MessageBoxA(nullptr, text.c_str(), "error", win::MB_OK);
  return false;
}

void IsoTreeBuilder::LayoutPass() {
  layoutSector_ = kPathTableSector + static_cast<std::int32_t>(SectorsOf(pathTableBytes_));
  root_->isoExtent = layoutSector_;
  layoutSector_ += static_cast<std::int32_t>(root_->size / kSectorBytes);
  root_->number = 1;
  nextDirectoryNumber_ = 1;
  std::uint32_t tableBytes = 10;  // the root's record
  for (int level = 0;; ++level) {
    std::int32_t levelBytes = IsoPathLevel(root_, level);
    if (levelBytes < 0) break;
    tableBytes += static_cast<std::uint32_t>(levelBytes);
  }
  pathTableBytes_ = tableBytes;
  PutBoth32(primaryDescriptor_, 132, pathTableBytes_);
  structuresEnd_ = layoutSector_;
  SizeDirectories(root_);
  FillRootRecord();
}

std::int32_t IsoTreeBuilder::IsoPathLevel(IsoNode* root, int level) {
  std::int32_t bytes = 0;
  int visited = 0;
  ForEachDirectoryAt(root, level, &visited, [&](IsoNode*, IsoNode* directory) {
    directory->isoExtent = layoutSector_;
    layoutSector_ += static_cast<std::int32_t>(directory->size / kSectorBytes);
    directory->number = ++nextDirectoryNumber_;
    bytes += static_cast<std::int32_t>(8 + Even(std::strlen(directory->shortName)));
    return true;
  });
  return visited > 0 ? bytes : -1;
}

void IsoTreeBuilder::SizeDirectories(IsoNode* directory) {
  for (IsoNode* child = directory->firstChild; child != nullptr; child = child->next) {
    if (child->isDirectory) {
      SizeDirectories(child);
    } else {
      child->extent = layoutSector_;  // provisional: the UDF side gives the real one
      layoutSector_ += static_cast<std::int32_t>(SectorsOf(child->size));
    }
  }
  directory->size = SectorsOf(RecordsEnd(PlaceRecords(directory))) * kSectorBytes;
}

void IsoTreeBuilder::FillRootRecord() { PutSelfRecord(primaryDescriptor_, kRootRecordOffset, 0, *root_); }

std::int32_t IsoTreeBuilder::VolumeSpaceSize() const {
  std::int32_t end = volumeSectors_;
  for (const IsoNode& node : nodes_) {
    std::int32_t start = node.isDirectory ? node.isoExtent : node.extent;
    end = std::max(end, start + static_cast<std::int32_t>(SectorsOf(node.size)));
  }
  return end;
}

bool IsoTreeBuilder::WriteStructures(const char* imagePath) {
  std::FILE* file = std::fopen(imagePath, "r+b");
  if (file == nullptr) return false;
  static const std::uint8_t kZeroSectors[kDescriptorSector * kSectorBytes] = {};
  PutBoth32(primaryDescriptor_, 80, static_cast<std::uint32_t>(VolumeSpaceSize()));
  bool written = WriteAt(file, 0, kZeroSectors, sizeof kZeroSectors) &&
                 WriteAt(file, kDescriptorSector, primaryDescriptor_, kSectorBytes) && WriteIsoPathTable(file) &&
                 WriteIsoDirectory(root_, root_, file);
  for (int level = 0; written; ++level) {
    int visited = 0;
    written = WriteIsoLevel(root_, file, level, &visited);
    if (visited == 0) break;
  }
  return std::fclose(file) == 0 && written;
}

bool IsoTreeBuilder::WriteIsoLevel(const IsoNode* root, std::FILE* file, int level, int* visited) {
  return ForEachDirectoryAt(root, level, visited, [&](const IsoNode* parent, const IsoNode* directory) {
    return WriteIsoDirectory(parent, directory, file);
  });
}

bool IsoTreeBuilder::WriteIsoDirectory(const IsoNode* parent, const IsoNode* directory, std::FILE* file) {
  std::string area(directory->size, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(area.data());
  if (area.size() < kFirstEntryOffset) return false;
  PutSelfRecord(bytes, 0, 0, *directory);
  PutSelfRecord(bytes, kSelfRecordBytes, 1, *parent);
  std::vector<PlacedRecord> records = PlaceRecords(directory);
  if (RecordsEnd(records) > area.size()) return false;  // not laid out since the tree grew
  for (const PlacedRecord& record : records) PutEntryRecord(bytes, record.offset, *record.node);
  return WriteAt(file, directory->isoExtent, bytes, area.size());
}

bool IsoTreeBuilder::WriteIsoPathTable(std::FILE* file) {
  // ECMA-119 9.4: the root first (number 1, its own parent), then level by level.
  std::string table(10, '\0');
  auto* root = reinterpret_cast<std::uint8_t*>(table.data());
  root[0] = 1;
  PutLe32(root, 2, static_cast<std::uint32_t>(root_->isoExtent));
  PutLe16(root, 6, 1);
  for (int level = 0;; ++level) {
    std::size_t before = table.size();
    IsoPathRecords(&table, root_, level);
    if (table.size() == before) break;
  }
  table.resize(SectorsOf(table.size()) * kSectorBytes, '\0');
  return WriteAt(file, kPathTableSector, table.data(), table.size());
}

bool IsoTreeBuilder::IsoPathRecords(std::string* table, const IsoNode* root, int level) {
  int visited = 0;
  return ForEachDirectoryAt(root, level, &visited, [&](const IsoNode* parent, const IsoNode* directory) {
    std::size_t length = std::strlen(directory->shortName);
    std::size_t at = table->size();
    table->resize(at + 8 + Even(length), '\0');
    auto* record = reinterpret_cast<std::uint8_t*>(table->data()) + at;
    record[0] = static_cast<std::uint8_t>(length);
    PutLe32(record, 2, static_cast<std::uint32_t>(directory->isoExtent));
    PutLe16(record, 6, static_cast<std::uint32_t>(parent->number));
    std::memcpy(record + 8, directory->shortName, length);
    return true;
  });
}

}  // namespace qm
