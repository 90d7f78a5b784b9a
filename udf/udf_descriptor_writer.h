// The lower half of the UDF image writer: whole 2048-byte sectors into the image file at given
// sector numbers, with progress, and every UDF structure outside the file tree — the volume
// recognition sequence (ECMA-167 2/8), the main and reserve volume descriptor sequences
// (3/8.4), the logical volume integrity sequence (3/10.10), the anchors (3/10.2) and the zero
// gaps between them. The same output layer hands file data for the recorder to the drive
// output that the DVD burn job gives it (WriteSectorsToDrive); it writes nothing to a drive
// itself.
//
// Sector map of sectors 0 … P − 1 (P = 262, the partition start):
//   0–15 zero; 16 "CD001" placeholder (the ISO 9660 primary descriptor replaces it); 17 ISO
//   9660 terminator; 18–20 BEA01, NSR02, TEA01; 21–31 zero; 32–37 main sequence (primary,
//   implementation use, partition, logical volume, unallocated space, terminator); 38–47
//   zero; 48–53 reserve sequence; 54–63 zero; 64 integrity descriptor; 65 terminator;
//   66–255 zero; 256 anchor; 257–261 zero.
// The volume of N sectors ends with a second anchor at its last sector (UDF 2.2.3: two of
// 256, N − 256 and the last sector). MakeAnchor builds it for whoever writes the end of the
// volume onto the disc after the file data (the DVD image producer).
//
// Write failures never end the process: a short write prints the line "error writing <label>:
// <reason>" (through the platform's message sink; standard output when none is set) and the
// write, and whatever called it, returns false.
#ifndef QM_UDF_UDF_DESCRIPTOR_WRITER_H
#define QM_UDF_UDF_DESCRIPTOR_WRITER_H

#include <cstdint>
#include <cstdio>

#include "package/abi.h"
#include "udf/udf_primitives.h"

namespace qm {

// Progress: (percent, mode, text) → false asks the writer to stop: the write that reported
// it writes nothing and fails, quietly, and whatever wrote through the writer stops there.
using UdfProgress = bool(QM_CALL*)(std::int32_t percent, std::int32_t mode, const char* text);

// Where WriteSectorsToDrive sends its sectors: `count` sectors of 2048 bytes from `data` at
// `sector` onto the recorder, true once they are written. The DVD burn job hands the writer
// its recorder's sector writer (drives/sector_writer.h) as the output, with its context;
// waiting for the recorder and retrying are the output's.
using DriveOutput = bool (*)(void* context, std::uint32_t sector, const std::uint8_t* data, std::uint32_t count);

class UdfDescriptorWriter {
 public:
  static constexpr std::int32_t kPartitionStart = 262;
  // Sectors of the volume after the last file's spare sector: N = nextFree + 287.
  static constexpr std::int32_t kVolumeTail = 287;
  // The main and reserve volume descriptor sequences: 16 sectors each, at 32 and 48.
  static constexpr std::int32_t kMainSequence = 32;
  static constexpr std::int32_t kReserveSequence = 48;
  static constexpr std::int32_t kSequenceSectors = 16;
  static constexpr std::int32_t kProgressImage = 1;  // progressMode while descriptors are written
  static constexpr std::int32_t kProgressData = 2;   // set by the producer while file data is written

  UdfDescriptorWriter();
  // Closes the image file if it is still open.
  virtual ~UdfDescriptorWriter();

  // Seeks the image file to sector × 2048 and writes count × 2048 bytes; progress first
  // (false, writing nothing, when it answers false).
  bool WriteSectors(std::uint32_t sector, const std::uint8_t* data, int count, const char* label);
  // Writes `length` bytes from `sector` on, the last sector padded with zeros (progressMode 1).
  bool WriteDescriptor(std::int32_t sector, const std::uint8_t* data, int length, const char* label);
  // Zero sectors first … end − 1, in long runs.
  bool ZeroSectors(std::int32_t first, std::int32_t end);
  // Writes `count` sectors of `data` at `sector` on the recorder through the drive output,
  // with progress and the sector number as a line (the platform's message sink; standard
  // output when none is set). False when the output fails or there is none. A progress answer
  // of false sends nothing and prints nothing: false.
  bool WriteSectorsToDrive(std::uint32_t sector, const std::uint8_t* data, int count, const char* label);
  // Sectors 0 … P − 1 as in the sector map. Needs totalSectors, the identifiers and imageFile.
  bool WriteVolumeStructures();
  // The same for a tree of `files` files and `directories` directories, the root one of them
  // (UDF 2.2.6.4: the integrity descriptor counts them); the above writes 0 and 2.
  bool WriteVolumeStructures(std::uint32_t files, std::uint32_t directories);

