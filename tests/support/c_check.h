/* The check of the test hosts written in C: a failed condition is printed with its place and
 * counted in `failures`; the host exits non-zero when any failed. */
#ifndef QM_TESTS_SUPPORT_C_CHECK_H
#define QM_TESTS_SUPPORT_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#endif
