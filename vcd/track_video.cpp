#include "vcd/track_video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "package/bytes.h"
#include "vcd/mpeg_packet_scanner.h"
#include "vcd/video_pictures.h"

namespace qm::vcd {
namespace {

constexpr std::uint64_t kTicksPerFrame = 90000 / bytes::kFramesPerSecond;  // 1/75 s
constexpr std::uint64_t kPtsWrap = std::uint64_t{1} << 33;
constexpr std::uint8_t kSequenceHeader[4] = {0x00, 0x00, 0x01, 0xB3};
constexpr std::uint32_t kFrameRate25 = 3;  // frame_rate_code of 25 frames per second

bool IsVideoStream(std::uint8_t id) { return id >= 0xE0 && id <= 0xEF; }

void ReadSequenceHeader(const std::uint8_t* from, const std::uint8_t* end, BlockVideo* video) {
  const std::uint8_t* found = std::search(from, end, kSequenceHeader, kSequenceHeader + 4);
  if (end - found < 8) return;
  const std::uint32_t lines = ((found[5] & 0x0Fu) << 8) | found[6];
  const std::uint32_t frameRate = found[7] & 0x0Fu;
  video->sequenceHeader = true;
  video->pal = frameRate == kFrameRate25 || lines == 288 || lines == 576;
}

void ReadBlocks(std::FILE* file, SourceKind kind, std::uint32_t count, BlockVideo* video) {
  std::uint8_t block[kPackBytes];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ReadSourceUnit(block, 1, file, kind) != kPackBytes) return;
    MergeBlockVideo(ReadBlockVideo(block), video);
  }
}

}  // namespace

BlockVideo ReadBlockVideo(const std::uint8_t* block) {
  BlockVideo video;
  if (bytes::GetBe32(block, 0) != 0x000001BA) return video;
  std::uint32_t p = (block[4] >> 6) == 1 ? 14u + (block[13] & 0x07u) : 12u;  // MPEG-2 or MPEG-1 pack header
  while (p + 6 <= kPackBytes && (bytes::GetBe32(block, p) >> 8) == 0x000001) {
    const std::uint8_t id = block[p + 3];
    const std::uint32_t end = p + 6 + bytes::GetBe16(block, p + 4);
    if (end > kPackBytes) break;
    if (IsVideoStream(id)) {
      const PesHeader pes = ReadPesHeader(block, p + 6, end);
      if (pes.stamped) {
        video.firstPts = video.stamped ? std::min(video.firstPts, pes.pts) : pes.pts;
        video.lastPts = video.stamped ? std::max(video.lastPts, pes.pts) : pes.pts;
        video.stamped = true;
      }
      if (!video.sequenceHeader && pes.data < end) ReadSequenceHeader(block + pes.data, block + end, &video);
    }
    p = end;
  }
  return video;
}

void MergeBlockVideo(const BlockVideo& block, BlockVideo* into) {
  if (block.sequenceHeader && !into->sequenceHeader) {
    into->sequenceHeader = true;
    into->pal = block.pal;
  }
  if (!block.stamped) return;
  into->firstPts = into->stamped ? std::min(into->firstPts, block.firstPts) : block.firstPts;
  into->lastPts = into->stamped ? std::max(into->lastPts, block.lastPts) : block.lastPts;
  into->stamped = true;
}

TrackVideo TrackVideoOf(const BlockVideo& video) {
  TrackVideo track;
  track.pal = video.pal;
  if (video.stamped) {
    const std::uint64_t span = (video.lastPts + kPtsWrap - video.firstPts) % kPtsWrap;
    track.playingFrames = PlayingFrames(span);
  }
  return track;
}

std::uint32_t PlayingFrames(std::uint64_t ticks) {
  return static_cast<std::uint32_t>((ticks + kTicksPerFrame / 2) / kTicksPerFrame);
}

TrackVideo ReadTrackVideo(const char* path, SourceKind kind, std::uint32_t sectors) {
  if (path == nullptr || path[0] == '\0' || kind == SourceKind::IsoImage) return TrackVideo{};
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return TrackVideo{};
  BlockVideo video;
  const std::uint32_t head = std::min(sectors, kTrackEndBlocks);
  ReadBlocks(file, kind, head, &video);
  const std::uint32_t tail = std::min(sectors - head, kTrackEndBlocks);
  const std::uint64_t unitBytes = kind == SourceKind::RawSectors ? kRawSectorBytes : kPackBytes;
  if (tail > 0 && std::fseek(file, static_cast<long>((sectors - tail) * unitBytes), SEEK_SET) == 0)
    ReadBlocks(file, kind, tail, &video);
  std::fclose(file);
  return TrackVideoOf(video);
}

}  // namespace qm::vcd
