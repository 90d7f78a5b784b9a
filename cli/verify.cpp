// qmburn --verify: the recorded disc read back through the drive manager (READ CD for a
// Video-CD, READ(10) for a DVD) from its first sector to the end of what the job recorded,
// in large requests into one buffer, each sector compared with what the job meant to write
// there. The first-track image or the metadata image, and every source, are read once.
#include "cli/verify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/faults.h"
#include "cli/progress.h"

namespace qm::cli {
namespace {

std::uint32_t Le16(const std::uint8_t* bytes) { return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8; }
std::uint32_t Le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}
std::uint64_t Le64(const std::uint8_t* bytes) { return Le32(bytes) | std::uint64_t{Le32(bytes + 4)} << 32; }

constexpr std::uint32_t kCdSector = 2352;
constexpr std::uint32_t kDvdSector = 2048;
// Sectors per read: READ CD carries its count in one byte; READ(10) of a DVD reads 1 MiB.
// A drive that refuses a request that long gets shorter ones.
constexpr std::uint32_t kCdRequest = 64;
constexpr std::uint32_t kDvdRequest = 64;

// A drive that has just closed the session may still be busy finishing it: the read-back
// waits for it, a minute at most of real time (the package's clock may be instant, where
// its waits take no time at all), or until Ctrl-C.
constexpr std::chrono::seconds kReadyWait{60};
std::chrono::steady_clock::time_point readyDeadline;
bool KeepWaitingForTheDrive() { return !Interrupted() && std::chrono::steady_clock::now() < readyDeadline; }

// False after saying why (or when Ctrl-C ended the wait: *stopped).
bool DriveReady(DriveManagerInterface* drives, bool* stopped) {
  readyDeadline = std::chrono::steady_clock::now() + kReadyWait;
  if (drives->WaitUntilReady(KeepWaitingForTheDrive)) return true;
  *stopped = Interrupted();
  if (!*stopped) std::fprintf(stderr, "qmburn: verify: the drive did not become ready to read the disc back\n");
  return false;
}

// The disc's sectors from `first` to `end`, one after the other, read ahead in requests of
// up to `request` sectors into one buffer. Each request first reports the progress; a false
// answer, or Ctrl-C, stops the read-back.
class DiscReader {
 public:
  DiscReader(DriveManagerInterface* drives, bool cd, std::uint32_t first, std::uint32_t end,
             const ReadBackProgress& progress)
      : drives_(drives),
        cd_(cd),
        sectorBytes_(cd ? kCdSector : kDvdSector),
        request_(cd ? kCdRequest : kDvdRequest),
        first_(first),
        end_(end),
        next_(first),
        progress_(progress),
        buffer_(std::size_t{request_} * sectorBytes_) {}

  // The next sector; null when it cannot be read (Unreadable) or the read-back was stopped
  // (Stopped). Lba() is its address either way.
  const std::uint8_t* Next() {
    lba_ = next_;
    if (next_ >= bufferFirst_ + buffered_ && !Fill()) return nullptr;
    return buffer_.data() + std::size_t{next_++ - bufferFirst_} * sectorBytes_;
  }
  std::uint32_t Lba() const { return lba_; }
  bool Stopped() const { return stopped_; }

 private:
  bool Fill() {
    const std::uint64_t all = end_ - first_;
    const int percent = all == 0 ? 100 : static_cast<int>((next_ - first_) * std::uint64_t{100} / all);
    if ((progress_ && !progress_(percent)) || Interrupted()) {
      stopped_ = true;
      return false;
    }
    for (;;) {
      const std::uint32_t count = std::min(request_, end_ - next_);
      if (count == 0) return false;
      const bool read = cd_ ? drives_->ReadCdRaw(next_, count, buffer_.data())
                            : drives_->ReadBlocks(next_, count, buffer_.data(), kDvdSector);
      if (read) {
        bufferFirst_ = next_;
        buffered_ = count;
        return true;
      }
      if (count == 1) return false;  // this very sector cannot be read
      request_ = std::max<std::uint32_t>(1, count / 2);
    }
  }

  DriveManagerInterface* drives_;
  bool cd_;
  std::uint32_t sectorBytes_;
  std::uint32_t request_;
  std::uint32_t first_, end_, next_;
  std::uint32_t lba_ = 0;
  std::uint32_t bufferFirst_ = 0, buffered_ = 0;
  const ReadBackProgress& progress_;
  std::vector<std::uint8_t> buffer_;
  bool stopped_ = false;
};

// The first byte at which `a` and `b` differ (they do).
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b) {
  std::size_t at = 0;
  while (a[at] == b[at]) ++at;
  return at;
}

// --- Video-CD --------------------------------------------------------------------------

// ECMA-130 Mode 2 sector: sync, header (the address as minute, second, frame after the 150
// sectors before address 0, in BCD; the mode), CD-XA subheader (file, channel, submode,
// coding, repeated), user data (2048 bytes in Form 1, 2324 in Form 2), EDC/ECC. The EDC and
// ECC are the drive's own check; everything before them is compared.
constexpr std::uint32_t kHeaderBytes = 16;
constexpr std::uint32_t kSubheaderBytes = 8;
constexpr std::uint32_t kUserData = kHeaderBytes + kSubheaderBytes;
constexpr std::uint32_t kForm1Data = 2048;
constexpr std::uint32_t kForm2Data = 2324;
constexpr std::uint32_t kXaBlock = kSubheaderBytes + kForm2Data;  // what block type 13 sends
constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
constexpr std::uint8_t kForm2Bit = 0x20;
constexpr std::uint32_t kLeadInOffset = 150;
constexpr std::uint8_t kZeros[kForm2Data] = {};

