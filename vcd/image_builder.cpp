#include "vcd/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <ctime>
#include <memory>
#include <vector>

#include "package/boundary.h"
#include "package/classes.h"
#include "package/messages.h"
#include "platform/win.h"
#include "vcd/first_track.h"
#include "vcd/iso9660.h"
#include "vcd/scan_points.h"
#include "vcd/track_video.h"

namespace qm {
namespace {

constexpr std::uint32_t kDetectionBlocks = 1024;
constexpr win::UINT kWarningIcon = 0x30;  // MB_ICONWARNING

bool PathFits(const char* path) {
  return path != nullptr && std::strlen(path) <= VcdImageBuilder::kMaxPathLength;
}

// Copies `path` into a path field, cut to the field and always terminated; null copies as
// the empty path.
template <std::size_t N>
void CopyPath(char (&field)[N], const char* path) {
  const std::size_t length = path != nullptr ? strnlen(path, N - 1) : 0;
  if (length > 0) std::memcpy(field, path, length);
  field[length] = '\0';
}

// Sectors the source gives: whole 2324-byte packs, or whole 2352-byte raw sectors.
std::uint64_t SourceSectors(std::uint64_t fileBytes, vcd::SourceKind kind) {
  return fileBytes / (kind == vcd::SourceKind::RawSectors ? vcd::kRawSectorBytes : kPackBytes);
}

// A file cut within its last pack: that pack is left out, and the user is told.
void WarnOfPartialUnit(const char* path, std::uint64_t fileBytes, vcd::SourceKind kind) {
  if (kind == vcd::SourceKind::IsoImage) return;
  const std::uint64_t unit = kind == vcd::SourceKind::RawSectors ? vcd::kRawSectorBytes : kPackBytes;
  const std::uint64_t rest = fileBytes % unit;
  if (rest == 0) return;
  char text[VcdImageBuilder::kMaxPathLength + 160];
  std::snprintf(text, sizeof text, "%s ends in a partial pack of %u bytes (not %u); it is left out.", path,
                static_cast<unsigned>(rest), static_cast<unsigned>(unit));
  ShowBox(nullptr, {HostPiece(text)}, PackagePiece("warning"), win::MB_OK | kWarningIcon);  // the path's code page
}

// The size from the file's directory entry, both halves, so files past 4 GiB are measured
// too (a long is 32 bits on Windows). Only a regular file that can be read is a source.
bool FileSize(const char* path, std::uint64_t* size) {
  win::WIN32_FIND_DATAA found{};
  const win::HANDLE search = win::FindFirstFileA(path, &found);
  if (search == win::INVALID_HANDLE_VALUE) return false;
  win::FindClose(search);
  if ((found.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  *size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
  return true;
}

void ShowImageFileFailure(vcd::DiscKind kind) {
  if (kind == vcd::DiscKind::VideoCd) {
    win::MessageBoxA(nullptr, "Open ISO File Fail!", "Fail!", win::MB_OK);
  } else {
    ShowBox(nullptr, {MessagePiece(Msg::OpenFileFailed)}, MessagePiece(Msg::ScanError), win::MB_OK);
  }
}

// The reason a composed image was refused, for whoever reads the diagnostics.
void ReportComposeFailure(vcd::ComposeResult result) {
  switch (result) {
    case vcd::ComposeResult::DirectoryFull:
      std::fputs("VcdImageBuilder: a directory record does not fit its sector\n", stderr);
      break;
    case vcd::ComposeResult::DescriptorFault:
      std::fputs("VcdImageBuilder: the root record of the volume descriptor is not 34 bytes\n", stderr);
      break;
    case vcd::ComposeResult::TablesTooLarge:
      std::fputs("VcdImageBuilder: the scan tables do not fit in the first track\n", stderr);
      break;
    case vcd::ComposeResult::Done:
      break;
  }
}

bool WriteWhole(const char* path, const std::vector<std::uint8_t>& image, vcd::DiscKind kind) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    ShowImageFileFailure(kind);
    return false;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  const bool closed = std::fclose(file) == 0;
  // A full disk, or a file over its size limit: the image is incomplete, and the user is told why.
  if (!(written && closed)) ShowError("Write ISO File Fail! ", std::strerror(errno));
  return written && closed;
}

}  // namespace

bool QM_CALL ImageBuilder::Init() {
  sourceKind_ = vcd::SourceKind::PlainMpeg;
  return true;
}

bool QM_CALL ImageBuilder::NoOperation() { return true; }

bool QM_CALL ImageBuilder::SetImagePath(const char* path) {
  ClearTracks();
  imagePath_[0] = '\0';
  if (!PathFits(path)) return false;
  CopyPath(imagePath_, path);
  return true;
}

void ImageBuilder::ClearTracks() {
  trackCount_ = 0;
  nextTrackStart_ = kFirstTrackStart;
  streamScan_.reset();
}

std::uint32_t ImageBuilder::PlaceTrack(std::uint32_t sectors, const char* path, vcd::SourceKind kind) {
  if (trackCount_ >= kMaxTracks) return 0;
  const std::uint64_t next = std::uint64_t{nextTrackStart_} + sectors + VcdImageBuilder::kTrackSpacing;
  if (next > lastTrackStart_) return 0;
  Track& track = tracks_[trackCount_++];
  track.place = {nextTrackStart_, sectors};
  track.kind = kind;
  CopyPath(track.path, path);
  track.streamed = false;
  track.video = {};
  track.pictures = {};
  nextTrackStart_ = static_cast<std::uint32_t>(next);
  return track.place.start;
}

std::uint32_t QM_CALL ImageBuilder::AppendTrack(std::uint32_t sectors) {
  return PlaceTrack(sectors, "", vcd::SourceKind::PlainMpeg);
}

std::uint32_t QM_CALL ImageBuilder::SetSectorLimit(std::uint32_t sectors) {
  lastTrackStart_ = sectors != 0 ? sectors : kLastTrackStart;
  return lastTrackStart_;
}

// A block that cannot be kept (no memory for the scan) leaves the stream unscanned, and its
// placement refused.
void QM_CALL ImageBuilder::ScanStreamBlock(const std::uint8_t* block) {
  AtBoundary(false, [&] {
    if (block == nullptr) return false;
    if (!streamScan_) streamScan_ = std::make_unique<vcd::StreamScan>();
    streamScan_->AddBlock(block);
    return true;
  });
}

std::uint32_t QM_CALL ImageBuilder::PlaceStreamedTrack() {
  return AtBoundary(0u, [&]() -> std::uint32_t {
    const std::unique_ptr<vcd::StreamScan> scan = std::move(streamScan_);
    if (!scan || scan->Blocks() == 0) return 0;
    const std::uint32_t start = PlaceTrack(scan->Blocks(), "", vcd::SourceKind::PlainMpeg);
    if (start == 0) return 0;
    Track& track = tracks_[trackCount_ - 1];
    track.streamed = true;
    track.video = scan->Video();
    track.pictures = scan->FinishPictures();
    return start;
  });
}

std::uint32_t QM_CALL ImageBuilder::AddMpegFile(const char* path, std::uint32_t* outSectors) {
  if (outSectors != nullptr) *outSectors = 0;
  std::uint64_t size = 0;
  if (!PathFits(path) || !FileSize(path, &size)) return 0;
  const vcd::SourceKind kind = vcd::SourceKindOfPath(path);
  const std::uint64_t sectors = SourceSectors(size, kind);
  // A refused track still tells its size, so that the caller can say what the disc lacks.
  if (outSectors != nullptr) *outSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, UINT32_MAX));
  if (sectors > lastTrackStart_) return 0;
  const std::uint32_t start = PlaceTrack(static_cast<std::uint32_t>(sectors), path, kind);
  if (start != 0) WarnOfPartialUnit(path, size, kind);
  return start;
}

