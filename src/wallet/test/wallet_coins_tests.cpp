// The spendable-coin listing of a descriptor wallet (and, for what it learns of
// solvable scripts, a legacy one) over a wallet file, with
// its records in the states each case needs against a regtest chain and
// mempool: transaction filters and the safe flag, coin-control choices,
// amount and count bounds, coin locks of both kinds, address reuse and the
// listing of change under the destination that funded it.
#include <chain.h>
#include <interfaces/chain.h>
#include <mw/crypto/Random.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/ecc.h>
#include <test/util/rpc_node.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using Status = CWalletTx::TxStatus;

// Checks which coins a wallet offers for spending, under which conditions, and how it groups them
// by destination. Records are mostly not mined or received: Add, AddMwebCoin and File write them
// straight into the wallet in a chosen state, and Collect, ByAddress or a balance call then shows
// what the wallet makes of them. Confirmed records name real blocks of a regtest chain of this
// height, so a record in block h has depth 110 - h + 1. Results are mostly compared as sets of
// output indexes.
constexpr int CHAIN_HEIGHT = 110;

//! A foreign outpoint: no wallet transaction funds it.
COutPoint Foreign(uint8_t tag, uint32_t n = 0) { return COutPoint(uint256(std::vector<unsigned char>(32, tag)), n); }

OutputIndex Out(const CWalletTx& wtx, uint32_t n) { return COutPoint(wtx.GetHash(), n); }

//! The stored state of a record.
struct Record {
    // File copies this into the record as it stands. Nothing checks that the chain or the mempool
    // agrees with it, which is how a test gets a state without producing the events behind it.
    Status status;
    int height; //!< block of a confirmed or conflicted record
    // Only sets the record's own flag; the transaction is not submitted to the node's mempool.
    bool in_mempool;
    // Extra key and value pairs of the record; the safety test uses them for the marks of a
    // replaced and of a replacing transaction.
    mapValue_t values;
};
// The default height 100 gives depth 110 - 100 + 1 = 11.
Record Confirmed(int height = 100) { return {Status::Confirmed, height, false, {}}; }
// The height names the block the record conflicts with, not one that contains it.
Record Conflicted(int height) { return {Status::Conflicted, height, false, {}}; }
Record Unconfirmed(bool in_mempool, mapValue_t values = {}) { return {Status::Unconfirmed, 0, in_mempool, std::move(values)}; }
Record Abandoned() { return {Status::Abandoned, 0, false, {}}; }

