// The wallet's memory of its MWEB coins: one coin per known output id, loaded
// from the wallet file, recognised through the keychain, written back on change.
#ifndef VORN_WALLET_MWEB_WALLET_H
#define VORN_WALLET_MWEB_WALLET_H

#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>
#include <util/result.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace mw {
class Keychain;
}
namespace wallet {
class CWallet;
class CWalletTx;
class WalletBatch;
}

namespace MWEB {

/**
 * Every operation requires the owning wallet's m_wallet_mutex to be held
 * (checked at run time: the wallet type is incomplete here, so the
 * requirement cannot be written as a lock annotation).
 */
class Wallet
{
public:
    explicit Wallet(wallet::CWallet* wallet) : m_wallet(wallet) {}

    /** The keychain of the wallet's active receiving-side MWEB key manager, or none. */
    std::shared_ptr<mw::Keychain> GetKeychain() const;
    bool AddressAtIndex(uint32_t index, StealthAddress& address) const;
    bool IsChangeAddress(const StealthAddress& address) const;
    bool AddressOfCoin(const mw::Coin& coin, StealthAddress& address) const;
    /** False (coin reset to the default coin) when the id is not recorded. */
    bool FindCoin(const mw::Hash& output_id, mw::Coin& coin) const;
    /** From the record loader: memory only. */
    void LoadCoin(const mw::Coin& coin);
    /** Records and writes the coins a new transaction creates; false when a write failed. */
    [[nodiscard]] bool StoreCoins(const std::vector<mw::Coin>& coins);
    bool RecoverCoin(const Output& output, mw::Coin& coin);
    std::vector<mw::Coin> RecoverCoinsOfTx(const CTransaction& tx);
    /** Fills in the spend keys of coins found while locked; false without an unlocked keychain. */
    bool CompleteCoinsAfterUnlock();

    const std::map<mw::Hash, mw::Coin>& Coins() const { return m_coins; }

    /** The coin as its records hold it: without the spend key in an encrypted wallet. */
    mw::Coin StoredForm(const mw::Coin& coin) const;
    /** Writes wtx's "tx" record with its coin in the stored form; wtx itself keeps its coin. */
    util::Result<void> StoreTxRecord(wallet::WalletBatch& batch, wallet::CWalletTx& wtx) const;

private:

    wallet::CWallet* const m_wallet;
    std::map<mw::Hash, mw::Coin> m_coins;
};

} // namespace MWEB

#endif // VORN_WALLET_MWEB_WALLET_H
