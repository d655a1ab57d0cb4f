// What the source files of the legacy key manager share: the hardened
// derivation bit and wiping an extended key. Not for use outside the legacy
// manager.
#ifndef VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H
#define VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H

#include <key.h>
#include <support/cleanse.h>
#include <wallet/legacyscriptpubkeyman.h>

#include <cstdint>

namespace wallet {

constexpr uint32_t HARDENED = 0x80000000;

inline void WipeExtKey(CExtKey& key) { memory_cleanse(key.chaincode.begin(), key.chaincode.size()); }

} // namespace wallet

#endif // VORN_WALLET_LEGACYSCRIPTPUBKEYMAN_SHARED_H