class SpendableCoins : public ::testing::Test
{
protected:
    SpendableCoins()
    {
        // Has to come before MakeWallet, which sets up descriptors and with them needs
        // elliptic-curve keys.
        EnsureEccStarted();
        // The wallet gets a raw pointer to this interface, so it is made first and has to outlive
        // the wallet.
        m_chain = interfaces::MakeChainInterface(m_node.node);
        m_wallet = MakeWallet("w", 0);
    }
    ~SpendableCoins() override
    {
        // The store is closed while the wallet still exists, and both are gone before the members,
        // among them the directory holding the file, are destroyed.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    // Names become file names in the shared directory, so wallets made within one test need
    // different ones. The wallet is returned ready to use, with its descriptors set up and its
    // position at the tip.
    std::unique_ptr<CWallet> MakeWallet(const std::string& name, uint64_t flags)
    {
        auto wallet = std::make_unique<CWallet>(m_chain.get(), name,
                                                wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / name));
        // The descriptor flag is added to whatever the caller asks for, and before the script
        // managers are set up. A legacy wallet therefore cannot be made through this helper.
        wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS | flags);
        LOCK(wallet->m_wallet_mutex);
        wallet->SetupDescriptorScriptPubKeyMans();
        // The position is set by hand, without a scan of the chain. Depths are counted from it, so
        // it has to match the height of the harness chain.
        wallet->m_last_block_processed_height = CHAIN_HEIGHT;
        wallet->m_last_block_processed_hash = Active(CHAIN_HEIGHT)->GetBlockHash();
        return wallet;
    }

    CBlockIndex* Active(int height) { return m_node.h.BlockAt(height); }

    //! A new receiving address of the wallet; labelled ones are not change.
    CTxDestination NewDest(const std::string& label = "pay")
    {
        LOCK(m_wallet->m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        EXPECT_TRUE(m_wallet->ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error))
            << error;
        // An empty label writes no address book entry, and it is that missing entry which makes an
        // output to the address count as change.
        if (!label.empty()) {
            WalletBatch batch(m_wallet->WalletDatabaseRef());
            EXPECT_TRUE(m_wallet->SetAddressBookWithBatch(batch, dest, label, "receive"));
        }
        return dest;
    }

    CTxOut Pay(const CTxDestination& dest, CAmount amount) { return CTxOut(amount, ScriptForDestination(dest)); }

    //! Files a transaction with inputs and outputs as a record in the given state.
    const CWalletTx& Add(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs, const Record& r = Confirmed(),
                         uint32_t lock_time = 0, uint32_t sequence = CTxIn::SEQUENCE_FINAL)
    {
        CMutableTransaction mtx;
        // The script is left empty because the record is filed directly and its signatures are not
        // checked. With the default final sequence a lock time has no effect; a test of lock times
        // has to pass a lower one.
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in, CScript(), sequence);
        mtx.vout = outputs;
        mtx.nLockTime = lock_time;
        return File(MakeTransactionRef(std::move(mtx)), std::nullopt, r);
    }

    const CWalletTx& File(const CTransactionRef& tx, std::optional<MWEB::WalletTxInfo> info, const Record& r)
    {
        LOCK(m_wallet->m_wallet_mutex);
        uint256 id;
        // The id given here is a placeholder. The callback fills the record, and the record's own
        // id is taken from it afterwards.
        EXPECT_TRUE(m_wallet->LoadToWallet(uint256{}, [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_mweb_info = info;
            wtx.m_confirm.status = r.status;
            // Unconfirmed and abandoned records belong to no block, so their block fields keep the
            // defaults and the height is ignored.
            if (r.status == Status::Confirmed || r.status == Status::Conflicted) {
                wtx.m_confirm.hashBlock = Active(r.height)->GetBlockHash();
                wtx.m_confirm.block_index = 1;
            }
            wtx.m_in_mempool = r.in_mempool;
            wtx.mapValue = r.values;
            // Taken from the filled record and not from tx: MWEB-only records share the same empty
            // transaction, whose id could not tell two of them apart.
            id = wtx.GetHash();
            return true;
        }));
        // A reference into the wallet's own map, not a copy. Tests hold on to it while they file
        // more records and compare its address with the record pointers of listed coins.
        return m_wallet->mapWallet.at(id);
    }

    //! An MWEB coin received at address index 2 of the wallet, held by the coin state and filed as an MWEB-only record.
    const CWalletTx& AddMwebCoin(uint8_t tag, CAmount amount, bool with_spend_key, const Record& r = Confirmed())
    {
        mw::Coin coin;
        coin.address_index = 2;
        coin.amount = amount;
        // The tag fills the output id, so coins in one wallet need different tags.
        coin.output_id = mw::Hash(std::vector<uint8_t>(32, tag));
        coin.address = StealthAddress(PublicKey(std::vector<uint8_t>(33, 0x02)), PublicKey(std::vector<uint8_t>(33, tag)));
        // Without a spend key the coin is still known and listed by CollectSpendableCoins, but a
        // locked one is missing from the view by address.
        if (with_spend_key) coin.spend_key = mw::RandomSecret();
        // The coin goes into the coin state before its record is filed, so the record does not
        // refer to a coin the wallet has yet to learn of.
        WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->LoadMWEBCoin(coin));
        return File(MakeTransactionRef(CMutableTransaction()), MWEB::WalletTxInfo(coin), r);
    }

    // The defaults set no bound: amounts from 1 up, a sum that ordinary test wallets do not reach,
    // and a count of 0 for no limit.
    std::vector<COutputCoin> Collect(bool only_safe, const CoinSelectionControl* cc = nullptr, CAmount min_amount = 1,
                                     CAmount max_amount = MAX_MONEY, CAmount min_sum = MAX_MONEY, uint64_t max_count = 0)
    {
        // The placeholder coin would show up in the result if the listing appended to the vector
        // instead of replacing its contents.
        std::vector<COutputCoin> coins{COutput{}}; // emptied first
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->CollectSpendableCoins(coins, only_safe, cc, min_amount, max_amount, min_sum, max_count);
        return coins;
    }

    // A set loses order and repeats, so tests that care about the order of the listing read the
    // vector itself.
    static std::set<OutputIndex> Indexes(const std::vector<COutputCoin>& coins)
    {
        std::set<OutputIndex> out;
        for (const COutputCoin& coin : coins) out.insert(coin.GetIndex());
        return out;
    }

    std::map<CTxDestination, std::vector<COutputCoin>> ByAddress()
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->ListCoinsByAddress();
    }

    //! The coin-control view as indexes per destination.
    std::map<CTxDestination, std::set<OutputIndex>> ByAddressIndexes()
    {
        std::map<CTxDestination, std::set<OutputIndex>> listed;
        for (const auto& [dest, coins] : ByAddress()) listed[dest] = Indexes(coins);
        return listed;
    }

    void Lock(const OutputIndex& index) { WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->AddCoinLock(index)); }

    // Members are destroyed in reverse order: the wallet goes before the chain interface it points
    // to, and the directory goes last, after whatever has files in it.
    TempDir m_dir;
    RpcNode m_node{CHAIN_HEIGHT};
    ValidationEventsThread m_events;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<CWallet> m_wallet;
};

