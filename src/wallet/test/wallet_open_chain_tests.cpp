// Creating and loading wallets over a regtest chain through the real chain
// interface: first-run set-up, the refusals and their texts, the start-up
// rescan, a chain without a tip; receive destinations and installed
// descriptor managers.
#include <chain.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/wait.h>
#include <test/util/wallet_open.h>
#include <util/check.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/dbfactory.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/open.h>
#include <wallet/recipient.h>
#include <wallet/test/stub_chain.h>
#include <wallet/test/wallet_dir_guard.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

/** Bytes written as they are. */
struct RawBytes {
    // Holds a reference only, so the string handed in has to outlive the object; callers pass
    // named locals that last through the write.
    const std::string& bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // No length goes in front of the bytes. The tests build keys and values with Ser, and
        // serializing those strings again as strings would put a size prefix before them, giving a
        // record the wallet would not find under its key.
        s.write(bytes.data(), bytes.size());
    }
};

CKey NewKey()
{
    CKey key;
    key.GenerateFresh(true);
    return key;
}

// Has no gtest base itself, so that the parameterised suite and the two plain suites below can
// each combine it with the test class they need.
class WalletOpenFixture
{
protected:
    WalletOpenFixture()
    {
        // The chain interface works on m_node, so the chain manager is put there before the
        // interface is made.
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        // Height 10 is the tip at which the tests create their wallets; the expected locator
        // height and the rescan counts below are reckoned from it.
        h.MineTo(10);
        ResetOptions();
    }

    //! No wallet option set; small key pools keep the key set-up quick. The harness's data directory stays.
    void ResetOptions()
    {
        // Clearing also drops -datadir, which therefore has to be set again at once from the
        // harness. Loops over option cases call this first, so that no option of one case reaches
        // the next.
        g_option_manager.ClearArgs();
        g_option_manager.OverrideOption("-datadir", fs::PathToString(h.DataDir()));
        g_option_manager.OverrideOption("-keypool", "3");
    }

    CBlockIndex* Active(int height) { return h.BlockAt(height); }
    // All wallet files lie under the fixture's own temporary directory, so the same short names
    // can be used in several tests.
    fs::path Path(const std::string& name) const { return m_dir.path() / name; }

    /** Opens (or creates) the database at name and hands it to CWallet::OpenFromDatabase on chain. */
    std::shared_ptr<CWallet> Open(interfaces::Chain& chain, const std::string& name, DatabaseKind kind, uint64_t flags,
                                  bilingual_str& error, std::vector<bilingual_str>& warnings, std::string* store_path = nullptr)
    {
        // Goes in two steps, as the database is opened first and the wallet is then built on it.
        // The error of either step ends up in the caller's error.
        DatabaseOpenOptions options;
        options.required_kind = kind;
        DatabaseOpenStatus status;
        std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(Path(name), options, status, error);
        EXPECT_TRUE(database) << error.original;
        // EXPECT_TRUE only records the failure and goes on, so the null database has to be stopped
        // here before it is used.
        if (!database) return nullptr;
        // The path is read before the database is moved into the wallet. A refused load returns no
        // wallet to ask, and the refusal texts contain this path.
        if (store_path) *store_path = database->StorePath();
        return CWallet::OpenFromDatabase(chain, g_option_manager, name, std::move(database), flags, error, warnings);
    }
    std::shared_ptr<CWallet> Open(const std::string& name, DatabaseKind kind, uint64_t flags, bilingual_str& error,
                                  std::vector<bilingual_str>& warnings, std::string* store_path = nullptr)
    {
        // Same opening over the real chain interface; the longer overload is for tests that bring
        // a stub chain.
        return Open(*m_chain, name, kind, flags, error, warnings, store_path);
    }
    /** A wallet that must open. */
    std::shared_ptr<CWallet> MustOpen(const std::string& name, DatabaseKind kind, uint64_t flags = 0)
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> wallet = Open(name, kind, flags, error, warnings);
        // Does not end the test and may return null, so callers assert the result before using it.
        EXPECT_TRUE(wallet) << error.original;
        return wallet;
    }

    // Cleared options first: the harness sets the data directory its blocks go to.
    OptionManagerGuard m_options;
    // Members are destroyed in reverse order: the chain interface goes before the node context it
    // works on, the events thread before the harness, and the harness before the temporary
    // directory and the option guard.
    WalletDirGuard m_wallet_dir;
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
};

// Each TEST_P of this suite runs once per database kind listed in the instantiation further down,
// so what it expects has to hold for both file formats.
class WalletOpenChain : public WalletOpenFixture, public ::testing::TestWithParam<DatabaseKind>
{
};

// Creation with no flags has to leave a wallet ready for use: a seed, a filled key pool, and the
// tip recorded both in memory and in the file.
TEST_P(WalletOpenChain, NewWalletGetsKeysAndTipLocator)
{
    std::shared_ptr<CWallet> w = MustOpen("w", GetParam());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->m_wallet_version, 210000);
    ASSERT_TRUE(w->HasLegacyKeyManager());
    EXPECT_TRUE(w->FindLegacyScriptPubKeyMan()->HasHDSeed());
    EXPECT_GT(w->KeyPoolSizeTotal(), 0u);
    EXPECT_EQ(w->GetLastBlockHeight(), 10);
    EXPECT_EQ(w->GetLastBlockHash(), Active(10)->GetBlockHash());
    // The locator is read back from the database, not from the wallet's memory. Its fork height of
    // 10 equals the tip, which is what lets a later load of this file begin at block 10.
    CBlockLocator locator;
    ASSERT_TRUE(WalletBatch(w->WalletDatabaseRef()).LoadBestBlock(locator));
    EXPECT_EQ(m_chain->locatorForkHeight(locator), 10);
    EXPECT_TRUE(w->m_notifications_handler);
    EXPECT_TRUE(w->m_broadcast_transactions);
    wallet_test::CloseOpenedWallet(w);

    // Blank: a legacy manager without keys.
    std::shared_ptr<CWallet> blank = MustOpen("blank", GetParam(), WALLET_FLAG_BLANK_WALLET);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    ASSERT_TRUE(blank->HasLegacyKeyManager());
    EXPECT_FALSE(blank->FindLegacyScriptPubKeyMan()->HasHDSeed());
    // With neither seed nor keys the manager exists but has nothing to derive an address from.
    EXPECT_FALSE(blank->CanProvideAddresses(false));
    wallet_test::CloseOpenedWallet(blank);
}

