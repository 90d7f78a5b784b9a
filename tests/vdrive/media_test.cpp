// What the recorder answers about each medium and disc state: GET CONFIGURATION, READ DISC
// INFORMATION, READ DVD STRUCTURE, the mode parameter header, READ TRACK INFORMATION.
#include <gtest/gtest.h>

#include <set>

#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscDescription;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;
using qm::vdrive::SessionDescription;
using qm::vdrive::TrackDescription;
using qm::vdrive::TrackFormat;

struct MediumCase {
  Medium medium;
  const char* name;
  uint16_t profile;
  bool erasable;
  int bookType;            // -1: a CD, which has no DVD structure
  uint8_t modeMediumType;  // SFF-8020i medium type codes for CD; 0 for DVD
  uint8_t discStatus;      // of a new disc: 0 blank, 2 complete (pressed, formatted), 3 random access
  uint32_t capacity;
};

// clang-format off
const MediumCase kMedia[] = {
  {Medium::CdRom,                         "CdRom",          0x08, false, -1, 0x01, 2, 359849},
  {Medium::CdR,                           "CdR",            0x09, false, -1, 0x10, 0, 359849},
  {Medium::CdRw,                          "CdRw",           0x0A, true,  -1, 0x20, 0, 359849},
  {Medium::DvdRom,                        "DvdRom",         0x10, false,  0, 0x00, 2, 2298496},
  {Medium::DvdMinusR,                     "DvdMinusR",      0x11, false,  2, 0x00, 0, 2298496},
  {Medium::DvdRam,                        "DvdRam",         0x12, true,   1, 0x00, 3, 2236704},
  {Medium::DvdMinusRwRestrictedOverwrite, "DvdMinusRwRo",   0x13, true,   3, 0x00, 2, 2298496},
  {Medium::DvdMinusRwSequential,          "DvdMinusRwSeq",  0x14, true,   3, 0x00, 0, 2298496},
  {Medium::DvdPlusRw,                     "DvdPlusRw",      0x1A, true,   9, 0x00, 2, 2295104},
  {Medium::DvdPlusR,                      "DvdPlusR",       0x1B, false, 10, 0x00, 0, 2295104},
};
// clang-format on

void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

// A drive configured to take DVD-RAM too (the usual one does not claim it).
qm::vdrive::Config EveryMedium() {
  qm::vdrive::Config config;
  config.readsDvdRam = config.writesDvdRam = true;
  return config;
}

class EachMedium : public ::testing::TestWithParam<MediumCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(recorder.Load(NewDisc(GetParam().medium))); }
  VirtualRecorder recorder{EveryMedium()};
};

INSTANTIATE_TEST_SUITE_P(Media, EachMedium, ::testing::ValuesIn(kMedia),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EachMedium, CurrentProfileAndProfileList) {
  // One feature from 0: the profile list (what a host asks to learn the medium).
  Answer config = GetConfiguration(recorder, 2, 0, 114);
  ASSERT_TRUE(config.Good());
  EXPECT_EQ(config.Be16(6), GetParam().profile);
  EXPECT_EQ(config.Be16(8), 0x0000u) << "profile list feature";
  EXPECT_EQ(config[10] & 0x03, 0x03) << "persistent, current";
  uint8_t length = config[11];
  ASSERT_EQ(length % 4, 0);
  ASSERT_EQ(config.Be32(0), 4u + 4 + length) << "data length counts from byte 4";
  std::set<uint32_t> profiles, current;
  for (size_t p = 12; p < 12u + length; p += 4) {
    profiles.insert(config.Be16(p));
    if (config[p + 2] & 0x01) current.insert(config.Be16(p));
  }
  // Every medium the recorder takes, and DVD+R DL, which it reads but cannot record.
  EXPECT_EQ(profiles, (std::set<uint32_t>{0x08, 0x09, 0x0A, 0x10, 0x11, 0x12, 0x13, 0x14, 0x1A, 0x1B, 0x2B}));
  EXPECT_EQ(current, std::set<uint32_t>{GetParam().profile});
}

