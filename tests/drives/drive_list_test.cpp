// The drive manager's class list, drive enumeration, drive selection and forwarding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/drives/manager_fixture.h"

namespace drives_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Calls slot n as a host written in C would: through the table, object first.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  // The object's first word points to the table, read here as an array of function pointers of one
  // type. Args are deduced from the call, so the caller must pass the exact parameter types: a
  // bare 'E' would make the parameter a char, and a bare nullptr a std::nullptr_t.
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

// --- the class list -------------------------------------------------------------------

TEST_F(DriveManagerTest, WithoutAClassNothingIsEnumerated) {
  List(recorder, "E");
  qm::DriveManagerInterface* manager = Manager();
  EXPECT_FALSE(manager->AddDeviceClass(0));
  EXPECT_FALSE(manager->EnumerateDrives());
  // A drive is listed, yet the device is not even asked for its letters.
  EXPECT_THAT(recorder.Calls(), IsEmpty());
}

// The 0 is refused and not counted: with the one class left, a drive that is no usable
// recorder is still listed with that class's device.
TEST_F(DriveManagerTest, ClassZeroIsRefusedAndNotCounted) {
  List(recorder, "E");
  Drive('E').recorder = false;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_FALSE(manager->AddDeviceClass(0));
  ASSERT_TRUE(manager->EnumerateDrives());
  // Had the 0 counted as a second class, E would have been offered to further classes, found no
  // taker and been listed without a device, and this selection would fail.
  EXPECT_TRUE(manager->SelectDrive('E'));
}

// 254 identifiers fill the list (its last slot keeps the terminator); the full list refuses
// more and keeps working with the classes it has.
TEST_F(DriveManagerTest, FullClassListRefusesMore) {
  List(recorder, "E");
  otherAvailable = false;  // the further classes exist only in the list
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  // Starts at 1 because the recorder class already fills one slot: 1 + 253 = 254. The same
  // identifier is added again and again, so duplicates take a slot of their own, and adding
  // succeeds although the host has no such device.
  for (int i = 1; i < 254; ++i) ASSERT_TRUE(manager->AddDeviceClass(kOtherDeviceClass)) << i;
  EXPECT_FALSE(manager->AddDeviceClass(kOtherDeviceClass));
  // An identifier that is already in the list is refused as well once the list is full.
  EXPECT_FALSE(manager->AddDeviceClass(QM_CLASS_RECORDER_DEVICE));
  ASSERT_TRUE(manager->EnumerateDrives());
  EXPECT_TRUE(manager->SelectDrive('E'));
}

// --- enumeration ----------------------------------------------------------------------

TEST_F(DriveManagerTest, EnumerationSelectsAndProbesEachListedLetter) {
  List(recorder, "EFG");
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->EnumerateDrives());
  // The letters are read once. Each letter is then selected before its probe, because ProbeDrive
  // takes no letter and acts on the drive the device is bound to.
  EXPECT_THAT(recorder.Calls(), ElementsAre("GetDriveLetters", "SelectDrive E", "ProbeDrive", "SelectDrive F",
                                            "ProbeDrive", "SelectDrive G", "ProbeDrive"));
  for (char letter : std::string("EFG")) EXPECT_TRUE(manager->SelectDrive(letter)) << letter;
}

TEST_F(DriveManagerTest, SecondEnumerationKeepsTheList) {
  List(recorder, "EF");
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->EnumerateDrives());
  // Taken after the first enumeration, so that an equal count further down shows that the second
  // one took no further device references.
  const std::int32_t references = recorder.refCount;
  recorder.ClearCalls();
  List(recorder, "EFH");  // a drive that appears later is not picked up

  EXPECT_TRUE(manager->EnumerateDrives());
  EXPECT_THAT(recorder.Calls(), IsEmpty());
  EXPECT_EQ(recorder.refCount, references);
  // The recorder lists H by now, so the refusal comes from the manager's own list, made by the
  // first enumeration.
  EXPECT_FALSE(manager->SelectDrive('H'));
}

