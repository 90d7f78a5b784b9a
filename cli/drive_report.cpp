#include "cli/drive_report.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device/drive_info.h"
#include "platform/control.h"

namespace qm::cli {
namespace {

std::string Listed(const std::vector<std::string>& items, const char* none) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? none : text;
}

// "48x", "2.4x": a factor in tenths.
std::string Factor(std::uint32_t tenths) {
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + "x";
}

const char* FamilyName(std::uint8_t family) {
  switch (family) {
    case kSpeedFamilyDvd: return "DVD";
    case kSpeedFamilyBd: return "BD";
    default: return "CD";
  }
}

std::string ReadSpeedText(std::uint16_t factor) { return factor == 0 ? "-" : std::to_string(factor) + "x"; }

// One line a profile: its number, its name, whether the drive records on it, and whether
// the loaded medium is of it.
void PrintProfiles(const DriveCapabilities& drive) {
  for (std::uint32_t i = 0; i < drive.profileCount; ++i) {
    const DriveProfile& profile = drive.profiles[i];
    std::printf("    profile %04Xh  %-30s %s%s\n", static_cast<unsigned>(profile.number), profile.name,
                profile.writes ? "writes" : "reads", profile.current ? ", current" : "");
  }
}

void PrintSummary(const DriveCapabilities& drive) {
  std::vector<std::string> writes, readsOnly;
  for (std::uint32_t i = 0; i < drive.profileCount; ++i)
    (drive.profiles[i].writes ? writes : readsOnly).push_back(drive.profiles[i].name);
  std::printf("    writes  %s\n", Listed(writes, "nothing").c_str());
  std::printf("    reads   %s\n", Listed(readsOnly, "nothing more").c_str());
}

void PrintModes(const DriveCapabilities& drive) {
  std::vector<std::string> modes;
  auto add = [&](bool has, const char* name) {
    if (has) modes.push_back(name);
  };
  add(drive.cdTrackAtOnce, "CD track-at-once");
  add(drive.cdSessionAtOnce, "CD session-at-once");
  add(drive.cdRaw, "CD raw");
  add(drive.cdTestWrite, "CD test write");
  add(drive.dvdMinusWrite, "DVD-R/-RW disc-at-once");
  add(drive.dvdMinusTestWrite, "DVD-R/-RW test write");
  add(drive.incrementalStreaming, "incremental streaming");
  add(drive.restrictedOverwrite, "restricted overwrite");
  add(drive.dvdPlusRwWrite, "DVD+RW");
  add(drive.dvdPlusRWrite, "DVD+R");
  add(drive.dvdPlusRDualLayerWrite, "DVD+R DL");
  add(drive.dvdPlusRwDualLayerWrite, "DVD+RW DL");
  add(drive.bdWrite, "BD");
  add(drive.underrunProtection, "buffer-underrun protection");
  std::printf("    modes   %s\n", Listed(modes, "none").c_str());
}

void PrintWriteSpeeds(const DriveCapabilities& drive) {
  std::vector<std::string> speeds;
  for (std::uint32_t i = 0; i < drive.writeSpeedCount; ++i) {
    const DriveWriteSpeed& speed = drive.writeSpeeds[i];
    speeds.push_back(std::to_string(speed.kBytesPerSecond) + " kB/s (" + Factor(speed.factorTenths) + " " +
                     FamilyName(drive.speedFamily) + ")");
  }
  const char* source = drive.speedSource == kSpeedsFromPerformance    ? " [GET PERFORMANCE]"
                       : drive.speedSource == kSpeedsFromCapabilities ? " [mode page 2Ah]"
                                                                      : "";
  std::printf("    write   %s%s\n", Listed(speeds, "-").c_str(), source);
}

void PrintBuffer(const DriveCapabilities& drive) {
  if (drive.bufferSource == kBufferUnknown) {
    std::printf("    buffer  -\n");
    return;
  }
  const char* source = drive.bufferSource == kBufferFromCapacity ? "READ BUFFER CAPACITY" : "mode page 2Ah";
  std::printf("    buffer  %u KB [%s]\n", drive.bufferBytes / 1024, source);
}

}  // namespace

bool ReportDrive(DriveManagerInterface* drives, char letter) {
  const auto at = static_cast<std::uint8_t>(letter);
  DriveInfo info{};
  const bool known = drives->GetDriveInfo(at, &info);
  // The whole product identification, which DriveInfo's name cuts after 15 characters.
  char identity[kDriveIdentityLength + 1] = {};
  const char* name = known && drives->GetDriveIdentity(at, identity, sizeof identity) ? identity : info.name;
  DriveCapabilities drive{};
  const bool described = known && drives->DescribeDrive(at, &drive);
  qm_device* device = qm_device_at(letter);
  std::printf("%c:  %s  %s\n", letter, device && device->description ? device->description : "-",
              described ? name : "(does not answer)");
  if (!described) return false;
  PrintSummary(drive);
  PrintProfiles(drive);
  PrintModes(drive);
  PrintWriteSpeeds(drive);
  std::printf("    read    %s (now %s)\n", ReadSpeedText(info.maxReadSpeed).c_str(),
              ReadSpeedText(info.currentReadSpeed).c_str());
  PrintBuffer(drive);
  return true;
}

}  // namespace qm::cli
