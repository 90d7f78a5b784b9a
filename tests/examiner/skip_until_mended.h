// A fault found and left to the owners of its code: the test is skipped, with the fault's
// description, unless QM_EXAMINER_UNSKIP is set (to see it fail, and to check a mend).
#ifndef QM_TESTS_EXAMINER_SKIP_UNTIL_MENDED_H
#define QM_TESTS_EXAMINER_SKIP_UNTIL_MENDED_H

#include <gtest/gtest.h>

#include <cstdlib>

#define SKIP_UNTIL_MENDED(reason) \
  if (std::getenv("QM_EXAMINER_UNSKIP") == nullptr) GTEST_SKIP() << reason

#endif