// The CD pipeline's track: the first track's 900 sectors, then per MPEG track 30 front-margin
// sectors, the data, 45 rear-margin and 150 trailing sectors; between tracks the recorder's
// 2 run-out sectors and the next track's 150 pre-gap sectors (track-at-once).
constexpr std::uint32_t kFrontMargin = 30;
constexpr std::uint32_t kRearMargin = 45;
constexpr std::uint32_t kTrailing = 150;
constexpr std::uint32_t kRunOut = 2;
constexpr std::uint32_t kPregap = 150;
// CD-XA submodes the pipeline writes: real-time Form 2 (margins), with end of file (the last
// rear-margin sector), end of record (the last data sector), plain Form 2 (trailing).
constexpr std::uint8_t kRealTimeForm2 = 0x60;
constexpr std::uint8_t kEndOfFile = 0x80;
constexpr std::uint8_t kEndOfRecord = 0x01;

std::uint8_t Bcd(std::uint32_t value) { return static_cast<std::uint8_t>(value / 10 << 4 | value % 10); }

bool HeaderMatches(const std::uint8_t* sector, std::uint32_t lba) {
  const std::uint32_t address = lba + kLeadInOffset;
  const std::uint8_t header[4] = {Bcd(address / 4500), Bcd(address / 75 % 60), Bcd(address % 75), 2};
  return std::memcmp(sector, kSync, sizeof kSync) == 0 && std::memcmp(sector + 12, header, 4) == 0;
}

// The starts of the disc's recorded tracks, in track order, as the medium model lists them.
std::vector<std::uint32_t> RecordedTrackStarts(DriveManagerInterface* drives) {
  std::vector<MediumTrack> tracks(kMediumMaxTracks);
  MediumInfo medium{};
  drives->DescribeMedium(&medium, tracks.data());
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 0; i < medium.trackCount && !tracks[i].blank; ++i) starts.push_back(tracks[i].start);
  return starts;
}

// A margin or trailing sector as block type 13 sends it: subheader (twice), zero data.
void PutEmptyBlock(std::uint8_t* block, std::uint32_t fileNumber, std::uint8_t submode) {
  std::memset(block, 0, kXaBlock);
  block[0] = block[4] = static_cast<std::uint8_t>(fileNumber);
  block[2] = block[6] = submode;
}

class CdReadBack {
 public:
  CdReadBack(DiscReader& disc, VcdImageBuilder* sources) : disc_(disc), sources_(sources) {}

  bool FirstTrack(const std::string& imagePath) {
    std::FILE* image = std::fopen(imagePath.c_str(), "rb");
    if (image == nullptr) {
      std::fprintf(stderr, "qmburn: verify: cannot read the first track's image %s\n", imagePath.c_str());
      return false;
    }
    const std::string what = "the first track's image " + imagePath;
    bool same = true;
    for (std::uint32_t i = 0; i < VcdImageBuilder::kImageSectors && same; ++i) {
      if (i % kImageRun == 0) {
        const std::size_t want = std::min(kImageRun, VcdImageBuilder::kImageSectors - i);
        if (std::fread(image_.data(), kForm1Data, want, image) != want) {
          std::fprintf(stderr, "qmburn: verify: %s ends before image sector %u\n", what.c_str(), i);
          same = false;
          break;
        }
      }
      const std::uint8_t* sector = Next(what);
      same = sector != nullptr && Form1Matches(sector, image_.data() + std::size_t{i % kImageRun} * kForm1Data,
                                               what + ", image sector " + std::to_string(i));
    }
    std::fclose(image);
    return same;
  }

  // The recorder's sectors between two tracks, or after the last: empty Mode 2 sectors of
  // either form (zero user data, the subheader's two copies alike).
  bool Gap(std::uint32_t sectors, const std::string& what) {
    for (std::uint32_t i = 0; i < sectors; ++i) {
      const std::uint8_t* sector = Next(what);
      if (sector == nullptr) return false;
      const std::uint8_t* subheader = sector + kHeaderBytes;
      const std::uint32_t data = subheader[2] & kForm2Bit ? kForm2Data : kForm1Data;
      if (!HeaderMatches(sector, disc_.Lba())) return Differs(what, "in its header (sync, address or mode 2)");
      if (std::memcmp(subheader, subheader + 4, 4) != 0) return Differs(what, "in its subheader");
      if (std::memcmp(sector + kUserData, kZeros, data) != 0)
        return Differs(what, FirstDifference(sector + kUserData, kZeros));
    }
    return true;
  }

