/*
 * Hands out small blocks from page ranges that are locked into RAM where the system allows it. A
 * request tries the existing arenas in turn, and when none has room the pool maps one more range
 * through its page allocator and tries there. Arenas keep their bookkeeping in maps outside the
 * managed range, so blocks carry no headers. Releasing a block does not wipe it, which is left to
 * the caller; whole ranges are wiped before they are unmapped. A failed page lock is noted under
 * the pool's mutex and logged later, outside it.
 */
#include <support/lockedpool.h>

#include <logging.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <utility>

#ifndef WIN32
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

ProcessLockedPool* ProcessLockedPool::instance = nullptr;
std::once_flag ProcessLockedPool::init_flag;

// align must be a power of two, as the mask clears the low bits: 100 with align 16 gives 115 & ~15
// = 112. Zero stays 0, and an x so large that the sum wraps also gives 0.
static inline size_t align_up(size_t x, size_t align)
{
    return (x + align - 1) & ~(align - 1);
}

// ---------------------------------------------------------------------------
// Arena

Arena::Arena(void* base_in, size_t size_in, size_t alignment_in)
    : base(static_cast<char*>(base_in)), end(static_cast<char*>(base_in) + size_in), alignment(alignment_in)
{
    // The range starts as one free chunk. A free chunk is entered by size, by start and by end;
    // the last two hold iterators into the size map, which stay valid while other entries come and
    // go.
    auto it = size_to_free_chunk.emplace(size_in, base);
    chunks_free.emplace(base, it);
    chunks_free_end.emplace(base + size_in, it);
}

Arena::~Arena() = default;

void* Arena::AllocateChunk(size_t size)
{
    size = align_up(size, alignment);
    if (size == 0) return nullptr;

    // Best fit: the smallest free chunk that is large enough; among equal
    // sizes the multimap keeps insertion order, so the oldest wins.
    auto size_ptr_it = size_to_free_chunk.lower_bound(size);
    if (size_ptr_it == size_to_free_chunk.end()) return nullptr;

    const size_t size_remaining = size_ptr_it->first - size;
    char* const chunk = size_ptr_it->second;
    // The block is cut from the high end, so the remainder keeps its start address. In a fresh
    // arena of 262144 bytes a request for 100 is rounded to 112 and lands at offset 262032,
    // leaving that many bytes free from offset 0.
    char* const allocated = chunk + size_remaining;
    chunks_used.emplace(allocated, size);

    chunks_free_end.erase(chunk + size_ptr_it->first);
    if (size_remaining == 0) {
        chunks_free.erase(chunk);
    } else {
        auto it_remaining = size_to_free_chunk.emplace(size_remaining, chunk);
        // Replaces the iterator stored under this start, which refers to the size entry erased
        // below.
        chunks_free[chunk] = it_remaining;
        chunks_free_end.emplace(chunk + size_remaining, it_remaining);
    }
    // Erased only now because the old size was still read through this iterator above.
    size_to_free_chunk.erase(size_ptr_it);
    return allocated;
}

void Arena::ReleaseChunk(void* ptr)
{
    if (ptr == nullptr) return;

    // Only the exact start of a block in use matches, so a pointer into its middle or a second
    // release throws before the maps change.
    auto i = chunks_used.find(static_cast<char*>(ptr));
    if (i == chunks_used.end()) {
        throw std::runtime_error("Arena: invalid or double free");
    }
    char* freed_start = i->first;
    size_t freed_size = i->second;
    chunks_used.erase(i);

    // Merge with the free chunk that ends where this one starts.
    auto prev = chunks_free_end.find(freed_start);
    if (prev != chunks_free_end.end()) {
        freed_start -= prev->second->first;
        freed_size += prev->second->first;
        size_to_free_chunk.erase(prev->second);
        chunks_free_end.erase(prev);
    }
    // Merge with the free chunk that starts where this one ends.
    auto next = chunks_free.find(freed_start + freed_size);
    if (next != chunks_free.end()) {
        freed_size += next->second->first;
        size_to_free_chunk.erase(next->second);
        chunks_free.erase(next);
    }

    // Example: 32 bytes are freed at offset 64 between free chunks 0-64 and 96-256. The first
    // merge gives start 0 and size 96, the second finds the chunk at 96 and adds 160, leaving one
    // free chunk of 256.
    auto it = size_to_free_chunk.emplace(freed_size, freed_start);
    // Assignment, not emplace: after a merge the old start or end key is still present with an
    // iterator to an erased size entry, and emplace would keep it.
    chunks_free[freed_start] = it;
    chunks_free_end[freed_start + freed_size] = it;
}

struct Arena::Statistics Arena::Statistics() const
{
    struct Arena::Statistics r {
        0, 0, 0, chunks_used.size(), chunks_free.size()
    };
    for (const auto& chunk : chunks_used) r.used += chunk.second;
    for (const auto& chunk : chunks_free) r.free += chunk.second->first;
    // Used and free chunks tile the range without gaps, so this sum is the arena's size.
    r.total = r.used + r.free;
    return r;
}

#ifndef WIN32 // Win32LockedPageAllocator: compat/win32/lockedpool.cpp
// ---------------------------------------------------------------------------
// PosixLockedPageAllocator

PosixLockedPageAllocator::PosixLockedPageAllocator()
{
    long sz = sysconf(_SC_PAGESIZE);
    page_size = sz > 0 ? static_cast<size_t>(sz) : 4096;
}