  // One writer per descriptor kind, in the order of the sector map.
  bool WriteRecognitionSequence(std::int32_t firstSector);
  bool WritePrimaryVolume(std::int32_t sector, std::uint32_t sequenceNumber, const udf::Timestamp& recorded);
  bool WriteImplementationUse(std::int32_t sector, std::uint32_t sequenceNumber);
  bool WritePartition(std::int32_t sector, std::uint32_t sequenceNumber, std::int32_t firstSector,
                      std::int32_t lastSector);
  bool WriteLogicalVolume(std::int32_t sector, std::uint32_t sequenceNumber, std::int32_t integrityLocation,
                          std::int32_t integritySectors);
  bool WriteUnallocatedSpace(std::int32_t sector, std::uint32_t sequenceNumber);
  bool WriteTerminator(std::int32_t sector);
  bool WriteIntegrity(std::int32_t sector, const udf::Timestamp& recorded, std::int32_t partitionFirst);
  bool WriteIntegrity(std::int32_t sector, const udf::Timestamp& recorded, std::int32_t partitionFirst,
                      std::uint32_t files, std::uint32_t directories);
  bool WriteAnchor(std::int32_t sector, std::int32_t mainLocation, std::int32_t mainSectors,
                   std::int32_t reserveLocation, std::int32_t reserveSectors);
  // The anchor descriptor for `sector` into a zeroed 2048-byte `out`.
  void MakeAnchor(std::uint8_t* out, std::int32_t sector, std::int32_t mainLocation, std::int32_t mainSectors,
                  std::int32_t reserveLocation, std::int32_t reserveSectors);

  // The percentage reported for `sector`: sector × 98 / totalSectors.
  std::int32_t PercentOf(std::uint32_t sector) const;

  UdfPrimitives primitives;
  std::int32_t totalSectors = 0;  // N
  std::uint8_t logicalVolumeIdentifier[128] = {};
  std::uint8_t volumeIdentifier[32] = {};
  std::uint8_t volumeSetIdentifier[128] = {};
  std::uint8_t fileSetIdentifier[32] = {};
  std::int32_t currentSector = 0;  // next sector of the file tree
  std::FILE* imageFile = nullptr;  // owned; the producer may close or replace it
  std::int32_t partitionStart = kPartitionStart;
  UdfProgress progress = nullptr;
  std::int32_t progressMode = 0;
  const char* progressText = nullptr;
  std::int32_t driveBufferSize = 0;  // bytes of the recorder's data buffer (the job's output waits by it)
  std::uint16_t partitionReference = 0;
  std::uint16_t treeTagSerial = 0;
  std::int32_t uniqueIdCounter = 0;
  DriveOutput driveOutput = nullptr;  // set by the DVD burn job
  void* driveOutputContext = nullptr;

 protected:
  // Copies the four identifiers out of the block.
  void SetIdentifiers(const udf::VolumeIdentifiers& block);
  // Tags the `length`-byte descriptor in `buffer` and writes it at `sector`.
  bool FinishDescriptor(std::uint8_t* buffer, std::uint16_t tagId, std::uint16_t serial, std::int32_t sector,
                        int length, const char* label);

 private:
  // The progress callback's answer for a write from `sector` on; true when there is none.
  bool ReportProgress(std::uint32_t sector);

  UdfDescriptorWriter(const UdfDescriptorWriter&) = delete;
  UdfDescriptorWriter& operator=(const UdfDescriptorWriter&) = delete;
};

}  // namespace qm

#endif
