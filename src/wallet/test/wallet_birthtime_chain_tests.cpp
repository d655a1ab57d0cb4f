// Key birth times of a legacy wallet against a 300-block regtest chain
// through the real chain interface: stored times, the lowest confirmed
// payment below the safety margin, and the margin block otherwise.
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace wallet;

namespace {

using Status = CWalletTx::TxStatus;

constexpr int TIP = 300;
constexpr int MARGIN = TIP - 144;

class WalletBirthTimes : public ::testing::TestWithParam<DatabaseKind>
{
protected:
    WalletBirthTimes()
    {
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(TIP);
        m_wallet = std::make_unique<CWallet>(m_chain.get(), "w", wallet_test::CreateDatabase(GetParam(), m_dir.path() / "w"));
        m_wallet->RaiseMinVersion(210000);
        SetLastBlock(TIP);
        LOCK(m_wallet->m_wallet_mutex);
        m_legacy = m_wallet->MakeLegacyScriptPubKeyMan();
    }
    ~WalletBirthTimes() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    CBlockIndex* Active(int height) { return h.BlockAt(height); }
    int64_t TimeAt(int height) { return Active(height)->GetBlockTime(); }

    void SetLastBlock(int height)
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->m_last_block_processed_height = height;
        m_wallet->m_last_block_processed_hash = Active(height)->GetBlockHash();
    }

    /** A key in the store; with metadata of the given time unless it is negative. */
    CPubKey AddKey(int64_t meta_time)
    {
        CKey key;
        key.GenerateFresh(true);
        EXPECT_TRUE(m_legacy->LoadKey(key, key.GetPubKey()));
        if (meta_time >= 0) m_legacy->LoadKeyMeta(key.GetPubKey().GetID(), CKeyMetadata(meta_time));
        return key.GetPubKey();
    }

    /** A wallet transaction paying script, in the given state at the block of the given height. */
    void Pay(const CScript& script, Status status, int height)
    {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256::ONE, m_tag++));
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
        mtx.vout.emplace_back(5000, script);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = status;
            if (status == Status::Confirmed || status == Status::Conflicted) wtx.m_confirm.hashBlock = Active(height)->GetBlockHash();
            return true;
        }));
    }

    std::map<CKeyID, int64_t> BirthTimes()
    {
        std::map<CKeyID, int64_t> out{{CKeyID(), 1}}; // cleared by the call
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->GetKeyBirthTimes(out);
        return out;
    }

    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<CWallet> m_wallet;
    LegacyScriptPubKeyMan* m_legacy{nullptr};
    uint32_t m_tag{0};
};

TEST_P(WalletBirthTimes, FromMetadataPaymentsAndMargin)
{
    const CPubKey stored = AddKey(5555);
    const CPubKey zero_time = AddKey(0);
    const CPubKey paid_low = AddKey(-1);
    const CPubKey paid_above_margin = AddKey(-1);
    const CPubKey paid_unconfirmed = AddKey(-1);
    const CPubKey paid_segwit = AddKey(0);
    // A stored time wins over a payment.
    Pay(ScriptForDestination(PKHash(stored)), Status::Confirmed, 20);
    // The lowest confirmed payment counts, whatever the order of the records.
    Pay(ScriptForDestination(PKHash(paid_low)), Status::Confirmed, 150);
    Pay(ScriptForDestination(PKHash(paid_low)), Status::Confirmed, 100);
    Pay(ScriptForDestination(PKHash(paid_low)), Status::Confirmed, 250);
    Pay(ScriptForDestination(PKHash(paid_above_margin)), Status::Confirmed, 200);
    Pay(ScriptForDestination(PKHash(paid_unconfirmed)), Status::Unconfirmed, 0);
    Pay(ScriptForDestination(PKHash(paid_unconfirmed)), Status::Conflicted, 50);
    Pay(ScriptForDestination(WitnessV0KeyHash(paid_segwit)), Status::Confirmed, 120);

    const int64_t margin_time = TimeAt(MARGIN) - 7200;
    const std::map<CKeyID, int64_t> expected{
        {stored.GetID(), 5555},
        {zero_time.GetID(), margin_time},
        {paid_low.GetID(), TimeAt(100) - 7200},
        {paid_above_margin.GetID(), margin_time},
        {paid_unconfirmed.GetID(), margin_time},
        {paid_segwit.GetID(), TimeAt(120) - 7200},
    };
    EXPECT_EQ(BirthTimes(), expected);

    // Fewer than 144 blocks processed: the genesis block is the margin block,
    // and payments above it no longer count.
    SetLastBlock(100);
    const int64_t genesis_time = TimeAt(0) - 7200;
    const std::map<CKeyID, int64_t> early{
        {stored.GetID(), 5555},
        {zero_time.GetID(), genesis_time},
        {paid_low.GetID(), genesis_time},
        {paid_above_margin.GetID(), genesis_time},
        {paid_unconfirmed.GetID(), genesis_time},
        {paid_segwit.GetID(), genesis_time},
    };
    EXPECT_EQ(BirthTimes(), early);
}

// An encrypted wallet's keys are listed from its encrypted key store.
TEST_P(WalletBirthTimes, EncryptedKeys)
{
    const CPubKey stored = AddKey(777);
    const CPubKey paid = AddKey(-1);
    Pay(ScriptForDestination(PKHash(paid)), Status::Confirmed, 42);
    CKeyingMaterial master(32, 7);
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->m_master_keys[1] = CMasterKey();
        m_wallet->m_master_key = master;
        ASSERT_TRUE(m_legacy->EncryptKeys(master, nullptr));
        // Locked: the keys are still dated.
        m_wallet->m_master_key.clear();
    }
    const std::map<CKeyID, int64_t> expected{{stored.GetID(), 777}, {paid.GetID(), TimeAt(42) - 7200}};
    EXPECT_EQ(BirthTimes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletBirthTimes, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
