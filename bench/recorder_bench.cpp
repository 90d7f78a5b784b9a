// Throughput of the virtual recorder: sectors recorded (WRITE(10) through the device
// contract into the state file, EDC/ECC included) and exported (.bin, .iso), the ECMA-130
// sector kernels, with the process's peak memory. Peers measured in the same run: plain
// file writes of the same bytes, and vcdimager building a Video-CD image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vdrive/ecma130.h"
#include "vdrive/virtual_recorder.h"

namespace {

using qm::vdrive::Medium;
using qm::vdrive::NewDisc;
using qm::vdrive::VirtualRecorder;

std::filesystem::path Scratch() {
  static std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("qm-recorder-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("qm-recorder-bench-" + std::to_string(getpid())), ignored);
    });
    return path;
  }();
  return dir;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

bool Run(VirtualRecorder& r, std::vector<uint8_t> cdb, uint8_t direction, void* data, uint32_t length) {
  qm_scsi_command command{};
  command.cdb = cdb.data();
  command.cdb_length = static_cast<uint8_t>(cdb.size());
  command.direction = direction;
  command.data = data;
  command.data_length = length;
  qm_scsi_outcome outcome{};
  qm_device* device = r.Device();
  return device->ops->execute(device, &command, &outcome) == 0 && outcome.status == QM_STATUS_GOOD;
}

// MODE SELECT(10) of the write parameters page: track-at-once, Mode 2 blocks of 2332 bytes.
bool UseMixedMode2(VirtualRecorder& r) {
  std::vector<uint8_t> list(60, 0);
  uint8_t* page = list.data() + 8;
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0x01;
  page[3] = 0x04;
  page[4] = 13;
  page[8] = 0x20;
  return Run(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, QM_DATA_OUT, list.data(), 60);
}

