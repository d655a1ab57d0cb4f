// The coins of the chainstate-database benchmarks: outpoints four to a
// transaction, scripts of P2PKH, P2WPKH and P2WSH size in turn.
#ifndef VORN_BENCH_COINS_SET_H
#define VORN_BENCH_COINS_SET_H

#include <arith_uint256.h>
#include <coins.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <cstdint>
#include <vector>

namespace bench_coins {

inline COutPoint Outpoint(uint32_t i) { return COutPoint(ArithToUint256(arith_uint256(i / 4 + 1) * 2654435761u), i % 4); }

inline Coin CoinAt(uint32_t i)
{
    CScript script;
    if (i % 3 == 0) {
        script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, i & 0xff) << OP_EQUALVERIFY << OP_CHECKSIG;
    } else {
        script << OP_0 << std::vector<unsigned char>(i % 3 == 1 ? 20 : 32, i & 0xff);
    }
    return Coin(CTxOut(5000 + i, script), 100 + i / 1000, i % 100 == 0);
}

/** The first count coins, each a dirty cache entry, as a flush writes them. */
inline CCoinsMap DirtyCoins(uint32_t count)
{
    CCoinsMap map;
    map.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        CoinCacheEntry& entry = map[Outpoint(i)];
        entry.coin = CoinAt(i);
        entry.flags = CoinCacheEntry::DIRTY;
    }
    return map;
}

} // namespace bench_coins

#endif // VORN_BENCH_COINS_SET_H
