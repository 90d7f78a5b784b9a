// The drive model: the one place where the drive's answers about itself (GET CONFIGURATION's
// features, GET PERFORMANCE, the capabilities page, READ BUFFER CAPACITY) are decoded into
// what it can do (drives/drive_capabilities.h); the drive manager's DescribeDrive uses it.
#ifndef QM_DRIVES_DRIVE_MODEL_H
#define QM_DRIVES_DRIVE_MODEL_H

#include "device/recorder_device.h"
#include "drives/drive_capabilities.h"

namespace qm {

// Fills `drive` from what `device`, selected at the drive, answers. False, with `drive`
// empty, when the drive answers neither GET CONFIGURATION nor the capabilities page.
bool DescribeDriveOf(RecorderInterface* device, DriveCapabilities* drive);

}  // namespace qm

#endif
