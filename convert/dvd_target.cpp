#include "convert/dvd_target.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "convert/dvd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace qm::convert {
namespace {

constexpr std::int64_t kVideoMaxRate = 9800000;
constexpr int kVideoBuffer = 224 * 1024 * 8;  // 1,835,008 bits
// The stream's own rate (pack headers included) that the muxer announces and keeps under.
constexpr std::int64_t kMuxRate = 10080000;
// The first packs' clock: the first pictures are decoded half a second after the stream
// starts, as ffmpeg's DVD targets have it.
constexpr std::int64_t kPreloadMicroseconds = 500000;

// Of the medium, kept back: the file system's structures and the IFO and BUP files take a
// few megabytes; the rest of the margin is for the encoder's rate control, which meets its
// average only over a while.
constexpr std::uint64_t kReservedBytes = 16ULL << 20;
constexpr double kUsedShare = 0.98;
// A 2048-byte pack carries at most 2048 − 14 (pack header) − 9..18 (PES header) bytes; the
// navigation packs (two a VOBU of about half a second) add their own.
constexpr double kPackOverhead = 1.035;
constexpr std::int64_t kNavigationRate = 2 * 2048 * 8 * 2;

double StreamBitsPerSecond(std::int64_t videoBitRate) {
  return static_cast<double>(videoBitRate + kDvdAudioBitRate + kNavigationRate) * kPackOverhead;
}

}  // namespace

bool WideFrameFor(double displayAspect) {
  if (!(displayAspect > 0)) return false;
  // Nearer by ratio: above the geometric mean of 4:3 and 16:9.
  return displayAspect > std::sqrt(4.0 / 3.0 * 16.0 / 9.0);
}

DvdBitRatePlan PlanDvdBitRate(double seconds, std::uint64_t capacityBytes) {
  DvdBitRatePlan plan;
  const double usable = std::max(0.0, static_cast<double>(capacityBytes) * kUsedShare - kReservedBytes);
  plan.longestSeconds = usable * 8 / StreamBitsPerSecond(kDvdVideoFloor);
  if (seconds <= 0) seconds = 1;
  const double room = usable * 8 / seconds / kPackOverhead - kDvdAudioBitRate - kNavigationRate;
  plan.videoBitRate = std::clamp<std::int64_t>(static_cast<std::int64_t>(room), kDvdVideoFloor, kDvdVideoCeiling);
  plan.fits = room >= kDvdVideoFloor;
  return plan;
}

std::uint64_t DvdStreamBytes(double seconds, std::int64_t videoBitRate) {
  // The rate control's drift over a short title, and the stream's start and end.
  return static_cast<std::uint64_t>(std::ceil((seconds + 1) * StreamBitsPerSecond(videoBitRate) / 8 * 1.05)) +
         (1U << 20);
}

namespace dvd {

double FrameAspect(const Target& target) { return target.wide ? 16.0 / 9.0 : 4.0 / 3.0; }

void SetVideo(AVCodecContext* video, const Target& target) {
  video->gop_size = target.standard == TvStandard::Pal ? 15 : 18;
  video->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  // The encoder closes GOPs only where it is told to (at the GOP size and the chapters), not
  // at the scene changes it would find itself.
  av_opt_set_int(video->priv_data, "sc_threshold", 1000000000, 0);
  video->bit_rate = target.videoBitRate > 0 ? target.videoBitRate : kDvdVideoCeiling;
  video->rc_min_rate = 0;
  video->rc_max_rate = kVideoMaxRate;
  video->rc_buffer_size = kVideoBuffer;
}

void SetAudio(AVCodecContext* audio) { audio->bit_rate = kDvdAudioBitRate; }

void SetMuxer(AVDictionary** options) {
  av_dict_set_int(options, "muxrate", kMuxRate, 0);
  av_dict_set_int(options, "preload", kPreloadMicroseconds, 0);
}

std::set<std::int64_t> KeyPictures(const Target& target, double rate, std::int64_t pictures) {
  // The chapters' first pictures: each the one shown at its time, which starts there or just
  // before (a chapter starts at the VOBU at or before its time).
  std::set<std::int64_t> chapters{0};
  for (double seconds : target.keyTimes) {
    const auto picture = static_cast<std::int64_t>(std::floor(seconds * rate + 1e-6));
    if (picture > 0 && picture < pictures) chapters.insert(picture);
  }
  // Between them, GOPs of even length: short enough that the encoder never closes one of its
  // own first (it does after 13 pictures of PAL, 16 of NTSC), and, where the chapters are two
  // seconds apart or more, at least 0.4 s long, since the muxer starts no VOBU at a GOP
  // sooner after the last one, and a chapter's GOP must start one.
  const std::int64_t longest = target.standard == TvStandard::Pal ? 12 : 15;
  std::set<std::int64_t> starts;
  for (auto at = chapters.begin(); at != chapters.end(); ++at) {
    const std::int64_t first = *at;
    const std::int64_t length = (std::next(at) == chapters.end() ? pictures : *std::next(at)) - first;
    const std::int64_t gops = std::max<std::int64_t>(1, (length + longest - 1) / longest);
    for (std::int64_t k = 0; k < gops; ++k) starts.insert(first + k * length / gops);
  }
  return starts;
}

}  // namespace dvd
}  // namespace qm::convert