TEST_P(EachMedium, DiscInformation) {
  Answer disc = ReadDiscInformation(recorder);
  ASSERT_TRUE(disc.Good());
  EXPECT_EQ(disc.Be16(0), 32u);
  EXPECT_EQ(bool(disc[2] & 0x10), GetParam().erasable);
  EXPECT_EQ(disc[2] & 0x03, GetParam().discStatus);
  EXPECT_EQ(disc[3], 1) << "first track";
}

TEST_P(EachMedium, DvdStructureGivesTheBookType) {
  Answer structure = ReadDvdStructure(recorder, 0);
  if (GetParam().bookType < 0) {
    EXPECT_TRUE(structure.Refused(5, 0x30, 0x02)) << "a CD has no DVD structure: " << SenseText(structure);
    return;
  }
  ASSERT_TRUE(structure.Good());
  EXPECT_EQ(structure.Be16(0), 2050u);
  EXPECT_EQ(structure[4] >> 4, GetParam().bookType);
  EXPECT_EQ(structure[6] & 0x60, 0) << "one layer";
  EXPECT_EQ(structure.Be32(8), 0x030000u) << "first physical sector of the data area";
  EXPECT_EQ(structure.Be32(12), 0x030000u + GetParam().capacity - 1);
}

TEST_P(EachMedium, ModeHeaderMediumType) {
  Answer page = ModeSense10(recorder, 0x2A);
  ASSERT_TRUE(page.Good());
  EXPECT_EQ(page[2], GetParam().modeMediumType);
  EXPECT_EQ(page.Be16(6), 0u) << "no block descriptors";
}

TEST_P(EachMedium, CapacityOfTheUsualDisc) {
  const MediumCase& m = GetParam();
  if (m.discStatus == 0) {
    Answer invisible = ReadTrack(recorder, 0xFF);
    ASSERT_TRUE(invisible.Good());
    EXPECT_EQ(invisible.Be32(12), 0u);
    EXPECT_EQ(invisible.Be32(16), m.capacity) << "free blocks of the blank disc";
  } else if (m.discStatus == 2 && m.bookType > 0) {
    Answer track = ReadTrack(recorder, 1);  // formatted: one track over the disc
    ASSERT_TRUE(track.Good());
    EXPECT_EQ(track.Be32(24), m.capacity);
    Answer capacity = In(recorder, Cdb(10, 0x25), 8);
    ASSERT_TRUE(capacity.Good());
    EXPECT_EQ(capacity.Be32(0), m.capacity - 1);
    EXPECT_EQ(capacity.Be32(4), 2048u);
  }
}

TEST(NoMedium, ReportsNoMediumAndProfileZero) {
  VirtualRecorder recorder;
  EXPECT_TRUE(TestUnitReady(recorder).Refused(2, 0x3A, 0x00));
  EXPECT_TRUE(ReadDiscInformation(recorder).Refused(2, 0x3A, 0x00));
  EXPECT_TRUE(ReadToc(recorder, 0).Refused(2, 0x3A, 0x00));
  EXPECT_TRUE(ReadDvdStructure(recorder, 0).Refused(2, 0x3A, 0x00));
  EXPECT_TRUE(Write10(recorder, 0, 1, Blocks(0, 1, 2048)).Refused(2, 0x3A, 0x00));
  Answer config = GetConfiguration(recorder, 0, 0);
  ASSERT_TRUE(config.Good());
  EXPECT_EQ(config.Be16(6), 0u);
  for (size_t p = 12; p < 12u + config[11]; p += 4) EXPECT_EQ(config[p + 2] & 1, 0) << "no current profile";
  EXPECT_EQ(ModeSense10(recorder, 0x2A)[2], 0x70) << "door closed, no disc";
  // Identification works without a disc.
  EXPECT_TRUE(Inquiry(recorder).Good());
  EXPECT_TRUE(ModeSense10(recorder, 0x05).Good());
}

TEST(Media, ReadyWithAMedium) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  recorder.Unload();
  EXPECT_TRUE(TestUnitReady(recorder).Refused(2, 0x3A, 0x00));
}

