// The DVD road's disc paths over any text: each line of the input is a path on the disc
// ("VIDEO_TS\VTS_01_1.VOB", a trailing backslash for a directory), given to the ISO 9660
// side (DvdImageBuilder::AddFile, whose linking gives every name its unique 8.3 short name,
// then Layout) and to the UDF side (DvdImageProducer::AddPath); the first line is the
// volume label. Every file's source is one small file of the fuzzer's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dvdjob/dvd_image_producer.h"
#include "fuzz/scratch_file.h"
#include "package/classes.h"
#include "platform/control.h"
#include "bridge/dvd_image_builder.h"

namespace {

int SilentBox(void*, void*, const char*, const char*, std::uint32_t) { return 1; }

constexpr std::size_t kMaxLines = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (qm_set_message_sink(SilentBox, nullptr), true);
  static const qm::fuzz::ScratchFile source(".vob");
  static const bool filled = source.Hold(reinterpret_cast<const std::uint8_t*>("DVD"), 3);
  (void)silenced;
  (void)filled;
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size && lines.size() <= kMaxLines; ++i) {
    if (data[i] == '\n') lines.emplace_back();
    else if (data[i] != 0) lines.back().push_back(static_cast<char>(data[i]));
  }

  auto* iso = static_cast<qm::DvdImageBuilder*>(qm::DvdImageBuilderFactory());
  if (iso == nullptr) return 0;
  iso->StartImage(lines[0].c_str());
  qm::DvdImageProducer udf;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    iso->AddFile(lines[i].c_str(), source.Path());
    udf.AddPath(udf.Root(), lines[i].c_str(), source.Path());
  }
  iso->Layout();
  iso->Release();
  return 0;
}
