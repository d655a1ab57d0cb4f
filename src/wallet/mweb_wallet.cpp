#include <wallet/mweb_wallet.h>

#include <mw/wallet/Keychain.h>
#include <sync.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <optional>

namespace MWEB {

mw::Coin Wallet::StoredForm(const mw::Coin& coin) const
{
    mw::Coin stored = coin;
    // An encrypted wallet keeps spend keys in memory only; they are derived again after each unlock.
    if (m_wallet->HasMasterKeys()) stored.spend_key.reset();
    return stored;
}

util::Result<void> Wallet::StoreTxRecord(wallet::WalletBatch& batch, wallet::CWalletTx& wtx) const
{
    if (!wtx.m_mweb_info || !wtx.m_mweb_info->coin || !wtx.m_mweb_info->coin->spend_key || !m_wallet->HasMasterKeys()) {
        return batch.StoreTx(wtx);
    }
    // The key is held aside for the write, so the record is written without copying the transaction.
    decltype(mw::Coin::spend_key) spend_key;
    spend_key.swap(wtx.m_mweb_info->coin->spend_key);
    auto stored = batch.StoreTx(wtx);
    spend_key.swap(wtx.m_mweb_info->coin->spend_key);
    return stored;
}

std::shared_ptr<mw::Keychain> Wallet::GetKeychain() const
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    // The look-up logs a missing manager itself; nothing more is said here.
    const wallet::ScriptPubKeyMan* manager = m_wallet->ActiveScriptPubKeyMan(OutputType::MWEB, false);
    if (!manager) return nullptr;
    return manager->MWEBKeychain();
}

bool Wallet::AddressAtIndex(uint32_t index, StealthAddress& address) const
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    const auto keychain = GetKeychain();
    if (!keychain) return false;
    if (index >= mw::INDEX_CUSTOM_KEY) return false;
    if (!keychain->HasSpendSecret()) return false;
    address = keychain->GetStealthAddress(index);
    return true;
}

bool Wallet::IsChangeAddress(const StealthAddress& address) const
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    StealthAddress change;
    return AddressAtIndex(mw::INDEX_CHANGE, change) && change == address;
}

bool Wallet::AddressOfCoin(const mw::Coin& coin, StealthAddress& address) const
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    if (coin.address) {
        address = *coin.address;
        return true;
    }
    return AddressAtIndex(coin.address_index, address);
}

bool Wallet::FindCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    const auto it = m_coins.find(output_id);
    if (it == m_coins.end()) {
        coin = mw::Coin{};
        return false;
    }
    coin = it->second;
    return true;
}

void Wallet::LoadCoin(const mw::Coin& coin)
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    m_coins[coin.output_id] = coin;
    m_wallet->BalanceStateChanged();
}

bool Wallet::StoreCoins(const std::vector<mw::Coin>& coins)
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    wallet::WalletDatabase& database = m_wallet->WalletDatabaseRef();
    wallet::WalletBatch batch(database);
    bool all_written = true;
    if (!coins.empty()) m_wallet->BalanceStateChanged();
    for (size_t i = 0; i < coins.size(); ++i) {
        const mw::Coin& coin = coins[i];
        m_coins[coin.output_id] = coin;
        // Each coin is committed on its own; the last one's synced commit makes them all durable.
        std::optional<wallet::UnsyncedWrites> unsynced;
        if (i + 1 < coins.size()) unsynced.emplace(database);
        // A lost record of a coin made for someone else would read as fee after a restart.
        // After a failed write the wallet refuses the rest; the caller learns of it.
        if (!batch.StoreMWEBCoin(StoredForm(coin))) all_written = false;
    }
    return all_written;
}

bool Wallet::RecoverCoin(const Output& output, mw::Coin& coin)
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    const auto keychain = GetKeychain();
    const bool found = FindCoin(output.GetOutputID(), coin);
    if (found && coin.IsMine()) {
        // A known coin is answered from memory unless it can now gain its spend key.
        if (coin.spend_key || !keychain || !keychain->HasSpendSecret()) return true;
    } else if (!keychain) {
        return false;
    } else if (found && coin.address && !keychain->IsOwnAddress(*coin.address)) {
        // A coin this wallet made for an address it does not hold: the output pays that address.
        return false;
    }
    if (!keychain->RewindOutput(output, coin)) return false;
    m_coins[coin.output_id] = coin;
    m_wallet->BalanceStateChanged();
    wallet::WalletBatch batch(m_wallet->WalletDatabaseRef());
    if (!batch.StoreMWEBCoin(StoredForm(coin))) m_wallet->WalletLogPrintf("RecoverCoin: writing the MWEB coin failed\n");
    return true;
}

std::vector<mw::Coin> Wallet::RecoverCoinsOfTx(const CTransaction& tx)
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    std::vector<mw::Coin> coins;
    if (!tx.HasMWEBTransaction()) return coins;
    for (const Output& output : tx.mweb_transaction->GetOutputs()) {
        mw::Coin coin;
        if (RecoverCoin(output, coin)) coins.push_back(std::move(coin));
    }
    return coins;
}

bool Wallet::CompleteCoinsAfterUnlock()
{
    AssertLockHeld(m_wallet->m_wallet_mutex);
    const auto keychain = GetKeychain();
    if (!keychain || !keychain->HasSpendSecret()) return false;
    for (auto& [txid, wtx] : m_wallet->mapWallet) {
        if (wtx.tx) RecoverCoinsOfTx(*wtx.tx);
        if (!wtx.m_mweb_info || !wtx.m_mweb_info->coin || wtx.m_mweb_info->coin->spend_key) continue;
        mw::Coin& coin = *wtx.m_mweb_info->coin;
        const std::optional<SecretKey> spend_key = keychain->SpendKeyOfCoin(coin);
        if (!spend_key) continue;
        coin.spend_key = spend_key;
        m_coins[coin.output_id] = coin;
        m_wallet->BalanceStateChanged();
        wallet::WalletBatch batch(m_wallet->WalletDatabaseRef());
        if (!batch.StoreMWEBCoin(StoredForm(coin)) || !StoreTxRecord(batch, wtx)) {
            m_wallet->WalletLogPrintf("CompleteCoinsAfterUnlock: writing the MWEB coin failed\n");
        }
    }
    return true;
}

} // namespace MWEB
