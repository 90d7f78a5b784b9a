// The proxy library: a package with no classes and no messages that keeps the host's table
// for the host's other modules.
#include "package/connect.h"

namespace {

HostServices* host = nullptr;
ClassRecord* const classList = nullptr;
MessageString* const messageList = nullptr;

}  // namespace

extern "C" QM_EXPORT uint32_t QM_CALL QM_ConnectPackage(HostServices* services) {
  host = services;
  return qm::ConnectLists(services, classList, messageList);
}

extern "C" QM_EXPORT void** QM_CALL QM_ConnectProxy(void** out) {
  *out = host;
  return out;
}