void ImageBuilder::ReadVideo(vcd::TrackVideo* video) const {
  for (std::uint32_t i = 0; i < trackCount_; ++i) {
    const Track& track = tracks_[i];
    video[i] = track.streamed ? track.video : vcd::ReadTrackVideo(track.path, track.kind, track.place.sectors);
  }
}

bool ImageBuilder::WriteImage(vcd::DiscKind kind, const vcd::TrackVideo* video,
                              const std::vector<std::uint8_t>* searchDat, const std::vector<std::uint8_t>* scanData) {
  vcd::TrackPlace places[kMaxTracks];
  for (std::uint32_t i = 0; i < trackCount_; ++i) places[i] = tracks_[i].place;
  const vcd::FirstTrackContents contents{kind, places, trackCount_, searchDat, scanData, video};
  std::vector<std::uint8_t> image;
  const vcd::ComposeResult result =
      vcd::ComposeFirstTrack(contents, iso::ToRecordingTime(std::time(nullptr)), &image);
  if (result != vcd::ComposeResult::Done) {
    ReportComposeFailure(result);
    return false;
  }
  return WriteWhole(imagePath_, image, kind);
}

bool QM_CALL ImageBuilder::BuildVcdImage() {
  return AtBoundary(false, [&] {
    vcd::TrackVideo video[kMaxTracks];
    ReadVideo(video);
    return WriteImage(vcd::DiscKind::VideoCd, video, nullptr, nullptr);
  });
}

bool QM_CALL ImageBuilder::BuildSvcdImage() {
  return AtBoundary(false, [&] { return WriteSvcdImage(); });
}

