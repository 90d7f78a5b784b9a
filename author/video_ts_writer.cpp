// The VIDEO_TS writer: packs into VOB files as they come, navigation packs filled when a
// title ends, the IFOs and their backups when the folder is finished.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "author/authoring.h"
#include "author/video_ts_writer_internal.h"

namespace qm::author {
namespace {

constexpr std::size_t kSector = 2048;
constexpr std::int64_t kClock = 90000;  // presentation time stamps count at 90 kHz
constexpr int kMaxVobFiles = 9;         // VTS_nn_1.VOB .. VTS_nn_9.VOB
constexpr int kMaxTitleSets = 99;
constexpr int kMaxTitles = 99;
constexpr int kMaxChapters = 99;        // programs of a PGC
constexpr int kMaxAudioStreams = 8;
constexpr std::size_t kWriteBuffer = 512 * kSector;

// Where the PCI and DSI data lie in a navigation pack as the muxer lays it out: the pack
// header, the system header, then the two private-stream-2 packets.
constexpr std::size_t kPciLength = 0x3D4;  // packet length, substream byte included
constexpr std::size_t kDsiLength = 0x3FA;

// The search steps of the VOBU search information, in half seconds: forward from far to
// near, backward from near to far.
constexpr std::array<int, 19> kForwardSteps = {240, 120, 60, 20, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr std::uint32_t kSriExists = 0x80000000u;   // the entry names a VOBU
constexpr std::uint32_t kSriNone = 0x3FFFFFFFu;     // no VOBU there within the cell
constexpr std::uint32_t kSriNoVideo = 0xBFFFFFFFu;  // no next or previous video VOBU in the cell

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void Put32(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void Put16(std::uint8_t* b, std::uint32_t v) {
  b[0] = static_cast<std::uint8_t>(v >> 8);
  b[1] = static_cast<std::uint8_t>(v);
}
std::size_t SectorsOf(std::size_t bytes) { return (bytes + kSector - 1) / kSector; }
void PadToSector(std::vector<std::uint8_t>& b) { b.resize(SectorsOf(b.size()) * kSector); }

std::int64_t FrameTicks(Standard s) { return s == Standard::Pal ? 3600 : 3003; }

// A duration as the IFOs and navigation packs keep it: BCD hours, minutes, seconds and
// frames, the frame rate in the top two bits of the last byte (01: 25, 11: 30 per second).
std::array<std::uint8_t, 4> BcdTime(std::int64_t ticks, Standard standard) {
  if (ticks < 0) ticks = 0;
  const int fps = standard == Standard::Pal ? 25 : 30;
  std::int64_t seconds = ticks / kClock;
  std::int64_t frames = (ticks % kClock + FrameTicks(standard) / 2) / FrameTicks(standard);
  if (frames >= fps) frames = fps - 1;
  const auto bcd = [](std::int64_t v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
  const std::int64_t hours = std::min<std::int64_t>(seconds / 3600, 99);
  return {bcd(hours), bcd(seconds / 60 % 60), bcd(seconds % 60),
          static_cast<std::uint8_t>((standard == Standard::Pal ? 0x40 : 0xC0) | bcd(frames))};
}
void PutTime(std::uint8_t* at, std::int64_t ticks, Standard standard) {
  const auto t = BcdTime(ticks, standard);
  std::memcpy(at, t.data(), 4);
}

// One VOBU of a title: the navigation pack that opens it and what the packs after it say.
struct Vobu {
  std::uint32_t sector = 0;      // of its navigation pack, in the title set's VOBS
  std::uint32_t lastSector = 0;  // its last pack
  std::uint32_t scr = 0;         // the navigation pack's system clock reference (base)
  std::size_t pciAt = 0, dsiAt = 0;  // data offsets inside the navigation pack
  std::int64_t firstPts = -1, lastPts = -1;  // video presentation times seen
  std::int64_t start = 0, end = 0;           // its presentation span
  std::array<std::uint32_t, 3> refEnd{};     // sectors ending its first reference pictures
  int refs = 0;
  bool video = false;
};

struct AudioMark {
  std::uint32_t sector;
  std::int64_t pts;
};

struct Cell {
  std::size_t firstVobu = 0, lastVobu = 0;  // indices into the title's VOBUs
  std::int64_t start = 0, end = 0;          // presentation span
};

// What the IFOs need of a title once its packs are written.
struct TitleRecord {
  int titleSet = 0;  // index into titleSets_
  int vtsTitle = 0;  // 1-based within the title set (also its VOB id and PGC number)
  TitleFormat format;
  std::vector<std::uint32_t> vobuSectors;
  std::vector<std::int64_t> vobuStarts;  // relative to the title's start
  std::vector<std::uint32_t> vobuLast;
  std::vector<Cell> cells;
  std::int64_t duration = 0;
};

struct TitleSet {
  Standard standard;
  Aspect aspect;
  std::vector<AudioStream> audio;  // the longest list of its titles
  std::vector<int> titles;         // indices into titles_
  std::uint32_t sectors = 0;       // of its VOBS written so far
  std::vector<int> vobFds;
  std::vector<std::string> vobPaths;
};

// Reads the video elementary stream byte by byte for the picture headers, to find where each
// VOBU's first reference pictures end.
class PictureScanner {
 public:
  // A reference picture that began in VOBU `vobu` ended in `sector`.
  struct RefEnd {
    std::size_t vobu;
    std::uint32_t sector;
  };

  template <typename OnRefEnd>
  void Feed(const std::uint8_t* p, std::size_t n, std::uint32_t sector, std::size_t vobu, OnRefEnd&& onEnd) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = p[i];
      if (headerBytes_ > 0) {
        if (--headerBytes_ == 0) {  // the byte after temporal_reference's first eight bits
          const int type = (b >> 3) & 7;
          if (type == 1 || type == 2) {
            openRef_ = true;
            refVobu_ = vobu;
          }
        }
      }
      // The window holds the last four bytes; history_ their sectors, and one more.
      window_ = (window_ << 8) | b;
      history_[4] = history_[3];
      history_[3] = history_[2];
      history_[2] = history_[1];
      history_[1] = history_[0];
      history_[0] = sector;
      ++seen_;
      if ((window_ & 0xFFFFFF00u) == 0x00000100u && seen_ >= 4) {
        const std::uint8_t code = static_cast<std::uint8_t>(window_);
        if (code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7) {
          if (openRef_) {
            onEnd(RefEnd{refVobu_, seen_ >= 5 ? history_[4] : history_[3]});
            openRef_ = false;
          }
          if (code == 0x00) headerBytes_ = 2;
        }
      }
    }
    lastSector_ = sector;
  }
  // The stream ended: a reference picture still open ends in the last video pack.
  template <typename OnRefEnd>
  void Close(OnRefEnd&& onEnd) {
    if (openRef_) onEnd(RefEnd{refVobu_, lastSector_});
    *this = PictureScanner();
  }

 private:
  std::uint32_t window_ = 0xFFFFFFFFu;
  std::array<std::uint32_t, 5> history_{};
  std::uint64_t seen_ = 0;
  int headerBytes_ = 0;
  bool openRef_ = false;
  std::size_t refVobu_ = 0;
  std::uint32_t lastSector_ = 0;
};

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string TwoDigits(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

bool SameAudio(const AudioStream& a, const AudioStream& b) {
  return a.coding == b.coding && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.language == b.language;
}

class Writer final : public VideoTsWriter {
 public:
  Writer(std::string folder, std::uint32_t maxVobSectors) : folder_(std::move(folder)), maxVobSectors_(maxVobSectors) {}
  ~Writer() override { CloseAll(); }

  bool BeginTitle(const TitleFormat& format, std::string* error) override {
    if (!Usable(error)) return false;
    if (inTitle_) return Refuse(error, "A title was begun before the previous one ended.");
    if (titles_.size() >= static_cast<std::size_t>(kMaxTitles))
      return Refuse(error, "A DVD-Video holds at most 99 titles.");
    if (format.audio.size() > static_cast<std::size_t>(kMaxAudioStreams))
      return Refuse(error, "A DVD-Video title has at most 8 audio streams.");
    for (const AudioStream& a : format.audio) {
      if (a.channels < 1 || a.channels > 8 || a.sampleRate != 48000)
        return Refuse(error, "A DVD-Video audio stream has 1 to 8 channels at 48 kHz.");
      if (!a.language.empty() && a.language.size() != 2)
        return Refuse(error, "An audio stream's language is two ISO 639 letters.");
    }
    const int set = TitleSetFor(format);
    if (set < 0) return Refuse(error, "A DVD-Video holds at most 99 title sets.");
    current_ = TitleRecord{};
    current_.titleSet = set;
    current_.format = format;
    current_.vtsTitle = static_cast<int>(titleSets_[set].titles.size()) + 1;
    vobus_.clear();
    audioMarks_.assign(format.audio.size(), {});
    scanner_ = PictureScanner();
    pending_.clear();
    titleFirstSector_ = titleSets_[set].sectors;
    inTitle_ = true;
    return true;
  }

  bool Write(const std::uint8_t* bytes, std::size_t count, std::string* error) override {
    if (!Usable(error)) return false;
    if (!inTitle_) return Refuse(error, "The stream was written outside a title.");
    while (count > 0) {
      if (pending_.empty() && count >= kSector) {
        if (!TakePack(bytes, error)) return Abort();
        bytes += kSector;
        count -= kSector;
        continue;
      }
      const std::size_t take = std::min(count, kSector - pending_.size());
      pending_.insert(pending_.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
      if (pending_.size() == kSector) {
        if (!TakePack(pending_.data(), error)) return Abort();
        pending_.clear();
      }
    }
    return true;
  }

  bool EndTitle(const std::vector<double>& chapterStarts, std::string* error) override {
    if (!Usable(error)) return false;
    if (!inTitle_) return Refuse(error, "No title was begun.");
    if (!pending_.empty())
      return Refuse(error, "The title's stream does not end at a 2048-byte pack boundary.");
    if (vobus_.empty()) return Refuse(error, "The title's stream holds no pack.");
    if (!Flush(error)) return Abort();
    TitleSet& set = titleSets_[current_.titleSet];
    vobus_.back().lastSector = set.sectors - 1;
    scanner_.Close([this](PictureScanner::RefEnd e) { NoteRefEnd(e); });
    if (!TimeVobus(error)) return Abort();
    if (!MakeCells(chapterStarts, error)) return Abort();
    if (!FillNavigationPacks(error)) return Abort();
    for (const Vobu& v : vobus_) {
      current_.vobuSectors.push_back(v.sector);
      current_.vobuStarts.push_back(v.start - vobus_.front().start);
      current_.vobuLast.push_back(v.lastSector);
    }
    for (Cell& c : current_.cells) {
      c.start -= vobus_.front().start;
      c.end -= vobus_.front().start;
    }
    current_.duration = vobus_.back().end - vobus_.front().start;
    if (set.audio.size() < current_.format.audio.size()) set.audio = current_.format.audio;
    set.titles.push_back(static_cast<int>(titles_.size()));
    titles_.push_back(std::move(current_));
    vobus_.clear();
    audioMarks_.clear();
    inTitle_ = false;
    return true;
  }

  bool Finish(std::string* error) override {
    if (!Usable(error)) return false;
    if (inTitle_) return Refuse(error, "The last title was not ended.");
    if (titles_.empty()) return Refuse(error, "A DVD-Video needs at least one title.");
    for (TitleSet& set : titleSets_) {
      for (int fd : set.vobFds)
        if (fd >= 0 && ::close(fd) != 0) return Refuse(error, "A VOB file could not be closed: " + std::string(std::strerror(errno)));
      set.vobFds.clear();
    }
    std::vector<std::vector<std::uint8_t>> vtsIfos;
    for (std::size_t s = 0; s < titleSets_.size(); ++s) vtsIfos.push_back(TitleSetIfo(static_cast<int>(s)));
    const std::vector<std::uint8_t> vmg = ManagerIfo(vtsIfos);
    if (!WriteIfoPair("VIDEO_TS", vmg, error)) return Abort();
    for (std::size_t s = 0; s < titleSets_.size(); ++s)
      if (!WriteIfoPair("VTS_" + TwoDigits(static_cast<int>(s) + 1) + "_0", vtsIfos[s], error)) return Abort();
    finished_ = true;
    return true;
  }

  void Abandon() override {
    CloseAll();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::unlink(it->c_str());
    made_.clear();
    ::rmdir(folder_.c_str());
    failed_ = true;
  }

  std::uint64_t BytesWritten() const override { return bytesWritten_; }

 private:
  bool Usable(std::string* error) const {
    if (failed_) return Fail(error, "The VIDEO_TS writer stopped at an earlier error.");
    if (finished_) return Fail(error, "The VIDEO_TS folder is already finished.");
    return true;
  }
  bool Refuse(std::string* error, const std::string& why) {
    failed_ = true;
    return Fail(error, why);
  }
  bool Abort() {
    failed_ = true;
    return false;
  }

  void CloseAll() {
    for (TitleSet& set : titleSets_) {
      for (int fd : set.vobFds)
        if (fd >= 0) ::close(fd);
      set.vobFds.clear();
    }
  }

  // The first title set of the format's standard and aspect whose audio streams agree with
  // the format's, else a new one.
  int TitleSetFor(const TitleFormat& f) {
    for (std::size_t i = 0; i < titleSets_.size(); ++i) {
      const TitleSet& s = titleSets_[i];
      if (s.standard != f.standard || s.aspect != f.aspect) continue;
      bool agree = true;
      for (std::size_t a = 0; a < std::min(s.audio.size(), f.audio.size()); ++a) agree = agree && SameAudio(s.audio[a], f.audio[a]);
      if (agree) return static_cast<int>(i);
    }
    if (titleSets_.size() >= static_cast<std::size_t>(kMaxTitleSets)) return -1;
    TitleSet s{f.standard, f.aspect, f.audio, {}, 0, {}, {}};
    titleSets_.push_back(std::move(s));
    return static_cast<int>(titleSets_.size()) - 1;
  }

  // ---- the packs ----

  bool TakePack(const std::uint8_t* pack, std::string* error) {
    if (!(pack[0] == 0 && pack[1] == 0 && pack[2] == 1 && pack[3] == 0xBA) || (pack[4] & 0xC0) != 0x40)
      return Fail(error, "The title's stream is not an MPEG-2 program stream in 2048-byte packs (pack " +
                             std::to_string(titleSets_[current_.titleSet].sectors - titleFirstSector_) + ").");
    const std::uint32_t sector = titleSets_[current_.titleSet].sectors;
    std::size_t at = 14 + (pack[13] & 7);
    Vobu nav;
    if (IsNavigationPack(pack, at, &nav)) {
      if (!vobus_.empty()) vobus_.back().lastSector = sector - 1;
      nav.sector = sector;
      nav.scr = ScrBase(pack);
      vobus_.push_back(nav);
    } else if (vobus_.empty()) {
      return Fail(error,
                  "The title's stream does not begin with a navigation pack: each VOBU must open with one "
                  "(a DVD program stream, as FFmpeg's dvd muxer makes it).");
    } else {
      ReadPackets(pack, at, sector);
    }
    return Store(pack, error);
  }

  static std::uint32_t ScrBase(const std::uint8_t* p) {
    const std::uint64_t base = (std::uint64_t((p[4] >> 3) & 7) << 30) | (std::uint64_t(p[4] & 3) << 28) |
                               (std::uint64_t(p[5]) << 20) | (std::uint64_t((p[6] >> 3) & 0x1F) << 15) |
                               (std::uint64_t(p[6] & 3) << 13) | (std::uint64_t(p[7]) << 5) | (p[8] >> 3);
    return static_cast<std::uint32_t>(base);
  }

  static std::size_t PacketLength(const std::uint8_t* p, std::size_t at) { return 6 + (std::size_t(p[at + 4]) << 8 | p[at + 5]); }
  static bool StartCode(const std::uint8_t* p, std::size_t at, std::uint8_t id) {
    return at + 6 <= kSector && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == id;
  }

  // A navigation pack: the system header, then PCI (substream 0) and DSI (substream 1)
  // whole inside the pack.
  static bool IsNavigationPack(const std::uint8_t* p, std::size_t at, Vobu* nav) {
    if (!StartCode(p, at, 0xBB)) return false;
    at += PacketLength(p, at);
    if (!StartCode(p, at, 0xBF) || PacketLength(p, at) != 6 + kPciLength || p[at + 6] != 0x00) return false;
    nav->pciAt = at + 7;
    at += 6 + kPciLength;
    if (!StartCode(p, at, 0xBF) || PacketLength(p, at) != 6 + kDsiLength || p[at + 6] != 0x01) return false;
    nav->dsiAt = at + 7;
    return at + 6 + kDsiLength <= kSector;
  }

  // The PES packets of a pack other than a navigation pack: video for its times and pictures,
  // audio for the sync marks.
  void ReadPackets(const std::uint8_t* p, std::size_t at, std::uint32_t sector) {
    while (at + 6 <= kSector && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) {
      const std::uint8_t id = p[at + 3];
      const std::size_t length = PacketLength(p, at);
      if (at + length > kSector) break;
      const bool video = id == 0xE0;
      const bool mpegAudio = id >= 0xC0 && id <= 0xC7;
      const bool private1 = id == 0xBD;
      if ((video || mpegAudio || private1) && length >= 9 && (p[at + 6] & 0xC0) == 0x80) {
        const std::size_t headerEnd = at + 9 + p[at + 8];
        std::int64_t pts = -1;
        if ((p[at + 7] & 0x80) && at + 14 <= kSector) pts = ReadPts(p + at + 9);
        if (headerEnd <= at + length) {
          if (video) {
            Vobu& v = vobus_.back();
            v.video = true;
            if (pts >= 0) {
              if (v.firstPts < 0 || pts < v.firstPts) v.firstPts = pts;
              v.lastPts = std::max(v.lastPts, pts);
            }
            scanner_.Feed(p + headerEnd, at + length - headerEnd, sector, vobus_.size() - 1,
                          [this](PictureScanner::RefEnd e) { NoteRefEnd(e); });
          } else if (pts >= 0) {
            int stream = -1;
            if (mpegAudio) stream = id - 0xC0;
            else if (headerEnd < at + length && p[headerEnd] >= 0x80 && p[headerEnd] <= 0x87) stream = p[headerEnd] - 0x80;
            if (stream >= 0 && static_cast<std::size_t>(stream) < audioMarks_.size()) audioMarks_[stream].push_back({sector, pts});
          }
        }
      }
      at += length;
    }
  }

  static std::int64_t ReadPts(const std::uint8_t* b) {
    return (std::int64_t((b[0] >> 1) & 7) << 30) | (std::int64_t(b[1]) << 22) | (std::int64_t(b[2] >> 1) << 15) |
           (std::int64_t(b[3]) << 7) | (b[4] >> 1);
  }

  void NoteRefEnd(PictureScanner::RefEnd e) {
    if (e.vobu >= vobus_.size()) return;
    Vobu& v = vobus_[e.vobu];
    if (v.refs < 3) v.refEnd[v.refs++] = e.sector - v.sector;
  }

  // ---- the VOB files ----

  bool Store(const std::uint8_t* pack, std::string* error) {
    TitleSet& set = titleSets_[current_.titleSet];
    const std::size_t file = set.sectors / maxVobSectors_;
    if (file >= static_cast<std::size_t>(kMaxVobFiles))
      return Fail(error, "A title set's video fills more than nine VOB files of 1 GiB.");
    if (!buffered_.empty() && static_cast<std::size_t>(bufferedFile_) != file && !Flush(error)) return false;
    while (file >= set.vobFds.size())
      if (!OpenVob(set, error)) return false;
    buffered_.insert(buffered_.end(), pack, pack + kSector);
    bufferedFile_ = static_cast<int>(file);
    ++set.sectors;
    bytesWritten_ += kSector;
    if (buffered_.size() >= kWriteBuffer || set.sectors % maxVobSectors_ == 0) return Flush(error);
    return true;
  }

  bool OpenVob(TitleSet& set, std::string* error) {
    const int vts = static_cast<int>(&set - titleSets_.data()) + 1;
    const std::string path =
        folder_ + "/VTS_" + TwoDigits(vts) + "_" + std::to_string(set.vobFds.size() + 1) + ".VOB";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(error, "Cannot create " + path + ": " + std::strerror(errno));
    made_.push_back(path);
    set.vobFds.push_back(fd);
    set.vobPaths.push_back(path);
    return true;
  }

  bool Flush(std::string* error) {
    if (buffered_.empty()) return true;
    const int fd = titleSets_[current_.titleSet].vobFds[bufferedFile_];
    std::size_t done = 0;
    while (done < buffered_.size()) {
      const ssize_t n = ::write(fd, buffered_.data() + done, buffered_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(error, "Cannot write a VOB file: " + std::string(n < 0 ? std::strerror(errno) : "no space"));
      done += static_cast<std::size_t>(n);
    }
    buffered_.clear();
    return true;
  }

  bool WriteAt(std::uint32_t sector, std::size_t offset, const std::uint8_t* bytes, std::size_t count, std::string* error) {
    const TitleSet& set = titleSets_[current_.titleSet];
    const int fd = set.vobFds[sector / maxVobSectors_];
    const off_t at = static_cast<off_t>(sector % maxVobSectors_) * static_cast<off_t>(kSector) + static_cast<off_t>(offset);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(fd, bytes + done, count - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(error, "Cannot fill a navigation pack: " + std::string(n < 0 ? std::strerror(errno) : "short write"));
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // ---- a title's times, cells and navigation packs ----

  bool TimeVobus(std::string* error) {
    const std::int64_t frame = FrameTicks(current_.format.standard);
    for (std::size_t i = 0; i < vobus_.size(); ++i) {
      if (vobus_[i].firstPts < 0) {
        // A VOBU without a video time stamp continues its predecessor's time.
        if (i == 0) return Fail(error, "The title's first VOBU holds no timed video.");
        vobus_[i].firstPts = vobus_[i - 1].lastPts + frame;
        vobus_[i].lastPts = vobus_[i].firstPts;
      }
      vobus_[i].start = vobus_[i].firstPts;
      if (i > 0 && vobus_[i].start <= vobus_[i - 1].start)
        return Fail(error, "The title's video times do not rise from VOBU to VOBU (sector " +
                               std::to_string(vobus_[i].sector - titleFirstSector_) + ").");
    }
    for (std::size_t i = 0; i + 1 < vobus_.size(); ++i) vobus_[i].end = vobus_[i + 1].start;
    vobus_.back().end = std::max(vobus_.back().lastPts + frame, vobus_.back().start + frame);
    return true;
  }

  // One cell per chapter, each from the VOBU at or before its start time.
  bool MakeCells(const std::vector<double>& starts, std::string* error) {
    std::vector<std::size_t> first{0};
    const std::int64_t origin = vobus_.front().start;
    const std::int64_t slack = FrameTicks(current_.format.standard) / 2;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (i > 0 && starts[i] <= starts[i - 1]) return Fail(error, "The chapter times must rise.");
      if (starts[i] < 0 || !std::isfinite(starts[i])) return Fail(error, "A chapter time is not a time in the title.");
      const std::int64_t at = origin + static_cast<std::int64_t>(std::llround(starts[i] * kClock));
      std::size_t v = 0;
      while (v + 1 < vobus_.size() && vobus_[v + 1].start <= at + slack) ++v;
      if (v != first.back()) first.push_back(v);
    }
    if (first.size() > static_cast<std::size_t>(kMaxChapters)) return Fail(error, "A DVD-Video title has at most 99 chapters.");
    current_.cells.clear();
    for (std::size_t c = 0; c < first.size(); ++c) {
      Cell cell;
      cell.firstVobu = first[c];
      cell.lastVobu = c + 1 < first.size() ? first[c + 1] - 1 : vobus_.size() - 1;
      cell.start = vobus_[cell.firstVobu].start;
      cell.end = vobus_[cell.lastVobu].end;
      current_.cells.push_back(cell);
    }
    return true;
  }

  // The VOBU of the cell playing at `time`, or none when the cell is not playing then.
  std::optional<std::size_t> VobuAt(const Cell& cell, std::int64_t time) const {
    if (time < cell.start || time >= cell.end) return std::nullopt;
    std::size_t lo = cell.firstVobu, hi = cell.lastVobu;
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (vobus_[mid].start <= time) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  static std::uint32_t Distance(std::uint32_t from, std::uint32_t to) {
    return kSriExists | ((to > from ? to - from : from - to) & 0x3FFFFFFFu);
  }

  // The pack of audio stream `stream` after the navigation pack that holds the audio frame
  // playing at the VOBU's start (the last one timed at or before it, else the first), as a
  // sector offset from the navigation pack; 0 when the stream has none there.
  std::uint16_t AudioSync(std::size_t stream, const Vobu& v) const {
    const std::vector<AudioMark>& marks = audioMarks_[stream];
    auto it = std::lower_bound(marks.begin(), marks.end(), v.sector, [](const AudioMark& m, std::uint32_t s) { return m.sector < s; });
    if (it == marks.end()) return 0;
    while (it + 1 != marks.end() && (it + 1)->pts <= v.start) ++it;
    const std::uint32_t offset = it->sector - v.sector;
    return offset <= 0x7FFF ? static_cast<std::uint16_t>(offset) : 0;
  }

  bool FillNavigationPacks(std::string* error) {
    const Standard standard = current_.format.standard;
    const std::int64_t vobStart = vobus_.front().start;
    const std::int64_t vobEnd = vobus_.back().end;
    const int vob = current_.vtsTitle;
    std::array<std::uint8_t, kPciLength - 1> pci{};
    std::array<std::uint8_t, kDsiLength - 1> dsi{};
    // The VOBUs' titleset sectors are the same numbers the packs keep.
    for (std::size_t c = 0; c < current_.cells.size(); ++c) {
      const Cell& cell = current_.cells[c];
      for (std::size_t i = cell.firstVobu; i <= cell.lastVobu; ++i) {
        const Vobu& v = vobus_[i];
        pci.fill(0);
        dsi.fill(0);
        // PCI general information.
        Put32(&pci[0], v.sector);
        Put32(&pci[12], static_cast<std::uint32_t>(v.start));
        Put32(&pci[16], static_cast<std::uint32_t>(v.end));
        PutTime(&pci[24], v.start - cell.start, standard);
        // DSI general information.
        Put32(&dsi[0], v.scr);
        Put32(&dsi[4], v.sector);
        Put32(&dsi[8], v.lastSector - v.sector);
        for (int r = 0; r < 3; ++r) {
          const std::uint32_t end = v.refs == 0 ? 0 : v.refEnd[std::min(r, v.refs - 1)];
          Put32(&dsi[12 + 4 * r], std::min(end, v.lastSector - v.sector));
        }
        Put16(&dsi[24], static_cast<std::uint32_t>(vob));
        dsi[27] = static_cast<std::uint8_t>(c + 1);
        PutTime(&dsi[28], v.start - cell.start, standard);
        // Seamless playback information: not interleaved, the VOB's video span.
        Put32(&dsi[32 + 12], static_cast<std::uint32_t>(vobStart));
        Put32(&dsi[32 + 16], static_cast<std::uint32_t>(vobEnd));
        // VOBU search information, within the cell.
        std::uint8_t* sri = &dsi[234];
        Put32(sri, i < cell.lastVobu ? Distance(v.sector, vobus_[i + 1].sector) : kSriNoVideo);
        for (std::size_t k = 0; k < kForwardSteps.size(); ++k) {
          const auto target = VobuAt(cell, v.start + kForwardSteps[k] * kClock / 2);
          Put32(sri + 4 * (1 + k), target ? Distance(v.sector, vobus_[*target].sector) : kSriNone);
        }
        Put32(sri + 4 * 20, i < cell.lastVobu ? Distance(v.sector, vobus_[i + 1].sector) : kSriNone);
        Put32(sri + 4 * 21, i > cell.firstVobu ? Distance(v.sector, vobus_[i - 1].sector) : kSriNone);
        for (std::size_t k = 0; k < kForwardSteps.size(); ++k) {
          const int step = kForwardSteps[kForwardSteps.size() - 1 - k];
          const auto target = VobuAt(cell, v.start - step * kClock / 2);
          Put32(sri + 4 * (22 + k), target ? Distance(v.sector, vobus_[*target].sector) : kSriNone);
        }
        Put32(sri + 4 * 41, i > cell.firstVobu ? Distance(v.sector, vobus_[i - 1].sector) : kSriNoVideo);
        // Synchronous information: each audio stream's first pack of this VOBU's time.
        for (std::size_t a = 0; a < audioMarks_.size(); ++a) Put16(&dsi[402 + 2 * a], AudioSync(a, v));
        if (!WriteAt(v.sector, v.pciAt, pci.data(), pci.size(), error)) return false;
        if (!WriteAt(v.sector, v.dsiAt, dsi.data(), dsi.size(), error)) return false;
      }
    }
    return true;
  }

  // ---- the IFOs ----

  static std::uint16_t VideoAttributes(Standard standard, Aspect aspect) {
    std::uint8_t first = 0x40;  // MPEG-2
    if (standard == Standard::Pal) first |= 0x10;
    // 16:9 is shown letterboxed on a 4:3 screen (automatic pan and scan disallowed: it would
    // cut the picture's sides); for 4:3 neither applies.
    first |= aspect == Aspect::SixteenByNine ? 0x0C | 0x02 : 0x03;
    return static_cast<std::uint16_t>(first << 8);  // second byte: 720 wide, no line 21, not letterboxed
  }

  static void PutAudioAttributes(std::vector<std::uint8_t>& b, std::size_t at, const AudioStream& a) {
    const std::uint8_t coding = a.coding == AudioCoding::Ac3 ? 0 : 2;
    b[at] = static_cast<std::uint8_t>(coding << 5 | (a.language.empty() ? 0 : 1 << 2));
    const std::uint8_t quantization = a.coding == AudioCoding::Ac3 ? 3 : 0;  // AC-3: dynamic range control
    b[at + 1] = static_cast<std::uint8_t>(quantization << 6 | (a.channels - 1));
    if (!a.language.empty()) {
      b[at + 2] = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(a.language[0])));
      b[at + 3] = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(a.language[1])));
    }
  }

  // A title's program chain: programs and cells one per chapter, then the end command.
  std::vector<std::uint8_t> TitlePgc(const TitleRecord& t) const {
    const std::size_t cells = t.cells.size();
    const std::size_t commandsAt = 0xEC;
    const std::size_t programMapAt = commandsAt + 8 + 8;
    const std::size_t playbackAt = programMapAt + ((cells + 1) & ~std::size_t(1));
    const std::size_t positionAt = playbackAt + 24 * cells;
    std::vector<std::uint8_t> p(positionAt + 4 * cells, 0);
    p[2] = static_cast<std::uint8_t>(cells);
    p[3] = static_cast<std::uint8_t>(cells);
    const Standard standard = t.format.standard;
    const auto total = BcdTime(t.duration, standard);
    std::memcpy(&p[4], total.data(), 4);
    for (std::size_t a = 0; a < t.format.audio.size(); ++a) Put16(p, 0x0C + 2 * a, 0x8000 | static_cast<std::uint32_t>(a) << 8);
    for (int c = 0; c < 16; ++c) Put32(p, 0xA4 + 4 * c, 0x00108080);  // black, in Y Cr Cb
    Put16(p, 0xE4, commandsAt);
    Put16(p, 0xE6, programMapAt);
    Put16(p, 0xE8, playbackAt);
    Put16(p, 0xEA, positionAt);
    // No pre or cell commands; one post command: Exit, as plain discs end a title.
    Put16(p, commandsAt + 2, 1);
    Put16(p, commandsAt + 6, 8 + 8 - 1);
    p[commandsAt + 8] = 0x30;
    p[commandsAt + 9] = 0x01;
    for (std::size_t c = 0; c < cells; ++c) {
      const Cell& cell = t.cells[c];
      p[programMapAt + c] = static_cast<std::uint8_t>(c + 1);
      const std::size_t at = playbackAt + 24 * c;
      p[at] = c == 0 ? 0x02 : 0x08;  // the first cell restarts the clock; the rest follow seamlessly
      const auto time = BcdTime(cell.end - cell.start, standard);
      std::memcpy(&p[at + 4], time.data(), 4);
      Put32(p, at + 8, t.vobuSectors[cell.firstVobu]);
      Put32(p, at + 16, t.vobuSectors[cell.lastVobu]);
      Put32(p, at + 20, t.vobuLast[cell.lastVobu]);
      Put16(p, positionAt + 4 * c, static_cast<std::uint32_t>(t.vtsTitle));
      p[positionAt + 4 * c + 3] = static_cast<std::uint8_t>(c + 1);
    }
    return p;
  }

  static std::vector<std::uint8_t> TimeMap(const TitleRecord& t) {
    const std::int64_t seconds = t.duration / kClock;
    const std::int64_t unit = std::max<std::int64_t>(1, (seconds + 2047) / 2048);
    std::vector<std::uint8_t> m(4, 0);
    m[0] = static_cast<std::uint8_t>(std::min<std::int64_t>(unit, 255));
    std::size_t v = 0;
    std::uint16_t count = 0;
    for (std::int64_t time = unit * kClock; time < t.duration && count < 2048; time += unit * kClock) {
      while (v + 1 < t.vobuStarts.size() && t.vobuStarts[v + 1] <= time) ++v;
      m.resize(m.size() + 4);
      Put32(m, m.size() - 4, t.vobuSectors[v]);
      ++count;
    }
    Put16(m, 2, count);
    return m;
  }

  std::vector<std::uint8_t> TitleSetIfo(int s) const {
    const TitleSet& set = titleSets_[s];
    std::vector<std::vector<std::uint8_t>> tables;
    // Chapters: each title's programs, PGC n for title n.
    {
      std::vector<std::uint8_t> t(8 + 4 * set.titles.size(), 0);
      Put16(t, 0, static_cast<std::uint32_t>(set.titles.size()));
      for (std::size_t i = 0; i < set.titles.size(); ++i) {
        Put32(t, 8 + 4 * i, static_cast<std::uint32_t>(t.size()));
        const TitleRecord& title = titles_[set.titles[i]];
        for (std::size_t c = 0; c < title.cells.size(); ++c) {
          t.resize(t.size() + 4);
          Put16(t, t.size() - 4, static_cast<std::uint32_t>(i + 1));
          Put16(t, t.size() - 2, static_cast<std::uint32_t>(c + 1));
        }
      }
      Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
      tables.push_back(std::move(t));
    }
    // Program chains.
    {
      std::vector<std::uint8_t> t(8 + 8 * set.titles.size(), 0);
      Put16(t, 0, static_cast<std::uint32_t>(set.titles.size()));
      for (std::size_t i = 0; i < set.titles.size(); ++i) {
        Put32(t, 8 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(i + 1) << 24);  // entry PGC of title i+1
        Put32(t, 12 + 8 * i, static_cast<std::uint32_t>(t.size()));
        const std::vector<std::uint8_t> pgc = TitlePgc(titles_[set.titles[i]]);
        t.insert(t.end(), pgc.begin(), pgc.end());
      }
      Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
      tables.push_back(std::move(t));
    }
    // Time maps, one per PGC.
    {
      std::vector<std::uint8_t> t(8 + 4 * set.titles.size(), 0);
      Put16(t, 0, static_cast<std::uint32_t>(set.titles.size()));
      for (std::size_t i = 0; i < set.titles.size(); ++i) {
        Put32(t, 8 + 4 * i, static_cast<std::uint32_t>(t.size()));
        const std::vector<std::uint8_t> map = TimeMap(titles_[set.titles[i]]);
        t.insert(t.end(), map.begin(), map.end());
      }
      Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
      tables.push_back(std::move(t));
    }
    // Cell addresses, by VOB and cell.
    {
      std::vector<std::uint8_t> t(8, 0);
      Put16(t, 0, static_cast<std::uint32_t>(set.titles.size()));
      for (int index : set.titles) {
        const TitleRecord& title = titles_[index];
        for (std::size_t c = 0; c < title.cells.size(); ++c) {
          const std::size_t at = t.size();
          t.resize(at + 12);
          Put16(t, at, static_cast<std::uint32_t>(title.vtsTitle));
          t[at + 2] = static_cast<std::uint8_t>(c + 1);
          Put32(t, at + 4, title.vobuSectors[title.cells[c].firstVobu]);
          Put32(t, at + 8, title.vobuLast[title.cells[c].lastVobu]);
        }
      }
      Put32(t, 4, static_cast<std::uint32_t>(t.size() - 1));
      tables.push_back(std::move(t));
    }
    // VOBU addresses.
    {
      std::vector<std::uint8_t> t(4, 0);
      for (int index : set.titles)
        for (std::uint32_t sector : titles_[index].vobuSectors) {
          t.resize(t.size() + 4);
          Put32(t, t.size() - 4, sector);
        }
      Put32(t, 0, static_cast<std::uint32_t>(t.size() - 1));
      tables.push_back(std::move(t));
    }

    std::vector<std::uint8_t> ifo(kSector, 0);
    std::memcpy(ifo.data(), "DVDVIDEO-VTS", 12);
    std::array<std::uint32_t, 5> at{};
    for (std::size_t i = 0; i < tables.size(); ++i) {
      at[i] = static_cast<std::uint32_t>(ifo.size() / kSector);
      ifo.insert(ifo.end(), tables[i].begin(), tables[i].end());
      PadToSector(ifo);
    }
    const std::uint32_t ifoSectors = static_cast<std::uint32_t>(ifo.size() / kSector);
    Put32(ifo, 0x0C, 2 * ifoSectors + set.sectors - 1);  // the set: IFO, title VOBs, BUP
    Put32(ifo, 0x1C, ifoSectors - 1);
    Put16(ifo, 0x20, 0x0011);  // version 1.1
    Put32(ifo, 0x80, 0x7FF);   // end of the VTSI_MAT
    Put32(ifo, 0xC4, ifoSectors);  // the title VOBs follow the IFO (no menu)
    Put32(ifo, 0xC8, at[0]);
    Put32(ifo, 0xCC, at[1]);
    Put32(ifo, 0xD4, at[2]);
    Put32(ifo, 0xE0, at[3]);
    Put32(ifo, 0xE4, at[4]);
    Put16(ifo, 0x200, VideoAttributes(set.standard, set.aspect));
    Put16(ifo, 0x202, static_cast<std::uint32_t>(set.audio.size()));
    for (std::size_t a = 0; a < set.audio.size(); ++a) PutAudioAttributes(ifo, 0x204 + 8 * a, set.audio[a]);
    return ifo;
  }

  std::vector<std::uint8_t> ManagerIfo(const std::vector<std::vector<std::uint8_t>>& vtsIfos) const {
    // First Play PGC: no cells, one pre command, JumpTT 1.
    std::vector<std::uint8_t> fp(0xEC + 16, 0);
    Put16(fp, 0xE4, 0xEC);
    Put16(fp, 0xEC, 1);
    Put16(fp, 0xEC + 6, 16 - 1);
    fp[0xEC + 8] = 0x30;
    fp[0xEC + 9] = 0x02;
    fp[0xEC + 13] = 1;

    // Title search pointers, the VTS start sectors counted from VIDEO_TS.IFO's first sector.
    std::vector<std::uint8_t> tt(8 + 12 * titles_.size(), 0);
    std::vector<std::uint8_t> mat(kSector, 0);
    const std::size_t atrSize = 0x308;
    std::vector<std::uint8_t> atrt(8 + (4 + atrSize) * titleSets_.size(), 0);
    const std::uint32_t ttSectors = static_cast<std::uint32_t>(SectorsOf(tt.size()));
    const std::uint32_t atrtSectors = static_cast<std::uint32_t>(SectorsOf(atrt.size()));
    const std::uint32_t vmgSectors = 1 + ttSectors + atrtSectors;
    std::vector<std::uint32_t> vtsStart;
    std::uint32_t next = 2 * vmgSectors;
    for (std::size_t s = 0; s < titleSets_.size(); ++s) {
      vtsStart.push_back(next);
      next += static_cast<std::uint32_t>(2 * (vtsIfos[s].size() / kSector)) + titleSets_[s].sectors;
    }
    Put16(tt, 0, static_cast<std::uint32_t>(titles_.size()));
    Put32(tt, 4, static_cast<std::uint32_t>(tt.size() - 1));
    for (std::size_t i = 0; i < titles_.size(); ++i) {
      const TitleRecord& t = titles_[i];
      const std::size_t at = 8 + 12 * i;
      tt[at] = 0x3C;  // one sequential PGC; jumps and links may appear in its commands
      tt[at + 1] = 1;  // angles
      Put16(tt, at + 2, static_cast<std::uint32_t>(t.cells.size()));
      tt[at + 6] = static_cast<std::uint8_t>(t.titleSet + 1);
      tt[at + 7] = static_cast<std::uint8_t>(t.vtsTitle);
      Put32(tt, at + 8, vtsStart[t.titleSet]);
    }
    // Title set attributes: each a copy of its VTSI_MAT's attribute area.
    Put16(atrt, 0, static_cast<std::uint32_t>(titleSets_.size()));
    Put32(atrt, 4, static_cast<std::uint32_t>(atrt.size() - 1));
    for (std::size_t s = 0; s < titleSets_.size(); ++s) {
      const std::size_t at = 8 + 4 * titleSets_.size() + atrSize * s;
      Put32(atrt, 8 + 4 * s, static_cast<std::uint32_t>(at));
      Put32(atrt, at, atrSize - 1);
      std::memcpy(&atrt[at + 8], &vtsIfos[s][0x100], 0x300);
    }

    std::memcpy(mat.data(), "DVDVIDEO-VMG", 12);
    Put32(mat, 0x0C, 2 * vmgSectors - 1);  // the set: IFO and BUP, no menu VOB
    Put32(mat, 0x1C, vmgSectors - 1);
    Put16(mat, 0x20, 0x0011);
    Put16(mat, 0x26, 1);  // volumes
    Put16(mat, 0x28, 1);  // this volume
    mat[0x2A] = 1;        // side
    Put16(mat, 0x3E, static_cast<std::uint32_t>(titleSets_.size()));
    Put32(mat, 0x80, static_cast<std::uint32_t>(0x400 + fp.size() - 1));
    Put32(mat, 0x84, 0x400);
    Put32(mat, 0xC4, 1);
    Put32(mat, 0xD0, 1 + ttSectors);
    std::memcpy(&mat[0x400], fp.data(), fp.size());
    std::vector<std::uint8_t> ifo = mat;
    ifo.insert(ifo.end(), tt.begin(), tt.end());
    PadToSector(ifo);
    ifo.insert(ifo.end(), atrt.begin(), atrt.end());
    PadToSector(ifo);
    return ifo;
  }

  bool WriteIfoPair(const std::string& stem, const std::vector<std::uint8_t>& ifo, std::string* error) {
    for (const char* ext : {".IFO", ".BUP"}) {
      const std::string path = folder_ + "/" + stem + ext;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return Fail(error, "Cannot create " + path + ": " + std::strerror(errno));
      made_.push_back(path);
      std::size_t done = 0;
      while (done < ifo.size()) {
        const ssize_t n = ::write(fd, ifo.data() + done, ifo.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fd);
          return Fail(error, "Cannot write " + path + ": " + (n < 0 ? std::strerror(errno) : "no space"));
        }
        done += static_cast<std::size_t>(n);
      }
      if (::close(fd) != 0) return Fail(error, "Cannot write " + path + ": " + std::strerror(errno));
    }
    return true;
  }

  std::string folder_;
  std::uint32_t maxVobSectors_;
  std::vector<TitleSet> titleSets_;
  std::vector<TitleRecord> titles_;
  std::vector<std::string> made_;
  TitleRecord current_;
  std::vector<Vobu> vobus_;
  std::vector<std::vector<AudioMark>> audioMarks_;
  PictureScanner scanner_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> buffered_;
  int bufferedFile_ = 0;
  std::uint32_t titleFirstSector_ = 0;
  std::uint64_t bytesWritten_ = 0;
  bool inTitle_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<VideoTsWriter> CreateVideoTsWriterSplitting(const std::string& parent, std::uint32_t maxVobSectors,
                                                            std::string* error) {
  if (maxVobSectors == 0 || maxVobSectors > kMaxVobSectors) {
    Fail(error, "A VOB file holds 1 to " + std::to_string(kMaxVobSectors) + " sectors.");
    return nullptr;
  }
  const std::string folder = (parent.empty() ? std::string(".") : parent) + "/VIDEO_TS";
  if (::mkdir(folder.c_str(), 0755) != 0) {
    Fail(error, "Cannot make " + folder + ": " + std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<Writer>(folder, maxVobSectors);
}

std::unique_ptr<VideoTsWriter> CreateVideoTsWriter(const std::string& parent, std::string* error) {
  return CreateVideoTsWriterSplitting(parent, kMaxVobSectors, error);
}

}  // namespace qm::author
