// A fuzzer's own promise about what it read: when one breaks, the run stops
// and libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char* what = "a check failed") {
  if (!ok) {
    std::fprintf(stderr, "fuzz check: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz
