#ifndef VORN_CRYPTO_HMAC_COMMON_H
#define VORN_CRYPTO_HMAC_COMMON_H

#include <support/cleanse.h>

#include <cstddef>
#include <cstring>

// HMAC (RFC 2104) over a streaming hash with a BLOCK-byte input block.
namespace hmac_common {

/** Keys outer and inner: a long key is hashed first, the result is padded
 *  to a block and xored with 0x5c / 0x36. */
template <typename Hash, size_t BLOCK>
inline void Init(Hash& outer, Hash& inner, const unsigned char* key, size_t keylen)
{
    static_assert(Hash::OUTPUT_SIZE <= BLOCK, "digest longer than a block");
    unsigned char rkey[BLOCK];
    if (keylen <= sizeof(rkey)) {
        // An empty key may come with a null pointer, which memcpy must not get.
        if (keylen > 0) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        Hash().Write(key, keylen).Finish(rkey);
        std::memset(rkey + Hash::OUTPUT_SIZE, 0, sizeof(rkey) - Hash::OUTPUT_SIZE);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));
    memory_cleanse(rkey, sizeof(rkey));
}

/** Writes H(outer key || H(inner key || message)) to out. */
template <typename Hash>
inline void Finish(Hash& outer, Hash& inner, unsigned char* out)
{
    unsigned char temp[Hash::OUTPUT_SIZE];
    inner.Finish(temp);
    outer.Write(temp, sizeof(temp)).Finish(out);
}

} // namespace hmac_common

#endif // VORN_CRYPTO_HMAC_COMMON_H
