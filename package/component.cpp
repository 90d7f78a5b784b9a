/*
 * Holds the package's host table pointer, null until SetHost stores one.
 */
#include "package/component.h"

namespace qm {
namespace {
HostServices* host = nullptr;
}

HostServices* Host() { return host; }
void SetHost(HostServices* services) { host = services; }

}  // namespace qm
