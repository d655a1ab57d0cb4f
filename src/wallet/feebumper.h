// Replacing an unconfirmed, replaceable wallet transaction by one paying the
// same recipients from the same inputs with a higher fee.
#ifndef VORN_WALLET_FEEBUMPER_H
#define VORN_WALLET_FEEBUMPER_H

#include <amount.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>
#include <util/translation.h>
#include <wallet/wallet.h>

#include <vector>

namespace wallet {

class CoinSelectionControl;
class CWalletTx;

enum class FeeBumpResult {
    Ok = 0,
    InvalidAddressOrKey = 1,
    InvalidRequest = 2,
    InvalidParameter = 3,
    WalletError = 4,
    MiscError = 5,
};

/** The first failing bump precondition, its message appended to errors; Ok when all pass. */
FeeBumpResult CheckFeeBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, std::vector<bilingual_str>& errors)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

bool CanBumpTransactionFee(const CWallet& wallet, const uint256& txid);

/** Builds the unsigned replacement of txid; new_fee and mtx are written only on Ok. */
FeeBumpResult CreateFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinSelectionControl& coin_control,
                                       std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                       CMutableTransaction& mtx);

bool SignFeeBumpTransaction(CWallet& wallet, CMutableTransaction& mtx);

/** Commits the replacement and links it with the old transaction; nothing is committed when errors is not empty. */
FeeBumpResult CommitFeeBump(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                            std::vector<bilingual_str>& errors, uint256& bumped_txid);

} // namespace wallet

#endif // VORN_WALLET_FEEBUMPER_H
