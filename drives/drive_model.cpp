// The drive model: what the drive lists in GET CONFIGURATION (every profile, every feature
// with RT 0, MMC-5 5.2 and 5.3), the write speeds of GET PERFORMANCE type 03h (MMC-5 6.8.6)
// or of the capabilities page 2Ah, and the buffer of READ BUFFER CAPACITY or of the page,
// decoded into one description of the drive. Profile names come from the profile table
// (device/media_profiles.h).
#include "drives/drive_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/media_profiles.h"
#include "package/bytes.h"

namespace qm {
namespace {

using bytes::GetBe16;
using bytes::GetBe32;

// GET CONFIGURATION: an 8-byte feature header (data length in bytes 0–3, current profile in
// bytes 6–7), then feature descriptors: code (2 bytes), version/persistent/current, the
// additional length, the feature's data. The profile list's data are 4-byte profile
// descriptors: number (2 bytes), CurrentP in bit 0 of the third.
constexpr std::uint32_t kFeaturesLength = 4096;
constexpr std::uint32_t kFeatureHeaderLength = 8;
constexpr std::size_t kCurrentProfile = 6;
constexpr std::uint32_t kDescriptorHeaderLength = 4;
constexpr std::uint32_t kProfileDescriptorLength = 4;

enum FeatureCode : std::uint32_t {
  kProfileList = 0x0000,
  kRandomWritable = 0x0020,
  kIncrementalStreaming = 0x0021,
  kRestrictedOverwrite = 0x0026,
  kDvdPlusRw = 0x002A,
  kDvdPlusR = 0x002B,
  kRigidRestrictedOverwrite = 0x002C,
  kCdTrackAtOnce = 0x002D,
  kCdMastering = 0x002E,
  kDvdMinusRWrite = 0x002F,
  kCdRwMediaWrite = 0x0037,
  kDvdPlusRwDualLayer = 0x003A,
  kDvdPlusRDualLayer = 0x003B,
  kBdWrite = 0x0041,
};

// Bits of the first data byte of the CD and DVD-R write features.
constexpr std::uint8_t kBuf = 0x40;
constexpr std::uint8_t kSessionAtOnce = 0x20;
constexpr std::uint8_t kRawMultiSession = 0x10;
constexpr std::uint8_t kRaw = 0x08;
constexpr std::uint8_t kDualLayer = 0x08;  // 002Fh: RDL
constexpr std::uint8_t kTestWrite = 0x04;
constexpr std::uint8_t kDvdRw = 0x02;      // 002Fh
constexpr std::uint8_t kWriteBit = 0x01;   // 002Ah, 002Bh, 003Ah, 003Bh
// 0021h: BUF in bit 0 of its third data byte.
constexpr std::size_t kIncrementalBufByte = 2;

// GET PERFORMANCE: an 8-byte header (data length in bytes 0–3), then 16-byte write speed
// descriptors, the write speed in kB/s in bytes 12–15.
constexpr std::uint32_t kWriteSpeedType = 0x03;
constexpr std::uint32_t kPerformanceHeaderLength = 8;
constexpr std::uint32_t kPerformanceDescriptorLength = 16;
constexpr std::size_t kDescriptorWriteSpeed = 12;
constexpr std::uint32_t kPerformanceLength = kPerformanceHeaderLength + 32 * kPerformanceDescriptorLength;

// MODE SENSE(10) of page 2Ah (MMC-3 5.5.10): an 8-byte header whose bytes 6–7 give the
// block descriptor length, then the page: read bits in byte 2, write bits in byte 3, BUF in
// byte 4 bit 7, buffer size in KB in bytes 12–13, the maximum write speed in bytes 18–19,
// the number of write speed descriptors in bytes 30–31 and 4-byte descriptors from byte
// 32, each with its speed in kB/s in its bytes 2–3.
constexpr std::uint32_t kCapabilitiesLength = 8 + 32 + 4 * 64;
constexpr std::uint32_t kModeHeaderLength = 8;
constexpr std::uint8_t kCapabilitiesPage = 0x2A;
constexpr std::size_t kPageReads = 2;
constexpr std::size_t kPageWrites = 3;
constexpr std::size_t kPageUnderrun = 4;
constexpr std::size_t kPageBufferKB = 12;
constexpr std::size_t kPageMaxWriteSpeed = 18;
constexpr std::size_t kPageSpeedCount = 30;
constexpr std::size_t kPageSpeeds = 32;
constexpr std::uint32_t kPageSpeedLength = 4;

// The capabilities page's read and write bits of one profile (bit numbers; −1 none).
struct PageBits {
  std::uint32_t profile;
  int readBit;
  int writeBit;
};
constexpr PageBits kPageProfiles[] = {
    {kMediaCdRom, -1, -1}, {kMediaCdR, 0, 0},    {kMediaCdRw, 1, 1},
    {kMediaDvdRom, 3, -1}, {kMediaDvdR, 4, 4}, {kMediaDvdRam, 5, 5},
};

// 1x of each speed family in tenths of kB/s.
constexpr std::uint32_t kOneTimesTenths[] = {1764, 13850, 44955};

struct Answer {
  const std::uint8_t* bytes;
  std::uint32_t length;  // what of it holds the answer
};

// The part of a buffer that an answer whose bytes 0–3 count the bytes after them fills.
Answer Received(const std::uint8_t* buffer, std::uint32_t room) {
  const std::uint64_t told = std::uint64_t{GetBe32(buffer, 0)} + 4;
  return {buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(told, room))};
}

void SetProfileName(DriveProfile& profile) {
  if (const char* name = NameOfProfile(profile.number)) {
    std::strncpy(profile.name, name, sizeof profile.name - 1);
  } else {
    std::snprintf(profile.name, sizeof profile.name, "profile %04Xh", static_cast<unsigned>(profile.number));
  }
}

void AddProfile(DriveCapabilities* drive, std::uint32_t number, bool current) {
  if (drive->profileCount == kDriveMaxProfiles) return;
  for (std::uint32_t i = 0; i < drive->profileCount; ++i)
    if (drive->profiles[i].number == number) return;
  DriveProfile& profile = drive->profiles[drive->profileCount++];
  profile.number = number;
  profile.current = current;
  SetProfileName(profile);
}

void TakeProfileList(DriveCapabilities* drive, const std::uint8_t* data, std::uint32_t length) {
  for (std::uint32_t at = 0; at + kProfileDescriptorLength <= length; at += kProfileDescriptorLength)
    AddProfile(drive, GetBe16(data, at), (data[at + 2] & 0x01) != 0);
}

void TakeFeature(DriveCapabilities* drive, std::uint32_t code, const std::uint8_t* data, std::uint32_t length) {
  const std::uint8_t first = length > 0 ? data[0] : 0;
  switch (code) {
    case kProfileList:
      return TakeProfileList(drive, data, length);
    case kIncrementalStreaming:
      drive->incrementalStreaming = 1;
      if (length > kIncrementalBufByte && (data[kIncrementalBufByte] & 0x01)) drive->underrunProtection = 1;
      return;
    case kRestrictedOverwrite:
    case kRigidRestrictedOverwrite:
      drive->restrictedOverwrite = 1;
      return;
    case kDvdPlusRw:
      drive->dvdPlusRwWrite = first & kWriteBit;
      return;
    case kDvdPlusR:
      drive->dvdPlusRWrite = first & kWriteBit;
      return;
    case kDvdPlusRwDualLayer:
      drive->dvdPlusRwDualLayerWrite = first & kWriteBit;
      return;
    case kDvdPlusRDualLayer:
      drive->dvdPlusRDualLayerWrite = first & kWriteBit;
      return;
    case kCdTrackAtOnce:
      drive->cdTrackAtOnce = 1;
      break;
    case kCdMastering:
      drive->cdSessionAtOnce = (first & kSessionAtOnce) != 0;
      drive->cdRaw = (first & (kRaw | kRawMultiSession)) != 0;
      break;
    case kDvdMinusRWrite:
      drive->dvdMinusWrite = 1;
      drive->dvdMinusRwWrite = (first & kDvdRw) != 0;
      drive->dvdMinusDualLayer = (first & kDualLayer) != 0;
      drive->dvdMinusTestWrite = (first & kTestWrite) != 0;
      if (first & kBuf) drive->underrunProtection = 1;
      return;
    case kCdRwMediaWrite:
      drive->cdRwWrite = 1;
      return;
    case kBdWrite:
      drive->bdWrite = 1;
      return;
    default:
      return;
  }
  // The CD write features: test write and BUF in the same bits.
  if (first & kTestWrite) drive->cdTestWrite = 1;
  if (first & kBuf) drive->underrunProtection = 1;
}

// Every feature descriptor of the answer, from the one after the header.
void TakeFeatures(DriveCapabilities* drive, Answer answer) {
  std::uint32_t at = kFeatureHeaderLength;
  while (at + kDescriptorHeaderLength <= answer.length) {
    const std::uint32_t code = GetBe16(answer.bytes, at);
    const std::uint32_t length = answer.bytes[at + 3];
    const std::uint32_t end = at + kDescriptorHeaderLength + length;
    if (end > answer.length) break;  // cut by the buffer
    TakeFeature(drive, code, answer.bytes + at + kDescriptorHeaderLength, length);
    at = end;
  }
}

bool PageBit(const std::uint8_t* page, std::size_t byte, int bit) { return bit >= 0 && ((page[byte] >> bit) & 1); }

bool WritesCd(const DriveCapabilities& drive) {
  return drive.cdTrackAtOnce || drive.cdSessionAtOnce || drive.cdRaw;
}

// Whether a write feature the drive has records on the profile's media.
bool WritesProfile(const DriveCapabilities& drive, std::uint32_t profile, bool pageWritesDvdRam, bool randomWritable) {
  switch (profile) {
    case kMediaCdR:
      return WritesCd(drive);
    case kMediaCdRw:
      return WritesCd(drive) && drive.cdRwWrite;
    case kMediaDvdR:
      return drive.dvdMinusWrite;
    case kMediaDvdRwSequential:
      return drive.dvdMinusRwWrite;
    case kMediaDvdRwRestricted:
      return drive.restrictedOverwrite;
    case 0x0015:
    case 0x0016:
      return drive.dvdMinusDualLayer;
    case kMediaDvdRam:
      return randomWritable && pageWritesDvdRam;
    case kMediaDvdPlusRw:
      return drive.dvdPlusRwWrite;
    case kMediaDvdPlusR:
      return drive.dvdPlusRWrite;
    case 0x002A:
      return drive.dvdPlusRwDualLayerWrite;
    case 0x002B:
      return drive.dvdPlusRDualLayerWrite;
    case 0x0041:
    case 0x0042:
    case 0x0043:
      return drive.bdWrite;
    default:
      return false;
  }
}

bool HasFeature(Answer answer, std::uint32_t wanted) {
  for (std::uint32_t at = kFeatureHeaderLength; at + kDescriptorHeaderLength <= answer.length;
       at += kDescriptorHeaderLength + answer.bytes[at + 3])
    if (GetBe16(answer.bytes, at) == wanted) return true;
  return false;
}

std::uint8_t SpeedFamilyOf(std::uint32_t profile) {
  if (profile >= 0x0040 && profile <= 0x005F) return kSpeedFamilyBd;  // BD and HD DVD: 4.5 MB/s
  if (profile >= 0x0010 && profile <= 0x003F) return kSpeedFamilyDvd;
  return kSpeedFamilyCd;
}

void AddSpeed(DriveCapabilities* drive, std::uint32_t kBytesPerSecond) {
  if (kBytesPerSecond == 0 || drive->writeSpeedCount == kDriveMaxWriteSpeeds) return;
  for (std::uint32_t i = 0; i < drive->writeSpeedCount; ++i)
    if (drive->writeSpeeds[i].kBytesPerSecond == kBytesPerSecond) return;
  drive->writeSpeeds[drive->writeSpeedCount++].kBytesPerSecond = kBytesPerSecond;
}

void FinishSpeeds(DriveCapabilities* drive) {
  DriveWriteSpeed* speeds = drive->writeSpeeds;
  std::sort(speeds, speeds + drive->writeSpeedCount,
            [](const DriveWriteSpeed& a, const DriveWriteSpeed& b) { return a.kBytesPerSecond > b.kBytesPerSecond; });
  const std::uint64_t oneTimes = kOneTimesTenths[drive->speedFamily];
  for (std::uint32_t i = 0; i < drive->writeSpeedCount; ++i)
    speeds[i].factorTenths = static_cast<std::uint32_t>((std::uint64_t{speeds[i].kBytesPerSecond} * 100 + oneTimes / 2) / oneTimes);
}

bool TakePerformanceSpeeds(RecorderInterface* device, DriveCapabilities* drive) {
  std::uint8_t buffer[kPerformanceLength] = {};
  if (!device->GetPerformance(kWriteSpeedType, buffer, sizeof buffer)) return false;
  const Answer answer = Received(buffer, sizeof buffer);
  for (std::uint32_t at = kPerformanceHeaderLength; at + kPerformanceDescriptorLength <= answer.length;
       at += kPerformanceDescriptorLength)
    AddSpeed(drive, GetBe32(buffer, at + kDescriptorWriteSpeed));
  if (drive->writeSpeedCount == 0) return false;
  drive->speedSource = kSpeedsFromPerformance;
  return true;
}

// The page inside a MODE SENSE(10) answer, or null when the answer holds none.
const std::uint8_t* CapabilitiesPage(const std::uint8_t* answer, std::uint32_t room, std::uint32_t* pageLength) {
  const std::uint32_t offset = kModeHeaderLength + GetBe16(answer, 6);
  if (offset + kPageSpeeds > room || (answer[offset] & 0x3F) != kCapabilitiesPage) return nullptr;
  *pageLength = std::min<std::uint32_t>(answer[offset + 1] + 2u, room - offset);
  return answer + offset;
}

void TakePageSpeeds(const std::uint8_t* page, std::uint32_t pageLength, DriveCapabilities* drive) {
  if (pageLength >= kPageSpeeds) {
    const std::uint32_t count = GetBe16(page, kPageSpeedCount);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = kPageSpeeds + i * kPageSpeedLength;
      if (at + kPageSpeedLength > pageLength) break;
      AddSpeed(drive, GetBe16(page, at + 2));
    }
  }
  if (drive->writeSpeedCount == 0 && (page[kPageWrites] & 0x33) != 0) AddSpeed(drive, GetBe16(page, kPageMaxWriteSpeed));
  if (drive->writeSpeedCount != 0) drive->speedSource = kSpeedsFromCapabilities;
}

