// The UdfWriter class: a component header and one operation; the UDF work is done by the
// UdfImageWriter that the DVD image producer embeds.
#include "package/classes.h"
#include "package/component.h"
#include "udf/udf_writer.h"

namespace qm {
namespace {

class UdfWriter final : public PerRequest<UdfWriter, UdfWriterInterface> {
 public:
  bool QM_CALL Init() override { return true; }
  bool QM_CALL NoOperation() override { return true; }
};

}  // namespace

void* UdfWriterFactory() { return UdfWriter::Factory(); }

}  // namespace qm
