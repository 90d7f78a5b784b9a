// The MPEG pack scanner, the time-stamp reader and the picture scanner of the scan points over
// any 2324 bytes: the packet walks must stay inside the pack whatever its length fields say.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/control.h"
#include "vcd/mpeg_packet_scanner.h"
#include "vcd/scan_points.h"
#include "vcd/track_video.h"

namespace {

int SilentBox(void*, void*, const char*, const char*, std::uint32_t) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (qm_set_message_sink(SilentBox, nullptr), true);
  (void)silenced;
  // Exactly one pack, on the heap, so that a read past its end is caught.
  auto* pack = new std::uint8_t[2324]();
  std::memcpy(pack, data, size < 2324 ? size : 2324);
  std::uint8_t sector[2332];
  qm::MpegPacketScanner scanner;
  scanner.MakeXaSector(pack, 1, sector);
  qm::PacketFlags flags{};
  scanner.DetectStreamKind(pack, &flags);
  qm::MpegPacketScanner::ClassifyBlock(pack);
  // The block classification and the time-stamp reader go past a pack header: give every
  // input one, so that they walk its packets.
  const std::uint8_t packHeader[4] = {0x00, 0x00, 0x01, 0xBA};
  std::memcpy(pack, packHeader, sizeof packHeader);
  qm::MpegPacketScanner::ClassifyBlock(pack);
  qm::vcd::ReadBlockVideo(pack);
  // Twice in a row, so that start codes and headers run on from one block into the next.
  qm::vcd::PictureScanner pictures;
  pictures.AddBlock(pack, 0);
  pictures.AddBlock(pack, 1);
  qm::vcd::ChooseScanBlocks(pictures.Finish());
  delete[] pack;
  return 0;
}
