// A DVD-Video folder made at test time: two titles (the first with two chapters), each a few
// seconds of PAL video from ffmpeg -target pal-dvd, authored by dvdauthor.
#ifndef QM_TESTS_SUPPORT_DVD_VIDEO_H
#define QM_TESTS_SUPPORT_DVD_VIDEO_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::testing {

// The path of the VIDEO_TS folder; made once per process into a folder of its own, removed
// with the process. Empty when ffmpeg or dvdauthor fails or is missing.
std::string MakeDvdVideo(double secondsPerTitle = 2.0);

// (path on the disc, source path) for every entry of a DVD-Video in DVD-Video order:
// "AUDIO_TS\", "VIDEO_TS\", VIDEO_TS.IFO, .VOB, .BUP, then each title set's IFO, VOBs, BUP.
std::vector<std::pair<std::string, std::string>> DvdVideoEntries(const std::string& videoTs);

// isoinfo -l of an image: for every entry of every directory, "/DIR/NAME" → (extent, size).
std::map<std::string, std::pair<long, long>> IsoListing(const std::string& image);

}  // namespace qm::testing

#endif
