// Memory figures by the allocation model used for cache budgets: a request
// of n bytes counts ((n + 31) / 16) * 16 bytes, and nothing for n = 0.
#ifndef VORN_MEMUSAGE_H
#define VORN_MEMUSAGE_H

#include <prevector.h>

#include <cstddef>
#include <vector>

namespace memusage {

static inline size_t MallocUsage(size_t alloc)
{
    if (alloc == 0) return 0;
    return ((alloc + 31) >> 4) << 4;
}

template <typename X>
static inline size_t DynamicUsage(const std::vector<X>& v)
{
    return MallocUsage(v.capacity() * sizeof(X));
}

/** One node of a tree set or map holding values of type X: four link words and the value. */
template <typename X>
static inline size_t TreeNodeUsage()
{
    return MallocUsage(4 * sizeof(void*) + sizeof(X));
}

template <unsigned int N, typename X, typename S, typename D>
static inline size_t DynamicUsage(const prevector<N, X, S, D>& v)
{
    return MallocUsage(v.allocated_memory());
}

} // namespace memusage

#endif // VORN_MEMUSAGE_H