  // One MPEG track of `packs` data sectors from its first sector: front margin, data, rear
  // margin, trailing sectors.
  bool MpegTrack(const std::string& path, std::uint32_t fileNumber, std::uint32_t packs) {
    PutEmptyBlock(expected_, fileNumber, kRealTimeForm2);
    if (!Repeated(kFrontMargin, "the front margin of the track of " + path)) return false;
    if (!Data(path, fileNumber, packs)) return false;
    PutEmptyBlock(expected_, fileNumber, kRealTimeForm2);
    const std::string rear = "the rear margin of the track of " + path;
    if (!Repeated(kRearMargin - 1, rear)) return false;
    PutEmptyBlock(expected_, fileNumber, kRealTimeForm2 | kEndOfFile);
    if (!Repeated(1, rear)) return false;
    PutEmptyBlock(expected_, 0, kForm2Bit);
    return Repeated(kTrailing, "the trailing sectors of the track of " + path);
  }

 private:
  static constexpr std::uint32_t kImageRun = 64;  // first-track image sectors per read

  const std::uint8_t* Next(const std::string& what) {
    const std::uint8_t* sector = disc_.Next();
    if (sector == nullptr && !disc_.Stopped())
      std::fprintf(stderr, "qmburn: verify: sector %u (%s) cannot be read back\n", disc_.Lba(), what.c_str());
    return sector;
  }

  bool Differs(const std::string& what, const char* where) {
    std::fprintf(stderr, "qmburn: verify: sector %u differs from %s %s\n", disc_.Lba(), what.c_str(), where);
    return false;
  }
  bool Differs(const std::string& what, std::size_t userDataByte) {
    std::fprintf(stderr, "qmburn: verify: sector %u differs from %s, first at byte %zu\n", disc_.Lba(), what.c_str(),
                 userDataByte);
    return false;
  }

  // A Form 1 sector (block type 10: the subheader is the drive's, its copies alike) holding
  // `data`.
  bool Form1Matches(const std::uint8_t* sector, const std::uint8_t* data, const std::string& what) {
    const std::uint8_t* subheader = sector + kHeaderBytes;
    if (!HeaderMatches(sector, disc_.Lba())) return Differs(what, "in its header (sync, address or mode 2)");
    if ((subheader[2] & kForm2Bit) || std::memcmp(subheader, subheader + 4, 4) != 0)
      return Differs(what, "in its subheader (not one of Form 1)");
    if (std::memcmp(sector + kUserData, data, kForm1Data) != 0)
      return Differs(what, FirstDifference(sector + kUserData, data));
    return true;
  }

  // A sector of block type 13 holding `block` (subheader and data).
  bool XaMatches(const std::uint8_t* sector, const std::uint8_t* block, const std::string& what) {
    if (!HeaderMatches(sector, disc_.Lba())) return Differs(what, "in its header (sync, address or mode 2)");
    if (std::memcmp(sector + kHeaderBytes, block, kXaBlock) == 0) return true;
    const std::size_t at = FirstDifference(sector + kHeaderBytes, block);
    return at < kSubheaderBytes ? Differs(what, "in its subheader") : Differs(what, at - kSubheaderBytes);
  }

  bool Repeated(std::uint32_t count, const std::string& what) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* sector = Next(what);
      if (sector == nullptr || !XaMatches(sector, expected_, what)) return false;
    }
    return true;
  }

  // The data sectors: each pack of the file, read and given its subheader as the pipeline
  // does (file number, and end of record on the last pack).
  bool Data(const std::string& path, std::uint32_t fileNumber, std::uint32_t packs) {
    std::FILE* file = sources_->OpenSource(path.c_str());
    if (file == nullptr) {
      std::fprintf(stderr, "qmburn: verify: cannot read %s any more\n", path.c_str());
      return false;
    }
    sources_->SetSourceKind(path.c_str());
    bool same = true;
    for (std::uint32_t i = 0; i < packs && same; ++i) {
      if (sources_->ReadBlock(pack_, 1, file) != kForm2Data) {
        std::fprintf(stderr, "qmburn: verify: %s ends before pack %u (it changed after it was recorded)\n",
                     path.c_str(), i);
        same = false;
        break;
      }
      sources_->MakeXaSector(pack_, fileNumber, expected_);
      if (i + 1 == packs) {
        expected_[2] |= kEndOfRecord;
        expected_[6] |= kEndOfRecord;
      }
      const std::uint8_t* sector = Next(path);
      same = sector != nullptr && XaMatches(sector, expected_, path + ", pack " + std::to_string(i));
    }
    sources_->CloseSource(file);
    return same;
  }

  DiscReader& disc_;
  VcdImageBuilder* sources_;
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(std::size_t{kImageRun} * kForm1Data);
  std::uint8_t pack_[kForm2Data] = {};
  std::uint8_t expected_[kXaBlock] = {};
};

// The data sectors of a source's track: its whole units, 2352-byte raw sectors for a file
// named *.DAT (any case), 2324-byte packs otherwise, as the image builder reads them.
std::uint32_t TrackPacks(const std::string& path, std::uintmax_t size) {
  const std::string tail = path.size() >= 3 ? path.substr(path.size() - 3) : path;
  const bool raw = tail.size() == 3 && (tail[0] | 0x20) == 'd' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 't';
  return static_cast<std::uint32_t>(std::min<std::uintmax_t>(size / (raw ? kCdSector : kForm2Data), UINT32_MAX));
}

