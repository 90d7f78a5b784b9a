// What a track recorded from a stream shows of its video, gathered block by block as the
// blocks go to the disc: the same facts a track read from its file gives (vcd/track_video.h,
// vcd/video_pictures.h), so that the first track's tables, written after the stream has
// ended, describe the track as they would describe the same stream read from a file.
#ifndef QM_VCD_STREAM_SCAN_H
#define QM_VCD_STREAM_SCAN_H

#include <array>
#include <cstdint>

#include "vcd/control_files.h"
#include "vcd/track_video.h"
#include "vcd/video_pictures.h"

namespace qm::vcd {

class StreamScan {
 public:
  // The next 2324-byte block of the track.
  void AddBlock(const std::uint8_t* block);
  std::uint32_t Blocks() const { return blocks_; }
  // The track's video as its first and last 256 blocks tell it, as ReadTrackVideo reads a file.
  TrackVideo Video() const;
  // Where its I-pictures lie and when they are shown; ends the scan.
  TrackPictures FinishPictures() { return pictures_.Finish(); }

 private:
  std::uint32_t blocks_ = 0;
  BlockVideo head_;                             // the first kTrackEndBlocks blocks
  std::array<BlockVideo, kTrackEndBlocks> tail_{};   // the last ones seen, by block number modulo kTrackEndBlocks
  PictureScanner pictures_;
};

}  // namespace qm::vcd

#endif
