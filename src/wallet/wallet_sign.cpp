// Signing through the wallet's key managers: solving providers for an
// address, signatures for transactions spending the wallet's own outputs,
// filling and signing of partially signed transactions, message signatures.
#include <wallet/wallet.h>

#include <coins.h>
#include <psbt.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <util/check.h>

namespace wallet {

// This overload discards whatever the solving collects: the signature data is local and ends with
// the call.
std::unique_ptr<SigningProvider> CWallet::SolvingProviderFor(const DestinationAddr& address) const
{
    SignatureData sigdata;
    return SolvingProviderFor(address, sigdata);
}

// Managers are asked in the order of the map and the first that can solve the script makes the
// provider. The same sigdata goes to each one asked. The result is null when none can solve it, so
// callers have to test it.
std::unique_ptr<SigningProvider> CWallet::SolvingProviderFor(const DestinationAddr& address, SignatureData& sigdata) const
{
    for (const auto& [id, manager] : m_key_managers) {
        if (manager->CanSolveScript(address, sigdata)) return manager->MakeSolvingProvider(address);
    }
    return nullptr;
}

// The coins come from the wallet's own transactions, all or nothing: one input with an unknown
// funding transaction returns false before any signing starts.
bool CWallet::SignWithWalletCoins(CMutableTransaction& tx) const
{
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& input : tx.vin) {
        const auto it = mapWallet.find(input.prevout.hash);
        if (it == mapWallet.end()) return false;
        const CTransaction& funding = *it->second.tx;
        // An index equal to the output count is already out of range: with two outputs, 0 and 1
        // pass and 2 is refused.
        if (input.prevout.n >= funding.vout.size()) return false;
        coins[input.prevout] = Coin(funding.vout[input.prevout.n], it->second.m_confirm.block_height,
                                    IsCoinbaseTx(funding), funding.IsHogExTransaction());
    }
    // The errors for each input are dropped here; a caller that needs them calls SignWithCoins
    // itself.
    std::map<int, std::string> input_errors;
    return SignWithCoins(tx, coins, SIGHASH_ALL, input_errors);
}

// Each manager works on the same tx until one reports success. With no managers, or none that
// succeeds, the result is false.
bool CWallet::SignWithCoins(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                            std::map<int, std::string>& input_errors) const
{
    // Managers may ask whether the wallet is locked, which takes the wallet lock: take it first.
    LOCK(m_wallet_mutex);
    for (ScriptPubKeyMan* manager : AllKeyManagers()) {
        if (manager->SignInputs(tx, coins, sighash, input_errors)) return true;
    }
    return false;
}

// The set is ordered by pointer value, so the visiting order says nothing about the ids and must
// not be relied on.
std::set<ScriptPubKeyMan*> CWallet::AllKeyManagers() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const auto& [id, manager] : m_key_managers) managers.insert(manager.get());
    return managers;
}

TransactionError CWallet::CompletePartialTransaction(PartiallySignedTransaction& psbt, bool& complete, int sighash_type,
                                                     bool sign, bool bip32derivs, int* n_signed) const
{
    // The count is cleared before any return, since the loop below only adds to it. After an error
    // it holds what the managers before the failing one signed, and complete is left unwritten.
    if (n_signed) *n_signed = 0;
    LOCK(m_wallet_mutex);
    const CMutableTransaction& unsigned_tx = *Assert(psbt.unsigned_tx);
    for (size_t i = 0; i < unsigned_tx.vin.size(); ++i) {
        PSBTInputData& input = psbt.inputs.at(i);
        if (PSBTInputHasFinalData(input)) continue;
        // A funding transaction that came with the input is kept; the wallet fills only gaps.
        if (input.non_witness_utxo) continue;
        const auto it = mapWallet.find(unsigned_tx.vin[i].prevout.hash);
        if (it != mapWallet.end()) input.non_witness_utxo = it->second.tx;
    }
    for (ScriptPubKeyMan* manager : AllKeyManagers()) {
        int signed_here = 0;
        const TransactionError result = manager->FillPartialTransaction(psbt, sighash_type, sign, bip32derivs, &signed_here);
        if (result != TransactionError::OK) return result;
        if (n_signed) *n_signed += signed_here;
    }
    // Completeness is read from the inputs, not from the number signed, so inputs finalized before
    // this call count too.
    complete = true;
    for (const PSBTInputData& input : psbt.inputs) complete &= PSBTInputHasFinalData(input);
    return TransactionError::OK;
}

SigningResult CWallet::SignMessageWithAddress(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    LOCK(m_wallet_mutex);
    const DestinationAddr script{ScriptForDestination(pkhash)};
    SignatureData sigdata;
    for (const auto& [id, manager] : m_key_managers) {
        // The first manager that can solve the script decides: its result is returned even if it
        // is a failure, and no later one is tried.
        if (manager->CanSolveScript(script, sigdata)) return manager->SignMessageForDestination(message, pkhash, str_sig);
    }
    return SigningResult::KEY_UNAVAILABLE;
}

} // namespace wallet
