// Test support: MMC commands built byte by byte from the standard's CDB tables, sent to a
// virtual recorder through its device contract, with the answer (status, sense, data).
#ifndef QM_TESTS_RECORDER_MMC_H
#define QM_TESTS_RECORDER_MMC_H

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "vdrive/virtual_recorder.h"

namespace mmc {

using qm::vdrive::VirtualRecorder;

struct Answer {
  uint8_t status = 0;
  uint8_t key = 0, asc = 0, ascq = 0;
  uint8_t sense[32] = {};
  std::vector<uint8_t> data;  // what came back (data-in commands)
  uint32_t residual = 0;
  int delivered = 0;  // execute's own result

  bool Good() const { return delivered == 0 && status == QM_STATUS_GOOD; }
  bool Refused(uint8_t k, uint8_t a, uint8_t q) const {
    return status == QM_STATUS_CHECK_CONDITION && key == k && asc == a && ascq == q;
  }
  uint32_t Be16(size_t i) const { return uint32_t(data.at(i)) << 8 | data.at(i + 1); }
  uint32_t Be24(size_t i) const { return uint32_t(data.at(i)) << 16 | Be16(i + 1); }
  uint32_t Be32(size_t i) const { return uint32_t(data.at(i)) << 24 | Be24(i + 1); }
  uint8_t operator[](size_t i) const { return data.at(i); }
};

inline std::string SenseText(const Answer& a) {
  char text[64];
  std::snprintf(text, sizeof text, "status %02X sense %X/%02X/%02X", a.status, a.key, a.asc, a.ascq);
  return text;
}

// A CDB of a given length; every byte not set is zero, multi-byte fields big-endian.
class Cdb {
 public:
  Cdb(size_t length, uint8_t opcode) : bytes_(length, 0) { bytes_[0] = opcode; }
  Cdb& Set(size_t i, uint8_t value) {
    bytes_.at(i) = value;
    return *this;
  }
  Cdb& Be16(size_t i, uint32_t v) { return Set(i, uint8_t(v >> 8)).Set(i + 1, uint8_t(v)); }
  Cdb& Be24(size_t i, uint32_t v) { return Set(i, uint8_t(v >> 16)).Be16(i + 1, v); }
  Cdb& Be32(size_t i, uint32_t v) { return Set(i, uint8_t(v >> 24)).Be24(i + 1, v); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline Answer Execute(VirtualRecorder& recorder, const Cdb& cdb, uint8_t direction, std::vector<uint8_t> buffer) {
  qm_scsi_command command{};
  command.cdb = cdb.Bytes().data();
  command.cdb_length = static_cast<uint8_t>(cdb.Bytes().size());
  command.direction = direction;
  command.data = buffer.empty() ? nullptr : buffer.data();
  command.data_length = static_cast<uint32_t>(buffer.size());
  command.timeout_seconds = 30;
  qm_scsi_outcome outcome{};
  qm_device* device = recorder.Device();
  Answer answer;
  answer.delivered = device->ops->execute(device, &command, &outcome);
  answer.status = outcome.status;
  answer.residual = outcome.residual;
  std::copy(outcome.sense, outcome.sense + sizeof outcome.sense, answer.sense);
  if (outcome.status == QM_STATUS_CHECK_CONDITION) {
    answer.key = outcome.sense[2] & 0x0F;
    answer.asc = outcome.sense[12];
    answer.ascq = outcome.sense[13];
  }
  if (direction == QM_DATA_IN) {
    buffer.resize(buffer.size() - std::min<size_t>(outcome.residual, buffer.size()));
    answer.data = std::move(buffer);
  }
  return answer;
}

inline Answer In(VirtualRecorder& r, const Cdb& cdb, uint32_t length) {
  return Execute(r, cdb, QM_DATA_IN, std::vector<uint8_t>(length, 0xEE));
}
inline Answer Out(VirtualRecorder& r, const Cdb& cdb, std::vector<uint8_t> data) {
  return Execute(r, cdb, QM_DATA_OUT, std::move(data));
}
inline Answer NoData(VirtualRecorder& r, const Cdb& cdb) { return Execute(r, cdb, QM_DATA_NONE, {}); }

// The commands, by their MMC-5 / SPC-3 CDB layouts.
inline Answer TestUnitReady(VirtualRecorder& r) { return NoData(r, Cdb(6, 0x00)); }
inline Answer RequestSense(VirtualRecorder& r) { return In(r, Cdb(6, 0x03).Set(4, 18), 18); }
inline Answer Inquiry(VirtualRecorder& r, uint16_t allocation = 96) {
  return In(r, Cdb(6, 0x12).Be16(3, allocation), allocation);
}
inline Answer ModeSense10(VirtualRecorder& r, uint8_t page, uint8_t pageControl = 0, uint16_t allocation = 256) {
  return In(r, Cdb(10, 0x5A).Set(2, uint8_t(pageControl << 6 | page)).Be16(7, allocation), allocation);
}
inline Answer GetConfiguration(VirtualRecorder& r, uint8_t requestType, uint16_t startingFeature,
                               uint16_t allocation = 1024) {
  return In(r, Cdb(10, 0x46).Set(1, requestType).Be16(2, startingFeature).Be16(7, allocation), allocation);
}
inline Answer ReadDiscInformation(VirtualRecorder& r) { return In(r, Cdb(10, 0x51).Be16(7, 34), 34); }
// Address/number type: 0 LBA, 1 track number, 2 session number.
inline Answer ReadTrackInformation(VirtualRecorder& r, uint8_t type, uint32_t value) {
  return In(r, Cdb(10, 0x52).Set(1, type).Be32(2, value).Be16(7, 48), 48);
}
inline Answer ReadTrack(VirtualRecorder& r, uint32_t number) { return ReadTrackInformation(r, 1, number); }
inline Answer ReadToc(VirtualRecorder& r, uint8_t format, uint8_t number = 0, bool msf = false) {
  return In(r, Cdb(10, 0x43).Set(1, msf ? 0x02 : 0).Set(2, format).Set(6, number).Be16(7, 2048), 2048);
}
inline Answer ReadDvdStructure(VirtualRecorder& r, uint8_t format, uint16_t allocation = 2052) {
  return In(r, Cdb(12, 0xAD).Set(7, format).Be16(8, allocation), allocation);
}
inline Answer ReadBufferCapacity(VirtualRecorder& r) { return In(r, Cdb(10, 0x5C).Be16(7, 12), 12); }
inline Answer SetCdSpeed(VirtualRecorder& r, uint16_t read, uint16_t write) {
  return NoData(r, Cdb(12, 0xBB).Be16(2, read).Be16(4, write));
}
inline Answer SynchronizeCache(VirtualRecorder& r) { return NoData(r, Cdb(10, 0x35)); }
// Close function 1: track, 2: session.
inline Answer CloseTrackSession(VirtualRecorder& r, uint8_t function, uint16_t track = 0, bool immediate = false) {
  return NoData(r, Cdb(10, 0x5B).Set(1, immediate ? 1 : 0).Set(2, function).Be16(4, track));
}
inline Answer CloseSession(VirtualRecorder& r, bool immediate = false) { return CloseTrackSession(r, 2, 0, immediate); }
inline Answer ReserveTrack(VirtualRecorder& r, uint32_t blocks) { return NoData(r, Cdb(10, 0x53).Be32(5, blocks)); }
// Blanking type 0: the whole disc, 1: minimal.
inline Answer Blank(VirtualRecorder& r, uint8_t type, bool immediate = false) {
  return NoData(r, Cdb(12, 0xA1).Set(1, uint8_t((immediate ? 0x10 : 0) | type)));
}
// FORMAT UNIT with FmtData and format code 001, one format descriptor.
inline Answer FormatUnit(VirtualRecorder& r, uint8_t formatType, uint32_t blocks, bool immediate = false,
                         uint16_t descriptorLength = 8) {
  std::vector<uint8_t> list(12, 0);
  list[1] = immediate ? 0x82 : 0x00;
  list[2] = uint8_t(descriptorLength >> 8);
  list[3] = uint8_t(descriptorLength);
  list[4] = uint8_t(blocks >> 24);
  list[5] = uint8_t(blocks >> 16);
  list[6] = uint8_t(blocks >> 8);
  list[7] = uint8_t(blocks);
  list[8] = uint8_t(formatType << 2);
  return Out(r, Cdb(6, 0x04).Set(1, 0x11), list);
}
inline Answer Read10(VirtualRecorder& r, uint32_t lba, uint16_t count) {
  return In(r, Cdb(10, 0x28).Be32(2, lba).Be16(7, count), count * 2048u);
}
// READ CD: expected sector type (byte 1 bits 4-2) and the fields of byte 9.
inline Answer ReadCd(VirtualRecorder& r, uint32_t lba, uint32_t count, uint8_t fields = 0xF8,
                     uint8_t expectedType = 0) {
  return In(r, Cdb(12, 0xBE).Set(1, uint8_t(expectedType << 2)).Be32(2, lba).Be24(6, count).Set(9, fields),
            count * 2352u);
}
inline Answer Write10(VirtualRecorder& r, uint32_t lba, uint16_t count, std::vector<uint8_t> data) {
  return Out(r, Cdb(10, 0x2A).Be32(2, lba).Be16(7, count), std::move(data));
}

// The write parameters page (page 5) in a MODE SELECT(10) parameter list: 8-byte mode
// parameter header, then the page (length 0x32).
struct WriteParameters {
  uint8_t writeType = 1;  // track-at-once
  bool testWrite = false;
  bool underrunProtection = false;
  uint8_t multiSession = 0;
  uint8_t trackMode = 4;
  uint8_t dataBlockType = 8;
  uint8_t sessionFormat = 0x00;
  uint8_t subheader[4] = {0, 0, 0, 0};
};

inline std::vector<uint8_t> WriteParametersList(const WriteParameters& p) {
  std::vector<uint8_t> list(8 + 52, 0);
  uint8_t* page = list.data() + 8;
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = uint8_t((p.underrunProtection ? 0x40 : 0) | (p.testWrite ? 0x10 : 0) | (p.writeType & 0x0F));
  page[3] = uint8_t(p.multiSession << 6 | (p.trackMode & 0x0F));
  page[4] = p.dataBlockType;
  page[8] = p.sessionFormat;
  page[14] = 0x00;
  page[15] = 150;
  for (int i = 0; i < 4; ++i) page[48 + i] = p.subheader[i];
  return list;
}

inline Answer ModeSelect10(VirtualRecorder& r, std::vector<uint8_t> list) {
  uint32_t length = static_cast<uint32_t>(list.size());
  return Out(r, Cdb(10, 0x55).Set(1, 0x10).Be16(7, length), std::move(list));
}
inline Answer SetWriteParameters(VirtualRecorder& r, const WriteParameters& p) {
  return ModeSelect10(r, WriteParametersList(p));
}

// Block contents that show where they came from: every byte = (lba + i) ^ seed.
inline std::vector<uint8_t> Blocks(uint32_t lba, uint32_t count, uint32_t blockSize, uint8_t seed = 0) {
  std::vector<uint8_t> data(size_t(count) * blockSize);
  for (uint32_t b = 0; b < count; ++b)
    for (uint32_t i = 0; i < blockSize; ++i) data[size_t(b) * blockSize + i] = uint8_t((lba + b + i) ^ seed);
  return data;
}

// 2332-byte Mode 2 blocks with a sub-header (both copies) of the given submode.
inline std::vector<uint8_t> Mode2Blocks(uint32_t lba, uint32_t count, uint8_t submode, uint8_t seed = 0) {
  std::vector<uint8_t> data = Blocks(lba, count, 2332, seed);
  for (uint32_t b = 0; b < count; ++b) {
    uint8_t* sub = data.data() + size_t(b) * 2332;
    sub[0] = sub[4] = 1;
    sub[1] = sub[5] = 0;
    sub[2] = sub[6] = submode;
    sub[3] = sub[7] = 0;
  }
  return data;
}

// Writes `count` blocks at `lba` in runs of at most 27 blocks, as a host's pipeline would.
inline Answer WriteRun(VirtualRecorder& r, uint32_t lba, uint32_t count, uint32_t blockSize, uint8_t seed = 0) {
  Answer last;
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min<uint32_t>(27, count - done);
    last = Write10(r, lba + done, uint16_t(n), Blocks(lba + done, n, blockSize, seed));
    if (!last.Good()) return last;
    done += n;
  }
  return last;
}

// The next writable address of the incomplete or invisible track (READ TRACK
// INFORMATION of track 0xFF, bytes 12..15), or -1 when there is none.
inline int64_t NextWritableAddress(VirtualRecorder& r) {
  Answer a = ReadTrack(r, 0xFF);
  if (!a.Good() || !(a[7] & 0x01)) return -1;
  return a.Be32(12);
}

// A folder for the files of one test, removed at its end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qm-recorder-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command; its standard output, and its exit status in *status.
inline std::string RunTool(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

}  // namespace mmc

#endif
