#include "vcd/scan_points.h"

#include <cstdio>

#include "package/messages.h"
#include "platform/win.h"
#include "vcd/mpeg_packet_scanner.h"

namespace qm::vcd {
namespace {

TrackPictures ScanTrack(const ScanSource& source, std::FILE* file) {
  PictureScanner scanner;
  std::uint8_t block[kPackBytes];
  for (std::uint32_t number = 0; number < source.place.sectors; ++number) {
    if (ReadSourceUnit(block, 1, file, source.kind) < kPackBytes) break;  // a partial unit is not recorded
    scanner.AddBlock(block, number);
  }
  return scanner.Finish();
}

void AddTrackPoints(const TrackPlace& place, const TrackPictures& pictures, ScanPoints* result, std::size_t index) {
  const std::vector<std::uint32_t> blocks = ChooseScanBlocks(pictures);
  for (const std::uint32_t block : blocks) result->points.push_back(BlockAddress(place, block));
  result->trackPointBytes[index] = static_cast<std::uint32_t>(3 * blocks.size());
}

}  // namespace

std::vector<std::uint32_t> ChooseScanBlocks(const TrackPictures& pictures) {
  std::vector<std::uint32_t> blocks;
  const std::vector<EntryPicture>& entries = pictures.entries;
  if (entries.empty()) return blocks;
  const std::uint64_t count = pictures.span == 0 ? 1 : (pictures.span + kScanInterval - 1) / kScanInterval;
  blocks.reserve(count);
  std::size_t at = 0;  // the last entry at or before the time, or the first one
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t time = k * kScanInterval;
    while (at + 1 < entries.size() && entries[at + 1].time <= time) ++at;
    const bool before = entries[at].time <= time;
    const bool tooFarBack = before && time - entries[at].time > kScanInterval;
    const bool useNext = tooFarBack && at + 1 < entries.size();
    blocks.push_back(entries[useNext ? at + 1 : at].block);
  }
  return blocks;
}

ScanPoints CollectScanPoints(const ScanSource* sources, std::size_t count) {
  ScanPoints result;
  result.trackPointBytes.assign(count, 0);
  result.tracks.assign(count, TrackPictures{});
  for (std::size_t i = 0; i < count; ++i) {
    const ScanSource& source = sources[i];
    if (source.scanned != nullptr) {
      result.tracks[i] = *source.scanned;
      AddTrackPoints(source.place, result.tracks[i], &result, i);
      continue;
    }
    if (source.path == nullptr || source.path[0] == '\0' || source.kind == SourceKind::IsoImage) continue;
    std::FILE* file = std::fopen(source.path, "rb");
    if (file == nullptr) {
      ShowBox(nullptr, {MessagePiece(Msg::OpenFileFailed)}, MessagePiece(Msg::ScanError), win::MB_OK);
      continue;
    }
    result.tracks[i] = ScanTrack(source, file);
    std::fclose(file);
    AddTrackPoints(source.place, result.tracks[i], &result, i);
  }
  return result;
}

}  // namespace qm::vcd
