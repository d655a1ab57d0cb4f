// Container allocator over the process-wide locked pool; blocks are wiped
// before they are released.
#ifndef VORN_SUPPORT_ALLOCATORS_SECURE_H
#define VORN_SUPPORT_ALLOCATORS_SECURE_H

#include <support/lockedpool.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

// Lets standard containers keep their elements in the process-wide pool of locked pages. allocate
// takes its block from the pool and turns a null result into std::bad_alloc, so one request above
// ARENA_SIZE (262144 bytes) throws. deallocate must get the same n as allocate did, because n
// decides how many bytes are wiped.
template <typename T>
struct LockedMemoryAllocator {
    using value_type = T;

    LockedMemoryAllocator() noexcept = default;
    template <typename U>
    LockedMemoryAllocator(const LockedMemoryAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        void* p = ProcessLockedPool::Instance().AllocateBlock(sizeof(T) * n);
        // Comes before the null check, so the warning is logged even when this allocation is about
        // to throw.
        ProcessLockedPool::ReportLockingFailure();
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n)
    {
        if (p != nullptr) {
            ZeroizeBuffer(p, sizeof(T) * n);
        }
        ProcessLockedPool::Instance().ReleaseBlock(p);
    }

    template <typename U>
    struct rebind {
        typedef LockedMemoryAllocator<U> other;
    };
};

// The allocator has no state, so a block taken through one instance can be released through
// another.
template <typename T, typename U>
bool operator==(const LockedMemoryAllocator<T>&, const LockedMemoryAllocator<U>&) noexcept { return true; }
template <typename T, typename U>
bool operator!=(const LockedMemoryAllocator<T>&, const LockedMemoryAllocator<U>&) noexcept { return false; }

/** A string whose characters live in locked memory (passphrases). */
typedef std::basic_string<char, std::char_traits<char>, LockedMemoryAllocator<char>> SecureString;

#endif // VORN_SUPPORT_ALLOCATORS_SECURE_H
