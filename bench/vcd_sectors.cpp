// Per-block kernels of the Video-CD track writer over real pack data (ffmpeg streams made at
// start): building CD-XA sectors and finding the scan points of the packs. Bytes processed
// are source pack bytes; a plain copy of the same packs is the reference. Allocations made
// while a kernel runs are counted and reported per block (they must be zero).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "package/classes.h"
#include "vcd/mpeg_packet_scanner.h"
#include "vcd/scan_points.h"
#include "vcd/vcd_image_builder.h"

namespace {

std::atomic<std::size_t> allocations{0};

constexpr std::size_t kPack = qm::kPackBytes;

// Ten seconds of each kind of stream, concatenated: about 1,200 packs.
const std::vector<std::uint8_t>& Packs() {
  static const std::vector<std::uint8_t> packs = [] {
    std::vector<std::uint8_t> all;
    const auto dir = std::filesystem::temp_directory_path() / ("qm_vcd_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* const targets[][2] = {{"ntsc-vcd", "size=352x240:rate=29.97"}, {"pal-svcd", "size=480x576:rate=25"}};
    for (const auto& target : targets) {
      const std::string path = (dir / (std::string(target[0]) + ".mpg")).string();
      const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=10:") +
                                  target[1] + " -f lavfi -i sine=duration=10 -target " + target[0] + " '" + path +
                                  "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) continue;
      std::ifstream in(path, std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(dir);
    all.resize(all.size() / kPack * kPack);
    return all;
  }();
  return packs;
}

bool HavePacks(benchmark::State& state) {
  if (!Packs().empty()) return true;
  state.SkipWithError("ffmpeg could not make the pack data");
  return false;
}

// Runs `pass` (one pass over every pack) once untimed to count its allocations, then timed.
template <class Pass>
void Measure(benchmark::State& state, Pass pass) {
  const std::size_t blocks = Packs().size() / kPack;
  const std::size_t before = allocations.load();
  pass();
  const std::size_t made = allocations.load() - before;
  for (auto _ : state) pass();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Packs().size()));
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["allocs/block"] = static_cast<double>(made) / static_cast<double>(blocks);
}

void BM_CopyPacks(benchmark::State& state) {
  if (!HavePacks(state)) return;
  const std::vector<std::uint8_t>& packs = Packs();
  std::uint8_t out[8][qm::kXaSectorBytes];
  Measure(state, [&] {
    for (std::size_t at = 0, n = 0; at < packs.size(); at += kPack, ++n) {
      std::memcpy(out[n % 8] + qm::kXaSubheaderBytes, packs.data() + at, kPack);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_CopyPacks);

// Through the builder's slot, as the track writer calls it, eight sectors per group.
void BM_MakeXaSector(benchmark::State& state) {
  if (!HavePacks(state)) return;
  const std::vector<std::uint8_t>& packs = Packs();
  auto* builder = static_cast<qm::VcdImageBuilder*>(qm::VcdImageBuilderFactory());
  std::uint8_t out[8][qm::kXaSectorBytes];
  Measure(state, [&] {
    for (std::size_t at = 0, n = 0; at < packs.size(); at += kPack, ++n) {
      builder->MakeXaSector(packs.data() + at, 1, out[n % 8]);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  });
  builder->Release();
}
BENCHMARK(BM_MakeXaSector);

// The scan-point pass: every pack walked for the I-pictures and time stamps of its video.
// Its allocations are the per-track list of entry pictures, a few a second of video.
void BM_PictureScan(benchmark::State& state) {
  if (!HavePacks(state)) return;
  const std::vector<std::uint8_t>& packs = Packs();
  std::size_t found = 0;
  Measure(state, [&] {
    qm::vcd::PictureScanner scanner;
    for (std::size_t at = 0, n = 0; at < packs.size(); at += kPack, ++n) {
      scanner.AddBlock(packs.data() + at, static_cast<std::uint32_t>(n));
    }
    found = qm::vcd::ChooseScanBlocks(scanner.Finish()).size();
    benchmark::DoNotOptimize(found);
  });
  state.counters["points"] = static_cast<double>(found);
}
BENCHMARK(BM_PictureScan);

}  // namespace

// Counting replacements of the global allocation functions. GCC pairs the inlined delete
// with the library's new and warns about malloc/free, which is what this pair uses.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
