// The DVD image's default file lies beside the program, whose path the system gives with
// backslashes, whatever the current folder is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/classes.h"
#include "bridge/dvd_image_builder.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsDvdImage, WithoutAPathTheStructuresGoIntoTheImageBesideTheProgram) {
  const std::string program = _pgmptr;
  const fs::path image = fs::path(program.substr(0, program.find_last_of('\\') + 1)) / "h.udf";
  ASSERT_FALSE(fs::exists(image)) << image;
  std::ofstream(image, std::ios::binary).write(std::vector<char>(300 * 2048).data(), 300 * 2048);

  // Elsewhere as the current folder, so that a path relative to it is not the same file.
  std::string elsewhere = (fs::temp_directory_path() / "qm_dvd_cwd_XXXXXX").string();
  ASSERT_NE(mkdtemp(elsewhere.data()), nullptr);
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);

  auto* builder = static_cast<qm::DvdImageBuilder*>(qm::DvdImageBuilderFactory());
  ASSERT_NE(builder, nullptr);
  EXPECT_TRUE(builder->StartImage("QMTEST"));
  EXPECT_TRUE(builder->Layout());
  EXPECT_TRUE(builder->WriteIsoStructures());
  builder->Release();

  fs::current_path(before);
  std::ifstream in(image, std::ios::binary);
  std::vector<char> descriptor(2048);
  in.seekg(16 * 2048);
  in.read(descriptor.data(), 2048);
  EXPECT_EQ(std::string(descriptor.data() + 1, 5), "CD001");  // ECMA-119 8.4.2
  EXPECT_FALSE(fs::exists(fs::path(elsewhere) / "h.udf"));
  in.close();
  std::error_code ignored;
  fs::remove(image, ignored);
  fs::remove_all(elsewhere, ignored);
}

}  // namespace