// One refused setting; what names the case in failure messages.
struct Refusal {
    const char* what;
    // Name and value pairs applied over the reset options before the wallet is opened.
    std::vector<std::pair<std::string, std::string>> options;
    //! Builds the expected error from the chain's relay floor.
    std::function<std::string(const CFeeRate& relay_floor)> expected;
};

// A bad option is found while the wallet is being built, so besides the text the test checks that
// the half-built wallet is given up.
TEST_P(WalletOpenChain, OptionRefusalsReleaseTheWallet)
{
    // Makes a builder for texts that do not depend on the relay floor. The inner lambda copies the
    // string, as it is called long after the argument is gone.
    const auto text = [](std::string s) { return [s](const CFeeRate&) { return s; }; };
    // Each wrong value is the only override of its case. The value -2 for -maxapsfee is refused
    // although -1 is accepted in the next test, and 0 is refused for -mintxfee although
    // -fallbackfee takes it.
    const std::vector<Refusal> cases{
        {"address type", {{"-addresstype", "p2pk"}}, text("Unknown address type 'p2pk'")},
        {"change type", {{"-changetype", "p2pk"}}, text("Unknown change type 'p2pk'")},
        {"zero mintxfee", {{"-mintxfee", "0"}}, text("Invalid amount for -mintxfee=<amount>: '0'")},
        {"bad mintxfee", {{"-mintxfee", "x"}}, text("Invalid amount for -mintxfee=<amount>: 'x'")},
        {"bad maxapsfee", {{"-maxapsfee", "-2"}}, text("Invalid amount for -maxapsfee=<amount>: '-2'")},
        {"bad fallbackfee", {{"-fallbackfee", "1.2.3"}}, text("Invalid amount for -fallbackfee=<amount>: '1.2.3'")},
        {"bad discardfee", {{"-discardfee", "y"}}, text("Invalid amount for -discardfee=<amount>: 'y'")},
        {"bad paytxfee", {{"-paytxfee", "z"}}, text("Invalid amount for -paytxfee=<amount>: 'z'")},
        {"paytxfee under the relay floor", {{"-paytxfee", "0.000001"}}, [](const CFeeRate& floor) {
             // The value 0.000001 parses well, as 100 units at 100000000 to the coin, so it gets
             // past the parsing and fails on the floor. The floor's text comes from the chain, so
             // the test does not fix its amount.
             return "Invalid amount for -paytxfee=<amount>: '0.000001' (must be at least " + floor.ToFeeString() + ")";
         }},
        {"bad maxtxfee", {{"-maxtxfee", "q"}}, text("Invalid amount for -maxtxfee=<amount>: 'q'")},
        {"maxtxfee under the relay floor", {{"-maxtxfee", "0.000001"}}, [](const CFeeRate& floor) {
             // The same 100 units, here as a limit for a whole transaction, are refused with a
             // longer text that calls the floor the minrelay fee.
             return "Invalid amount for -maxtxfee=<amount>: '0.000001' (must be at least the minrelay fee of " +
                    floor.ToFeeString() + " to prevent stuck transactions)";
         }},
    };
    // Numbers the wallets r0 to r10, so that each case creates a new file and none loads what an
    // earlier case left behind.
    int n = 0;
    for (const Refusal& c : cases) {
        ResetOptions();
        for (const auto& [option, value] : c.options) g_option_manager.OverrideOption(option, value);
        // Capturing starts before the opening, since the release is logged while Open is still
        // running.
        LogCapture log;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const std::string name = "r" + std::to_string(n++);
        std::shared_ptr<CWallet> w = Open(name, GetParam(), 0, error, warnings);
        EXPECT_FALSE(w) << c.what;
        EXPECT_EQ(error.original, c.expected(m_chain->relayFloorFee())) << c.what;
        // The release line appears once the last reference to the wallet is gone. A null result
        // alone would not show this, as a subscription or callback could still keep the wallet.
        // The name in brackets ties the line to this case.
        EXPECT_TRUE(log.Contains("[" + name + "] Releasing wallet\n")) << c.what;
    }
}

