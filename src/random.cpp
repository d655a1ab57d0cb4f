/*
 * Turns gathered entropy into random output through one process-wide pool of 32 secret bytes.
 * ProcRand fills a fresh SHA-512 hasher with what the requested level calls for, then MixExtract
 * hashes the pool in, hands out part of the digest and keeps another part as the new pool. If the
 * pool was never strongly seeded, ProcRand runs the long start-up gathering and extracts again.
 * The pool and the running hash of events have a mutex each, since threads share both.
 * FastRandomContext takes one key from this machinery and then serves draws from its own ChaCha20
 * stream without touching the pool.
 */
#include <random.h>

#include <crypto/sha256.h>
#include <crypto/sha512.h>
#include <logging.h>
#include <randomenv.h>
#include <support/allocators/secure.h>
#include <support/lockedpool.h>
#include <sync.h>
#include <util/check.h>
#include <util/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#ifndef WIN32
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__)
#include <cpuid.h>
#define VORN_HAVE_X86 1
#endif

#ifndef WIN32
// Does not return, so callers need no error path. Carrying on would hand out a buffer that may be
// partly unfilled, which a caller could not tell from random bytes.
[[noreturn]] static void AbortOnRandomnessFailure()
{
    LogFormatted("Failed to read randomness, aborting\n");
    std::abort();
}
#endif

static inline int64_t ReadTimestampCounter() noexcept
{
#if defined(VORN_HAVE_X86)
    uint32_t lo, hi;
    // The instruction leaves the low half of the count in EAX and the high half in EDX: hi = 1 and
    // lo = 2 give 4294967298.
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t{hi} << 32) | lo;
#else
    // Fall back to the finest clock available.
    return std::chrono::high_resolution_clock::now().time_since_epoch().count();
#endif
}

// Both flags are set from the RNGState constructor, so they stay false until RngStateInstance has
// been called once.
static bool g_has_rdrand = false;
static bool g_has_rdseed = false;

#ifdef VORN_HAVE_X86
static void DetectHardwareSources() noexcept
{
    uint32_t eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    // Leaf 0 reports the highest basic leaf the processor answers. Leaves 1 and 7 are queried only
    // within that limit, because the registers mean nothing for a leaf that is not supported.
    const uint32_t max_leaf = eax;
    if (max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        if (ecx & (1U << 30)) g_has_rdrand = true;
    }
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (ebx & (1U << 18)) g_has_rdseed = true;
    }
}

/** One RDRAND value, up to 10 attempts; the last value is kept even on failure. */
static uint64_t GetRdRand() noexcept
{
    uint8_t ok = 0;
    uint64_t r = 0;
    for (int i = 0; i < 10; ++i) {
        // The processor reports success in the carry flag, which setc copies into ok. The caller
        // must have checked g_has_rdrand, as the instruction faults on a processor without it.
        __asm__ volatile(".byte 0x48, 0x0f, 0xc7, 0xf0; setc %1" : "=a"(r), "=q"(ok)::"cc");
        if (ok) break;
    }
    return r;
}

/** One RDSEED value, retried (with a pause) until it succeeds. */
static uint64_t GetRdSeed() noexcept
{
    uint8_t ok = 0;
    uint64_t r = 0;
    while (true) {
        __asm__ volatile(".byte 0x48, 0x0f, 0xc7, 0xf8; setc %1" : "=a"(r), "=q"(ok)::"cc");
        if (ok) break;
        __asm__ volatile("pause");
    }
    return r;
}
#else
static void DetectHardwareSources() noexcept {}
static uint64_t GetRdRand() noexcept { return 0; }
static uint64_t GetRdSeed() noexcept { return 0; }
#endif

static void WriteU64(CSHA512& hasher, uint64_t v)
{
    unsigned char buf[8];
    // Writes the lowest byte first whatever the byte order of the host: 0x0102 becomes 02 01
    // followed by six zero bytes.
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<unsigned char>(v >> (8 * i));
    hasher.Write(buf, 8);
}

