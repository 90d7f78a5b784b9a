// Runs a libFuzzer entry point without libFuzzer: over the files named on the command line,
// or with --random N over N pseudo-random inputs from a fixed seed (the same every run).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int RunRandom(unsigned long count) {
  std::mt19937 random(20261220);
  std::vector<std::uint8_t> input;
  for (unsigned long i = 0; i < count; ++i) {
    input.resize(random() % 4096);
    // Mostly small values, so that lengths and codes in the input stay in range often.
    for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 8);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%lu random inputs run\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--random") == 0) return RunRandom(std::strtoul(argv[2], nullptr, 10));
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
