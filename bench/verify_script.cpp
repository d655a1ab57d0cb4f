// Inputs verified per second for the common output types, with and without
// the signature cache.
#include <hash.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigcache.h>
#include <test/util/script_signer.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using test_signer::Key;
using valvec = std::vector<unsigned char>;

// Each benchmark run builds one signed spend and verifies its single input over and over.
// SignedSpend fixes the outputs first, computes the digest for the chosen kind, places the
// signatures, and only then makes the final transaction and its precomputed data. VerifyInput
// hands these to VerifyScript through a plain or a caching signature checker. The checkers are
// given a pointer to the transaction, so the spend has to outlive them.
enum class Kind { P2PKH, P2WPKH, P2WSH_2OF3, TAPROOT_KEY };

valvec Hash160Of(const valvec& data)
{
    const uint160 h = Hash160(data);
    return valvec(h.begin(), h.end());
}

// The buffer is sized to 32 bytes beforehand because Finish writes the digest through a raw
// pointer.
valvec Sha256Of(const valvec& data)
{
    valvec out(32);
    CDigestSHA256().Write(data.data(), data.size()).Finish(out.data());
    return out;
}

/** A signed one-input transaction spending an output of the given kind. */
struct SignedSpend {
    // Held by pointer because a CTransaction cannot be changed once made, so it is created only
    // after signing is complete.
    std::unique_ptr<CTransaction> tx;
    CTxOut spent;
    PrecomputedTransactionData txdata;

    explicit SignedSpend(Kind kind)
    {
        const Key k1(1), k2(2), k3(3);
        const CAmount amount = 100000;
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("0123"), 0));
        // Pays 99,000 of the 100,000 spent. The output must be in place before signing, since
        // SIGHASH_ALL covers all outputs.
        mtx.vout.emplace_back(amount - 1000, CScript() << OP_1);
        switch (kind) {
        case Kind::P2PKH: {
            spent = CTxOut(amount, CScript() << OP_DUP << OP_HASH160 << Hash160Of(k1.pub33) << OP_EQUALVERIFY << OP_CHECKSIG);
            // A legacy digest is taken over the output script itself. The amount is passed too,
            // but only the witness digests commit to it.
            const uint256 h = SignatureHash(spent.scriptPubKey, mtx, 0, SIGHASH_ALL, amount, SigVersion::BASE);
            mtx.vin[0].scriptSig = CScript() << k1.SignECDSA(h, SIGHASH_ALL) << k1.pub33;
            break;
        }
        case Kind::P2WPKH: {
            spent = CTxOut(amount, CScript() << OP_0 << Hash160Of(k1.pub33));
            // The output holds just a 20-byte key hash. The digest is computed over the
            // pay-to-pubkey-hash script that this hash implies, not over the output script.
            const CScript code = CScript() << OP_DUP << OP_HASH160 << Hash160Of(k1.pub33) << OP_EQUALVERIFY << OP_CHECKSIG;
            const uint256 h = SignatureHash(code, mtx, 0, SIGHASH_ALL, amount, SigVersion::WITNESS_V0);
            mtx.vin[0].scriptWitness.stack = {k1.SignECDSA(h, SIGHASH_ALL), k1.pub33};
            break;
        }
        case Kind::P2WSH_2OF3: {
            const CScript ms = CScript() << OP_2 << k1.pub33 << k2.pub33 << k3.pub33 << OP_3 << OP_CHECKMULTISIG;
            const valvec msb(ms.begin(), ms.end());
            spent = CTxOut(amount, CScript() << OP_0 << Sha256Of(msb));
            const uint256 h = SignatureHash(ms, mtx, 0, SIGHASH_ALL, amount, SigVersion::WITNESS_V0);
            // The empty first item is the extra element that OP_CHECKMULTISIG pops, and the script
            // comes last so it can be matched against its hash. Signatures must follow the order
            // of the keys. Leaving out the middle key costs three signature checks for two
            // signatures, as one is tried against k2 and fails.
            mtx.vin[0].scriptWitness.stack = {{}, k1.SignECDSA(h, SIGHASH_ALL), k3.SignECDSA(h, SIGHASH_ALL), msb};
            break;
        }
        case Kind::TAPROOT_KEY: {
            // The x-only key is used as the output key without a tweak, so k1 can sign for it
            // directly.
            spent = CTxOut(amount, CScript() << OP_1 << k1.xonly);
            // A placeholder makes the witness non-empty before the signing data is initialised.
            // The signature replaces it below, which is harmless to the digest because witness
            // items are not part of it.
            mtx.vin[0].scriptWitness.stack = {{0}};
            PrecomputedTransactionData signing;
            signing.Init(mtx, {spent});
            ScriptExecutionData execdata;
            // Records that the annex question is settled before the digest is computed; this input
            // has none.
            execdata.m_annex_init = true;
            uint256 h;
            SignatureHashSchnorr(h, execdata, mtx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, signing);
            // With SIGHASH_DEFAULT the signature carries no hash type byte.
            mtx.vin[0].scriptWitness.stack = {k1.SignSchnorr(h)};
            break;
        }
        }
        tx = std::make_unique<CTransaction>(mtx);
        // Computed from the finished transaction, the same object the checkers point to.
        txdata.Init(*tx, {spent});
    }
};

