// The wallet's MWEB coin state over real wallet files of both kinds: look-ups,
// recognition of own, change and foreign outputs, the writes it makes, coins
// found while locked and completed after the keychain is back, and what a
// reloaded wallet reads from the records.
#include <wallet/test/wallet_object_test.h>

#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <test/util/sync_count.h>
#include <test/util/wallet_db.h>
#include <test/util/zkp_call_counter.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_wallet.h>
#include <wallet/records.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr CAmount FEE = 100;

StealthAddress ForeignAddress()
{
    const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
}

/** A transaction whose MWEB part pegs in and pays the recipients; coins gets the builder's coins. */
CTransactionRef BuildPayment(const std::vector<mw::Recipient>& recipients, std::vector<mw::Coin>& coins)
{
    CAmount total = FEE;
    for (const mw::Recipient& r : recipients) total += r.amount;
    CMutableTransaction mtx;
    mtx.mweb_transaction = TxBuilder::BuildTx({}, recipients, {}, total, FEE, coins);
    return MakeTransactionRef(std::move(mtx));
}

/** The spend key the keychain derives for the coin, ignoring any key the coin holds. */
std::optional<SecretKey> DerivedKey(const mw::Keychain& keychain, mw::Coin coin)
{
    coin.spend_key.reset();
    return keychain.SpendKeyOfCoin(coin);
}

const Output& OutputOf(const CTransaction& tx, const mw::Coin& coin)
{
    for (const Output& output : tx.mweb_transaction->GetOutputs()) {
        if (output.GetOutputID() == coin.output_id) return output;
    }
    throw std::runtime_error("no such output");
}

class MwebWalletFile : public wallet_test::WalletObjectFixture
{
protected:
    /**
     * A new legacy HD wallet (its MWEB keychain made from a new seed) over a
     * new file of the test's kind; with failing, the file sits behind the
     * failing database double.
     */
    CWallet& NewHDWallet(bool failing = false)
    {
        Close();
        m_failing = nullptr;
        m_path = Dir() / ("wallet" + std::to_string(m_count++));
        std::unique_ptr<WalletDatabase> db = wallet_test::CreateDatabase(GetParam(), m_path);
        if (failing) {
            auto double_db = std::make_unique<FailingWalletDatabase>(std::move(db));
            m_failing = double_db.get();
            db = std::move(double_db);
        }
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db));
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        m_wallet->CreateLegacyScriptPubKeyMan();
        LegacyScriptPubKeyMan* spkm = m_wallet->FindLegacyScriptPubKeyMan();
        EXPECT_TRUE(spkm);
        spkm->InstallHDSeed(spkm->GenerateNewSeed());
        // Receive addresses from index 2 on are known once pooled.
        EXPECT_TRUE(spkm->TopUp(3));
        EXPECT_TRUE(Mweb().GetKeychain());
        return *m_wallet;
    }

    /** Closes the file and reads it into a fresh wallet. */
    void Reload()
    {
        auto db = Reopen();
        m_failing = nullptr;
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db));
        bool first_run = false;
        ASSERT_EQ(m_wallet->LoadWallet(first_run), DBErrors::Loaded);
    }

    MWEB::Wallet& Mweb() { return *m_wallet->m_mweb_wallet; }
    std::shared_ptr<mw::Keychain> Keychain() { return WITH_LOCK(m_wallet->m_wallet_mutex, return Mweb().GetKeychain()); }
    StealthAddress Own(uint32_t index) { return Keychain()->GetStealthAddress(index); }
    int Writes() const { return m_failing->Calls(FailingWalletDatabase::Op::WRITE); }

    /** The coin held for id, or none. */
    std::optional<mw::Coin> Held(const mw::Hash& id)
    {
        LOCK(m_wallet->m_wallet_mutex);
        mw::Coin coin;
        if (!Mweb().FindCoin(id, coin)) return std::nullopt;
        return coin;
    }

    FailingWalletDatabase* m_failing{nullptr};
};

TEST_P(MwebWalletFile, FindAndLoadCoin)
{
    NewHDWallet();
    LOCK(m_wallet->m_wallet_mutex);
    mw::Coin loaded;
    loaded.address_index = 2;
    loaded.amount = 5;
    loaded.output_id = mw::Hash(std::vector<uint8_t>(32, 0x11));
    loaded.spend_key = mw::RandomSecret();
    Mweb().LoadCoin(loaded);

    // A miss resets a coin that held data to the default coin.
    mw::Coin out = loaded;
    out.sender_key = mw::RandomSecret();
    out.address = Own(2);
    out.shared_secret = mw::RandomSecret();
    EXPECT_FALSE(Mweb().FindCoin(mw::Hash(std::vector<uint8_t>(32, 0x12)), out));
    EXPECT_EQ(out.address_index, mw::INDEX_UNKNOWN);
    EXPECT_EQ(out.amount, 0);
    EXPECT_TRUE(out.output_id == mw::Hash());
    EXPECT_FALSE(out.spend_key || out.blind || out.sender_key || out.address || out.shared_secret);

    // Loading the same id again replaces the coin held there.
    loaded.amount = 6;
    Mweb().LoadCoin(loaded);
    ASSERT_TRUE(Mweb().FindCoin(loaded.output_id, out));
    EXPECT_EQ(out.amount, 6);
    EXPECT_EQ(Mweb().Coins().size(), 1u);
}

