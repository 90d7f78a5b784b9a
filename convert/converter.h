// Conversion of any video FFmpeg's libraries can read into a stream a Video-CD or a Super
// Video-CD carries: an MPEG program stream in 2324-byte packs, of the standard's picture
// size, frame rate, bit rates and audio. A road above the package: qmburn converts with it
// and then records what it made, so the package's classes stay as they are.
//
// Video-CD: MPEG-1 video 352x288 at 25 fps (PAL) or 352x240 at 29.97 fps (NTSC), constant
// 1,150 kbit/s with a 40 KiB video buffer; MPEG-1 Layer II audio, 44.1 kHz stereo, 224 kbit/s.
// Super Video-CD: MPEG-2 video 480x576 or 480x480 with scan-information user data in every
// I-picture, at most 2,600 kbit/s with the audio; the same audio.
//
// The picture keeps its shape: the source's sample aspect ratio and rotation are honoured, and
// what does not fill the frame's 4:3 is black bars (pillarbox or letterbox), never a stretch.
// Frame rates are met by dropping or repeating pictures on the output's time base, so the
// stream lasts as long as the source, within one frame. Audio is mixed down to stereo and
// resampled; a source without audio gets silence. A source without video is refused.
//
// DVD-Video (convert/dvd.h): MPEG-2 video 720x576 at 25 fps or 720x480 at 29.97 fps, shown
// 4:3 or 16:9, in closed GOPs; AC-3 audio, 48 kHz stereo; 2048-byte packs from the "dvd"
// muxer, a navigation pack opening each GOP.
#ifndef QM_CONVERT_CONVERTER_H
#define QM_CONVERT_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm::convert {

enum class DiscKind { VideoCd, SuperVideoCd, DvdVideo };
enum class TvStandard { Pal, Ntsc };

// What a source holds, as its container says.
struct SourceFacts {
  bool hasVideo = false;  // a moving picture: a still cover picture does not count
  bool hasAudio = false;
  double seconds = 0;     // the container's duration (0 when it gives none)
  double frameRate = 0;   // the video's frames a second (0 when unknown)
  int width = 0, height = 0;
  double displayAspect = 0;       // width to height as shown (pixel shape, rotation); 0 unknown
  std::vector<double> chapters;   // the container's chapters' starts, in seconds of play
};

// Reads the container of `path`. False, with FFmpeg's reason, when it cannot be read.
bool Probe(const std::string& path, SourceFacts* facts, std::string* error);

// The standard a frame rate belongs to: 25 or 50 frames a second are PAL, any other NTSC.
TvStandard StandardForRate(double frameRate);

// The picture a disc of `kind` and `standard` carries.
struct PictureFormat {
  int width, height;
  int rateNumerator, rateDenominator;  // frames a second
};
PictureFormat PictureFor(DiscKind kind, TvStandard standard);

struct Target {
  DiscKind kind = DiscKind::VideoCd;
  TvStandard standard = TvStandard::Pal;
  // A shorter source is padded (its last picture held, silence) to this length: a CD track
  // is at least 4 seconds long.
  double minimumSeconds = 4.0;
  // DVD-Video only: a 16:9 frame (else 4:3), the video's average bit rate, and the times
  // (seconds) where a closed GOP is to start, so that a chapter starts at a VOBU.
  bool wide = false;
  std::int64_t videoBitRate = 0;
  std::vector<double> keyTimes;
};

// The seconds a converted stream of a source lasting `seconds` plays.
double ConvertedSeconds(double seconds, const Target& target);
// The 2324-byte packs a second of a converted stream takes at most: a Video-CD's 75; a
// Super Video-CD's combined rate in packs.
double PacksPerSecond(DiscKind kind);
// The 2324-byte packs a converted stream of `seconds` takes at most.
std::uint64_t PacksFor(double seconds, DiscKind kind);

// Where the stream goes, in order; false stops the conversion as failed.
using ByteSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;
// After each picture: the seconds of the stream made so far, of `total`. False stops it.
using ProgressSink = std::function<bool(double done, double total)>;

enum class Outcome { Done, Stopped, Failed };

// Converts `source` into the stream `target` describes, handing it to `out` as it is made.
// Failed sets *error; Stopped is the progress sink's asking. Either way what `out` took is
// no stream to keep. Nothing is printed: FFmpeg's own log is silenced while it runs.
Outcome Convert(const std::string& source, const Target& target, const ByteSink& out, const ProgressSink& progress,
                std::string* error);

}  // namespace qm::convert

#endif
