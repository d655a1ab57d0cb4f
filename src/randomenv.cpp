/*
 * Feeds facts about the machine, the process and the moment into a SHA-512 hasher owned by the
 * caller. AddDynamicEnvironmentData covers what changes while the process runs, such as clocks,
 * resource usage and kernel counters, and AddStaticEnvironmentData what mostly stays fixed, such
 * as hardware, host, network and configuration. The random generator uses both at start-up and
 * only the dynamic part in its periodic run. The helpers for files, paths and socket addresses
 * skip what they cannot read, so a missing source just adds less.
 */
#include <randomenv.h>

#include <randomenv_hash.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using randomenv::operator<<;
using randomenv::AddBuildData;
using randomenv::AddAllCPUID;
using randomenv::WriteCString;

void HashFileContents(CSHA512& hasher, const char* path) noexcept
{
    int f = open(path, O_RDONLY);
    if (f == -1) return;
    unsigned char fbuf[4096];
    int n;
    // The descriptor number and the file's metadata go in before the contents, so even an empty
    // file contributes something.
    hasher.Write(reinterpret_cast<const unsigned char*>(&f), sizeof(f));
    struct stat sb = {};
    if (fstat(f, &sb) == 0) hasher << sb;
    size_t total = 0;
    do {
        n = read(f, fbuf, sizeof(fbuf));
        if (n > 0) hasher.Write(fbuf, n);
        // The loop goes on only after a full 4096-byte read, so end of file, an error or a short
        // read ends it. The cap is 1 MiB, or 256 full reads. The conditional keeps a result of -1
        // out of the total.
        total += n > 0 ? n : 0;
    } while (n == static_cast<int>(sizeof(fbuf)) && total < 1048576);
    close(f);
}

void HashPathStat(CSHA512& hasher, const char* path) noexcept
{
    struct stat sb = {};
    if (stat(path, &sb) == 0) {
        WriteCString(hasher, path);
        hasher << sb;
    }
}

void HashSocketAddress(CSHA512& hasher, const struct sockaddr* addr) noexcept
{
    // getifaddrs leaves an address null when an interface has none of that kind.
    if (addr == nullptr) return;
    switch (addr->sa_family) {
    case AF_INET:
        // The generic sockaddr is smaller than an IPv6 address, so the length must follow the
        // family. For other families only the family field is read, since the real length is not
        // known here.
        hasher.Write(reinterpret_cast<const unsigned char*>(addr), sizeof(sockaddr_in));
        break;
    case AF_INET6:
        hasher.Write(reinterpret_cast<const unsigned char*>(addr), sizeof(sockaddr_in6));
        break;
    default:
        hasher.Write(reinterpret_cast<const unsigned char*>(&addr->sa_family), sizeof(addr->sa_family));
    }
}

void AddDynamicEnvironmentData(CSHA512& hasher) noexcept
{
    // Clocks.
    struct timespec ts = {};
    // The monotonic clock stands still during suspend on Linux while the boot-time clock counts
    // it, so the two can differ by the time spent asleep.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    hasher << ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    hasher << ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    hasher << ts;
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    hasher << tv;
    hasher << int64_t{std::chrono::system_clock::now().time_since_epoch().count()};
    hasher << int64_t{std::chrono::steady_clock::now().time_since_epoch().count()};
    hasher << int64_t{std::chrono::high_resolution_clock::now().time_since_epoch().count()};

    struct rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) hasher << usage;

    for (const char* path : {"/proc/diskstats", "/proc/vmstat", "/proc/schedstat", "/proc/zoneinfo",
                             "/proc/meminfo", "/proc/softirqs", "/proc/stat", "/proc/self/schedstat",
                             "/proc/self/status"}) {
        HashFileContents(hasher, path);
    }

    // The heap layout varies from run to run.
    void* addr = std::malloc(4097);
    // Takes the address of the stack variable and that of the heap block, whose contents are not
    // read. A failed allocation needs no check, as free accepts null.
    hasher << &addr << addr;
    std::free(addr);
}

void AddStaticEnvironmentData(CSHA512& hasher) noexcept
{
    AddBuildData(hasher);

    // Auxiliary vector.
    hasher << uint64_t{getauxval(AT_HWCAP)};
    hasher << uint64_t{getauxval(AT_HWCAP2)};
    const unsigned char* random_aux = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM));
    // The kernel places 16 random bytes at this address for each program start. getauxval returns
    // 0 for an absent entry, hence the null checks here and on the two strings below.
    if (random_aux) hasher.Write(random_aux, 16);
    const char* platform_str = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    if (platform_str) WriteCString(hasher, platform_str);
    const char* exec_str = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (exec_str) WriteCString(hasher, exec_str);

    AddAllCPUID(hasher);

    // Addresses that vary with the memory layout.
    hasher << &hasher << &AddStaticEnvironmentData << &std::malloc << &errno << &environ;

    // Host and network interfaces.
    char hname[256];
    // A truncated host name may lack its terminator, so strnlen keeps the length within the array.
    if (gethostname(hname, 256) == 0) hasher.Write(reinterpret_cast<const unsigned char*>(hname), strnlen(hname, 256));

    struct ifaddrs* ifad = nullptr;
    if (getifaddrs(&ifad) == 0) {
        for (struct ifaddrs* ifit = ifad; ifit != nullptr; ifit = ifit->ifa_next) {
            // The address of the list node goes in as well as the data it holds, since it depends
            // on the heap layout.
            hasher << ifit;
            WriteCString(hasher, ifit->ifa_name);
            hasher << ifit->ifa_flags;
            HashSocketAddress(hasher, ifit->ifa_addr);
            HashSocketAddress(hasher, ifit->ifa_netmask);
            HashSocketAddress(hasher, ifit->ifa_dstaddr);
        }
        // Frees the whole list at once, so no node may be used after this.
        freeifaddrs(ifad);
    }

    struct utsname name;
    if (uname(&name) != -1) {
        WriteCString(hasher, name.sysname);
        WriteCString(hasher, name.nodename);
        WriteCString(hasher, name.release);
        WriteCString(hasher, name.version);
        WriteCString(hasher, name.machine);
    }

    // These are directories, so only their metadata is taken; "." depends on where the process was
    // started.
    for (const char* path : {"/", ".", "/tmp", "/home", "/proc"}) HashPathStat(hasher, path);
    for (const char* path : {"/proc/cmdline", "/proc/cpuinfo", "/proc/version", "/etc/passwd", "/etc/group",
                             "/etc/hosts", "/etc/resolv.conf", "/etc/timezone", "/etc/localtime"}) {
        HashFileContents(hasher, path);
    }

    // environ can be null, for instance after clearenv; otherwise a null entry ends the array.
    if (environ) {
        for (size_t i = 0; environ[i]; ++i) {
            hasher.Write(reinterpret_cast<const unsigned char*>(environ[i]), std::strlen(environ[i]));
        }
    }

    // Process and thread identity.
    hasher << static_cast<uint32_t>(getpid()) << static_cast<uint32_t>(getppid()) << static_cast<uint32_t>(getsid(0))
           << static_cast<uint32_t>(getpgid(0)) << static_cast<uint32_t>(getuid()) << static_cast<uint32_t>(geteuid())
           << static_cast<uint32_t>(getgid()) << static_cast<uint32_t>(getegid());
    // The cast relies on pthread_t being an integer type, as it is on Linux.
    hasher << static_cast<uint64_t>(pthread_self());
}
