#include <test/util/sync_count.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<uint64_t> g_syncs{0};

template <typename Fn>
Fn RealCall(const char* name)
{
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) std::abort();
    return reinterpret_cast<Fn>(fn);
}

} // namespace

uint64_t SyncCount() { return g_syncs.load(); }

extern "C" int fdatasync(int fd)
{
    static const auto real = RealCall<int (*)(int)>("fdatasync");
    ++g_syncs;
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = RealCall<int (*)(int)>("fsync");
    ++g_syncs;
    return real(fd);
}
