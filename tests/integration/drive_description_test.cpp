// The drive manager's description of a drive (DescribeDrive), decoded from answers of a
// scripted drive written from the MMC tables: GET CONFIGURATION with RT 0 (MMC-5 5.2, 5.3),
// GET PERFORMANCE type 03h (6.8.6), the capabilities page 2Ah (MMC-3 5.5.10) and READ
// BUFFER CAPACITY (6.22), through the real device and transport.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drives/drive_manager.h"
#include "host/host.h"
#include "package/classes.h"
#include "platform/control.h"
#include "tests/doubles/scripted_device.h"

namespace {

using qm::platform::ScriptedAnswer;
using qm::platform::ScriptedDevice;
using Bytes = std::vector<std::uint8_t>;

void Be16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Be32(Bytes& b, std::size_t at, std::uint32_t v) {
  Be16(b, at, v >> 16);
  Be16(b, at + 2, v & 0xFFFF);
}

// INQUIRY: a CD/DVD device (type 5), vendor and a 16-character product.
Bytes Inquiry() {
  Bytes b(96, 0);
  b[0] = 0x05;
  b[2] = 0x05;
  b[4] = 91;
  std::memcpy(&b[8], "VENDOR  PRODUCT SIXTEEN!1.00", 28);
  return b;
}

// MODE SENSE(10) of page 2Ah: the 8-byte header, then the page with its write speed
// descriptors (none: the 26-byte page of an MMC-2 drive, without bytes 26–31).
struct Page {
  std::uint8_t reads, writes;
  bool underrun;
  std::uint16_t bufferKB, maxWriteSpeed;
  std::vector<std::uint16_t> speeds;
  bool mmc2 = false;
};
Bytes CapabilitiesPage(const Page& p) {
  const std::size_t length = p.mmc2 ? 26 : 32 + 4 * p.speeds.size();
  Bytes b(8 + length, 0);
  Be16(b, 0, static_cast<std::uint32_t>(b.size() - 2));
  b[2] = 0x70;  // medium type: door closed, no disc
  std::uint8_t* page = &b[8];
  page[0] = 0x2A;
  page[1] = static_cast<std::uint8_t>(length - 2);
  page[2] = p.reads;
  page[3] = p.writes;
  page[4] = p.underrun ? 0x80 : 0;
  Be16(b, 8 + 8, 7056);
  Be16(b, 8 + 12, p.bufferKB);
  Be16(b, 8 + 18, p.maxWriteSpeed);
  if (!p.mmc2) {
    Be16(b, 8 + 30, static_cast<std::uint32_t>(p.speeds.size()));
    for (std::size_t i = 0; i < p.speeds.size(); ++i) Be16(b, 8 + 32 + 4 * i + 2, p.speeds[i]);
  }
  return b;
}

// GET CONFIGURATION: the feature header with the current profile, the profile list (the
// current one marked), then the other features, each its 4-byte header and data.
struct Feature {
  std::uint16_t code;
  Bytes data;
};
Bytes Configuration(std::uint16_t current, const std::vector<std::uint16_t>& profiles, const std::vector<Feature>& features) {
  Bytes b(8, 0);
  Be16(b, 6, current);
  auto add = [&](std::uint16_t code, std::uint8_t flags, const Bytes& data) {
    std::size_t at = b.size();
    b.resize(at + 4 + data.size());
    Be16(b, at, code);
    b[at + 2] = flags;
    b[at + 3] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  Bytes list;
  for (std::uint16_t profile : profiles) {
    list.insert(list.end(), {static_cast<std::uint8_t>(profile >> 8), static_cast<std::uint8_t>(profile),
                             static_cast<std::uint8_t>(profile == current ? 1 : 0), 0});
  }
  add(0x0000, 0x03, list);
  add(0x0001, 0x0B, {0, 0, 0, 1, 0, 0, 0, 0});  // core
  for (const Feature& f : features) add(f.code, 0x04, f.data);
  Be32(b, 0, static_cast<std::uint32_t>(b.size() - 4));
  return b;
}

// GET PERFORMANCE type 03h: 16-byte write speed descriptors, the write speed in bytes 12–15.
Bytes WriteSpeeds(const std::vector<std::uint32_t>& speeds) {
  Bytes b(8 + 16 * speeds.size(), 0);
  Be32(b, 0, static_cast<std::uint32_t>(b.size() - 4));
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    Be32(b, 8 + 16 * i + 4, 2295103);  // end LBA
    Be32(b, 8 + 16 * i + 8, 22160);    // read speed
    Be32(b, 8 + 16 * i + 12, speeds[i]);
  }
  return b;
}

// READ BUFFER CAPACITY: buffer length in bytes 4–7, blank length in bytes 8–11.
Bytes BufferCapacity(std::uint32_t length, std::uint32_t blank) {
  Bytes b(12, 0);
  Be16(b, 0, 10);
  Be32(b, 4, length);
  Be32(b, 8, blank);
  return b;
}

struct Described {
  bool ok = false;
  qm::DriveCapabilities drive{};
  std::vector<qm::platform::ScriptedCommand> commands;
  // Each profile by number: 'w' writes, 'r' reads only; upper case when current.
  std::map<std::uint32_t, char> Profiles() const {
    std::map<std::uint32_t, char> out;
    for (std::uint32_t i = 0; i < drive.profileCount; ++i) {
      const qm::DriveProfile& p = drive.profiles[i];
      char c = p.writes ? 'w' : 'r';
      out[p.number] = p.current ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Speeds() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < drive.writeSpeedCount; ++i)
      out.emplace_back(drive.writeSpeeds[i].kBytesPerSecond, drive.writeSpeeds[i].factorTenths);
    return out;
  }
  const qm::platform::ScriptedCommand* Sent(std::uint8_t opcode) const {
    for (const auto& c : commands)
      if (!c.cdb.empty() && c.cdb[0] == opcode) return &c;
    return nullptr;
  }
};

// The drive manager of the loaded package describes the scripted drive.
Described Describe(ScriptedDevice& drive) {
  Described out;
  qm_set_clock_instant(1);
  const char letter = qm_first_free_letter();
  EXPECT_TRUE(drive.AttachAt(letter));
  {
    qm::host::Host host;
    EXPECT_TRUE(host.Load(QM_CORE_PATH));
    auto* manager = host.Create<qm::DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
    EXPECT_NE(manager, nullptr);
    if (manager != nullptr) {
      EXPECT_TRUE(manager->EnumerateDrives());
      drive.ClearCommands();
      out.ok = manager->DescribeDrive(static_cast<std::uint8_t>(letter), &out.drive);
      out.commands = drive.Commands();
      qm::DriveCapabilities none{};
      EXPECT_FALSE(manager->DescribeDrive('Q', &none)) << "no drive Q";
      EXPECT_EQ(none.profileCount, 0u);
      manager->Release();
    }
    host.Unload();
  }
  drive.Detach();
  qm_set_clock_instant(0);
  return out;
}

const ScriptedAnswer kInvalidOperation = ScriptedAnswer::Check(0x05, 0x20, 0x00);
const ScriptedAnswer kNoMedium = ScriptedAnswer::Check(0x02, 0x3A, 0x00);

// A DVD±RW drive with a DVD+R in it: every profile of the list, the DVD+R current; it
// writes those its write features cover and only reads DVD-ROM, CD-ROM and DVD+R DL
// (003Bh with its write bit off); the speeds are GET PERFORMANCE's, fastest first, in DVD
// factors; the buffer is READ BUFFER CAPACITY's.
TEST(DriveDescription, ADvdRecorderFromItsFeaturesAndPerformance) {
  ScriptedDevice drive("dvd");
  drive.Answer(0x12, ScriptedAnswer::Data(Inquiry()));
  drive.Answer(0x5A, ScriptedAnswer::Data(CapabilitiesPage({0x3B, 0x37, true, 2048, 8467, {8467, 4234}})));
  drive.Answer(0x46, ScriptedAnswer::Data(Configuration(
                         0x001B, {0x002B, 0x001B, 0x001A, 0x0014, 0x0013, 0x0011, 0x0010, 0x000A, 0x0009, 0x0008},
                         {{0x0021, {0x01, 0x00, 0x01, 1, 16, 0, 0, 0}},
                          {0x0026, {}},
                          {0x002A, {0x01, 0, 0, 0}},
                          {0x002B, {0x01, 0, 0, 0}},
                          {0x002D, {0x44, 0, 0x25, 0x01}},  // BUF, test write
                          {0x002E, {0x64, 0, 0x09, 0x58}},  // BUF, SAO, test write
                          {0x002F, {0x46, 0, 0, 0}},        // BUF, test write, DVD-RW
                          {0x0037, {0, 0x03, 0, 0}},
                          {0x003B, {0x00, 0, 0, 0}}})));
  drive.Answer(0xAC, ScriptedAnswer::Data(WriteSpeeds({5540, 22160, 11080, 22160})));
  drive.Answer(0x5C, ScriptedAnswer::Data(BufferCapacity(0x00200000, 0x00180000)));
  Described d = Describe(drive);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.drive.fromConfiguration);
  const std::map<std::uint32_t, char> expected = {{0x2B, 'r'}, {0x1B, 'W'}, {0x1A, 'w'}, {0x14, 'w'}, {0x13, 'w'},
                                                  {0x11, 'w'}, {0x10, 'r'}, {0x0A, 'w'}, {0x09, 'w'}, {0x08, 'r'}};
  EXPECT_EQ(d.Profiles(), expected);
  EXPECT_STREQ(d.drive.profiles[0].name, "DVD+R DL");
  EXPECT_STREQ(d.drive.profiles[3].name, "DVD-RW (sequential)");
  EXPECT_TRUE(d.drive.cdTrackAtOnce && d.drive.cdSessionAtOnce && d.drive.cdTestWrite && d.drive.cdRwWrite);
  EXPECT_FALSE(d.drive.cdRaw);
  EXPECT_TRUE(d.drive.dvdMinusWrite && d.drive.dvdMinusRwWrite && d.drive.dvdMinusTestWrite);
  EXPECT_FALSE(d.drive.dvdMinusDualLayer);
  EXPECT_TRUE(d.drive.incrementalStreaming && d.drive.restrictedOverwrite && d.drive.underrunProtection);
  EXPECT_TRUE(d.drive.dvdPlusRWrite && d.drive.dvdPlusRwWrite);
  EXPECT_FALSE(d.drive.dvdPlusRDualLayerWrite);
  EXPECT_EQ(d.drive.speedSource, qm::kSpeedsFromPerformance);
  EXPECT_EQ(d.drive.speedFamily, qm::kSpeedFamilyDvd);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> speeds = {{22160, 160}, {11080, 80}, {5540, 40}};
  EXPECT_EQ(d.Speeds(), speeds) << "fastest first, each once, in DVD factors (1x = 1,385 kB/s)";
  EXPECT_EQ(d.drive.bufferSource, qm::kBufferFromCapacity);
  EXPECT_EQ(d.drive.bufferBytes, 0x00200000u);
  // The commands as MMC has them: GET CONFIGURATION RT 0 from feature 0, GET PERFORMANCE
  // type 03h asking for descriptors.
  const auto* configuration = d.Sent(0x46);
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(configuration->cdb[1] & 0x03, 0x00);
  EXPECT_EQ(configuration->cdb[2] << 8 | configuration->cdb[3], 0);
  const auto* performance = d.Sent(0xAC);
  ASSERT_NE(performance, nullptr);
  ASSERT_EQ(performance->cdb.size(), 12u);
  EXPECT_EQ(performance->cdb[10], 0x03);
  const std::uint32_t asked = performance->cdb[8] << 8 | performance->cdb[9];
  EXPECT_GE(asked, 4u);
  EXPECT_EQ(performance->dataLength, 8 + 16 * asked);
}

