// DvdImageProducer: the UDF half of a DVD recording. It builds the tree of UdfTreeNode records
// from the paths the job adds, has its UdfImageWriter place the files and write the working
// image, and later moves the data onto the disc in two streams that never overlap: the
// metadata image from sector 0, then every file's data at the sectors the layout gave it.
//
// For a DVD-Video (a VIDEO_TS folder holding VIDEO_TS.IFO) the files of VIDEO_TS are placed
// where their IFOs say (video_ts_layout.h) instead of packed with a spare sector after each:
// zero sectors before a title set or VOB that the IFOs start later, no spare sector inside a
// set. The gaps are written as zero sectors with the file before them.
#ifndef QM_DVDJOB_DVD_IMAGE_PRODUCER_H
#define QM_DVDJOB_DVD_IMAGE_PRODUCER_H

#include <cstdint>
#include <map>
#include <string>

#include "platform/job_folder.h"
#include "udf/udf_image_writer.h"
#include "udf/udf_tree_node.h"

namespace qm {

// The UDF image writer with the DVD-Video placement: a planned file's data starts at the
// sector its IFO gives, counted from VIDEO_TS.IFO's first sector.
class PlacingUdfWriter final : public UdfImageWriter {
 public:
  std::int32_t StatSource(UdfTreeNode* node) override;

  // Offsets from VIDEO_TS.IFO by node; empty for a tree that is not a DVD-Video.
  std::map<const UdfTreeNode*, std::uint32_t> plan;
  const UdfTreeNode* planBase = nullptr;  // the VIDEO_TS.IFO node

 private:
  std::int32_t baseSector_ = 0;
};

class DvdImageProducer {
 public:
  static constexpr std::uint32_t kSectorBytes = 2048;
  // File data goes out in runs of 31 sectors, 63,488 bytes: the most whole sectors below
  // 64 KiB, the largest transfer that ASPI managers and many host adapters take at once.
  static constexpr std::uint32_t kRunSectors = 31;
  static constexpr std::size_t kMaxTextBytes = UdfTreeNode::kTextBytes - 1;

  DvdImageProducer();
  ~DvdImageProducer();
  DvdImageProducer(const DvdImageProducer&) = delete;
  DvdImageProducer& operator=(const DvdImageProducer&) = delete;

  // 1: adds the path below `directory`, creating missing directories (with `sourcePath`); a
  // path ending in a backslash adds directories only. False, adding nothing, when a name or
  // the source path does not fit its 260-byte field.
  bool AddPath(UdfTreeNode* directory, const char* relativePath, const char* sourcePath);
  // 2: places the tree and writes the working image "h.udf", a new file in the job's own
  // folder (platform/job_folder.h). False, with a message, when the tree or its DVD-Video
  // placement is refused or the image cannot be written.
  bool BuildImage(const char* label);
  // 3: every file's data below `directory`, in tree order, with the "开始：" / "结束：" lines.
  bool WriteFileData(UdfTreeNode* directory);
  // 4: one file from its first to its end sector: the sector count modulo 31 as single
  // sectors, then runs of 31; zeros after the source's end. False, with a message naming the
  // source and why, when it cannot be opened or read, or when it holds fewer or more bytes
  // than the disc lists (it changed after the layout): the disc is not to list it wrongly.
  bool WriteFileContent(UdfTreeNode* file);

  // Every name of the path and the source path fit their 260-byte fields.
  static bool FitsFields(const char* relativePath, const char* sourcePath);
  // The first child directory of that name, or null.
  UdfTreeNode* FindChildDirectory(UdfTreeNode* node, const char* name);
  // The image copy (written aside and renamed over `copyPath`) and, when recording, the
  // image's sectors to the disc from sector 0, one per command.
  bool BurnImage(const char* copyPath);
  // Removes the working image (once the recording or the copy is done).
  void RemoveImage();
  // The end of the volume on the disc, recorded to sector `end` − 1 (at least the volume's
  // totalSectors): zero sectors after the last file's data and the closing anchor in the
  // last sector, where readers look for it.
  bool WriteVolumeEnd(std::int32_t end);
  // Sectors to the disc through the UDF writer's drive output (the job's sector writer,
  // which also gathers them into whole ECC blocks where the medium needs it).
  bool WriteToDisc(std::uint32_t sector, const std::uint8_t* data, std::uint32_t count, const char* label);

  UdfTreeNode* Root() const { return root_; }
  const char* ImagePath() const { return imagePath_.c_str(); }

  PlacingUdfWriter writer;
  bool copyImage = false;
  bool recordDisc = false;

 private:
  bool PlanVideoTs();
  // "<source>: <reason>" in a message box.
  static void SaySourceFailed(const UdfTreeNode* file, const std::string& reason);
  // "<what> <path> cannot be written: <the reason for errno `error`>" in a message box.
  static void SayFileFailed(const char* what, const std::string& path, int error);
  bool CreateImageFile();
  bool CopyImage(std::FILE* image, std::uint32_t sectors, const char* copyPath);
  // Each file's end sector becomes the next file's first: the gaps the placement left are
  // written with the file before them, so the disc is written front to back. False when two
  // files' data would overlap.
  bool CloseGaps();

  UdfTreeNode* root_ = nullptr;
  platform::JobFolder workFolder_;  // holds the working image
  std::string imagePath_;           // empty until BuildImage made the file
  std::uint8_t run_[kRunSectors * kSectorBytes] = {};
  std::uint8_t sector_[kSectorBytes] = {};
};

}  // namespace qm

#endif
