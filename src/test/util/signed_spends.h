// A transaction spending P2WPKH, taproot key-path and OP_TRUE coins of test
// keys, signed input by input, for tests of input-script checks.
#ifndef VORN_TEST_UTIL_SIGNED_SPENDS_H
#define VORN_TEST_UTIL_SIGNED_SPENDS_H

#include <arith_uint256.h>
#include <coins.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <test/util/script_signer.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

//! The script rules of a block once every soft fork is active.
static constexpr uint32_t BLOCK_SCRIPT_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_EMPTY_DUMMY |
                                               SCRIPT_VERIFY_ABSOLUTE_LOCKTIME | SCRIPT_VERIFY_RELATIVE_LOCKTIME |
                                               SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT;

enum class SpendKind { P2WPKH, TAPROOT, OP_TRUE };

struct SignedSpend {
    CTransaction tx;
    //! The outputs the signatures commit to, one per input.
    std::vector<CTxOut> spent;

    /** Adds the spent coins to a view, input k's amount raised by one when k == wrong_amount. */
    void AddCoinsTo(CCoinsViewCache& view, size_t wrong_amount = SIZE_MAX) const
    {
        for (size_t k = 0; k < spent.size(); ++k) {
            CTxOut out = spent[k];
            if (k == wrong_amount) ++out.nValue;
            view.AddCoin(tx.vin[k].prevout, Coin(out, 1, false), true);
        }
    }
};

/**
 * A version-2 transaction with one input per kind, each spending its own coin
 * of 100,000 (outpoints distinct for distinct salt), and one output. P2WPKH
 * inputs carry a SIGHASH_ALL signature, taproot inputs a default-type key-path
 * signature (both of key seed 1); OP_TRUE inputs carry nothing. With bad_sig,
 * that input's signature has one bit flipped.
 */
inline SignedSpend MakeSignedSpend(const std::vector<SpendKind>& kinds, uint32_t salt, size_t bad_sig = SIZE_MAX)
{
    const test_signer::Key key(1);
    const uint160 id = Hash160(key.pub33);
    const std::vector<unsigned char> key_id(id.begin(), id.end());
    const CScript p2wpkh = CScript() << OP_0 << key_id;
    const CScript code = CScript() << OP_DUP << OP_HASH160 << key_id << OP_EQUALVERIFY << OP_CHECKSIG;
    const CAmount amount = 100000;

    CMutableTransaction mtx;
    mtx.nVersion = 2;
    std::vector<CTxOut> spent;
    for (size_t k = 0; k < kinds.size(); ++k) {
        mtx.vin.emplace_back(COutPoint(ArithToUint256(arith_uint256(salt) + 0x5eed0000), uint32_t(k)));
        const CScript script = kinds[k] == SpendKind::P2WPKH ? p2wpkh : kinds[k] == SpendKind::TAPROOT ? CScript() << OP_1 << key.xonly : CScript() << OP_TRUE;
        spent.emplace_back(amount, script);
        // Marks the input as a witness spend for the taproot digests below.
        if (kinds[k] == SpendKind::TAPROOT) mtx.vin[k].scriptWitness.stack = {{0}};
    }
    mtx.vout.emplace_back(amount * CAmount(kinds.size()) - 1000, p2wpkh);

    PrecomputedTransactionData txdata;
    txdata.Init(mtx, std::vector<CTxOut>(spent));
    std::vector<std::vector<unsigned char>> sigs(kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] == SpendKind::P2WPKH) {
            sigs[k] = key.SignECDSA(SignatureHash(code, mtx, k, SIGHASH_ALL, amount, SigVersion::WITNESS_V0), SIGHASH_ALL);
        } else if (kinds[k] == SpendKind::TAPROOT) {
            ScriptExecutionData execdata;
            execdata.m_annex_init = true;
            uint256 digest;
            if (!SignatureHashSchnorr(digest, execdata, mtx, uint32_t(k), SIGHASH_DEFAULT, SigVersion::TAPROOT, txdata)) {
                throw std::logic_error("taproot digest");
            }
            sigs[k] = key.SignSchnorr(digest);
        }
        if (k == bad_sig) sigs[k][10] ^= 1;
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] == SpendKind::P2WPKH) mtx.vin[k].scriptWitness.stack = {sigs[k], key.pub33};
        if (kinds[k] == SpendKind::TAPROOT) mtx.vin[k].scriptWitness.stack = {sigs[k]};
    }
    return {CTransaction(mtx), std::move(spent)};
}

#endif // VORN_TEST_UTIL_SIGNED_SPENDS_H
