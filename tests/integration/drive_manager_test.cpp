// The drive manager against the virtual recorder with its fault injection, through the
// real recorder device and transport.
#include <gtest/gtest.h>

#include <vector>

#include "drives/drive_manager.h"
#include "tests/support/stack.h"

namespace {

using qm::DriveManagerInterface;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::DiscDescription;
using qm::vdrive::SessionDescription;
using qm::vdrive::TrackFormat;
using qm::vdrive::TrackDescription;
using qm::testing::Stack;

DiscDescription Loaded(Medium medium, DiscStatus status = DiscStatus::Blank, std::vector<SessionDescription> sessions = {}) {
  DiscDescription spec;
  spec.medium = medium;
  spec.status = status;
  spec.sessions = std::move(sessions);
  return spec;
}

TrackDescription Track(std::uint32_t blocks, TrackFormat format) {
  TrackDescription track;
  track.blocks = blocks;
  track.format = format;
  return track;
}

// The manager with its list built and the stack's drive selected.
DriveManagerInterface* ManagerOf(Stack& stack) {
  auto* manager = stack.Create<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (manager == nullptr) return nullptr;
  EXPECT_TRUE(manager->EnumerateDrives());
  EXPECT_TRUE(manager->SelectDrive(static_cast<std::uint8_t>(stack.Letter())));
  return manager;
}

int callbacks = 0;
bool StopAtOnce() {
  ++callbacks;
  return false;
}
bool KeepOn() {
  ++callbacks;
  return true;
}

TEST(DriveManagerOnVirtualRecorder, FindsADriveOnceOneIsAttached) {
  qm::testing::BoxRecorder boxes;
  qm_set_clock_instant(1);
  qm::host::Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  auto* manager = host.Create<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(manager->EnumerateDrives());

  qm::vdrive::VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(Loaded(Medium::CdR)).ok);
  char letter = qm_first_free_letter();
  ASSERT_TRUE(qm_attach_device(letter, recorder.Device()));
  EXPECT_TRUE(manager->EnumerateDrives());
  EXPECT_TRUE(manager->EnumerateDrives());
  std::uint8_t letters[24] = {};
  ASSERT_EQ(manager->GetDriveLetters(letters), 1u);
  EXPECT_EQ(letters[0], letter);
  EXPECT_TRUE(manager->SelectDrive(static_cast<std::uint8_t>(letter)));
  EXPECT_FALSE(manager->SelectDrive('Q'));
  EXPECT_EQ(manager->GetMediaType(), 9u);  // still the drive selected before
  manager->Release();
  host.Unload();
  qm_detach_device(letter);
  qm_set_clock_instant(0);
}

