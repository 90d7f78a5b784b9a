#include "udf/udf_image_writer.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>

#include "package/bytes.h"
#include "platform/win_file.h"
#include "platform/win_user.h"

namespace qm {
namespace {

using bytes::PutLe16;
using bytes::PutLe32;
using udf::kSectorBytes;

constexpr int kEntryHeaderBytes = 38;   // file identifier descriptor before its identifier
constexpr int kParentEntryBytes = 40;   // Pad4(38): the parent entry has no identifier
constexpr std::size_t kMaxIdentifierBytes = 255;  // L_FI is one byte
// Keeps room for the tail, so that totalSectors = nextFree + kVolumeTail in WriteImage stays
// within 32 bits.
constexpr std::int32_t kLastUsableSector = INT32_MAX - UdfDescriptorWriter::kVolumeTail;

constexpr std::uint8_t kCharacteristicDirectory = 2;
constexpr std::uint8_t kCharacteristicParent = 8;

// Extended attribute area of every file entry (ECMA-167 4/14.10, UDF 3.3.4.5, 3.3.4.6).
constexpr int kExtendedAttributeBytes = 132;
// The parts abut: a 24-byte header, a 52-byte attribute at 24 and a 56-byte one at 76, which ends
// at 132. The area starts at 176 in the file entry, so the allocation descriptor follows at 176 +
// 132 = 308. Changing one length moves everything behind it.
constexpr int kFreeSpaceAttribute = 24;  // offsets within the area
constexpr int kCgmsAttribute = 76;
constexpr int kExtendedAttributesEnd = 132;
constexpr int kFileEntryAreaOffset = 176;
constexpr int kAllocationOffset = 308;

// A short_ad's extent length has 30 bits (ECMA-167 4/14.14.1.1: the top two give the extent
// type), and every extent but a file's last is a whole number of blocks (4/12.1). So a file
// of 2^30 bytes or more is recorded in extents of the largest such length, its last one
// holding the rest; a smaller file keeps its one extent.
constexpr std::uint32_t kOneExtentBytes = std::uint32_t{1} << 30;
constexpr std::uint32_t kLongestExtent = kOneExtentBytes - kSectorBytes;

std::uint32_t ExtentCount(std::uint32_t size) { return size < kOneExtentBytes ? 1 : (size - 1) / kLongestExtent + 1; }

// Identifier streams are written through a buffer of this many sectors.
constexpr int kStreamRunSectors = 8;

// Rounds up: with 2048-byte sectors, 2048 bytes take one sector, 2049 take two and 0 take none.
std::int64_t SectorsFor(std::int64_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

bool IsFile(const UdfTreeNode* node) { return node->isDirectory == 0; }

// An implementation use attribute of type 2048, subtype 1: its header and identifier, and the
// header checksum (the 16-bit sum of the first 48 bytes, UDF 3.3.4.5).
void PutImplementationAttribute(std::uint8_t* at, std::uint32_t length, std::uint32_t useLength,
                                const char* identifier) {
  // Bytes that are not set here, such as 5 to 7 and the rest of the use area, must already be zero
  // in the caller's buffer.
  PutLe32(at, 0, 2048);  // attribute type
  at[4] = 1;             // attribute subtype
  PutLe32(at, 8, length);
  PutLe32(at, 12, useLength);
  udf::PutRegid(at, 16, 0, identifier, udf::Suffix::Udf);
  // The sum runs over the fields stored above, so it comes last. It occupies the first two bytes
  // of the implementation use area, which is why the callers' lengths are 48 + useLength, as in 48
  // + 4 = 52.
  std::uint32_t sum = 0;
  for (int i = 0; i < 48; ++i) sum += at[i];
  PutLe16(at, 48, sum & 0xFFFF);
}

// The identifier stream of one directory, written front to back through a run of sectors.
class StreamOutput {
 public:
  StreamOutput(UdfDescriptorWriter& writer, std::int32_t firstSector) : writer_(writer), nextSector_(firstSector) {}

  // The partition block in which the next byte lands.
  std::uint32_t NextBlock() const {
    // Counts the whole sectors still buffered. A flush only moves them from fill_ to nextSector_,
    // so the answer is the same before and after one, and a caller can ask for the block before it
    // calls Append.
    return static_cast<std::uint32_t>(nextSector_ + fill_ / static_cast<int>(kSectorBytes) - writer_.partitionStart);
  }

  // One flush is enough because the records are small: an identifier descriptor has at most
  // Pad4(38 + 255) = 296 bytes, and less than one sector stays behind after a flush.
  bool Append(const std::uint8_t* data, int length) {
    if (fill_ + length > kCapacity && !FlushWholeSectors()) return false;
    std::memcpy(buffer_ + fill_, data, static_cast<std::size_t>(length));
    fill_ += length;
    return true;
  }

  // Writes the remainder, which may end in a partial sector. The position is not advanced, so
  // nothing may be appended afterwards.
  bool Finish() { return fill_ == 0 || writer_.WriteDescriptor(nextSector_, buffer_, fill_, "Write dirFID "); }

 private:
  static constexpr int kCapacity = kStreamRunSectors * static_cast<int>(kSectorBytes);

  // Descriptors may cross a sector boundary, so the incomplete last sector has to stay in the
  // buffer. With 16200 bytes held, 7 sectors (14336 bytes) are written and 1864 bytes move to the
  // front.
  bool FlushWholeSectors() {
    const int whole = fill_ / static_cast<int>(kSectorBytes);
    const int bytes = whole * static_cast<int>(kSectorBytes);
    if (!writer_.WriteDescriptor(nextSector_, buffer_, bytes, "Write dirFID ")) return false;
    std::memmove(buffer_, buffer_ + bytes, static_cast<std::size_t>(fill_ - bytes));
    fill_ -= bytes;
    nextSector_ += whole;
    return true;
  }

  UdfDescriptorWriter& writer_;
  std::int32_t nextSector_;
  int fill_ = 0;
  std::uint8_t buffer_[kCapacity];
};

// Reads the identifier length from entry[19], so it is valid only after BuildEntryIdentifier. The
// sum over a stream must equal DirectoryStreamSize, which works from the names instead.
int EntryLength(const UdfTreeNode* node) {
  return UdfPrimitives::Pad4(kEntryHeaderBytes + node->entry[19]);
}

// Size and last-write time (UTC) of what `path` names; false when it names nothing, or not a
// regular file where a file is wanted. A folder's size is 0.
bool LookUp(const char* path, bool wantFile, std::uint64_t* size, win::FILETIME* written) {
  win::WIN32_FIND_DATAA found{};
  const win::HANDLE search = win::FindFirstFileA(path, &found);
  if (search == win::INVALID_HANDLE_VALUE) return false;
  // The first match is all that is needed; closing here keeps the early return below from leaking
  // the handle.
  win::FindClose(search);
  const bool regular = (found.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_DEVICE)) == 0;
  if (wantFile && !regular) return false;
  *size = wantFile ? (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow : 0;
  *written = found.ftLastWriteTime;
  return true;
}

std::uint64_t Ticks(const win::FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// A file time as local time, with the offset from UTC it had then; false when the platform
// cannot convert it.
bool ToTimestamp(const win::FILETIME& utc, udf::Timestamp* stamp) {
  constexpr std::int64_t kTicksPerMinute = 600'000'000;  // 100 ns ticks
  win::FILETIME local{};
  win::SYSTEMTIME parts{};
  if (!win::FileTimeToLocalFileTime(&utc, &local) || !win::FileTimeToSystemTime(&local, &parts)) return false;
  // The unsigned difference wraps when local time is behind UTC, and the cast to signed restores
  // the minus: two hours ahead gives 72,000,000,000 ticks or 120 minutes, five hours behind gives
  // -300.
  const auto offset = static_cast<std::int64_t>(Ticks(local) - Ticks(utc)) / kTicksPerMinute;
  *stamp = udf::MakeTimestamp({parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond,
                               parts.wMilliseconds, static_cast<int>(offset)});
  return true;
}

// Files and directories at and below `node`, `node` included.
void CountTree(const UdfTreeNode* node, std::uint32_t* files, std::uint32_t* directories) {
  ++*(IsFile(node) ? files : directories);
  for (std::int32_t i = 0; i < node->children.count; ++i) CountTree(node->children.items[i], files, directories);
}

void RefuseTree(const char* reason, const char* subject) { std::fprintf(stderr, "%s: %s\n", reason, subject); }

}  // namespace

// Checks the names below the node, not its own. The root therefore goes unchecked, which is fine
// because its stream records it only as a parent entry without an identifier.
bool UdfImageWriter::CheckNames(const UdfTreeNode* node) const {
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    const UdfTreeNode* child = node->children.items[i];
    const std::size_t length = udf::EncodedIdentifierLength(child->name);
    // Needs its own test: an empty name encodes to length 1, the compression identifier alone, and
    // would pass both length checks below.
    if (child->name[0] == '\0') {
      RefuseTree("UDF image: an entry has an empty name; source", child->sourcePath);
      return false;
    }
    if (length == 0) {
      RefuseTree("UDF image: a name holds a character outside the 16-bit range", child->name);
      return false;
    }
    // The compression identifier takes one of the 255 bytes, leaving room for 254 one-byte
    // characters or 127 two-byte ones.
    if (length > kMaxIdentifierBytes) {
      RefuseTree("UDF image: a name is longer than a file identifier holds (254 bytes)", child->name);
      return false;
    }
    if (!IsFile(child) && !CheckNames(child)) return false;
  }
  return true;
}

// Must give exactly what WriteIdentifierStream later writes, since sectors are reserved from it.
// Children "a.txt" and "README" encode to 6 and 7 bytes, so the stream has 40 + 44 + 48 = 132
// bytes.
int UdfImageWriter::DirectoryStreamSize(const UdfTreeNode* node) const {
  int size = kParentEntryBytes;
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    const auto identifier = static_cast<int>(udf::EncodedIdentifierLength(node->children.items[i]->name));
    size += UdfPrimitives::Pad4(kEntryHeaderBytes + identifier);
  }
  return size;
}

// The walk order is a contract with WriteChildEntries, which must visit the nodes in the same
// order. The address is stored in the child's identifier entry, where BuildEntryIdentifier
// preserves it.
std::int32_t UdfImageWriter::PlaceDirectories(UdfTreeNode* node, std::int32_t sector) {
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    UdfTreeNode* child = node->children.items[i];
    ++sector;  // the child's file entry
    udf::PutLongAd(child->entry, 20, kSectorBytes, static_cast<std::uint32_t>(sector - partitionStart),
                   partitionReference);
    if (IsFile(child)) continue;
    // A directory's stream directly follows its file entry; WriteChildEntries relies on this when
    // it takes firstSector - 1 as the entry's sector.
    child->firstSector = sector + 1;
    sector += static_cast<std::int32_t>(SectorsFor(DirectoryStreamSize(child)));
    sector = PlaceDirectories(child, sector);
  }
  return sector;
}

