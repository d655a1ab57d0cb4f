// What the source files of the legacy key manager share: the hardened
// derivation bit, wiping an extended key, and the chain keys kept for one
// top-up. Not for use outside the legacy manager.
#ifndef VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H
#define VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H

#include <key.h>
#include <support/cleanse.h>
#include <wallet/legacyscriptpubkeyman.h>

#include <cstdint>
#include <optional>

namespace wallet {

constexpr uint32_t HARDENED = 0x80000000;

inline void WipeExtKey(CExtKey& key) { memory_cleanse(key.chaincode.begin(), key.chaincode.size()); }

/**
 * The chain keys derived from one seed, kept for the length of one bulk key
 * generation (a top-up) so that each key costs a single child derivation.
 * The private parts live in locked memory; chain codes are wiped on release.
 */
struct LegacyScriptPubKeyMan::DerivationCache {
    CKeyID seed_id;
    unsigned char fingerprint[4]{};
    std::optional<CExtKey> chains[2]; // external, internal

    ~DerivationCache()
    {
        for (auto& chain : chains) {
            if (chain) WipeExtKey(*chain);
        }
    }
};

} // namespace wallet

#endif // VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H