// The features a host sees as current (request type 1) name what the medium can do.
TEST(Media, CurrentFeaturesFollowTheMedium) {
  auto currentFeatures = [](Medium medium) {
    VirtualRecorder recorder;
    EXPECT_TRUE(recorder.Load(NewDisc(medium)));
    Answer config = GetConfiguration(recorder, 1, 0);
    std::set<uint32_t> codes;
    for (size_t f = 8; f + 4 <= config.data.size(); f += 4 + config[f + 3]) {
      EXPECT_EQ(config[f + 2] & 0x01, 0x01) << "only current features";
      codes.insert(config.Be16(f));
    }
    return codes;
  };
  std::set<uint32_t> cdr = currentFeatures(Medium::CdR);
  EXPECT_TRUE(cdr.count(0x002D)) << "track at once";
  EXPECT_TRUE(cdr.count(0x001E)) << "CD read";
  EXPECT_FALSE(cdr.count(0x002F));
  EXPECT_FALSE(cdr.count(0x0010)) << "nothing to read on a blank disc";
  std::set<uint32_t> dvdr = currentFeatures(Medium::DvdMinusR);
  EXPECT_TRUE(dvdr.count(0x002F)) << "DVD-R/-RW write";
  EXPECT_TRUE(dvdr.count(0x0021)) << "incremental streaming writable";
  EXPECT_TRUE(dvdr.count(0x001F)) << "DVD read";
  EXPECT_FALSE(dvdr.count(0x002D));
  std::set<uint32_t> plusRw = currentFeatures(Medium::DvdPlusRw);
  EXPECT_TRUE(plusRw.count(0x002A)) << "DVD+RW";
  EXPECT_TRUE(plusRw.count(0x0020)) << "random writable";
  EXPECT_TRUE(plusRw.count(0x0023)) << "formattable";
  std::set<uint32_t> rom = currentFeatures(Medium::DvdRom);
  EXPECT_TRUE(rom.count(0x0010)) << "random readable";
  EXPECT_FALSE(rom.count(0x0021));
  EXPECT_FALSE(rom.count(0x0020));
  // A single feature (request type 2) by its code.
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
  Answer tao = GetConfiguration(recorder, 2, 0x002D);
  ASSERT_EQ(tao.Be32(0), 4u + 8);
  EXPECT_EQ(tao.Be16(8), 0x002Du);
  EXPECT_EQ(tao[11], 4);
  EXPECT_EQ(tao[12] & 0x46, 0x44) << "BUF, test write; no overwriting of a track (the CD-RW bit)";
  EXPECT_EQ(tao.Be16(14), 0x2501u) << "data block types 0 (raw audio), 8, 10 and 13";
}

TEST(Media, AppendableDiscLoadedWithSessions) {
  VirtualRecorder recorder;
  DiscDescription description = NewDisc(Medium::CdR);
  description.status = DiscStatus::Appendable;
  description.sessions = {SessionDescription{
      {TrackDescription{900, TrackFormat::Mode2Form1, {}}, TrackDescription{500, TrackFormat::Mode2Form2, {}}}}};
  ASSERT_TRUE(recorder.Load(description));
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x01) << "appendable, last session empty";
  EXPECT_EQ(disc[4], 2);
  EXPECT_EQ(disc[5], 3);
  Answer toc = ReadToc(recorder, 0);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc.Be32(4 + 8 + 4), 1052u);
  EXPECT_EQ(toc.Be32(4 + 16 + 4), 1554u) << "lead-out after the run-out";
  EXPECT_EQ(NextWritableAddress(recorder), 1554 + 6750 + 4500 + 150);
  EXPECT_EQ(ReadTrack(recorder, 2)[6] & 0x0F, 2) << "Mode 2";
  // The loaded Form 2 track reads as Form 2: READ(10) refuses it, READ CD gives 2324 zeros.
  EXPECT_TRUE(Read10(recorder, 1100, 1).Refused(5, 0x64, 0x00));
  Answer user = ReadCd(recorder, 1100, 1, 0x10);
  ASSERT_TRUE(user.Good());
  EXPECT_EQ(user.data, std::vector<uint8_t>(2324, 0));
  Answer form1 = Read10(recorder, 10, 1);
  ASSERT_TRUE(form1.Good());
  EXPECT_EQ(form1.data, std::vector<uint8_t>(2048, 0));
}