static void SeedHardwareFast(CSHA512& hasher) noexcept
{
    if (g_has_rdrand) {
        uint64_t out = GetRdRand();
        hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
    }
}

static void SeedHardwareSlow(CSHA512& hasher) noexcept
{
    if (g_has_rdseed) {
        // Four 64-bit values make 256 bits. The return below leaves RDRAND as the fallback for
        // processors without RDSEED.
        for (int i = 0; i < 4; ++i) {
            uint64_t out = GetRdSeed();
            hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
        }
        return;
    }
    if (g_has_rdrand) {
        for (int i = 0; i < 4; ++i) {
            uint64_t out = 0;
            // RDRAND output comes from a generator inside the processor that is reseeded only now
            // and then, so each 64-bit word folds 1024 draws together, 4096 draws in all.
            for (int j = 0; j < 1024; ++j) out ^= GetRdRand();
            hasher.Write(reinterpret_cast<const unsigned char*>(&out), sizeof(out));
        }
    }
}

/** 32 bytes from the operating system; aborts when none can be had. */
#ifdef WIN32
// The system's cryptographic provider: compat/win32/random.cpp.
void ReadOsRandomness(unsigned char* ent32);
#else
static void ReadOsRandomness(unsigned char* ent32)
{
    // With flags 0 the call waits until the kernel's pool is initialised. ENOSYS means the kernel
    // lacks the call, the one case that falls back to the device file; any other result but 32
    // aborts.
    long rv = syscall(SYS_getrandom, ent32, 32, 0);
    if (rv == 32) return;
    if (rv < 0 && errno == ENOSYS) {
        int f = open("/dev/urandom", O_RDONLY);
        if (f == -1) AbortOnRandomnessFailure();
        int have = 0;
        do {
            // A read may deliver fewer bytes than asked for, so the loop continues at the offset
            // reached: after 20 bytes it asks for 12 more. End of file and errors both abort.
            ssize_t n = read(f, ent32 + have, 32 - have);
            if (n <= 0 || n + have > 32) {
                close(f);
                AbortOnRandomnessFailure();
            }
            have += n;
        } while (have < 32);
        close(f);
        return;
    }
    AbortOnRandomnessFailure();
}
#endif

namespace {

class RNGState
{
    Mutex m_mutex;
    unsigned char m_state[32] GUARDED_BY(m_mutex) = {0};
    uint64_t m_counter GUARDED_BY(m_mutex) = 0;
    bool m_strongly_seeded GUARDED_BY(m_mutex) = false;

    // No method holds this mutex together with m_mutex, so there is no lock order to keep, and
    // recording an event does not wait for an extraction.
    Mutex m_events_mutex;
    CDigestSHA256 m_events_hasher GUARDED_BY(m_events_mutex);

public:
    RNGState() noexcept
    {
        DetectHardwareSources();
    }

    void AddEvent(uint32_t event_info) noexcept
    {
        LOCK(m_events_mutex);
        m_events_hasher.Write(reinterpret_cast<const unsigned char*>(&event_info), sizeof(event_info));
        // When an event happens matters as much as its value, so the low 32 bits of the counter
        // follow it. Each event adds 8 bytes to the hash.
        uint32_t perfcounter = static_cast<uint32_t>(ReadTimestampCounter() & 0xffffffff);
        m_events_hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
    }

    /** Writes the event hash into hasher and carries the events forward. */
    void SeedEvents(CSHA512& hasher) noexcept
    {
        LOCK(m_events_mutex);
        unsigned char events_hash[32];
        m_events_hasher.Finish(events_hash);
        hasher.Write(events_hash, 32);
        // Finish ends the running hash, so it is restarted with its own digest as first input.
        // Later digests therefore still depend on every earlier event.
        m_events_hasher.Reset();
        m_events_hasher.Write(events_hash, 32);
    }