bool Write(VirtualRecorder& r, uint32_t lba, uint16_t count, std::vector<uint8_t>& data) {
  std::vector<uint8_t> cdb = {0x2A,         0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
                              uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
  return Run(r, cdb, QM_DATA_OUT, data.data(), static_cast<uint32_t>(data.size()));
}

std::vector<uint8_t> Mode2Blocks(uint32_t count) {
  std::vector<uint8_t> data(size_t(count) * 2332);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  for (uint32_t b = 0; b < count; ++b) {
    uint8_t* sub = data.data() + size_t(b) * 2332;
    sub[0] = sub[4] = 1;
    sub[1] = sub[5] = 1;
    sub[2] = sub[6] = b % 4 ? 0x62 : 0x08;  // mostly Form 2 video, some Form 1
    sub[3] = sub[7] = 0x0F;
  }
  return data;
}

// A CD-R recorded track-at-once with `sectors` Mode 2 blocks in 27-block writes.
bool RecordCd(VirtualRecorder& r, uint32_t sectors, std::vector<uint8_t>& run) {
  if (!UseMixedMode2(r)) return false;
  for (uint32_t done = 0; done < sectors; done += 27)
    if (!Write(r, done, 27, run)) return false;
  return Run(r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, QM_DATA_NONE, nullptr, 0);
}

void Counters(benchmark::State& state, uint64_t sectors, uint64_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(sectors));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["sectors/s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
  state.counters["peakRSS_MB"] = PeakMegabytes();
}

void RecordCdTrackAtOnce(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0)) / 27 * 27;
  std::vector<uint8_t> run = Mode2Blocks(27);
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    VirtualRecorder recorder;
    std::string path = (Scratch() / "record-cd.qmvr").string();
    std::filesystem::remove(path);
    if (!recorder.CreateState(path, NewDisc(Medium::CdR))) state.SkipWithError("cannot create the disc");
    state.ResumeTiming();
    if (!RecordCd(recorder, sectors, run)) state.SkipWithError("recording failed");
    total += sectors;
  }
  Counters(state, total, total * 2332);
}
BENCHMARK(RecordCdTrackAtOnce)->Arg(27 * 1000)->Arg(27 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordDvdOverwritable(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> chunk(32 * 2048, 0x5A);
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    VirtualRecorder recorder;
    std::string path = (Scratch() / "record-dvd.qmvr").string();
    std::filesystem::remove(path);
    if (!recorder.CreateState(path, NewDisc(Medium::DvdPlusRw))) state.SkipWithError("cannot create the disc");
    state.ResumeTiming();
    // Far out on the disc: the recorder's memory does not grow with the address.
    for (uint32_t done = 0; done < sectors; done += 32)
      if (!Write(recorder, 2000000 + done - sectors, 32, chunk)) state.SkipWithError("recording failed");
    total += sectors;
  }
  Counters(state, total, total * 2048);
}
BENCHMARK(RecordDvdOverwritable)->Arg(32 * 1000)->Arg(32 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same bytes written to a file with plain writes.
void PlainFileWrite(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0)) / 27 * 27;
  std::vector<uint8_t> run = Mode2Blocks(27);
  uint64_t total = 0;
  for (auto _ : state) {
    std::string path = (Scratch() / "plain.bin").string();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint32_t done = 0; done < sectors; done += 27)
      if (write(fd, run.data(), run.size()) != ssize_t(run.size())) state.SkipWithError("write failed");
    close(fd);
    total += sectors;
  }
  Counters(state, total, total * 2332);
}
BENCHMARK(PlainFileWrite)->Arg(27 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new disc recorded and exported: the export names the image kept while recording.
void RecordAndExportCue(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0)) / 27 * 27;
  std::vector<uint8_t> run = Mode2Blocks(27);
  std::string path = (Scratch() / "record-export.qmvr").string();
  std::string bin = (Scratch() / "record-export.bin").string(), cue = (Scratch() / "record-export.cue").string();
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    std::filesystem::remove(bin);
    VirtualRecorder recorder;
    if (!recorder.CreateState(path, NewDisc(Medium::CdR))) state.SkipWithError("cannot create the disc");
    state.ResumeTiming();
    if (!RecordCd(recorder, sectors, run) || !recorder.ExportCue(bin, cue)) state.SkipWithError("failed");
    total += sectors + 2;
  }
  Counters(state, total, total * 2352);
}
BENCHMARK(RecordAndExportCue)->Arg(27 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Later exports copy the recorded sectors from the state file.
void ExportCueBin(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0)) / 27 * 27;
  std::vector<uint8_t> run = Mode2Blocks(27);
  VirtualRecorder recorder;
  std::string bin = (Scratch() / "export.bin").string(), cue = (Scratch() / "export.cue").string();
  if (!recorder.Load(NewDisc(Medium::CdR)) || !RecordCd(recorder, sectors, run) || !recorder.ExportCue(bin, cue))
    state.SkipWithError("recording failed");
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(bin);
    state.ResumeTiming();
    if (!recorder.ExportCue(bin, cue)) state.SkipWithError("export failed");
    total += sectors + 2;
  }
  Counters(state, total, total * 2352);
}
BENCHMARK(ExportCueBin)->Arg(27 * 1000)->Arg(27 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ExportIso(benchmark::State& state) {
  uint32_t sectors = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> chunk(32 * 2048, 0x5A);
  VirtualRecorder recorder;
  if (!recorder.Load(NewDisc(Medium::DvdPlusRw))) state.SkipWithError("cannot load");
  for (uint32_t done = 0; done < sectors; done += 32)
    if (!Write(recorder, done, 32, chunk)) state.SkipWithError("recording failed");
  std::string iso = (Scratch() / "export.iso").string();
  if (!recorder.ExportIso(iso)) state.SkipWithError("export failed");  // names the image kept while recording
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(iso);
    state.ResumeTiming();
    if (!recorder.ExportIso(iso)) state.SkipWithError("export failed");
    total += sectors;
  }
  Counters(state, total, total * 2048);
}
BENCHMARK(ExportIso)->Arg(32 * 10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kernels: one raw sector from its sub-header and user data; the submode picks the form
// (0x08 Form 1 with its parity, 0x62 Form 2 with its EDC only).
void EncodeSector(benchmark::State& state) {
  std::vector<uint8_t> block = Mode2Blocks(1);
  block[2] = block[6] = static_cast<uint8_t>(state.range(0));
  uint8_t sector[2352];
  uint32_t lba = 0;
  for (auto _ : state) {
    qm::vdrive::ecma130::EncodeMode2(sector, lba++, block.data());
    benchmark::DoNotOptimize(sector);
  }
  Counters(state, state.iterations(), state.iterations() * 2352);
}
BENCHMARK(EncodeSector)->Arg(0x08)->Arg(0x62);

// The EDC of a Form 2 sector (2332 bytes), by carry-less multiplication where the processor
// has it and by the byte tables alone.
void EdcForm2(benchmark::State& state) {
  std::vector<uint8_t> block = Mode2Blocks(1);
  uint32_t edc = 0;
  for (auto _ : state) {
    edc ^= state.range(0) ? qm::vdrive::ecma130::Edc(block.data(), block.size())
                          : qm::vdrive::ecma130::EdcByTables(block.data(), block.size());
    benchmark::DoNotOptimize(edc);
  }
  Counters(state, state.iterations(), state.iterations() * block.size());
}
BENCHMARK(EdcForm2)->Arg(0)->Arg(1);

// Peer: vcdimager laying out a Video-CD image (its sectors with EDC/ECC) from an MPEG-1
// stream made by ffmpeg once.
void PeerVcdimager(benchmark::State& state) {
  std::string mpg = (Scratch() / "peer.mpg").string();
  if (!std::filesystem::exists(mpg)) {
    std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=60:size=352x240:rate=29.97"
        " -f lavfi -i sine=duration=60 -target ntsc-vcd '" +
        mpg + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("ffmpeg is not available");
      return;
    }
  }
  std::string bin = (Scratch() / "peer.bin").string(), cue = (Scratch() / "peer.cue").string();
  std::string run = "vcdimager -q -c '" + cue + "' -b '" + bin + "' '" + mpg + "' >/dev/null 2>&1";
  uint64_t total = 0;
  for (auto _ : state) {
    if (std::system(run.c_str()) != 0) {
      state.SkipWithError("vcdimager is not available");
      return;
    }
    total += std::filesystem::file_size(bin) / 2352;
  }
  Counters(state, total, total * 2352);
}
BENCHMARK(PeerVcdimager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