// A failed enumeration does not count as done. The second call fails like the first, and once a
// drive is there the third does the full work, unlike a call after a successful enumeration, which
// returns true without asking the device.
TEST_F(DriveManagerTest, EnumerationWithNoDriveFailsUntilOneIsAttached) {
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_FALSE(manager->EnumerateDrives());
  EXPECT_FALSE(manager->EnumerateDrives());
  EXPECT_FALSE(manager->SelectDrive('E'));

  List(recorder, "E");
  EXPECT_TRUE(manager->EnumerateDrives());
  EXPECT_TRUE(manager->SelectDrive('E'));
}

TEST_F(DriveManagerTest, EnumerationFailsWhenTheHostHasNoDevice) {
  List(recorder, "E");
  // The class stays in the manager's list; what is missing is the device behind it, and that shows
  // when the drives are enumerated.
  recorderAvailable = false;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  EXPECT_FALSE(manager->EnumerateDrives());
  EXPECT_FALSE(manager->SelectDrive('E'));
}

TEST_F(DriveManagerTest, WithOneClassADriveThatIsNoRecorderIsStillListed) {
  List(recorder, "EF");
  Drive('E').recorder = false;
  Drive('E').mediaType = qm::kMediaCdRom;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->EnumerateDrives());
  recorder.ClearCalls();

  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetMediaType(), qm::kMediaCdRom);
  // Selecting does not probe again, so the refusal at enumeration has no effect on later calls.
  EXPECT_THAT(recorder.Calls(), ElementsAre("SelectDrive E", "GetMediaType"));
}

// With two classes, a drive that the first refuses goes to the first further class whose
// device, bound to the letter, accepts it; a drive that none accepts is listed without a
// device and cannot be selected.
TEST_F(DriveManagerTest, FurtherClassesTakeTheDrivesTheFirstRefuses) {
  List(recorder, "EFG");
  List(other, "EFG");
  // This leaves E to the recorder, F to the other device and G to neither.
  recorder.drives['F'].recorder = false;
  recorder.drives['G'].recorder = false;
  other.drives['G'].recorder = false;
  other.drives['F'].mediaType = qm::kMediaDvdR;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->AddDeviceClass(kOtherDeviceClass));
  ASSERT_TRUE(manager->EnumerateDrives());
  // The other device is not asked for its letters, and E does not reach it because the first class
  // took it. For F and G it is bound to the letter before the probe, as the first device was.
  EXPECT_THAT(other.Calls(), ElementsAre("SelectDrive F", "ProbeDrive", "SelectDrive G", "ProbeDrive"));
  recorder.ClearCalls();
  other.ClearCalls();

  ASSERT_TRUE(manager->SelectDrive('F'));
  EXPECT_EQ(manager->GetMediaType(), qm::kMediaDvdR);
  EXPECT_THAT(other.Calls(), ElementsAre("SelectDrive F", "GetMediaType"));
  EXPECT_THAT(recorder.Calls(), IsEmpty());

  EXPECT_FALSE(manager->SelectDrive('G'));
  ASSERT_TRUE(manager->SelectDrive('E'));
  EXPECT_EQ(manager->GetMediaType(), qm::kMediaCdR);
  // The list was cleared before the selections of F and G, so the single SelectDrive also shows
  // that the refused G did not reach the recorder.
  EXPECT_THAT(recorder.Calls(), ElementsAre("SelectDrive E", "GetMediaType"));
}

// --- selection ------------------------------------------------------------------------

TEST_F(DriveManagerTest, SelectingAnUnknownLetterKeepsTheCurrentDrive) {
  List(recorder, "EF");
  List(other, "EF");
  // F goes to the other device, so the current drive sits on a different device from E. If a
  // failed selection fell back to the recorder, the media type and both call lists would show it.
  recorder.drives['F'].recorder = false;
  other.drives['F'].mediaType = qm::kMediaDvdPlusR;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->AddDeviceClass(kOtherDeviceClass));
  ASSERT_TRUE(manager->EnumerateDrives());
  ASSERT_TRUE(manager->SelectDrive('F'));
  recorder.ClearCalls();
  other.ClearCalls();

  EXPECT_FALSE(manager->SelectDrive('Q'));
  // The list holds 'E', and the comparison is case-sensitive.
  EXPECT_FALSE(manager->SelectDrive('e'));
  EXPECT_FALSE(manager->SelectDrive(0));
  EXPECT_EQ(manager->GetMediaType(), qm::kMediaDvdPlusR);
  // No SelectDrive appears: an unknown letter is turned away before any device is called, and the
  // current device is not bound anew.
  EXPECT_THAT(other.Calls(), ElementsAre("GetMediaType"));
  EXPECT_THAT(recorder.Calls(), IsEmpty());
}

