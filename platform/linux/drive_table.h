// The letters and the devices bound to them (internal to the platform).
#ifndef QM_PLATFORM_DRIVE_TABLE_H
#define QM_PLATFORM_DRIVE_TABLE_H

#include "platform/device.h"
#include "platform/drive_names.h"

namespace qm::platform {

// The device bound at the letter, or null. Binds the real drives first if that has not
// happened yet.
qm_device* BoundDevice(char letter);

// What a device allows beyond running commands, as it was attached (qm_device_access);
// a device attached without it allows everything. AllowsOpen is asked once per open.
bool AllowsOpen(const qm_device* device, bool readWrite);
bool AnswersAddressQuery(const qm_device* device);
void NoteClosed(qm_device* device);

}  // namespace qm::platform

#endif