// A CD-RW drive that has no GET PERFORMANCE (INVALID COMMAND OPERATION CODE) and no medium:
// the write speeds are the capabilities page's descriptors, in CD factors (1x = 176.4 kB/s),
// and the buffer its buffer size; CD-RW writing is the page's CD-RW write bit, as there is
// no feature 0037h.
TEST(DriveDescription, ACdRecorderWithoutPerformanceFallsBackToItsCapabilitiesPage) {
  ScriptedDevice drive("cd-rw");
  drive.Answer(0x12, ScriptedAnswer::Data(Inquiry()));
  drive.Answer(0x5A, ScriptedAnswer::Data(CapabilitiesPage({0x03, 0x07, false, 1024, 7056, {4234, 7056, 1411}})));
  drive.Answer(0x46, ScriptedAnswer::Data(Configuration(0x0000, {0x000A, 0x0009, 0x0008},
                                                        {{0x002D, {0x04, 0, 0x25, 0x01}},  // test write
                                                         {0x002E, {0x2C, 0, 0x09, 0x58}}})));  // SAO, raw, test write
  drive.Answer(0xAC, kInvalidOperation);
  drive.Answer(0x5C, kNoMedium);
  Described d = Describe(drive);
  ASSERT_TRUE(d.ok);
  const std::map<std::uint32_t, char> expected = {{0x0A, 'w'}, {0x09, 'w'}, {0x08, 'r'}};
  EXPECT_EQ(d.Profiles(), expected) << "no medium: none current";
  EXPECT_TRUE(d.drive.cdRaw);
  EXPECT_FALSE(d.drive.underrunProtection);
  EXPECT_FALSE(d.drive.dvdMinusWrite || d.drive.dvdPlusRWrite || d.drive.incrementalStreaming);
  EXPECT_EQ(d.drive.speedSource, qm::kSpeedsFromCapabilities);
  EXPECT_EQ(d.drive.speedFamily, qm::kSpeedFamilyCd);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> speeds = {{7056, 400}, {4234, 240}, {1411, 80}};
  EXPECT_EQ(d.Speeds(), speeds);
  EXPECT_EQ(d.drive.bufferSource, qm::kBufferFromCapabilities);
  EXPECT_EQ(d.drive.bufferBytes, 1024u * 1024);
  EXPECT_EQ(d.Sent(0x5C), nullptr) << "no READ BUFFER CAPACITY without a medium";
}