// 0x4500 | 'E' is 0x4545, whose low byte 0x45 is 'E', so it matches. 0x4500 has that byte in the
// higher position and 0 in the low one, so it matches nothing.
TEST_F(DriveManagerTest, SelectionComparesTheLetterByte) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  EXPECT_TRUE(manager->SelectDrive(0x4500 | 'E'));
  EXPECT_FALSE(manager->SelectDrive(0x4500));  // low byte 0
  // The device receives the plain letter without the upper byte, and the refused value causes no
  // call.
  EXPECT_THAT(recorder.Calls(), ElementsAre("SelectDrive E"));
}

TEST_F(DriveManagerTest, SelectionReturnsTheDevicesAnswer) {
  qm::DriveManagerInterface* manager = EnumeratedManager("EF");
  // The manager still has F in its list, so the call does reach the device. It is the device that
  // says no, and the manager passes that on.
  recorder.listed.assign({'E'});  // F went away after enumeration
  EXPECT_FALSE(manager->SelectDrive('F'));
  EXPECT_TRUE(manager->SelectDrive('E'));
}

// --- forwarding -----------------------------------------------------------------------

struct Forward {
  // The exact text the fake device logs, name and arguments, so that a swapped, dropped or
  // narrowed argument shows as a different string.
  const char* deviceCall;
  // Gets the manager and a scratch buffer. The 64-bit result holds truth values, unsigned counts
  // and -1 alike, so one comparison serves all entries.
  std::function<std::int64_t(qm::DriveManagerInterface*, std::uint8_t*)> call;
  std::int64_t accepted;
  std::int64_t refused;  // also the answer with no drive selected
};

// Shared by the test with a selected drive and the test without one, and built once, on the first
// call.
const std::vector<Forward>& Forwards() {
  using M = qm::DriveManagerInterface*;
  using B = std::uint8_t*;
  // Some entries depend on the caller's setup. GetDriveLetters expects 2 because the drives are E
  // and F, GetMediaType expects the type the test gives E, and the "zeros" of WriteBlocks needs a
  // cleared buffer. 17000000 does not fit in 16 bits, so narrowing it would change the logged
  // text. GetDriveInfo names F while E is selected, which shows that the letter is passed through
  // and not replaced by the current one.
  static const std::vector<Forward> forwards = {
      {"SetSpeed 1764 1", [](M m, B) { return m->SetSpeed(1764, true); }, 1, 0},
      {"SetSpeed 65535 0", [](M m, B) { return m->SetSpeed(0xFFFF, false); }, 1, 0},
      {"ReadBlocks 16 2 2048", [](M m, B b) { return m->ReadBlocks(16, 2, b, 2048); }, 1, 0},
      {"ReadCdRaw 17000000 3", [](M m, B b) { return m->ReadCdRaw(17000000, 3, b); }, 1, 0},
      {"WriteBlocks 100 27 2352 zeros", [](M m, B b) { return m->WriteSectors(100, 27, b, 2352); }, 1, 0},
      {"GetDriveLetters", [](M m, B b) { return m->GetDriveLetters(b); }, 2, 0},
      {"SynchronizeCache", [](M m, B) { return m->SynchronizeCache(); }, 1, 0},
      {"TestUnitReady", [](M m, B) { return m->TestUnitReady(); }, 1, 0},
      {"GetMediaType", [](M m, B) { return m->GetMediaType(); }, qm::kMediaDvdRwSequential, qm::kMediaUnknown},
      {"FormatUnit", [](M m, B) { return m->FormatUnit(); }, 1, 0},
      {"ReserveTrack 1000", [](M m, B) { return m->ReserveTrack(1000); }, 1, 0},
      {"CloseTrack", [](M m, B) { return m->CloseTrack(); }, 1, 0},
      {"SetWriteParameters 10 2 1 0 1", [](M m, B) { return m->SetWriteParameters(10, 2, 1, 0, 1); }, 1, 0},
      {"SetWriteParameters 13 4 2 1 0", [](M m, B) { return m->SetWriteParameters(13, 4, 2, 1, 0); }, 1, 0},
      {"GetBufferBytesInUse", [](M m, B) { return m->GetBufferBytesInUse(); }, FakeRecorder::kBytesInUse, -1},
      {"GetBufferBytesFree", [](M m, B) { return m->GetBufferBytesFree(); }, FakeRecorder::kBytesFree, -1},
      {"GetDriveInfo F", [](M m, B b) { return m->GetDriveInfo('F', reinterpret_cast<qm::DriveInfo*>(b)); }, 1, 0},
      {"SendDvdTimestamp", [](M m, B) { return m->SendDvdTimestamp(); }, 1, 0},
      {"SendOpc", [](M m, B) { return m->SendOpc(); }, 1, 0},
  };
  return forwards;
}

