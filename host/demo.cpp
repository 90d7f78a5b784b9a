// A demonstration host: loads a package, lists its classes and messages, and creates each
// class once to show which components this build offers.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "platform/win_user.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PACKAGE.so\n", argv[0]);
    return 2;
  }
  qm::host::Host host;
  std::string error;
  if (!host.Load(argv[1], &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::printf("classes:\n");
  for (const ClassRecord* record : host.Classes()) {
    void* object = host.CreateObject(record->classId);
    std::printf("  0x%08X flags 0x%08X  %s\n", record->classId, record->flags,
                object ? "available" : "not available in this build");
    if (object) {
      using Release = std::int32_t(QM_CALL*)(void*);
      reinterpret_cast<Release*>(*static_cast<void**>(object))[2](object);
    }
  }
  std::printf("messages:\n");
  for (MessageString* record : host.Messages()) {
    char key[12] = {};
    record->operations->GetKey(record, key);
    std::printf("  %s  %s\n", key, qm::platform::AnsiToUtf8(record->operations->GetText(record)).c_str());
  }
  return 0;
}
