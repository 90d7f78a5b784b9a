// The factories and hooks of the package's eight classes, each defined in its component's
// folder. The registry links their class records in this order.
#ifndef QM_PACKAGE_CLASSES_H
#define QM_PACKAGE_CLASSES_H

#include "package/abi.h"

namespace qm {

void* ScsiTransportFactory();
void* RecorderDeviceFactory();
QmBool RecorderDeviceAttach();
void RecorderDeviceDetach();
void* CdBurnJobFactory();
void* VcdImageBuilderFactory();
void* DvdImageBuilderFactory();
void* DriveManagerFactory();
void* DvdBurnJobFactory();
void* UdfWriterFactory();

// The head of the class list.
ClassRecord* ClassListHead();

}  // namespace qm

#endif
