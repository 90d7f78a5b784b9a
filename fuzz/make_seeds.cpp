// Builds the fuzz targets' seed corpora from real recordings: each MPEG stream named on the
// command line (made by ffmpeg) is recorded by the package onto a virtual blank CD-R, and
//   recorder_commands/  the command blocks and parameter lists the package sent, in the
//                       target's record format, 64 commands a file; and a session-at-once
//                       start as MMC lays it out: write parameters for SAO, a cue sheet,
//                       the first write at the lead-in's end; and, with --qmvr-logs, the
//                       commands other burning programs sent through `qmvr run`
//                       (fuzz/log-burners: QMVR_LOG files named PROGRAM@MEDIUM.log; see
//                       WriteLogSeeds), each on the medium it was recorded on;
//   recorder_state/     the state files of the blank disc and of the recorded one, naming
//                       the image the fuzz target lays beside them ("image disc.bin");
//   mpeg_file/          the head of each stream (its first 32 packs);
//   stream_check/       the same head behind the layout byte 0 (laid after one whole pack);
//   mpeg_pack/          single packs of each stream: the first, the first audio and video
//                       packs, a padding pack, the last;
//   udf_strings/        the paths of a DVD-Video disc's files and volume labels, each
//                       behind a field width;
//   dvd_paths/          a label and the disc paths of a DVD-Video, as qmburn dvd adds them,
//                       and long names that share their first eight characters;
//   video_ts_plan/      with --video-ts, the VIDEO_TS folder given (dvdauthor's), its IFOs
//                       and the sizes of its other files; the same with the IFOs cut to
//                       their address tables; and the folder with its first title VOB split
//                       as at 1 GB (VTS_01_1.VOB 1 GB, VTS_01_2.VOB the rest), its IFOs
//                       moved on to match;
// go into the output folder.
// Usage: fuzz_make_seeds [--video-ts FOLDER] [--qmvr-logs FOLDER] LIBCORE OUT STREAM...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cdjob/cd_burn_job.h"
#include "fuzz/recorder_command_records.h"
#include "fuzz/video_ts_records.h"
#include "host/host.h"
#include "package/bytes.h"
#include "platform/control.h"
#include "vdrive/virtual_recorder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPack = 2324;
constexpr std::size_t kCommandsPerSeed = 64;
// Data-out kept per command: whole parameter lists, the head of a write's sectors.
constexpr std::uint32_t kDataKept = 4096;

struct Sent {
  std::vector<std::uint8_t> cdb;
  std::uint8_t direction;
  std::uint32_t length;
  std::vector<std::uint8_t> data;  // data-out only
};

// The virtual recorder behind a device that notes every command on its way in.
struct Tap {
  qm_device device;  // first member
  qm_device* inner;
  std::vector<Sent> sent;

