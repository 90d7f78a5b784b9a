// The disc lives in a state file: a later run reopens it to append, inspect or erase.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/file_facts.h"
#include "tests/vdrive/mmc.h"

namespace {

using namespace mmc;
using qm::vdrive::DiscStatus;
using qm::vdrive::Medium;
using qm::vdrive::NewDisc;

void UseForm1(VirtualRecorder& r, uint8_t multiSession) {
  WriteParameters p;
  p.dataBlockType = 10;
  p.sessionFormat = 0x20;
  p.multiSession = multiSession;
  ASSERT_TRUE(SetWriteParameters(r, p).Good());
}

class Persistence : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("disc.qmvr");
};

TEST_F(Persistence, ReopenedDiscAppendsASecondSession) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdR)));
    EXPECT_EQ(first.StatePath(), path);
    UseForm1(first, 3);
    ASSERT_TRUE(WriteRun(first, 0, 900, 2048, 0x11).Good());
    ASSERT_TRUE(SynchronizeCache(first).Good());
    ASSERT_TRUE(CloseSession(first).Good());
  }
  uint32_t second = 902 + 11400;
  {
    VirtualRecorder later;
    ASSERT_TRUE(later.OpenState(path));
    Answer disc = ReadDiscInformation(later);
    EXPECT_EQ(disc[2] & 0x0F, 0x01) << "appendable";
    EXPECT_EQ(NextWritableAddress(later), second);
    EXPECT_EQ(Read10(later, 450, 1).data, Blocks(450, 1, 2048, 0x11));
    UseForm1(later, 0);
    ASSERT_TRUE(WriteRun(later, second, 100, 2048, 0x22).Good());
    ASSERT_TRUE(SynchronizeCache(later).Good());
    ASSERT_TRUE(CloseSession(later).Good());
  }
  VirtualRecorder inspect;
  ASSERT_TRUE(inspect.OpenState(path));
  qm::vdrive::DiscSummary summary = inspect.Summary();
  EXPECT_EQ(summary.status, DiscStatus::Complete);
  ASSERT_EQ(summary.sessions.size(), 2u);
  ASSERT_EQ(summary.tracks.size(), 2u);
  EXPECT_EQ(summary.tracks[1].start, second);
  EXPECT_EQ(summary.tracks[1].session, 2);
  EXPECT_NE(Describe(summary).find("session 2 closed"), std::string::npos) << Describe(summary);
  EXPECT_EQ(Read10(inspect, second + 99, 1).data, Blocks(second + 99, 1, 2048, 0x22));
  Answer full = ReadToc(inspect, 2);
  EXPECT_EQ(full[3], 2) << "both sessions in the full TOC";
}

TEST_F(Persistence, AnOpenTrackIsContinuedAfterReopening) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdR)));
    UseForm1(first, 0);
    ASSERT_TRUE(WriteRun(first, 0, 100, 2048).Good());
  }
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(NextWritableAddress(later), 100);
  UseForm1(later, 0);
  ASSERT_TRUE(WriteRun(later, 100, 50, 2048).Good());
  ASSERT_TRUE(SynchronizeCache(later).Good());
  EXPECT_EQ(ReadTrack(later, 1).Be32(24), 152u);
  EXPECT_EQ(Read10(later, 99, 2).data, Blocks(99, 2, 2048));
}

TEST_F(Persistence, ErasedDiscStaysErased) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdRw)));
    UseForm1(first, 0);
    ASSERT_TRUE(WriteRun(first, 0, 200, 2048).Good());
    ASSERT_TRUE(CloseSession(first).Good());
  }
  {
    VirtualRecorder eraser;
    ASSERT_TRUE(eraser.OpenState(path));
    ASSERT_TRUE(Blank(eraser, 0).Good());
  }
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(later.Summary().status, DiscStatus::Blank);
  EXPECT_EQ(NextWritableAddress(later), 0);
}

