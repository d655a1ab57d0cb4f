/*
 * Answers the key managers' questions about the wallet's name, version and lock state, and reacts
 * to chain progress. State changes happen in memory under the recursive wallet lock before any
 * database write.
 */
#include <wallet/wallet.h>

#include <tinyformat.h>
#include <util/time.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <stdexcept>

namespace wallet {

std::string CWallet::DisplayName() const
{
    return tfm::format("[%s]", m_wallet_name.empty() ? std::string{"default wallet"} : m_wallet_name);
}

void CWallet::ClearBlankFlag(WalletBatch& batch)
{
    LOCK(m_wallet_mutex);
    // fetch_and returns the flags from before the change, so the mask is applied again to get the
    // word to store.
    const uint64_t flags = m_flags.fetch_and(~uint64_t{WALLET_FLAG_BLANK_WALLET}) & ~uint64_t{WALLET_FLAG_BLANK_WALLET};
    if (!batch.StoreWalletFlags(flags)) {
        throw WalletWriteError(std::string{"UnsetWalletFlagWithDB"} + ": writing wallet flags failed");
    }
}

bool CWallet::CanSupportFeature(int feature) const
{
    return MeetsFeatureLevel(m_wallet_version, feature);
}

void CWallet::RaiseMinVersion(int version, WalletBatch* batch)
{
    LOCK(m_wallet_mutex);
    if (m_wallet_version >= version) return;
    m_wallet_version = version;
    // Raising 10500 to 40000 ends here, in memory only; 40001 goes on to be written.
    if (version <= FEATURE_LEVEL_UNSTORED_MAX) return;
    util::Result<void> written;
    if (batch) {
        written = batch->StoreMinVersion(version);
    } else {
        WalletBatch own(*m_database);
        written = own.StoreMinVersion(version);
    }
    if (!written) WalletLogPrintf("RaiseMinVersion: writing minversion %d failed\n", version);
}

bool CWallet::IsWalletLocked() const
{
    // An unencrypted wallet also has an empty m_master_key, so without this test it would count as
    // locked.
    if (!HasMasterKeys()) return false;
    LOCK(m_wallet_mutex);
    return m_master_key.empty();
}

void CWallet::chainTipChanged()
{
    m_last_tip_time.exchange(GetTime());
    // What a reorganisation took out of the pool may be valid on the new tip; during the initial sync, once it is
    // done (no tip change may follow the last one of a sync).
    if (!m_chain) return;
    if (m_chain->inInitialSync()) {
        m_resubmit_after_sync = true;
    } else {
        // Called without m_wallet_mutex held, as ResubmitOutsidePool requires.
        ResubmitOutsidePool();
    }
}

uint256 CWallet::GetLastBlockHash() const
{
    LOCK(m_wallet_mutex);
    // The height starts at -1, so this throws rather than return a hash no block has set.
    CHECK_NONFATAL(m_last_block_processed_height >= 0);
    return m_last_block_processed_hash;
}

// Hash and height are locked separately; a caller needing both from the same block must hold
// m_wallet_mutex across the two calls.
int CWallet::GetLastBlockHeight() const
{
    LOCK(m_wallet_mutex);
    CHECK_NONFATAL(m_last_block_processed_height >= 0);
    return m_last_block_processed_height;
}

} // namespace wallet