bool UdfImageWriter::PlaceFiles(UdfTreeNode* node) {
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    UdfTreeNode* child = node->children.items[i];
    // Directories are looked up too, for their modification time. Their result is not tested,
    // because a missing source folder is acceptable.
    const std::int32_t size = StatSource(child);
    if (!IsFile(child)) {
      if (!PlaceFiles(child)) return false;
      continue;
    }
    if (size < 0) return false;
    // Computed in 64 bits so that the limit test cannot overflow. The extra 1 is the spare sector:
    // a 5000-byte file takes 3 sectors and moves nextFree by 4, an empty one moves it by 1.
    const std::int64_t end = std::int64_t{nextFree} + SectorsFor(size) + 1;
    if (end > kLastUsableSector) {
      RefuseTree("UDF image: the files do not fit a volume; stopped at", child->sourcePath);
      return false;
    }
    child->firstSector = nextFree;
    nextFree = static_cast<std::int32_t>(end);
    child->endSector = nextFree;
  }
  return true;
}

std::int32_t UdfImageWriter::StatSource(UdfTreeNode* node) {
  std::uint64_t size = 0;
  win::FILETIME written{};
  const bool found = LookUp(node->sourcePath, IsFile(node), &size, &written);
  if (!found && IsFile(node)) {
    RefuseTree("UDF image: source file not found", node->sourcePath);
    return -1;
  }
  if (size >= static_cast<std::uint64_t>(kMaxFileBytes)) {
    RefuseTree("UDF image: a file of 2^31 bytes or more cannot be recorded", node->sourcePath);
    return -1;
  }
  if (!found || !ToTimestamp(written, &node->modified)) node->modified = UdfPrimitives::CurrentTimestamp();
  node->size = static_cast<std::int32_t>(size);
  return node->size;
}