TEST_F(Persistence, LargeDiscCostsOnlyWhatWasRecorded) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::DvdPlusRw)));
    ASSERT_TRUE(Write10(first, 2000000, 16, Blocks(2000000, 16, 2048)).Good());
    ASSERT_TRUE(Write10(first, 0, 16, Blocks(0, 16, 2048)).Good());
  }
  // The sectors are kept once, in the image beside the state, at their places.
  struct stat info {};
  ASSERT_EQ(stat(dir.File("disc.iso").c_str(), &info), 0);
  EXPECT_GT(info.st_size, 4000000000LL) << "the sectors sit at their places";
  EXPECT_LT(info.st_blocks * 512LL, 16LL << 20) << "a sparse file";
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_LT(info.st_blocks * 512LL, 64LL << 10) << "the state holds the layout alone";
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(Read10(later, 2000015, 1).data, Blocks(2000015, 1, 2048));
  EXPECT_EQ(Read10(later, 1000000, 1).data, std::vector<uint8_t>(2048, 0));
}

TEST_F(Persistence, BadFilesAreRefusedAndLoseNothing) {
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdR)));
  // An existing file is not replaced.
  { std::ofstream(path) << "precious"; }
  qm::vdrive::Result created = recorder.CreateState(path, NewDisc(Medium::CdR));
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadText(path), "precious");
  // Not a disc; a damaged disc; a missing one.
  EXPECT_FALSE(recorder.OpenState(path));
  std::string damaged = dir.File("damaged.qmvr");
  {
    VirtualRecorder writer;
    ASSERT_TRUE(writer.CreateState(damaged, NewDisc(Medium::DvdMinusR)));
  }
  std::vector<uint8_t> bytes = ReadFile(damaged);
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("capacity ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "kapacity ");
  { std::ofstream(damaged, std::ios::binary) << text; }
  qm::vdrive::Result opened = recorder.OpenState(damaged);
  EXPECT_FALSE(opened);
  EXPECT_NE(opened.error.find("damaged"), std::string::npos) << opened.error;
  // A session without its track.
  std::string trackless = dir.File("trackless.qmvr");
  {
    VirtualRecorder writer;
    qm::vdrive::DiscDescription appendable = NewDisc(Medium::CdR);
    appendable.status = DiscStatus::Appendable;
    ASSERT_TRUE(writer.CreateState(trackless, appendable));
  }
  bytes = ReadFile(trackless);
  text.assign(bytes.begin(), bytes.end());
  at = text.find("track 1 ");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, text.find('\n', at) + 1 - at);
  { std::ofstream(trackless, std::ios::binary) << text; }
  qm::vdrive::Result sessionOnly = recorder.OpenState(trackless);
  EXPECT_FALSE(sessionOnly);
  EXPECT_NE(sessionOnly.error.find("session 1"), std::string::npos) << sessionOnly.error;
  EXPECT_FALSE(recorder.OpenState(dir.File("missing.qmvr")));
  // A disc of the first state file format (CD blocks without their sync, header and EDC).
  std::string older = dir.File("older.qmvr");
  { std::ofstream(older, std::ios::binary) << "QM-VIRTUAL-RECORDER-DISC 1\nmedium cd-r\ncapacity 359849\n" << '\0'; }
  qm::vdrive::Result format1 = recorder.OpenState(older);
  EXPECT_FALSE(format1);
  EXPECT_NE(format1.error.find("earlier"), std::string::npos) << format1.error;
  // The loaded disc is still there.
  EXPECT_EQ(recorder.Summary().medium, Medium::CdR);
  EXPECT_TRUE(TestUnitReady(recorder).Good());
  EXPECT_FALSE(recorder.CreateState(dir.File("none.qmvr"), NewDisc(Medium::None)));
}

// A disc of two sessions on a CD-R: track 1 of 900 blocks, closed; track 2 of 100 blocks.
void RecordTwoSessions(const std::string& path) {
  VirtualRecorder first;
  ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdR)));
  UseForm1(first, 3);
  ASSERT_TRUE(WriteRun(first, 0, 900, 2048, 0x11).Good());
  ASSERT_TRUE(CloseSession(first).Good());
  UseForm1(first, 0);
  ASSERT_TRUE(WriteRun(first, 902 + 11400, 100, 2048, 0x22).Good());
  ASSERT_TRUE(SynchronizeCache(first).Good());
}

