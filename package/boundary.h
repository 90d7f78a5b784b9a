// The package's rule at the C boundary: no exception crosses an operation, a class hook or
// an export. The package uses the standard containers, whose allocations may throw
// (std::bad_alloc, std::length_error); an operation whose work may allocate runs it through
// AtBoundary, which turns any exception into the operation's own failure value. The caller
// then sees the failure as from any other cause, and the host's process goes on.
#ifndef QM_PACKAGE_BOUNDARY_H
#define QM_PACKAGE_BOUNDARY_H

#include <utility>

namespace qm {

template <class Result, class Work>
Result AtBoundary(Result failure, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return failure;
  }
}

}  // namespace qm

#endif