TEST(Media, CompleteAndBadDescriptions) {
  VirtualRecorder recorder;
  DiscDescription complete = NewDisc(Medium::CdRom);
  ASSERT_TRUE(recorder.Load(complete));
  Answer disc = ReadDiscInformation(recorder);
  EXPECT_EQ(disc[2] & 0x0F, 0x0E) << "complete disc and session";
  EXPECT_EQ(NextWritableAddress(recorder), -1);
  Answer toc = ReadToc(recorder, 0);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(toc[3], 1);

  DiscDescription blankWithTracks = NewDisc(Medium::CdR);
  blankWithTracks.sessions = {SessionDescription{{TrackDescription{10, TrackFormat::Mode1, {}}}}};
  EXPECT_FALSE(recorder.Load(blankWithTracks));
  DiscDescription tooLarge = NewDisc(Medium::CdR);
  tooLarge.status = DiscStatus::Complete;
  tooLarge.sessions = {SessionDescription{{TrackDescription{400000, TrackFormat::Mode1, {}}}}};
  qm::vdrive::Result refused = recorder.Load(tooLarge);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error.empty());
  DiscDescription early = NewDisc(Medium::CdR);
  early.status = DiscStatus::Complete;
  early.sessions = {SessionDescription{
      {TrackDescription{100, TrackFormat::Mode1, {}}, TrackDescription{100, TrackFormat::Mode1, 200}}}};
  EXPECT_FALSE(recorder.Load(early)) << "track 2 cannot start before 252";
  // The loaded disc stayed as it was.
  EXPECT_EQ(GetConfiguration(recorder, 2, 0).Be16(6), 0x08u);
}

}  // namespace

// The profile list and the write features of each kind of drive (RT 0: every feature the
// drive has, current or not), whatever medium is in it: a CD-RW drive knows no DVD, a
// DVD-RW drive no DVD+ medium.
TEST(Media, EachDriveKindListsItsProfilesAndWriteFeatures) {
  struct Kind {
    const char* name;
    std::set<uint32_t> profiles;
    std::set<uint32_t> writeFeatures;  // of 0021h, 0026h, 002Ah, 002Bh, 002Ch, 002Dh, 002Eh, 002Fh, 0037h
  };
  const Kind kinds[] = {
      {"cd-rw", {0x08, 0x09, 0x0A}, {0x2D, 0x2E, 0x37}},
      {"dvd-rw", {0x08, 0x09, 0x0A, 0x10, 0x11, 0x13, 0x14}, {0x21, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x37}},
      {"dvd+rw",
       {0x08, 0x09, 0x0A, 0x10, 0x11, 0x13, 0x14, 0x1A, 0x1B, 0x2B},
       {0x21, 0x26, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x37}},
  };
  const std::set<uint32_t> writeCodes = {0x21, 0x26, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x37};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto config = qm::vdrive::ConfigOfDriveKind(kind.name);
    ASSERT_TRUE(config.has_value());
    VirtualRecorder recorder(*config);
    ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
    Answer all = GetConfiguration(recorder, 0, 0, 2048);
    ASSERT_TRUE(all.Good());
    ASSERT_EQ(all.Be16(8), 0x0000u);
    std::set<uint32_t> profiles, features;
    for (size_t p = 12; p < 12u + all[11]; p += 4) profiles.insert(all.Be16(p));
    for (size_t f = 8; f + 4 <= all.data.size(); f += 4 + all[f + 3])
      if (writeCodes.count(all.Be16(f))) features.insert(all.Be16(f));
    EXPECT_EQ(profiles, kind.profiles);
    EXPECT_EQ(features, kind.writeFeatures);
  }
  EXPECT_FALSE(qm::vdrive::ConfigOfDriveKind("bd-re").has_value());
}