TEST_P(WalletOpenChain, AcceptedOptionsAndTheirWarnings)
{
    // One accepted setting, the complete list of warnings it must give, and a check of the field
    // it ends up in.
    struct Case {
        std::string option;
        std::string value;
        std::vector<std::string> warnings;
        std::function<bool(const CWallet&)> check;
    };
    // Amounts are given in coins and kept in units of 1/100000000: 0.0002 becomes 20000, 0.02
    // becomes 2000000 and 2 becomes 200000000. The -1 of -maxapsfee is kept as -1 and not scaled.
    // An empty warning list means that no warning may appear, as for -paytxfee at 0.0002, where
    // the same figure for -maxapsfee does warn.
    const std::vector<Case> cases{
        {"-maxapsfee", "-1", {}, [](const CWallet& w) { return w.m_max_partial_spend_extra_fee == -1; }},
        {"-maxapsfee", "0.0002",
         {"-maxapsfee is set very high! This is the maximum transaction fee you pay (in addition to the normal fee) to "
          "prioritize partial spend avoidance over regular coin selection."},
         [](const CWallet& w) { return w.m_max_partial_spend_extra_fee == 20000; }},
        {"-mintxfee", "0.02", {"-mintxfee is set very high! This is the minimum transaction fee you pay on every transaction."},
         [](const CWallet& w) { return w.m_min_fee_rate == CFeeRate(2000000); }},
        {"-fallbackfee", "0", {}, [](const CWallet& w) { return !w.m_fallback_fee_allowed; }},
        {"-paytxfee", "0.0002", {}, [](const CWallet& w) { return w.m_pay_fee_rate == CFeeRate(20000); }},
        {"-maxtxfee", "2", {"-maxtxfee is set very high! Fees this large could be paid on a single transaction."},
         [](const CWallet& w) { return w.m_max_tx_fee == 200000000; }},
        {"-addresstype", "legacy", {}, [](const CWallet& w) { return w.m_address_type == OutputType::LEGACY; }},
        {"-walletbroadcast", "0", {}, [](const CWallet& w) { return !w.m_broadcast_transactions; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        ResetOptions();
        g_option_manager.OverrideOption(c.option, c.value);
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> w = Open("a" + std::to_string(n++), GetParam(), 0, error, warnings);
        // Ends the test on failure, because the checks that follow dereference the wallet.
        ASSERT_TRUE(w) << c.option << " " << error.original;
        std::vector<std::string> texts;
        for (const bilingual_str& warning : warnings) texts.push_back(warning.original);
        // Compares the whole list, so an additional warning fails the case just as a missing or
        // reordered one does.
        EXPECT_EQ(texts, c.warnings) << c.option << "=" << c.value;
        EXPECT_TRUE(c.check(*w)) << c.option << "=" << c.value;
        wallet_test::CloseOpenedWallet(w);
    }
}

TEST_P(WalletOpenChain, LoadRefusals)
{
    // A file that was created properly and is then changed, or opened with other flags, so that
    // the second opening is refused.
    struct Case {
        const char* what;
        std::function<void(WalletBatch&)> damage; //!< applied to the closed file
        // Used for the second opening only; the wallet is first created with no flags.
        uint64_t flags;
        std::string expected; //!< "%s": the store path
    };
    const std::vector<Case> cases{
        {"corrupt key", [](WalletBatch& b) {
             // The record has a valid public key in its key, but the private part in its value is
             // three bytes, which no private key encodes to. It is thus recognised as a key record
             // and then cannot be read.
             const CKey key = NewKey();
             const std::string k = wallet_test::Ser(DBKeys::KEY, key.GetPubKey());
             const std::string v = wallet_test::Ser(std::vector<unsigned char>{1, 2, 3}, uint256());
             // Key and value are serialized already, so they go through RawBytes. A failing
             // assertion leaves only this lambda, not the test around it.
             ASSERT_TRUE(b.Batch().WriteRecord(RawBytes{k}, RawBytes{v}));
         }, 0, "Error loading %s: Wallet corrupted"},
        {"newer version", [](WalletBatch& b) { ASSERT_TRUE(b.StoreMinVersion(210001)); }, 0,
         "Error loading %s: Wallet requires newer version of Vorn Core"},
        {"private keys disabled on load", [](WalletBatch&) {}, WALLET_FLAG_DISABLE_PRIVATE_KEYS,
         "Error loading %s: Private keys can only be disabled during creation"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "l" + std::to_string(n++);
        std::shared_ptr<CWallet> w = MustOpen(name, GetParam());
        ASSERT_TRUE(w);
        // The first wallet has to give up the file before the database is opened directly on the
        // same path.
        wallet_test::CloseOpenedWallet(w);
        {
            DatabaseOpenStatus status;
            bilingual_str error;
            std::unique_ptr<WalletDatabase> db = wallet_test::LoadDatabase(Path(name), status, error);
            ASSERT_TRUE(db) << error.original;
            {
                WalletBatch batch(*db);
                c.damage(batch);
            }
            // The store is closed so that the wallet's own opening below finds the file free and
            // the change written.
            db->CloseStore();
        }
        // Begun only now, so that a release logged when the first wallet was closed cannot pass
        // for the release of the refused one.
        LogCapture log;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::string store_path;
        w = Open(*m_chain, name, GetParam(), c.flags, error, warnings, &store_path);
        EXPECT_FALSE(w) << c.what;
        // The expected text is a format, and its %s is filled with the store path that Open
        // reported before handing over the database.
        EXPECT_EQ(error.original, strprintf(c.expected, store_path)) << c.what;
        EXPECT_TRUE(log.Contains("[" + name + "] Releasing wallet\n")) << c.what;
    }
}

TEST_P(WalletOpenChain, LoadWithoutTipKeepsNoProcessedBlock)
{
    // A node that is reindexing (or new) has no tip yet when the wallets load.
    std::shared_ptr<CWallet> w = MustOpen("w", GetParam());
    // This first wallet is made over the real chain with its tip at 10, so its file already has a
    // best block when it is loaded without a tip.
    ASSERT_TRUE(w);
    // A record final only from a height on: listing it asks the chain, which cannot answer without a tip.
    const auto dest = w->NewReceiveDestination(OutputType::BECH32, "");
    ASSERT_TRUE(dest) << util::ErrorString(dest).original;
    CMutableTransaction payment;
    // A lock time counts only if some input has a sequence below the final value, hence the final
    // value minus one. Together with nLockTime 5 this makes a transaction whose finality depends
    // on the height.
    payment.vin.emplace_back(COutPoint(uint256::ONE, 0), CScript(), CTxIn::SEQUENCE_FINAL - 1);
    payment.vout.emplace_back(COIN, ScriptForDestination(*dest));
    payment.nLockTime = 5;
    // Stored without a confirmation, so the transaction has no block and its finality stays an
    // open question when the file is loaded.
    ASSERT_TRUE(w->AddToWallet(MakeTransactionRef(std::move(payment)), std::nullopt, CWalletTx::ConfirmState{}));
    wallet_test::CloseOpenedWallet(w);

    // Notes whether it was asked for finality. The flag is never cleared, so a question in the
    // first round would show in the second as well.
    struct NoTipChain : wallet_test::StubChain {
        bool asked_finality{false};
        bool txIsFinal(const CTransaction&) override
        {
            asked_finality = true;
            return true;
        }
    } no_tip;
    // The name w loads the file with the payment, while fresh is created here, so both loading and
    // first-run set-up are tried without a tip.
    for (const char* name : {"w", "fresh"}) {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        w = Open(no_tip, name, GetParam(), 0, error, warnings);
        ASSERT_TRUE(w) << name << ": " << error.original;
        // The fields are read directly because the getters refuse to answer: without a processed
        // block the height stays -1 and the hash null, and the getters throw so that callers
        // cannot take -1 for a height.
        EXPECT_EQ(WITH_LOCK(w->m_wallet_mutex, return w->m_last_block_processed_height), -1) << name;
        EXPECT_TRUE(WITH_LOCK(w->m_wallet_mutex, return w->m_last_block_processed_hash.IsNull())) << name;
        EXPECT_THROW(w->GetLastBlockHeight(), NonFatalCheckError) << name;
        EXPECT_THROW(w->GetLastBlockHash(), NonFatalCheckError) << name;
        EXPECT_FALSE(no_tip.asked_finality) << name;
        wallet_test::CloseOpenedWallet(w);
    }
}

// Follows a payment that arrives while the wallet is closed: the next load has to scan the missed
// blocks, find it, and leave caches and locator ready for use.
TEST_P(WalletOpenChain, LoadBehindTheTipRescans)
{
    std::shared_ptr<CWallet> w = MustOpen("w", GetParam());
    ASSERT_TRUE(w);
    // Taken before closing, so that the file holds the key and the scan can recognise the output
    // as the wallet's own.
    const auto dest = w->NewReceiveDestination(OutputType::BECH32, "");
    ASSERT_TRUE(dest) << util::ErrorString(dest).original;
    wallet_test::CloseOpenedWallet(w);

    // While the wallet is closed the chain grows by a payment to it.
    h.MineTo(110);
    // A coinbase output can be spent only after 100 further blocks, so the chain is first taken to
    // 110, where early ones are mature.
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    regtest::BlockContents contents;
    contents.txs.push_back(h.Spend(coin, {CTxOut(COIN, ScriptForDestination(*dest))}));
    // The id is taken from the spending transaction itself, to look it up in the wallet after the
    // rescan.
    const uint256 paid_txid = CTransaction(contents.txs[0]).GetHash();
    h.MineBlock(contents);
    // The payment is in block 111, so a tip of 113 gives it a depth of 113 - 111 + 1 = 3.
    h.MineTo(113);

    {
        LogCapture log;
        w = MustOpen("w", GetParam());
        ASSERT_TRUE(w);
        // The count is the tip less the block the file had recorded: 113 - 10 = 103.
        EXPECT_TRUE(log.Contains("[w] Rescanning last 103 blocks (from block 10)...\n"));
    }
    EXPECT_EQ(w->GetLastBlockHeight(), 113);
    {
        // Held over the whole block, because the wallet map and both caches are read directly and
        // must not change between the counters and the payment.
        LOCK(w->m_wallet_mutex);
        ASSERT_EQ(w->mapWallet.count(paid_txid), 1u);
        EXPECT_EQ(w->mapWallet.at(paid_txid).GetDepthInMainChain(), 3);
        // The load listed and grouped the coins: the first payment lists and groups none of them afresh.
        const uint64_t listings = w->m_coin_listing_cache.full_listings;
        // Remembered to be compared after the payment; a changed number would mean that the coins
        // were grouped again.
        const uint64_t generation = w->m_grouping_cache.generation;
        EXPECT_EQ(listings, 1u);
        EXPECT_TRUE(w->m_grouping_cache.priced_rates);
        EXPECT_TRUE(w->m_grouping_cache.value_order_valid);
        CoinSelectionControl cc;
        // Reset comes before the fee fields are set, so that it cannot undo them. The fixed rate
        // spares the test any fee estimate.
        cc.Reset();
        cc.override_fee_rate = true;
        cc.fee_rate = CFeeRate(1000);
        CTransactionRef tx;
        CAmount fee = 0;
        int change_position = -1;
        bilingual_str error;
        FeeEstimateCalc fee_calc;
        // Pays half a coin to a new key that is not in the wallet. The only coin the wallet has
        // received is the one found by the rescan, so the input is known in advance.
        ASSERT_TRUE(w->AssembleTransaction({CRecipient{DestinationAddr{ScriptForDestination(PKHash(NewKey().GetPubKey()))}, COIN / 2, false}},
                                           tx, fee, change_position, error, cc, fee_calc, true))
            << error.original;
        EXPECT_EQ(tx->vin.at(0).prevout.hash, paid_txid);
        // Unchanged counters show that the payment was built from what the load had prepared.
        EXPECT_EQ(w->m_coin_listing_cache.full_listings, listings);
        EXPECT_EQ(w->m_grouping_cache.generation, generation);
    }
    CBlockLocator locator;
    ASSERT_TRUE(WalletBatch(w->WalletDatabaseRef()).LoadBestBlock(locator));
    // The rescan has to move the stored locator forward too, or the next load would go over the
    // same 103 blocks again.
    EXPECT_EQ(m_chain->locatorForkHeight(locator), 113);
    wallet_test::CloseOpenedWallet(w);

    // Up to date: no rescan.
    {
        LogCapture quiet;
        w = MustOpen("w", GetParam());
        ASSERT_TRUE(w);
        // Goes through the lines one by one, so that a failure prints the line that mentions a
        // rescan.
        for (const std::string& line : quiet.Lines()) EXPECT_EQ(line.find("Rescanning"), std::string::npos) << line;
        wallet_test::CloseOpenedWallet(w);
    }
}

/** A pruned chain of 20 blocks whose data is kept from block 15 on; it holds what subscribes, as the node does. */
class PrunedChain : public wallet_test::StubChain
{
public:
    // Returned for whatever locator is asked about, so a test decides with this number how far
    // behind the wallet appears to be.
    int fork_height{5};
    std::optional<int> tipHeight() override { return 20; }
    bool blocksPruned() override { return true; }
    // The heights below 15 are the pruned part: a scan that starts there cannot be done, one that
    // starts at 15 or later passes this check.
    bool blockDataOnDisk(int height) override { return height >= 15; }
    std::optional<int> locatorForkHeight(const CBlockLocator&) override { return fork_height; }
    std::unique_ptr<interfaces::Handler> subscribeNotifications(std::shared_ptr<Notifications> notifications) override
    {
        // The handler's clean-up function captures the shared pointer, which keeps the subscriber
        // alive until the handler is destroyed. A refused load therefore has to drop its
        // subscription before the wallet can be released.
        return interfaces::MakeCleanupHandler([notifications] {});
    }
};

TEST_P(WalletOpenChain, PrunedOrFailedRescanRefusesAndReleases)
{
    PrunedChain pruned;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    {
        LogCapture log;
        // With the fork at 5 the scan would need blocks far below 15, so even this newly created
        // wallet is refused. Its file stays and is the one loaded below.
        EXPECT_FALSE(Open(pruned, "w", GetParam(), 0, error, warnings));
        EXPECT_EQ(error.original, "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex (download "
                                  "the whole blockchain again in case of pruned node)");
        // The subscription let go of the wallet.
        EXPECT_TRUE(log.Contains("[w] Releasing wallet\n"));
    }

    // Up to date, the wallet loads; -rescan passes over its best block and meets the pruned data.
    pruned.fork_height = 20;
    std::shared_ptr<CWallet> w = Open(pruned, "w", GetParam(), 0, error, warnings);
    EXPECT_TRUE(w) << error.original;
    wallet_test::CloseOpenedWallet(w);
    // Nothing else has changed since the successful load, so the refusal that follows comes from
    // this option alone.
    g_option_manager.OverrideOption("-rescan", "1");
    EXPECT_FALSE(Open(pruned, "w", GetParam(), 0, error, warnings));
    EXPECT_EQ(error.original.substr(0, 7), "Prune: ");
    // Removes -rescan again, so that the last opening starts from the fork height and not from the
    // pruned blocks.
    ResetOptions();

    // Data from the wallet's block on: the scan runs, and fails on blocks the chain cannot give.
    pruned.fork_height = 15;
    LogCapture scan_log;
    EXPECT_FALSE(Open(pruned, "w", GetParam(), 0, error, warnings));
    EXPECT_EQ(error.original, "Failed to rescan the wallet during initialization");
    EXPECT_TRUE(scan_log.Contains("[w] Rescanning last 5 blocks (from block 15)...\n"));
    EXPECT_TRUE(scan_log.Contains("[w] Releasing wallet\n"));
}

// KindText turns the kind into the suffix of the test name, so that a failure names the database
// it occurred with.
INSTANTIATE_TEST_SUITE_P(Kinds, WalletOpenChain, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         [](const ::testing::TestParamInfo<DatabaseKind>& info) { return wallet_test::KindText(info.param); });

// Runs each test once, without a database kind as parameter.
class WalletOpenDescriptors : public WalletOpenFixture, public ::testing::Test
{
protected:
    /** A ranged hardened descriptor: deriving past its cache needs the private key. */
    WalletDescriptor HardenedDescriptor(const CExtKey& master, int32_t range_end, int32_t next_index, FlatSigningProvider& keys)
    {
        // Parsing puts the private keys into keys, while the returned descriptor is used apart
        // from them. A caller can thus pass the descriptor on with those keys or with an empty
        // provider. The same master gives the same descriptor again, whatever range and next index
        // are asked for.
        std::string error;
        std::shared_ptr<Descriptor> desc =
            ParseDescriptorString("wpkh(" + ExtPrivKeyToString(master) + "/0'/*')", keys, error, false);
        EXPECT_TRUE(desc) << error;
        return WalletDescriptor(desc, 1, 0, range_end, next_index);
    }
    static CExtKey NewMaster()
    {
        const CKey seed = NewKey();
        CExtKey master;
        master.FromSeed(seed.begin(), seed.size());
        return master;
    }
};

TEST_F(WalletOpenDescriptors, UpdateWithFailingTopUpKeepsTheOldManager)
{
    // Blank, so that the wallet starts without managers of its own and the checks below see only
    // what the test installs.
    std::shared_ptr<CWallet> w = wallet_test::OpenDescriptorWallet(*m_chain, "w", Path("w"), WALLET_FLAG_BLANK_WALLET);
    const CExtKey master = NewMaster();
    FlatSigningProvider keys;
    const WalletDescriptor first = HardenedDescriptor(master, 3, 0, keys);
    // Installed with the private keys, so that the scripts of the range can be derived and cached.
    DescriptorScriptPubKeyMan* old_manager = w->InstallDescriptorManager(first, keys, "", false);
    ASSERT_TRUE(old_manager);
    const uint256 id = old_manager->ManagerId();
    // Made the active receiving manager, so that the failed update can be seen to leave this slot
    // alone and the successful one to empty it.
    w->AddActiveScriptPubKeyMan(id, OutputType::BECH32, false);
    // A copy of the scripts, to be compared after the manager itself has been replaced.
    const std::vector<DestinationAddr> old_scripts = old_manager->ListScripts();

    // The update asks for keys past the cache but brings no private key: its top-up fails.
    LogCapture log;
    // Stays empty and is what the updates pass to the wallet. The other provider only takes the
    // keys that parsing yields, which are never handed over.
    FlatSigningProvider no_keys;
    FlatSigningProvider ignored;
    // The next index equals the range end of 3, so nothing in the range is left unused. Keeping
    // further keys ready means deriving index 3 and on, and a hardened step cannot be derived from
    // public keys.
    const WalletDescriptor update = HardenedDescriptor(master, 3, 3, ignored);
    EXPECT_EQ(w->InstallDescriptorManager(update, no_keys, "", false), nullptr);
    EXPECT_TRUE(log.Contains("[w] Could not top up scriptPubKeys\n"));
    // Comparing pointers shows that the very same manager is still registered and active, not an
    // equal one put in its place.
    EXPECT_EQ(w->KeyManagerById(id), old_manager);
    EXPECT_EQ(w->ActiveScriptPubKeyMan(OutputType::BECH32, false), old_manager);
    // The old manager must also still work, so it is asked for an address after the failed update.
    const auto dest = w->NewReceiveDestination(OutputType::BECH32, "after");
    EXPECT_TRUE(dest) << util::ErrorString(dest).original;

    // An update within the cache replaces it: cache kept, one manager under the id, no longer active.
    const WalletDescriptor within_cache = HardenedDescriptor(master, 3, 0, ignored);
    DescriptorScriptPubKeyMan* replaced = w->InstallDescriptorManager(within_cache, no_keys, "", false);
    ASSERT_TRUE(replaced);
    // From the replacement on only the address of the old manager is compared; it is not
    // dereferenced again.
    EXPECT_NE(replaced, old_manager);
    EXPECT_EQ(replaced->ManagerId(), id);
    EXPECT_EQ(w->KeyManagerById(id), replaced);
    size_t same_id = 0;
    // Counts by the id each manager reports, not by the key it is stored under, so a leftover
    // under another key would be noticed.
    for (const auto& [manager_id, manager] : w->m_key_managers) same_id += manager->ManagerId() == id;
    EXPECT_EQ(same_id, 1u);
    EXPECT_EQ(WITH_LOCK(w->m_wallet_mutex, return w->m_external_spk_managers.count(OutputType::BECH32)), 0u);
    const std::vector<DestinationAddr> new_scripts = replaced->ListScripts();
    // Checks one direction only: no old script may be lost, while the new manager may have more.
    for (const DestinationAddr& script : old_scripts) {
        EXPECT_NE(std::find(new_scripts.begin(), new_scripts.end(), script), new_scripts.end());
    }
    wallet_test::CloseOpenedWallet(w);
}

// Installs one descriptor as receiving and one as internal under the same label, and expects only
// the first to reach the address book.
TEST_F(WalletOpenDescriptors, SingleKeyDescriptorsLabelOnlyTheReceivingSide)
{
    std::shared_ptr<CWallet> w = wallet_test::OpenDescriptorWallet(*m_chain, "w", Path("w"), WALLET_FLAG_BLANK_WALLET);
    for (const bool internal : {false, true}) {
        const CKey key = NewKey();
        FlatSigningProvider keys;
        std::string error;
        // The descriptor has a single key and no wildcard, so the range 0 to 1 used below stands
        // for its one script.
        std::shared_ptr<Descriptor> desc = ParseDescriptorString("wpkh(" + EncodeSecret(key) + ")", keys, error, false);
        ASSERT_TRUE(desc) << error;
        ASSERT_TRUE(w->InstallDescriptorManager(WalletDescriptor(desc, 1, 0, 1, 0), keys, "single", internal));
        // Looks the entry up by the witness address of the same key, which is the address the wpkh
        // descriptor pays to.
        const AddressBookEntry* entry = w->LookupAddressBook(WitnessV0KeyHash(key.GetPubKey()));
        if (internal) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->label, "single");
            EXPECT_EQ(entry->purpose, "receive");
        }
    }
    wallet_test::CloseOpenedWallet(w);

    // A legacy wallet takes no descriptor.
    std::shared_ptr<CWallet> legacy = MustOpen("legacy", DatabaseKind::SQLite);
    ASSERT_TRUE(legacy);
    // Counted beforehand, to show that the refusal left no manager behind in the legacy wallet.
    const size_t managers = legacy->m_key_managers.size();
    FlatSigningProvider keys;
    LogCapture log;
    EXPECT_EQ(legacy->InstallDescriptorManager(HardenedDescriptor(NewMaster(), 3, 0, keys), keys, "", false), nullptr);
    EXPECT_TRUE(log.Contains("[legacy] Cannot add WalletDescriptor to a non-descriptor wallet\n"));
    EXPECT_EQ(legacy->m_key_managers.size(), managers);
    wallet_test::CloseOpenedWallet(legacy);
}

TEST_F(WalletOpenDescriptors, NewReceiveDestination)
{
    std::shared_ptr<CWallet> full = wallet_test::OpenDescriptorWallet(*m_chain, "full", Path("full"));
    std::shared_ptr<CWallet> blank = wallet_test::OpenDescriptorWallet(*m_chain, "blank", Path("blank"), WALLET_FLAG_BLANK_WALLET);
    struct Case {
        CWallet* wallet;
        OutputType type;
        bool ok;
        std::string error;
    };
    // The full wallet gives out both kinds of address. The blank one has no manager to ask, so its
    // errors name the type that was wanted.
    const Case cases[] = {
        {full.get(), OutputType::BECH32, true, ""},
        {full.get(), OutputType::LEGACY, true, ""},
        {blank.get(), OutputType::MWEB, false, "Error: No mweb addresses available."},
        {blank.get(), OutputType::BECH32, false, "Error: No bech32 addresses available."},
    };
    for (const Case& c : cases) {
        const auto result = c.wallet->NewReceiveDestination(c.type, "pay me");
        EXPECT_EQ(bool(result), c.ok) << FormatOutputType(c.type);
        // Also compared on success, where the expected text is empty, so a result that has both an
        // address and an error would fail.
        EXPECT_EQ(util::ErrorString(result).original, c.error);
        // A refused request has no destination to read, so the address book checks are left out
        // for it.
        if (!c.ok) continue;
        const CTxDestination dest = *result;
        const AddressBookEntry* entry = c.wallet->LookupAddressBook(dest);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->label, "pay me");
        EXPECT_EQ(entry->purpose, "receive");
        EXPECT_TRUE(c.wallet->IsOwnedDestination(dest));
    }
    wallet_test::CloseOpenedWallet(full);
    wallet_test::CloseOpenedWallet(blank);
}