    /** Mixes hasher's data into the state and extracts num bytes. Returns
     *  whether the state has been strongly seeded. */
    bool MixExtract(unsigned char* out, size_t num, CSHA512&& hasher, bool strong_seed) noexcept
    {
        Assert(num <= 32);
        unsigned char buf[64];
        bool ret;
        {
            LOCK(m_mutex);
            // The flag is sticky: once one caller passes strong_seed, each later call returns
            // true. It is read and set under the same lock as the state it describes.
            ret = (m_strongly_seeded |= strong_seed);
            hasher.Write(m_state, 32);
            // The counter makes each extraction's input differ from the one before, even if the
            // caller's data were the same.
            WriteU64(hasher, m_counter);
            ++m_counter;
            hasher.Finish(buf);
            // The second half of the digest becomes the state and output comes only from the first
            // half, so the bytes handed out do not reveal the next state.
            std::memcpy(m_state, buf + 32, 32);
        }
        if (num) {
            Assert(out != nullptr);
            std::memcpy(out, buf, num);
        }
        hasher.Reset();
        // buf still holds a copy of the new state, so it must be wiped before the stack is reused.
        ZeroizeBuffer(buf, 64);
        return ret;
    }
};

// The static is built on the first call, which C++ makes thread safe, so the generator also works
// when used during static initialisation.
RNGState& RngStateInstance() noexcept
{
    // One element in locked memory; wiped and returned to the pool at exit.
    static std::vector<RNGState, LockedMemoryAllocator<RNGState>> g_rng(1);
    return g_rng[0];
}

} // namespace

static void GatherFastEntropy(CSHA512& hasher) noexcept
{
    unsigned char buffer[32];
    const unsigned char* ptr = buffer;
    // Hashes the address of buffer, not its contents, which are never set or read.
    hasher.Write(reinterpret_cast<const unsigned char*>(&ptr), sizeof(ptr));
    SeedHardwareFast(hasher);
    int64_t perfcounter = ReadTimestampCounter();
    hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
}

static void GatherSlowEntropy(CSHA512& hasher, RNGState& rng) noexcept
{
    unsigned char buffer[32];
    GatherFastEntropy(hasher);
    ReadOsRandomness(buffer);
    hasher.Write(buffer, sizeof(buffer));
    rng.SeedEvents(hasher);
    int64_t perfcounter = ReadTimestampCounter();
    hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
    ZeroizeBuffer(buffer, sizeof(buffer));
}

/** Spends about microseconds of work hashing, feeding timing into hasher. */
static void StrengthenSeed(CSHA512& hasher, RNGState& rng, int microseconds) noexcept
{
    // Works on a copy because MixExtract consumes its hasher, while the original must still
    // collect the timings below. The seed thus depends on everything gathered so far and on the
    // pool.
    CSHA512 copy = hasher;
    unsigned char seed[32];
    rng.MixExtract(seed, 32, std::move(copy), false);

    CSHA512 inner_hasher;
    inner_hasher.Write(seed, sizeof(seed));

    unsigned char buffer[64];
    const int64_t stop = GetTimeMicros() + microseconds;
    do {
        // The clock is read once per 1000 rounds, so the work overruns the requested time by up to
        // one batch, and at least one batch runs even for a zero duration.
        for (int i = 0; i < 1000; ++i) {
            inner_hasher.Finish(buffer);
            inner_hasher.Reset();
            inner_hasher.Write(buffer, sizeof(buffer));
        }
        int64_t perf = ReadTimestampCounter();
        hasher.Write(reinterpret_cast<const unsigned char*>(&perf), sizeof(perf));
    } while (GetTimeMicros() < stop);

    inner_hasher.Finish(buffer);
    hasher.Write(buffer, sizeof(buffer));
    inner_hasher.Reset();
    ZeroizeBuffer(buffer, sizeof(buffer));
    ZeroizeBuffer(seed, sizeof(seed));
}

