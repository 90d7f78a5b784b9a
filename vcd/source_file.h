// Reading MPEG sources by kind: plain 2324-byte packs, raw 2352-byte Mode 2 sectors whose
// 2324 user-data bytes follow sync, header and subheader, or 2048-byte ISO sectors.
#ifndef QM_VCD_SOURCE_FILE_H
#define QM_VCD_SOURCE_FILE_H

#include <cstdint>
#include <cstdio>

namespace qm::vcd {

enum class SourceKind : std::uint32_t { PlainMpeg = 0, RawSectors = 1, IsoImage = 2 };

constexpr std::uint32_t kRawSectorBytes = 2352;
constexpr std::uint32_t kRawUserDataOffset = 24;  // 12 sync + 4 header + 8 subheader bytes
constexpr std::uint32_t kRawTrailerBytes = 4;     // the EDC of a Form 2 sector
constexpr std::uint32_t kIsoSectorBytes = 2048;

// By the last three letters of the path, any case: "DAT" raw sectors, "ISO" an ISO image.
SourceKind SourceKindOfPath(const char* path);
// Reads one unit into `buffer`: 2324 bytes, the user data of one raw sector, or
// `count` × 2048 bytes. Returns the bytes read into `buffer`.
std::uint32_t ReadSourceUnit(std::uint8_t* buffer, std::uint32_t count, std::FILE* file, SourceKind kind);

}  // namespace qm::vcd

#endif
