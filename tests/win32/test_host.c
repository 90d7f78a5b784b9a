/* A 32-bit Windows host written in C: loads core.dll and QMFrameProxy.dll by their decorated
 * exports, keeps the class records, and calls operations by slot number through the tables,
 * as any host of this interface may. Each command prints its failed checks and exits 0 when
 * every check held.
 *
 *   test_host FOLDER framework              the records, messages, factories, hooks, proxy
 *   test_host FOLDER vcd|svcd MPEG IMAGE    a first-track image built through the slots
 *   test_host FOLDER transport              the drive path the system's version selects
 *   test_host FOLDER dvd IMAGE LABEL DISCPATH=SOURCE...
 *                                           a DVD-Video metadata image copied by DvdBurnJob
 *   test_host FOLDER cycles LIBRARY N       N loads and unloads of LIBRARY, each connected
 *                                           and used, leave handles and memory as they were
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "package/abi.h"
#include "../support/c_check.h"

/* ---- the host's table ---- */

#define MAX_RECORDS 16
static ClassRecord* records[MAX_RECORDS];
static int recordCount = 0;
static MessageString* messages = NULL;
static int registerMessagesCalls = 0;

static void QM_CALL RegisterClassRecord(ClassRecord* record) {
  if (recordCount < MAX_RECORDS) records[recordCount] = record;
  ++recordCount;
}

static void* QM_CALL CreateObject(uint32_t classId) {
  for (int i = 0; i < recordCount && i < MAX_RECORDS; ++i)
    if (records[i]->classId == classId) return records[i]->factory();
  return NULL;
}

static uint32_t QM_CALL RegisterMessages(MessageString* first) {
  messages = first;
  ++registerMessagesCalls;
  return 1;
}

static HostServices host = {RegisterClassRecord, CreateObject, NULL, NULL, RegisterMessages};

/* ---- calling through tables ---- */

static void* Slot(void* object, int n) { return (*(void***)object)[n]; }

typedef int32_t(QM_CALL* ReleaseFn)(void*);
typedef void(QM_CALL* VoidFn)(void*);
typedef uint8_t(QM_CALL* BoolFn)(void*);
typedef uint8_t(QM_CALL* BoolTextFn)(void*, const char*);
typedef uint8_t(QM_CALL* BoolWordFn)(void*, uint32_t);
typedef uint8_t(QM_CALL* BoolPointerFn)(void*, void*);
typedef void(QM_CALL* VoidWordFn)(void*, uint32_t);
typedef uint32_t(QM_CALL* WordPointerFn)(void*, void*);
typedef uint32_t(QM_CALL* WordWordFn)(void*, uint32_t);
typedef uint32_t(QM_CALL* AddFileFn)(void*, const char*, uint32_t*);
typedef uint32_t(QM_CALL* SetTextFn)(MessageString*, const char*);
typedef void(QM_CALL* GetKeyFn)(MessageString*, char*);
typedef const char*(QM_CALL* GetTextFn)(MessageString*);

static void Release(void* object) { ((ReleaseFn)Slot(object, 2))(object); }

/* Whether `function`, called with one stack argument, removes it itself: the stack pointer
 * is the same before the push and after the return. */
static int CalleeCleansOneArgument(void* function, void* argument) {
  uint32_t before, after;
  __asm__ volatile(
      "movl %%esp, %0\n\t"
      "pushl %3\n\t"
      "call *%2\n\t"
      "movl %%esp, %1\n\t"
      "movl %0, %%esp\n\t"
      : "=&b"(before), "=&r"(after)
      : "S"(function), "m"(argument)
      : "eax", "ecx", "edx", "memory", "cc");
  return before == after;
}

/* Slot 0 as a Microsoft-compiled host calls it: the object in ECX, the flags word on the
 * stack, removed by the callee. Returns the slot's result; *cleaned tells whether the
 * callee removed the argument. */