class WalletOpenByName : public WalletOpenFixture, public ::testing::Test
{
protected:
    // Wallet names are looked up below the wallet directory. Pointing it at the temporary
    // directory makes the name made and Path("made") mean the same file.
    WalletOpenByName() { WalletDirGuard::Use(m_dir.path()); }

    // Collects what an opening reports, so that tests can compare wallet, status and error
    // together. The wallet is null when the opening was refused.
    struct Outcome {
        std::shared_ptr<CWallet> wallet;
        DatabaseOpenStatus status{DatabaseOpenStatus::Success};
        bilingual_str error;
        std::vector<bilingual_str> warnings;
    };
    Outcome Load(const std::string& name, const DatabaseOpenOptions& options = {})
    {
        Outcome out;
        out.wallet = OpenWalletByName(*m_chain, g_option_manager, name, std::nullopt, options, out.status, out.error, out.warnings);
        return out;
    }
    Outcome Create(const std::string& name, uint64_t flags, const std::string& passphrase = "")
    {
        DatabaseOpenOptions options;
        // Lets Create fail on a name that already has a wallet instead of loading it; one of the
        // refusals below depends on this.
        options.must_be_new = true;
        options.new_wallet_flags = flags;
        options.new_wallet_passphrase = SecureString(passphrase.begin(), passphrase.end());
        Outcome out;
        out.wallet = CreateNewWallet(*m_chain, g_option_manager, name, std::nullopt, options, out.status, out.error, out.warnings);
        return out;
    }
    static void Unload(std::shared_ptr<CWallet>& wallet)
    {
        // The wallet leaves the list first and the caller's pointer is then moved away, which
        // leaves the caller without a reference. The pointer is taken by reference for that
        // purpose. If the removal fails, the assertion returns before the unloading.
        ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));
        UnloadWallet(std::move(wallet));
    }
};

