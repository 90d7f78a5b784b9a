// Included by a target of the device layer, this must not build: the drive manager stands
// above the device. Nor in a target of an image (udf/, vcd/): the images hand their sectors
// to the jobs and reach no drive. Included by a target that links the drives, it builds.
#include "drives/drive_manager.h"