TEST_F(SpendableCoins, TransactionStatesAndSafety)
{
    const CTxDestination dest = NewDest();
    // Confirmed wallet outputs that the unconfirmed own spends below draw on.
    const CWalletTx& funding = Add({Foreign(1)}, {Pay(dest, 1000), Pay(dest, 1000), Pay(dest, 1000), Pay(dest, 1000)});
    // Four equal outputs, one for each of the cases below that spend the wallet's own coins, so
    // those cases do not conflict with each other.
    const uint256 fund = funding.GetHash();

    struct Case {
        const char* name;
        std::vector<COutPoint> inputs;
        Record record;
        uint32_t lock_time;
        uint32_t sequence;
        bool listed_unsafe_allowed;
        // Serves twice: as the expected presence when only safe coins are asked for, and as the
        // expected safe flag when the coin is listed at all.
        bool listed_only_safe;
    };
    // The next block is 111, so lock height 10 has passed and 100000 has not. Values from
    // 500000000 up are read as a time, which makes 4000000000 a date far ahead. Sequence 0 makes
    // the lock count; in the last case the final sequence switches it off, so the same 100000 does
    // no harm.
    const Case cases[] = {
        {"confirmed", {Foreign(2)}, Confirmed(100), 0, CTxIn::SEQUENCE_FINAL, true, true},
        {"unconfirmed outside the mempool", {Foreign(3)}, Unconfirmed(false), 0, CTxIn::SEQUENCE_FINAL, false, false},
        {"own spend outside the mempool", {COutPoint(fund, 0)}, Unconfirmed(false), 0, CTxIn::SEQUENCE_FINAL, false, false},
        {"foreign-funded in the mempool", {Foreign(4)}, Unconfirmed(true), 0, CTxIn::SEQUENCE_FINAL, true, false},
        {"own spend in the mempool", {COutPoint(fund, 1)}, Unconfirmed(true), 0, CTxIn::SEQUENCE_FINAL, true, true},
        {"own spend marked replaced", {COutPoint(fund, 2)}, Unconfirmed(true, {{"replaced_by_txid", "ab"}}), 0,
         CTxIn::SEQUENCE_FINAL, true, false},
        {"own spend marked replacement", {COutPoint(fund, 3)}, Unconfirmed(true, {{"replaces_txid", "ab"}}), 0,
         CTxIn::SEQUENCE_FINAL, true, false},
        {"conflicted", {Foreign(5)}, Conflicted(100), 0, CTxIn::SEQUENCE_FINAL, false, false},
        {"abandoned", {Foreign(6)}, Abandoned(), 0, CTxIn::SEQUENCE_FINAL, false, false},
        {"not final for the next block", {Foreign(7)}, Confirmed(100), 100000, 0, false, false},
        {"not final by the clock", {Foreign(8)}, Confirmed(100), 4000000000U, 0, false, false},
        {"lock height passed", {Foreign(9)}, Confirmed(100), 10, 0, true, true},
        {"future lock height, every input final", {Foreign(10)}, Confirmed(100), 100000, CTxIn::SEQUENCE_FINAL, true, true},
    };
    std::map<uint256, const Case*> by_tx;
    // The transactions all pay the same amount to the same address, so their different inputs are
    // what gives them separate ids and separate entries here.
    for (const Case& c : cases) by_tx[Add(c.inputs, {Pay(dest, 500)}, c.record, c.lock_time, c.sequence).GetHash()] = &c;

    // Coinbase outputs: immature at depth 1, mature at depth 106.
    auto coinbase = [&](int height, uint8_t tag) {
        CMutableTransaction mtx;
        // The null outpoint as only input is what makes this a coinbase, and the tag in its script
        // keeps the two ids apart.
        mtx.vin.emplace_back(COutPoint(), CScript() << tag);
        mtx.vout.push_back(Pay(dest, 700));
        return File(MakeTransactionRef(std::move(mtx)), std::nullopt, Confirmed(height)).GetHash();
    };
    // A coinbase has to be more than 100 blocks deep to be spent. Block 110 gives depth 110 - 110
    // + 1 = 1, block 5 gives 110 - 5 + 1 = 106.
    const uint256 immature = coinbase(CHAIN_HEIGHT, 1);
    const uint256 mature = coinbase(5, 2);

    for (const bool only_safe : {false, true}) {
        std::map<uint256, bool> safe_of;
        for (const COutputCoin& coin : Collect(only_safe)) safe_of[coin.GetWalletTx()->GetHash()] = coin.GetOutput().safe;
        for (const auto& [hash, c] : by_tx) {
            // The own spend marked replaced shows the difference: it is listed with its safe flag
            // off when unsafe coins are allowed, and is absent when they are not.
            const bool expected = only_safe ? c->listed_only_safe : c->listed_unsafe_allowed;
            ASSERT_EQ(safe_of.count(hash) > 0, expected) << c->name << (only_safe ? " (only safe)" : "");
            if (expected) {
                EXPECT_EQ(safe_of[hash], c->listed_only_safe) << c->name;
            }
        }
        EXPECT_FALSE(safe_of.count(immature));
        EXPECT_TRUE(safe_of.count(mature));
        // The funding transaction's outputs 0 (spent outside the mempool, still unconfirmed) to 3 are all spent.
        EXPECT_FALSE(safe_of.count(fund));
    }
}