void VerifyInput(benchmark::State& state, Kind kind, bool cached)
{
    ECCVerifyHandle verify_handle;
    SetupSignatureCacheWithSize(DEFAULT_MAX_SIG_CACHE_SIZE);
    const SignedSpend spend(kind);
    const CTxIn& in = spend.tx->vin[0];
    const uint32_t flags = STANDARD_VERIFY_FLAG_SET;
    // The first verification does the full signature work outside the timed loop and stores the
    // result, so the loop measures lookups plus script execution.
    if (cached) {
        // Warm the cache the way mempool acceptance does.
        const CachingTransactionSignatureChecker warm(spend.tx.get(), 0, spend.spent.nValue, true, spend.txdata);
        if (!VerifyScript(in.scriptSig, spend.spent.scriptPubKey, &in.scriptWitness, flags, warm)) state.SkipWithError("warm-up failed");
    }
    for (auto _ : state) {
        bool ok;
        if (cached) {
            // The checker is built anew in each iteration in both branches, so its construction is
            // part of both timings.
            const CachingTransactionSignatureChecker checker(spend.tx.get(), 0, spend.spent.nValue, true, spend.txdata);
            ok = VerifyScript(in.scriptSig, spend.spent.scriptPubKey, &in.scriptWitness, flags, checker);
        } else {
            const TransactionSignatureChecker checker(spend.tx.get(), 0, spend.spent.nValue, spend.txdata);
            ok = VerifyScript(in.scriptSig, spend.spent.scriptPubKey, &in.scriptWitness, flags, checker);
        }
        if (!ok) {
            state.SkipWithError("verification failed");
            break;
        }
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The arguments after the name are passed on to VerifyInput, and the name becomes the suffix of
// the reported benchmark.
BENCHMARK_CAPTURE(VerifyInput, P2PKH_uncached, Kind::P2PKH, false);
BENCHMARK_CAPTURE(VerifyInput, P2PKH_cached, Kind::P2PKH, true);
BENCHMARK_CAPTURE(VerifyInput, P2WPKH_uncached, Kind::P2WPKH, false);
BENCHMARK_CAPTURE(VerifyInput, P2WPKH_cached, Kind::P2WPKH, true);
BENCHMARK_CAPTURE(VerifyInput, P2WSH_2of3_uncached, Kind::P2WSH_2OF3, false);
BENCHMARK_CAPTURE(VerifyInput, P2WSH_2of3_cached, Kind::P2WSH_2OF3, true);
BENCHMARK_CAPTURE(VerifyInput, TaprootKeyPath_uncached, Kind::TAPROOT_KEY, false);
BENCHMARK_CAPTURE(VerifyInput, TaprootKeyPath_cached, Kind::TAPROOT_KEY, true);