static void* DestroyAsMember(void* object, uint32_t flags, int* cleaned) {
  uint32_t before, after;
  void* result;
  void* self = object; /* ECX: the callee may change it */
  __asm__ volatile(
      "movl %%esp, %0\n\t"
      "pushl %5\n\t"
      "call *%4\n\t"
      "movl %%esp, %1\n\t"
      "movl %0, %%esp\n\t"
      : "=&b"(before), "=&D"(after), "=a"(result), "+c"(self)
      : "S"(Slot(object, 0)), "m"(flags)
      : "edx", "memory", "cc");
  *cleaned = before == after;
  return result;
}

/* ---- loading ---- */

static HMODULE LoadFrom(const char* folder, const char* name) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\%s", folder, name);
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
  return module;
}

static QmConnectPackageFn ConnectEntry(HMODULE module) {
  return (QmConnectPackageFn)(void*)GetProcAddress(module, "_QM_ConnectPackage@4");
}

/* Loads core.dll and connects it; 0 on failure. */
static int ConnectCore(const char* folder) {
  HMODULE core = LoadFrom(folder, "core.dll");
  if (core == NULL) return 0;
  QmConnectPackageFn connect = ConnectEntry(core);
  CHECK(connect != NULL);
  if (connect == NULL) return 0;
  CHECK(GetProcAddress(core, "QM_ConnectPackage") == NULL); /* only the decorated name */
  CHECK(connect(&host) == 1);
  return 1;
}

/* ---- framework ---- */

static const uint32_t kClassIds[8] = {0x02816C3F, 0x028ADF15, 0x02854AFC, 0xFED4380D,
                                      0x02996214, 0x028ADF2F, 0x03C30B69, 0x04E67B37};

static const char* const kMessageKeys[26] = {
    "STR_0E2C72", "STR_070ECE", "STR_0F27C5", "STR_123DF2", "STR_33C5CD", "STR_0A1294", "STR_1B872B",
    "STR_2D7269", "STR_445451", "STR_103B4C", "STR_113EB6", "STR_23EE18", "STR_2921A4", "STR_176169",
    "STR_154AA5", "STR_1342FE", "STR_15A84D", "STR_133EE1", "STR_1067E4", "STR_1283AF", "STR_12828A",
    "STR_0E4BD0", "STR_1A7EA2", "STR_070ECE", "STR_0E4DC4", "STR_0E4F94"};

static void CheckRecords(void) {
  CHECK(recordCount == 8);
  for (int i = 0; i < 8 && i < recordCount; ++i) {
    CHECK(records[i]->classId == kClassIds[i]);
    CHECK(records[i]->flags == (i == 1 ? 0x70000000u : 0x80000000u));
    CHECK(records[i]->reserved == 0);
    CHECK(records[i]->factory != NULL);
    CHECK(records[i]->next == (i + 1 < recordCount ? records[i + 1] : NULL));
  }
}

static void CheckMessages(void) {
  CHECK(registerMessagesCalls == 1);
  int count = 0;
  for (MessageString* m = messages; m != NULL; m = m->next, ++count) {
    char key[12] = {0};
    ((GetKeyFn)Slot(m, 1))(m, key);
    if (count < 26) CHECK(strcmp(key, kMessageKeys[count]) == 0);
    CHECK(strcmp(m->key, key) == 0);
  }
  CHECK(count == 26);
  if (messages == NULL) return;
  MessageString* first = messages;
  CHECK(CalleeCleansOneArgument(Slot(first, 2), first)); /* GetText */
  CHECK(strcmp(((GetTextFn)Slot(first, 2))(first), "Not One Disk\xA3\xA1") == 0);
  CHECK(((SetTextFn)Slot(first, 0))(first, "one\\ntwo") == 8);
  CHECK(strcmp(((GetTextFn)Slot(first, 2))(first), "one\ntwo") == 0);
}