// A source whose size is not what it was when the recording started cannot be compared
// with what was recorded of it: says so.
bool SourcesUnchanged(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes) {
  bool unchanged = true;
  for (std::size_t i = 0; i < files.size() && i < sizes.size(); ++i) {
    std::error_code error;
    const std::uintmax_t now = std::filesystem::file_size(files[i], error);
    if (!error && now == sizes[i]) continue;
    std::fprintf(stderr, "qmburn: verify: %s changed after it was recorded (%ju bytes, %ju when the recording "
                 "started); the disc cannot be compared with it\n", files[i].c_str(), error ? 0 : now, sizes[i]);
    unchanged = false;
  }
  return unchanged;
}

// --- DVD ---------------------------------------------------------------------------------

constexpr std::uint32_t kPrimaryDescriptorSector = 16;  // ECMA-119 8.4
constexpr std::uint32_t kVolumeSpaceSize = 80;          // ECMA-119 8.4.8, both-byte order
constexpr std::uint32_t kAnchorSector = 256;            // ECMA-167 3/8.4.2.1
// ECMA-167 descriptor tags (3/7.2.1, 4/7.2.1).
constexpr std::uint32_t kTagAnchor = 2, kTagPartition = 5, kTagLogicalVolume = 6, kTagTerminator = 8;
constexpr std::uint32_t kTagFileSet = 256, kTagFileIdentifier = 257, kTagFileEntry = 261, kTagExtendedFileEntry = 266;
constexpr int kDeepestDirectory = 64;

