// Raising a wallet's feature level on request, and the creation time of every
// key of a legacy wallet, inferred from the chain where none was stored.
#include <chain.h>
#include <interfaces/chain.h>
#include <util/check.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <map>

namespace wallet {

namespace {

//! Keys without a stored time are dated from blocks at least this far below the last processed block.
constexpr int BIRTH_TIME_MARGIN_BLOCKS = 144;
//! Taken off every block time a key's birth is inferred from.
constexpr int64_t BIRTH_TIME_SLACK_SECONDS = 7200;

} // namespace

bool CWallet::UpgradeToVersion(int version, bilingual_str& error)
{
    const int prev_version = WITH_LOCK(m_wallet_mutex, return m_wallet_version);
    if (version == 0) {
        WalletLogPrintf("Performing wallet upgrade to %i\n", FEATURE_LEVEL_LATEST);
        version = FEATURE_LEVEL_LATEST;
    } else {
        WalletLogPrintf("Allowing wallet upgrade up to %i\n", version);
    }
    if (version < prev_version) {
        error = TranslateText("Cannot downgrade wallet");
        return false;
    }

    LOCK(m_wallet_mutex);
    // A wallet without the split chain cannot stop between the split and the pre-split pool.
    if (!CanSupportFeature(FEATURE_HD_SPLIT) && version >= FEATURE_HD_SPLIT && version < FEATURE_LEVEL_PRE_SPLIT_KEYPOOL) {
        error = TranslateText("Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. "
                              "Please use version 169900 or no version specified.");
        return false;
    }
    RaiseMinVersion(FeatureLevelFloor(version));
    for (ScriptPubKeyMan* spk_man : ActiveScriptPubKeyMans()) {
        if (!spk_man->Upgrade(prev_version, version, error)) return false;
    }
    return true;
}

void CWallet::GetKeyBirthTimes(std::map<CKeyID, int64_t>& birth_times) const
{
    AssertLockHeld(m_wallet_mutex);
    birth_times.clear();
    LegacyScriptPubKeyMan* spk_man = FindLegacyScriptPubKeyMan();
    CHECK_NONFATAL(spk_man != nullptr);
    LOCK(spk_man->m_key_store_mutex);

    for (const auto& [keyid, meta] : spk_man->mapKeyMeta) {
        if (meta.nCreated) birth_times[keyid] = meta.nCreated;
    }

    const int last_height = GetLastBlockHeight();
    const int margin_height = last_height > BIRTH_TIME_MARGIN_BLOCKS ? last_height - BIRTH_TIME_MARGIN_BLOCKS : 0;
    CWalletTx::ConfirmState margin;
    margin.status = CWalletTx::TxStatus::Confirmed;
    margin.block_height = margin_height;
    CHECK_NONFATAL(chain().findAncestorByHeight(GetLastBlockHash(), margin_height, interfaces::FoundBlock().hash(margin.hashBlock)));

    std::map<CKeyID, CWalletTx::ConfirmState> first_block;
    for (const CKeyID& keyid : spk_man->ListKeyIds()) {
        if (birth_times.count(keyid) == 0) first_block[keyid] = margin;
    }
    if (first_block.empty()) return;

    for (const auto& [txid, wtx] : mapWallet) {
        if (!wtx.isConfirmed()) continue;
        for (const CTxOutput& output : wtx.AllOutputs()) {
            DestinationAddr address;
            if (!AddressOfOutput(output, address)) continue;
            for (const CKeyID& keyid : KeyIdsOfAddress(address, *spk_man)) {
                const auto it = first_block.find(keyid);
                if (it != first_block.end() && it->second.block_height > wtx.m_confirm.block_height) {
                    it->second = wtx.m_confirm;
                }
            }
        }
    }

    for (const auto& [keyid, confirm] : first_block) {
        int64_t block_time;
        CHECK_NONFATAL(chain().findBlock(confirm.hashBlock, interfaces::FoundBlock().time(block_time)));
        birth_times[keyid] = block_time - BIRTH_TIME_SLACK_SECONDS;
    }
}

} // namespace wallet
