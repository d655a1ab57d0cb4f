// Windows page source of the locked-memory pool.
#include <support/lockedpool.h>

#include <compat/win32/winapi.h>

#include <limits>

Win32LockedPageAllocator::Win32LockedPageAllocator()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_size = info.dwPageSize;
}

static size_t RoundUpToPages(size_t len, size_t page_size) { return (len + page_size - 1) & ~(page_size - 1); }

void* Win32LockedPageAllocator::AllocateLockedPages(size_t len, bool* locked)
{
    len = RoundUpToPages(len, page_size);
    void* addr = VirtualAlloc(nullptr, len, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (addr == nullptr) return nullptr;
    // A range that cannot be locked is still handed out; the pool notes it.
    *locked = VirtualLock(addr, len) != 0;
    return addr;
}

void Win32LockedPageAllocator::FreeLockedPages(void* addr, size_t len)
{
    len = RoundUpToPages(len, page_size);
    ZeroizeBuffer(addr, len);
    VirtualUnlock(addr, len);
}

size_t Win32LockedPageAllocator::LockLimit() { return std::numeric_limits<size_t>::max(); }
