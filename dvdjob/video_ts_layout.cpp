#include "dvdjob/video_ts_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "package/bytes.h"
#include "platform/win.h"

namespace qm::dvd {
namespace {

constexpr std::uint32_t kSectorBytes = 2048;
constexpr int kMaxTitleSets = 99;
constexpr int kMaxTitleVobs = 9;

// VMGI_MAT and VTSI_MAT fields (DVD-Video Part 3, 4.1.1 and 4.2.1): last sector of the set
// and of its IFO, first sector of the menu VOBs and (VTS) of the title VOBs, all relative to
// the IFO's first sector; the VMG's title search pointer table sector and title set count.
constexpr std::size_t kLastSectorOfSet = 0x0C;
constexpr std::size_t kLastSectorOfIfo = 0x1C;
constexpr std::size_t kTitleSetCount = 0x3E;
constexpr std::size_t kMenuVobs = 0xC0;
constexpr std::size_t kTitleVobs = 0xC4;       // VTS
constexpr std::size_t kTitleSearchTable = 0xC4;  // VMG
constexpr std::size_t kTitleEntryBytes = 12;
// The cell address tables (C_ADT, DVD-Video Part 3, 4.2.7): of the menu VOB (VMGM_C_ADT and
// VTSM_C_ADT, both at D8h) and of the title VOBs (VTS_C_ADT at E0h), by sector relative to
// the IFO; 0 when there is none. The table: 8 bytes of header whose bytes 4–7 give its last
// byte, then 12 bytes a cell, its last sector (relative to the first sector of its VOBs) at
// byte 8.
constexpr std::size_t kMenuCells = 0xD8;
constexpr std::size_t kTitleCells = 0xE0;
constexpr std::size_t kCellTableHeader = 8;
constexpr std::size_t kCellEntryBytes = 12;
// The sums of an IFO's addresses and sizes are taken in 64 bits so that a crafted IFO cannot
// wrap them round to a plausible sector. A set must end below sector 2^30 (2 TiB, far beyond
// any disc): the UDF side keeps sector numbers in signed 32-bit fields and adds sizes to
// them; a folder too large for its medium is refused later, by how much.
constexpr std::uint64_t kAddressableSectors = std::uint64_t{1} << 30;

struct Ifo {
  std::vector<std::uint8_t> bytes;
  std::uint32_t Get32(std::uint64_t at) const {
    return at + 4 <= bytes.size() ? bytes::GetBe32(bytes.data(), static_cast<std::size_t>(at)) : 0;
  }
  std::uint32_t Get16(std::uint64_t at) const {
    return at + 2 <= bytes.size() ? bytes::GetBe16(bytes.data(), static_cast<std::size_t>(at)) : 0;
  }
};

class Planner {
 public:
  Planner(const std::vector<VideoTsFile>& files, std::vector<PlannedFile>* plan, std::string* error)
      : plan_(plan), error_(error) {
    for (const VideoTsFile& file : files)
      if (!sources_.emplace(file.name, file.sourcePath).second) duplicate_ = file.name;
  }

  bool Run() {
    if (!duplicate_.empty()) return Refuse(duplicate_ + " is given twice");
    Ifo vmg;
    if (!ReadIfo("VIDEO_TS.IFO", "DVDVIDEO-VMG", &vmg)) return false;
    std::uint64_t vmgEnd = std::uint64_t{vmg.Get32(kLastSectorOfSet)} + 1;
    if (!PlaceSet(vmg, 0, "VIDEO_TS", vmgEnd)) return false;
    std::uint64_t previousEnd = vmgEnd;
    int titleSets = static_cast<int>(vmg.Get16(kTitleSetCount));
    if (titleSets > kMaxTitleSets) return Refuse("VIDEO_TS.IFO names more than 99 title sets");
    if (titleSets == 0) return Refuse("VIDEO_TS.IFO names no title set");
    for (int set = 1; set <= titleSets; ++set) {
      std::uint32_t start = 0;
      if (!TitleSetStart(vmg, set, &start)) return false;
      char ifoName[16];
      std::snprintf(ifoName, sizeof ifoName, "VTS_%02d_0.IFO", set);
      Ifo vts;
      if (!ReadIfo(ifoName, "DVDVIDEO-VTS", &vts)) return false;
      if (start < previousEnd) return Refuse(std::string(ifoName) + ": VIDEO_TS.IFO places it inside the set before it");
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "VTS_%02d", set);
      std::uint64_t end = std::uint64_t{start} + vts.Get32(kLastSectorOfSet) + 1;
      if (!PlaceSet(vts, start, prefix, end)) return false;
      previousEnd = end;
    }
    if (!EveryTitleSetNamed(titleSets)) return false;
    std::sort(plan_->begin(), plan_->end(),
              [](const PlannedFile& a, const PlannedFile& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < plan_->size(); ++i) {
      const PlannedFile& before = (*plan_)[i - 1];
      if (std::uint64_t{before.offset} + before.sectors > (*plan_)[i].offset)
        return Refuse(before.name + " is larger than the IFOs allow: it would run into " + (*plan_)[i].name);
    }
    return true;
  }

