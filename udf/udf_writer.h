// UdfWriter (class 0x04E67B37): the registered face of the UDF writer. It carries no UDF
// behaviour — the DVD image producer embeds a UdfImageWriter and writes the image with it —
// only the common component header and one operation. A new object per create request;
// AddRef does nothing and Release destroys it. Operations in slot order.
#ifndef QM_UDF_UDF_WRITER_H
#define QM_UDF_UDF_WRITER_H

#include "package/component_base.h"

namespace qm {

class UdfWriterInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase (Init returns true)
  virtual bool QM_CALL NoOperation() = 0;  // 4: true

 protected:
  ~UdfWriterInterface() = default;
};

}  // namespace qm

#endif