bool ImageBuilder::WriteSvcdImage() {
  vcd::ScanSource sources[kMaxTracks];
  for (std::uint32_t i = 0; i < trackCount_; ++i) {
    const Track& track = tracks_[i];
    sources[i] = {track.path, track.place, track.kind, track.streamed ? &track.pictures : nullptr};
  }
  const vcd::ScanPoints scan = vcd::CollectScanPoints(sources, trackCount_);
  if (!vcd::ScanTablesRepresentable(trackCount_, scan.trackPointBytes)) {
    ReportComposeFailure(vcd::ComposeResult::TablesTooLarge);
    return false;
  }
  // The scan saw every time stamp of a track; its playing time is the one TRACKS.SVD and the
  // scan data give, so that both agree with the points.
  vcd::TrackVideo video[kMaxTracks];
  ReadVideo(video);
  for (std::uint32_t i = 0; i < trackCount_; ++i) {
    if (scan.tracks[i].timed) video[i].playingFrames = vcd::PlayingFrames(scan.tracks[i].span);
  }
  const std::vector<std::uint8_t> searchDat = vcd::MakeSearchDat(scan.points);
  const std::vector<std::uint8_t> scanData = vcd::MakeScanData(video, trackCount_, scan.trackPointBytes, scan.points);
  return WriteImage(vcd::DiscKind::SuperVideoCd, video, &searchDat, &scanData);
}

std::uint32_t QM_CALL ImageBuilder::DetectMpegKind(const char* path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(path != nullptr ? std::fopen(path, "rb") : nullptr,
                                                              &std::fclose);
  if (file == nullptr) {
    ShowError(Msg::CannotOpenFile, path != nullptr ? path : "");
    return 0;
  }
  SetSourceKind(path);
  return sourceKind_ == vcd::SourceKind::IsoImage ? FirstPackForm(file.get()) : PackStreamForm(file.get());
}

// ISO-image sources: the first block with a recognised pack header decides.
std::uint32_t ImageBuilder::FirstPackForm(std::FILE* file) {
  std::uint8_t block[kPackBytes];
  for (std::uint32_t i = 0; i < kDetectionBlocks; ++i) {
    const std::uint32_t read = ReadBlock(block, 1, file);
    if (read == 0) break;
    std::memset(block + read, 0, sizeof block - read);  // no bytes of the previous block
    PacketFlags flags;
    if (scanner_.DetectStreamKind(block, &flags)) return flags.mpeg2 ? 2 : 1;
  }
  return 0;
}

// Packs of 2324 bytes: every whole block of the first 1024 is a pack of one form (or an
// empty block), and at least one is a pack. A stream of 2048-byte packs (DVD, a plain
// program stream), a stream that turns to other bytes, or one that mixes forms is none.
std::uint32_t ImageBuilder::PackStreamForm(std::FILE* file) {
  using Kind = MpegPacketScanner::BlockKind;
  std::uint8_t block[kPackBytes];
  Kind form = Kind::Empty;
  for (std::uint32_t i = 0; i < kDetectionBlocks; ++i) {
    if (ReadBlock(block, 1, file) != kPackBytes) break;  // the end, or a partial last pack
    const Kind kind = MpegPacketScanner::ClassifyBlock(block);
    if (kind == Kind::Empty) continue;
    if (kind == Kind::NotAPack || (form != Kind::Empty && kind != form)) return 0;
    form = kind;
  }
  if (form == Kind::Empty) return 0;
  return form == Kind::Mpeg2Pack ? 2 : 1;
}

std::uint32_t QM_CALL ImageBuilder::ReadBlock(std::uint8_t* buffer, std::uint32_t count, std::FILE* file) {
  return vcd::ReadSourceUnit(buffer, count, file, sourceKind_);
}

void QM_CALL ImageBuilder::SetSourceKind(const char* path) { sourceKind_ = vcd::SourceKindOfPath(path); }

bool QM_CALL ImageBuilder::MakeXaSector(const std::uint8_t* block, std::uint32_t fileNumber, std::uint8_t* out) {
  return scanner_.MakeXaSector(block, fileNumber, out);
}

std::FILE* QM_CALL ImageBuilder::OpenSource(const char* path) {
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr || bufferedSource_ != nullptr) return file;
  if (!sourceBuffer_) sourceBuffer_.reset(new (std::nothrow) char[kSourceBufferBytes]);
  if (sourceBuffer_ && std::setvbuf(file, sourceBuffer_.get(), _IOFBF, kSourceBufferBytes) == 0)
    bufferedSource_ = file;
  return file;
}

void QM_CALL ImageBuilder::CloseSource(std::FILE* file) {
  if (file == nullptr) return;
  if (file == bufferedSource_) bufferedSource_ = nullptr;
  std::fclose(file);
}

void* VcdImageBuilderFactory() { return ImageBuilder::Factory(); }

}  // namespace qm