TEST_F(WalletOpenByName, RefusalsWithTheirTexts)
{
    Outcome made = Create("made", 0);
    ASSERT_TRUE(made.wallet) << made.error.original;
    // Read while the wallet is open, because the text of the corrupt load below contains this
    // path.
    const std::string made_path = made.wallet->WalletDatabaseRef().StorePath();
    Unload(made.wallet);
    {
        // A vital record that cannot be read.
        DatabaseOpenStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> db = wallet_test::LoadDatabase(Path("made"), status, error);
        ASSERT_TRUE(db) << error.original;
        {
            // The batch ends with this scope, before the store is closed.
            WalletBatch batch(*db);
            const CKey key = NewKey();
            const std::string k = wallet_test::Ser(DBKeys::KEY, key.GetPubKey());
            const std::string v = wallet_test::Ser(std::vector<unsigned char>{1, 2, 3}, uint256());
            ASSERT_TRUE(batch.Batch().WriteRecord(RawBytes{k}, RawBytes{v}));
        }
        db->CloseStore();
    }
    // Gives the bad path case a plain file inside a directory, where a name is expected to lead to
    // a wallet.
    fs::create_directories(Path("sub"));
    { std::ofstream(fs::PathToString(Path("sub") / "file")) << "x"; }
    DatabaseOpenOptions must_exist;
    must_exist.must_exist = true;

    struct Case {
        const char* what;
        // Each case brings its own call, as some load, some create and one has to prepare the list
        // of loading names first.
        std::function<Outcome()> run;
        DatabaseOpenStatus status;
        std::string error_start; //!< the whole error unless it ends in "..."
    };
    const std::vector<Case> cases{
        {"load while loading", [&] {
             // Stands in for another load of the same name that is still running.
             WITH_LOCK(g_wallets_being_loaded_mutex, g_wallets_being_loaded.insert("busy"));
             Outcome out = Load("busy");
             // The loading under way keeps its entry.
             EXPECT_EQ(WITH_LOCK(g_wallets_being_loaded_mutex, return g_wallets_being_loaded.count("busy")), 1u);
             // Removed by hand, since the refused load must leave the entry alone; otherwise the
             // check for an empty list at the end would fail.
             WITH_LOCK(g_wallets_being_loaded_mutex, g_wallets_being_loaded.erase("busy"));
             return out;
         }, DatabaseOpenStatus::LoadFailed, "Wallet already being loading."},
        {"load missing", [&] { return Load("missing", must_exist); }, DatabaseOpenStatus::NotFound,
         "Wallet file verification failed. ..."},
        {"load bad path", [&] { return Load("sub/file"); }, DatabaseOpenStatus::BadPath,
         "Wallet file verification failed. Invalid -wallet path 'sub/file'..."},
        {"load corrupt", [&] { return Load("made"); }, DatabaseOpenStatus::LoadFailed,
         "Wallet loading failed. Error loading " + made_path + ": Wallet corrupted"},
        {"create descriptor wallet", [&] { return Create("d", WALLET_FLAG_DESCRIPTORS); }, DatabaseOpenStatus::CreateFailed,
         "Descriptor wallets not supported. "},
        {"create existing", [&] { return Create("made", 0); }, DatabaseOpenStatus::VerifyFailed,
         "Wallet file verification failed. ..."},
        {"create passphrase without private keys", [&] { return Create("nokeys", WALLET_FLAG_DISABLE_PRIVATE_KEYS, "pw"); },
         DatabaseOpenStatus::CreateFailed,
         "Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private keys, so cannot "
         "be used for wallets with private keys disabled."},
    };
    for (const Case& c : cases) {
        Outcome out = c.run();
        EXPECT_FALSE(out.wallet) << c.what;
        EXPECT_EQ(out.status, c.status) << c.what;
        const std::string& start = c.error_start;
        // For a text ending in three dots only the part before them is compared, and the error
        // must be longer than that part. With "Wallet file verification failed. ..." some detail
        // has to follow the blank; an error that stops there fails. Other texts are compared
        // whole.
        if (start.size() > 3 && start.compare(start.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(out.error.original.substr(0, start.size() - 3), start.substr(0, start.size() - 3)) << c.what;
            EXPECT_GT(out.error.original.size(), start.size() - 3) << c.what;
        } else {
            EXPECT_EQ(out.error.original, start) << c.what;
        }
    }
    // After all the refusals neither a loaded wallet nor a name marked as loading may remain, as a
    // leftover name would block later loads of it.
    EXPECT_TRUE(ListLoadedWallets().empty());
    EXPECT_TRUE(WITH_LOCK(g_wallets_being_loaded_mutex, return g_wallets_being_loaded.empty()));
}

TEST_F(WalletOpenByName, CreatedWithPassphraseAndLoadedAgain)
{
    struct Case {
        const char* name;
        uint64_t flags;
        // Whether the wallet is expected to have a seed.
        bool keys;
    };
    // The passphrase is given in both cases. The blank wallet gets its master key and is locked
    // too, although it has no seed to encrypt.
    const Case cases[] = {{"keys", 0, true}, {"blank", WALLET_FLAG_BLANK_WALLET, false}};
    for (const Case& c : cases) {
        Outcome made = Create(c.name, c.flags, "secret");
        ASSERT_TRUE(made.wallet) << made.error.original;
        EXPECT_EQ(made.status, DatabaseOpenStatus::Success);
        EXPECT_TRUE(made.wallet->HasMasterKeys()) << c.name;
        EXPECT_TRUE(made.wallet->IsWalletLocked()) << c.name;
        ASSERT_TRUE(made.wallet->HasLegacyKeyManager());
        EXPECT_EQ(made.wallet->FindLegacyScriptPubKeyMan()->HasHDSeed(), c.keys) << c.name;
        // The list has to hold the same object that was returned, not a second one for the same
        // file.
        EXPECT_EQ(FindLoadedWallet(c.name), made.wallet);
        Unload(made.wallet);

        DatabaseOpenOptions must_exist;
        // Makes sure that the second opening reads the file just written, as it may not create a
        // new wallet under the name.
        must_exist.must_exist = true;
        Outcome loaded = Load(c.name, must_exist);
        ASSERT_TRUE(loaded.wallet) << loaded.error.original;
        EXPECT_EQ(loaded.status, DatabaseOpenStatus::Success);
        // The passphrase is not given when loading, so the wallet comes back locked.
        EXPECT_TRUE(loaded.wallet->IsWalletLocked());
        EXPECT_EQ(FindLoadedWallet(c.name), loaded.wallet);
        Unload(loaded.wallet);
    }
}

// A wallet closed while another holder (a queued notification, a GUI worker) still keeps it opens again once that
// holder lets go, instead of being refused as loaded while its database closes.
TEST_F(WalletOpenByName, OpensAgainOnceAClosedWalletIsReleased)
{
    Outcome made = Create("reopened", 0);
    ASSERT_TRUE(made.wallet) << made.error.original;
    Outcome other = Create("other", 0);
    ASSERT_TRUE(other.wallet) << other.error.original;
    // A second reference, playing the part of the other holder.
    std::shared_ptr<CWallet> holder = made.wallet;
    ASSERT_TRUE(RemoveWallet(made.wallet, std::nullopt));
    // With the wallet off the list and this pointer gone, holder alone keeps it alive.
    made.wallet.reset();
    // A zero timeout only asks for the present state: false means that a closed wallet of this
    // name is still held.
    EXPECT_FALSE(WaitForWalletRelease("reopened", std::chrono::milliseconds{0}));
    EXPECT_TRUE(WaitForWalletRelease("other", std::chrono::milliseconds{0})) << "a loaded wallet is not being released";
    // One letter short of the held name, to show that names are compared whole and not by their
    // beginning.
    EXPECT_TRUE(WaitForWalletRelease("reopene", std::chrono::milliseconds{0}));

    Outcome loaded;
    // The load runs in its own thread because it is expected to block until holder lets go, which
    // this thread does below.
    std::thread opener([&] { loaded = Load("reopened"); });
    const bool waited = WaitUntil([&] { return WalletReleaseWaiters() == 1; });
    // Let go only after the waiter was seen or the wait gave up, so that the release comes while
    // the load is waiting.
    holder.reset();
    // The thread writes loaded, so it is joined before that is read. The result of the wait is
    // checked after the join, since leaving the test with a joinable thread would terminate the
    // program.
    opener.join();
    EXPECT_TRUE(waited) << "the open did not wait for the release";
    ASSERT_TRUE(loaded.wallet) << loaded.error.original;
    EXPECT_EQ(FindLoadedWallet("reopened"), loaded.wallet);
    Unload(loaded.wallet);
    Unload(other.wallet);
}

TEST_F(WalletOpenByName, LoadCallbacksHearOfEveryLoadedWallet)
{
    // Declared before the handler, because the callback refers to it until the handler is
    // destroyed.
    std::vector<std::string> heard;
    std::unique_ptr<interfaces::Handler> handler =
        HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet> wallet) { heard.push_back(wallet->walletName()); });
    Outcome made = Create("one", 0);
    ASSERT_TRUE(made.wallet) << made.error.original;
    // Two creations fail at different points, one on its flags and one on an option while the
    // wallet is built; neither may reach the callback.
    EXPECT_FALSE(Create("two", WALLET_FLAG_DESCRIPTORS).wallet);
    g_option_manager.OverrideOption("-addresstype", "p2pk");
    EXPECT_FALSE(Create("three", 0).wallet);
    EXPECT_EQ(heard, std::vector<std::string>{"one"});
    Unload(made.wallet);
}