bool UdfImageWriter::BuildEntryIdentifier(UdfTreeNode* node) {
  // The address from PlaceDirectories, or the parent address from WriteIdentifierStream, must
  // outlive the clearing. Clearing removes remains of an earlier use and leaves the padding after
  // the identifier zero.
  std::uint8_t icb[udf::kLongAdBytes];
  std::memcpy(icb, node->entry + 20, sizeof icb);
  std::memset(node->entry, 0, sizeof node->entry);
  std::memcpy(node->entry + 20, icb, sizeof icb);
  PutLe16(node->entry, 16, 1);  // file version number
  const bool parent = node->isDirectory != 0 && node->parentEntry != 0;
  node->entry[18] = static_cast<std::uint8_t>(parent              ? kCharacteristicDirectory | kCharacteristicParent
                                              : node->isDirectory ? kCharacteristicDirectory
                                                                  : 0);
  PutLe16(node->entry, 36, 0);  // L_IU
  if (parent) return true;      // L_FI 0
  const std::size_t length = udf::EncodedIdentifierLength(node->name);
  if (length == 0 || length > kMaxIdentifierBytes) return false;
  node->entry[19] = static_cast<std::uint8_t>(length);
  return udf::PutIdentifier(node->entry + kEntryHeaderBytes, node->name);
}