// The metadata image, whole, in memory: it is small (the file systems without the files'
// data), and the UDF file system in it tells where the disc holds each file.
class MetadataImage {
 public:
  bool Load(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    bytes_.assign(error ? 0 : (bytes + kDvdSector - 1) / kDvdSector * kDvdSector, 0);
    const bool read = !error && std::fread(bytes_.data(), 1, bytes, file) == bytes;
    std::fclose(file);
    return read;
  }
  std::uint32_t Sectors() const { return static_cast<std::uint32_t>(bytes_.size() / kDvdSector); }
  // Sector `sector` of the image, or null past its end.
  const std::uint8_t* Sector(std::uint64_t sector) const {
    return sector < Sectors() ? bytes_.data() + sector * kDvdSector : nullptr;
  }
  // The descriptor at `sector` when its tag is `tag` (ECMA-167 3/7.2: identifier at 0, its
  // own location at 12), else null.
  const std::uint8_t* Descriptor(std::uint64_t sector, std::uint32_t tag) const {
    const std::uint8_t* d = Sector(sector);
    return d != nullptr && Le16(d) == tag && Le32(d + 12) == sector ? d : nullptr;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Extent {
  std::uint32_t sector = 0;
  std::uint32_t bytes = 0;
};

// A file of the disc's UDF file system: its path (components joined by a backslash, each
// as the code points of its name), its size and where its data lies.
struct UdfFile {
  std::u32string path;
  std::uint64_t bytes = 0;
  std::vector<Extent> extents;
};

// A path on the disc as the job was given it, as the code points its UDF names have: UTF-8
// decoded, a component that is not UTF-8 byte by byte (as the UDF side records it).
std::u32string CodePoints(const std::string& component) {
  std::u32string points;
  for (std::size_t at = 0; at < component.size();) {
    const auto lead = static_cast<unsigned char>(component[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    if (length == 0 || at + length > component.size()) break;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(component[at + i]);
      valid = valid && (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    if (!valid) break;
    points.push_back(point);
    at += length;
    if (at == component.size()) return points;
  }
  if (component.empty()) return points;
  points.clear();
  for (char c : component) points.push_back(static_cast<unsigned char>(c));
  return points;
}

std::u32string DiscPathPoints(const std::string& discPath) {
  std::u32string path;
  for (std::size_t begin = 0; begin <= discPath.size();) {
    std::size_t end = discPath.find('\\', begin);
    if (end == std::string::npos) end = discPath.size();
    if (end > begin) {
      if (!path.empty()) path.push_back(U'\\');
      path += CodePoints(discPath.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return path;
}

std::string Printable(const std::u32string& path) {
  std::string text;
  for (char32_t c : path) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return text;
}

// The UDF file system of the metadata image (ECMA-167 part 4 as UDF 1.02 uses it): the
// anchor, the main volume descriptor sequence's partition and logical volume, the file set
// and from its root every file entry. False, with the reason, when a structure is not where
// or what it should be.
class UdfReader {
 public:
  explicit UdfReader(const MetadataImage& image) : image_(image) {}

  bool ListFiles(std::vector<UdfFile>* files, std::string* error) {
    files_ = files;
    error_ = error;
    const std::uint8_t* anchor = image_.Descriptor(kAnchorSector, kTagAnchor);
    if (anchor == nullptr) return Fail("no anchor volume descriptor at sector 256");
    const std::uint32_t sequence = Le32(anchor + 20), sectors = Le32(anchor + 16) / kDvdSector;
    std::uint64_t fileSet = 0;
    bool havePartition = false, haveVolume = false;
    for (std::uint32_t i = 0; i < sectors; ++i) {
      const std::uint8_t* d = image_.Sector(std::uint64_t{sequence} + i);
      if (d == nullptr || Le16(d) == kTagTerminator) break;
      if (Le16(d) == kTagPartition) {
        partitionStart_ = Le32(d + 188);
        havePartition = true;
      } else if (Le16(d) == kTagLogicalVolume) {
        if (Le32(d + 212) != kDvdSector) return Fail("a logical block size other than 2048");
        fileSet = Le32(d + 248 + 4);
        haveVolume = true;
      }
    }
    if (!havePartition || !haveVolume) return Fail("no partition or logical volume descriptor");
    const std::uint8_t* set = image_.Sector(partitionStart_ + fileSet);
    if (set == nullptr || Le16(set) != kTagFileSet) return Fail("no file set descriptor");
    return Directory(Le32(set + 400 + 4), U"", 0);
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // The file entry at logical block `block`: its size, and its extents as disc sectors
  // (short or long allocation descriptors of recorded extents).
  bool Entry(std::uint32_t block, std::uint64_t* bytes, std::vector<Extent>* extents, bool* directory) {
    const std::uint64_t sector = partitionStart_ + std::uint64_t{block};
    const std::uint8_t* d = image_.Sector(sector);
    const bool extended = d != nullptr && Le16(d) == kTagExtendedFileEntry;
    if (d == nullptr || (Le16(d) != kTagFileEntry && !extended))
      return Fail("no file entry at sector " + std::to_string(sector));
    *directory = d[27] == 4;  // ICB tag: file type 4, a directory
    *bytes = Le64(d + 56);
    const std::uint32_t eaLength = Le32(d + (extended ? 208 : 168));
    const std::uint32_t adLength = Le32(d + (extended ? 212 : 172));
    const std::uint32_t adOffset = (extended ? 216 : 176) + eaLength;
    if (std::uint64_t{adOffset} + adLength > kDvdSector) return Fail("a file entry too long at " + std::to_string(sector));
    const std::uint32_t kind = Le16(d + 34) & 7;  // ICB tag flags: the allocation descriptors' form
    if (kind != 0 && kind != 1) return Fail("allocation descriptors of form " + std::to_string(kind) + " at sector " +
                                            std::to_string(sector));
    const std::uint32_t size = kind == 0 ? 8 : 16;
    extents->clear();
    for (std::uint32_t at = adOffset; at + size <= adOffset + adLength; at += size) {
      const std::uint32_t length = Le32(d + at) & 0x3FFFFFFF, type = Le32(d + at) >> 30;
      if (length == 0) continue;
      if (type != 0) return Fail("an extent not recorded, or a continuation, at sector " + std::to_string(sector));
      extents->push_back({static_cast<std::uint32_t>(partitionStart_ + Le32(d + at + 4)), length});
    }
    return true;
  }

  bool Directory(std::uint32_t block, const std::u32string& path, int depth) {
    if (depth > kDeepestDirectory) return Fail("directories nested too deep");
    std::uint64_t bytes = 0;
    std::vector<Extent> extents;
    bool directory = false;
    if (!Entry(block, &bytes, &extents, &directory)) return false;
    std::vector<std::uint8_t> stream;
    for (const Extent& extent : extents)
      for (std::uint32_t i = 0; i * kDvdSector < extent.bytes; ++i) {
        const std::uint8_t* s = image_.Sector(std::uint64_t{extent.sector} + i);
        if (s == nullptr) return Fail("a directory outside the metadata image");
        const std::uint32_t take = std::min(kDvdSector, extent.bytes - i * kDvdSector);
        stream.insert(stream.end(), s, s + take);
      }
    if (stream.size() > bytes) stream.resize(bytes);
    // File identifier descriptors (4/14.4): characteristics at 18, identifier length at 19,
    // the entry's long allocation descriptor at 20, implementation use length at 36.
    for (std::size_t at = 0; at + 38 <= stream.size();) {
      const std::uint8_t* f = stream.data() + at;
      if (Le16(f) != kTagFileIdentifier) return Fail("a broken directory at block " + std::to_string(block));
      const std::uint8_t characteristics = f[18];
      const std::size_t nameLength = f[19], useLength = Le16(f + 36);
      const std::size_t length = (38 + useLength + nameLength + 3) & ~std::size_t{3};
      if (at + 38 + useLength + nameLength > stream.size()) return Fail("a broken directory entry");
      at += length;
      if (characteristics & 0x0C) continue;  // the parent, or deleted
      std::u32string name = path;
      if (!name.empty()) name.push_back(U'\\');
      const std::uint8_t* identifier = f + 38 + useLength;
      const bool wide = nameLength > 0 && identifier[0] == 16;  // CS0: 8 or 16 bits a character
      for (std::size_t i = 1; i + (wide ? 1 : 0) < nameLength; i += wide ? 2 : 1)
        name.push_back(wide ? static_cast<char32_t>(identifier[i] << 8 | identifier[i + 1]) : identifier[i]);
      const std::uint32_t child = Le32(f + 24);
      if (characteristics & 0x02) {
        if (!Directory(child, name, depth + 1)) return false;
        continue;
      }
      UdfFile file;
      file.path = name;
      bool isDirectory = false;
      if (!Entry(child, &file.bytes, &file.extents, &isDirectory)) return false;
      files_->push_back(std::move(file));
    }
    return true;
  }

  const MetadataImage& image_;
  std::vector<UdfFile>* files_ = nullptr;
  std::string* error_ = nullptr;
  std::uint64_t partitionStart_ = 0;
};

// A stretch of the disc and what it should hold.
struct Piece {
  enum class Kind { Image, File, Zeros, Anchor } kind;
  std::uint32_t first = 0;
  std::uint32_t sectors = 0;
  std::size_t file = 0;          // Kind::File: index into the job's files
  std::uint64_t offset = 0;      // Kind::File: where in the source the piece begins
  std::uint64_t bytes = 0;       // Kind::File: source bytes in the piece (the rest is zero)
  std::string name;              // for the report
};

// The closing anchor the job writes at the volume's last sector: the one at sector 256 with
// its own location, and the tag's checksum (ECMA-167 3/7.2.3) over it.
void MakeClosingAnchor(const std::uint8_t* anchor, std::uint32_t last, std::uint8_t* out) {
  std::memcpy(out, anchor, kDvdSector);
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(last >> (8 * i));
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<std::uint8_t>(sum + out[i]);
  out[4] = sum;
}

class DvdReadBack {
 public:
  DvdReadBack(const MetadataImage& image, const std::vector<DiscFile>& files) : image_(image), files_(files) {}

  // The pieces from sector 0 to the volume's last; false after saying why not.
  bool Plan(const std::string& imagePath, std::vector<Piece>* pieces, std::uint32_t* volume) {
    std::vector<UdfFile> onDisc;
    std::string error;
    if (!UdfReader(image_).ListFiles(&onDisc, &error)) {
      std::fprintf(stderr, "qmburn: verify: the metadata image %s holds no UDF file system to find the files by: %s\n",
                   imagePath.c_str(), error.c_str());
      return false;
    }
    // A path given twice is two files of one name, in the order given.
    std::multimap<std::u32string, const UdfFile*> byPath;
    for (const UdfFile& file : onDisc) byPath.emplace(file.path, &file);
    std::vector<Piece> placed;
    placed.push_back({Piece::Kind::Image, 0, image_.Sectors(), 0, 0, 0, "the metadata image " + imagePath});
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].source.empty()) continue;  // a directory
      const std::u32string path = DiscPathPoints(files_[i].discPath);
      auto found = byPath.lower_bound(path);
      if (found == byPath.end() || found->first != path) {
        std::fprintf(stderr, "qmburn: verify: the disc's directory does not list %s\n", files_[i].discPath.c_str());
        return false;
      }
      const UdfFile& file = *found->second;
      byPath.erase(found);
      std::error_code failed;
      const std::uintmax_t size = std::filesystem::file_size(files_[i].source, failed);
      if (failed || size != file.bytes) {
        std::fprintf(stderr, "qmburn: verify: the disc lists %s with %ju bytes, its source %s has %ju\n",
                     files_[i].discPath.c_str(), static_cast<std::uintmax_t>(file.bytes), files_[i].source.c_str(),
                     failed ? std::uintmax_t{0} : size);
        return false;
      }
      std::uint64_t recorded = 0;
      for (const Extent& extent : file.extents) recorded += extent.bytes;
      if (recorded != file.bytes) {
        std::fprintf(stderr, "qmburn: verify: the disc gives %s %ju bytes in its extents, %ju in its size\n",
                     files_[i].discPath.c_str(), static_cast<std::uintmax_t>(recorded),
                     static_cast<std::uintmax_t>(file.bytes));
        return false;
      }
      std::uint64_t offset = 0;
      for (const Extent& extent : file.extents) {
        placed.push_back({Piece::Kind::File, extent.sector, (extent.bytes + kDvdSector - 1) / kDvdSector, i, offset,
                          extent.bytes, files_[i].source});
        offset += extent.bytes;
      }
    }
    if (!byPath.empty()) {
      std::fprintf(stderr, "qmburn: verify: the disc lists %s, which the recording was not given\n",
                   Printable(byPath.begin()->first).c_str());
      return false;
    }
    const std::uint8_t* descriptor = image_.Sector(kPrimaryDescriptorSector);
    *volume = descriptor != nullptr && descriptor[0] == 1 ? Le32(descriptor + kVolumeSpaceSize) : 0;
    std::stable_sort(placed.begin(), placed.end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
    std::uint32_t at = 0;
    std::string before = "the start of the disc";
    for (Piece& piece : placed) {
      if (piece.sectors == 0) continue;
      if (piece.first < at) {
        std::fprintf(stderr, "qmburn: verify: the disc's directory places %s over sectors of %s\n", piece.name.c_str(),
                     before.c_str());
        return false;
      }
      if (piece.first > at) pieces->push_back({Piece::Kind::Zeros, at, piece.first - at, 0, 0, 0, "the padding after " + before});
      at = piece.first + piece.sectors;
      before = piece.name;
      pieces->push_back(std::move(piece));
    }
    if (*volume <= at) {
      std::fprintf(stderr, "qmburn: verify: the metadata image gives the volume %u sectors, which its files pass\n",
                   *volume);
      return false;
    }
    if (*volume - 1 > at)
      pieces->push_back({Piece::Kind::Zeros, at, *volume - 1 - at, 0, 0, 0, "the end of the volume (zeros)"});
    pieces->push_back({Piece::Kind::Anchor, *volume - 1, 1, 0, 0, 0, "the closing anchor"});
    return true;
  }

  bool Compare(DiscReader& disc, const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces)
      if (!ComparePiece(disc, piece)) return false;
    return true;
  }

 private:
  static constexpr std::uint32_t kSourceRun = kDvdRequest;  // source sectors per read

  const std::uint8_t* Next(DiscReader& disc, const Piece& piece) {
    const std::uint8_t* sector = disc.Next();
    if (sector == nullptr && !disc.Stopped())
      std::fprintf(stderr, "qmburn: verify: sector %u (%s) cannot be read back\n", disc.Lba(), piece.name.c_str());
    return sector;
  }

  bool Differs(const DiscReader& disc, const Piece& piece, std::uint32_t index, std::size_t byte) {
    if (piece.kind == Piece::Kind::Image || piece.kind == Piece::Kind::File)
      std::fprintf(stderr, "qmburn: verify: sector %u differs from %s, its sector %u, first at byte %zu\n", disc.Lba(),
                   piece.name.c_str(), index, byte);
    else
      std::fprintf(stderr, "qmburn: verify: sector %u differs from %s, first at byte %zu\n", disc.Lba(),
                   piece.name.c_str(), byte);
    return false;
  }

  bool Same(DiscReader& disc, const Piece& piece, const std::uint8_t* expected, std::uint32_t index) {
    const std::uint8_t* sector = Next(disc, piece);
    if (sector == nullptr) return false;
    if (std::memcmp(sector, expected, kDvdSector) == 0) return true;
    return Differs(disc, piece, index, FirstDifference(sector, expected));
  }

  bool ComparePiece(DiscReader& disc, const Piece& piece) {
    static const std::uint8_t kZeroSector[kDvdSector] = {};
    switch (piece.kind) {
      case Piece::Kind::Image:
        for (std::uint32_t i = 0; i < piece.sectors; ++i)
          if (!Same(disc, piece, image_.Sector(i), i)) return false;
        return true;
      case Piece::Kind::Zeros:
        for (std::uint32_t i = 0; i < piece.sectors; ++i)
          if (!Same(disc, piece, kZeroSector, i)) return false;
        return true;
      case Piece::Kind::Anchor: {
        std::uint8_t anchor[kDvdSector];
        MakeClosingAnchor(image_.Sector(kAnchorSector), piece.first, anchor);
        return Same(disc, piece, anchor, 0);
      }
      case Piece::Kind::File:
        return CompareFile(disc, piece);
    }
    return false;
  }

  bool CompareFile(DiscReader& disc, const Piece& piece) {
    std::FILE* source = std::fopen(piece.name.c_str(), "rb");
    if (source == nullptr || fseeko(source, static_cast<off_t>(piece.offset), SEEK_SET) != 0) {
      std::fprintf(stderr, "qmburn: verify: cannot read %s any more\n", piece.name.c_str());
      if (source != nullptr) std::fclose(source);
      return false;
    }
    bool same = true;
    std::uint64_t left = piece.bytes;
    for (std::uint32_t i = 0; i < piece.sectors && same; ++i) {
      if (i % kSourceRun == 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, source_.size()));
        if (std::fread(source_.data(), 1, want, source) != want) {
          std::fprintf(stderr, "qmburn: verify: %s ends before its sector %u (it changed after it was recorded)\n",
                       piece.name.c_str(), i);
          same = false;
          break;
        }
        std::memset(source_.data() + want, 0, source_.size() - want);  // the last sector's rest is zero
        left -= want;
      }
      same = Same(disc, piece, source_.data() + std::size_t{i % kSourceRun} * kDvdSector,
                  static_cast<std::uint32_t>(piece.offset / kDvdSector) + i);
    }
    std::fclose(source);
    return same;
  }

  const MetadataImage& image_;
  const std::vector<DiscFile>& files_;
  std::vector<std::uint8_t> source_ = std::vector<std::uint8_t>(std::size_t{kSourceRun} * kDvdSector);
};

Verdict Outcome(bool same, const DiscReader& disc) {
  return same ? Verdict::Verified : disc.Stopped() ? Verdict::Interrupted : Verdict::Differs;
}

}  // namespace

Verdict ShowingProgress(bool quiet, std::uint64_t bytes,
                        const std::function<Verdict(const ReadBackProgress&)>& readBack) {
  ProgressDisplay::Style style = quiet                    ? ProgressDisplay::Style::None
                                 : isatty(STDOUT_FILENO) ? ProgressDisplay::Style::Bar
                                                         : ProgressDisplay::Style::Lines;
  ProgressDisplay display(stdout, style, bytes);
  const Verdict verdict = readBack([&display](int percent) {
    display.Update(percent, kStageReadBack);
    return GoOnAtStage(kStageReadBack);
  });
  if (verdict == Verdict::Verified) display.Update(100, kStageReadBack);
  display.Finish();
  return verdict;
}

int VerdictStatus(Verdict verdict) {
  switch (verdict) {
    case Verdict::Verified: return 0;
    case Verdict::Differs: return kExitVerifyFailed;
    case Verdict::Interrupted: break;
  }
  Say("qmburn: the recording was interrupted while the disc was read back; it was recorded, but not verified\n");
  return kExitFailure;
}

Verdict VerifyVcd(DriveManagerInterface* drives, VcdImageBuilder* sources, const std::string& imagePath,
                  const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes,
                  const ReadBackProgress& progress) {
  bool stopped = false;
  if (!DriveReady(drives, &stopped)) return stopped ? Verdict::Interrupted : Verdict::Differs;
  if (sizes.size() != files.size() || !SourcesUnchanged(files, sizes)) return Verdict::Differs;
  const std::vector<std::uint32_t> starts = RecordedTrackStarts(drives);
  if (starts.size() < files.size() + 1) {
    std::fprintf(stderr, "qmburn: verify: the disc holds %zu tracks, the recording made %zu\n", starts.size(),
                 files.size() + 1);
    return Verdict::Differs;
  }
  const std::vector<std::uint32_t> tracks(starts.end() - static_cast<std::ptrdiff_t>(files.size() + 1), starts.end());
  std::vector<std::uint32_t> packs;
  for (std::size_t i = 0; i < files.size(); ++i) packs.push_back(TrackPacks(files[i], sizes[i]));
  // The end: the last track's run-out. Each track start is checked on the way.
  std::uint64_t end = tracks.back() + std::uint64_t{kRunOut} +
                      (files.empty() ? VcdImageBuilder::kImageSectors
                                     : kFrontMargin + std::uint64_t{packs.back()} + kRearMargin + kTrailing);
  DiscReader disc(drives, true, tracks[0], static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX)),
                  progress);
  CdReadBack readBack(disc, sources);
  if (!readBack.FirstTrack(imagePath)) return Outcome(false, disc);
  std::uint32_t at = tracks[0] + VcdImageBuilder::kImageSectors;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::uint32_t expected = at + kRunOut + kPregap;
    if (tracks[i + 1] != expected) {
      std::fprintf(stderr, "qmburn: verify: the disc's track %zu (%s) starts at sector %u, where the recording "
                   "placed it at %u\n", i + 2, files[i].c_str(), tracks[i + 1], expected);
      return Verdict::Differs;
    }
    if (!readBack.Gap(kRunOut + kPregap, "the run-out and pre-gap before the track of " + files[i] +
                                             " (empty Mode 2 sectors)") ||
        !readBack.MpegTrack(files[i], static_cast<std::uint32_t>(i + 1), packs[i]))
      return Outcome(false, disc);
    at = tracks[i + 1] + kFrontMargin + packs[i] + kRearMargin + kTrailing;
  }
  if (!readBack.Gap(kRunOut, "the run-out of the last track (empty Mode 2 sectors)")) return Outcome(false, disc);
  std::printf("verified: sectors %u to %u read back as recorded: the first track, and for each of the %zu MPEG "
              "tracks the run-out and pre-gap before it, its front margin, data, rear margin and trailing sectors, "
              "then the last run-out (each sector's header, subheader and user data)\n",
              tracks[0], at + kRunOut - 1, files.size());
  return Verdict::Verified;
}