TEST_F(DriveManagerTest, ForwardsReachTheSelectedDeviceWithTheirArguments) {
  qm::DriveManagerInterface* manager = EnumeratedManager("EF");
  Drive('E').mediaType = qm::kMediaDvdRwSequential;
  ASSERT_TRUE(manager->SelectDrive('E'));
  // Sized for the largest transfer, 27 blocks of 2352 bytes, which is 63504 bytes; static keeps
  // that off the stack. The alignment is there because the GetDriveInfo entry uses the same bytes
  // as a DriveInfo.
  alignas(8) static std::uint8_t buffer[27 * 2352];
  for (bool refuse : {false, true}) {
    for (const Forward& forward : Forwards()) {
      recorder.refuseEverything = refuse;
      recorder.ClearCalls();
      // With everything refused the selection may fail too, which is accepted here. The device
      // must stay current all the same, or the forwarded call below would not reach it.
      ASSERT_TRUE(manager->SelectDrive('E') || refuse);
      recorder.ClearCalls();
      // An earlier read may have filled the buffer, and the write entry expects zeros.
      std::fill(std::begin(buffer), std::end(buffer), 0);
      EXPECT_EQ(forward.call(manager, buffer), refuse ? forward.refused : forward.accepted)
          << forward.deviceCall << (refuse ? " refused" : "");
      // Exactly one device call, also after a refusal: the manager neither retries nor asks
      // anything else first.
      EXPECT_THAT(recorder.Calls(), ElementsAre(forward.deviceCall));
    }
  }
  recorder.refuseEverything = false;
}

TEST_F(DriveManagerTest, ReadsFillTheCallersBuffer) {
  qm::DriveManagerInterface* manager = EnumeratedManager("E");
  ASSERT_TRUE(manager->SelectDrive('E'));
  Drive('E').toc = Toc(1, {0}, 1000);
  std::uint8_t blocks[2048] = {};
  ASSERT_TRUE(manager->ReadBlocks(0, 1, blocks, 2048));
  EXPECT_EQ(blocks[0], FakeRecorder::kReadMarker);
  // Room for a full table of contents: a 4-byte header and 100 descriptors of 8 bytes, for 99
  // tracks and the lead-out.
  std::uint8_t toc[804] = {};
  ASSERT_TRUE(manager->ReadToc(toc, sizeof toc, 0));
  EXPECT_EQ(toc[3], 1);  // last track
  std::uint8_t letters[23] = {};
  EXPECT_EQ(manager->GetDriveLetters(letters), 1u);
  EXPECT_EQ(letters[0], 'E');
}

// The class is in the list but EnumerateDrives was not called, so no device is current and the
// manager has to answer by itself.
TEST_F(DriveManagerTest, WithoutADeviceEveryOperationFailsQuietly) {
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  static std::uint8_t buffer[27 * 2352];
  for (const Forward& forward : Forwards()) {
    EXPECT_EQ(forward.call(manager, buffer), forward.refused) << forward.deviceCall;
  }
  EXPECT_FALSE(manager->CloseSession(false));
  EXPECT_FALSE(manager->Erase(true));
  EXPECT_FALSE(manager->TestWrite());
  // Failure is -1 here because 0 is a real answer, the next writable address of a blank disc.
  EXPECT_EQ(manager->GetNextWritableAddress(), -1);
  EXPECT_EQ(manager->GetFreeBlocks(), 0u);
  EXPECT_EQ(manager->GetFreeSpace(), 0u);
  // 4 is also the kind given for an unknown medium, so having no device looks the same to the
  // caller.
  EXPECT_EQ(manager->GetDiscKind(), 4u);
  EXPECT_EQ(manager->GetSessionLayout(nullptr), 0u);
  EXPECT_EQ(manager->EraseDrive('E', true), 0u);
  EXPECT_THAT(recorder.Calls(), IsEmpty());
}

// --- the table as a host sees it -------------------------------------------------------

TEST_F(DriveManagerTest, SlotsAreWhereTheHostCallsThem) {
  List(recorder, "E");
  Drive('E').mediaType = qm::kMediaDvdR;
  // Differs from the media type above, so that slots 20 and 32 give answers that cannot be
  // mistaken for each other: DVD-R for the one, kind 3 for DVD+RW for the other.
  Drive('E').dvdMediaType = qm::kMediaDvdPlusRw;
  Drive('E').trackInfo[1] = TrackInfo({.track = 1, .freeBlocks = 2295104});
  void* manager = Manager();
  EXPECT_TRUE(CallSlot<QmBool>(manager, 3));                                             // Init
  // The order matters: a class must be listed before the drives are enumerated, and they must be
  // enumerated before one can be selected. The later slots need the selected drive.
  EXPECT_TRUE(CallSlot<QmBool>(manager, 5, std::uint32_t{QM_CLASS_RECORDER_DEVICE}));     // AddDeviceClass
  EXPECT_TRUE(CallSlot<QmBool>(manager, 15));                                            // EnumerateDrives
  EXPECT_TRUE(CallSlot<QmBool>(manager, 8, std::uint32_t{'E'}));                          // SelectDrive
  EXPECT_EQ(CallSlot<std::uint32_t>(manager, 20), qm::kMediaDvdR);                        // GetMediaType
  EXPECT_EQ(CallSlot<std::uint32_t>(manager, 32), 3u);                                    // GetDiscKind
  EXPECT_EQ(CallSlot<std::uint32_t>(manager, 36), 2295104u);                              // GetFreeBlocks
  EXPECT_EQ(CallSlot<std::int32_t>(manager, 29), FakeRecorder::kBytesFree);               // GetBufferBytesFree
  // No full table of contents is scripted for E, so the answer is 0 sessions. The cast makes the
  // argument a void pointer for CallSlot.
  EXPECT_EQ(CallSlot<std::uint32_t>(manager, 33, static_cast<void*>(nullptr)), 0u);       // GetSessionLayout
  std::uint8_t letters[23] = {};
  EXPECT_EQ(CallSlot<std::uint32_t>(manager, 13, static_cast<void*>(letters)), 1u);       // GetDriveLetters
}

// --- references -----------------------------------------------------------------------

// The manager holds one device reference per listed drive and one for the selected
// device; its end gives back exactly those (checked after every test).
TEST_F(DriveManagerTest, TheEndOfTheManagerGivesBackEveryDeviceReference) {
  List(recorder, "DEFG");
  List(other, "DEFG");
  recorder.drives['F'].recorder = false;
  qm::DriveManagerInterface* manager = ManagerWithRecorderClass();
  ASSERT_TRUE(manager->AddDeviceClass(kOtherDeviceClass));
  ASSERT_TRUE(manager->EnumerateDrives());
  EXPECT_EQ(recorder.refCount, 3 + 1);  // D, E, G and the current one (G)
  EXPECT_EQ(other.refCount, 1);         // F
  // Twelve selections that end on G, which was current before. Unchanged counts afterwards mean
  // that every switch gave back the reference to the device it left.
  for (int i = 0; i < 3; ++i) {
    for (char letter : std::string("DEFG")) ASSERT_TRUE(manager->SelectDrive(letter));
  }
  EXPECT_EQ(recorder.refCount, 3 + 1);
  EXPECT_EQ(other.refCount, 1);
  ASSERT_TRUE(manager->SelectDrive('F'));
  // Selecting F moves the current reference across: the recorder goes from 4 to 3, the other
  // device from 1 to 2. The sum stays 5, four listed drives and one current device.
  EXPECT_EQ(recorder.refCount, 3);
  EXPECT_EQ(other.refCount, 2);
}

}  // namespace
}  // namespace drives_test
