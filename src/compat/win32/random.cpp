// Windows bodies of the operating-system randomness (random.cpp) and of the
// environment data (randomenv.h).
#include <compat/win32/random.h>

#include <clientversion.h>
#include <logging.h>
#include <randomenv.h>
#include <support/cleanse.h>
#include <util/time.h>

#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VORN_HAVE_CPUID 1
#endif

void ReadOsRandomness(unsigned char* ent32)
{
    HCRYPTPROV provider;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        LogFormatted("Failed to read randomness, aborting\n");
        std::abort();
    }
    if (!CryptGenRandom(provider, 32, ent32)) {
        LogFormatted("Failed to read randomness, aborting\n");
        std::abort();
    }
    CryptReleaseContext(provider, 0);
}

LONG QuerySystemPerformanceData(unsigned char* buffer, DWORD* size)
{
    return RegQueryValueExA(HKEY_PERFORMANCE_DATA, "Global", nullptr, nullptr, buffer, size);
}

PerformanceDataReader g_performance_data_reader = QuerySystemPerformanceData;

namespace {

template <typename T>
CSHA512& operator<<(CSHA512& hasher, const T& data) noexcept
{
    using D = typename std::decay<T>::type;
    static_assert(!std::is_same<D, char*>::value && !std::is_same<D, const char*>::value &&
                      !std::is_same<D, unsigned char*>::value && !std::is_same<D, const unsigned char*>::value,
                  "a pointer to text writes the address: use WriteCString for the text");
    hasher.Write(reinterpret_cast<const unsigned char*>(&data), sizeof(data));
    return hasher;
}

/** Writes a text with its terminating zero. */
void WriteCString(CSHA512& hasher, const char* s) noexcept
{
    hasher.Write(reinterpret_cast<const unsigned char*>(s), std::strlen(s) + 1);
}

#ifdef VORN_HAVE_CPUID
void AddCpuid(CSHA512& hasher, uint32_t leaf, uint32_t subleaf, uint32_t& ax, uint32_t& bx, uint32_t& cx, uint32_t& dx)
{
    __cpuid_count(leaf, subleaf, ax, bx, cx, dx);
    hasher << leaf << subleaf << ax << bx << cx << dx;
}

void AddAllCPUID(CSHA512& hasher)
{
    uint32_t ax, bx, cx, dx;
    AddCpuid(hasher, 0, 0, ax, bx, cx, dx);
    const uint32_t max = ax;
    for (uint32_t leaf = 1; leaf <= max && leaf <= 0xFF; ++leaf) {
        uint32_t maxsub = 0;
        for (uint32_t subleaf = 0; subleaf <= 0xFF; ++subleaf) {
            AddCpuid(hasher, leaf, subleaf, ax, bx, cx, dx);
            if (leaf == 4) {
                if ((ax & 0x1f) == 0) break;
            } else if (leaf == 7) {
                if (subleaf == 0) maxsub = ax;
                if (subleaf == maxsub) break;
            } else if (leaf == 11) {
                if ((cx & 0xff00) == 0) break;
            } else if (leaf == 13) {
                if (ax == 0 && bx == 0 && cx == 0 && dx == 0) break;
            } else {
                break;
            }
        }
    }
    AddCpuid(hasher, 0x80000000, 0, ax, bx, cx, dx);
    const uint32_t ext_max = ax;
    for (uint32_t leaf = 0x80000001; leaf <= ext_max && leaf <= 0x800000FF; ++leaf) {
        AddCpuid(hasher, leaf, 0, ax, bx, cx, dx);
    }
}
#endif

//! Seconds of the mockable clock at the last performance-data read.
std::atomic<int64_t> g_last_performance_data_read{0};

void AddPerformanceData(CSHA512& hasher) noexcept
{
    const int64_t now = GetTime();
    if (now < g_last_performance_data_read.load() + PERFORMANCE_DATA_INTERVAL) return;
    g_last_performance_data_read.store(now);

    try {
        std::vector<unsigned char> buffer(PERFORMANCE_DATA_FIRST_SIZE, 0);
        DWORD size;
        LONG ret;
        while (true) {
            size = static_cast<DWORD>(buffer.size());
            ret = g_performance_data_reader(buffer.data(), &size);
            if (ret != ERROR_MORE_DATA || buffer.size() >= PERFORMANCE_DATA_MAX_SIZE) break;
            buffer.resize(std::min(buffer.size() * 3 / 2, PERFORMANCE_DATA_MAX_SIZE));
        }
        RegCloseKey(HKEY_PERFORMANCE_DATA);
        if (ret == ERROR_SUCCESS) {
            const size_t written = std::min<size_t>(size, buffer.size());
            hasher.Write(buffer.data(), written);
            memory_cleanse(buffer.data(), written);
        }
    } catch (...) {
        // Out of memory for the buffer: the data is left out.
    }
}

} // namespace

void AddDynamicEnvironmentData(CSHA512& hasher) noexcept
{
    AddPerformanceData(hasher);

    FILETIME file_time;
    GetSystemTimeAsFileTime(&file_time);
    hasher << file_time;

    hasher << int64_t{std::chrono::system_clock::now().time_since_epoch().count()};
    hasher << int64_t{std::chrono::steady_clock::now().time_since_epoch().count()};
    hasher << int64_t{std::chrono::system_clock::now().time_since_epoch().count()};

    // The stack and heap layout vary from run to run.
    void* addr = std::malloc(4097);
    hasher << &addr << addr;
    std::free(addr);
}

void AddStaticEnvironmentData(CSHA512& hasher) noexcept
{
    // Build and data model.
    hasher << static_cast<unsigned char>(CHAR_MIN < 0) << uint64_t{sizeof(void*)} << uint64_t{sizeof(long)} << uint64_t{sizeof(int)};
#if defined(__GNUC__)
    hasher << int32_t{__GNUC__} << int32_t{__GNUC_MINOR__} << int32_t{__GNUC_PATCHLEVEL__};
#endif
    hasher << int64_t{__cplusplus};
#ifdef __VERSION__
    WriteCString(hasher, __VERSION__);
#endif
    hasher << int32_t{CLIENT_VERSION};

#ifdef VORN_HAVE_CPUID
    AddAllCPUID(hasher);
#endif

    // Addresses that vary with the memory layout.
    hasher << &hasher << &AddStaticEnvironmentData << &std::malloc << &errno << &_environ;

    char hname[256] = {0};
    if (gethostname(hname, sizeof(hname)) == 0) {
        hasher.Write(reinterpret_cast<const unsigned char*>(hname), strnlen(hname, sizeof(hname)));
    }

    if (_environ) {
        for (size_t i = 0; _environ[i]; ++i) {
            hasher.Write(reinterpret_cast<const unsigned char*>(_environ[i]), std::strlen(_environ[i]));
        }
    }

    hasher << static_cast<uint32_t>(GetCurrentProcessId()) << static_cast<uint32_t>(GetCurrentThreadId());
    hasher << GetCurrentThread();
}
