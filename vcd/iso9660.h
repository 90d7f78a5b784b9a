// ISO 9660 structures of the first track, written at their byte offsets: directory records
// with the CD-XA system-use field, directory sectors, path tables and the volume
// descriptors (ECMA-119 9.1, 9.4, 8.4, 8.3; CD-XA 4.3).
#ifndef QM_VCD_ISO9660_H
#define QM_VCD_ISO9660_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace qm::iso {

constexpr std::size_t kSectorBytes = 2048;
constexpr std::size_t kRootRecordBytes = 34;  // the root record inside the volume descriptor
constexpr std::size_t kXaFieldBytes = 14;

// The build time as UTC broken-down time; it dates every record and the descriptor.
struct RecordingTime {
  int year = 1970;  // full year
  int month = 1;    // 1–12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
RecordingTime ToRecordingTime(std::time_t when);

struct DirectoryRecord {
  const char* identifier;         // not terminated: "\0" for self, "\1" for parent
  std::size_t identifierLength;
  std::uint32_t extent;
  std::uint32_t dataLength;
  bool directory;
  std::uint32_t xaFileNumber;  // > 0: the record carries the CD-XA field with this number
};

// Length L of a record: 33 + N, even, plus the CD-XA field when present.
std::size_t RecordLength(const DirectoryRecord& record);
// Writes `record` at area[*fill]; false (nothing written) when it would pass `capacity`.
bool AppendRecord(std::uint8_t* area, std::size_t capacity, std::size_t* fill, const DirectoryRecord& record,
                  const RecordingTime& time);

// One directory sector, written in place: its self and parent records first.
class DirectorySector {
 public:
  DirectorySector(std::uint8_t* sector, std::uint32_t ownSector, std::uint32_t parentSector,
                  const RecordingTime& time);
  bool Add(const DirectoryRecord& record);
  // A record for the file `name` (terminated text).
  bool AddFile(const char* name, std::uint32_t extent, std::uint32_t dataLength, std::uint32_t xaFileNumber = 0);
  bool AddDirectory(const char* name, std::uint32_t extent);
  bool Healthy() const { return healthy_; }

 private:
  std::uint8_t* bytes_;
  std::size_t fill_ = 0;
  const RecordingTime& time_;
  bool healthy_ = true;
};

struct PathTableEntry {
  const char* identifier;
  std::size_t identifierLength;
  std::uint32_t sector;
};

// Writes the entries (all with parent directory number 1) into `sector`, numbers
// little-endian for a type L table, big-endian for type M. Returns the table's byte length,
// or 0 when the entries do not fit one sector.
std::size_t PutPathTable(std::uint8_t* sector, const PathTableEntry* entries, std::size_t count, bool bigEndian);

// The primary volume descriptor of the first track. False when the root record does not
// come out as exactly 34 bytes.
bool PutPrimaryVolumeDescriptor(std::uint8_t* sector, std::uint32_t volumeSectors, std::uint32_t pathTableBytes,
                                std::uint32_t typeLSector, std::uint32_t typeMSector, std::uint32_t rootSector,
                                const RecordingTime& time);
void PutVolumeSetTerminator(std::uint8_t* sector);

}  // namespace qm::iso

#endif
