// A deterministic sequence of chain states for the coins database tests and
// their flush helper program: state s is reached from state s - 1 by adding
// COINS_PER_STATE transparent coins and MWEB_OUTPUTS_PER_STATE MWEB outputs
// and spending some of those that state s - 1 added. Every test and process
// can compute what any state must hold.
#ifndef VORN_TEST_UTIL_COINSDB_STATES_H
#define VORN_TEST_UTIL_COINSDB_STATES_H

#include <coins.h>
#include <mw/mmr/MMR.h>
#include <mw/node/CoinsView.h>
#include <script/script.h>
#include <test/util/mweb_fixtures.h>
#include <uint256.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace coinsdb_states {

constexpr uint32_t COINS_PER_STATE = 150;
//! Outputs 0 .. SPENT_PER_STATE - 1 of state t are spent by state t + 1.
constexpr uint32_t SPENT_PER_STATE = 10;
//! MWEB output 0 of state t is spent by state t + 1.
constexpr uint32_t MWEB_OUTPUTS_PER_STATE = 3;

/** Block hash of state s; state 0 (nothing flushed) is the null hash. */
inline uint256 BlockHash(uint32_t s)
{
    uint256 hash;
    if (s == 0) return hash;
    unsigned char* p = hash.begin();
    p[0] = s & 0xff;
    p[1] = (s >> 8) & 0xff;
    p[31] = 0xB0;
    return hash;
}

/** The state a block hash of BlockHash names, 0 for anything else. */
inline uint32_t StateOf(const uint256& hash)
{
    if (hash.IsNull() || *(hash.begin() + 31) != 0xB0) return 0;
    return *hash.begin() | (uint32_t{*(hash.begin() + 1)} << 8);
}

inline uint256 Txid(uint32_t t)
{
    uint256 txid;
    unsigned char* p = txid.begin();
    for (int i = 0; i < 32; ++i) p[i] = static_cast<unsigned char>(t * 31 + i * 7);
    p[0] = t & 0xff;
    p[1] = (t >> 8) & 0xff;
    return txid;
}

/** Coin n of state t: P2PKH scripts (stored compressed) and longer raw scripts alternate. */
inline Coin CoinOf(uint32_t t, uint32_t n)
{
    CScript script;
    std::vector<unsigned char> data(20, static_cast<unsigned char>(n));
    data[0] = t & 0xff;
    if (n % 2 == 0) {
        script << OP_DUP << OP_HASH160 << data << OP_EQUALVERIFY << OP_CHECKSIG;
    } else {
        data.resize(40, 0x5a);
        script << OP_TRUE << data; // not a special template: stored raw
    }
    return Coin(CTxOut(CAmount(t) * 100000 + n, script), static_cast<int>(t), /*fCoinBase=*/n == 0);
}

inline bool CoinUnspentIn(uint32_t t, uint32_t n, uint32_t s)
{
    return t >= 1 && t <= s && !(t < s && n < SPENT_PER_STATE);
}

inline Output MwebOutput(uint32_t t, uint32_t i)
{
    std::vector<uint8_t> commit(33, 0x09);
    commit[1] = t & 0xff;
    commit[2] = (t >> 8) & 0xff;
    commit[3] = static_cast<uint8_t>(i);
    const Output base = mwtest::MakeOutput(0x01, 0x30);
    return Output(Commitment(commit), base.GetSenderPubKey(), base.GetReceiverPubKey(), base.GetOutputMessage(),
                  base.GetRangeProof(), base.GetSignature());
}

inline bool MwebUnspentIn(uint32_t t, uint32_t i, uint32_t s)
{
    return t >= 1 && t <= s && !(t < s && i == 0);
}

/** An MWEB header that commits to the view's output MMR and leaf set. */
inline mw::Header::CPtr StateHeader(const mw::ICoinsView& view, int32_t height)
{
    const auto pMMR = view.GetOutputPMMR();
    return std::make_shared<const mw::Header>(height, mmr::MmrRoot(*pMMR), mw::Hash(), view.GetLeafSet()->LeafSetRoot(),
                                              BlindingFactor(), BlindingFactor(), pMMR->LeafCount(), 0);
}

/** The MWEB changes of state t into an MWEB cache over state t - 1. */
inline void ApplyMwebState(mw::CoinsViewCache& mweb, uint32_t t)
{
    for (uint32_t i = 0; i < MWEB_OUTPUTS_PER_STATE; ++i) mweb.AddUTXO(t, MwebOutput(t, i));
    if (t > 1) mweb.SpendUTXO(MwebOutput(t - 1, 0).GetOutputID());
    mweb.SetBestHeader(StateHeader(mweb, static_cast<int32_t>(t)));
}

/**
 * The changes of state t into a cache over state t - 1 (or over a store in
 * transition from t - 1 to t: coins already erased are skipped, coins
 * already written are overwritten).
 */
inline void ApplyState(CCoinsViewCache& cache, uint32_t t)
{
    for (uint32_t n = 0; n < COINS_PER_STATE; ++n) {
        cache.AddCoin(COutPoint(Txid(t), n), CoinOf(t, n), /*possible_overwrite=*/true);
    }
    if (t > 1) {
        for (uint32_t n = 0; n < SPENT_PER_STATE; ++n) cache.SpendOutput(COutPoint(Txid(t - 1), n));
    }
    if (const auto& mweb = cache.GetMWEBCacheView()) ApplyMwebState(*mweb, t);
    cache.SetBestBlockHash(BlockHash(t));
}

} // namespace coinsdb_states

#endif // VORN_TEST_UTIL_COINSDB_STATES_H