  explicit Tap(qm_device* wrapped) : device(*wrapped), inner(wrapped) { device.ops = &kOps; }
  static int Execute(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
    auto* tap = reinterpret_cast<Tap*>(self);
    Sent one{{command->cdb, command->cdb + command->cdb_length}, command->direction, command->data_length, {}};
    if (command->direction == QM_DATA_OUT && command->data != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(command->data);
      one.data.assign(bytes, bytes + std::min(command->data_length, kDataKept));
    }
    tap->sent.push_back(std::move(one));
    return tap->inner->ops->execute(tap->inner, command, outcome);
  }
  static constexpr qm_device_ops kOps = {Execute};
};

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool WriteAll(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// A write whose sectors do not fit a seed is cut to the whole blocks that kDataKept holds,
// and every later write moves down by the blocks cut below it, so that a sequential medium
// still finds each write at its next writable address. WRITE(10) and WRITE(12) (MMC-5
// 6.44, 6.45): the address in bytes 2–5, the block count in 7–8 or 6–9.
void ShrinkWrites(std::vector<Sent>& sent) {
  struct Cut {
    std::int64_t end;  // first address past the write as sent
    std::uint32_t blocks;
  };
  std::vector<Cut> cuts;
  for (Sent& one : sent) {
    const bool write10 = one.cdb[0] == 0x2A && one.cdb.size() >= 10;
    const bool write12 = one.cdb[0] == 0xAA && one.cdb.size() >= 12;
    if (!write10 && !write12) continue;
    const std::int64_t address = static_cast<std::int32_t>(qm::bytes::GetBe32(one.cdb.data(), 2));
    const std::uint32_t blocks = write10 ? qm::bytes::GetBe16(one.cdb.data(), 7) : qm::bytes::GetBe32(one.cdb.data(), 6);
    std::int64_t moved = address;
    for (const Cut& cut : cuts)
      if (cut.end <= address) moved -= cut.blocks;
    qm::bytes::PutBe32(one.cdb.data(), 2, static_cast<std::uint32_t>(moved));
    if (blocks == 0 || one.length % blocks != 0) continue;
    const std::uint32_t blockBytes = one.length / blocks;
    const std::uint32_t kept = std::max<std::uint32_t>(1, std::min(blocks, kDataKept / blockBytes));
    if (kept == blocks) continue;
    cuts.push_back({address + blocks, blocks - kept});
    one.length = kept * blockBytes;
    if (write10) qm::bytes::PutBe16(one.cdb.data(), 7, kept);
    else qm::bytes::PutBe32(one.cdb.data(), 6, kept);
  }
}

// The record format of recorder_commands_fuzz.cpp (recorder_command_records.h), on `medium`:
// kCommandsPerSeed commands a file, each file padded (by less than a record head, which the
// target ignores) to the size that loads that medium; writes cut to fit (ShrinkWrites).
void WriteCommandSeeds(std::vector<Sent> sent, const fs::path& folder, const std::string& name,
                       qm::vdrive::Medium medium) {
  namespace records = qm::fuzz::recorder_commands;
  ShrinkWrites(sent);
  const std::size_t mediumIndex = static_cast<std::size_t>(records::MediumIndex(medium));
  for (std::size_t first = 0; first < sent.size(); first += kCommandsPerSeed) {
    std::vector<std::uint8_t> seed;
    for (std::size_t i = first; i < sent.size() && i < first + kCommandsPerSeed; ++i) {
      const Sent& one = sent[i];
      const std::uint32_t length =
          std::min<std::uint32_t>(one.length, one.direction == QM_DATA_OUT ? kDataKept : records::kMaxDataLength);
      seed.push_back(static_cast<std::uint8_t>(one.cdb.size() - 6));
      seed.push_back(one.direction);
      seed.push_back(static_cast<std::uint8_t>(length >> 8));
      seed.push_back(static_cast<std::uint8_t>(length));
      seed.insert(seed.end(), one.cdb.begin(), one.cdb.end());
      if (one.direction == QM_DATA_OUT) {
        seed.insert(seed.end(), one.data.begin(), one.data.begin() + std::min<std::size_t>(length, one.data.size()));
        seed.resize(seed.size() + (length - std::min<std::size_t>(length, one.data.size())));
      }
    }
    const std::size_t media = std::size(records::kMedia);
    static_assert(std::size(records::kMedia) <= records::kHeadBytes, "the padding must be shorter than a record head");
    seed.resize(seed.size() + (media + mediumIndex - seed.size() % media) % media);
    WriteAll(folder / (name + "-" + std::to_string(first / kCommandsPerSeed)), seed.data(), seed.size());
  }
}

// MODE SELECT(10) of the write parameters page (05h) for session-at-once (write type 2) with
// Mode 1 blocks (data block type 8); SEND CUE SHEET of a one-track data disc (MMC-3 6.2.8:
// lead-in, track 1 index 0 and 1 at 00:00:00 and 00:02:00, lead-out at 00:04:00); then
// WRITE(10) of the pre-gap at LBA -150.
void WriteSessionAtOnceSeed(const fs::path& folder) {
  // Mode parameter header (8 bytes), then the page: write type byte 2, track mode byte 3,
  // data block type byte 4, audio pause length (150) bytes 14-15.
  std::uint8_t page[8 + 52] = {};
  page[8] = 0x05;
  page[9] = 0x32;
  page[10] = 0x02;
  page[11] = 0x04;
  page[12] = 0x08;
  page[8 + 15] = 0x96;
  const std::uint8_t cue[] = {0x41, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,  // lead-in
                              0x41, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,  // track 1, index 0
                              0x41, 0x01, 0x01, 0x10, 0x00, 0x00, 0x02, 0x00,  // track 1, index 1
                              0x41, 0xAA, 0x01, 0x14, 0x00, 0x00, 0x04, 0x00}; // lead-out
  std::vector<Sent> sent;
  sent.push_back({{0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof page, 0}, QM_DATA_OUT, sizeof page, {page, page + sizeof page}});
  sent.push_back({{0x5D, 0, 0, 0, 0, 0, 0, 0, sizeof cue, 0}, QM_DATA_OUT, sizeof cue, {cue, cue + sizeof cue}});
  sent.push_back({{0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0}, QM_DATA_OUT, 2048, std::vector<std::uint8_t>(2048)});
  WriteCommandSeeds(sent, folder, "session-at-once", qm::vdrive::Medium::CdR);
}

// One line of QMVR_LOG: "CDB bytes in hex | N bytes | status … [| data hex…]". Only
// parameter lists come with their data; a write's sectors do not, and a line without data
// is data-in unless its operation is a write. False for a line of another form.
bool ParseLogLine(const std::string& line, Sent* sent) {
  const std::size_t bar = line.find(" | ");
  if (bar == std::string::npos) return false;
  std::istringstream cdb(line.substr(0, bar));
  sent->cdb.clear();
  for (unsigned byte = 0; cdb >> std::hex >> byte;) sent->cdb.push_back(static_cast<std::uint8_t>(byte));
  unsigned long length = 0;
  if (sent->cdb.size() < 6 || sent->cdb.size() > 21 || std::sscanf(line.c_str() + bar + 3, "%lu bytes", &length) != 1)
    return false;
  sent->length = static_cast<std::uint32_t>(length);
  sent->data.clear();
  const std::size_t data = line.find(" | data");
  if (data != std::string::npos) {
    std::istringstream bytes(line.substr(data + 7));
    for (unsigned byte = 0; bytes >> std::hex >> byte;) sent->data.push_back(static_cast<std::uint8_t>(byte));
  }
  const bool write = sent->cdb[0] == 0x2A || sent->cdb[0] == 0xAA;
  sent->direction = length == 0 ? QM_DATA_NONE : (data != std::string::npos || write) ? QM_DATA_OUT : QM_DATA_IN;
  return true;
}

// The seeds of one QMVR_LOG file, recorded on `medium`. TEST UNIT READY after the first is
// left out: burning programs poll with it between most commands, and it would take most
// of a seed's commands.
bool WriteLogSeeds(const fs::path& log, qm::vdrive::Medium medium, const fs::path& folder) {
  std::ifstream in(log);
  if (!in) return false;
  std::vector<Sent> sent;
  bool polled = false;
  for (std::string line; std::getline(in, line);) {
    Sent one{};
    if (!ParseLogLine(line, &one)) continue;
    if (one.cdb[0] == 0x00 && std::exchange(polled, true)) continue;
    sent.push_back(std::move(one));
  }
  WriteCommandSeeds(sent, folder, log.stem().string(), medium);
  return !sent.empty();
}

// A state file as the fuzz target reads it: the same text, naming the image it lays beside.
void WriteStateSeed(const fs::path& state, const fs::path& seed) {
  const std::vector<std::uint8_t> bytes = ReadAll(state);
  std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("\nimage ");
  if (at != std::string::npos) text.replace(at + 7, text.find('\n', at + 1) - at - 7, "disc.bin");
  WriteAll(seed, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void WriteStreamSeeds(const fs::path& stream, const fs::path& out) {
  const std::vector<std::uint8_t> bytes = ReadAll(stream);
  const std::string name = stream.stem().string();
  WriteAll(out / "mpeg_file" / name, bytes.data(), std::min(bytes.size(), 32 * kPack));
  std::vector<std::uint8_t> laid = {0};
  laid.insert(laid.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), 32 * kPack)));
  WriteAll(out / "stream_check" / name, laid.data(), laid.size());
  const std::size_t packs = bytes.size() / kPack;
  if (packs == 0) return;
  std::vector<std::size_t> chosen = {0, packs - 1};
  // The first pack of each stream kind: 0xE0 video, 0xC0 audio, 0xBE padding (byte 15 of
  // a pack with a 12-byte MPEG-1 pack header, 17 of a 14-byte MPEG-2 one).
  for (std::uint8_t id : {0xE0, 0xC0, 0xBE})
    for (std::size_t p = 0; p < packs; ++p) {
      const std::uint8_t* pack = bytes.data() + p * kPack;
      if (pack[15] == id || pack[17] == id) {
        chosen.push_back(p);
        break;
      }
    }
  for (std::size_t p : chosen)
    WriteAll(out / "mpeg_pack" / (name + "-" + std::to_string(p)), bytes.data() + p * kPack, kPack);
}

