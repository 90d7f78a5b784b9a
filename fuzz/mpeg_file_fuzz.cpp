// The image builder's look at a whole MPEG file: DetectMpegKind's packet walk over every
// pack, and AddMpegFile's sizing of the track, whatever the file holds.
#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_file.h"
#include "package/classes.h"
#include "platform/control.h"
#include "vcd/vcd_image_builder.h"

namespace {

int SilentBox(void*, void*, const char*, const char*, std::uint32_t) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (qm_set_message_sink(SilentBox, nullptr), true);
  static const qm::fuzz::ScratchFile file(".mpg");
  (void)silenced;
  if (!file.Hold(data, size)) return 0;
  auto* builder = static_cast<qm::VcdImageBuilder*>(qm::VcdImageBuilderFactory());
  if (builder == nullptr) return 0;
  builder->DetectMpegKind(file.Path());
  std::uint32_t sectors = 0;
  builder->AddMpegFile(file.Path(), &sectors);
  builder->Release();
  return 0;
}
