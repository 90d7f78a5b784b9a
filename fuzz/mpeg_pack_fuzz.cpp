// The MPEG pack scanner over any 2324 bytes: the packet walk must stay inside the pack
// whatever its length fields say.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/control.h"
#include "vcd/mpeg_packet_scanner.h"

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
  delete[] pack;
  return 0;
}