static void GatherPeriodicEntropy(CSHA512& hasher, RNGState& rng) noexcept
{
    GatherFastEntropy(hasher);
    int64_t perfcounter = ReadTimestampCounter();
    hasher.Write(reinterpret_cast<const unsigned char*>(&perfcounter), sizeof(perfcounter));
    rng.SeedEvents(hasher);

    // Size counts the bytes written so far, so the difference is what the environment step added.
    const uint64_t before = hasher.Size();
    AddDynamicEnvironmentData(hasher);
    LogCategoryFormatted(RADuz::RAND, "Feeding %i bytes of dynamic environment data into RNG\n", hasher.Size() - before);

    StrengthenSeed(hasher, rng, 10000);
}

static void GatherStartupEntropy(CSHA512& hasher, RNGState& rng) noexcept
{
    SeedHardwareSlow(hasher);
    GatherSlowEntropy(hasher, rng);

    const uint64_t before = hasher.Size();
    AddDynamicEnvironmentData(hasher);
    AddStaticEnvironmentData(hasher);
    LogCategoryFormatted(RADuz::RAND, "Feeding %i bytes of environment data into RNG\n", hasher.Size() - before);

    // Must come last: strengthening derives its seed from what the hasher already holds.
    StrengthenSeed(hasher, rng, 100000);
}

void ProcRand(unsigned char* out, int num, RNGLevel level)
{
    RNGState& rng = RngStateInstance();
    Assert(num <= 32);

    CSHA512 hasher;
    switch (level) {
    case RNGLevel::Fast:
        GatherFastEntropy(hasher);
        break;
    case RNGLevel::Strong:
        GatherSlowEntropy(hasher, rng);
        break;
    case RNGLevel::Periodic:
        GatherPeriodicEntropy(hasher, rng);
        break;
    }

    // On false, out already holds bytes from a pool without strong seeding; the second extraction
    // overwrites them. Threads arriving together may each run the start-up seeding, which only
    // mixes in more data.
    if (!rng.MixExtract(out, num, std::move(hasher), false)) {
        // Never strongly seeded yet: do the start-up seeding now.
        CSHA512 startup_hasher;
        GatherStartupEntropy(startup_hasher, rng);
        rng.MixExtract(out, num, std::move(startup_hasher), true);
    }
}

void FillRandomBytes(unsigned char* buf, int num) { ProcRand(buf, num, RNGLevel::Fast); }
void FillStrongRandomBytes(unsigned char* buf, int num) { ProcRand(buf, num, RNGLevel::Strong); }
void MixPeriodicEntropy() { ProcRand(nullptr, 0, RNGLevel::Periodic); }
void MixEventIntoRng(uint32_t event_info) { RngStateInstance().AddEvent(event_info); }

uint256 RandomHash256()
{
    uint256 hash;
    FillRandomBytes(hash.begin(), 32);
    return hash;
}

uint64_t RandomBelow(uint64_t range)
{
    // A new context per call means one ProcRand request per call, except for range 1, which
    // returns 0 without drawing. Keep a FastRandomContext for repeated draws.
    FastRandomContext ctx;
    return ctx.randrange(range);
}

int RandomIntBelow(int range)
{
    // Without this check a negative range would become a huge unsigned value in the cast. The
    // result is below range, so it fits an int.
    Assert(range > 0);
    return static_cast<int>(RandomBelow(static_cast<uint64_t>(range)));
}

void InitialiseRng()
{
    ProcRand(nullptr, 0, RNGLevel::Fast);
    if (g_has_rdseed) LogFormatted("Using RdSeed as additional entropy source\n");
    if (g_has_rdrand) LogFormatted("Using RdRand as an additional entropy source\n");
}