TEST_F(SpendableCoins, CoinControlChoices)
{
    const CTxDestination dest = NewDest();
    // Block 101 gives depth 110 - 101 + 1 = 10, the number the depth cases below are built around.
    const CWalletTx& tx = Add({Foreign(1)}, {Pay(dest, 1000), Pay(dest, 2000), Pay(dest, 3000)}, Confirmed(101));
    const OutputIndex a = Out(tx, 0), b = Out(tx, 1), c = Out(tx, 2);
    // Filed in the same block as the canonical coins, so the depth cases treat both kinds alike.
    const OutputIndex m = AddMwebCoin(0x31, 4000, true, Confirmed(101)).AllOutputs().back().GetIndex();
    const std::set<OutputIndex> all{a, b, c, m};

    struct Case {
        const char* name;
        std::function<void(CoinSelectionControl&)> setup;
        std::set<OutputIndex> expected;
    };
    // Selecting a coin narrows the listing to it unless other inputs are allowed, even while
    // add_inputs keeps its default. With add_inputs off and nothing selected, nothing is listed.
    // Both depth bounds include their own value, so 10 to 10 keeps the coins at depth 10.
    const std::vector<Case> cases = {
        {"defaults", [](CoinSelectionControl&) {}, all},
        {"selected, no other inputs added", [&](CoinSelectionControl& cc) { cc.Select(b); cc.add_inputs = false; }, {b}},
        {"selected, others not allowed", [&](CoinSelectionControl& cc) { cc.Select(b); }, {b}},
        {"selected, others allowed", [&](CoinSelectionControl& cc) { cc.Select(b); cc.allow_other_inputs = true; }, all},
        {"selected MWEB coin only", [&](CoinSelectionControl& cc) { cc.Select(m); cc.add_inputs = false; }, {m}},
        {"no inputs to add, none selected", [&](CoinSelectionControl& cc) { cc.add_inputs = false; }, {}},
        {"MWEB excluded", [](CoinSelectionControl& cc) { cc.exclude_mweb = true; }, {a, b, c}},
        {"canonical excluded", [](CoinSelectionControl& cc) { cc.exclude_canonical = true; }, {m}},
        {"depth 10 within bounds", [](CoinSelectionControl& cc) { cc.min_depth = 10; cc.max_depth = 10; }, all},
        {"minimum depth above", [](CoinSelectionControl& cc) { cc.min_depth = 11; }, {}},
        {"maximum depth below", [](CoinSelectionControl& cc) { cc.max_depth = 9; }, {}},
    };
    for (const Case& k : cases) {
        CoinSelectionControl cc;
        k.setup(cc);
        EXPECT_EQ(Indexes(Collect(false, &cc)), k.expected) << k.name;
    }

    // The canonical coin's fields, and the selection coin made from each kind.
    CoinSelectionControl watch;
    // Allowing watch-only coins also makes the listing assume signatures of maximum size, which
    // the use_max_sig check in the loop relies on.
    watch.allow_watch_only = true;
    for (const COutputCoin& coin : Collect(true, &watch)) {
        if (coin.IsMWEB()) {
            EXPECT_EQ(coin.GetAmount(), 4000);
            // The size in bytes is an estimate for canonical inputs; an MWEB coin enters selection
            // with 0.
            EXPECT_EQ(coin.GetInputCoin().input_bytes, 0);
            EXPECT_TRUE(coin.GetMWEBOutput().address == *coin.GetMWEBOutput().coin.address);
            continue;
        }
        const COutput& out = coin.GetOutput();
        EXPECT_EQ(out.depth, 10);
        EXPECT_TRUE(out.spendable && out.solvable && out.safe && out.use_max_sig);
        EXPECT_GT(out.input_bytes, 0);
        EXPECT_EQ(coin.GetInputCoin().input_bytes, out.input_bytes);
        EXPECT_EQ(coin.GetInputCoin().GetCoinValue(), coin.GetAmount());
    }
    // Equal lower and upper bounds pick out the single coin of 1000. Without a coin control
    // use_max_sig is off, so its estimate may be smaller than the one made for watch-only use but
    // not larger.
    const std::vector<COutputCoin> plain = Collect(true, nullptr, 1000, 1000);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].GetOutput().use_max_sig);
    EXPECT_LE(plain[0].GetOutput().input_bytes, Collect(true, &watch, 1000, 1000)[0].GetOutput().input_bytes);
    // The text holds the transaction id, output number 0 and depth 10. The amount of 1000 base
    // units is 0.00001 coin, printed without trailing zeros.
    EXPECT_EQ(plain[0].GetOutput().ToString(),
              "COutput(" + tx.GetHash().ToHexText() + ", 0, 10) [0.00001]");
}

