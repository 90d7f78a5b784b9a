// A class whose component is not available in this build: its Init fails, so its factory
// yields null and the callers take their "component not available" path.
#ifndef QM_PACKAGE_PLACEHOLDER_H
#define QM_PACKAGE_PLACEHOLDER_H

#include "package/component.h"

namespace qm {

template <int Tag>
class Unavailable final : public Singleton<Unavailable<Tag>, ComponentBase> {
 public:
  bool QM_CALL Init() override { return false; }
};

}  // namespace qm

#endif
