// Locked memory for secrets: page sources, a best-fit arena allocator and
// the process-wide pool of locked arenas.
#ifndef VORN_SUPPORT_LOCKEDPOOL_H
#define VORN_SUPPORT_LOCKEDPOOL_H

#include <support/cleanse.h>
#include <sync.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

/** Clears a buffer that held secret data; the stores are never optimised away. */
inline void ZeroizeBuffer(void* ptr, size_t len) { memory_cleanse(ptr, len); }

/** A source of memory pages that are, where possible, locked into RAM. */
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() = default;
    /** Maps at least len bytes; locked reports whether locking succeeded. Null on failure. */
    virtual void* AllocateLockedPages(size_t len, bool* locked) = 0;
    /** Wipes, unlocks and unmaps pages from AllocateLockedPages. */
    virtual void FreeLockedPages(void* addr, size_t len) = 0;
    /** Number of bytes this process may lock. */
    virtual size_t LockLimit() = 0;
};

#ifdef WIN32
/** VirtualAlloc/VirtualLock page source. */
class Win32LockedPageAllocator : public LockedPageAllocator
{
public:
    Win32LockedPageAllocator();
    void* AllocateLockedPages(size_t len, bool* locked) override;
    /** Wipes and unlocks the pages; they stay committed until the process ends. */
    void FreeLockedPages(void* addr, size_t len) override;
    /** No known limit. */
    size_t LockLimit() override;

private:
    size_t page_size;
};
#else
/** mmap/mlock page source. */
class PosixLockedPageAllocator : public LockedPageAllocator
{
public:
    PosixLockedPageAllocator();
    void* AllocateLockedPages(size_t len, bool* locked) override;
    void FreeLockedPages(void* addr, size_t len) override;
    size_t LockLimit() override;

private:
    size_t page_size;
};
#endif

/** Best-fit allocator over one contiguous memory range. Not thread safe. */
class Arena
{
public:
    Arena(void* base, size_t size, size_t alignment);
    virtual ~Arena();

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    struct Statistics {
        size_t used;
        size_t free;
        size_t total;
        size_t chunks_used;
        size_t chunks_free;
    };

    /** Returns a block of at least size bytes, or null. */
    void* AllocateChunk(size_t size);
    /** Returns a block to the arena; throws std::runtime_error on an unknown address. */
    void ReleaseChunk(void* ptr);
    struct Statistics Statistics() const;

    /** Whether ptr lies inside this arena's range. */
    bool addressInArena(void* ptr) const { return ptr >= base && ptr < end; }

private:
    typedef std::multimap<size_t, char*> SizeToChunkSortedMap;
    SizeToChunkSortedMap size_to_free_chunk;
    typedef std::unordered_map<char*, SizeToChunkSortedMap::const_iterator> ChunkToSizeMap;
    ChunkToSizeMap chunks_free;
    ChunkToSizeMap chunks_free_end;
    std::unordered_map<char*, size_t> chunks_used;

    char* base;
    char* end;
    size_t alignment;
};

/** Pool of locked arenas. All public operations are thread safe. */
class LockedPool
{
public:
    /** Size of each arena, and the largest single request. */
    static const size_t ARENA_SIZE = 256 * 1024;
    /** Chunk alignment. */
    static const size_t ARENA_ALIGN = 16;

    /** Called when an arena could not be locked; returning false drops the arena. */
    typedef bool (*LockingFailed_Callback)();

    struct Statistics {
        size_t used;
        size_t free;
        size_t total;
        size_t locked;
        size_t chunks_used;
        size_t chunks_free;
    };

    explicit LockedPool(std::unique_ptr<LockedPageAllocator> allocator, LockingFailed_Callback lf_cb_in = nullptr);
    ~LockedPool();

    LockedPool(const LockedPool&) = delete;
    LockedPool& operator=(const LockedPool&) = delete;

    /** Returns a block of at least size bytes, or null for 0, oversized requests or no memory. */
    void* AllocateBlock(size_t size);
    /** Returns a block to its arena; throws std::runtime_error when no arena holds ptr. */
    void ReleaseBlock(void* ptr);
    struct Statistics Statistics();

private:
    std::unique_ptr<LockedPageAllocator> allocator;

    class LockedPageArena : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator* alloc_in, void* base_in, size_t size, size_t align);
        ~LockedPageArena();

    private:
        void* base;
        size_t size;
        LockedPageAllocator* allocator;
    };

    bool AddArena(size_t size, size_t align) EXCLUSIVE_LOCKS_REQUIRED(mutex);

    std::list<LockedPageArena> arenas GUARDED_BY(mutex);
    LockingFailed_Callback lf_cb;
    size_t cumulative_bytes_locked GUARDED_BY(mutex);
    mutable Mutex mutex;
};

/** The process-wide locked pool behind LockedMemoryAllocator. */
class ProcessLockedPool : public LockedPool
{
public:
    static ProcessLockedPool& Instance()
    {
        std::call_once(init_flag, ProcessLockedPool::CreateInstance);
        return *instance;
    }

    /** Logs one warning, once per process, after an arena could not be locked.
     *  Called after allocating, outside the pool's mutex. */
    static void ReportLockingFailure();

    /** The pool's locking-failure callback: keeps the unlocked arena and
     *  notes the failure for ReportLockingFailure. */
    static bool OnLockingFailed();

private:
    explicit ProcessLockedPool(std::unique_ptr<LockedPageAllocator> allocator);
    static void CreateInstance();

    static ProcessLockedPool* instance;
    static std::once_flag init_flag;
};

#endif // VORN_SUPPORT_LOCKEDPOOL_H
