#include <crypto/hmac_sha256.h>

#include <support/cleanse.h>

#include <cstring>

CMacSHA256::CMacSHA256(const unsigned char* key, size_t keylen)
{
    unsigned char rkey[64];
    if (keylen <= sizeof(rkey)) {
        std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        CDigestSHA256().Write(key, keylen).Finish(rkey);
        std::memset(rkey + 32, 0, sizeof(rkey) - 32);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));
    memory_cleanse(rkey, sizeof(rkey));
}

void CMacSHA256::Finish(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[32];
    inner.Finish(temp);
    outer.Write(temp, sizeof(temp)).Finish(hash);
}
