#include <crypto/hmac_sha512.h>

#include <support/cleanse.h>

#include <cstring>

CMacSHA512::CMacSHA512(const unsigned char* key, size_t keylen)
{
    unsigned char rkey[128];
    if (keylen <= sizeof(rkey)) {
        std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        CSHA512().Write(key, keylen).Finish(rkey);
        std::memset(rkey + 64, 0, sizeof(rkey) - 64);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));
    memory_cleanse(rkey, sizeof(rkey));
}

void CMacSHA512::Finish(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[64];
    inner.Finish(temp);
    outer.Write(temp, sizeof(temp)).Finish(hash);
}