static void CheckFactoriesAndHooks(void) {
  if (recordCount != 8) return;
  /* The plain C hooks: every component class attaches; the recorder device registers with
   * the drive manager, and reports false when there is none. */
  for (int i = 0; i < 8; ++i)
    if (i != 1) CHECK(records[i]->attach() == 1);
  void* manager = CreateObject(QM_CLASS_DRIVE_MANAGER);
  CHECK(records[1]->attach() == (manager != NULL ? 1 : 0));
  if (manager) Release(manager);
  CHECK(CreateObject(0x12345678) == NULL);

  /* The transport and the drive manager live once; each request counts one more use. */
  void* transport = CreateObject(QM_CLASS_SCSI_TRANSPORT);
  CHECK(transport != NULL);
  CHECK(CreateObject(QM_CLASS_SCSI_TRANSPORT) == transport);
  if (transport) {
    Release(transport);
    Release(transport);
  }

  /* A builder per request; AddRef (slot 1) removes its own argument; slot 0 is called as a
   * member, and destroys. */
  void* first = CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
  void* second = CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
  CHECK(first != NULL && second != NULL && first != second);
  if (first == NULL || second == NULL) return;
  CHECK(CalleeCleansOneArgument(Slot(first, 1), first));
  CHECK(((BoolFn)Slot(first, 4))(first) == 1); /* NoOperation */
  int cleaned = 0;
  CHECK(DestroyAsMember(first, 1, &cleaned) == first);
  CHECK(cleaned);
  CHECK(((ReleaseFn)Slot(second, 2))(second) == 0);

  for (int i = 0; i < 8; ++i)
    if (records[i]->detach) records[i]->detach();
}

static void CheckProxy(const char* folder) {
  HMODULE proxy = LoadFrom(folder, "QMFrameProxy.dll");
  CHECK(proxy != NULL);
  if (proxy == NULL) return;
  QmConnectPackageFn connect = ConnectEntry(proxy);
  QmConnectProxyFn connectProxy = (QmConnectProxyFn)(void*)GetProcAddress(proxy, "_QM_ConnectProxy@4");
  CHECK(connect != NULL && connectProxy != NULL);
  if (connect == NULL || connectProxy == NULL) return;
  const int recordsBefore = recordCount;
  const int callsBefore = registerMessagesCalls;
  CHECK(connect(&host) == 1);
  CHECK(recordCount == recordsBefore);             /* no classes */
  CHECK(registerMessagesCalls == callsBefore + 1); /* an empty message list */
  CHECK(messages == NULL);
  void* out = NULL;
  CHECK(CalleeCleansOneArgument((void*)connectProxy, &out));
  CHECK(out == &host);
  out = NULL;
  CHECK(connectProxy(&out) == &out);
  CHECK(out == &host);
}

static int Framework(const char* folder) {
  if (!ConnectCore(folder)) return 1;
  CheckRecords();
  CheckMessages();
  CheckFactoriesAndHooks();
  CheckProxy(folder);
  return 0;
}

/* ---- Video-CD images ---- */

static int BuildImage(const char* folder, int superVideoCd, const char* mpeg, const char* image) {
  if (!ConnectCore(folder)) return 1;
  void* builder = CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
  CHECK(builder != NULL);
  if (builder == NULL) return 1;
  CHECK(((WordPointerFn)Slot(builder, 9))(builder, (void*)mpeg) == (uint32_t)(superVideoCd ? 2 : 1));
  CHECK(((BoolTextFn)Slot(builder, 5))(builder, image) == 1);
  uint32_t sectors = 0;
  CHECK(((AddFileFn)Slot(builder, 6))(builder, mpeg, &sectors) == 1052);
  CHECK(sectors > 0);
  CHECK(((BoolFn)Slot(builder, superVideoCd ? 8 : 7))(builder) == 1);
  Release(builder);
  return 0;
}

/* ---- the drive paths ---- */

typedef DWORD(__cdecl* SupportInfoFn)(void);

