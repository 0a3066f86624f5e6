#pragma once
// What every fuzz target checks besides the sanitizers.
#include <cstdio>
#include <cstdlib>

// A broken promise is a finding like a sanitizer report: say which one and stop.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