// A state that does not hold together, or does not fit its image, is refused with what is
// wrong, and the disc loaded before stays.
TEST_F(Persistence, AStateThatDoesNotHoldIsRefused) {
  RecordTwoSessions(path);
  const std::string good = ReadText(path);
  const std::vector<uint8_t> image = ReadFile(dir.File("disc.bin"));
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* says;
  };
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  auto cut = [&](size_t bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << good.substr(0, bytes); };
  const Case cases[] = {
      {"cut to its first line", [&] { cut(good.find('\n') + 1); }, "cut short"},
      {"cut to half", [&] { cut(good.size() / 2); }, "cut short"},
      {"an open track in a closed session", [&] { replace("0 4 2 complete stored", "0 4 2 open stored"); },
       "still open in closed session 1"},
      {"index points out of order", [&] { replace("0 4 2 complete stored", "0 4 2 complete stored indexes 20,10"); },
       "is damaged"},
      {"an index point past its track",
       [&] { replace("0 4 2 complete stored", "0 4 2 complete stored indexes 20,100000"); }, "is damaged"},
      {"a CD relabelled as a DVD", [&] { replace("medium cd-r", "medium dvd-r"); }, "the medium is a dvd-r"},
      {"an image cut short",
       [&] { std::filesystem::resize_file(dir.File("disc.bin"), 500 * 2352); },
       "the image holds 500 blocks"},
      {"no image", [&] { std::filesystem::remove(dir.File("disc.bin")); }, "cannot open the disc's image"},
      // A state from elsewhere never reaches a file that is not the disc's own.
      {"another file as the image", [&] { replace("image disc.bin", "image notes.txt"); }, "is damaged: image notes.txt"},
      {"another file to remove", [&] { replace("image disc.bin\n", "image disc.bin\ncue notes.txt\nremove notes.txt\n"); },
       "is damaged: cue notes.txt"},
  };
  { std::ofstream(dir.File("notes.txt")) << std::string(100000, 'n'); }
  VirtualRecorder recorder;
  ASSERT_TRUE(recorder.Load(NewDisc(Medium::CdRw)));
  for (const Case& c : cases) {
    c.damage();
    qm::vdrive::Result opened = recorder.OpenState(path);
    EXPECT_FALSE(opened) << c.name;
    EXPECT_NE(opened.error.find(c.says), std::string::npos) << c.name << ": " << opened.error;
    EXPECT_EQ(recorder.Summary().medium, Medium::CdRw) << c.name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    std::ofstream(dir.File("disc.bin"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  EXPECT_TRUE(recorder.OpenState(path)) << "the undamaged state opens";
  EXPECT_EQ(std::filesystem::file_size(dir.File("notes.txt")), 100000u);
}

// A disc replacing another leaves it, its image and its cue sheet as they are until it
// records; from its first write on it is the disc at that path.
TEST_F(Persistence, AReplacingDiscTakesThePlaceAtItsFirstWrite) {
  RecordTwoSessions(path);
  { std::ofstream(dir.File("disc.cue")) << "the earlier cue sheet\n"; }
  const std::string state = ReadText(path), cue = ReadText(dir.File("disc.cue"));
  const std::vector<uint8_t> image = ReadFile(dir.File("disc.bin"));
  auto unchanged = [&] {
    return ReadText(path) == state && ReadText(dir.File("disc.cue")) == cue && ReadFile(dir.File("disc.bin")) == image;
  };
  {
    VirtualRecorder replacing;
    ASSERT_TRUE(replacing.ReplaceState(path, NewDisc(Medium::CdR), dir.File("disc.cue")));
    EXPECT_EQ(ReadDiscInformation(replacing)[2] & 0x0F, 0x00) << "the new disc is blank";
    UseForm1(replacing, 0);
    ASSERT_TRUE(SynchronizeCache(replacing).Good());
    ASSERT_TRUE(replacing.SaveState());
    EXPECT_TRUE(unchanged()) << "changed before the first write";
  }
  EXPECT_TRUE(unchanged()) << "changed by a disc that recorded nothing";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u) << "something was left aside";

  {
    VirtualRecorder replacing;
    ASSERT_TRUE(replacing.ReplaceState(path, NewDisc(Medium::CdR), dir.File("disc.cue")));
    UseForm1(replacing, 0);
    ASSERT_TRUE(WriteRun(replacing, 0, 10, 2048, 0x33).Good());
    EXPECT_NE(ReadText(dir.File("disc.cue")), cue);
    EXPECT_NE(ReadText(dir.File("disc.cue")).find("TRACK 01 MODE2/2352"), std::string::npos);
  }
  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(path));
  qm::vdrive::DiscSummary summary = reopened.Summary();
  ASSERT_EQ(summary.tracks.size(), 1u);
  EXPECT_EQ(summary.tracks[0].recordedBlocks, 10u);
  EXPECT_FALSE(summary.tracks[0].complete);
  EXPECT_EQ(std::filesystem::file_size(dir.File("disc.bin")), 10u * 2352);
  EXPECT_EQ(Read10(reopened, 9, 1).data, Blocks(9, 1, 2048, 0x33));
}