// A listener (the GUI's wallet models) asks the loaded wallets about their lock
// state while a further wallet loads: the callbacks run without the wallet
// list's lock, which each wallet's load takes after the wallet's own lock, so
// the lock-order check does not abort.
TEST_F(WalletOpenByName, LoadCallbacksMayAskEveryLoadedWallet)
{
    // Created before the callback is registered, so that only the second wallet is heard.
    Outcome first = Create("first-encrypted", 0, "secret");
    ASSERT_TRUE(first.wallet) << first.error.original;
    ASSERT_TRUE(first.wallet->IsWalletLocked());
    std::vector<std::string> heard;
    std::unique_ptr<interfaces::Handler> handler = HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet> wallet) {
        // Takes the wallet list's lock, and each wallet's lock after it, from inside the callback.
        for (const std::shared_ptr<CWallet>& loaded : ListLoadedWallets()) EXPECT_TRUE(loaded->IsWalletLocked());
        heard.push_back(wallet->walletName());
    });
    Outcome second = Create("second-encrypted", 0, "secret");
    ASSERT_TRUE(second.wallet) << second.error.original;
    EXPECT_EQ(heard, std::vector<std::string>{"second-encrypted"});
    // Ends the callback before the wallets are unloaded, as it refers to a local of this test.
    handler.reset();
    Unload(second.wallet);
    Unload(first.wallet);
}

