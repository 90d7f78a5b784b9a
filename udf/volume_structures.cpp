// The UDF structures outside the file tree (ECMA-167 parts 2 and 3), each built at its byte
// offsets in a zeroed sector and written from the start of its sector.
#include <cstring>

#include "package/bytes.h"
#include "udf/udf_descriptor_writer.h"

namespace qm {
namespace {

using bytes::PutLe16;
using bytes::PutLe32;
using udf::kSectorBytes;

constexpr char kImplementation[] = "*Spruce Technologies";
constexpr char kDomain[] = "*OSTA UDF Compliant";

// Recorded lengths of the descriptors.
constexpr int kAnchorBytes = 512;
constexpr int kPrimaryVolumeBytes = 512;
constexpr int kImplementationUseBytes = 512;
constexpr int kPartitionBytes = 512;
constexpr int kLogicalVolumeBytes = 446;
constexpr int kUnallocatedSpaceBytes = 124;
constexpr int kTerminatorBytes = 512;
constexpr int kIntegrityBytes = 134;

constexpr std::int32_t kRecognitionSectors = 5;
constexpr std::int32_t kIntegrityLocation = 64;
constexpr std::int32_t kAnchorLocation = 256;

// Volume structure descriptors of ECMA-167 2/9.1 and the ISO 9660 ones before them.
struct VolumeStructure {
  std::uint8_t type;
  const char* identifier;
  const char* label;
};
constexpr VolumeStructure kRecognition[kRecognitionSectors] = {
    {1, "CD001", "CD001 descriptor"},  // placeholder for the ISO 9660 primary volume descriptor
    {255, "CD001", "CD001 descriptor"},
    {0, "BEA01", "BEA01 descriptor"},
    {0, "NSR02", "NSR002 descriptor"},
    {0, "TEA01", "TEA01 descriptor"},
};

}  // namespace

void UdfDescriptorWriter::SetIdentifiers(const udf::VolumeIdentifiers& block) {
  using udf::VolumeIdentifiers;
  std::memcpy(logicalVolumeIdentifier, block.bytes + VolumeIdentifiers::kLogicalVolumeOffset,
              sizeof logicalVolumeIdentifier);
  std::memcpy(volumeIdentifier, block.bytes + VolumeIdentifiers::kVolumeOffset, sizeof volumeIdentifier);
  std::memcpy(volumeSetIdentifier, block.bytes + VolumeIdentifiers::kVolumeSetOffset, sizeof volumeSetIdentifier);
  std::memcpy(fileSetIdentifier, block.bytes + VolumeIdentifiers::kFileSetOffset, sizeof fileSetIdentifier);
}

bool UdfDescriptorWriter::FinishDescriptor(std::uint8_t* buffer, std::uint16_t tagId, std::uint16_t serial,
                                           std::int32_t sector, int length, const char* label) {
  udf::PutTag(buffer, UdfPrimitives::MakeTag(tagId, udf::kDescriptorVersion, serial,
                                             static_cast<std::uint32_t>(sector), buffer, length));
  return WriteDescriptor(sector, buffer, static_cast<int>(kSectorBytes), label);
}

bool UdfDescriptorWriter::WriteVolumeStructures() { return WriteVolumeStructures(0, 2); }

bool UdfDescriptorWriter::WriteVolumeStructures(std::uint32_t files, std::uint32_t directories) {
  const udf::Timestamp recorded = UdfPrimitives::CurrentTimestamp();
  const std::int32_t lastSector = totalSectors - 289;
  const std::int32_t P = partitionStart;
  return ZeroSectors(0, 16) && WriteRecognitionSequence(16) && ZeroSectors(21, kMainSequence) &&
         WritePrimaryVolume(32, 0, recorded) && WriteImplementationUse(33, 1) &&
         WritePartition(34, 2, P, lastSector) && WriteLogicalVolume(35, 3, kIntegrityLocation, 2) &&
         WriteUnallocatedSpace(36, 4) && WriteTerminator(37) && ZeroSectors(38, kReserveSequence) &&
         WritePrimaryVolume(48, 0, recorded) && WriteImplementationUse(49, 5) &&
         WritePartition(50, 6, P, lastSector) && WriteLogicalVolume(51, 7, kIntegrityLocation, 16) &&
         WriteUnallocatedSpace(52, 8) && WriteTerminator(53) && ZeroSectors(54, kIntegrityLocation) &&
         WriteIntegrity(kIntegrityLocation, recorded, P, files, directories) && WriteTerminator(kIntegrityLocation + 1) &&
         ZeroSectors(kIntegrityLocation + 2, kAnchorLocation) &&
         WriteAnchor(kAnchorLocation, kMainSequence, kSequenceSectors, kReserveSequence, kSequenceSectors) &&
         ZeroSectors(kAnchorLocation + 1, P);
}

bool UdfDescriptorWriter::WriteRecognitionSequence(std::int32_t firstSector) {
  std::uint8_t sector[kSectorBytes] = {};
  for (std::int32_t i = 0; i < kRecognitionSectors; ++i) {
    sector[0] = kRecognition[i].type;
    bytes::PutText(sector, 1, kRecognition[i].identifier, 5);
    sector[6] = 1;  // structure version
    if (!WriteDescriptor(firstSector + i, sector, static_cast<int>(kSectorBytes), kRecognition[i].label)) return false;
  }
  return true;
}

bool UdfDescriptorWriter::WritePrimaryVolume(std::int32_t sector, std::uint32_t sequenceNumber,
                                             const udf::Timestamp& recorded) {
  std::uint8_t d[kSectorBytes] = {};
  PutLe32(d, 16, sequenceNumber);
  PutLe32(d, 20, 0);  // primary volume descriptor number
  std::memcpy(d + 24, volumeIdentifier, sizeof volumeIdentifier);
  PutLe16(d, 56, 1);  // volume sequence number
  PutLe16(d, 58, 1);  // maximum volume sequence number
  PutLe16(d, 60, 2);  // interchange level
  PutLe16(d, 62, 2);  // maximum interchange level
  PutLe32(d, 64, 1);  // character set list
  PutLe32(d, 68, 1);  // maximum character set list
  std::memcpy(d + 72, volumeSetIdentifier, sizeof volumeSetIdentifier);
  udf::PutCharspec(d, 200);  // descriptor character set
  udf::PutCharspec(d, 264);  // explanatory character set
  udf::PutTimestamp(d, 376, recorded);
  udf::PutRegid(d, 388, 0, kImplementation, udf::Suffix::Zero);
  return FinishDescriptor(d, udf::kTagPrimaryVolume, 1, sector, kPrimaryVolumeBytes, "Primary Volume descriptor");
}

bool UdfDescriptorWriter::WriteImplementationUse(std::int32_t sector, std::uint32_t sequenceNumber) {
  std::uint8_t d[kSectorBytes] = {};
  PutLe32(d, 16, sequenceNumber);
  udf::PutRegid(d, 20, 0, "*UDF LV Info", udf::Suffix::Udf);
  udf::PutCharspec(d, 52);
  std::memcpy(d + 116, logicalVolumeIdentifier, sizeof logicalVolumeIdentifier);
  for (std::size_t info = 244; info < 352; info += 36) UdfPrimitives::EncodeDString("", 1, d + info, 36);
  udf::PutRegid(d, 352, 0, kImplementation, udf::Suffix::Zero);
  return FinishDescriptor(d, udf::kTagImplementationUse, 1, sector, kImplementationUseBytes,
                          "Imp Use Volume descriptor");
}

bool UdfDescriptorWriter::WritePartition(std::int32_t sector, std::uint32_t sequenceNumber, std::int32_t firstSector,
                                         std::int32_t lastSector) {
  std::uint8_t d[kSectorBytes] = {};
  PutLe32(d, 16, sequenceNumber);
  PutLe16(d, 20, 1);  // partition flags: allocated
  PutLe16(d, 22, 0);  // partition number
  udf::PutRegid(d, 24, 2, "+NSR02", udf::Suffix::Zero);
  PutLe32(d, 184, 1);  // access type: read only
  PutLe32(d, 188, static_cast<std::uint32_t>(firstSector));
  PutLe32(d, 192, static_cast<std::uint32_t>(lastSector - firstSector + 1));
  udf::PutRegid(d, 196, 0, kImplementation, udf::Suffix::Zero);
  return FinishDescriptor(d, udf::kTagPartition, 1, sector, kPartitionBytes, "Partition descriptor");
}

bool UdfDescriptorWriter::WriteLogicalVolume(std::int32_t sector, std::uint32_t sequenceNumber,
                                             std::int32_t integrityLocation, std::int32_t integritySectors) {
  std::uint8_t d[kSectorBytes] = {};
  PutLe32(d, 16, sequenceNumber);
  udf::PutCharspec(d, 20);
  std::memcpy(d + 84, logicalVolumeIdentifier, sizeof logicalVolumeIdentifier);
  PutLe32(d, 212, kSectorBytes);  // logical block size
  udf::PutRegid(d, 216, 0, kDomain, udf::Suffix::Domain);
  udf::PutLongAd(d, 248, 2 * kSectorBytes, 0, partitionReference);  // the file set descriptor sequence
  PutLe32(d, 264, 6);  // map table length
  PutLe32(d, 268, 1);  // number of partition maps
  udf::PutRegid(d, 272, 0, kImplementation, udf::Suffix::Zero);
  udf::PutExtentAd(d, 432, static_cast<std::uint32_t>(integritySectors) * kSectorBytes,
                   static_cast<std::uint32_t>(integrityLocation));
  d[440] = 1;          // partition map type 1
  d[441] = 6;          // its length
  PutLe16(d, 442, 1);  // volume sequence number
  PutLe16(d, 444, 0);  // partition number
  return FinishDescriptor(d, udf::kTagLogicalVolume, 1, sector, kLogicalVolumeBytes, "Logical Volume descriptor");
}

bool UdfDescriptorWriter::WriteUnallocatedSpace(std::int32_t sector, std::uint32_t sequenceNumber) {
  std::uint8_t d[kSectorBytes] = {};
  PutLe32(d, 16, sequenceNumber);
  PutLe32(d, 20, 0);  // number of allocation descriptors
  return FinishDescriptor(d, udf::kTagUnallocatedSpace, 0, sector, kUnallocatedSpaceBytes,
                          "Unallocated Space descriptor");
}

bool UdfDescriptorWriter::WriteTerminator(std::int32_t sector) {
  std::uint8_t d[kSectorBytes] = {};
  return FinishDescriptor(d, udf::kTagTerminating, 0, sector, kTerminatorBytes, "Terminating descriptor");
}

// The free space table entry is 0: the partition is written full.
bool UdfDescriptorWriter::WriteIntegrity(std::int32_t sector, const udf::Timestamp& recorded,
                                         std::int32_t partitionFirst) {
  return WriteIntegrity(sector, recorded, partitionFirst, 0, 2);
}

bool UdfDescriptorWriter::WriteIntegrity(std::int32_t sector, const udf::Timestamp& recorded,
                                         std::int32_t partitionFirst, std::uint32_t files,
                                         std::uint32_t directories) {
  std::uint8_t d[kSectorBytes] = {};
  udf::PutTimestamp(d, 16, recorded);
  PutLe32(d, 28, 1);  // integrity type: close
  // 32: next integrity extent zero; 40: logical volume contents use, unique id 0.
  PutLe32(d, 72, 1);   // number of partitions
  PutLe32(d, 76, 46);  // length of implementation use
  PutLe32(d, 80, 0);   // free space table
  PutLe32(d, 84, static_cast<std::uint32_t>(totalSectors - partitionFirst - 288));  // size table
  udf::PutRegid(d, 88, 0, kImplementation, udf::Suffix::Implementation);
  PutLe32(d, 120, files);
  PutLe32(d, 124, directories);
  // The volume is UDF 1.02, as its domain identifiers say and DVD-Video asks; a reader of
  // 1.02 alone must not be told it needs a later revision.
  PutLe16(d, 128, 0x0102);  // minimum UDF read revision
  PutLe16(d, 130, 0x0102);  // minimum UDF write revision
  PutLe16(d, 132, 0x0102);  // maximum UDF write revision
  return FinishDescriptor(d, udf::kTagIntegrity, 1, sector, kIntegrityBytes, "Logical Volume Integrity descriptor");
}

void UdfDescriptorWriter::MakeAnchor(std::uint8_t* out, std::int32_t sector, std::int32_t mainLocation,
                                     std::int32_t mainSectors, std::int32_t reserveLocation,
                                     std::int32_t reserveSectors) {
  udf::PutExtentAd(out, 16, static_cast<std::uint32_t>(mainSectors) * kSectorBytes,
                   static_cast<std::uint32_t>(mainLocation));
  udf::PutExtentAd(out, 24, static_cast<std::uint32_t>(reserveSectors) * kSectorBytes,
                   static_cast<std::uint32_t>(reserveLocation));
  udf::PutTag(out, UdfPrimitives::MakeTag(udf::kTagAnchor, udf::kDescriptorVersion, 0,
                                          static_cast<std::uint32_t>(sector), out, kAnchorBytes));
}

bool UdfDescriptorWriter::WriteAnchor(std::int32_t sector, std::int32_t mainLocation, std::int32_t mainSectors,
                                      std::int32_t reserveLocation, std::int32_t reserveSectors) {
  std::uint8_t d[kSectorBytes] = {};
  MakeAnchor(d, sector, mainLocation, mainSectors, reserveLocation, reserveSectors);
  return WriteDescriptor(sector, d, static_cast<int>(kSectorBytes), "Anchor descriptor");
}

}  // namespace qm
