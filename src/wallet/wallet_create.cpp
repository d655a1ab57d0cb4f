// Signed-size estimates through dummy signatures.
#include <wallet/wallet_create.h>

#include <policy/policy.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <util/check.h>

#include <memory>

namespace wallet {

// Estimates how large a transaction or a single input will be once signed, by filling inputs with
// dummy signatures and measuring the result. The size functions end in FillDummySignatureWith,
// reached either through a wallet lookup of the signing provider or with a provider the caller
// passes. They report failure as -1, so callers must test for it before using the size in
// arithmetic. This overload first collects the spent outputs from the wallet, in input order, for
// the next one.
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    std::vector<CTxOut> txouts;
    txouts.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        const auto it = wallet.mapWallet.find(txin.prevout.hash);
        // An input whose funding transaction the wallet doesn't hold yields -1, while an output
        // index out of range fails the check below.
        if (it == wallet.mapWallet.end()) return -1;
        const CTransaction& funding = *it->second.tx;
        CHECK_NONFATAL(txin.prevout.n < funding.vout.size());
        txouts.push_back(funding.vout[txin.prevout.n]);
    }
    return CalculateMaximumSignedTxSize(tx, wallet, txouts, use_max_sig);
}

// Works on a copy, so tx stays unsigned. txouts[i] must be the output that input i spends; inputs
// past the end of txouts are measured with the scripts they already have.
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& txouts,
                                     bool use_max_sig, DummySpends* spends)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    CMutableTransaction mtx(tx);
    CHECK_NONFATAL(txouts.size() <= mtx.vin.size());
    for (size_t i = 0; i < txouts.size(); ++i) {
        CTxIn& txin = mtx.vin[i];
        if (spends) {
            // With three inputs of one script and an empty map, the first is signed and the other
            // two copy its data. The key doesn't name the wallet, so a map kept between calls
            // belongs to one wallet.
            const auto known = spends->find({use_max_sig, txouts[i].scriptPubKey});
            if (known != spends->end()) {
                txin.scriptSig = known->second.first;
                txin.scriptWitness = known->second.second;
                continue;
            }
        }
        if (!wallet.FillDummySignature(txin, txouts[i], use_max_sig)) return -1;
        if (spends) spends->emplace(std::make_pair(use_max_sig, txouts[i].scriptPubKey), std::make_pair(txin.scriptSig, txin.scriptWitness));
    }
    return VirtualTxSize(CTransaction(mtx), 0, 0);
}

int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet& wallet, bool use_max_sig)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    CMutableTransaction mtx;
    // The empty outpoint serves because its serialized length is the same for any value.
    mtx.vin.emplace_back(COutPoint(), CScript(), 0xFFFFFFFF);
    if (!wallet.FillDummySignature(mtx.vin[0], txout, use_max_sig)) return -1;
    return static_cast<int>(VirtualInputSize(mtx.vin[0], 0, 0));
}

bool CWallet::FillDummySignature(CTxIn& txin, const CTxOut& txout, bool use_max_sig) const
{
    AssertLockHeld(m_wallet_mutex);
    const DestinationAddr address(txout.scriptPubKey);
    SignatureData sigdata;
    const std::unique_ptr<SigningProvider> provider = SolvingProviderFor(address, sigdata);
    return provider && FillDummySignatureWith(*provider, txin, txout, use_max_sig);
}

bool FillDummySignatureWith(const SigningProvider& provider, CTxIn& txin, const CTxOut& txout, bool use_max_sig)
{
    SignatureData sigdata;
    const BaseSignatureCreator& creator = use_max_sig ? static_cast<const BaseSignatureCreator&>(g_max_dummy_signature_creator)
                                                      : static_cast<const BaseSignatureCreator&>(g_dummy_signature_creator);
    if (!ProduceScriptSignature(provider, creator, txout.scriptPubKey, sigdata)) return false;
    // Reached only after success, so a failed attempt leaves txin as it was.
    ApplySignatureToInput(txin, sigdata);
    return true;
}

int CalculateMaximumSignedInputSize(const CTxOut& txout, const SigningProvider& provider, bool use_max_sig)
{
    CTxIn txin(COutPoint(), CScript(), 0xFFFFFFFF);
    if (!FillDummySignatureWith(provider, txin, txout, use_max_sig)) return -1;
    return static_cast<int>(VirtualInputSize(txin, 0, 0));
}

// Writes into the caller's transaction and stops at the first failure, leaving dummy data in the
// inputs before it.
bool CWallet::FillDummySignatures(CMutableTransaction& tx, const std::vector<CTxOut>& txouts, bool use_max_sig) const
{
    AssertLockHeld(m_wallet_mutex);
    CHECK_NONFATAL(txouts.size() <= tx.vin.size());
    for (size_t i = 0; i < txouts.size(); ++i) {
        if (!FillDummySignature(tx.vin[i], txouts[i], use_max_sig)) return false;
    }
    return true;
}

} // namespace wallet
