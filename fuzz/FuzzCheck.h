#pragma once
// A broken invariant is a crash, so libFuzzer keeps the input and the replay fails.

#include <cstdio>
#include <cstdlib>

#define KURZO_FUZZ_CHECK(Cond)                                                                     \
    do {                                                                                           \
        if (!(Cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #Cond);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
