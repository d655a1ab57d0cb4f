#ifndef VORN_CRYPTO_MD_BUFFER_H
#define VORN_CRYPTO_MD_BUFFER_H

#include <crypto/common.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Block buffering and final padding shared by the Merkle-Damgard hashes
// (SHA-1, SHA-256, SHA-512, RIPEMD-160).
namespace md_buffer {

/** Feeds len bytes at data through the BLOCK-byte buffer buf, of which
 *  bytes % BLOCK are filled. compress(p, n) consumes the n whole blocks at p;
 *  runs of whole blocks are handed over in one call. */
template <size_t BLOCK, typename CompressBlocks>
inline void Write(unsigned char* buf, uint64_t& bytes, const unsigned char* data, size_t len, CompressBlocks compress)
{
    const unsigned char* end = data + len;
    size_t r = bytes % BLOCK;
    if (r > 0 && r + len >= BLOCK) {
        std::memcpy(buf + r, data, BLOCK - r);
        bytes += BLOCK - r;
        data += BLOCK - r;
        compress(buf, 1);
        r = 0;
    }
    if (size_t(end - data) >= BLOCK) {
        const size_t blocks = size_t(end - data) / BLOCK;
        compress(data, blocks);
        data += BLOCK * blocks;
        bytes += BLOCK * blocks;
    }
    if (end > data) {
        std::memcpy(buf + r, data, size_t(end - data));
        bytes += size_t(end - data);
    }
}

enum class LengthOrder { BIG, LITTLE };

/** Writes the 0x80 pad and the message length in bits into hasher: a
 *  LEN_BYTES-wide field whose low 64 bits are in the given byte order. */
template <size_t BLOCK, size_t LEN_BYTES, LengthOrder ORDER, typename Hasher>
inline void Pad(Hasher& hasher, uint64_t bytes)
{
    static_assert(LEN_BYTES >= 8 && LEN_BYTES < BLOCK, "length field");
    static const unsigned char pad[BLOCK] = {0x80};
    unsigned char sizedesc[LEN_BYTES] = {0};
    if (ORDER == LengthOrder::BIG) {
        WriteBE64(sizedesc + LEN_BYTES - 8, bytes << 3);
    } else {
        WriteLE64(sizedesc, bytes << 3);
    }
    hasher.Write(pad, 1 + ((2 * BLOCK - LEN_BYTES - 1 - (bytes % BLOCK)) % BLOCK));
    hasher.Write(sizedesc, LEN_BYTES);
}

} // namespace md_buffer

#endif // VORN_CRYPTO_MD_BUFFER_H
