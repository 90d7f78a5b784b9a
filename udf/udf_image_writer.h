// Turns a tree of UdfTreeNode records into a UDF image file: places every directory's file
// entry and identifier stream and every file's data in the partition, computes the volume
// size, writes the volume structures (UdfDescriptorWriter), the file set descriptor
// (ECMA-167 4/14.1), the file entries (4/14.9) with their extended attributes (4/14.10,
// UDF 3.3.4) and the file identifier descriptors (4/14.4). No file data goes into the image:
// the DVD image producer writes each file's data to the recorder at the sectors placed here.
//
// Partition layout (P = 262; block b is sector P + b): 0 file set descriptor; 1 zero; 2 root
// file entry; 3 … root identifier stream; then for each child in order, depth first, a
// directory's file entry, its stream and its own children, a file's file entry; then from
// c + 1 the file data, each file ⌈size / 2048⌉ sectors and one spare sector. The image file
// ends with sector c; the volume has N = nextFree + 287 sectors.
//
// Names are recorded as OSTA CS0: one byte per character while every character is below
// U+0100, else two; a name that is not UTF-8 goes in as its bytes. A tree is refused before
// anything is written, with a line on standard error, when an entry's name is empty or does
// not fit a file identifier (more than 255 bytes encoded, that is more than 254 bytes of
// ASCII, or a code point above U+FFFF), when a file's source cannot be found or is no regular
// file, or when a file has 2^31 bytes or more (the tree keeps sizes in 32-bit signed fields).
// A file of 2^30 bytes or more, too long for one short allocation descriptor, is described by
// several (ECMA-167 4/14.14.1.1); every smaller file by one.
#ifndef QM_UDF_UDF_IMAGE_WRITER_H
#define QM_UDF_UDF_IMAGE_WRITER_H

#include <cstdint>

#include "udf/udf_descriptor_writer.h"
#include "udf/udf_tree_node.h"

namespace qm {

class UdfImageWriter : public UdfDescriptorWriter {
 public:
  // Files of this size or more are refused.
  static constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 31;
  // A file entry with one allocation descriptor; each further one adds 8 bytes.
  static constexpr std::int32_t kFileEntryBytes = 316;
  static constexpr std::int32_t kFileSetBytes = 512;

  UdfImageWriter() = default;
  ~UdfImageWriter() override = default;

  // The one operation a placer overrides (the DVD image producer checks each file against
  // its layout here). Looks up node.sourcePath: stores size and modified and returns the
  // size. A directory whose path is not found gets the current time and size 0. −1 (with a
  // message) for a file whose source is not found or has kMaxFileBytes or more.
  virtual std::int32_t StatSource(UdfTreeNode* node);

  // The whole image at `imagePath` (created or truncated) for the tree at `root`. False, with
  // a message, when the tree or the label is refused (nothing is written, no file is made),
  // when the file cannot be created, or when a write fails. The file stays open in
  // imageFile; the owner closes it.
  bool WriteImage(const char* imagePath, const char* label);
  // Bytes of the node's identifier stream: Pad4(38) + Σ Pad4(38 + identifier length) over
  // the children (Pad4(39 + name length) for ASCII names).
  int DirectoryStreamSize(const UdfTreeNode* node) const;
  // Places the children of `node` from sector `sector` + 1 on; returns the last sector used.
  std::int32_t PlaceDirectories(UdfTreeNode* node, std::int32_t sector);
  // Places the data of every file below `node` from nextFree on; false when a source is refused.
  bool PlaceFiles(UdfTreeNode* node);
  // The file set descriptor at `sector`, root ICB at `rootBlock`.
  bool WriteFileSet(std::int32_t sector, std::uint32_t rootBlock);
  // One file entry at currentSector.
  bool WriteFileEntry(std::uint8_t fileType, std::uint32_t firstBlock, std::uint32_t size,
                      const udf::Timestamp& modified);

  UdfTreeNode* root = nullptr;  // set by the producer
  std::int32_t nextFree = 0;    // next unassigned data sector

 private:
  // Refuses names that do not fit a file identifier, before anything is placed.
  bool CheckNames(const UdfTreeNode* node) const;
  // The parent entry and the children's identifiers of `node` from currentSector on.
  bool WriteIdentifierStream(UdfTreeNode* node, std::uint32_t parentBlock);
  // Builds node.entry (without its tag): characteristics 0 file, 2 directory, 10 parent
  // entry (isDirectory and parentEntry set); the ICB block already in the entry stays.
  // False when the name does not fit a file identifier.
  bool BuildEntryIdentifier(UdfTreeNode* node);
  // Writes the directory's identifier stream at currentSector — the parent entry naming the
  // file entry at `parentBlock`, then one identifier per child — and then its children's
  // entries (WriteChildEntries).
  bool WriteDirectory(UdfTreeNode* node, std::uint32_t parentBlock);
  // The file entries of the node's children at currentSector on, recursing into subdirectories.
  bool WriteChildEntries(UdfTreeNode* node);
};

}  // namespace qm

#endif
