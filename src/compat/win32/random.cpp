// Windows bodies of the operating-system randomness (random.cpp) and of the
// environment data (randomenv.h).
#include <compat/win32/random.h>

#include <logging.h>
#include <randomenv.h>
#include <randomenv_hash.h>
#include <support/cleanse.h>
#include <util/time.h>

#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

using randomenv::operator<<;
using randomenv::AddBuildData;
using randomenv::AddAllCPUID;

namespace {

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
    AddBuildData(hasher);

    AddAllCPUID(hasher);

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
