/*
 * Computes SHA3-256 as a sponge: input is XORed into the first 17 lanes of a 25-lane state, and
 * the state is permuted whenever those lanes are full. Absorb takes input of any length, keeping
 * an incomplete lane of up to 7 bytes in m_buffer and the next lane's index in m_pos. Finalize
 * pads, permutes once more and copies out the first four lanes. It leaves the state changed, so
 * Reset must come before a new message.
 */
#include <crypto/sha3.h>

#include <crypto/common.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The zero case is needed because ROT[0] is 0 and a shift by 64 would be undefined.
inline uint64_t Rotl(uint64_t x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

constexpr uint64_t RNDC[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation offsets r[x + 5y].
constexpr int ROT[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

} // namespace

void KeccakF(uint64_t (&st)[25])
{
    for (int round = 0; round < 24; ++round) {
        // Theta
        uint64_t c[5], d[5];
        for (int x = 0; x < 5; ++x) c[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
        for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
        for (int i = 0; i < 25; ++i) st[i] ^= d[i % 5];
        // Rho and Pi: B[y, 2x + 3y] = rot(A[x, y], r[x, y])
        uint64_t b[25];
        // The lanes change places, so they go to a second array to avoid overwriting ones not yet
        // read. For x = 1, y = 0, lane 1 is rotated by 1 and lands in b[10].
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = Rotl(st[x + 5 * y], ROT[x + 5 * y]);
        }
        // Chi
        for (int y = 0; y < 5; ++y) {
            // Reading from b and writing to st keeps the row's old values available for all five
            // results.
            for (int x = 0; x < 5; ++x) st[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        }
        // Iota
        st[0] ^= RNDC[round];
    }
}

SHA3_256& SHA3_256::Absorb(Span<const unsigned char> data)
{
    if (m_bufsize && m_bufsize + data.size() >= sizeof(m_buffer)) {
        // Complete the buffered lane.
        std::memcpy(m_buffer + m_bufsize, data.data(), sizeof(m_buffer) - m_bufsize);
        // With 5 bytes buffered and 4 arriving, 3 complete the lane and 1 remains for the code
        // below.
        data = data.subspan(sizeof(m_buffer) - m_bufsize);
        m_state[m_pos++] ^= ReadLE64(m_buffer);
        m_bufsize = 0;
        // Permuting as soon as lane 16 is filled keeps m_pos below 17 between calls, so Finalize
        // has a lane to pad.
        if (m_pos == RATE_BUFFERS) {
            KeccakF(m_state);
            m_pos = 0;
        }
    }
    while (data.size() >= sizeof(m_buffer)) {
        // Whole lanes straight from the input.
        m_state[m_pos++] ^= ReadLE64(data.data());
        data = data.subspan(8);
        if (m_pos == RATE_BUFFERS) {
            KeccakF(m_state);
            m_pos = 0;
        }
    }
    if (data.size()) {
        // This fits: either the buffer is empty and fewer than 8 bytes remain, or the sum was
        // found to be below 8 above.
        std::memcpy(m_buffer + m_bufsize, data.data(), data.size());
        m_bufsize += unsigned(data.size());
    }
    return *this;
}

SHA3_256& SHA3_256::Finalize(Span<unsigned char> output)
{
    if (output.size() != OUTPUT_SIZE) {
        std::fprintf(stderr, "%s:%d: %s: Assertion `output.size() == OUTPUT_SIZE' failed.\n", __FILE__, __LINE__, __func__);
        std::abort();
    }
    std::memset(m_buffer + m_bufsize, 0, sizeof(m_buffer) - m_bufsize);
    m_buffer[m_bufsize] ^= 0x06;
    m_state[m_pos] ^= ReadLE64(m_buffer);
    // The closing padding bit is the top bit of the last rate lane. XOR lets it share that lane
    // with the 0x06 byte when m_pos is 16.
    m_state[RATE_BUFFERS - 1] ^= 0x8000000000000000ULL;
    KeccakF(m_state);
    for (unsigned i = 0; i < 4; ++i) WriteLE64(output.data() + 8 * i, m_state[i]);
    return *this;
}

SHA3_256& SHA3_256::Reset()
{
    // The old buffer bytes can stay, since m_bufsize = 0 marks them as unused.
    m_bufsize = 0;
    m_pos = 0;
    std::fill(std::begin(m_state), std::end(m_state), 0);
    return *this;
}