TEST_P(MwebWalletFile, AddressLookups)
{
    NewHDWallet();
    LOCK(m_wallet->m_wallet_mutex);
    struct Case {
        uint32_t index;
        bool ok;
    };
    for (const Case& c : {Case{mw::INDEX_CHANGE, true}, Case{mw::INDEX_PEGIN, true}, Case{2, true}, Case{0xFFFFFFFD, true},
                          Case{mw::INDEX_CUSTOM_KEY, false}, Case{mw::INDEX_UNKNOWN, false}}) {
        StealthAddress address = ForeignAddress();
        const StealthAddress before = address;
        EXPECT_EQ(Mweb().AddressAtIndex(c.index, address), c.ok) << c.index;
        EXPECT_TRUE(address == (c.ok ? Own(c.index) : before)) << c.index;
    }
    EXPECT_TRUE(Mweb().IsChangeAddress(Own(mw::INDEX_CHANGE)));
    EXPECT_FALSE(Mweb().IsChangeAddress(Own(mw::INDEX_PEGIN)));

    // A stored address wins over the index; without one the index is derived.
    mw::Coin coin;
    coin.address_index = 3;
    StealthAddress address;
    ASSERT_TRUE(Mweb().AddressOfCoin(coin, address));
    EXPECT_TRUE(address == Own(3));
    const StealthAddress foreign = ForeignAddress();
    coin.address = foreign;
    ASSERT_TRUE(Mweb().AddressOfCoin(coin, address));
    EXPECT_TRUE(address == foreign);
    coin.address.reset();
    coin.address_index = mw::INDEX_UNKNOWN;
    EXPECT_FALSE(Mweb().AddressOfCoin(coin, address));
}

// A transaction the wallet built: change to itself and a payment to someone else.
TEST_P(MwebWalletFile, ChangeAndForeignCoinsOfABuiltTransaction)
{
    NewHDWallet();
    const StealthAddress change_address = Own(mw::INDEX_CHANGE);
    const StealthAddress foreign = ForeignAddress();
    std::vector<mw::Coin> built;
    const CTransactionRef tx = BuildPayment({{5000, change_address}, {7000, foreign}}, built);
    ASSERT_EQ(built.size(), 2u);
    const mw::Coin change_built = built[0];
    const mw::Coin foreign_built = built[1];
    {
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(Mweb().StoreCoins(built));
        for (const mw::Coin& c : built) {
            mw::Coin held;
            ASSERT_TRUE(Mweb().FindCoin(c.output_id, held));
            EXPECT_EQ(held.address_index, mw::INDEX_UNKNOWN);
        }

        const std::vector<mw::Coin> mine = Mweb().RecoverCoinsOfTx(*tx);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_TRUE(mine[0].output_id == change_built.output_id);

        // The foreign output is not the wallet's, yet its coin stays recorded; the recorded
        // address answers without a rewind.
        mw::Coin coin;
        const uint64_t multiplications = zkp_calls::KeyMultiplications();
        EXPECT_FALSE(Mweb().RecoverCoin(OutputOf(*tx, foreign_built), coin));
        EXPECT_EQ(zkp_calls::KeyMultiplications(), multiplications);
        EXPECT_TRUE(Mweb().IsChangeAddress(change_address));
        EXPECT_FALSE(Mweb().IsChangeAddress(foreign));
    }

    // Twice: as recognised, and as a restarted wallet reads the records.
    for (const char* when : {"recognised", "reloaded"}) {
        SCOPED_TRACE(when);
        const std::optional<mw::Coin> change = Held(change_built.output_id);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->address_index, mw::INDEX_CHANGE);
        EXPECT_EQ(change->amount, 5000);
        EXPECT_TRUE(change->shared_secret);
        ASSERT_TRUE(change->spend_key);
        EXPECT_TRUE(*change->spend_key == *DerivedKey(*Keychain(), *change));
        ASSERT_TRUE(change->sender_key);
        EXPECT_TRUE(*change->sender_key == *change_built.sender_key);

        const std::optional<mw::Coin> other = Held(foreign_built.output_id);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->address_index, mw::INDEX_UNKNOWN);
        EXPECT_EQ(other->amount, 7000);
        ASSERT_TRUE(other->address);
        EXPECT_TRUE(*other->address == foreign);
        ASSERT_TRUE(other->sender_key);
        EXPECT_TRUE(*other->sender_key == *foreign_built.sender_key);
        Reload();
    }
}

