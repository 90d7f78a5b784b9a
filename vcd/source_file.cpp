#include "vcd/source_file.h"

#include <cstring>

#include "package/letters.h"
#include "vcd/mpeg_packet_scanner.h"

namespace qm::vcd {

SourceKind SourceKindOfPath(const char* path) {
  if (path == nullptr) return SourceKind::PlainMpeg;
  const std::size_t length = std::strlen(path);
  if (EndsWithLetters(path, length, "DAT")) return SourceKind::RawSectors;
  if (EndsWithLetters(path, length, "ISO")) return SourceKind::IsoImage;
  return SourceKind::PlainMpeg;
}

std::uint32_t ReadSourceUnit(std::uint8_t* buffer, std::uint32_t count, std::FILE* file, SourceKind kind) {
  if (file == nullptr || buffer == nullptr) return 0;
  switch (kind) {
    case SourceKind::RawSectors: {
      if (std::fseek(file, kRawUserDataOffset, SEEK_CUR) != 0) return 0;
      const std::size_t read = std::fread(buffer, 1, kPackBytes, file);
      std::fseek(file, kRawTrailerBytes, SEEK_CUR);
      return static_cast<std::uint32_t>(read);
    }
    case SourceKind::IsoImage:
      return static_cast<std::uint32_t>(std::fread(buffer, 1, std::size_t{count} * kIsoSectorBytes, file));
    case SourceKind::PlainMpeg: break;
  }
  return static_cast<std::uint32_t>(std::fread(buffer, 1, kPackBytes, file));
}

}  // namespace qm::vcd