void* PosixLockedPageAllocator::AllocateLockedPages(size_t len, bool* locked)
{
    len = align_up(len, page_size);
    void* addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (addr == MAP_FAILED || addr == nullptr) return nullptr;
    *locked = mlock(addr, len) == 0;
#ifdef MADV_DONTDUMP
    // Keeps the pages out of core dumps. The result is ignored, so the pages are used even if the
    // advice is refused.
    madvise(addr, len, MADV_DONTDUMP);
#endif
    return addr;
}

void PosixLockedPageAllocator::FreeLockedPages(void* addr, size_t len)
{
    len = align_up(len, page_size);
    // Wipe while the pages are still locked; once unlocked, their old contents could be swapped
    // out.
    ZeroizeBuffer(addr, len);
    munlock(addr, len);
    munmap(addr, len);
}

size_t PosixLockedPageAllocator::LockLimit()
{
    struct rlimit rlim;
    if (getrlimit(RLIMIT_MEMLOCK, &rlim) == 0) {
        if (rlim.rlim_cur != RLIM_INFINITY) return rlim.rlim_cur;
    }
    // An unlimited setting and a failed query both end here, which leaves the first arena
    // uncapped.
    return std::numeric_limits<size_t>::max();
}
#endif

// ---------------------------------------------------------------------------
// LockedPool

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> allocator_in, LockingFailed_Callback lf_cb_in)
    : allocator(std::move(allocator_in)), lf_cb(lf_cb_in), cumulative_bytes_locked(0)
{
}

// arenas is declared after allocator and is therefore destroyed first; its destructors still need
// the allocator to free their pages.
LockedPool::~LockedPool() = default;

void* LockedPool::AllocateBlock(size_t size)
{
    LOCK(mutex);

    // No arena is larger than ARENA_SIZE, so a bigger request would map pages and still fail.
    if (size == 0 || size > ARENA_SIZE) return nullptr;

    for (auto& arena : arenas) {
        void* addr = arena.AllocateChunk(size);
        if (addr) return addr;
    }
    if (AddArena(ARENA_SIZE, ARENA_ALIGN)) {
        return arenas.back().AllocateChunk(size);
    }
    return nullptr;
}

void LockedPool::ReleaseBlock(void* ptr)
{
    LOCK(mutex);
    for (auto& arena : arenas) {
        if (arena.addressInArena(ptr)) {
            arena.ReleaseChunk(ptr);
            return;
        }
    }
    throw std::runtime_error("LockedPool: invalid address not pointing to any arena");
}

struct LockedPool::Statistics LockedPool::Statistics()
{
    LOCK(mutex);
    struct LockedPool::Statistics r {
        0, 0, 0, cumulative_bytes_locked, 0, 0
    };
    for (const auto& arena : arenas) {
        const struct Arena::Statistics i = arena.Statistics();
        r.used += i.used;
        r.free += i.free;
        r.total += i.total;
        r.chunks_used += i.chunks_used;
        r.chunks_free += i.chunks_free;
    }
    return r;
}

bool LockedPool::AddArena(size_t size, size_t align)
{
    bool locked;
    // Cap the first arena at the lock limit so that at least it can be locked.
    if (arenas.empty()) {
        size_t limit = allocator->LockLimit();
        if (limit > 0) size = std::min(size, limit);
    }
    // locked is left unset when the mapping fails, so it may be read only after the null check.
    void* addr = allocator->AllocateLockedPages(size, &locked);
    if (!addr) return false;
    if (locked) {
        // Never reduced, because arenas stay until the pool itself is destroyed.
        cumulative_bytes_locked += size;
    } else if (lf_cb) {
        if (!lf_cb()) {
            allocator->FreeLockedPages(addr, size);
            return false;
        }
    }
    // Built in place, since an arena cannot be copied and its destructor frees the pages.
    arenas.emplace_back(allocator.get(), addr, size, align);
    return true;
}

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator* allocator_in, void* base_in, size_t size_in, size_t align_in)
    : Arena(base_in, size_in, align_in), base(base_in), size(size_in), allocator(allocator_in)
{
}

LockedPool::LockedPageArena::~LockedPageArena()
{
    allocator->FreeLockedPages(base, size);
}

// ---------------------------------------------------------------------------
// ProcessLockedPool

ProcessLockedPool::ProcessLockedPool(std::unique_ptr<LockedPageAllocator> allocator_in)
    : LockedPool(std::move(allocator_in), &ProcessLockedPool::OnLockingFailed)
{
}

static std::atomic<bool> g_locking_failed{false};
static std::atomic<bool> g_locking_failure_reported{false};

bool ProcessLockedPool::OnLockingFailed()
{
    // Runs under the pool's mutex, which is a leaf lock: only note the
    // failure here and log it from ReportLockingFailure.
    g_locking_failed.store(true);
    // True makes AddArena keep the unlocked arena, so allocation carries on without the lock.
    return true;
}

void ProcessLockedPool::ReportLockingFailure()
{
    if (!g_locking_failed.load(std::memory_order_relaxed)) return;
    // When several threads get here at once, exchange returns false to just one of them, and that
    // one logs.
    if (g_locking_failure_reported.exchange(true)) return;
    LogFormatted("Warning: Could not lock memory pages; secrets held in memory may be written to swap. "
                 "Raise the locked-memory limit (ulimit -l) to avoid this.\n");
}

void ProcessLockedPool::CreateInstance()
{
    // Static so that it is destroyed at exit, after objects created later
    // (which may still hold blocks) have been destroyed.
#ifdef WIN32
    static ProcessLockedPool instance_pool(std::make_unique<Win32LockedPageAllocator>());
#else
    static ProcessLockedPool instance_pool(std::make_unique<PosixLockedPageAllocator>());
#endif
    // Instance() reaches this through std::call_once, so the pointer is set before it is
    // dereferenced there.
    ProcessLockedPool::instance = &instance_pool;
}
