#ifndef VORN_MW_MMR_ASSERT_H
#define VORN_MW_MMR_ASSERT_H

#include <cstdio>
#include <cstdlib>

// Internal invariants of the MMR and file code, checked in every build type.
#define MMR_ASSERT(expr)                                                                       \
    do {                                                                                       \
        if (!(expr)) {                                                                         \
            std::fprintf(stderr, "%s:%d: Assertion failed: %s\n", __FILE__, __LINE__, #expr); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

#endif // VORN_MW_MMR_ASSERT_H