 private:
  bool Refuse(const std::string& reason) {
    *error_ = "The VIDEO_TS folder cannot be recorded as its IFOs describe it: " + reason;
    return false;
  }

  // Sectors of the source of `name`; false when it is not in the folder.
  bool Sectors(const std::string& name, std::uint64_t* sectors) {
    auto found = sources_.find(name);
    if (found == sources_.end()) return false;
    win::WIN32_FIND_DATAA data{};
    win::HANDLE search = win::FindFirstFileA(found->second.c_str(), &data);
    if (search == win::INVALID_HANDLE_VALUE) return false;
    win::FindClose(search);
    std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    *sectors = (size + kSectorBytes - 1) / kSectorBytes;
    return true;
  }

  // A title set's files beyond the sets VIDEO_TS.IFO names would lie on the disc where no
  // player reaches them.
  bool EveryTitleSetNamed(int titleSets) {
    for (const auto& [name, source] : sources_) {
      int set = 0;
      char rest = 0;
      if (std::sscanf(name.c_str(), "VTS_%2d_%c", &set, &rest) == 2 && name.size() == 12 && set > titleSets)
        return Refuse(name + " is there, but VIDEO_TS.IFO names " + std::to_string(titleSets) + " title set" +
                      (titleSets == 1 ? "" : "s"));
    }
    return true;
  }

  // The sectors the cells of the table at `field` need of their VOBs: one past the last
  // sector of the furthest cell; 0 when the IFO has no such table.
  bool CellsNeed(const Ifo& ifo, std::size_t field, const std::string& ifoName, std::uint64_t* sectors) {
    *sectors = 0;
    std::uint64_t table = std::uint64_t{ifo.Get32(field)} * kSectorBytes;
    if (table == 0) return true;
    std::uint64_t end = table + std::uint64_t{ifo.Get32(table + 4)} + 1;
    if (end > ifo.bytes.size() || end < table + kCellTableHeader) return Refuse(ifoName + "'s cell address table is cut short");
    for (std::uint64_t entry = table + kCellTableHeader; entry + kCellEntryBytes <= end; entry += kCellEntryBytes)
      *sectors = std::max(*sectors, std::uint64_t{ifo.Get32(entry + 8)} + 1);
    return true;
  }

  // The VOBs `names` hold at least the sectors their IFO's cells at `field` address.
  bool CellsFit(const Ifo& ifo, std::size_t field, const std::string& ifoName, const std::string& names,
                std::uint64_t sectors) {
    std::uint64_t needed = 0;
    if (!CellsNeed(ifo, field, ifoName, &needed)) return false;
    if (needed <= sectors) return true;
    return Refuse(ifoName + ": its cells need " + std::to_string(needed) + " sectors of " + names + ", which hold " +
                  std::to_string(sectors) + " (a VOB is shorter than its cells, or missing)");
  }

  bool ReadIfo(const std::string& name, const char* identifier, Ifo* ifo) {
    auto found = sources_.find(name);
    if (found == sources_.end()) return Refuse(name + " is missing");
    std::FILE* file = std::fopen(found->second.c_str(), "rb");
    if (file == nullptr) return Refuse(name + " cannot be read");
    // The fields used lie in the first sectors: the management table and (VMG) the title
    // search pointer table, which may lie further in; read the whole IFO (IFOs are small).
    std::uint8_t chunk[kSectorBytes];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && ifo->bytes.size() < (64u << 20))
      ifo->bytes.insert(ifo->bytes.end(), chunk, chunk + got);
    std::fclose(file);
    if (ifo->bytes.size() < 0x100 || std::memcmp(ifo->bytes.data(), identifier, 12) != 0)
      return Refuse(name + " is not a DVD-Video IFO");
    return true;
  }