TEST_F(SpendableCoins, AmountBoundsMinimumSumAndCount)
{
    const CTxDestination dest = NewDest();
    // The amounts rise with the output number, so an expected list of numbers shows directly where
    // a bound ended the listing.
    const CWalletTx& tx = Add({Foreign(1)}, {Pay(dest, 1 * COIN), Pay(dest, 2 * COIN), Pay(dest, 3 * COIN), Pay(dest, 4 * COIN)});
    struct Case {
        const char* name;
        CAmount min_amount, max_amount, min_sum;
        uint64_t max_count;
        std::vector<uint32_t> expected; //!< output numbers, in listing order
    };
    // For a minimum sum of 5 coins the listing takes 1 + 2 = 3, goes on, and stops at 6 with three
    // coins listed. A sum of 6 is met exactly at the same coin. With a lower bound of 3 coins the
    // first two outputs add nothing: 3 is short of 4, so the output of 4 is taken too. In the last
    // case the sum of 3 is reached after two coins, before the count of 3.
    const Case cases[] = {
        {"no bounds", 1, MAX_MONEY, MAX_MONEY, 0, {0, 1, 2, 3}},
        {"amounts between 2 and 3 coins", 2 * COIN, 3 * COIN, MAX_MONEY, 0, {1, 2}},
        {"minimum sum 5 coins", 1, MAX_MONEY, 5 * COIN, 0, {0, 1, 2}},
        {"minimum sum reached exactly", 1, MAX_MONEY, 6 * COIN, 0, {0, 1, 2}},
        {"minimum sum over the wallet", 1, MAX_MONEY, 20 * COIN, 0, {0, 1, 2, 3}},
        {"minimum sum counts listed coins only", 3 * COIN, MAX_MONEY, 4 * COIN, 0, {2, 3}},
        {"maximum count 1", 1, MAX_MONEY, MAX_MONEY, 1, {0}},
        {"maximum count 3", 1, MAX_MONEY, MAX_MONEY, 3, {0, 1, 2}},
        {"count and sum: the first bound ends it", 1, MAX_MONEY, 3 * COIN, 3, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> listed;
        for (const COutputCoin& coin : Collect(true, nullptr, c.min_amount, c.max_amount, c.min_sum, c.max_count)) {
            ASSERT_EQ(coin.GetWalletTx(), &tx);
            // Collected in a vector because the order of the coins is part of the expectation.
            listed.push_back(static_cast<uint32_t>(coin.GetOutput().i));
        }
        EXPECT_EQ(listed, c.expected) << c.name;
    }
}

TEST_F(SpendableCoins, LockedCoinsBothKinds)
{
    const CTxDestination dest = NewDest();
    const CWalletTx& tx = Add({Foreign(1)}, {Pay(dest, 1000), Pay(dest, 2000)});
    const OutputIndex canonical = Out(tx, 1);
    // Two MWEB coins that differ in whether they have a spend key: the listing treats them alike,
    // the view by address does not once they are locked.
    const CWalletTx& keyless_tx = AddMwebCoin(0x41, 3000, false);
    const CWalletTx& keyed_tx = AddMwebCoin(0x42, 4000, true);
    const OutputIndex keyless = keyless_tx.AllOutputs().back().GetIndex();
    const OutputIndex keyed = keyed_tx.AllOutputs().back().GetIndex();
    const std::set<OutputIndex> all{Out(tx, 0), canonical, keyless, keyed};
    EXPECT_EQ(Indexes(Collect(true)), all) << "an MWEB coin without its spend key is listed";

    // Dumped after all records are filed and before the first lock, so a difference later on could
    // only come from the locking.
    const auto records_before = wallet_test::ReadAllRecords(m_wallet->WalletDatabaseRef());
    // The canonical coin is locked twice and the order is mixed, yet the list below has to name it
    // once and in set order.
    for (const OutputIndex& index : {keyed, canonical, keyless, canonical}) Lock(index);
    {
        LOCK(m_wallet->m_wallet_mutex);
        std::vector<OutputIndex> locked{Out(tx, 0)};
        m_wallet->LockedCoinList(locked);
        // Appended after what the vector held, in set order: outpoints before MWEB ids.
        const std::vector<OutputIndex> expected{Out(tx, 0), canonical, keyless, keyed};
        EXPECT_EQ(locked, expected);
        EXPECT_TRUE(m_wallet->IsCoinLocked(keyless));
        EXPECT_FALSE(m_wallet->IsCoinLocked(Out(tx, 0)));
    }
    EXPECT_EQ(wallet_test::ReadAllRecords(m_wallet->WalletDatabaseRef()), records_before) << "locks are never stored";
    // Even with unsafe coins allowed a locked coin stays out, so only the one output that was not
    // locked is left.
    EXPECT_EQ(Indexes(Collect(false)), std::set<OutputIndex>{Out(tx, 0)});

    // The coin-control view still shows the locked canonical coin and the locked MWEB coin that has its key.
    const auto by_address = ByAddress();
    // The pointers refer to coins inside by_address, which therefore has to stay alive and
    // unchanged while they are used.
    std::map<OutputIndex, const COutputCoin*> shown;
    for (const auto& [d, coins] : by_address) {
        for (const COutputCoin& coin : coins) shown[coin.GetIndex()] = &coin;
    }
    // The unlocked output, the locked canonical one and the locked MWEB coin with its key; the
    // coin without a key is the one missing.
    EXPECT_EQ(shown.size(), 3u);
    ASSERT_TRUE(shown.count(Out(tx, 0)));
    EXPECT_TRUE(shown.at(Out(tx, 0))->GetOutput().safe);
    ASSERT_TRUE(shown.count(canonical));
    const COutput& locked_out = shown.at(canonical)->GetOutput();
    EXPECT_TRUE(locked_out.spendable && locked_out.solvable);
    // A locked coin is shown with its safe flag off although its record is confirmed, so in this
    // view the flag does not speak of the transaction's state alone.
    EXPECT_FALSE(locked_out.safe || locked_out.use_max_sig);
    EXPECT_GT(locked_out.input_bytes, 0);
    EXPECT_EQ(locked_out.depth, CHAIN_HEIGHT - 100 + 1);
    EXPECT_FALSE(shown.count(keyless));
    ASSERT_TRUE(shown.count(keyed));
    EXPECT_EQ(shown.at(keyed)->GetAmount(), 4000);
    // Only the two canonical outputs belong to this destination; the MWEB coin is listed under an
    // address of its own.
    EXPECT_EQ(by_address.at(dest).size(), 2u);

    // A lock on an output number the transaction lacks, or on an unknown coin, is left out.
    const auto indexes_before = ByAddressIndexes();
    // The transaction has only outputs 0 and 1, so number 7 points past its end and the view has
    // to check the number before reading the output.
    Lock(Out(tx, 7));
    Lock(mw::Hash(std::vector<uint8_t>(32, 0x49)));
    EXPECT_EQ(ByAddressIndexes(), indexes_before);

    LOCK(m_wallet->m_wallet_mutex);
    m_wallet->ReleaseCoinLock(keyless);
    // Releasing a coin that is no longer locked has to be harmless.
    m_wallet->ReleaseCoinLock(keyless);
    EXPECT_FALSE(m_wallet->IsCoinLocked(keyless));
    std::vector<COutputCoin> coins;
    m_wallet->CollectSpendableCoins(coins, true, nullptr);
    // Only the lock of the keyless coin was released, so the canonical coin and the MWEB coin with
    // its key are still left out.
    EXPECT_EQ(Indexes(coins), (std::set<OutputIndex>{Out(tx, 0), keyless}));
    m_wallet->ReleaseAllCoinLocks();
    std::vector<OutputIndex> none;
    m_wallet->LockedCoinList(none);
    EXPECT_TRUE(none.empty());
    m_wallet->CollectSpendableCoins(coins, true, nullptr);
    EXPECT_EQ(Indexes(coins), all);
}

TEST_F(SpendableCoins, AvoidReuse)
{
    for (const bool avoid_reuse_flag : {false, true}) {
        // The previous wallet's store is closed before the wallet is replaced; the new one gets
        // another name and so another file.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet = MakeWallet(avoid_reuse_flag ? "reuse" : "plain", avoid_reuse_flag ? uint64_t{WALLET_FLAG_AVOID_REUSE} : 0);
        const CTxDestination used = NewDest();
        const CTxDestination fresh = NewDest();
        const CWalletTx& tx = Add({Foreign(1)}, {Pay(used, 1000), Pay(fresh, 2000)});
        {
            LOCK(m_wallet->m_wallet_mutex);
            WalletBatch batch(m_wallet->WalletDatabaseRef());
            std::set<CTxDestination> marked;
            // Marks the destination of output 0 as used. The set receives the destinations
            // affected, here exactly one.
            m_wallet->SetAddressUsedState(batch, tx.GetHash(), 0, true, marked);
            ASSERT_EQ(marked.size(), 1u);
        }
        CoinSelectionControl avoid;
        avoid.avoid_reuse = true;
        // A coin control left at its defaults does not avoid reuse, which is different from
        // passing none at all.
        const CoinSelectionControl allow;
        const std::set<OutputIndex> both{Out(tx, 0), Out(tx, 1)};
        const std::set<OutputIndex> fresh_only{Out(tx, 1)};
        // With the wallet flag set, no coin control and one that avoids reuse both leave out the
        // used address, while a default one lists it. Without the flag the three calls list both
        // coins, so the request alone has no effect.
        EXPECT_EQ(Indexes(Collect(true)), avoid_reuse_flag ? fresh_only : both) << avoid_reuse_flag;
        EXPECT_EQ(Indexes(Collect(true, &avoid)), avoid_reuse_flag ? fresh_only : both) << avoid_reuse_flag;
        EXPECT_EQ(Indexes(Collect(true, &allow)), both) << avoid_reuse_flag;
    }
}

TEST_F(SpendableCoins, ChangeListedUnderFundingDestination)
{
    const CTxDestination funded = NewDest("salary");
    // The unlabelled destinations are the change addresses. The walk back goes through outputs
    // paid to them and ends at one with a label.
    const CTxDestination change1 = NewDest("");
    const CTxDestination change2 = NewDest("");
    const CTxDestination change3 = NewDest("");
    const CTxDestination orphan_change = NewDest("");
    const CTxDestination other = NewDest("savings");
    const CTxDestination foreign = WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x77)));

    const CWalletTx& income = Add({Foreign(1)}, {Pay(funded, 10 * COIN), Pay(funded, COIN)}, Confirmed(90));
    // Two hops of change: funded -> change1 -> change2.
    const CWalletTx& spend1 = Add({COutPoint(income.GetHash(), 0)}, {Pay(foreign, 3 * COIN), Pay(change1, 6 * COIN)}, Confirmed(95));
    // Output 0 is followed through its first input to change1, and from there through the first
    // input of spend1 to output 0 of income, whose destination has a label. Output 1 is spent
    // again below, so it appears only in the direct checks at the end.
    const CWalletTx& spend2 = Add({COutPoint(spend1.GetHash(), 1)}, {Pay(change2, 5 * COIN), Pay(change3, COIN / 2)}, Confirmed(96));
    // Change whose first input is not the wallet's: listed under its own destination, although its second input is.
    const CWalletTx& orphan = Add({Foreign(2), COutPoint(income.GetHash(), 1)}, {Pay(orphan_change, 2 * COIN)}, Confirmed(97));
    // A labelled output funded by change: its own destination.
    const CWalletTx& labelled = Add({COutPoint(spend2.GetHash(), 1)}, {Pay(other, COIN / 4)}, Confirmed(98));

    // Change paid by spending a foreign output recorded in the wallet: the walk stops at the unowned output.
    const CTxDestination change4 = NewDest("");
    // Output 0 of spend1 pays a foreign destination. The wallet has that transaction on record but
    // does not own the output, so change4 is listed under itself.
    const CWalletTx& via_foreign = Add({COutPoint(spend1.GetHash(), 0)}, {Pay(change4, COIN)}, Confirmed(99));

    // Both outputs of income are spent, so the funded destination appears only through the change
    // that goes back to it. The other spent outputs are missing for the same reason.
    const std::map<CTxDestination, std::set<OutputIndex>> expected{
        {funded, {Out(spend2, 0)}},
        {change4, {Out(via_foreign, 0)}},
        {orphan_change, {Out(orphan, 0)}},
        {other, {Out(labelled, 0)}},
    };
    EXPECT_EQ(ByAddressIndexes(), expected);
    // A locked change coin is shown under the same destination.
    Lock(Out(spend2, 0));
    EXPECT_EQ(ByAddressIndexes(), expected);
    // The lock leaves the grouping alone and shows only in the safe flag.
    EXPECT_FALSE(ByAddress().at(funded).at(0).GetOutput().safe);

    // The walk back itself, for spent change too.
    LOCK(m_wallet->m_wallet_mutex);
    // Output 1 of spend2 is already spent by the labelled payment, and the walk still leads from
    // it to the income. A spent output is no obstacle, because the walk follows records and not
    // listed coins.
    EXPECT_TRUE(m_wallet->NonChangeParentOutput(*spend2.tx, Out(spend2, 1)).GetIndex() == Out(income, 0));
    EXPECT_TRUE(m_wallet->NonChangeParentOutput(*spend1.tx, Out(spend1, 1)).GetIndex() == Out(income, 0));
    // For an output whose walk cannot leave its own transaction, the answer is that output itself.
    EXPECT_TRUE(m_wallet->NonChangeParentOutput(*orphan.tx, Out(orphan, 0)).GetIndex() == Out(orphan, 0));
    EXPECT_TRUE(m_wallet->NonChangeParentOutput(*labelled.tx, Out(labelled, 0)).GetIndex() == Out(labelled, 0));
}

} // namespace