// A callback released while a load is calling it is released only once the call has ended.
TEST(LoadCallbacks, ReleaseWaitsForACallInProgress)
{
    // The two promises fix the order of the threads: the callback reports that it has begun and
    // then stays inside the call until it is told to go on.
    std::promise<void> entered;
    std::promise<void> go_on;
    std::shared_future<void> go_on_future = go_on.get_future().share();
    std::atomic<bool> returned{false};
    std::unique_ptr<interfaces::Handler> handler = HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet>) {
        entered.set_value();
        go_on_future.wait();
        returned = true;
    });
    // A null wallet is enough, as this callback does not look at its argument.
    std::thread loader([] { NotifyWalletLoaded(nullptr); });
    // The release may start only when the call is certain to be in progress; otherwise there would
    // be nothing for it to wait for.
    entered.get_future().wait();
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        handler.reset();
        released = true;
    });
    // The release waits for the call, or (a fault) has ended while the call still runs.
    ASSERT_TRUE(WaitUntil([&] { return LoadCallbackReleasesWaiting() == 1 || released; }));
    // The callback is still blocked here, so a finished release would have overtaken it.
    EXPECT_FALSE(released);
    go_on.set_value();
    releaser.join();
    // Checked after the releaser is joined but before the loader is. Joining the loader first
    // would make this true in any case and would not show that the release had waited.
    EXPECT_TRUE(returned);
    loader.join();
}

} // namespace
