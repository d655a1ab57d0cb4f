// A harness chain with a mempool; coins of the harness key placed straight
// into the active coins tip cache, and signed P2WPKH spends of them, for
// mempool acceptance tests and benchmarks. A funded coin reads as confirmed
// at the given height.
#ifndef VORN_TEST_UTIL_POOL_SPENDS_H
#define VORN_TEST_UTIL_POOL_SPENDS_H

#include <arith_uint256.h>
#include <coins.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <test/util/chain_guards.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <validation.h>

#include <cstdint>
#include <vector>

namespace pool_spends {

/**
 * A harness chain of the given number of blocks above genesis whose active
 * chainstate keeps pool as its mempool.
 */
struct PooledChain {
    //! Outlives the harness's chainstate, which points at it.
    CTxMemPool pool;
    regtest::RegtestHarness h;

    explicit PooledChain(int blocks)
    {
        h.Chainstate().m_tx_pool = &pool;
        h.Mine(blocks);
    }
    ~PooledChain() { h.Chainstate().m_tx_pool = nullptr; }
    PooledChain(const PooledChain&) = delete;
    PooledChain& operator=(const PooledChain&) = delete;
};

/** A transparent output paying the harness key: where it is and what it holds. */
struct Funded {
    COutPoint outpoint;
    CAmount amount{0};
};

/** Adds a fresh coin of amount, paying script (the harness key by default), to the coins tip cache at height. */
inline Funded Fund(regtest::RegtestHarness& h, CAmount amount, int height = 1, const CScript* script = nullptr)
{
    static uint64_t counter = 0;
    const COutPoint outpoint(ArithToUint256(arith_uint256(++counter) + (arith_uint256(0xf0f0) << 192)), 0);
    LOCK(g_chain_mutex);
    h.Chainstate().CoinsTip().AddCoin(outpoint, Coin(CTxOut(amount, script ? *script : h.KeyScript()), height, false), false);
    return {outpoint, amount};
}

/** The outputs of a pool or block transaction that pay the harness key, as inputs for a child. */
inline Funded OutputOf(const CTransactionRef& tx, uint32_t n) { return {COutPoint(tx->GetHash(), n), tx->vout[n].nValue}; }

/** Signs input i (spending amount from the harness key's P2WPKH output) with SIGHASH_ALL. */
inline void SignInput(const regtest::RegtestHarness& h, CMutableTransaction& mtx, size_t i, CAmount amount)
{
    const uint160 keyhash = Hash160(h.Key().pub33);
    const CScript code = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(keyhash.begin(), keyhash.end()) << OP_EQUALVERIFY
                                   << OP_CHECKSIG;
    const uint256 sighash = SignatureHash(code, mtx, static_cast<unsigned int>(i), SIGHASH_ALL, amount, SigVersion::WITNESS_V0);
    mtx.vin[i].scriptWitness.stack = {h.Key().SignECDSA(sighash, SIGHASH_ALL), h.Key().pub33};
}

/** A spend of the inputs with every input at sequence, not yet signed. */
inline CMutableTransaction UnsignedSpend(const std::vector<Funded>& inputs, std::vector<CTxOut> outputs,
                                         uint32_t sequence = CTxIn::SEQUENCE_FINAL, uint32_t lock_time = 0)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.nLockTime = lock_time;
    for (const Funded& in : inputs) mtx.vin.emplace_back(in.outpoint, CScript(), sequence);
    mtx.vout = std::move(outputs);
    return mtx;
}

inline CMutableTransaction SignAll(const regtest::RegtestHarness& h, CMutableTransaction mtx, const std::vector<Funded>& inputs)
{
    for (size_t i = 0; i < inputs.size(); ++i) SignInput(h, mtx, i, inputs[i].amount);
    return mtx;
}

/** Spends the inputs to the given outputs, every input at sequence, signed by the harness key. */
inline CTransactionRef SignedSpend(const regtest::RegtestHarness& h, const std::vector<Funded>& inputs, std::vector<CTxOut> outputs,
                                   uint32_t sequence = CTxIn::SEQUENCE_FINAL, uint32_t lock_time = 0)
{
    return MakeTransactionRef(SignAll(h, UnsignedSpend(inputs, std::move(outputs), sequence, lock_time), inputs));
}

/** Spends the inputs to n equal outputs paying the harness key, leaving fee. */
inline CTransactionRef PayKey(const regtest::RegtestHarness& h, const std::vector<Funded>& inputs, CAmount fee, size_t n = 1,
                              uint32_t sequence = CTxIn::SEQUENCE_FINAL)
{
    CAmount total = 0;
    for (const Funded& in : inputs) total += in.amount;
    const CAmount each = (total - fee) / CAmount(n);
    std::vector<CTxOut> outputs(n, CTxOut(each, h.KeyScript()));
    outputs[0].nValue += (total - fee) - each * CAmount(n);
    return SignedSpend(h, inputs, std::move(outputs), sequence);
}

} // namespace pool_spends

#endif // VORN_TEST_UTIL_POOL_SPENDS_H
