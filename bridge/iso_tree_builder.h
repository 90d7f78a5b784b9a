// IsoTreeBuilder: the ISO 9660 tree of the DVD image and the ISO 9660 structures written into
// it (ECMA-119): the primary volume descriptor at sector 16, the type L path table from
// sector 70, then the directories. The file data is not written here: each file's record
// names the sectors the UDF side of the image placed it at. All structures stay below
// sector 256, where the UDF anchor lies. The tree's lists run newest first; the records of
// each directory (ECMA-119 9.3), the path table and the directories' numbers and extents
// (6.9.1) follow the identifiers' order.
//
// Calling order: Start; AddDirectoryNode / AddFileNode while the tree grows; Layout; the
// files' extents; WriteStructures.
#ifndef QM_UDF_ISO_TREE_BUILDER_H
#define QM_UDF_ISO_TREE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "bridge/iso_node.h"

namespace qm {

class IsoTreeBuilder {
 public:
  static constexpr std::uint32_t kSectorBytes = 2048;
  static constexpr std::int32_t kDescriptorSector = 16;
  static constexpr std::int32_t kPathTableSector = 70;
  // The UDF anchor volume descriptor pointer; no ISO structure may reach it.
  static constexpr std::int32_t kAnchorSector = 256;
  // Longest path component (a 260-byte field with its terminator).
  static constexpr std::size_t kMaxComponentBytes = 259;
  // Longest long name, in UTF-16 code units.
  static constexpr int kMaxNameUnits = 69;
  static constexpr std::size_t kVolumeIdentifierBytes = 32;

  enum class LayoutResult { Placed, NameTooLong, PastAnchor };

  IsoTreeBuilder() = default;
  IsoTreeBuilder(const IsoTreeBuilder&) = delete;
  IsoTreeBuilder& operator=(const IsoTreeBuilder&) = delete;

  // Stores the label (the caller keeps it alive), fills the primary descriptor, creates
  // ROOT and below it VIDEO_TS, then AUDIO_TS.
  void Start(const char* label);
  // Writes sectors 0–15 (zero), the primary descriptor, the path table and the directories
  // into the image file, leaving sectors 17–69 as they are. False when the file cannot be
  // opened or a write fails.
  bool WriteStructures(const char* imagePath);
  // A file below `parent`, its size and date from the source's directory entry. Null when
  // the source is not a regular file below 4 GiB.
  IsoNode* AddFileNode(IsoNode* parent, const char* name, const char* sourcePath);
  // Places the structures (two passes); refuses a name too long for its record, with a
  // message box, and structures that would reach the anchor.
  LayoutResult Layout();
  // A directory below `parent` (null: the root), dated now.
  IsoNode* AddDirectoryNode(IsoNode* parent, const char* name);
  void FillPrimaryDescriptor();
  void LayoutPass();
  // Gives the directories `level` steps below the root their extents and numbers, in path
  // table order; returns their path table bytes, or −1 when the level has no directory.
  std::int32_t IsoPathLevel(IsoNode* root, int level);
  void SizeDirectories(IsoNode* directory);
  bool WriteIsoDirectory(const IsoNode* parent, const IsoNode* directory, std::FILE* file);
  // Writes the directories `level` steps below the root; counts them in `visited`.
  bool WriteIsoLevel(const IsoNode* root, std::FILE* file, int level, int* visited);
  bool WriteIsoPathTable(std::FILE* file);
  // Appends the path table records of the directories `level` steps below the root.
  bool IsoPathRecords(std::string* table, const IsoNode* root, int level);

  IsoNode* Root() const { return root_; }
  const std::uint8_t* PrimaryDescriptor() const { return primaryDescriptor_; }
  std::uint32_t PathTableBytes() const { return pathTableBytes_; }
  // One past the last sector of the ISO structures, as the last Layout placed them.
  std::int32_t StructuresEnd() const { return structuresEnd_; }
  // The text before the first backslash of `path` (null when it has none or when the
  // component is longer than kMaxComponentBytes); overwritten by the next call.
  const char* FirstComponent(const char* path, bool* tooLong);
  // The sectors of the whole volume, the UDF side's included (ECMA-119 8.4.8: the volume
  // space holds every block of the volume). 0: unknown.
  void SetVolumeSectors(std::int32_t sectors) { volumeSectors_ = sectors; }
  // The volume's sectors as set, or, when more, those up to the end of the furthest file or
  // directory extent.
  std::int32_t VolumeSpaceSize() const;

 private:
  IsoNode* NewNode(IsoNode* parent, const char* name, bool isDirectory);
  void SetShortName(const IsoNode* parent, IsoNode* node) const;
  bool NameFits(const IsoNode* node) const;
  void FillRootRecord();

  std::deque<IsoNode> nodes_;  // every node; their addresses stay put
  IsoNode* root_ = nullptr;
  const char* label_ = "";
  std::uint8_t primaryDescriptor_[kSectorBytes] = {};
  std::int32_t nextDirectoryNumber_ = 1;
  std::int32_t layoutSector_ = 0;
  std::uint32_t pathTableBytes_ = 10;
  std::int32_t structuresEnd_ = 0;
  std::int32_t volumeSectors_ = 0;
  char componentBuffer_[kMaxComponentBytes + 1] = {};
};

}  // namespace qm

#endif
