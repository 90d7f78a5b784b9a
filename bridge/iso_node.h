// IsoNode: one directory or file of the ISO 9660 side of the DVD image, in its parent's list
// (newest entry first; the image's directories and path table put the entries in identifier
// order). Directories carry their ISO directory's place and path table number, files their
// source and the first sector of their data.
#ifndef QM_UDF_ISO_NODE_H
#define QM_UDF_ISO_NODE_H

#include <cstdint>
#include <string>

namespace qm {

struct IsoNode {
  static constexpr std::size_t kShortNameBytes = 14;
  static constexpr std::size_t kDateBytes = 7;

  IsoNode* next = nullptr;  // next (older) sibling
  bool isDirectory = false;
  std::string name;  // the long name as given
  // 8.3 name, upper case, unique among its siblings; set when linked to the parent.
  char shortName[kShortNameBytes] = {};
  // ISO 9660 9.1.5: years since 1900, month, day, hour, minute, second, offset from GMT.
  std::uint8_t date[kDateBytes] = {};
  std::int32_t isoExtent = 0;  // directory: first sector of its ISO directory
  std::string sourcePath;      // file: where its data comes from
  std::int32_t extent = 0;     // file: first data sector
  std::uint32_t size = 0;      // file: source size; directory: bytes of its ISO directory
  std::int32_t number = 0;     // directory: path table number
  IsoNode* firstChild = nullptr;
};

}  // namespace qm

#endif
