// Memory figures by the allocation model used for cache budgets: a request
// of n bytes counts ((n + 31) / 16) * 16 bytes, and nothing for n = 0.
#ifndef VORN_MEMUSAGE_H
#define VORN_MEMUSAGE_H

#include <prevector.h>

#include <cstddef>
#include <unordered_map>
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

template <unsigned int N, typename X, typename S, typename D>
static inline size_t DynamicUsage(const prevector<N, X, S, D>& v)
{
    return MallocUsage(v.allocated_memory());
}

/** Bytes of one hash-map node holding a key and a value. */
template <typename X, typename Y>
static inline size_t UnorderedMapNodeUsage()
{
    return MallocUsage(sizeof(void*) + sizeof(std::pair<const X, Y>));
}

template <typename X, typename Y, typename Z>
static inline size_t DynamicUsage(const std::unordered_map<X, Y, Z>& m)
{
    return UnorderedMapNodeUsage<X, Y>() * m.size() + MallocUsage(sizeof(void*) * m.bucket_count());
}

} // namespace memusage

#endif // VORN_MEMUSAGE_H
