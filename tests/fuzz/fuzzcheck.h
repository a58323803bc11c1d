#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target holds for every input; a broken one aborts, which libFuzzer reports
// as a crash with the input that caused it and the corpus run reports as a failed test.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
