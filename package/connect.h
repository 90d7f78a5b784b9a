// Handing a package's class list and message list to the host; shared by the component
// package and the proxy library.
#ifndef QM_PACKAGE_CONNECT_H
#define QM_PACKAGE_CONNECT_H

#include <cstdint>

#include "package/abi.h"

namespace qm {

inline std::uint32_t ConnectLists(HostServices* host, ClassRecord* classes, MessageString* messages) {
  for (ClassRecord* record = classes; record != nullptr;) {
    ClassRecord* next = record->next;  // read first: the host may relink the record it keeps
    host->RegisterClassRecord(record);
    record = next;
  }
  return host->RegisterMessages(messages);
}

}  // namespace qm

#endif