// A drive older than GET CONFIGURATION: the profiles are the page's read and write bits, the
// write speed its maximum write speed (an MMC-2 page has no descriptors).
TEST(DriveDescription, ADriveWithoutGetConfigurationIsDescribedByItsPage) {
  ScriptedDevice drive("mmc-2");
  drive.Answer(0x12, ScriptedAnswer::Data(Inquiry()));
  Page page{0x0B, 0x01, true, 512, 1764, {}};
  page.mmc2 = true;
  drive.Answer(0x5A, ScriptedAnswer::Data(CapabilitiesPage(page)));
  drive.Answer(0x46, kInvalidOperation);
  drive.Answer(0xAC, kInvalidOperation);
  drive.Answer(0x5C, kInvalidOperation);
  drive.Answer(0xAD, kInvalidOperation);
  drive.Answer(0x51, kInvalidOperation);
  Described d = Describe(drive);
  ASSERT_TRUE(d.ok);
  EXPECT_FALSE(d.drive.fromConfiguration);
  // Reads CD-R (bit 0), CD-RW (1), DVD-ROM (3); writes CD-R.
  const std::map<std::uint32_t, char> expected = {{0x08, 'r'}, {0x09, 'w'}, {0x0A, 'r'}, {0x10, 'r'}};
  EXPECT_EQ(d.Profiles(), expected);
  EXPECT_TRUE(d.drive.underrunProtection);
  EXPECT_EQ(d.drive.speedSource, qm::kSpeedsFromCapabilities);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> speeds = {{1764, 100}};
  EXPECT_EQ(d.Speeds(), speeds);
  EXPECT_EQ(d.drive.bufferBytes, 512u * 1024);
}

}  // namespace
