// What the win32 implementation's files share: the test seam of control.h (devices attached
// at letters, the instant clock) as the forwarding services consult it.
#ifndef QM_PLATFORM_WIN32_SEAM_H
#define QM_PLATFORM_WIN32_SEAM_H

#include "platform/control.h"
#include "platform/device.h"
#include "platform/drive_names.h"
#include "platform/win_types.h"

namespace qm::platform {

// Whether the clock is set to instant (control.h), and moving it on without waiting.
bool ClockIsInstant();
void AdvanceClock(win::DWORD milliseconds);

// The device attached at the letter, or null.
qm_device* AttachedDevice(char letter);
// What the device attached at the letter allows (qm_device_access); null allows everything.
const qm_device_access* AttachedAccess(char letter);
// Whether the system's own drives are hidden (qm_reset_drives without a rescan).
bool SystemDrivesHidden();

// Closes a handle that the seam gave out; false for any other handle.
bool CloseSeamHandle(win::HANDLE handle);

}  // namespace qm::platform

#endif
