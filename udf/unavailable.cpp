// Until this component is built, its class is registered with a factory that yields null.
#include "package/classes.h"
#include "package/placeholder.h"

namespace qm {

void* UdfWriterFactory() { return Unavailable<8>::Factory(); }

}  // namespace qm
