// The package as a host sees it: loaded from libcore.so, connected, its classes and
// messages received through the host-services table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

using qm::host::Host;

// The id and flags expected of one class record. The table below lists them in delivery order, so
// a row's position is checked as well as its values.
struct ClassRow {
  std::uint32_t id;
  std::uint32_t flags;
};

// Row 1 differs from the others in its flags, 0x70000000 against 0x80000000; it is the record
// whose attach the last test calls.
const ClassRow kClassTable[] = {
    {0x02816C3F, 0x80000000}, {0x028ADF15, 0x70000000}, {0x02854AFC, 0x80000000},
    {0xFED4380D, 0x80000000}, {0x02996214, 0x80000000}, {0x028ADF2F, 0x80000000},
    {0x03C30B69, 0x80000000}, {0x04E67B37, 0x80000000},
};

// A key is STR_, the text's length in two hex digits, then the sum of each byte times its
// position, counted from 1, in four. "error\xA3\xA1" has 7 bytes and the sum 3790 = 0x0ECE, giving
// STR_070ECE. Two records share that key, at indices 1 and 23.
const char* const kMessageKeys[26] = {
    "STR_0E2C72", "STR_070ECE", "STR_0F27C5", "STR_123DF2", "STR_33C5CD", "STR_0A1294", "STR_1B872B",
    "STR_2D7269", "STR_445451", "STR_103B4C", "STR_113EB6", "STR_23EE18", "STR_2921A4", "STR_176169",
    "STR_154AA5", "STR_1342FE", "STR_15A84D", "STR_133EE1", "STR_1067E4", "STR_1283AF", "STR_12828A",
    "STR_0E4BD0", "STR_1A7EA2", "STR_070ECE", "STR_0E4DC4", "STR_0E4F94",
};

TEST(PackageHost, ReceivesEightClassesInTableOrder) {
  Host host;
  std::string error;
  ASSERT_TRUE(host.Load(QM_CORE_PATH, &error)) << error;
  ASSERT_EQ(host.Classes().size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const ClassRecord* record = host.Classes()[i];
    EXPECT_EQ(record->classId, kClassTable[i].id) << i;
    EXPECT_EQ(record->flags, kClassTable[i].flags) << i;
    EXPECT_EQ(record->reserved, 0) << i;
    EXPECT_NE(record->factory, nullptr);
    // Looking up by id must give back the very record that was delivered, not an equal one.
    EXPECT_EQ(host.FindClass(kClassTable[i].id), record);
  }
  EXPECT_EQ(host.CreateObject(0x12345678), nullptr);
}

TEST(PackageHost, ReceivesTheMessageListWithItsKeys) {
  Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  std::vector<std::string> keys = host.MessageKeys();
  ASSERT_EQ(keys.size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ(keys[i], kMessageKeys[i]) << i;
}

// Load succeeds for both answers, so a connect result of 0 does not count as a failed load.
TEST(PackageHost, ConnectReturnsWhatRegisterMessagesReturned) {
  for (std::uint32_t answer : {0u, 1u}) {
    Host host;
    host.SetRegisterMessagesResult(answer);
    ASSERT_TRUE(host.Load(QM_CORE_PATH));
    EXPECT_EQ(host.ConnectResult(), answer);
  }
}

TEST(PackageHost, TheTwoErrorRecordsAreTranslatedSeparately) {
  Host host;
  ASSERT_TRUE(host.Load(QM_CORE_PATH));
  // The last argument picks among records with the same key, counting from 0: 1 selects index 23
  // and leaves index 1 with its default text. With two such records, 2 is out of range and the
  // call returns false.
  ASSERT_TRUE(host.ReplaceText("STR_070ECE", "Fehler", 1));
  std::vector<MessageString*> records = host.Messages();
  EXPECT_STREQ(records[1]->operations->GetText(records[1]), "error\xA3\xA1");
  EXPECT_STREQ(records[23]->operations->GetText(records[23]), "Fehler");
  EXPECT_FALSE(host.ReplaceText("STR_070ECE", "x", 2));
}

TEST(PackageHost, LoadingSomethingThatIsNotAPackageFails) {
  Host host;
  std::string error;
  EXPECT_FALSE(host.Load("/nonexistent/libcore.so", &error));
  EXPECT_FALSE(error.empty());
}

// A host with its own table that relinks every record it receives.
std::vector<ClassRecord*> received;
// Clearing the link during the call breaks a package that reads next only after the callback
// returns: it would deliver one class instead of eight.
void QM_CALL KeepAndUnlink(ClassRecord* record) {
  received.push_back(record);
  record->next = nullptr;
}
void* QM_CALL NoObjects(std::uint32_t) { return nullptr; }
// 7 is neither 0 nor 1, so a connect that reduced the answer to a Boolean would be noticed.
std::uint32_t QM_CALL AcceptMessages(MessageString*) { return 7; }

TEST(PackageHost, ClassesArriveWhenTheHostClearsEachLink) {
  void* library = dlopen(QM_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto connect = reinterpret_cast<QmConnectPackageFn>(dlsym(library, "QM_ConnectPackage"));
  HostServices services{};
  services.RegisterClassRecord = KeepAndUnlink;
  services.CreateObject = NoObjects;
  services.RegisterMessages = AcceptMessages;
  // The list is shared by the whole program and would otherwise keep records from an earlier run
  // of this test.
  received.clear();
  EXPECT_EQ(connect(&services), 7u);
  ASSERT_EQ(received.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(received[i]->classId, kClassTable[i].id);
  // This host creates no objects: the recorder device's attach cannot reach a drive manager.
  EXPECT_EQ(received[1]->attach(), 0);
  // Unloading comes last because attach runs code that lies in the library.
  dlclose(library);
}

}  // namespace
