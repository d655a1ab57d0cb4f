// The MWEB side of a new wallet transaction: its kind, what it costs in MWEB
// weight and canonical bytes, where its change goes, and the building of its
// MWEB part once inputs, outputs and fee are settled.
#ifndef VORN_WALLET_MWEB_TRANSACT_H
#define VORN_WALLET_MWEB_TRANSACT_H

#include <amount.h>
#include <mw/wallet/TxBuilder.h>
#include <wallet/coinselection.h>
#include <wallet/inprocesstx.h>
#include <wallet/recipient.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace wallet {
class CWallet;
class CoinSelectionControl;
} // namespace wallet

namespace MWEB {

/** REQUIRES: recipients is not empty. */
TxType GetTxType(const std::vector<wallet::CRecipient>& recipients, const std::set<wallet::CInputCoin>& chosen_coins);
bool NeedsPegInOutput(TxType type, const std::set<wallet::CInputCoin>& chosen_coins);
bool ChangeGoesToMWEB(const wallet::CWallet& wallet, TxType type, const std::vector<wallet::CRecipient>& recipients,
                      const wallet::CoinSelectionControl& coin_control);
uint64_t EstimateMWEBWeight(TxType type, bool change_on_mweb, const std::vector<wallet::CRecipient>& recipients);
/** Bytes of the canonical output a peg-out becomes; 0 unless a peg-out. */
int64_t PegOutOutputSize(TxType type, const std::vector<wallet::CRecipient>& recipients);

class Transact
{
public:
    /** Builds the MWEB part of new_tx and stores its coins; throws wallet::CreateTxError. */
    static void AddMWEBTx(wallet::CWallet& wallet, wallet::InProcessTx& new_tx);
    static mw::Recipient BuildChangeRecipient(wallet::CWallet& wallet, const wallet::InProcessTx& new_tx,
                                              const std::optional<CAmount>& pegin_amount, CAmount canonical_change);
};

} // namespace MWEB

#endif // VORN_WALLET_MWEB_TRANSACT_H
