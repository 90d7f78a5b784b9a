// Until this component is built, its class is registered with a factory that yields null.
#include "package/classes.h"
#include "package/placeholder.h"

namespace qm {

void* VcdImageBuilderFactory() { return Unavailable<4>::Factory(); }

}  // namespace qm
