// Container allocator that wipes every block before handing it back, for
// byte buffers that may have held secrets (serialized keys, wallet records).
#ifndef VORN_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H
#define VORN_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H

#include <support/cleanse.h>

#include <cstddef>
#include <memory>

// Takes memory from std::allocator unchanged, so it is ordinary heap memory and not locked, and
// adds a wipe on release. The wipe covers the whole capacity passed as n, not just the elements in
// use, and so also clears the old buffer when a vector grows.
template <typename T>
struct zero_after_free_allocator : public std::allocator<T> {
    using base = std::allocator<T>;
    using value_type = T;

    zero_after_free_allocator() noexcept = default;
    zero_after_free_allocator(const zero_after_free_allocator&) noexcept = default;
    zero_after_free_allocator& operator=(const zero_after_free_allocator&) noexcept = default;
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U>&) noexcept {}

    // Hides a rebind inherited from std::allocator, which would give node-based containers the
    // plain allocator without the wipe.
    template <typename U>
    struct rebind {
        typedef zero_after_free_allocator<U> other;
    };

    void deallocate(T* p, std::size_t n)
    {
        // Must precede the release, after which the heap may give the block to someone else.
        if (p != nullptr) memory_cleanse(p, sizeof(T) * n);
        base::deallocate(p, n);
    }
};

template <typename T, typename U>
bool operator==(const zero_after_free_allocator<T>&, const zero_after_free_allocator<U>&) noexcept { return true; }
template <typename T, typename U>
bool operator!=(const zero_after_free_allocator<T>&, const zero_after_free_allocator<U>&) noexcept { return false; }

#endif // VORN_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H