// A save killed after its state was renamed into place is finished by the next open: the
// files the state names are renamed into place then.
TEST_F(Persistence, AnOpenFinishesASaveKilledHalfWay) {
  RecordTwoSessions(path);
  std::string state = ReadText(path);
  std::vector<uint8_t> image = ReadFile(dir.File("disc.bin"));
  // As a save leaves it: the new image and cue sheet aside, the state naming them.
  std::ofstream(dir.File("disc.bin.qm-AbC123"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  { std::ofstream(dir.File("disc.cue.qm-DeF456")) << "FILE \"disc.bin\" BINARY\n"; }
  std::filesystem::resize_file(dir.File("disc.bin"), 0);
  size_t at = state.find('\n', state.find("image ")) + 1;
  state.insert(at, "cue disc.cue\nrename-from disc.bin.qm-AbC123\nrename-to disc.bin\n"
                   "rename-from disc.cue.qm-DeF456\nrename-to disc.cue\n");
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << state; }
  // A file a killed run set aside and no state names goes too.
  { std::ofstream(dir.File("disc.qmvr.qm-GhI789")) << "half a state"; }

  VirtualRecorder reopened;
  ASSERT_TRUE(reopened.OpenState(path));
  EXPECT_EQ(ReadFile(dir.File("disc.bin")), image);
  EXPECT_EQ(ReadText(dir.File("disc.cue")), "FILE \"disc.bin\" BINARY\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("disc.bin.qm-AbC123")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("disc.qmvr.qm-GhI789")));
  EXPECT_EQ(Read10(reopened, 450, 1).data, Blocks(450, 1, 2048, 0x11));
}

// Two recorders never hold one disc: the second is refused until the first lets it go.
TEST_F(Persistence, ADiscIsHeldByOneRecorderAtATime) {
  RecordTwoSessions(path);
  auto first = std::make_unique<VirtualRecorder>();
  ASSERT_TRUE(first->OpenState(path));
  VirtualRecorder second;
  qm::vdrive::Result refused = second.OpenState(path);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error.find("in use"), std::string::npos) << refused.error;
  EXPECT_FALSE(second.ReplaceState(path, NewDisc(Medium::CdR)));
  first.reset();
  EXPECT_TRUE(second.OpenState(path));
}

using qm::testing::Facts;
using qm::testing::Names;

// A disc opened to be inspected answers as the disc it is, takes no change, and leaves
// every file of the disc as it was, the folder too; a killed save is read as it will end.
TEST_F(Persistence, AnInspectedDiscChangesNothing) {
  {
    VirtualRecorder recorder;
    ASSERT_TRUE(recorder.ReplaceState(path, NewDisc(Medium::CdRw), dir.File("disc.cue")));
    UseForm1(recorder, 0);
    ASSERT_TRUE(WriteRun(recorder, 0, 300, 2048, 0x44).Good());
    ASSERT_TRUE(SynchronizeCache(recorder).Good());
  }
  // An extra block a killed write left past the disc, which an open to record would cut.
  std::filesystem::resize_file(dir.File("disc.bin"), std::filesystem::file_size(dir.File("disc.bin")) + 2352 + 100);
  // A lock file, as a killed run leaves one: readers hold it shared while they read.
  { std::ofstream(path + ".lock") << ""; }
  const std::vector<std::string> files = {path, dir.File("disc.bin"), dir.File("disc.cue"), path + ".lock"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(Facts(file));
  const std::set<std::string> names = Names(dir.Path());
  {
    VirtualRecorder reader;
    ASSERT_TRUE(reader.OpenState(path, qm::vdrive::Access::ReadOnly));
    EXPECT_EQ(reader.Summary().tracks.size(), 1u);
    EXPECT_EQ(Read10(reader, 299, 1).data, Blocks(299, 1, 2048, 0x44));
    VirtualRecorder second;
    EXPECT_TRUE(second.OpenState(path, qm::vdrive::Access::ReadOnly)) << "readers share the disc";
    VirtualRecorder writer;
    qm::vdrive::Result refused = writer.OpenState(path);
    EXPECT_FALSE(refused) << "a disc being read was opened to be changed";
    EXPECT_NE(refused.error.find("in use"), std::string::npos) << refused.error;
    EXPECT_TRUE(Blank(reader, 1).Refused(7, 0x27, 0x00)) << "erased while inspected";
    EXPECT_TRUE(WriteRun(reader, 302 + 150, 10, 2048).Refused(7, 0x27, 0x00)) << "written while inspected";
    EXPECT_TRUE(CloseSession(reader).Refused(7, 0x27, 0x00));
    EXPECT_TRUE(SynchronizeCache(reader).Good());
    EXPECT_TRUE(reader.SaveState());
    EXPECT_EQ(reader.Summary().tracks.size(), 1u);
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Facts(files[i]), before[i]) << files[i];
  EXPECT_EQ(Names(dir.Path()), names) << "a file was added or removed";

  // A save killed before it renamed the new image into place: a reader reads that image.
  std::filesystem::remove(path + ".lock");
  {
    VirtualRecorder writer;
    ASSERT_TRUE(writer.ReplaceState(path, NewDisc(Medium::CdR), dir.File("disc.cue")));
    UseForm1(writer, 0);
    ASSERT_TRUE(WriteRun(writer, 0, 20, 2048, 0x55).Good());
  }
  std::string state = ReadText(path);
  std::filesystem::rename(dir.File("disc.bin"), dir.File("disc.bin.qm-AbC123"));
  { std::ofstream(dir.File("disc.bin")) << "the image the save replaces"; }
  state.insert(state.find('\n', state.find("image ")) + 1, "rename-from disc.bin.qm-AbC123\nrename-to disc.bin\n");
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << state; }
  before.clear();
  for (const std::string& file : files) before.push_back(Facts(file));
  {
    VirtualRecorder reader;
    ASSERT_TRUE(reader.OpenState(path, qm::vdrive::Access::ReadOnly));
    EXPECT_EQ(Read10(reader, 19, 1).data, Blocks(19, 1, 2048, 0x55));
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Facts(files[i]), before[i]) << files[i];
  EXPECT_TRUE(std::filesystem::exists(dir.File("disc.bin.qm-AbC123")));
}

// A state never leads the recorder to a file that is not the disc's own: what stands in
// place of the state or the image and is not a plain file of the disc is refused at once
// (a FIFO would block an open for reading forever), naming it, and nothing is cut.
TEST_F(Persistence, FilesThatAreNotTheDiscsAreRefused) {
  RecordTwoSessions(path);
  const std::string good = ReadText(path);
  const std::vector<uint8_t> image = ReadFile(dir.File("disc.bin"));
  std::filesystem::create_directories(dir.File("elsewhere"));
  const std::string victim = dir.File("elsewhere/precious");
  const std::string precious(3 << 20, 'p');
  auto plantImage = [&](const std::function<void()>& plant) {
    return [&, plant] {
      std::filesystem::remove(dir.File("disc.bin"));
      plant();
    };
  };
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
    bool readOnlyToo;
  };
  std::vector<Case> cases = {
      {"a FIFO as the state", [&] { std::filesystem::remove(path), mkfifo(path.c_str(), 0644); }, "is not a plain file",
       true},
      {"a socket as the state",
       [&] {
         std::filesystem::remove(path);
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address {};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
         close(fd);
       },
       "disc.qmvr", true},
      {"a link as the state",
       [&] {
         std::filesystem::rename(path, dir.File("elsewhere/disc.qmvr"));
         std::filesystem::create_symlink(dir.File("elsewhere/disc.qmvr"), path);
       },
       "is a symbolic link", true},
      {"a link to another file as the image",
       plantImage([&] { std::filesystem::create_symlink(victim, dir.File("disc.bin")); }), "is a symbolic link",
       true},
      {"a FIFO as the image", plantImage([&] { mkfifo(dir.File("disc.bin").c_str(), 0644); }), "is not a plain file",
       true},
      {"another name of another file as the image",
       plantImage([&] { std::filesystem::create_hard_link(victim, dir.File("disc.bin")); }), "hard links", false},
  };
  if (geteuid() == 0) {
    cases.push_back({"a device as the state",
                     [&] { std::filesystem::remove(path), mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)); },
                     "is not a plain file", true});
    cases.push_back({"an image of another user",
                     plantImage([&] {
                       std::filesystem::copy_file(victim, dir.File("disc.bin"));
                       ASSERT_EQ(chown(dir.File("disc.bin").c_str(), 4321, 4321), 0);
                     }),
                     "uid 4321", true});
  }
  for (const Case& c : cases) {
    for (auto access : {qm::vdrive::Access::ReadWrite, qm::vdrive::Access::ReadOnly}) {
      SCOPED_TRACE(std::string(c.name) + (access == qm::vdrive::Access::ReadOnly ? ", read-only" : ""));
      { std::ofstream(victim, std::ios::binary | std::ios::trunc) << precious; }
      c.plant();
      VirtualRecorder recorder;
      qm::vdrive::Result opened = recorder.OpenState(path, access);
      if (access == qm::vdrive::Access::ReadWrite || c.readOnlyToo) {
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
      }
      recorder.Unload();
      EXPECT_EQ(ReadText(victim), precious) << "another file was changed";
      std::filesystem::remove(path);
      std::filesystem::remove(dir.File("disc.bin"));
      std::filesystem::remove(dir.File("elsewhere/disc.qmvr"));
      std::ofstream(path, std::ios::binary) << good;
      std::ofstream(dir.File("disc.bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
  }
  VirtualRecorder recorder;
  EXPECT_TRUE(recorder.OpenState(path)) << "the disc's own files open";
}

// Erasing replaces the image by an empty one with the save that describes the blank disc;
// when that save fails, the erase is refused and the disc stays as it was, in the recorder
// and in its files.
TEST_F(Persistence, AnEraseThatCannotBeSavedKeepsTheDisc) {
  {
    VirtualRecorder first;
    ASSERT_TRUE(first.CreateState(path, NewDisc(Medium::CdRw)));
    UseForm1(first, 0);
    ASSERT_TRUE(WriteRun(first, 0, 200, 2048, 0x66).Good());
    ASSERT_TRUE(CloseSession(first).Good());
  }
  ASSERT_EQ(chmod(dir.File("disc.bin").c_str(), 0640), 0);
  const std::string state = ReadText(path);
  const std::vector<uint8_t> image = ReadFile(dir.File("disc.bin"));
  {
    VirtualRecorder eraser;
    ASSERT_TRUE(eraser.OpenState(path));
    // No file may grow past 16 bytes now: the state written aside cannot be.
    struct sigaction ignore {}, earlier {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &earlier);
    rlimit limit {}, small {16, 16};
    getrlimit(RLIMIT_FSIZE, &limit);
    small.rlim_max = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &small);
    Answer refused = Blank(eraser, 1);
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &earlier, nullptr);
    EXPECT_TRUE(refused.Refused(3, 0x0C, 0x00)) << SenseText(refused);
    EXPECT_NE(eraser.StoreError().find("File too large"), std::string::npos) << eraser.StoreError();
    EXPECT_EQ(eraser.Summary().status, DiscStatus::Complete) << "the recorder kept the disc";
    EXPECT_EQ(Read10(eraser, 199, 1).data, Blocks(199, 1, 2048, 0x66));
  }
  EXPECT_EQ(ReadText(path), state);
  EXPECT_TRUE(ReadFile(dir.File("disc.bin")) == image);
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"disc.qmvr", "disc.bin"}));

  struct stat earlierImage {};
  ASSERT_EQ(stat(dir.File("disc.bin").c_str(), &earlierImage), 0);
  {
    VirtualRecorder eraser;
    ASSERT_TRUE(eraser.OpenState(path));
    ASSERT_TRUE(Blank(eraser, 1).Good());
  }
  struct stat erased {};
  ASSERT_EQ(stat(dir.File("disc.bin").c_str(), &erased), 0);
  EXPECT_NE(erased.st_ino, earlierImage.st_ino) << "the image was emptied in place";
  EXPECT_EQ(erased.st_size, 0);
  EXPECT_EQ(erased.st_mode & 07777, 0640u) << "the new image lost the mode of the one it replaced";
  VirtualRecorder later;
  ASSERT_TRUE(later.OpenState(path));
  EXPECT_EQ(later.Summary().status, DiscStatus::Blank);
  EXPECT_EQ(later.Summary().medium, Medium::CdRw);
}