// On a wallet of confirmed coins the available balance is the trusted balance
// at depth 1; coins that are not safe count in neither, locked ones only in
// the trusted balance.
TEST_F(SpendableCoins, AvailableBalanceOfConfirmedCoins)
{
    const CTxDestination dest = NewDest();
    const CWalletTx& tx = Add({Foreign(1)}, {Pay(dest, 1000), Pay(dest, 2000)});
    AddMwebCoin(0x51, 4000, true);
    Add({Foreign(2)}, {Pay(dest, 8000)}, Unconfirmed(true)); // foreign-funded, in the mempool: pending, not safe
    // 1000 + 2000 + 4000 = 7000; the pending 8000 is left out of both figures.
    EXPECT_EQ(m_wallet->AvailableBalance(), 7000);
    EXPECT_EQ(m_wallet->ComputeBalances(1, false).trusted, m_wallet->AvailableBalance());

    Lock(Out(tx, 1));
    // Locking the coin of 2000 takes it out of the available balance, 7000 - 2000 = 5000, while
    // the trusted balance stays at 7000.
    EXPECT_EQ(m_wallet->AvailableBalance(), 5000);
    EXPECT_EQ(m_wallet->ComputeBalances(1, false).trusted, 7000);

    CoinSelectionControl only_mweb;
    only_mweb.Select(AddMwebCoin(0x52, 16000, true).AllOutputs().back().GetIndex());
    // Limits the sum to the selected coin, so the earlier MWEB coin of 4000 and the unlocked
    // canonical one do not count.
    only_mweb.add_inputs = false;
    EXPECT_EQ(m_wallet->AvailableBalance(&only_mweb), 16000);
}