// Disc paths as a DVD-Video recording names its files (the VIDEO_TS layout), and labels in
// plain and in wider characters, each behind the width of the field it goes into.
void WriteTextSeeds(const fs::path& folder) {
  const struct {
    std::uint8_t width;
    const char* text;
  } texts[] = {
      {128, "VIDEO_TS\\VIDEO_TS.IFO"}, {128, "VIDEO_TS\\VIDEO_TS.BUP"}, {128, "VIDEO_TS\\VIDEO_TS.VOB"},
      {128, "VIDEO_TS\\VTS_01_0.IFO"}, {128, "VIDEO_TS\\VTS_01_1.VOB"}, {128, "AUDIO_TS"},
      {32, "HOLIDAY_2026"},             {128, "Holiday 2026"},          {32, "\xE5\x81\x87\xE6\x9C\x9F 2026"},
      {32, "Caf\xC3\xA9 \xC3\xA0 Paris"}, {12, "VIDEO_TS"},
  };
  int n = 0;
  for (const auto& text : texts) {
    const std::string seed = std::string(1, static_cast<char>(text.width)) + text.text;
    WriteAll(folder / ("text-" + std::to_string(n++)), reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
}

// The paths qmburn dvd gives the job for a VIDEO_TS folder (directories first, then the
// files in DVD-Video order), and names whose 8.3 forms collide.
void WritePathSeeds(const fs::path& folder) {
  const char* const seeds[] = {
      "DVD_VIDEO\nAUDIO_TS\\\nVIDEO_TS\\\nVIDEO_TS\\VIDEO_TS.IFO\nVIDEO_TS\\VIDEO_TS.VOB\nVIDEO_TS\\VIDEO_TS.BUP\n"
      "VIDEO_TS\\VTS_01_0.IFO\nVIDEO_TS\\VTS_01_1.VOB\nVIDEO_TS\\VTS_01_2.VOB\nVIDEO_TS\\VTS_01_0.BUP",
      "Holiday 2026\nEXTRAS\\\nEXTRAS\\making of the film.mpg\nEXTRAS\\making of the film 2.mpg\n"
      "EXTRAS\\\xE5\x81\x87\xE6\x9C\x9F.txt\nEXTRAS\\a.b.c.d\nEXTRAS\\DEEP\\DEEPER\\file",
  };
  int n = 0;
  for (const char* seed : seeds)
    WriteAll(folder / ("paths-" + std::to_string(n++)), reinterpret_cast<const std::uint8_t*>(seed), std::strlen(seed));
}

struct FolderFile {
  std::string name;
  std::uint64_t size;
  std::vector<std::uint8_t> bytes;  // IFOs only
};

// The record format of video_ts_records.h: IFOs with their bytes, every other file by its size.
void WriteVideoTsSeed(const std::vector<FolderFile>& files, const fs::path& seed) {
  namespace records = qm::fuzz::video_ts;
  std::vector<std::uint8_t> bytes;
  for (const FolderFile& file : files) {
    const int code = records::CodeOf(file.name);
    if (code < 0) continue;
    std::uint8_t head[5] = {static_cast<std::uint8_t>(code)};
    std::uint64_t value = file.bytes.size();
    if (!records::EndsWith(file.name, ".IFO")) {
      const bool whole = file.size % records::kSectorBytes == 0;
      head[0] |= whole ? records::kInSectors : records::kPlusOneByte;
      value = whole ? file.size / records::kSectorBytes : file.size - 1;
    }
    qm::bytes::PutLe32(head, 1, static_cast<std::uint32_t>(value));
    bytes.insert(bytes.end(), head, head + sizeof head);
    bytes.insert(bytes.end(), file.bytes.begin(), file.bytes.end());
  }
  WriteAll(seed, bytes.data(), bytes.size());
}

FolderFile* Find(std::vector<FolderFile>& files, const std::string& name) {
  for (FolderFile& file : files)
    if (file.name == name) return &file;
  return nullptr;
}

// The folder as dvdauthor writes a title of more than 1 GB: VTS_01_1.VOB is 1 GB and the
// title goes on in VTS_01_2.VOB. Title set 1 grows by 1 GB (VTS_01_0.IFO's last sector of the
// set, VTSI_MAT 0Ch), and VIDEO_TS.IFO's title search pointers (TT_SRPT) start the later
// title sets 1 GB further on. False when the folder has no such title.
bool SplitFirstTitle(std::vector<FolderFile>& files) {
  constexpr std::uint64_t kVobBytes = std::uint64_t{1} << 30;
  constexpr std::uint32_t kGrowth = kVobBytes / qm::fuzz::video_ts::kSectorBytes;
  FolderFile* vmg = Find(files, "VIDEO_TS.IFO");
  FolderFile* ifo = Find(files, "VTS_01_0.IFO");
  FolderFile* vob = Find(files, "VTS_01_1.VOB");
  if (vmg == nullptr || ifo == nullptr || vob == nullptr || Find(files, "VTS_01_2.VOB") != nullptr ||
      vmg->bytes.size() < 0xC8 || ifo->bytes.size() < 0x10)
    return false;
  std::vector<std::uint8_t>& table = vmg->bytes;
  const std::size_t first = std::size_t{qm::bytes::GetBe32(table.data(), 0xC4)} * qm::fuzz::video_ts::kSectorBytes;
  if (first + 8 > table.size()) return false;
  const std::uint32_t titles = qm::bytes::GetBe16(table.data(), first);
  for (std::uint32_t title = 0; title < titles; ++title) {
    const std::size_t entry = first + 8 + title * 12;  // byte 6 the title set, bytes 8-11 its start
    if (entry + 12 > table.size()) return false;
    if (table[entry + 6] > 1) qm::bytes::PutBe32(table.data(), entry + 8, qm::bytes::GetBe32(table.data(), entry + 8) + kGrowth);
  }
  qm::bytes::PutBe32(ifo->bytes.data(), 0x0C, qm::bytes::GetBe32(ifo->bytes.data(), 0x0C) + kGrowth);
  const std::uint64_t rest = vob->size;
  vob->size = kVobBytes;
  files.push_back({"VTS_01_2.VOB", rest, {}});
  return true;
}

// The folder with each IFO cut to the table that says where its set's parts lie (VMGI_MAT,
// VTSI_MAT: the first sector) and, in VIDEO_TS.IFO, the title search pointer table after it:
// a small seed, whose mutations mostly fall on those fields.
std::vector<FolderFile> IfoHeads(std::vector<FolderFile> files) {
  constexpr std::size_t kSector = qm::fuzz::video_ts::kSectorBytes;
  for (FolderFile& file : files) {
    if (file.bytes.size() < 0xC8) continue;
    std::size_t keep = kSector;
    if (file.name == "VIDEO_TS.IFO") keep = (std::size_t{qm::bytes::GetBe32(file.bytes.data(), 0xC4)} + 1) * kSector;
    if (file.bytes.size() > keep) file.bytes.resize(keep);
  }
  return files;
}

void WriteVideoTsSeeds(const fs::path& videoTs, const fs::path& folder) {
  std::vector<FolderFile> files;
  for (const auto& entry : fs::directory_iterator(videoTs)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    files.push_back({name, entry.file_size(), qm::fuzz::video_ts::EndsWith(name, ".IFO") ? ReadAll(entry.path())
                                                                                      : std::vector<std::uint8_t>()});
  }
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  WriteVideoTsSeed(files, folder / "folder");
  WriteVideoTsSeed(IfoHeads(files), folder / "folder-ifo-heads");
  if (SplitFirstTitle(files)) WriteVideoTsSeed(files, folder / "folder-title-in-two-vobs");
}

int SilentBox(void*, void*, const char*, const char*, std::uint32_t) { return 1; }
bool KeepGoing(std::int32_t, std::int32_t) { return true; }

// The logs of a folder that fuzz/log-burners filled: PROGRAM@MEDIUM.log, for the media the
// fuzz target loads. False, with a message, for a folder that cannot be read.
bool ListLogs(const fs::path& folder, std::vector<std::pair<qm::vdrive::Medium, fs::path>>* logs,
              const char* program) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::size_t at = name.rfind('@');
    if (at == std::string::npos || entry.path().extension() != ".log") continue;
    const auto medium = qm::vdrive::MediumFromName(name.substr(at + 1, name.size() - at - 1 - 4));
    if (medium && qm::fuzz::recorder_commands::MediumIndex(*medium) >= 0) logs->emplace_back(*medium, entry.path());
    else std::fprintf(stderr, "%s: %s: no fuzzed medium of that name; left out\n", program, name.c_str());
  }
  if (error) std::fprintf(stderr, "%s: %s: %s\n", program, folder.c_str(), error.message().c_str());
  std::sort(logs->begin(), logs->end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return !error;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--video-ts FOLDER] [--qmvr-logs FOLDER] LIBCORE OUT STREAM...\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const program = argv[0];
  const char* videoTs = nullptr;
  std::vector<std::pair<qm::vdrive::Medium, fs::path>> logs;
  int next = 1;
  for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
    const std::string option = argv[next], value = argv[next + 1];
    if (option == "--video-ts") {
      videoTs = argv[next + 1];
    } else if (option == "--qmvr-logs") {
      if (!ListLogs(value, &logs, program)) return 2;
    } else {
      return Usage(program);
    }
  }
  argv += next - 1;
  argc -= next - 1;
  if (argc < 4) return Usage(program);
  const fs::path out = argv[2];
  for (const char* folder :
       {"recorder_commands", "recorder_state", "mpeg_file", "mpeg_pack", "udf_strings", "dvd_paths", "video_ts_plan",
        "stream_check"})
    fs::create_directories(out / folder);
  WriteTextSeeds(out / "udf_strings");
  WriteSessionAtOnceSeed(out / "recorder_commands");
  WritePathSeeds(out / "dvd_paths");
  if (videoTs != nullptr) WriteVideoTsSeeds(videoTs, out / "video_ts_plan");
  for (const auto& [medium, log] : logs)
    if (!WriteLogSeeds(log, medium, out / "recorder_commands"))
      std::fprintf(stderr, "%s: %s holds no logged command; left out\n", program, log.c_str());
  qm_set_message_sink(SilentBox, nullptr);
  qm_set_clock_instant(1);

  int failures = 0;
  for (int i = 3; i < argc; ++i) {
    const fs::path stream = argv[i];
    WriteStreamSeeds(stream, out);
    const std::string name = stream.stem().string();
    fs::create_directories(out / "recordings");
    const fs::path state = out / "recordings" / (name + ".qmvr");
    const fs::path blank = out / "recordings" / (name + "-blank.qmvr");
    fs::remove(state);
    qm::vdrive::VirtualRecorder recorder;
    if (!recorder.CreateState(state.string(), qm::vdrive::NewDisc(qm::vdrive::Medium::CdR))) return 1;
    recorder.SaveState();
    fs::copy_file(state, blank, fs::copy_options::overwrite_existing);
    Tap tap(recorder.Device());
    const char letter = qm_first_free_letter();
    if (!qm_attach_device(letter, &tap.device)) return 1;
    {
      qm::host::Host host;
      std::string error;
      if (!host.Load(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      auto* job = host.Create<qm::CdBurnJobInterface>(QM_CLASS_CD_BURN_JOB);
      bool recorded = job != nullptr && job->Prepare(static_cast<std::uint8_t>(letter), KeepGoing) &&
                      job->AddFile(stream.c_str()) && job->Burn(false, 0, 0, false, true) == qm::kBurnSucceeded;
      if (!recorded) {
        std::fprintf(stderr, "%s: the recording failed\n", stream.c_str());
        ++failures;
      }
      if (job != nullptr) job->Release();
    }
    qm_detach_device(letter);
    recorder.SaveState();
    WriteCommandSeeds(tap.sent, out / "recorder_commands", name, qm::vdrive::Medium::CdR);
    for (const fs::path& made : {blank, state}) WriteStateSeed(made, out / "recorder_state" / made.filename());
  }
  return failures == 0 ? 0 : 1;
}