  // The first sector of title set `set`: the start the title search pointer table gives the
  // titles of that set.
  bool TitleSetStart(const Ifo& vmg, int set, std::uint32_t* start) {
    std::uint64_t table = std::uint64_t{vmg.Get32(kTitleSearchTable)} * kSectorBytes;
    std::uint32_t titles = vmg.Get16(table);
    bool found = false;
    for (std::uint32_t title = 0; title < titles; ++title) {
      std::uint64_t entry = table + 8 + title * kTitleEntryBytes;
      if (entry + kTitleEntryBytes > vmg.bytes.size()) return Refuse("VIDEO_TS.IFO's title table is cut short");
      if (vmg.bytes[static_cast<std::size_t>(entry) + 6] != set) continue;
      std::uint32_t titleStart = vmg.Get32(entry + 8);
      if (found && titleStart != *start)
        return Refuse("VIDEO_TS.IFO gives title set " + std::to_string(set) + " two different starts");
      *start = titleStart;
      found = true;
    }
    if (!found) return Refuse("VIDEO_TS.IFO gives no start for title set " + std::to_string(set));
    return true;
  }

  // `name` at `offset`, its data ending by `end`, the end of the set that `ifoName` describes.
  bool Place(const std::string& name, std::uint64_t offset, std::uint64_t end, const std::string& ifoName) {
    std::uint64_t sectors = 0;
    if (!Sectors(name, &sectors)) return Refuse(name + " is missing");
    if (offset + sectors > end) return Refuse(name + " runs past the end of the set " + ifoName + " describes");
    plan_->push_back({name, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(sectors)});
    return true;
  }

  // One set (the VMG or a title set) from `start`: its IFO, menu VOB, title VOBs and backup,
  // all within [start, end). The set must end before kAddressableSectors, so that every
  // offset and size within it is a 32-bit number and their sums stay below 2^31.
  bool PlaceSet(const Ifo& ifo, std::uint32_t start, const std::string& prefix, std::uint64_t end) {
    bool vmg = prefix == "VIDEO_TS";
    std::string base = vmg ? prefix : prefix + "_0";
    std::string ifoName = base + ".IFO";
    if (end >= kAddressableSectors) return Refuse(ifoName + ": its set would end past the last sector a disc can address");
    std::uint64_t ifoEnd = std::uint64_t{ifo.Get32(kLastSectorOfIfo)} + 1;
    std::uint64_t setSectors = end - start;
    if (ifoEnd > setSectors) return Refuse(ifoName + ": its IFO is larger than its set");
    if (!Place(ifoName, start, end, ifoName)) return false;
    if (std::uint32_t menu = ifo.Get32(kMenuVobs); menu != 0) {
      if (!Place(base + ".VOB", std::uint64_t{start} + menu, end, ifoName)) return false;
      if (!CellsFit(ifo, kMenuCells, ifoName, base + ".VOB", plan_->back().sectors)) return false;
    } else if (sources_.count(base + ".VOB") != 0) {
      return Refuse(base + ".VOB is there but " + base + ".IFO has no menu");
    }
    if (!vmg) {
      std::uint32_t titleVobs = ifo.Get32(kTitleVobs);
      if (titleVobs == 0) return Refuse(base + ".IFO has no title VOBs");
      std::uint64_t at = std::uint64_t{start} + titleVobs;
      int parts = 0;
      for (int part = 1; part <= kMaxTitleVobs; ++part) {
        std::string name = prefix + "_" + std::to_string(part) + ".VOB";
        if (sources_.count(name) == 0) continue;
        // The parts lie back to back: one missing would move every later one.
        if (part != parts + 1) return Refuse(prefix + "_" + std::to_string(parts + 1) + ".VOB is missing, though " + name + " is there");
        if (!Place(name, at, end, ifoName)) return false;
        at += plan_->back().sectors;
        parts = part;
      }
      if (parts == 0) return Refuse(prefix + "_1.VOB is missing");
      std::string names = parts == 1 ? prefix + "_1.VOB" : prefix + "_1.VOB to " + prefix + "_" + std::to_string(parts) + ".VOB";
      if (!CellsFit(ifo, kTitleCells, ifoName, names, at - start - titleVobs)) return false;
    }
    // The backup is the set's last part: it ends where the set ends.
    return sources_.count(base + ".BUP") == 0 || Place(base + ".BUP", end - ifoEnd, end, ifoName);
  }

  std::map<std::string, std::string> sources_;
  std::string duplicate_;
  std::vector<PlannedFile>* plan_;
  std::string* error_;
};

}  // namespace

bool PlanVideoTs(const std::vector<VideoTsFile>& files, std::vector<PlannedFile>* plan, std::string* error) {
  plan->clear();
  return Planner(files, plan, error).Run();
}

}  // namespace qm::dvd
