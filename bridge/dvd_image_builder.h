// DvdImageBuilder (class 0x02996214): the ISO 9660 side of the DVD image, so that the disc is
// a UDF/ISO 9660 bridge. Every file is added to its tree as to the UDF tree; once the UDF
// side has placed the file data, each file's first sector is handed over here and the ISO
// 9660 descriptor, path table and directories are written into the same image file, naming
// the same data sectors. A new object per create request; AddRef does nothing and Release
// destroys it. Operations in slot order.
//
// Calling order of a recording: StartImage; SetImagePath; AddFile for every directory and
// file; (the UDF image is written and placed); Layout; SetFileExtent for every file;
// SetVolumeSectors; WriteIsoStructures.
#ifndef QM_UDF_DVD_IMAGE_BUILDER_H
#define QM_UDF_DVD_IMAGE_BUILDER_H

#include <cstdint>

#include "package/component_base.h"

namespace qm {

// A node of the builder's tree (bridge/iso_node.h, inside the package). A host holds it only
// by pointer, as slots 11 to 13 hand it over, so its layout is no part of the interface.
struct IsoNode;

class DvdImageBuilder : public ComponentBase {
 public:
  // slots 0–3: ComponentBase (Init: true)
  // 4: stores the label (the caller keeps it alive; the volume identifier takes its first 32
  // bytes), creates ROOT and below it VIDEO_TS, then AUDIO_TS. True.
  virtual bool QM_CALL StartImage(const char* label) = 0;
  // 5: places the ISO structures from sector 70. False, with nothing placed for good, when a
  // long name has more than 69 UTF-16 units ("文件名太长" box) or the structures would reach
  // the UDF anchor at sector 256 (a box says so).
  virtual bool QM_CALL Layout() = 0;
  // 6: sets the extent of the file of that name in every top-level directory that has one;
  // false when none has.
  virtual bool QM_CALL SetFileExtentByName(const char* name, std::int32_t sector) = 0;
  // 7: a file below the named top-level directory; false when there is no such directory or
  // the source is refused (as by AddFile).
  virtual bool QM_CALL AddFileToDirectory(const char* directoryName, const char* name, const char* sourcePath) = 0;
  // 8: writes the structures into the image file (sectors 0–16 and from 70; 17–69 keep the
  // UDF side's descriptors). False when the file cannot be opened or written.
  virtual bool QM_CALL WriteIsoStructures() = 0;
  // 9: adds "VIDEO_TS\VTS_01_1.VOB" and the like, creating missing directories; a path ending
  // in a backslash creates directories only. False, adding no file, when a path component is
  // longer than 259 bytes or the source is not a regular file below 4 GiB.
  virtual bool QM_CALL AddFile(const char* relativePath, const char* sourcePath) = 0;
  // 10: sets the first data sector of the file at that path. False when a directory on the
  // way is missing (with the "内存中没找到这个目录!" message) or the file is.
  virtual bool QM_CALL SetFileExtent(const char* relativePath, std::int32_t sector) = 0;
  // 11: from `first` along its siblings, the directory of exactly that name, or null.
  virtual IsoNode* QM_CALL FindDirectory(IsoNode* first, const char* name) = 0;
  // 12: from `first` along its siblings, the file of exactly that name, or null.
  virtual IsoNode* QM_CALL FindFile(IsoNode* first, const char* name) = 0;
  // 13: SetFileExtent for a path relative to `directory`.
  virtual bool QM_CALL SetFileExtentIn(IsoNode* directory, const char* relativePath, std::int32_t sector) = 0;
  // 14: the image file to write into (default: "h.udf" in the executable's folder). False,
  // keeping the previous one, when the path is null or longer than 259 bytes.
  virtual bool QM_CALL SetImagePath(const char* path) = 0;
  // 15: the sectors of the whole volume as it goes onto the disc (both file systems and the
  // closing UDF anchor), which the volume descriptor records as the volume space size; the
  // size never falls below the furthest extent. Call before WriteIsoStructures.
  virtual void QM_CALL SetVolumeSectors(std::int32_t sectors) = 0;

 protected:
  ~DvdImageBuilder() = default;
};

}  // namespace qm

#endif
