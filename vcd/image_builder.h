// The implementation of VcdImageBuilder. The track table and the image state belong to the
// object, so two builders never share an image.
#ifndef QM_VCD_IMAGE_BUILDER_H
#define QM_VCD_IMAGE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "package/component.h"
#include "vcd/control_files.h"
#include "vcd/mpeg_packet_scanner.h"
#include "vcd/source_file.h"
#include "vcd/stream_scan.h"
#include "vcd/vcd_image_builder.h"

namespace qm {

class ImageBuilder final : public PerRequest<ImageBuilder, VcdImageBuilder> {
 public:
  bool QM_CALL Init() override;
  bool QM_CALL NoOperation() override;
  bool QM_CALL SetImagePath(const char* path) override;
  std::uint32_t QM_CALL AddMpegFile(const char* path, std::uint32_t* outSectors) override;
  bool QM_CALL BuildVcdImage() override;
  bool QM_CALL BuildSvcdImage() override;
  std::uint32_t QM_CALL DetectMpegKind(const char* path) override;
  std::uint32_t QM_CALL ReadBlock(std::uint8_t* buffer, std::uint32_t count, std::FILE* file) override;
  void QM_CALL SetSourceKind(const char* path) override;
  bool QM_CALL MakeXaSector(const std::uint8_t* block, std::uint32_t fileNumber, std::uint8_t* out) override;
  std::FILE* QM_CALL OpenSource(const char* path) override;
  void QM_CALL CloseSource(std::FILE* file) override;
  std::uint32_t QM_CALL AppendTrack(std::uint32_t sectors) override;
  std::uint32_t QM_CALL SetSectorLimit(std::uint32_t sectors) override;
  void QM_CALL ScanStreamBlock(const std::uint8_t* block) override;
  std::uint32_t QM_CALL PlaceStreamedTrack() override;

 private:
  friend class Destroyable<ImageBuilder, VcdImageBuilder>;
  // A source still open keeps its buffer: the stream may still be read or closed later.
  ~ImageBuilder() {
    if (bufferedSource_ != nullptr) static_cast<void>(sourceBuffer_.release());
  }

  struct Track {
    vcd::TrackPlace place;
    vcd::SourceKind kind;
    char path[kMaxPathLength + 1];  // empty for a track placed without a file
    // A track recorded from a stream: what its blocks showed as they were written.
    bool streamed;
    vcd::TrackVideo video;
    vcd::TrackPictures pictures;
  };

  void ClearTracks();
  std::uint32_t FirstPackForm(std::FILE* file);
  std::uint32_t PackStreamForm(std::FILE* file);
  std::uint32_t PlaceTrack(std::uint32_t sectors, const char* path, vcd::SourceKind kind);
  // Each track's video as its stream's first and last blocks tell it.
  void ReadVideo(vcd::TrackVideo* video) const;
  bool WriteImage(vcd::DiscKind kind, const vcd::TrackVideo* video, const std::vector<std::uint8_t>* searchDat,
                  const std::vector<std::uint8_t>* scanData);
  // BuildSvcdImage's work, which it runs at the C boundary (package/boundary.h).
  bool WriteSvcdImage();

  vcd::SourceKind sourceKind_ = vcd::SourceKind::PlainMpeg;
  MpegPacketScanner scanner_;
  char imagePath_[kMaxPathLength + 1] = {};
  std::uint32_t trackCount_ = 0;
  std::uint32_t nextTrackStart_ = kFirstTrackStart;
  std::uint32_t lastTrackStart_ = kLastTrackStart;
  Track tracks_[kMaxTracks] = {};
  // The stream being recorded, scanned as its blocks are written; null between streams.
  std::unique_ptr<vcd::StreamScan> streamScan_;

  // The source being recorded reads through a large buffer of its own (sources are read once,
  // front to back); it is lent to one open source at a time.
  static constexpr std::size_t kSourceBufferBytes = 1 << 20;
  std::unique_ptr<char[]> sourceBuffer_;
  std::FILE* bufferedSource_ = nullptr;
};

}  // namespace qm

#endif