// A lock a dead run left is taken over, also one of another user; a held one is a
// refusal that names who holds it.
TEST_F(Persistence, AStaleLockIsTakenOverAndAHeldOneNamesItsHolder) {
  RecordTwoSessions(path);
  const std::string lock = path + ".lock";
  { std::ofstream(lock) << ""; }
  if (geteuid() == 0) {
    ASSERT_EQ(chown(lock.c_str(), 4321, 4321), 0);
  }
  {
    VirtualRecorder recorder;
    ASSERT_TRUE(recorder.OpenState(path)) << "a stale lock is taken over";
    struct stat held {};
    ASSERT_EQ(stat(lock.c_str(), &held), 0);
    EXPECT_EQ(held.st_uid, geteuid()) << "the lock names its holder";
    VirtualRecorder second;
    qm::vdrive::Result refused = second.OpenState(path);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("in use by another run"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("uid " + std::to_string(geteuid())), std::string::npos) << refused.error;
  }
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the holder removes the lock";
  if (geteuid() != 0) {
    // A lock this user may not open for writing is no reason to go on without one.
    { std::ofstream(lock) << ""; }
    ASSERT_EQ(chmod(lock.c_str(), 0444), 0);
    VirtualRecorder recorder;
    qm::vdrive::Result refused = recorder.OpenState(path);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("cannot be opened for writing"), std::string::npos) << refused.error;
  }
}

// A write the file system has no room for is refused, and the recorder says why.
TEST_F(Persistence, AFullFileSystemIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  std::string small = dir.File("small");
  std::filesystem::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=1m tmpfs " + small + " 2> /dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a file system here";
  {
    VirtualRecorder recorder;
    ASSERT_TRUE(recorder.CreateState(small + "/disc.qmvr", NewDisc(Medium::CdR)));
    UseForm1(recorder, 0);
    Answer refused;
    for (uint32_t lba = 0; lba < 2000 && refused.status == 0; lba += 32)
      if (Answer a = WriteRun(recorder, lba, 32, 2048); !a.Good()) refused = a;
    if (refused.status == 0) refused = SynchronizeCache(recorder);
    EXPECT_TRUE(refused.Refused(3, 0x0C, 0x00)) << SenseText(refused);
    EXPECT_NE(recorder.StoreError().find("No space left on device"), std::string::npos) << recorder.StoreError();
  }
  std::system(("umount " + small).c_str());
}

}  // namespace
