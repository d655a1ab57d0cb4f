// Signed-size estimates of new wallet transactions and of single inputs,
// made by signing with dummy signatures.
#ifndef VORN_WALLET_WALLET_CREATE_H
#define VORN_WALLET_WALLET_CREATE_H

#include <primitives/transaction.h>
#include <script/signingprovider.h>
#include <wallet/wallet.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace wallet {

/**
 * The dummy-signed spends of the scripts met (scriptSig and witness, by the maximal-signature flag and the spent
 * script), kept over the estimates of one assembly, whose callers hold the wallet's lock throughout: what solves a
 * script does not change then.
 */
using DummySpends = std::map<std::pair<bool, CScript>, std::pair<CScript, CScriptWitness>>;

/** Virtual size of tx once its canonical inputs are signed; -1 when a funding transaction is not in the wallet or an input cannot be solved. */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/**
 * As above with the spent outputs given in input order. With spends, a script's dummy spend is taken from it, or
 * made and added to it.
 */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& txouts,
                                     bool use_max_sig, DummySpends* spends = nullptr) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** Virtual size of a signed input spending txout; -1 when the wallet cannot solve its script. */
int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet& wallet, bool use_max_sig)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** As above with the solving provider of txout's script already at hand; -1 when it cannot solve the script. */
int CalculateMaximumSignedInputSize(const CTxOut& txout, const SigningProvider& provider, bool use_max_sig);
/** Puts dummy signatures of provider's keys for txout into txin; false when the script cannot be solved. */
bool FillDummySignatureWith(const SigningProvider& provider, CTxIn& txin, const CTxOut& txout, bool use_max_sig);

} // namespace wallet

#endif // VORN_WALLET_WALLET_CREATE_H
