// The recorder device's class hooks: attaching registers the device class with the drive
// manager and keeps that reference, so that the manager and its class list stay alive while
// the class is attached; detaching gives it back.
#include "drives/drive_manager.h"
#include "package/classes.h"
#include "package/component.h"

namespace qm {
namespace {

// The drive manager reference taken by a successful attach.
DriveManagerInterface* attachedManager = nullptr;

}  // namespace

QmBool RecorderDeviceAttach() {
  auto* manager = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (manager == nullptr) return 0;
  if (!manager->AddDeviceClass(QM_CLASS_RECORDER_DEVICE)) {
    manager->Release();
    return 0;
  }
  if (attachedManager != nullptr) attachedManager->Release();  // attached again: one reference is enough
  attachedManager = manager;
  return 1;
}

void RecorderDeviceDetach() {
  auto* manager = CreateObject<DriveManagerInterface>(QM_CLASS_DRIVE_MANAGER);
  if (manager == nullptr) return;
  manager->Release();
  if (attachedManager != nullptr) {
    attachedManager = nullptr;
    manager->Release();
  }
}

}  // namespace qm
