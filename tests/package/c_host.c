/* A host written in C: loads the package, keeps its class records, and calls operations by
 * slot number through the tables, as any host of this interface may. Exits 0 when every
 * check holds, and prints each failed check. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "package/abi.h"
#include "../support/c_check.h"

static ClassRecord* records[16];
static int recordCount = 0;
static int clearNext = 0;
static MessageString* messages = NULL;
static int registerMessagesCalls = 0;
static uint32_t registerMessagesAnswer = 1;

static void QM_CALL RegisterClassRecord(ClassRecord* record) {
  if (recordCount < 16) records[recordCount] = record;
  ++recordCount;
  if (clearNext) record->next = NULL; /* the host relinks what it keeps */
}

static void* QM_CALL CreateObject(uint32_t classId) {
  for (int i = 0; i < recordCount && i < 16; ++i)
    if (records[i]->classId == classId) return records[i]->factory();
  return NULL;
}

static uint32_t QM_CALL RegisterMessages(MessageString* first) {
  messages = first;
  ++registerMessagesCalls;
  return registerMessagesAnswer;
}

typedef uint32_t(QM_CALL* SetTextFn)(MessageString*, const char*);
typedef void(QM_CALL* GetKeyFn)(MessageString*, char*);
typedef const char*(QM_CALL* GetTextFn)(MessageString*);

/* Calls slot `n` of a message record's table, as a host that knows only slot numbers. */
static void* Slot(const void* table, int n) { return ((void* const*)table)[n]; }

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* package = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!package) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  QmConnectPackageFn connect = (QmConnectPackageFn)dlsym(package, "QM_ConnectPackage");
  CHECK(connect != NULL);
  if (!connect) return 1;

  HostServices host;
  memset(&host, 0, sizeof host);
  host.RegisterClassRecord = RegisterClassRecord;
  host.CreateObject = CreateObject;
  host.RegisterMessages = RegisterMessages;

  const uint32_t ids[8] = {0x02816C3F, 0x028ADF15, 0x02854AFC, 0xFED4380D,
                           0x02996214, 0x028ADF2F, 0x03C30B69, 0x04E67B37};
  /* First connect answered 0, second answered 1, with the host clearing each record's
   * link during the call: the entry reads each link before handing the record over, so
   * both connects deliver all eight records in table order. */
  for (int pass = 0; pass < 2; ++pass) {
    recordCount = 0;
    clearNext = pass;
    registerMessagesAnswer = (uint32_t)pass;
    CHECK(connect(&host) == (uint32_t)pass);
    CHECK(recordCount == 8);
    CHECK(registerMessagesCalls == pass + 1);
    for (int i = 0; i < 8 && i < recordCount; ++i) {
      CHECK(records[i]->classId == ids[i]);
      CHECK(records[i]->flags == (i == 1 ? 0x70000000u : 0x80000000u));
      CHECK(records[i]->reserved == 0);
      if (i != 1) CHECK(records[i]->attach() == 1);
    }
  }

  /* 26 messages; the message operations by slot. */
  int count = 0;
  for (MessageString* m = messages; m; m = m->next) ++count;
  CHECK(count == 26);
  MessageString* first = messages;
  char key[12] = {0};
  ((GetKeyFn)Slot(first->operations, 1))(first, key);
  CHECK(strcmp(key, "STR_0E2C72") == 0);
  CHECK(((SetTextFn)Slot(first->operations, 0))(first, "one\\ntwo") == 8);
  CHECK(strcmp(((GetTextFn)Slot(first->operations, 2))(first), "one\ntwo") == 0);

  /* Every class whose component this build lacks yields null; the recorder device's
   * attach reports false while the drive manager cannot be created. */
  for (int i = 0; i < 8 && i < recordCount; ++i) {
    void* object = records[i]->factory();
    if (object) {
      /* slot 2: Release */
      typedef int32_t(QM_CALL * ReleaseFn)(void*);
      ((ReleaseFn)Slot(*(void**)object, 2))(object);
    }
  }
  void* manager = CreateObject(0x028ADF2F);
  if (manager == NULL) {
    CHECK(records[1]->attach() == 0);
  } else {
    typedef int32_t(QM_CALL * ReleaseFn)(void*);
    CHECK(((ReleaseFn)Slot(*(void**)manager, 2))(manager) == 0);
  }
  CHECK(CreateObject(0x12345678) == NULL);

  dlclose(package);
  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
