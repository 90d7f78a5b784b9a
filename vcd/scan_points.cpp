#include "vcd/scan_points.h"

#include <cstdio>
#include <cstring>

#include "package/messages.h"
#include "platform/win.h"
#include "vcd/mpeg_packet_scanner.h"

namespace qm::vcd {
namespace {

constexpr std::size_t kPatternBytes = sizeof kScanInformation;
// The search looks for the start code's last byte (0xB2), rarer than the zeros before it,
// and compares the whole pattern around each hit.
constexpr std::size_t kAnchor = 3;

// Examines the blocks of one source; returns the byte count its points take.
std::uint32_t ScanTrack(const ScanSource& source, std::FILE* file, std::vector<std::uint32_t>* points) {
  std::uint8_t block[kPackBytes];
  const std::uint32_t fullUnit = (source.kind == SourceKind::IsoImage) ? kIsoSectorBytes : kPackBytes;
  std::uint32_t bytes = 0;
  for (std::uint32_t number = 0; number < source.place.sectors; ++number) {
    const std::uint32_t read = ReadSourceUnit(block, 1, file, source.kind);
    if (read < fullUnit) break;  // a partial unit is not recorded on the disc
    if (!HoldsScanInformation(block, read)) continue;
    points->push_back(BlockAddress(source.place, number));
    bytes += 3;
  }
  return bytes;
}

}  // namespace

bool HoldsScanInformation(const std::uint8_t* block, std::size_t length) {
  if (length < kPatternBytes) return false;
  const std::size_t lastStart =
      length - kPatternBytes < kLastScanInformationOffset ? length - kPatternBytes : kLastScanInformationOffset;
  const std::uint8_t* from = block + kAnchor;
  const std::uint8_t* const end = block + lastStart + kAnchor + 1;
  while (from < end) {
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(from, kScanInformation[kAnchor], end - from));
    if (hit == nullptr) return false;
    if (std::memcmp(hit - kAnchor, kScanInformation, kPatternBytes) == 0) return true;
    from = hit + 1;
  }
  return false;
}

ScanPoints CollectScanPoints(const ScanSource* sources, std::size_t count) {
  ScanPoints result;
  result.trackPointBytes.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const ScanSource& source = sources[i];
    if (source.path == nullptr || source.path[0] == '\0') continue;
    std::FILE* file = std::fopen(source.path, "rb");
    if (file == nullptr) {
      ShowBox(nullptr, {MessagePiece(Msg::OpenFileFailed)}, MessagePiece(Msg::ScanError), win::MB_OK);
      continue;
    }
    result.trackPointBytes[i] = ScanTrack(source, file, &result.points);
    std::fclose(file);
  }
  return result;
}

}  // namespace qm::vcd