TEST_P(MwebWalletFile, RecognitionWritesOnlyWhatChanged)
{
    NewHDWallet(/*failing=*/true);
    LOCK(m_wallet->m_wallet_mutex);
    const Output own = CreateMwebOutput(nullptr, mw::RandomSecret(), Own(2), 3000);
    const Output foreign = CreateMwebOutput(nullptr, mw::RandomSecret(), ForeignAddress(), 3000);

    int writes = Writes();
    mw::Coin coin;
    ASSERT_TRUE(Mweb().RecoverCoin(own, coin));
    EXPECT_EQ(coin.address_index, 2u);
    EXPECT_EQ(coin.amount, 3000);
    EXPECT_TRUE(coin.spend_key);
    EXPECT_EQ(Writes(), writes + 1);

    // A known complete coin is answered from memory.
    writes = Writes();
    mw::Coin again;
    ASSERT_TRUE(Mweb().RecoverCoin(own, again));
    EXPECT_TRUE(again.output_id == coin.output_id);
    EXPECT_TRUE(again.spend_key);
    EXPECT_FALSE(Mweb().RecoverCoin(foreign, again));
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(Mweb().Coins().size(), 1u);
}

// With no MWEB manager there is no keychain: only coins already recorded as the wallet's are recognised.
TEST_P(MwebWalletFile, WithoutKeychain)
{
    NewWallet();
    LOCK(m_wallet->m_wallet_mutex);
    const size_t logged = m_log.Lines().size();
    EXPECT_FALSE(Mweb().GetKeychain());
    // Only the manager look-up itself logs.
    EXPECT_EQ(m_log.Lines().size(), logged + 1);

    StealthAddress address;
    EXPECT_FALSE(Mweb().AddressAtIndex(mw::INDEX_CHANGE, address));
    EXPECT_FALSE(Mweb().IsChangeAddress(address));
    EXPECT_FALSE(Mweb().CompleteCoinsAfterUnlock());

    const Output known = CreateMwebOutput(nullptr, mw::RandomSecret(), ForeignAddress(), 1000);
    const Output unknown = CreateMwebOutput(nullptr, mw::RandomSecret(), ForeignAddress(), 1000);
    mw::Coin stored;
    stored.address_index = 4;
    stored.amount = 1000;
    stored.output_id = known.GetOutputID();
    Mweb().LoadCoin(stored);
    mw::Coin coin;
    ASSERT_TRUE(Mweb().RecoverCoin(known, coin));
    EXPECT_EQ(coin.address_index, 4u);
    EXPECT_FALSE(Mweb().RecoverCoin(unknown, coin));
}

// Received while the keychain is locked, completed once it is loaded again.
// In a wallet with master keys the records never carry the spend key.
TEST_P(MwebWalletFile, LockedCoinsCompletedAfterUnlock)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "with master keys" : "plain");
        NewHDWallet();
        const StealthAddress change_address = Own(mw::INDEX_CHANGE);
        const StealthAddress receive = Own(2);
        std::vector<mw::Coin> built;
        const CTransactionRef tx = BuildPayment({{4000, receive}}, built);
        uint256 txid;
        mw::Hash coin_id;
        {
            LOCK(m_wallet->m_wallet_mutex);
            Keychain()->WipeSpendSecret();
            StealthAddress address;
            EXPECT_FALSE(Mweb().AddressAtIndex(mw::INDEX_CHANGE, address));
            EXPECT_FALSE(Mweb().IsChangeAddress(change_address));
            EXPECT_FALSE(Mweb().CompleteCoinsAfterUnlock());

            const std::vector<mw::Coin> mine = Mweb().RecoverCoinsOfTx(*tx);
            ASSERT_EQ(mine.size(), 1u);
            const mw::Coin locked = mine[0];
            coin_id = locked.output_id;
            EXPECT_EQ(locked.address_index, 2u);
            EXPECT_EQ(locked.amount, 4000);
            EXPECT_TRUE(locked.shared_secret && locked.blind);
            EXPECT_FALSE(locked.spend_key);

            // The record the wallet keeps for the received coin.
            ASSERT_TRUE(m_wallet->LoadToWallet(uint256{}, [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_mweb_info = MWEB::WalletTxInfo(locked);
                txid = wtx.GetHash();
                return true;
            }));
            ASSERT_TRUE(WalletBatch(m_wallet->WalletDatabaseRef()).StoreTx(m_wallet->mapWallet.at(txid)));

            m_wallet->FindLegacyScriptPubKeyMan()->LoadMWEBKeychain();
            ASSERT_TRUE(Keychain()->HasSpendSecret());
            if (encrypted) m_wallet->m_master_keys[1] = CMasterKey();
            ASSERT_TRUE(Mweb().CompleteCoinsAfterUnlock());
            if (encrypted) m_wallet->m_master_keys.clear();

            const std::optional<SecretKey> expected = DerivedKey(*Keychain(), locked);
            ASSERT_TRUE(expected);
            mw::Coin held;
            ASSERT_TRUE(Mweb().FindCoin(coin_id, held));
            ASSERT_TRUE(held.spend_key);
            EXPECT_TRUE(*held.spend_key == *expected);
            const auto& info = m_wallet->mapWallet.at(txid).m_mweb_info;
            ASSERT_TRUE(info && info->coin && info->coin->spend_key);
            EXPECT_TRUE(*info->coin->spend_key == *expected);
        }

        Reload();
        LOCK(m_wallet->m_wallet_mutex);
        mw::Coin held;
        ASSERT_TRUE(Mweb().FindCoin(coin_id, held));
        EXPECT_EQ(held.address_index, 2u);
        ASSERT_EQ(m_wallet->mapWallet.count(txid), 1u);
        const auto& info = m_wallet->mapWallet.at(txid).m_mweb_info;
        ASSERT_TRUE(info && info->coin);
        EXPECT_EQ(bool(held.spend_key), !encrypted);
        EXPECT_EQ(bool(info->coin->spend_key), !encrypted);
        if (!encrypted) {
            const std::optional<SecretKey> expected = DerivedKey(*Keychain(), held);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(*held.spend_key == *expected);
            EXPECT_TRUE(*info->coin->spend_key == *expected);
        }
    }
}