static int Transport(const char* folder) {
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  CHECK(GetVersionExA(&version));
  const int windows95 = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;

  /* What the system's ASPI module reports by itself. */
  HMODULE aspi = LoadLibraryA("WNASPI32.DLL");
  DWORD support = 0;
  if (aspi != NULL) {
    SupportInfoFn supportInfo = (SupportInfoFn)(void*)GetProcAddress(aspi, "GetASPI32SupportInfo");
    if (supportInfo != NULL) support = supportInfo();
  }
  printf("%s family; WNASPI32.DLL %s, support information 0x%04lX (%lu adapters)\n",
         windows95 ? "Windows 95" : "Windows NT", aspi ? "loaded" : "missing", (unsigned long)support,
         (unsigned long)(support & 0xFF));

  if (!ConnectCore(folder)) return 1;
  void* transport = CreateObject(QM_CLASS_SCSI_TRANSPORT);
  /* On the 95 family the transport needs ASPI; on the NT family it finds drives by letter. */
  CHECK(transport != NULL || (windows95 && aspi == NULL));
  if (transport == NULL) return failures ? 1 : 0;
  CHECK(((BoolFn)Slot(transport, 4))(transport) == 1); /* Prepare */
  uint8_t letters[23];
  memset(letters, 0xEE, sizeof letters);
  const uint32_t count = ((WordPointerFn)Slot(transport, 6))(transport, letters);
  printf("%s path: %lu optical drives\n", windows95 ? "ASPI" : "pass-through", (unsigned long)count);
  CHECK(count == 0);
  CHECK(letters[0] == 0xEE);
  CHECK(((BoolWordFn)Slot(transport, 5))(transport, 'D') == 0); /* SelectDrive */

  /* A command reaches no drive on either path, and fails cleanly on both. */
  for (uint32_t useAspi = 0; useAspi < 2; ++useAspi) {
    ((VoidWordFn)Slot(transport, 8))(transport, useAspi); /* SetUseAspi */
    uint8_t request[80];
    memset(request, 0, sizeof request);
    request[3] = 0x40;  /* flags: event notification, no data */
    request[21] = 6;    /* CDB length; the CDB at 48 is TEST UNIT READY, all zeros */
    CHECK(((BoolPointerFn)Slot(transport, 7))(transport, request) == 0); /* TEST UNIT READY */
  }
  Release(transport);
  return 0;
}

/* ---- the DVD-Video metadata image ---- */

typedef uint8_t(QM_CALL* DvdProgressFn)(int32_t percent, int32_t mode, const char* text);
typedef uint8_t(QM_CALL* DvdSetupFn)(void*, uint32_t letter, DvdProgressFn progress, uint32_t testWrite,
                                     uint32_t underrunProtection, uint32_t mode, const char* copyPath,
                                     const char* label);
typedef uint8_t(QM_CALL* AddDiscFileFn)(void*, const char* discPath, const char* sourcePath);

static int imageProgressCalls = 0; /* mode 1: the image file is written */
static int progressOutOfRange = 0;  /* a percentage past 0..100, or mode 2 (disc data) */

static uint8_t QM_CALL DvdProgress(int32_t percent, int32_t mode, const char* text) {
  (void)text;
  if (mode == 1) ++imageProgressCalls;
  if (mode == 2 || percent < 0 || percent > 100) ++progressOutOfRange;
  return 1;
}

/* Mode 1: the image is only copied to `image`; no recorder takes part. */
static int CopyDvdImage(const char* folder, const char* image, const char* label, int count, char** entries) {
  if (!ConnectCore(folder)) return 1;
  void* job = CreateObject(QM_CLASS_DVD_BURN_JOB);
  if (job == NULL) {
    printf("dvd: this package has no DvdBurnJob\n");
    return 3;
  }
  CHECK(((DvdSetupFn)Slot(job, 6))(job, 0, DvdProgress, 0, 0, 1, image, label) == 1);
  for (int i = 0; i < count; ++i) {
    char discPath[MAX_PATH];
    const char* source = strchr(entries[i], '=');
    if (source == NULL || (size_t)(source - entries[i]) >= sizeof discPath) {
      fprintf(stderr, "not DISCPATH=SOURCE: %s\n", entries[i]);
      ++failures;
      continue;
    }
    memcpy(discPath, entries[i], (size_t)(source - entries[i]));
    discPath[source - entries[i]] = '\0';
    if (((AddDiscFileFn)Slot(job, 5))(job, discPath, source + 1) != 1) {
      fprintf(stderr, "AddDiscFile refused %s\n", discPath);
      ++failures;
    }
  }
  CHECK(((BoolFn)Slot(job, 7))(job) == 1); /* Burn */
  CHECK(imageProgressCalls > 0);
  CHECK(progressOutOfRange == 0);
  Release(job);
  return 0;
}

