// Draws from a random context that nothing has drawn from yet, taken from its
// keystream many cipher blocks at a time: the very values the context's own
// Draw64, DrawBits and randrange would give in the same order, for the
// selection's long runs of draws (shuffles and subset trials over many coins).
#ifndef VORN_WALLET_FRESH_RANDOM_H
#define VORN_WALLET_FRESH_RANDOM_H

#include <crypto/common.h>
#include <random.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wallet {

class FreshRandomStream
{
public:
    /** rng: a context nothing drew from yet; nothing else draws from it while the stream is in use. */
    explicit FreshRandomStream(FastRandomContext& rng) : m_rng(rng) {}
    FreshRandomStream(const FreshRandomStream&) = delete;
    FreshRandomStream& operator=(const FreshRandomStream&) = delete;

    //! The context's next Draw64: its keystream in words of eight bytes, the first byte lowest.
    uint64_t Draw64()
    {
        if (m_next == m_words.size()) Refill();
        return m_words[m_next++];
    }

    //! As FastRandomContext::DrawBits: up to 32 bits from a buffered word, whose rest is dropped when too short.
    uint64_t DrawBits(int bits)
    {
        if (bits == 0) return 0;
        if (bits > 32) return Draw64() >> (64 - bits);
        if (m_bits_left < bits) {
            m_bits = Draw64();
            m_bits_left = 64;
        }
        const uint64_t ret = m_bits & (~uint64_t{0} >> (64 - bits));
        m_bits >>= bits;
        m_bits_left -= bits;
        return ret;
    }

    //! As FastRandomContext::randrange: uniform in [0, range), range not zero.
    uint64_t randrange(uint64_t range)
    {
        --range;
        if (range == 0) return 0;
        const int bits = 64 - __builtin_clzll(range);
        while (true) {
            const uint64_t ret = DrawBits(bits);
            if (ret <= range) return ret;
        }
    }

private:
    //! Whole cipher blocks, twice as many at each refill up to a few kilobytes: short runs draw little ahead.
    void Refill()
    {
        const size_t words = m_words.empty() ? 8 : std::min<size_t>(2 * m_words.size(), 512);
        const std::vector<unsigned char> bytes = m_rng.DrawBytes(8 * words);
        m_words.resize(words);
        for (size_t i = 0; i < words; ++i) m_words[i] = ReadLE64(bytes.data() + 8 * i);
        m_next = 0;
    }

    FastRandomContext& m_rng;
    std::vector<uint64_t> m_words;
    size_t m_next{0};
    uint64_t m_bits{0};
    int m_bits_left{0};
};

} // namespace wallet

#endif // VORN_WALLET_FRESH_RANDOM_H
