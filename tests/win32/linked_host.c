/* A host module that links a library through its import library, as a module of a host does,
 * declaring the entry points as they are documented. Built twice: with LINKS_PROXY against
 * QMFrameProxy, otherwise against core. Returns the number of failed checks; with Microsoft's
 * conventions (QM_MSVC_CONVENTIONS: clang for i686-pc-windows-msvc, lld-link, the import
 * library made by Microsoft's rules from the installed .def) it has no C library and its
 * entry point is HostEntry. */
#include "package/abi.h"

#ifdef QM_MSVC_CONVENTIONS
#define CHECK(cond) \
  do {              \
    if (!(cond)) ++failures; \
  } while (0)
static int failures = 0;
#else
#include "../support/c_check.h"
#endif

__declspec(dllimport) uint32_t __stdcall QM_ConnectPackage(HostServices* host);
#ifdef LINKS_PROXY
__declspec(dllimport) void** __stdcall QM_ConnectProxy(void** out);
#endif

static int recordCount = 0;
static int registerMessagesCalls = 0;

static void QM_CALL RegisterClassRecord(ClassRecord* record) {
  (void)record;
  ++recordCount;
}

static void* QM_CALL CreateObject(uint32_t classId) {
  (void)classId;
  return 0;
}

static uint32_t QM_CALL RegisterMessages(MessageString* first) {
  (void)first;
  ++registerMessagesCalls;
  return 7;
}

static HostServices host = {RegisterClassRecord, CreateObject, 0, 0, RegisterMessages};

static int Run(void) {
#ifdef LINKS_PROXY
  void* out = &out;
  CHECK(QM_ConnectProxy(&out) == &out);
  CHECK(out == 0); /* not connected yet */
  CHECK(QM_ConnectPackage(&host) == 7);
  CHECK(recordCount == 0);
  CHECK(registerMessagesCalls == 1);
  CHECK(QM_ConnectProxy(&out) == &out);
  CHECK(out == &host);
#else
  CHECK(QM_ConnectPackage(&host) == 7);
  CHECK(recordCount == 8);
  CHECK(registerMessagesCalls == 1);
#endif
  return failures;
}

#ifdef QM_MSVC_CONVENTIONS
int __stdcall HostEntry(void) { return Run(); }
#else
int main(void) { return Run(); }
#endif
