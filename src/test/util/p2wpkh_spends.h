// Transactions whose inputs spend P2WPKH coins with valid signatures, and the
// coins they spend, for input-check tests and benchmarks.
#ifndef VORN_TEST_UTIL_P2WPKH_SPENDS_H
#define VORN_TEST_UTIL_P2WPKH_SPENDS_H

#include <arith_uint256.h>
#include <coins.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <test/util/script_signer.h>

#include <utility>
#include <vector>

struct P2WPKHSpends {
    //! The coins spent, in the order of the transactions' inputs.
    std::vector<std::pair<COutPoint, Coin>> coins;
    std::vector<CTransactionRef> txs;

    /** Adds the spent coins to a view. */
    void AddCoinsTo(CCoinsViewCache& view) const
    {
        for (const auto& [outpoint, coin] : coins) view.AddCoin(outpoint, Coin(coin), false);
    }
};

/** The output script paying to the key's compressed public key. */
inline CScript P2WPKHScript(const test_signer::Key& key)
{
    const uint160 id = Hash160(key.pub33);
    return CScript() << OP_0 << std::vector<unsigned char>(id.begin(), id.end());
}

/**
 * tx_count version-2 transactions of inputs_per_tx inputs each, every input
 * spending its own P2WPKH coin (created at coin_height) with a SIGHASH_ALL
 * signature of key seed 1; one output each. Distinct for distinct salt.
 */
inline P2WPKHSpends MakeP2WPKHSpends(size_t tx_count, size_t inputs_per_tx, int coin_height = 1, uint32_t salt = 0)
{
    const test_signer::Key key(1);
    const CScript spent_script = P2WPKHScript(key);
    const uint160 id = Hash160(key.pub33);
    const CScript code = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(id.begin(), id.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
    const CAmount amount = 100000;

    P2WPKHSpends spends;
    for (size_t t = 0; t < tx_count; ++t) {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (size_t i = 0; i < inputs_per_tx; ++i) {
            const COutPoint prevout(ArithToUint256(arith_uint256(t + 1) + (arith_uint256(salt) << 64)), uint32_t(i));
            mtx.vin.emplace_back(prevout);
            spends.coins.emplace_back(prevout, Coin(CTxOut(amount, spent_script), coin_height, false));
        }
        mtx.vout.emplace_back(amount * CAmount(inputs_per_tx) - 1000, spent_script);
        for (size_t i = 0; i < inputs_per_tx; ++i) {
            const uint256 hash = SignatureHash(code, mtx, i, SIGHASH_ALL, amount, SigVersion::WITNESS_V0);
            mtx.vin[i].scriptWitness.stack = {key.SignECDSA(hash, SIGHASH_ALL), key.pub33};
        }
        spends.txs.push_back(MakeTransactionRef(std::move(mtx)));
    }
    return spends;
}

#endif // VORN_TEST_UTIL_P2WPKH_SPENDS_H
