// The process random generator and the fast per-owner generator.
#ifndef VORN_RANDOM_H
#define VORN_RANDOM_H

#include <crypto/chacha20.h>
#include <uint256.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

/**
 * How much entropy a request gathers:
 * - Fast: a stack address, RDRAND and the time-stamp counter;
 * - Strong: Fast plus 32 bytes from the operating system and the event hash;
 * - Periodic: Fast plus dynamic environment data and 10 ms of strengthening.
 * The first request of the process, at any level, also performs the start-up
 * seeding (hardware, static and dynamic environment, 100 ms strengthening).
 */
enum class RNGLevel {
    Fast = 0,
    Strong = 1,
    Periodic = 2,
};

/** Gathers entropy at the given level and writes num (at most 32) bytes to out. */
void ProcRand(unsigned char* out, int num, RNGLevel level);

/** Random bytes at the fast level; num at most 32. */
void FillRandomBytes(unsigned char* buf, int num);
/** Random bytes at the strong level (key generation); num at most 32. */
void FillStrongRandomBytes(unsigned char* buf, int num);
/** 32 random bytes from FillRandomBytes. */
uint256 RandomHash256();
/** Mixes the periodic entropy into the state; the node runs it every minute. */
void MixPeriodicEntropy();
/** Adds an event value and a timestamp to the event hash. */
void MixEventIntoRng(uint32_t event_info);
/** Seeds the generator at start-up and logs the hardware sources in use. */
void InitialiseRng();
/** Checks that the operating-system source and the time-stamp counter work. */
[[nodiscard]] bool CheckRngSanity();

/** Uniform value in [0, range); range must be non-zero. */
uint64_t RandomBelow(uint64_t range);
/** Uniform value in [0, range); range must be positive. */
// REQUIRES: range > 0.
int RandomIntBelow(int range);

/**
 * A fast generator: a ChaCha20 keystream keyed once from the process
 * generator at its first draw. Not thread safe; each owner has its own.
 */
class FastRandomContext
{
private:
    bool requires_seed;
    CChaCha20Cipher rng;

    unsigned char bytebuf[64];
    int bytebuf_size;

    uint64_t bitbuf;
    int bitbuf_size;

    void FillByteBuffer();
    void FillBitBuffer()
    {
        bitbuf = Draw64();
        bitbuf_size = 64;
    }

public:
    /** A deterministic context is keyed with 32 zero bytes. */
    explicit FastRandomContext(bool fDeterministic = false) noexcept;
    /** A context keyed with the given seed: the same seed, the same sequence. */
    explicit FastRandomContext(const uint256& seed) noexcept;

    FastRandomContext(const FastRandomContext&) = delete;
    FastRandomContext(FastRandomContext&&) = delete;
    FastRandomContext& operator=(const FastRandomContext&) = delete;
    /** Takes over the other context; the source then reseeds before its next draw. */
    FastRandomContext& operator=(FastRandomContext&& from) noexcept;

    /** Keys the cipher with fresh bytes from the process generator. */
    void Reseed();

    uint64_t Draw64() noexcept
    {
        if (bytebuf_size < 8) FillByteBuffer();
        uint64_t ret = 0;
        for (int i = 0; i < 8; ++i) ret |= uint64_t{bytebuf[64 - bytebuf_size + i]} << (8 * i);
        bytebuf_size -= 8;
        return ret;
    }

    /** bits random bits (0 to 64). */
    uint64_t DrawBits(int bits) noexcept
    {
        if (bits == 0) return 0;
        if (bits > 32) return Draw64() >> (64 - bits);
        if (bitbuf_size < bits) FillBitBuffer();
        uint64_t ret = bitbuf & (~uint64_t{0} >> (64 - bits));
        bitbuf >>= bits;
        bitbuf_size -= bits;
        return ret;
    }

    /** Uniform value in [0, range); range must be non-zero. */
    // REQUIRES: range > 0.
    uint64_t randrange(uint64_t range) noexcept;

    uint32_t Draw32() noexcept { return static_cast<uint32_t>(DrawBits(32)); }
    bool randbit() noexcept { return DrawBits(1) != 0; }

    uint256 Draw256() noexcept;
    /** len bytes straight from the keystream. */
    std::vector<unsigned char> DrawBytes(size_t len) noexcept;
};

/** Shuffles [first, last) in place with draws from rng. */
template <typename I, typename R>
void ShuffleRange(I first, I last, R&& rng)
{
    while (first != last) {
        size_t j = rng.randrange(last - first);
        if (j) {
            using std::swap;
            swap(*first, *(first + j));
        }
        ++first;
    }
}

#endif // VORN_RANDOM_H
