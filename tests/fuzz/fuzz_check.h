#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold whatever the input: a failure aborts, which the fuzzer reports.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
