/*
 * Stores the host's table, then registers the class and message lists through it.
 */
#include "package/classes.h"
#include "package/component.h"
#include "package/connect.h"
#include "package/messages.h"

extern "C" QM_EXPORT uint32_t QM_CALL QM_ConnectPackage(HostServices* host) {
  qm::SetHost(host);
  return qm::ConnectLists(host, qm::ClassListHead(), qm::MessageListHead());
}
