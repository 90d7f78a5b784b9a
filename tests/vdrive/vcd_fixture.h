// A Video-CD image made at test time by independent tools: an MPEG-1 stream from ffmpeg
// (-target ntsc-vcd), laid out by vcdimager as .bin/.cue. Its raw sectors are the
// reference for sync, header, sub-header, EDC and ECC.
#ifndef QM_TESTS_RECORDER_VCD_FIXTURE_H
#define QM_TESTS_RECORDER_VCD_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vdrive/mmc.h"

namespace mmc {

struct VcdImage {
  TempDir dir;
  std::vector<uint8_t> bin;  // raw sectors, sector i = disc block i
  std::string error;

  size_t Sectors() const { return bin.size() / 2352; }
  const uint8_t* Sector(size_t i) const { return bin.data() + i * 2352; }
};

// Made once per test program.
inline const VcdImage& Vcd() {
  static std::unique_ptr<VcdImage> image = [] {
    auto made = std::make_unique<VcdImage>();
    std::string mpg = made->dir.File("in.mpg");
    int status = 0;
    std::string log = RunTool(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=2:size=352x240:rate=29.97"
        " -f lavfi -i sine=duration=2 -target ntsc-vcd '" +
            mpg + "'",
        &status);
    if (status != 0) {
      made->error = "ffmpeg failed: " + log;
      return made;
    }
    std::string bin = made->dir.File("vcd.bin"), cue = made->dir.File("vcd.cue");
    log = RunTool("vcdimager -q -t vcd2 -c '" + cue + "' -b '" + bin + "' '" + mpg + "'", &status);
    if (status != 0) {
      made->error = "vcdimager failed: " + log;
      return made;
    }
    made->bin = ReadFile(bin);
    return made;
  }();
  return *image;
}

}  // namespace mmc

#endif
