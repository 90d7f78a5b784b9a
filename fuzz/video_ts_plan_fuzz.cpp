// The placement of a VIDEO_TS folder's files by its IFOs (qm::dvd::PlanVideoTs), over a
// folder made from the input (the records of video_ts_records.h), each file a scratch file
// of the fuzzer's own. Beyond the sanitizers, a plan the planner accepts must hold what the
// disc's layout relies on, and a refusal must give its reason; anything else aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dvdjob/video_ts_layout.h"
#include "fuzz/scratch_file.h"
#include "fuzz/video_ts_records.h"
#include "package/bytes.h"

namespace {

namespace records = qm::fuzz::video_ts;

constexpr std::size_t kMaxRecords = 64;
constexpr std::size_t kRecordHead = 5;
// Every plan stays below sector 2^30, where the UDF side's signed sector sums are safe.
constexpr std::uint64_t kAddressableSectors = std::uint64_t{1} << 30;

// The scratch files of the records, made on first use and kept for the process.
std::vector<std::unique_ptr<qm::fuzz::ScratchFile>>& ScratchFiles() {
  static std::vector<std::unique_ptr<qm::fuzz::ScratchFile>> files;
  return files;
}

const qm::fuzz::ScratchFile& FileFor(std::size_t index) {
  auto& files = ScratchFiles();
  while (files.size() <= index) files.push_back(std::make_unique<qm::fuzz::ScratchFile>(".vts"));
  return *files[index];
}

// An abort skips the destructors: the scratch files (some sparse, of terabytes) go first.
[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "video_ts_plan: %s: %s\n", what, name.c_str());
  ScratchFiles().clear();
  std::abort();
}

// The title set a name belongs to ("VTS_02" of "VTS_02_1.VOB"); empty for the VMG's files.
std::string SetOf(const std::string& name) { return name.rfind("VTS_", 0) == 0 ? name.substr(0, 6) : std::string(); }

// `given`: each name with the sizes in bytes of the files given under it.
void CheckPlan(const std::map<std::string, std::set<std::uint64_t>>& given,
               const std::vector<qm::dvd::PlannedFile>& plan) {
  std::map<std::string, std::uint32_t> offsets;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const qm::dvd::PlannedFile& file = plan[i];
    auto source = given.find(file.name);
    if (source == given.end()) Fail("a file that was not given is planned", file.name);
    if (std::none_of(source->second.begin(), source->second.end(), [&](std::uint64_t bytes) {
          return (bytes + records::kSectorBytes - 1) / records::kSectorBytes == file.sectors;
        }))
      Fail("planned with other sectors than its source has", file.name);
    if (!offsets.emplace(file.name, file.offset).second) Fail("planned twice", file.name);
    if (std::uint64_t{file.offset} + file.sectors > kAddressableSectors) Fail("planned past sector 2^30", file.name);
    if (i == 0) continue;
    const qm::dvd::PlannedFile& before = plan[i - 1];
    if (before.offset > file.offset) Fail("the plan is out of order at", file.name);
    if (std::uint64_t{before.offset} + before.sectors > file.offset) Fail("overlaps the file before it", file.name);
  }
  auto vmg = offsets.find("VIDEO_TS.IFO");
  if (vmg == offsets.end() || vmg->second != 0) Fail("VIDEO_TS.IFO is not the plan's first sector", "VIDEO_TS.IFO");
  // A title set's VOBs and backup lie after its IFO, whose addresses they follow.
  for (const auto& [name, offset] : offsets) {
    if (SetOf(name).empty()) continue;
    auto ifo = offsets.find(SetOf(name) + "_0.IFO");
    if (ifo == offsets.end() || offset < ifo->second) Fail("lies before its title set's IFO", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qm::dvd::VideoTsFile> files;
  std::map<std::string, std::set<std::uint64_t>> given;
  std::size_t at = 0;
  while (at + kRecordHead <= size && files.size() < kMaxRecords) {
    const std::uint8_t code = data[at];
    const std::uint32_t value = qm::bytes::GetLe32(data, at + 1);
    at += kRecordHead;
    const qm::fuzz::ScratchFile& file = FileFor(files.size());
    std::uint64_t bytes = 0;
    if (records::CarriesBytes(code)) {
      bytes = std::min<std::uint64_t>(value, size - at);
      if (!file.Hold(data + at, bytes)) return 0;
      at += bytes;
    } else {
      bytes = records::SizeOf(code, value);
      if (!file.HoldZeros(bytes)) return 0;
    }
    files.push_back({records::Name(code), file.Path()});
    given[files.back().name].insert(bytes);
  }

  std::vector<qm::dvd::PlannedFile> plan;
  std::string error;
  if (!qm::dvd::PlanVideoTs(files, &plan, &error)) {
    if (error.empty()) Fail("refused without a reason", "");
    return 0;
  }
  CheckPlan(given, plan);
  return 0;
}
