// A source past 2 GiB on 32-bit Windows, where a long is 32 bits: the builder measures it
// (a 64-bit stream position) and refuses the track by its size, telling the sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "package/classes.h"
#include "vcd/vcd_image_builder.h"

namespace {

namespace fs = std::filesystem;

TEST(LargeSource, AFileOfThreeGibibytesIsMeasuredAndRefusedByItsSize) {
  std::string folder = (fs::temp_directory_path() / "qm_large_source_XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "\\big.mpg";
  constexpr long long kBytes = 3LL << 30;
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");  // sparse: one byte at the end
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(_fseeki64(file, kBytes - 1, SEEK_SET), 0);
    ASSERT_EQ(std::fputc(0, file), 0);
    ASSERT_EQ(std::fclose(file), 0);
  }
  auto* builder = static_cast<qm::VcdImageBuilder*>(qm::VcdImageBuilderFactory());
  ASSERT_NE(builder, nullptr);
  std::uint32_t sectors = 0;
  EXPECT_EQ(builder->AddMpegFile(path.c_str(), &sectors), 0u);  // longer than a disc
  EXPECT_EQ(sectors, static_cast<std::uint32_t>(kBytes / 2324));
  builder->Release();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
