// Authoring of a DVD-Video VIDEO_TS folder from DVD program streams, one title per stream.
//
// Each title arrives as an MPEG-2 program stream in 2048-byte packs whose video opens every
// GOP with a navigation pack (a system header, then the PCI and DSI packets of private
// stream 2), as FFmpeg's "dvd" muxer makes it. The writer stores the packs once, into the
// title set's VTS_nn_m.VOB files (split below 1 GiB), fills every navigation pack's PCI and
// DSI in place when its title ends (VOBU start, end and next addresses, the cell's elapsed
// time, the seamless-playback fields), and writes the IFO and BUP files when the folder is
// finished: the VMG with a First Play PGC jumping to title 1 and the title search pointer
// table; one title set per standard and aspect; in each, a PGC per title with its programs
// (chapters) and cells, the cell playback and position tables, the cell address table, the
// VOBU address map and the time map.
//
// A road above the package, like the converter: it uses nothing of the package or the
// platform, and prints nothing.
#ifndef QM_AUTHOR_AUTHORING_H
#define QM_AUTHOR_AUTHORING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::author {

enum class Standard { Pal, Ntsc };          // 720x576 at 25 fps, 720x480 at 29.97 fps
enum class Aspect { FourByThree, SixteenByNine };
enum class AudioCoding { Ac3, Mpeg1Layer2 };

struct AudioStream {
  AudioCoding coding = AudioCoding::Ac3;
  int channels = 2;
  int sampleRate = 48000;
  std::string language;  // two ISO 639 letters, or empty
};

struct TitleFormat {
  Standard standard = Standard::Pal;
  Aspect aspect = Aspect::FourByThree;
  int width = 720, height = 576;
  std::vector<AudioStream> audio;  // in stream order: AC-3 0x80.., MPEG audio 0xC0..
};

// Writes one VIDEO_TS folder. Calls go in order: for each title BeginTitle, Write as often as
// the stream comes, EndTitle; then Finish. A call that fails sets *error and the writer takes
// no further call but Abandon.
class VideoTsWriter {
 public:
  virtual ~VideoTsWriter() = default;

  // Starts a title of `format`; its title set is the one of that standard and aspect.
  virtual bool BeginTitle(const TitleFormat& format, std::string* error) = 0;
  // The title's program stream, in pieces of any size.
  virtual bool Write(const std::uint8_t* bytes, std::size_t count, std::string* error) = 0;
  // Ends the title. `chapterStarts` are the chapters' start times in seconds of the title's
  // play time, ascending, the first 0; empty means one chapter. A chapter starts at the
  // VOBU at or before its time (the converter closes a GOP there). Refused when the packs
  // hold an audio stream the format does not list with that coding (AC-3 0x80+n must be
  // audio[n] as Ac3, MPEG 0xC0+n audio[n] as Mpeg1Layer2): the IFOs describe the format.
  // The stream must open with a navigation pack; a GOP without one belongs to the VOBU
  // before it (as the muxer makes GOPs closer than 0.4 s).
  virtual bool EndTitle(const std::vector<double>& chapterStarts, std::string* error) = 0;
  // Writes the IFO and BUP files. The folder is then complete.
  virtual bool Finish(std::string* error) = 0;
  // Removes what the writer made (the VIDEO_TS folder and its files).
  virtual void Abandon() = 0;

  // The bytes of VOB files written so far (for progress and disk-use reports).
  virtual std::uint64_t BytesWritten() const = 0;
};

// Makes `parent`/VIDEO_TS, which must not exist yet (it is created exclusively), and a writer
// for it. Null, with *error set, when the folder cannot be made.
std::unique_ptr<VideoTsWriter> CreateVideoTsWriter(const std::string& parent, std::string* error);

}  // namespace qm::author

#endif
