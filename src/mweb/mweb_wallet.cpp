/*
 * Answers wallet queries with null, empty or false results; LoadCoin alone keeps state, filing a
 * coin in m_coins under its output id, so a later coin with the same id replaces the earlier one.
 */
#include <mweb/mweb_wallet.h>

#include <mw/wallet/Keychain.h>
#include <wallet/wallet.h>

namespace MWEB {

std::shared_ptr<mw::Keychain> Wallet::GetKeychain() const { return m_wallet ? nullptr : nullptr; }
bool Wallet::AddressAtIndex(uint32_t, StealthAddress&) const { return false; }
bool Wallet::IsChangeAddress(const StealthAddress&) const { return false; }
bool Wallet::AddressOfCoin(const mw::Coin&, StealthAddress&) const { return false; }
bool Wallet::FindCoin(const mw::Hash&, mw::Coin& coin) const
{
    // Resets the caller's coin, so no stale value survives the failed lookup.
    coin = mw::Coin{};
    return false;
}
void Wallet::LoadCoin(const mw::Coin& coin) { m_coins[coin.output_id] = coin; }
bool Wallet::StoreCoins(const std::vector<mw::Coin>&) { return false; }
bool Wallet::RecoverCoin(const Output&, mw::Coin&) { return false; }
std::vector<mw::Coin> Wallet::RecoverCoinsOfTx(const CTransaction&) { return {}; }
bool Wallet::CompleteCoinsAfterUnlock() { return false; }

} // namespace MWEB