Verdict VerifyDvd(DriveManagerInterface* drives, const std::string& imagePath, const std::vector<DiscFile>& files,
                  const ReadBackProgress& progress) {
  bool stopped = false;
  if (!DriveReady(drives, &stopped)) return stopped ? Verdict::Interrupted : Verdict::Differs;
  MetadataImage image;
  if (!image.Load(imagePath)) {
    std::fprintf(stderr, "qmburn: verify: cannot read the disc's metadata image %s\n", imagePath.c_str());
    return Verdict::Differs;
  }
  DvdReadBack readBack(image, files);
  std::vector<Piece> pieces;
  std::uint32_t volume = 0;
  if (!readBack.Plan(imagePath, &pieces, &volume)) return Verdict::Differs;
  DiscReader disc(drives, false, 0, volume, progress);
  if (!readBack.Compare(disc, pieces)) return Outcome(false, disc);
  std::size_t sources = 0;
  for (const DiscFile& file : files) sources += !file.source.empty();
  std::printf("verified: sectors 0 to %u read back as recorded: the metadata image (sectors 0 to %u), the data of "
              "the %zu files with the padding after each, the end of the volume and its closing anchor (sector %u)\n",
              volume - 1, image.Sectors() - 1, sources, volume - 1);
  return Verdict::Verified;
}

std::vector<std::uintmax_t> SourceSizes(const std::vector<std::string>& files) {
  std::vector<std::uintmax_t> sizes;
  for (const std::string& file : files) {
    std::error_code ignored;
    sizes.push_back(std::filesystem::file_size(file, ignored));
  }
  return sizes;
}

bool ReportChangedSources(const std::vector<std::string>& files, const std::vector<std::uintmax_t>& sizes) {
  bool changed = false;
  for (std::size_t i = 0; i < files.size() && i < sizes.size(); ++i) {
    std::error_code error;
    const std::uintmax_t now = std::filesystem::file_size(files[i], error);
    if (error)
      std::fprintf(stderr, "qmburn: %s went away while the disc was being recorded\n", files[i].c_str());
    else if (now != sizes[i])
      std::fprintf(stderr, "qmburn: %s changed while the disc was being recorded (%ju bytes, %ju when it started)\n",
                   files[i].c_str(), now, sizes[i]);
    changed = changed || error || now != sizes[i];
  }
  return changed;
}

}  // namespace qm::cli