// Advances by the computed stream size, not by a count of bytes written, so that the children's
// entries land where they were placed.
bool UdfImageWriter::WriteDirectory(UdfTreeNode* node, std::uint32_t parentBlock) {
  if (!WriteIdentifierStream(node, parentBlock)) return false;
  currentSector += static_cast<std::int32_t>(SectorsFor(DirectoryStreamSize(node)));
  return WriteChildEntries(node);
}

bool UdfImageWriter::WriteIdentifierStream(UdfTreeNode* node, std::uint32_t parentBlock) {
  // Borrows the node's own buffer for the parent entry, overwriting its address. By now the node's
  // identifier is already in its parent's stream, so nothing is lost. The flag is cleared before
  // the result is tested, so a failure does not leave it set.
  node->parentEntry = 1;
  udf::PutLongAd(node->entry, 20, kSectorBytes, parentBlock, partitionReference);
  const bool built = BuildEntryIdentifier(node);
  node->parentEntry = 0;
  if (!built) return false;
  StreamOutput stream(*this, currentSector);
  // Index -1 stands for the parent entry, which is already built and has to come first in the
  // stream.
  for (std::int32_t i = -1; i < node->children.count; ++i) {
    UdfTreeNode* entry = i < 0 ? node : node->children.items[i];
    if (i >= 0 && !BuildEntryIdentifier(entry)) return false;
    const int length = EntryLength(entry);
    // The tag is made last because its CRC covers the finished entry. Its location is the block
    // where the entry starts, even if the entry runs on into the next one.
    udf::PutTag(entry->entry, UdfPrimitives::MakeTag(udf::kTagFileIdentifier, udf::kDescriptorVersion,
                                                     treeTagSerial, stream.NextBlock(), entry->entry, length));
    if (!stream.Append(entry->entry, length)) return false;
  }
  return stream.Finish();
}