// A sum of listed coins beyond the money range is refused, not wrapped.
TEST_F(SpendableCoins, AvailableBalanceOutOfRange)
{
    const CTxDestination dest = NewDest();
    // Each output is within the money range by itself; only their sum exceeds it, by 1.
    Add({Foreign(1)}, {Pay(dest, MAX_MONEY), Pay(dest, 1)});
    try {
        m_wallet->AvailableBalance();
        // Reached only if the call returns. It records a failure without throwing, so the handler
        // below does not take it for the expected error.
        ADD_FAILURE() << "no range error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AvailableBalance: value out of range");
    }
}

// A legacy wallet's watched coin is solvable exactly while the wallet knows
// its public key, and its size estimate follows the kind of signature the
// listing asks for, however often it is listed in between.
TEST_F(SpendableCoins, LegacyCoinSolvabilityFollowsTheKnownKeys)
{
    // The fixture's wallet is set aside so that Add and Collect, which go through m_wallet, work
    // on the legacy wallet. It is put back at the end for the destructor.
    std::unique_ptr<CWallet> descriptor_wallet = std::move(m_wallet);
    m_wallet = std::make_unique<CWallet>(m_chain.get(), "legacy", wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "legacy"));
    LegacyScriptPubKeyMan* spkm;
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->CreateLegacyScriptPubKeyMan();
        spkm = m_wallet->FindLegacyScriptPubKeyMan();
        // MakeWallet is not used here, so the position at the tip has to be set by hand as it
        // does.
        m_wallet->m_last_block_processed_height = CHAIN_HEIGHT;
        m_wallet->m_last_block_processed_hash = Active(CHAIN_HEIGHT)->GetBlockHash();
    }
    ASSERT_NE(spkm, nullptr);
    CKey key;
    key.GenerateFresh(true);
    const CPubKey pubkey = key.GetPubKey();
    // This script holds only the hash of the public key. Watching it lets the wallet recognise the
    // coin, but an input for it cannot be sized until the key itself is known.
    const CScript p2pkh = ScriptForDestination(PKHash(pubkey));
    ASSERT_TRUE(spkm->AddWatchScript(p2pkh, 1));
    const CWalletTx& wtx = Add({Foreign(1)}, {CTxOut(5000, p2pkh)});
    const CTxOut& txout = wtx.tx->vout[0];

    // The lambda below captures this by reference, so the last step can switch watch-only coins
    // off for the listing that follows it.
    CoinSelectionControl cc;
    cc.allow_watch_only = true;
    const auto listed = [&]() -> COutput {
        const std::vector<COutputCoin> coins = Collect(false, &cc);
        if (coins.size() != 1) {
            // An ASSERT cannot be used in a lambda that returns a value, so a wrong count is
            // recorded as a failure and a default output is returned.
            ADD_FAILURE() << coins.size() << " coins";
            return COutput{};
        }
        return coins.front().GetOutput();
    };
    // Computes the expected size from the wallet's present keys at the moment of the call, so an
    // estimate remembered from before a key change would not match.
    const auto size_of = [&](bool max_sig) { return WITH_LOCK(m_wallet->m_wallet_mutex, return CalculateMaximumSignedInputSize(txout, *m_wallet, max_sig)); };

    struct Step {
        const char* name;
        std::function<void()> change;
        bool solvable;
        bool spendable;
        bool max_sig;
    };
    // The steps build on each other. Dropping the raw key script takes the public key away but
    // leaves the watched script, so the coin is still listed, though no longer solvable. Once the
    // private key is in, the coin is the wallet's own and stays listed when watch-only coins are
    // no longer allowed, now with the smaller signature assumed.
    const std::vector<Step> steps{
        {"watched, no public key", [] {}, false, false, true},
        {"public key imported", [&] { ASSERT_TRUE(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->ImportPublicKeys({pubkey.GetID()}, {{pubkey.GetID(), pubkey}}, {}, false, false, 1))); }, true, true, true},
        {"listed again", [] {}, true, true, true},
        {"public key dropped", [&] { ASSERT_TRUE(spkm->DropWatchOnlyScript(RawPubKeyScript(pubkey))); }, false, false, true},
        {"private key added", [&] { ASSERT_TRUE(spkm->AddKey(key)); }, true, true, true},
        {"listed without watch-only", [&] { cc.allow_watch_only = false; }, true, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const COutput out = listed();
        EXPECT_EQ(out.solvable, step.solvable);
        EXPECT_EQ(out.spendable, step.spendable);
        // An output that cannot be solved has no size estimate and carries -1 in its place.
        EXPECT_EQ(out.input_bytes, step.spendable ? size_of(step.max_sig) : -1);
        if (step.spendable) {
            EXPECT_GT(out.input_bytes, 0);
        }
    }

    // The destructor closes only the wallet in m_wallet, so the legacy store is closed here before
    // the descriptor wallet takes its place again.
    m_wallet->WalletDatabaseRef().CloseStore();
    m_wallet = std::move(descriptor_wallet);
}
