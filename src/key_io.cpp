#include <key_io.h>

#include <base58.h>
#include <chainparams.h>
#include <support/cleanse.h>

#include <algorithm>
#include <cassert>
#include <cstring>

CKey ParseSecretString(const std::string& str)
{
    CKey key;
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 34)) {
        const std::vector<unsigned char>& privkey_prefix = Params().Base58Prefix(CChainParams::SECRET_KEY);
        if ((data.size() == 32 + privkey_prefix.size() ||
             (data.size() == 33 + privkey_prefix.size() && data.back() == 1)) &&
            std::equal(privkey_prefix.begin(), privkey_prefix.end(), data.begin())) {
            const bool compressed = data.size() == 33 + privkey_prefix.size();
            key.Set(data.begin() + privkey_prefix.size(), data.begin() + privkey_prefix.size() + 32, compressed);
        }
    }
    if (!data.empty()) memory_cleanse(data.data(), data.size());
    return key;
}

std::string EncodeSecret(const CKey& key)
{
    assert(key.IsValid());
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::SECRET_KEY);
    data.insert(data.end(), key.begin(), key.end());
    if (key.IsCompressed()) data.push_back(1);
    std::string ret = EncodeBase58WithChecksum(data);
    memory_cleanse(data.data(), data.size());
    return ret;
}

CExtPubKey ParseExtPubKeyString(const std::string& str)
{
    CExtPubKey key{};
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 78)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin())) {
            key.Deserialize74(data.data() + prefix.size());
        }
    }
    return key;
}

std::string ExtPubKeyToString(const CExtPubKey& key)
{
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::EXT_PUBLIC_KEY);
    const size_t size = data.size();
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.data() + size);
    return EncodeBase58WithChecksum(data);
}

CExtKey ParseExtPrivKeyString(const std::string& str)
{
    CExtKey key{};
    std::vector<unsigned char> data;
    if (DecodeBase58WithChecksum(str, data, 78)) {
        const std::vector<unsigned char>& prefix = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
        if (data.size() == BIP32_EXTKEY_SIZE + prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin())) {
            key.Deserialize74(data.data() + prefix.size());
        }
    }
    if (!data.empty()) memory_cleanse(data.data(), data.size());
    return key;
}

std::string ExtPrivKeyToString(const CExtKey& key)
{
    std::vector<unsigned char> data = Params().Base58Prefix(CChainParams::EXT_SECRET_KEY);
    const size_t size = data.size();
    data.resize(size + BIP32_EXTKEY_SIZE);
    key.Encode(data.data() + size);
    std::string ret = EncodeBase58WithChecksum(data);
    memory_cleanse(data.data(), data.size());
    return ret;
}
