#include "vcd/first_track.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm::vcd {
namespace {

using iso::DirectorySector;
using iso::kSectorBytes;

// Volume structure.
constexpr std::uint32_t kDescriptorSector = 16;
constexpr std::uint32_t kTerminatorSector = 17;
constexpr std::uint32_t kTypeLPathTable = 18;
constexpr std::uint32_t kTypeMPathTable = 19;
constexpr std::uint32_t kRootSector = 20;
constexpr std::size_t kMaxDirectories = 8;

// Control files at their fixed sectors.
constexpr std::uint32_t kInfoSector = 150;
constexpr std::uint32_t kEntriesSector = 151;
constexpr std::uint32_t kLotSector = 152;
constexpr std::uint32_t kPsdSector = 184;
constexpr std::uint32_t kLotBytes = kLotSectors * kSectorBytes;
// Video-CD: the extended lists follow PSD.VCD, and the CD-i application follows them, so
// that no two files share a sector.
constexpr std::uint32_t kLotXSector = 185;
constexpr std::uint32_t kPsdXSector = kLotXSector + kLotSectors;
constexpr std::uint32_t kCdiAppSector = kPsdXSector + 1;
// Super Video-CD: the search table follows PSD.SVD; the scan data starts at 210 unless the
// search table and TRACKS.SVD reach it.
constexpr std::uint32_t kSearchSector = 185;
constexpr std::uint32_t kScanDataSector = 210;

class Image {
 public:
  explicit Image(std::vector<std::uint8_t>* bytes) : bytes_(*bytes) {
    bytes_.assign(std::size_t{kFirstTrackSectors} * kSectorBytes, 0);
  }
  std::uint8_t* Sector(std::uint32_t number) { return bytes_.data() + std::size_t{number} * kSectorBytes; }
  void PutFile(std::uint32_t firstSector, const std::vector<std::uint8_t>& content) {
    std::memcpy(Sector(firstSector), content.data(), content.size());
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

// The root and its subdirectories, in order of creation; each subdirectory gets a record in
// the root and an entry in the path tables.
class Tree {
 public:
  Tree(Image& image, const iso::RecordingTime& time)
      : image_(image), time_(time), root_(image.Sector(kRootSector), kRootSector, kRootSector, time) {
    entries_[count_++] = {"\0", 1, kRootSector};
  }

  DirectorySector Add(const char* name, std::uint32_t sector) {
    if (count_ < kMaxDirectories) {
      entries_[count_++] = {name, std::strlen(name), sector};
    } else {
      tooMany_ = true;
    }
    root_.AddDirectory(name, sector);
    return DirectorySector(image_.Sector(sector), sector, kRootSector, time_);
  }

  bool Healthy() const { return root_.Healthy() && !tooMany_; }

  // Both path tables; their byte length, 0 when they do not fit.
  std::size_t PutPathTables() {
    const std::size_t little = iso::PutPathTable(image_.Sector(kTypeLPathTable), entries_, count_, false);
    const std::size_t big = iso::PutPathTable(image_.Sector(kTypeMPathTable), entries_, count_, true);
    return little == big ? little : 0;
  }

 private:
  Image& image_;
  const iso::RecordingTime& time_;
  DirectorySector root_;
  iso::PathTableEntry entries_[kMaxDirectories] = {};
  std::size_t count_ = 0;
  bool tooMany_ = false;
};

bool AddTrackRecords(DirectorySector& directory, const char* extension, const FirstTrackContents& contents) {
  for (std::size_t i = 0; i < contents.trackCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "AVSEQ%2.2u.%s;1", static_cast<unsigned>(i + 1), extension);
    const TrackPlace& track = contents.tracks[i];
    directory.AddFile(name, track.start, TrackFileBytes(track), static_cast<std::uint32_t>(i + 1));
  }
  return directory.Healthy();
}

// ENTRIES, INFO, LOT and PSD, in this order of records.
void AddControlFiles(DirectorySector& directory, Image& image, const FirstTrackContents& contents,
                     const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "ENTRIES.%s;1", extension);
  directory.AddFile(name, kEntriesSector, kSectorBytes);
  PutEntries(image.Sector(kEntriesSector), contents.kind, contents.tracks, contents.trackCount);
  std::snprintf(name, sizeof name, "INFO.%s;1", extension);
  directory.AddFile(name, kInfoSector, kSectorBytes);
  PutInfo(image.Sector(kInfoSector), contents.kind, contents.video, contents.trackCount);
  std::snprintf(name, sizeof name, "LOT.%s;1", extension);
  directory.AddFile(name, kLotSector, kLotBytes);
  PutLot(image.Sector(kLotSector), contents.trackCount);
  std::snprintf(name, sizeof name, "PSD.%s;1", extension);
  // Its recorded size is the size INFO gives, as readers check.
  directory.AddFile(name, kPsdSector, PsdBytes(contents.trackCount));
  PutPsd(image.Sector(kPsdSector), contents.trackCount);
}

bool ComposeVideoCd(Tree& tree, Image& image, const FirstTrackContents& contents) {
  DirectorySector cdi = tree.Add("CDI", 21);
  cdi.AddFile("CDI_VCD.APP;1", kCdiAppSector, kSectorBytes);  // one zero sector
  DirectorySector mpegav = tree.Add("MPEGAV", 22);
  AddTrackRecords(mpegav, "DAT", contents);
  DirectorySector vcd = tree.Add("VCD", 23);
  AddControlFiles(vcd, image, contents, "VCD");
  DirectorySector ext = tree.Add("EXT", 24);
  ext.AddFile("LOT_X.VCD;1", kLotXSector, kLotBytes);
  PutLot(image.Sector(kLotXSector), contents.trackCount);
  ext.AddFile("PSD_X.VCD;1", kPsdXSector, PsdBytes(contents.trackCount));
  PutPsd(image.Sector(kPsdXSector), contents.trackCount);
  DirectorySector segment = tree.Add("SEGMENT", 26);  // sector 25 stays zero
  return cdi.Healthy() && mpegav.Healthy() && vcd.Healthy() && ext.Healthy() && segment.Healthy();
}

struct SuperPlan {
  std::uint32_t searchSectors, tracksSvd, scanData;
};

// False when the scan tables do not fit in the first track.
bool PlanSuperVideoCd(const FirstTrackContents& contents, SuperPlan* plan) {
  plan->searchSectors = static_cast<std::uint32_t>(contents.searchDat->size() / kSectorBytes);
  plan->tracksSvd = kSearchSector + plan->searchSectors;
  plan->scanData = std::max(kScanDataSector, plan->tracksSvd + 1);
  const std::size_t scanSectors = contents.scanData->size() / kSectorBytes;
  return plan->tracksSvd < kFirstTrackSectors && plan->scanData + scanSectors <= kFirstTrackSectors;
}

bool ComposeSuperVideoCd(Tree& tree, Image& image, const FirstTrackContents& contents, const SuperPlan& plan) {
  DirectorySector ext = tree.Add("EXT", 21);
  ext.AddFile("SCANDATA.DAT;1", plan.scanData, static_cast<std::uint32_t>(contents.scanData->size()));
  image.PutFile(plan.scanData, *contents.scanData);
  DirectorySector mpeg2 = tree.Add("MPEG2", 22);
  AddTrackRecords(mpeg2, "MPG", contents);
  DirectorySector svcd = tree.Add("SVCD", 23);
  AddControlFiles(svcd, image, contents, "SVD");
  svcd.AddFile("SEARCH.DAT;1", kSearchSector, plan.searchSectors * kSectorBytes);
  image.PutFile(kSearchSector, *contents.searchDat);
  svcd.AddFile("TRACKS.SVD;1", plan.tracksSvd, kTracksSvdBytes);
  PutTracksSvd(image.Sector(plan.tracksSvd), contents.video, contents.trackCount);
  return ext.Healthy() && mpeg2.Healthy() && svcd.Healthy();
}

}  // namespace

ComposeResult ComposeFirstTrack(const FirstTrackContents& contents, const iso::RecordingTime& time,
                                std::vector<std::uint8_t>* bytes) {
  const bool super = (contents.kind == DiscKind::SuperVideoCd);
  SuperPlan plan{};
  if (super && !PlanSuperVideoCd(contents, &plan)) return ComposeResult::TablesTooLarge;

  Image image(bytes);
  Tree tree(image, time);
  const bool filled = super ? ComposeSuperVideoCd(tree, image, contents, plan) : ComposeVideoCd(tree, image, contents);
  if (!filled || !tree.Healthy()) return ComposeResult::DirectoryFull;
  const std::size_t pathTableBytes = tree.PutPathTables();
  if (pathTableBytes == 0) return ComposeResult::DirectoryFull;
  if (!iso::PutPrimaryVolumeDescriptor(image.Sector(kDescriptorSector), kFirstTrackSectors,
                                       static_cast<std::uint32_t>(pathTableBytes), kTypeLPathTable, kTypeMPathTable,
                                       kRootSector, time)) {
    return ComposeResult::DescriptorFault;
  }
  iso::PutVolumeSetTerminator(image.Sector(kTerminatorSector));
  return ComposeResult::Done;
}

}  // namespace qm::vcd