bool UdfImageWriter::WriteChildEntries(UdfTreeNode* node) {
  const auto ownBlock = static_cast<std::uint32_t>(node->firstSector - 1 - partitionStart);
  for (std::int32_t i = 0; i < node->children.count; ++i) {
    UdfTreeNode* child = node->children.items[i];
    const auto firstBlock = static_cast<std::uint32_t>(child->firstSector - partitionStart);
    // Entries go exactly where PlaceDirectories put them.
    assert(bytes::GetLe32(child->entry, 24) == static_cast<std::uint32_t>(currentSector - partitionStart));
    if (IsFile(child)) {
      if (!WriteFileEntry(udf::kFileTypeFile, firstBlock, static_cast<std::uint32_t>(child->size), child->modified))
        return false;
      ++currentSector;
      continue;
    }
    if (!WriteFileEntry(udf::kFileTypeDirectory, firstBlock, static_cast<std::uint32_t>(DirectoryStreamSize(child)),
                        child->modified))
      return false;
    ++currentSector;
    // The child's parent entry will point at ownBlock. This call overwrites the child's entry
    // buffer, so the assertion above has to read the address before it.
    if (!WriteDirectory(child, ownBlock)) return false;
  }
  return true;
}

bool UdfImageWriter::WriteFileSet(std::int32_t sector, std::uint32_t rootBlock) {
  std::uint8_t d[kSectorBytes] = {};
  udf::PutTimestamp(d, 16, UdfPrimitives::CurrentTimestamp());
  PutLe16(d, 28, 3);  // interchange level
  PutLe16(d, 30, 3);  // maximum interchange level
  PutLe32(d, 32, 1);  // character set list
  PutLe32(d, 36, 1);  // maximum character set list
  udf::PutCharspec(d, 48);
  std::memcpy(d + 112, logicalVolumeIdentifier, sizeof logicalVolumeIdentifier);
  udf::PutCharspec(d, 240);
  std::memcpy(d + 304, fileSetIdentifier, sizeof fileSetIdentifier);
  udf::PutLongAd(d, 400, kSectorBytes, rootBlock, partitionReference);
  udf::PutRegid(d, 416, 0, "*OSTA UDF Compliant", udf::Suffix::Domain);
  udf::PutTag(d, UdfPrimitives::MakeTag(udf::kTagFileSet, udf::kDescriptorVersion, treeTagSerial,
                                        static_cast<std::uint32_t>(sector - partitionStart), d, kFileSetBytes));
  return WriteDescriptor(sector, d, static_cast<int>(kSectorBytes), "File Set descriptor");
}

