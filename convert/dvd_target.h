// The DVD-Video target's settings, inside the converter: its muxer, its packs and its
// encoders' figures.
#ifndef QM_CONVERT_DVD_TARGET_H
#define QM_CONVERT_DVD_TARGET_H

#include <cstdint>
#include <set>

#include "convert/converter.h"

struct AVCodecContext;
struct AVDictionary;

namespace qm::convert::dvd {

constexpr const char* kMuxer = "dvd";
constexpr int kPackBytes = 2048;
constexpr int kAudioRate = 48000;

// The shape the frame is shown in: 16:9 or 4:3.
double FrameAspect(const Target& target);
// MPEG-2 at the target's rate within the DVD's limits: GOPs of 15 (PAL) or 18 (NTSC)
// pictures at most, closed; 9.8 Mbit/s at most from a 224 KiB buffer.
void SetVideo(AVCodecContext* video, const Target& target);
void SetAudio(AVCodecContext* audio);
// The muxer's options: 10.08 Mbit/s, the first packs' preload.
void SetMuxer(AVDictionary** options);
// The pictures (numbered from 0 at `rate` frames a second, `pictures` of them) that start
// a closed GOP: one at each of the target's key times, and as many between as keep the
// GOPs within the standard's length.
std::set<std::int64_t> KeyPictures(const Target& target, double rate, std::int64_t pictures);

}  // namespace qm::convert::dvd

#endif
