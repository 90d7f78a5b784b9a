// DVD-Video folders made at test time with ffmpeg (-target pal-dvd / ntsc-dvd), spumux and
// dvdauthor, and what independent readers find in a disc image of one.
#ifndef QM_TESTS_SUPPORT_DVD_VIDEO_H
#define QM_TESTS_SUPPORT_DVD_VIDEO_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::testing {

// Two titles (the first with two chapters), each a few seconds of PAL video, no menus.
// The path of the VIDEO_TS folder; made once per process into a folder of its own, removed
// with the process. Empty when ffmpeg or dvdauthor fails or is missing.
std::string MakeDvdVideo(double secondsPerTitle = 2.0);

// A DVD-Video as discs are authored: menus, many title sets, several audio and subtitle
// streams, title VOBs in parts.
struct DvdVideoRecipe {
  std::string name;  // names the folder it is made in; one recipe a name
  bool ntsc = false;
  int titleSets = 1;
  int titlesPerSet = 1;
  bool vmgMenu = false;        // VIDEO_TS.VOB: a menu whose one button starts title 1
  bool titleSetMenus = false;  // VTS_nn_0.VOB: the same menu in every title set
  int audioStreams = 1;        // AC-3, each its own language
  int subtitleStreams = 0;     // subpictures muxed by spumux, each its own language
  // The title VOBs of every set in that many files (VTS_nn_1.VOB, VTS_nn_2.VOB, ...), cut at
  // navigation packs as dvdauthor cuts a title set's VOBs at 1 GiB.
  int titleVobParts = 1;
  double seconds = 1.0;  // each title, two chapters
};

// The path of the recipe's VIDEO_TS folder, made once per process and name into a folder of
// its own, removed with the process. Empty when a tool fails or is missing.
std::string MakeDvdVideo(const DvdVideoRecipe& recipe);

// (path on the disc, source path) for every entry of a DVD-Video in DVD-Video order:
// "AUDIO_TS\", "VIDEO_TS\", VIDEO_TS.IFO, .VOB, .BUP, then each title set's IFO, VOBs, BUP.
std::vector<std::pair<std::string, std::string>> DvdVideoEntries(const std::string& videoTs);

// isoinfo -l of an image: for every entry of every directory, "/DIR/NAME" → (extent, size).
std::map<std::string, std::pair<long, long>> IsoListing(const std::string& image);

// Every address the IFOs of a recorded DVD-Video give (DVD-Video Part 3: VMGI_MAT, TT_SRPT,
// VTSI_MAT), read from the IFOs in `image` at the extents of `listing` ("/VIDEO_TS/NAME" →
// (first sector, bytes)), checked against where `listing` puts the files: each title set
// after VIDEO_TS.IFO, its menu VOB, title VOBs (the parts back to back) and backup after its
// IFO, and each set ending where its backup ends. One line for each address that does not
// hold; empty when all do.
std::string IfoAddressFaults(const std::string& image, const std::map<std::string, std::pair<long, long>>& listing);

}  // namespace qm::testing

#endif
