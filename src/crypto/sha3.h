#ifndef VORN_CRYPTO_SHA3_H
#define VORN_CRYPTO_SHA3_H

#include <span.h>

#include <cstddef>
#include <cstdint>

/** The Keccak-f[1600] permutation (24 rounds) on 25 lanes. */
void KeccakF(uint64_t (&st)[25]);

/** SHA3-256 (FIPS 202). */
class SHA3_256
{
private:
    uint64_t m_state[25] = {0};
    unsigned char m_buffer[8];
    unsigned m_bufsize = 0;
    unsigned m_pos = 0;

    //! Sponge rate in bits.
    static constexpr unsigned RATE_BITS = 1088;
    //! Sponge rate in 64-bit lanes.
    static constexpr unsigned RATE_BUFFERS = RATE_BITS / 64;

    static_assert(RATE_BITS % 64 == 0, "Rate must be a multiple of 8 bytes");

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    SHA3_256() = default;
    SHA3_256& Absorb(Span<const unsigned char> data);
    /** Writes the digest into exactly 32 bytes. Does not reset the object. */
    // REQUIRES: output.size() == OUTPUT_SIZE (checked in every build).
    SHA3_256& Finalize(Span<unsigned char> output);
    SHA3_256& Reset();
};

#endif // VORN_CRYPTO_SHA3_H