// Every coin is recorded in memory; a failed write makes StoreCoins false, and
// the writes after it are refused: the file keeps the coins written before.
TEST_P(MwebWalletFile, StoreCoinsReportsAFailedWrite)
{
    struct Case {
        const char* name;
        int failing_write; //!< 0: none
    };
    for (const Case& c : {Case{"all written", 0}, Case{"first fails", 1}, Case{"second fails", 2}}) {
        SCOPED_TRACE(c.name);
        NewHDWallet(/*failing=*/true);
        std::vector<mw::Coin> built;
        BuildPayment({{1000, ForeignAddress()}, {2000, ForeignAddress()}, {3000, ForeignAddress()}}, built);
        ASSERT_EQ(built.size(), 3u);
        {
            LOCK(m_wallet->m_wallet_mutex);
            if (c.failing_write) m_failing->FailCall(FailingWalletDatabase::Op::WRITE, c.failing_write);
            const int writes = Writes();
            EXPECT_EQ(Mweb().StoreCoins(built), c.failing_write == 0);
            EXPECT_EQ(Writes(), writes + (c.failing_write ? c.failing_write : 3));
            EXPECT_EQ(Mweb().Coins().size(), 3u);
        }
        Reload();
        for (size_t i = 0; i < built.size(); ++i) {
            const std::optional<mw::Coin> held = Held(built[i].output_id);
            EXPECT_EQ(bool(held), c.failing_write == 0 || int(i) + 1 < c.failing_write) << i;
            if (held) {
                EXPECT_EQ(held->amount, built[i].amount);
            }
        }
    }
}

// A payment's coins cost the file one sync whatever their number, each still
// committed on its own (a later failed write takes none back), and the file
// syncs each write in full again afterwards.
TEST_P(MwebWalletFile, StoreCoinsSyncsOnce)
{
    // Berkeley DB syncs its log at its own times: there only the coins' durability is checked.
    const bool counted = GetParam() == DatabaseKind::SQLite;
    for (size_t count : {size_t{1}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE(count);
        NewHDWallet();
        std::vector<mw::Recipient> recipients;
        for (size_t i = 0; i < count; ++i) recipients.push_back({CAmount(1000 * (i + 1)), ForeignAddress()});
        std::vector<mw::Coin> built;
        BuildPayment(recipients, built);
        ASSERT_EQ(built.size(), count);
        {
            LOCK(m_wallet->m_wallet_mutex);
            const uint64_t before = SyncCount();
            ASSERT_TRUE(Mweb().StoreCoins(built));
            if (counted) {
                EXPECT_EQ(SyncCount() - before, 1U);
            }
            // A write after the coins is synced by itself.
            WalletBatch batch(m_wallet->WalletDatabaseRef());
            const uint64_t after = SyncCount();
            ASSERT_TRUE(batch.StoreOrderPosNext(7));
            if (counted) {
                EXPECT_EQ(SyncCount() - after, 1U);
            }
        }
        Reload();
        for (const mw::Coin& coin : built) {
            const std::optional<mw::Coin> held = Held(coin.output_id);
            ASSERT_TRUE(held);
            EXPECT_EQ(held->amount, coin.amount);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MwebWalletFile, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