// Without GET CONFIGURATION: the profiles the page's read and write bits name.
void TakePageProfiles(const std::uint8_t* page, std::uint32_t currentProfile, DriveCapabilities* drive) {
  for (const PageBits& row : kPageProfiles) {
    const bool writes = PageBit(page, kPageWrites, row.writeBit);
    if (row.readBit >= 0 && !PageBit(page, kPageReads, row.readBit) && !writes) continue;
    AddProfile(drive, row.profile, row.profile == currentProfile);
    drive->profiles[drive->profileCount - 1].writes = writes;
  }
}

// READ BUFFER CAPACITY's buffer length (in use and free), which the drive gives with a
// medium loaded.
std::int64_t BufferCapacity(RecorderInterface* device) {
  const std::int32_t free = device->GetBufferBytesFree();
  const std::int32_t inUse = device->GetBufferBytesInUse();
  if (free < 0 || inUse < 0) return -1;
  return std::int64_t{free} + inUse;
}

}  // namespace

bool DescribeDriveOf(RecorderInterface* device, DriveCapabilities* drive) {
  if (drive == nullptr) return false;
  std::memset(drive, 0, sizeof *drive);
  if (device == nullptr) return false;

  std::uint8_t features[kFeaturesLength] = {};
  const bool configured = device->GetFeatures(kProfileList, features, sizeof features);
  const Answer featureAnswer = Received(features, configured ? sizeof features : 0);
  std::uint32_t currentProfile = 0;
  if (configured && featureAnswer.length >= kFeatureHeaderLength) {
    drive->fromConfiguration = 1;
    currentProfile = GetBe16(features, kCurrentProfile);
    TakeFeatures(drive, featureAnswer);
  } else {
    currentProfile = device->GetMediaType();
  }
  drive->speedFamily = SpeedFamilyOf(currentProfile);

  std::uint8_t capabilities[kCapabilitiesLength] = {};
  std::uint32_t pageLength = 0;
  const std::uint8_t* page = device->ReadCapabilities(capabilities, sizeof capabilities)
                                 ? CapabilitiesPage(capabilities, sizeof capabilities, &pageLength)
                                 : nullptr;
  if (!drive->fromConfiguration && page == nullptr) return false;
  if (page != nullptr) {
    if (PageBit(page, kPageWrites, 1)) drive->cdRwWrite = 1;
    if (PageBit(page, kPageUnderrun, 7)) drive->underrunProtection = 1;
    if (!drive->fromConfiguration) {
      if (PageBit(page, kPageWrites, 2)) drive->cdTestWrite = 1;
      TakePageProfiles(page, currentProfile, drive);
    }
  }
  if (drive->fromConfiguration) {
    const bool pageWritesDvdRam = page != nullptr && PageBit(page, kPageWrites, 5);
    const bool randomWritable = HasFeature(featureAnswer, kRandomWritable);
    for (std::uint32_t i = 0; i < drive->profileCount; ++i)
      drive->profiles[i].writes = WritesProfile(*drive, drive->profiles[i].number, pageWritesDvdRam, randomWritable);
  }

  if (!TakePerformanceSpeeds(device, drive)) {
    drive->writeSpeedCount = 0;
    if (page != nullptr) TakePageSpeeds(page, pageLength, drive);
  }
  FinishSpeeds(drive);

  const std::int64_t capacity = currentProfile != 0 ? BufferCapacity(device) : -1;
  if (capacity > 0) {
    drive->bufferSource = kBufferFromCapacity;
    drive->bufferBytes = static_cast<std::uint32_t>(capacity);
  } else if (page != nullptr && GetBe16(page, kPageBufferKB) != 0) {
    drive->bufferSource = kBufferFromCapabilities;
    drive->bufferBytes = GetBe16(page, kPageBufferKB) * 1024u;
  }
  return true;
}

}  // namespace qm