bool UdfImageWriter::WriteFileEntry(std::uint8_t fileType, std::uint32_t firstBlock, std::uint32_t size,
                                    const udf::Timestamp& modified) {
  const auto block = static_cast<std::uint32_t>(currentSector - partitionStart);
  const udf::Timestamp now = UdfPrimitives::CurrentTimestamp();
  std::uint8_t d[kSectorBytes] = {};
  udf::PutIcbTag(d, 16, UdfPrimitives::MakeIcbTag(0, 4, 0, 1, fileType, 0, 0, udf::kIcbFlags));
  PutLe32(d, 36, 0xFFFFFFFF);  // uid
  PutLe32(d, 40, 0xFFFFFFFF);  // gid
  PutLe32(d, 44, 0x14A5);      // read and execute for owner, group and others
  PutLe16(d, 48, 3);           // file link count
  PutLe32(d, 56, size);        // information length (8 bytes)
  PutLe32(d, 64, static_cast<std::uint32_t>(SectorsFor(size)));  // logical blocks recorded (8 bytes)
  udf::PutTimestamp(d, 72, now);  // access time
  udf::PutTimestamp(d, 84, modified);
  udf::PutTimestamp(d, 96, now);  // attribute time
  PutLe32(d, 108, 1);             // checkpoint
  udf::PutRegid(d, 128, 0, "*Spruce Technologies", udf::Suffix::Zero);
  PutLe32(d, 160, static_cast<std::uint32_t>(uniqueIdCounter++));  // unique id (8 bytes)
  PutLe32(d, 168, kExtendedAttributeBytes);
  const std::uint32_t extents = ExtentCount(size);
  PutLe32(d, 172, extents * udf::kShortAdBytes);

  std::uint8_t* area = d + kFileEntryAreaOffset;
  PutLe32(area, 16, kFreeSpaceAttribute);     // implementation attributes location
  PutLe32(area, 20, kExtendedAttributesEnd);  // application attributes location: none
  PutImplementationAttribute(area + kFreeSpaceAttribute, 52, 4, "*UDF FreeEASpace");
  PutImplementationAttribute(area + kCgmsAttribute, 56, 8, "*UDF DVD CGMS Info");
  udf::PutTag(area, UdfPrimitives::MakeTag(udf::kTagExtendedAttributeHeader, udf::kDescriptorVersion,
                                           treeTagSerial, block, area, 24));

  std::uint32_t rest = size;
  for (std::uint32_t i = 0; i < extents; ++i) {
    const std::uint32_t length = i + 1 < extents ? kLongestExtent : rest;
    udf::PutShortAd(d, kAllocationOffset + i * udf::kShortAdBytes, length, firstBlock + i * (kLongestExtent / kSectorBytes));
    rest -= length;
  }
  const auto entryBytes = static_cast<int>(kAllocationOffset + extents * udf::kShortAdBytes);
  udf::PutTag(d, UdfPrimitives::MakeTag(udf::kTagFileEntry, udf::kDescriptorVersion, treeTagSerial, block, d,
                                        entryBytes));
  return WriteDescriptor(currentSector, d, static_cast<int>(kSectorBytes), "File Entry");
}

bool UdfImageWriter::WriteImage(const char* imagePath, const char* label) {
  nextFree = 0;
  udf::VolumeIdentifiers identifiers;
  if (!UdfPrimitives::MakeVolumeIdentifiers(label, &identifiers)) {
    RefuseTree("UDF image: the volume label holds a character outside the 16-bit range", label);
    return false;
  }
  SetIdentifiers(identifiers);
  if (root == nullptr) {
    RefuseTree("UDF image: no tree", imagePath);
    return false;
  }
  // The whole layout is settled before the image file is touched.
  const std::int32_t P = partitionStart;
  if (!CheckNames(root)) return false;
  const int rootStream = DirectoryStreamSize(root);
  root->firstSector = P + 3;
  const std::int32_t lastTreeSector = PlaceDirectories(root, P + 2 + static_cast<std::int32_t>(SectorsFor(rootStream)));
  nextFree = lastTreeSector + 1;
  if (!PlaceFiles(root)) return false;
  totalSectors = nextFree + kVolumeTail;

  if (imageFile != nullptr) std::fclose(imageFile);
  imageFile = std::fopen(imagePath, "wb");
  if (imageFile == nullptr) {
    std::fprintf(stderr, "error opening image file: %s\n", std::strerror(errno));
    return false;
  }
  currentSector = P;
  std::uint32_t files = 0;
  std::uint32_t directories = 0;
  CountTree(root, &files, &directories);
  if (!WriteVolumeStructures(files, directories) || !WriteFileSet(P, 2)) return false;
  currentSector = P + 2;
  if (!ZeroSectors(P + 1, P + 2)) return false;
  if (!WriteFileEntry(udf::kFileTypeDirectory, 3, static_cast<std::uint32_t>(rootStream), udf::Timestamp{}))
    return false;
  currentSector = P + 3;
  if (!WriteDirectory(root, 2)) return false;
  if (std::fflush(imageFile) != 0) {
    win::PrintLine((std::string("error writing ") + imagePath + ": " + std::strerror(errno)).c_str());
    return false;
  }
  return true;
}

}  // namespace qm
