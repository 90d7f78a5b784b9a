// The recorder device's class hooks: attaching registers the device class with the drive
// manager, whose reference is kept so that the manager and its class list stay alive.
#include "drives/drive_manager.h"
#include "package/classes.h"

namespace qm {

QmBool RecorderDeviceAttach() {
  auto* manager = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (manager == nullptr) return 0;
  return manager->AddDeviceClass(QM_CLASS_RECORDER_DEVICE) ? 1 : 0;
}

void RecorderDeviceDetach() {
  auto* manager = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (manager != nullptr) manager->Release();
}

}  // namespace qm