// The drive's whole name: vendor and all 16 characters of the product, which DriveInfo's
// name cuts after 15 (INQUIRY bytes 8-31, space-padded).
TEST(DriveManagerOnVirtualRecorder, TheDriveIdentityKeepsTheWholeProduct) {
  Stack stack(Loaded(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  const auto letter = static_cast<std::uint8_t>(stack.Letter());
  qm::DriveInfo info{};
  ASSERT_TRUE(manager->GetDriveInfo(letter, &info));
  EXPECT_STREQ(info.name, "QMBURN  VIRTUAL RECORDE");
  char identity[qm::kDriveIdentityLength + 1];
  ASSERT_TRUE(manager->GetDriveIdentity(letter, identity, sizeof identity));
  EXPECT_STREQ(identity, "QMBURN  VIRTUAL RECORDER");
  EXPECT_FALSE(manager->GetDriveIdentity(letter, identity, qm::kDriveIdentityLength)) << "no room for the terminator";
  EXPECT_FALSE(manager->GetDriveIdentity('Q', identity, sizeof identity)) << "no drive Q";
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, NextWritableAddressOfABlankDiscAndAfterATrack) {
  Stack stack(Loaded(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetNextWritableAddress(), 0);

  ASSERT_TRUE(manager->SetWriteParameters(10, 4, 1, 0, 1));
  std::vector<std::uint8_t> sectors(8 * 2048);
  for (std::uint32_t k = 0; k < 896; k += 8) ASSERT_TRUE(manager->WriteSectors(k, 8, sectors.data(), 2048));
  for (std::uint32_t k = 896; k < 900; ++k) ASSERT_TRUE(manager->WriteSectors(k, 1, sectors.data(), 2048));
  ASSERT_TRUE(manager->SynchronizeCache());
  // 900 sectors, 2 run-out blocks and the next track's 150-sector pre-gap.
  EXPECT_EQ(manager->GetNextWritableAddress(), 1052);
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, NextWritableAddressFromTheTableOfContents) {
  SessionDescription session{{Track(1000, TrackFormat::Mode1), Track(500, TrackFormat::Mode1),
                       Track(300, TrackFormat::Mode1)}};
  Stack stack(Loaded(Medium::CdR, DiscStatus::Appendable, {session}));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  std::uint32_t leadOut = stack.Recorder().Summary().sessions.at(0).leadOutStart;
  stack.Recorder().RefuseReadTrackInformation(true);
  EXPECT_EQ(manager->GetNextWritableAddress(), static_cast<std::int32_t>(leadOut));
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, SessionLayoutOfATwoSessionDisc) {
  SessionDescription first{{Track(900, TrackFormat::Mode2Form1), Track(400, TrackFormat::Mode2Form2)}};
  SessionDescription second{{Track(600, TrackFormat::Mode1)}};
  Stack stack(Loaded(Medium::CdR, DiscStatus::Appendable, {first, second}));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetSessionLayout(nullptr), 2u);

  std::vector<qm::TrackLayout> tracks1(99), tracks2(99);
  qm::SessionLayout sessions[2] = {{0, tracks1.data()}, {0, tracks2.data()}};
  ASSERT_EQ(manager->GetSessionLayout(sessions), 2u);
  qm::vdrive::DiscSummary disc = stack.Recorder().Summary();
  ASSERT_EQ(sessions[0].trackCount, 2u);
  ASSERT_EQ(sessions[1].trackCount, 1u);
  const qm::TrackLayout* all[3] = {&tracks1[0], &tracks1[1], &tracks2[0]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i]->number, i + 1);
    EXPECT_EQ(all[i]->start, disc.tracks[i].start & 0xFFFF);
    EXPECT_EQ(all[i]->size, disc.tracks[i].size & 0xFFFF);
  }
  // Track mode 4 (data, recorded uninterrupted) → mode code 8.
  EXPECT_EQ(all[0]->mode, 8);
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, CloseSessionGivesUpAfterTenAttempts) {
  Stack stack(Loaded(Medium::None));
  ASSERT_TRUE(stack.Ready());
  auto* manager = stack.Create<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->EnumerateDrives());
  ASSERT_TRUE(manager->SelectDrive(static_cast<std::uint8_t>(stack.Letter())));
  stack.Recorder().KeepCommandLog(true);
  std::uint64_t before = qm_clock_now_ms();
  EXPECT_FALSE(manager->CloseSession(true));
  EXPECT_GE(qm_clock_now_ms() - before, 9u * 200);
  int closes = 0;
  for (const qm::vdrive::LoggedCommand& command : stack.Recorder().CommandLog()) closes += command.cdb[0] == 0x5B;
  EXPECT_EQ(closes, 10 * 2);  // each refused close reaches the drive in both pass-through forms
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, WaitUntilReadyWaitsForASlowDriveOrStopsWhenAsked) {
  Stack stack(Loaded(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  // A refused TEST UNIT READY reaches the drive in both pass-through forms: eight "not
  // ready" answers are four probes, each followed by the callback (more when a probe is
  // still running at a poll).
  stack.Recorder().StayNotReady(8);
  callbacks = 0;
  EXPECT_TRUE(manager->WaitUntilReady(KeepOn));
  EXPECT_GE(callbacks, 4);

  stack.Recorder().StayNotReady(1000);
  callbacks = 0;
  EXPECT_FALSE(manager->WaitUntilReady(StopAtOnce));
  EXPECT_EQ(callbacks, 1);
  stack.Recorder().ClearFaults();
  EXPECT_TRUE(manager->WaitUntilReady(KeepOn));
  manager->Release();
}

TEST(DriveManagerOnVirtualRecorder, TestWriteLeavesABlankDiscBlank) {
  Stack stack(Loaded(Medium::CdR));
  ASSERT_TRUE(stack.Ready());
  DriveManagerInterface* manager = ManagerOf(stack);
  ASSERT_NE(manager, nullptr);
  stack.Recorder().KeepCommandLog(true);
  bool result = manager->TestWrite();
  EXPECT_TRUE(result);
  EXPECT_EQ(stack.Recorder().Summary().status, DiscStatus::Blank);
  EXPECT_TRUE(stack.Recorder().Summary().tracks.empty());
  manager->Release();
}

}  // namespace