bool CheckRngSanity()
{
    const uint64_t start = ReadTimestampCounter();

    // Every byte position of the OS source must come back non-zero at least once.
    static constexpr int MAX_TRIES = 1024;
    unsigned char data[32];
    bool overwritten[32] = {};
    int num_overwritten;
    int tries = 0;
    do {
        std::memset(data, 0, sizeof(data));
        ReadOsRandomness(data);
        // A random byte is zero once in 256 draws, so the flags accumulate over the tries; a
        // position still unset after 1024 tries was never written.
        for (int x = 0; x < 32; ++x) overwritten[x] |= (data[x] != 0);
        num_overwritten = 0;
        for (int x = 0; x < 32; ++x) num_overwritten += overwritten[x];
        ++tries;
    } while (num_overwritten < 32 && tries < MAX_TRIES);
    if (num_overwritten != 32) return false;

    // The time-stamp counter must move across a 1 ms sleep.
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = 1000000;
    // An interrupted sleep stores the remaining time in ts, so the retry sleeps only for the rest.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    const uint64_t stop = ReadTimestampCounter();
    if (stop == start) return false;

    CSHA512 to_add;
    WriteU64(to_add, start);
    WriteU64(to_add, stop);
    // Adds the two readings to the pool without claiming strong seeding, so the start-up seeding
    // still happens later if it has not yet.
    RngStateInstance().MixExtract(nullptr, 0, std::move(to_add), false);
    return true;
}

// ---------------------------------------------------------------------------
// FastRandomContext

FastRandomContext::FastRandomContext(bool fDeterministic) noexcept
    : requires_seed(!fDeterministic), bytebuf_size(0), bitbuf(0), bitbuf_size(0)
{
    if (!fDeterministic) return;
    uint256 seed;
    rng.LoadKey(seed.begin(), 32);
}

FastRandomContext::FastRandomContext(const uint256& seed) noexcept
    : requires_seed(false), bytebuf_size(0), bitbuf(0), bitbuf_size(0)
{
    rng.LoadKey(seed.begin(), 32);
}

FastRandomContext& FastRandomContext::operator=(FastRandomContext&& from) noexcept
{
    requires_seed = from.requires_seed;
    rng = from.rng;
    std::copy(std::begin(from.bytebuf), std::end(from.bytebuf), std::begin(bytebuf));
    bytebuf_size = from.bytebuf_size;
    bitbuf = from.bitbuf;
    bitbuf_size = from.bitbuf_size;
    // Both contexts now hold the same cipher state. Forcing a reseed and emptying the buffers
    // keeps the source from repeating the values this one will give, even if it was deterministic.
    from.requires_seed = true;
    from.bytebuf_size = 0;
    from.bitbuf_size = 0;
    return *this;
}

void FastRandomContext::Reseed()
{
    uint256 seed = RandomHash256();
    rng.LoadKey(seed.begin(), 32);
    requires_seed = false;
}

void FastRandomContext::FillByteBuffer()
{
    // Buffers start empty, so the first buffered draw lands here and an unused context never costs
    // a request to the process generator.
    if (requires_seed) Reseed();
    rng.OutputKeystream(bytebuf, sizeof(bytebuf));
    bytebuf_size = sizeof(bytebuf);
}

uint64_t FastRandomContext::randrange(uint64_t range) noexcept
{
    Assert(range);
    --range;
    if (range == 0) return 0;
    // Counts the bits needed for the largest allowed value. For a range of 6 that value is 5, so 3
    // bits are drawn and 6 and 7 are thrown away; taking a remainder would favour small values.
    // The early return above matters because __builtin_clzll is undefined for 0.
    const int bits = 64 - __builtin_clzll(range);
    while (true) {
        uint64_t ret = DrawBits(bits);
        if (ret <= range) return ret;
    }
}

uint256 FastRandomContext::Draw256() noexcept
{
    if (bytebuf_size < 32) FillByteBuffer();
    uint256 ret;
    // Unused bytes sit at the end of the buffer: with 64 left the copy starts at 0, with 32 left
    // at 32. With 24 left, the refill has replaced them.
    std::memcpy(ret.begin(), bytebuf + 64 - bytebuf_size, 32);
    bytebuf_size -= 32;
    return ret;
}

std::vector<unsigned char> FastRandomContext::DrawBytes(size_t len) noexcept
{
    // Needs its own seed check because it bypasses bytebuf. Bytes buffered there stay for later
    // draws, but the keystream advances, so a call here changes what a deterministic context
    // buffers next.
    if (requires_seed) Reseed();
    std::vector<unsigned char> ret(len);
    if (len > 0) rng.OutputKeystream(ret.data(), len);
    return ret;
}
