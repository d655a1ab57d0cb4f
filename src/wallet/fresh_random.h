// The draws of a fresh random context, from a keystream of its own that can
// also be read at any word: the very values a FastRandomContext keyed alike
// gives through Draw64, DrawBits and randrange in the same order, for the
// selection's long runs of draws (shuffles and subset trials over many coins),
// which may pass over words whose bits cannot change their result.
#ifndef VORN_WALLET_FRESH_RANDOM_H
#define VORN_WALLET_FRESH_RANDOM_H

#include <crypto/chacha20.h>
#include <crypto/common.h>
#include <random.h>
#include <uint256.h>

#include <cstdint>

namespace wallet {

class FreshRandomStream
{
public:
    /** Keyed as a fresh FastRandomContext keys itself at its first draw. */
    FreshRandomStream() : FreshRandomStream(RandomHash256()) {}
    /** Draws as FastRandomContext(seed) does. */
    explicit FreshRandomStream(const uint256& seed) { m_cipher.LoadKey(seed.begin(), 32); }
    FreshRandomStream(const FreshRandomStream&) = delete;
    FreshRandomStream& operator=(const FreshRandomStream&) = delete;

    //! Word number index of the keystream (eight bytes, the first lowest), wherever the draws are.
    uint64_t WordAt(uint64_t index)
    {
        const uint64_t block = index / WORDS_PER_BLOCK;
        if (block - m_first_block >= m_blocks) {
            // Reading on past the blocks held makes several at once; a jump makes the one block it lands in.
            const bool onward = block == m_first_block + m_blocks;
            m_blocks = onward ? RUN_BLOCKS : 1;
            m_cipher.Seek(block);
            m_cipher.OutputKeystream(m_buffer, 64 * m_blocks);
            m_first_block = block;
        }
        return ReadLE64(m_buffer + 8 * (index - m_first_block * WORDS_PER_BLOCK));
    }

    //! The context's next Draw64.
    uint64_t Draw64() { return WordAt(m_next_word++); }
    //! Passes over count words as that many Draw64 calls would.
    void SkipWords(uint64_t count) { m_next_word += count; }
    //! The number of the word the next Draw64 returns.
    uint64_t NextWord() const { return m_next_word; }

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
    static constexpr uint64_t WORDS_PER_BLOCK = 8;
    static constexpr uint64_t RUN_BLOCKS = 4;

    CChaCha20Cipher m_cipher;
    unsigned char m_buffer[64 * RUN_BLOCKS];
    //! The blocks held in m_buffer: m_blocks of them from m_first_block.
    uint64_t m_first_block{~uint64_t{0}};
    uint64_t m_blocks{0};
    uint64_t m_next_word{0};
    uint64_t m_bits{0};
    int m_bits_left{0};
};

} // namespace wallet

#endif // VORN_WALLET_FRESH_RANDOM_H
