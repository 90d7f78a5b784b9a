#include "vcd/source_file.h"

#include <cstring>

#include "vcd/mpeg_packet_scanner.h"

namespace qm::vcd {
namespace {

bool EndsWithLetters(const char* path, std::size_t length, const char* letters) {
  if (length < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = path[length - 3 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != letters[i]) return false;
  }
  return true;
}

}  // namespace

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