/* ---- loading and unloading ---- */

/* The process's open handles: every value a handle may take that names an object. */
static int OpenHandles(void) {
  int count = 0;
  DWORD flags;
  for (ULONG_PTR value = 4; value < 0x40000; value += 4)
    if (GetHandleInformation((HANDLE)value, &flags)) ++count;
  return count;
}

/* The process's committed private memory (heaps, stacks, the libraries' own pages). */
static SIZE_T CommittedBytes(void) {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = NULL;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = (const char*)region.BaseAddress + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

/* One cycle as a host that loads plug-ins makes it: load, connect, use, unload. */
static int LoadUseUnload(const char* folder, const char* library) {
  HMODULE module = LoadFrom(folder, library);
  if (module == NULL) return 0;
  QmConnectPackageFn connect = ConnectEntry(module);
  recordCount = 0;
  if (connect != NULL && connect(&host) == 1 && messages != NULL) {
    ((SetTextFn)Slot(messages, 0))(messages, "a replacement");
    void* builder = CreateObject(QM_CLASS_VCD_IMAGE_BUILDER);
    if (builder) Release(builder);
  }
  recordCount = 0;
  messages = NULL;
  return FreeLibrary(module) && connect != NULL;
}

static int Cycles(const char* folder, const char* library, int count) {
  /* The first loads bring in what the system keeps once (user32 and its companions). */
  for (int i = 0; i < 5; ++i)
    if (!LoadUseUnload(folder, library)) return 1;
  const int handlesBefore = OpenHandles();
  const SIZE_T committedBefore = CommittedBytes();
  for (int i = 0; i < count; ++i)
    if (!LoadUseUnload(folder, library)) return 1;
  const int handlesAfter = OpenHandles();
  const SIZE_T committedAfter = CommittedBytes();
  printf("%s, %d cycles: %d -> %d handles, %lu -> %lu KB committed\n", library, count, handlesBefore, handlesAfter,
         (unsigned long)(committedBefore / 1024), (unsigned long)(committedAfter / 1024));
  CHECK(handlesAfter <= handlesBefore);
  /* A heap grows in steps of pages; what a cycle leaves would add up to far more. */
  CHECK(committedAfter <= committedBefore + 64 * 1024);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FOLDER framework | vcd MPEG IMAGE | svcd MPEG IMAGE | transport | dvd IMAGE LABEL DISCPATH=SOURCE... | cycles LIBRARY N\n", argv[0]);
    return 2;
  }
  const char* folder = argv[1];
  const char* command = argv[2];
  int status = 2;
  if (strcmp(command, "framework") == 0) {
    status = Framework(folder);
  } else if ((strcmp(command, "vcd") == 0 || strcmp(command, "svcd") == 0) && argc == 5) {
    status = BuildImage(folder, command[0] == 's', argv[3], argv[4]);
  } else if (strcmp(command, "transport") == 0) {
    status = Transport(folder);
  } else if (strcmp(command, "cycles") == 0 && argc == 5) {
    status = Cycles(folder, argv[3], atoi(argv[4]));
  } else if (strcmp(command, "dvd") == 0 && argc >= 5) {
    status = CopyDvdImage(folder, argv[3], argv[4], argc - 5, argv + 5);
  }
  if (status == 0 && failures == 0) printf("%s: all checks passed\n", command);
  return status != 0 ? status : (failures == 0 ? 0 : 1);
}
