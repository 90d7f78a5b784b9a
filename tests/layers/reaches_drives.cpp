// Included by a target of the device layer, this must not build: the drive manager stands
// above the device. Included by a target that links the drives, it builds.
#include "drives/drive_manager.h"
