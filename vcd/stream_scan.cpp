#include "vcd/stream_scan.h"

#include <algorithm>

namespace qm::vcd {

void StreamScan::AddBlock(const std::uint8_t* block) {
  const BlockVideo video = ReadBlockVideo(block);
  if (blocks_ < kTrackEndBlocks) MergeBlockVideo(video, &head_);
  else tail_[blocks_ % kTrackEndBlocks] = video;
  pictures_.AddBlock(block, blocks_);
  ++blocks_;
}

// The blocks after the head that are among the last kTrackEndBlocks, oldest first.
TrackVideo StreamScan::Video() const {
  BlockVideo video = head_;
  const std::uint32_t first = std::max(kTrackEndBlocks, blocks_ > kTrackEndBlocks ? blocks_ - kTrackEndBlocks : 0);
  for (std::uint32_t k = first; k < blocks_; ++k) MergeBlockVideo(tail_[k % kTrackEndBlocks], &video);
  return TrackVideoOf(video);
}

}  // namespace qm::vcd
