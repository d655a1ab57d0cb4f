// The wallet interface over a legacy wallet on a regtest chain: what its
// operations forward to, the rows it builds for transactions, outputs,
// balances and the address book, and its answers before any block was processed.
#include <wallet/test/wallet_chain_fixture.h>

#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/wallet_db.h>
#include <tinyformat.h>
#include <wallet/coincontrol.h>
#include <wallet/loadedwallets.h>
#include <wallet/reservedestination.h>
#include <wallet/fees.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/stub_chain.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

// The confirmed_height that a record without a block is expected to report: the largest int, so it
// compares above any real height. The pooled spend in TransparentRows and the abandoned record in
// StatusFlagsAndMaturity both report it.
constexpr int NO_BLOCK = std::numeric_limits<int>::max();

// Makes a well-formed address from two fresh secrets: B is the public key of the first, and the
// other half is B multiplied by the second. The secrets are thrown away and each call gives
// another address, so a test has to compare against the value it kept.
StealthAddress SomeStealthAddress()
{
    const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
}

// Has the shape of a witness program: a version opcode, here 9, followed by one 32-byte push.
// TransparentRows puts it between two ordinary outputs to see that the row builder leaves it out.
CScript PegInScript() { return CScript() << OP_9 << std::vector<unsigned char>(32, 0x55); }

// Builds a transaction whose inputs carry no signatures and may name outputs that exist nowhere.
// That is enough for records put straight into a wallet with Load or LoadToWallet; transactions
// meant for the pool come from Fund and SpendOwn instead.
CTransactionRef Tx(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs)
{
    CMutableTransaction mtx;
    for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
    mtx.vout = outputs;
    return MakeTransactionRef(std::move(mtx));
}

// Adds a handle over the same wallet that the fixture's helpers work on. Tests arrange state
// through W(), Load, Mine and AcceptToPool, then read it back through I(), so a difference between
// the two views shows up as a failed expectation.
class WalletInterface : public WalletChainFixture
{
protected:
    // Runs after the base constructor, which has to have set m_wallet by then, because the raw
    // pointer is taken from it here.
    WalletInterface()
    {
        // The fixture owns the wallet; the handle shares it without taking it over.
        m_shared = std::shared_ptr<CWallet>(m_wallet.get(), [](CWallet*) {});
        m_iface = interfaces::MakeWalletHandle(m_shared);
    }
    // Lets the handle go before the base class destroys the wallet behind it. A test may have
    // reset the handle already, as SignalHandlers does; resetting an empty pointer does nothing.
    ~WalletInterface() override { m_iface.reset(); }

    interfaces::Wallet& I() { return *m_iface; }

    // Counts references but frees nothing, because its deleter is empty. Copies of it, such as the
    // one UnloadFromList puts in the list of loaded wallets, must therefore be gone before
    // m_wallet is destroyed.
    std::shared_ptr<CWallet> m_shared;
    // Null once a test has reset it, after which I() must not be called.
    std::unique_ptr<interfaces::Wallet> m_iface;
};

// A null wallet gives a null handle instead of a handle around nothing, so a caller can test the
// returned pointer alone.
TEST(WalletInterfaceHandle, EmptyPointerGivesNoHandle)
{
    EXPECT_EQ(interfaces::MakeWalletHandle(nullptr), nullptr);
}

// Stores two labelled entries through the handle, plants one unlabelled entry behind its back, and
// then compares lookup, listing and erasure. The unlabelled entry stands for change: it is in the
// map, yet lookup and listing both have to treat it as absent.
TEST_F(WalletInterface, AddressBook)
{
    const CTxDestination labelled = Dest(OwnScript());
    const CTxDestination foreign = Dest(ForeignScript());
    const CTxDestination change_only = Dest(OwnScript());
    // Indexing the map creates a default entry with no label set, which is what makes the address
    // count as change. It goes in directly because storeAddressBookEntry would give it a label.
    WITH_LOCK(W().m_wallet_mutex, W().m_address_book[change_only]);

    std::vector<std::pair<CTxDestination, std::string>> notified;
    {
        // The connection lasts as long as the handler object, so the enclosing block decides which
        // stores are seen: the two inside it are recorded, the relabelling after it is not.
        auto handler = I().handleAddressBookChanged(
            [&](const CTxDestination& dest, const std::string& label, bool, const std::string&, ChangeType) {
                notified.emplace_back(dest, label);
            });
        ASSERT_TRUE(I().storeAddressBookEntry(labelled, "mine", "receive"));
        ASSERT_TRUE(I().storeAddressBookEntry(foreign, "theirs", "send"));
    }
    // Overwrites the label of an entry that already exists. The notification count stays at 2
    // because the handler is gone, and the table below expects the new label.
    ASSERT_TRUE(I().storeAddressBookEntry(foreign, "after handler", "send"));
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0], std::make_pair(labelled, std::string("mine")));

    struct Case {
        CTxDestination dest;
        bool found;
        std::string label;
        isminetype ownership;
        std::string purpose;
    };
    const Case cases[] = {
        {labelled, true, "mine", OWN_SPENDABLE, "receive"},
        {foreign, true, "after handler", OWN_NONE, "send"},
        {change_only, false, "", OWN_NONE, ""},
        {Dest(ForeignScript()), false, "", OWN_NONE, ""},
    };
    // The outputs start with values that no found row expects, OWN_USED among them, so a lookup
    // that fails has to leave them as they were. For change_only the call returns false and the
    // label still reads "untouched", although the map has an entry for it.
    for (const Case& c : cases) {
        std::string label = "untouched";
        isminetype ownership = OWN_USED;
        std::string purpose = "untouched";
        EXPECT_EQ(I().findAddressBookEntry(c.dest, &label, &ownership, &purpose), c.found);
        // With every output omitted it still answers.
        EXPECT_EQ(I().findAddressBookEntry(c.dest, nullptr, nullptr, nullptr), c.found);
        EXPECT_EQ(label, c.found ? c.label : "untouched");
        EXPECT_EQ(ownership, c.found ? c.ownership : OWN_USED);
        EXPECT_EQ(purpose, c.found ? c.purpose : "untouched");
    }

    // The list skips change entries and follows the address book's order.
    const std::vector<interfaces::WalletAddress> rows = I().listAddressBook();
    ASSERT_EQ(rows.size(), 2u);
    // Which of the two destinations comes first depends on freshly made keys, so the test checks
    // the sort order here and identifies the rows by destination below. The strict comparison also
    // rules out a duplicate.
    EXPECT_TRUE(rows[0].dest < rows[1].dest);
    for (const interfaces::WalletAddress& row : rows) {
        EXPECT_NE(row.dest, change_only);
        EXPECT_EQ(row.ownership, row.dest == labelled ? OWN_SPENDABLE : OWN_NONE);
    }

    EXPECT_TRUE(I().eraseAddressBookEntry(foreign));
    EXPECT_FALSE(I().findAddressBookEntry(foreign, nullptr, nullptr, nullptr));
    // From two rows to one; the change entry was not among them before and does not appear now.
    EXPECT_EQ(I().listAddressBook().size(), 1u);
}

// Compares a wallet that has no key manager with the fixture's wallet, then follows reserved keys
// out of the pool and back into it.
TEST_F(WalletInterface, ReceiveDestinations)
{
    CTxDestination dest;
    {
        // A wallet without a key manager: no address, no reservation.
        auto bare = std::make_shared<CWallet>(m_chain.get(), "bare", MakeDummyWalletDatabase());
        auto handle = interfaces::MakeWalletHandle(bare);
        EXPECT_FALSE(handle->requestNewDestination(OutputType::BECH32, "early", dest));
        EXPECT_EQ(handle->reserveBech32Destination(dest), nullptr);
        EXPECT_FALSE(handle->canProvideAddresses());
        // With no manager to say otherwise, the question about all managers is answered true,
        // while the questions that need at least one manager to agree are answered false.
        EXPECT_TRUE(handle->allManagersHD());
        EXPECT_FALSE(handle->usesLegacyKeys());
        EXPECT_FALSE(handle->hasWatchOnlyScripts());
        EXPECT_FALSE(handle->balanceSummary().has_watch_only);
        StealthAddress address;
        EXPECT_FALSE(handle->mwebAddressIndexOne(address));
    }
    EXPECT_TRUE(I().canProvideAddresses());

    // Handing out an address also writes its address book entry. The lookup that follows finds the
    // label passed here together with the purpose "receive", which the caller did not supply.
    ASSERT_TRUE(I().requestNewDestination(OutputType::BECH32, "pay me", dest));
    std::string label, purpose;
    isminetype ownership = OWN_NONE;
    ASSERT_TRUE(I().findAddressBookEntry(dest, &label, &ownership, &purpose));
    EXPECT_EQ(label, "pay me");
    EXPECT_EQ(purpose, "receive");
    EXPECT_EQ(ownership, OWN_SPENDABLE);

    CTxDestination reserved;
    std::shared_ptr<ReserveDestination> reservation = I().reserveBech32Destination(reserved);
    ASSERT_NE(reservation, nullptr);
    // The address given out above has left the pool, so the reservation has to draw another key.
    EXPECT_NE(reserved, dest);
    EXPECT_TRUE(I().isSpendableDestination(reserved));
    // The held reservation keeps its key from the next one; a dropped one gives it back.
    CTxDestination second;
    std::shared_ptr<ReserveDestination> other = I().reserveBech32Destination(second);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(second, reserved);
    // Returns the first key while `other` still holds the second, so the next reservation gets the
    // first address again instead of a new one.
    reservation.reset();
    CTxDestination again;
    // The reservation returned here is a temporary that dies at the end of this statement. Only
    // the address it wrote to `again` is kept for the comparison.
    ASSERT_NE(I().reserveBech32Destination(again), nullptr);
    EXPECT_EQ(again, reserved);
}

// Values are stored per destination and key, and the prefix query collects them across
// destinations: "rr1" of one and "rr2" of the other match "rr", while "other" does not.
TEST_F(WalletInterface, DestinationValues)
{
    const CTxDestination a = Dest(OwnScript());
    const CTxDestination b = Dest(ForeignScript());
    // The empty destination is refused, and the query on the next line shows that nothing was
    // stored for it.
    EXPECT_FALSE(I().storeDestinationValue(CNoDestination(), "rr1", "nothing"));
    EXPECT_TRUE(I().destinationValuesWithPrefix("rr").empty());
    EXPECT_TRUE(I().storeDestinationValue(a, "rr1", "first"));
    EXPECT_TRUE(I().storeDestinationValue(b, "rr2", "second"));
    EXPECT_TRUE(I().storeDestinationValue(b, "other", "skipped"));
    std::vector<std::string> values = I().destinationValuesWithPrefix("rr");
    // The order of the results is not part of what is tested, and the destinations come from fresh
    // keys, so the values are sorted before they are compared.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(I().eraseDestinationValue(a, "rr1"));
    // The first erase removed the value, so a repeat has nothing to erase and reports false.
    EXPECT_FALSE(I().eraseDestinationValue(a, "rr1"));
    EXPECT_EQ(I().destinationValuesWithPrefix("rr"), std::vector<std::string>{"second"});
    // The values were written: a fresh read of the wallet's entry holds them.
    LOCK(W().m_wallet_mutex);
    EXPECT_TRUE(W().FindDestData(b, "rr2"));
    EXPECT_FALSE(W().FindDestData(a, "rr1"));
}

// One index type names both kinds of output, a transparent outpoint and an MWEB output id, and the
// lock calls have to treat them alike. Releasing one lock must leave the other in place.
TEST_F(WalletInterface, CoinLocks)
{
    const OutputIndex outpoint = COutPoint(uint256::ONE, 3);
    const OutputIndex mweb_id = mw::Hash(std::vector<uint8_t>(32, 0x07));
    for (const OutputIndex& index : {outpoint, mweb_id}) {
        EXPECT_FALSE(I().isOutputLocked(index));
        I().lockOutput(index);
        EXPECT_TRUE(I().isOutputLocked(index));
        // Asks the wallet itself, so a handle that kept locks of its own would not pass.
        EXPECT_TRUE(WITH_LOCK(W().m_wallet_mutex, return W().IsCoinLocked(index)));
    }
    std::vector<OutputIndex> locked;
    I().listLockedOutputs(locked);
    // Every outpoint sorts before every MWEB output id.
    EXPECT_EQ(locked, (std::vector<OutputIndex>{outpoint, mweb_id}));
    I().unlockOutput(outpoint);
    EXPECT_FALSE(I().isOutputLocked(outpoint));
    EXPECT_TRUE(I().isOutputLocked(mweb_id));
}

// Checks that the balance figures match known payments, then that the trying variant gives up
// without waiting when the wallet lock is taken.
TEST_F(WalletInterface, BalancesForwardAndTryLock)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    // Each payment has an own part and a watched part, so the ordinary and the watch-only sums can
    // be told apart: 600000 and 400000 confirmed here, 250000 and 150000 from the pooled payment
    // below.
    const CTransactionRef confirmed = Fund({{600000, own}, {400000, watched}});
    Load(confirmed, Mine({confirmed}));
    const CTransactionRef pooled = Fund({{250000, own}, {150000, watched}});
    // An unconfirmed payment from outside that is both in the pool and in the wallet is the source
    // of the pending sums. It adds nothing to the trusted ones.
    AcceptToPool(pooled);
    Load(pooled);

    const interfaces::WalletBalances b = I().balanceSummary();
    EXPECT_EQ(b.trusted, 600000);
    EXPECT_EQ(b.pending, 250000);
    EXPECT_EQ(b.immature, 0);
    EXPECT_TRUE(b.has_watch_only);
    EXPECT_EQ(b.watch_trusted, 400000);
    EXPECT_EQ(b.watch_pending, 150000);
    EXPECT_EQ(I().trustedBalance(), 600000);
    EXPECT_TRUE(I().hasWatchOnlyScripts());
    // A default control sets no limits on the coins, so the handle's figure has to equal the
    // wallet's own available balance.
    EXPECT_EQ(I().spendableBalance(CoinSelectionControl()), W().AvailableBalance(nullptr));

    interfaces::WalletBalances tried;
    uint256 hash;
    ASSERT_TRUE(I().tryBalanceSummary(tried, hash));
    // The hash names the block that the balances were computed against, which lets a caller notice
    // that they are out of date.
    EXPECT_EQ(hash, m_node.h.Tip()->GetBlockHash());
    EXPECT_EQ(tried.trusted, 600000);
    EXPECT_EQ(tried.watch_pending, 150000);

    // While another thread holds the wallet lock the try gives up at once and changes nothing.
    std::promise<void> held;
    // The two promises fix the order of events: `held` says that the other thread owns the lock,
    // and `release` lets it finish. Without the wait on `held`, the try could run first and
    // succeed.
    std::promise<void> release;
    std::thread holder([&] {
        LOCK(W().m_wallet_mutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    interfaces::WalletBalances untouched;
    // Recognisable values, so that a failed try which had written either output would be seen.
    untouched.trusted = -7;
    uint256 hash_untouched = uint256::ONE;
    // These checks are EXPECT, not ASSERT, because the thread still has to be released and joined.
    // An early return would destroy a joinable std::thread, which ends the program.
    EXPECT_FALSE(I().tryBalanceSummary(untouched, hash_untouched));
    EXPECT_EQ(untouched.trusted, -7);
    EXPECT_EQ(hash_untouched, uint256::ONE);
    release.set_value();
    holder.join();
}

// Rows of an incoming payment, of the wallet's own spend and of a transaction with a peg-in output.
TEST_F(WalletInterface, TransparentRows)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    const CScript foreign = ForeignScript();
    // One output of each kind of ownership: spendable, foreign and watched. The wallet's spend
    // below uses the first, leaving the watched one unspent.
    const CTransactionRef funding = Fund({{50000, own}, {3000, foreign}, {700, watched}});
    const CBlockIndex* block = Mine({funding});
    Load(funding, block);
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{20000, foreign}, {29000, own}});
    AcceptToPool(spend);
    {
        LOCK(W().m_wallet_mutex);
        // Written into the stored record, so the value map in the row has to come from the
        // wallet's entry and not from the transaction.
        W().mapWallet.at(funding->GetHash()).mapValue["comment"] = "hello";
    }
    Load(spend);
    // Takes the funding from depth 1 to depth 3. The blocks do not include the pooled spend, which
    // therefore remains unconfirmed for the second half of the test.
    MineEmpty(2);

    interfaces::WalletTxStatus status;
    // Starts with an entry that the call has to remove: the form is replaced, not appended to, and
    // this record has none.
    interfaces::WalletOrderForm form{{"old", "entry"}};
    bool in_mempool = false;
    int block_count = -5;

    const interfaces::WalletTx in = I().transactionDetails(funding->GetHash(), status, form, in_mempool, block_count);
    EXPECT_EQ(in.transaction, funding);
    EXPECT_EQ(in.txid, funding->GetHash());
    // 50000 spendable plus 700 watched; the 3000 paid to the foreign script is left out.
    EXPECT_EQ(in.credit, 50700);
    EXPECT_EQ(in.debit, 0);
    // The fee is the wallet's own cost. None of the inputs is the wallet's, so there is no debit
    // and hence no fee to report.
    EXPECT_EQ(in.fee, 0);
    EXPECT_EQ(in.value_map.at("comment"), "hello");
    EXPECT_EQ(in.output_ownership, (std::vector<isminetype>{OWN_SPENDABLE, OWN_NONE, OWN_WATCH_ONLY}));
    EXPECT_EQ(in.output_address_ownership, in.output_ownership);
    ASSERT_EQ(in.outputs.size(), 3u);
    EXPECT_EQ(in.outputs[0].amount, 50000);
    EXPECT_EQ(in.outputs[0].address, DestinationAddr(own));
    EXPECT_EQ(in.outputs[0].index, OutputIndex(COutPoint(funding->GetHash(), 0)));
    EXPECT_EQ(in.outputs[0].depth, 3);
    // The spend counts although it is still unconfirmed.
    EXPECT_TRUE(in.outputs[0].spent);
    EXPECT_FALSE(in.outputs[2].spent);
    EXPECT_EQ(in.inputs.size(), 1u);
    EXPECT_EQ(in.input_ownership, std::vector<isminetype>{OWN_NONE});
    EXPECT_FALSE(in.coinbase);
    EXPECT_TRUE(form.empty());
    EXPECT_EQ(block_count, m_node.h.Tip()->nHeight);
    EXPECT_EQ(status.confirmed_height, block->nHeight);
    EXPECT_EQ(status.depth, 3);
    EXPECT_TRUE(status.in_active_chain);
    EXPECT_TRUE(status.final);
    EXPECT_TRUE(status.trusted);
    EXPECT_FALSE(in_mempool);

    // Reuses the output variables of the first call, so what it reports must replace the confirmed
    // status left in them.
    const interfaces::WalletTx out = I().transactionDetails(spend->GetHash(), status, form, in_mempool, block_count);
    EXPECT_EQ(out.debit, 50000);
    EXPECT_EQ(out.credit, 29000);
    // Debit less everything paid out: 50000 - 20000 - 29000 = 1000. The credit of 29000 is the
    // output that came back to the wallet.
    EXPECT_EQ(out.fee, 1000);
    EXPECT_EQ(out.input_ownership, std::vector<isminetype>{OWN_SPENDABLE});
    EXPECT_EQ(out.output_ownership, (std::vector<isminetype>{OWN_NONE, OWN_SPENDABLE}));
    EXPECT_EQ(status.confirmed_height, NO_BLOCK);
    EXPECT_EQ(status.depth, 0);
    EXPECT_FALSE(status.in_active_chain);
    EXPECT_TRUE(in_mempool);
    EXPECT_EQ(out.outputs[1].depth, 0);

    // A peg-in output has no entry in any output list; the others keep their order.
    const CTransactionRef pegin = Tx({COutPoint(uint256::ONE, 9)}, {{100, foreign}, {5000, PegInScript()}, {200, own}});
    Load(pegin);
    const interfaces::WalletTx p = I().transactionDetails(pegin->GetHash(), status, form, in_mempool, block_count);
    ASSERT_EQ(p.outputs.size(), 2u);
    EXPECT_EQ(p.outputs[0].amount, 100);
    EXPECT_EQ(p.outputs[1].amount, 200);
    // The second row still carries output number 2 of the transaction. A position in the list is
    // therefore not an output number once a peg-in was skipped; callers have to use the index in
    // the row.
    EXPECT_EQ(p.outputs[1].index, OutputIndex(COutPoint(pegin->GetHash(), 2)));
    EXPECT_EQ(p.output_ownership, (std::vector<isminetype>{OWN_NONE, OWN_SPENDABLE}));
    EXPECT_EQ(p.output_address_ownership.size(), 2u);

    // A txid the wallet does not hold: an empty row with every output untouched.
    interfaces::WalletTxStatus kept;
    // This set of variables holds marker values, because an unknown txid has to be told from a
    // known one without any of the four outputs being written.
    kept.depth = 42;
    interfaces::WalletOrderForm kept_form{{"k", "v"}};
    bool kept_pool = true;
    int kept_count = -3;
    const interfaces::WalletTx none = I().transactionDetails(uint256::ONE, kept, kept_form, kept_pool, kept_count);
    EXPECT_EQ(none.transaction, nullptr);
    EXPECT_TRUE(none.txid.IsNull());
    EXPECT_TRUE(none.outputs.empty());
    EXPECT_EQ(kept.depth, 42);
    EXPECT_EQ(kept_form.size(), 1u);
    EXPECT_TRUE(kept_pool);
    EXPECT_EQ(kept_count, -3);
    EXPECT_EQ(I().transactionById(uint256::ONE), nullptr);
    EXPECT_EQ(I().transactionById(spend->GetHash()), spend);
}

// Coinbase and HogEx rows count their maturity down from 101 and 6; an abandoned record says so.
TEST_F(WalletInterface, StatusFlagsAndMaturity)
{
    const CScript own = OwnScript();
    CMutableTransaction coinbase;
    // A zero hash with the highest index is the null outpoint, which is what makes a transaction a
    // coinbase.
    coinbase.vin.emplace_back(COutPoint(uint256{}, 0xFFFFFFFF), CScript() << 7 << OP_0);
    coinbase.vout.emplace_back(5000, own);
    CMutableTransaction hogex;
    hogex.vin.emplace_back(COutPoint(uint256::ONE, 0));
    hogex.vout.emplace_back(6000, own);
    hogex.is_hogex = true;
    const CTransactionRef cb = MakeTransactionRef(std::move(coinbase));
    const CTransactionRef hx = MakeTransactionRef(std::move(hogex));
    const CBlockIndex* tip = m_node.h.Tip();
    // Neither transaction is mined: the block given to Load is enough to place the records there,
    // at depth 1.
    Load(cb, tip);
    Load(hx, tip);
    // Neither in a block nor in the pool, which is what allows it to be abandoned below.
    const CTransactionRef orphan = Tx({COutPoint(uint256::ONE, 8)}, {{700, own}});
    Load(orphan);

    // One reading of a record after further blocks. The rows share one chain, so blocks_after adds
    // to what earlier rows mined and the order of the rows matters.
    struct Case {
        const char* name;
        uint256 txid;
        int blocks_after;
        bool coinbase;
        bool hogex;
        int maturity_left;
        CAmount credit;
    };
    // Maturity left is 101 or 6 less the depth, not going below 0. At depth 1 that gives 100 and
    // 5; five blocks later it gives 95 and 0. The credit stays 0 until the count reaches 0, so the
    // HogEx output shows its 6000 only in the third row.
    const Case cases[] = {
        {"coinbase at depth 1", cb->GetHash(), 0, true, false, 100, 0},
        {"hogex at depth 1", hx->GetHash(), 0, false, true, 5, 0},
        {"hogex at depth 6", hx->GetHash(), 5, false, true, 0, 6000},
        {"coinbase at depth 6", cb->GetHash(), 0, true, false, 95, 0},
    };
    for (const Case& c : cases) {
        MineEmpty(c.blocks_after);
        interfaces::WalletTxStatus status;
        interfaces::WalletOrderForm form;
        bool in_mempool;
        int block_count;
        const interfaces::WalletTx row = I().transactionDetails(c.txid, status, form, in_mempool, block_count);
        EXPECT_EQ(row.coinbase, c.coinbase) << c.name;
        EXPECT_EQ(status.coinbase, c.coinbase) << c.name;
        EXPECT_EQ(row.hogex, c.hogex) << c.name;
        EXPECT_EQ(status.hogex, c.hogex) << c.name;
        EXPECT_EQ(status.maturity_blocks_left, c.maturity_left) << c.name;
        // `tip` still points at the block the records were loaded at, not at the current end of
        // the chain; growing depth must not move the confirmed height.
        EXPECT_EQ(status.confirmed_height, tip->nHeight) << c.name;
        EXPECT_EQ(row.credit, c.credit) << c.name;
    }

    EXPECT_TRUE(I().canAbandonTransaction(orphan->GetHash()));
    EXPECT_TRUE(I().abandonWalletTransaction(orphan->GetHash()));
    // A record that is already abandoned cannot be abandoned again.
    EXPECT_FALSE(I().canAbandonTransaction(orphan->GetHash()));
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm form;
    bool in_mempool;
    int block_count;
    I().transactionDetails(orphan->GetHash(), status, form, in_mempool, block_count);
    EXPECT_TRUE(status.abandoned);
    EXPECT_EQ(status.depth, 0);
    EXPECT_EQ(status.confirmed_height, NO_BLOCK);
}

// An MWEB-only record: known by its record hash, with the spent id as its one input and the received coin as its one output.
TEST_F(WalletInterface, MwebRecordRows)
{
    mw::Coin received = Coin(0x21, 2, 9000);
    // Set so that the received row has an address to show; the row must give exactly this one.
    received.address = SomeStealthAddress();
    const mw::Coin spent = Coin(0x22, 3, 12000);
    // Not added to the wallet: the output rows and findMwebCoin below need an id that the wallet
    // cannot resolve.
    const mw::Coin unknown = Coin(0x23, 4, 500);
    ASSERT_TRUE(AddCoin(received));
    ASSERT_TRUE(AddCoin(spent));

    MWEB::WalletTxInfo info(received);
    info.spent_id = spent.output_id;
    // The transaction is empty, and empty transactions all have the same hash. The record hash
    // from the info has to serve as the key, or two such records would collide in the wallet map.
    const wallet::CWalletTx& wtx = Load(MakeTransactionRef(CMutableTransaction()), nullptr, info);
    const uint256 key = wtx.GetHash();
    EXPECT_EQ(key, info.record_hash);

    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm form;
    bool in_mempool = true;
    int block_count = 0;
    const interfaces::WalletTx row = I().transactionDetails(key, status, form, in_mempool, block_count);
    EXPECT_EQ(row.txid, info.record_hash);
    ASSERT_EQ(row.inputs.size(), 1u);
    EXPECT_TRUE(row.inputs[0].IsMWEB());
    EXPECT_EQ(row.inputs[0].ToMWEB(), spent.output_id);
    // Owned because the spent coin is in the wallet; its amount is also where the debit of 12000
    // comes from.
    EXPECT_EQ(row.input_ownership, std::vector<isminetype>{OWN_SPENDABLE});
    ASSERT_EQ(row.outputs.size(), 1u);
    const interfaces::WalletTxOut& out = row.outputs[0];
    EXPECT_TRUE(out.output.IsMWEB());
    EXPECT_EQ(out.index, OutputIndex(received.output_id));
    EXPECT_EQ(out.amount, 9000);
    EXPECT_EQ(out.address, DestinationAddr(*received.address));
    EXPECT_EQ(row.output_ownership, std::vector<isminetype>{OWN_SPENDABLE});
    EXPECT_EQ(row.credit, 9000);
    EXPECT_EQ(row.debit, 12000);
    // The variable started as true, so the call must have written it.
    EXPECT_FALSE(in_mempool);
    EXPECT_TRUE(row.pegouts.empty());

    // Output rows: the held coin, an MWEB output the wallet has no coin for, and an unknown outpoint.
    const std::vector<interfaces::WalletTxOut> rows =
        I().outputRows({received.output_id, unknown.output_id, COutPoint(uint256::ONE, 0)});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].amount, 9000);
    EXPECT_EQ(rows[0].depth, 0);
    // Entries that cannot be resolved keep their place as default rows. Such a row does not say
    // which output was asked for, since its index is the default outpoint too, so callers have to
    // match rows to requests by position. Depth -1 sets it apart from an unconfirmed row, whose
    // depth is 0.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(rows[i].depth, -1) << i;
        EXPECT_EQ(rows[i].amount, 0) << i;
        EXPECT_EQ(rows[i].index, OutputIndex(COutPoint())) << i;
        EXPECT_EQ(rows[i].address, DestinationAddr(CScript())) << i;
    }

    mw::Coin found;
    EXPECT_TRUE(I().findMwebCoin(received.output_id, found));
    EXPECT_EQ(found.amount, 9000);
    EXPECT_FALSE(I().findMwebCoin(unknown.output_id, found));
}

// An MWEB output of a transaction whose coin the wallet lacks: amount 0 and no address, the rest filled.
TEST_F(WalletInterface, MwebOutputWithoutCoin)
{
    const CScript own = OwnScript();
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 4));
    mtx.vout.emplace_back(300, own);
    // Adds one MWEB output that the wallet holds no coin for to a transaction that also pays it
    // transparently. The transparent output comes first in the row, the MWEB one after it.
    mtx.mweb_transaction = mwtest::MakeTx({}, {mwtest::MakeOutput()}, {mwtest::MakeKernel()});
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    Load(tx);
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm form;
    bool in_mempool;
    int block_count;
    const interfaces::WalletTx row = I().transactionDetails(tx->GetHash(), status, form, in_mempool, block_count);
    ASSERT_EQ(row.outputs.size(), 2u);
    const interfaces::WalletTxOut& mweb = row.outputs[1];
    EXPECT_TRUE(mweb.output.IsMWEB());
    EXPECT_EQ(mweb.index, OutputIndex(tx->mweb_transaction->GetOutputs()[0].GetOutputID()));
    EXPECT_EQ(mweb.amount, 0);
    EXPECT_EQ(mweb.address, DestinationAddr(CScript()));
    // Depth 0 and not -1: the transaction is known and merely unconfirmed, even though the amount
    // and address of this output are not available.
    EXPECT_EQ(mweb.depth, 0);
    EXPECT_EQ(mweb.time, row.time);
    EXPECT_EQ(row.output_ownership, (std::vector<isminetype>{OWN_SPENDABLE, OWN_NONE}));
    EXPECT_EQ(row.output_address_ownership[1], OWN_NONE);
}

// Asks for rows by output and then for coins grouped by destination. Both outputs pay the same
// script, so the grouping has to give one destination with two coins.
TEST_F(WalletInterface, OutputRowsAndCoinsByDestination)
{
    const CScript own = OwnScript();
    const CTransactionRef funding = Fund({{8000, own}, {9000, own}});
    Load(funding, Mine({funding}));
    // A conflicted record keeps the default row.
    const CTransactionRef conflicted = Tx({COutPoint(uint256::ONE, 5)}, {{1234, own}});
    {
        LOCK(W().m_wallet_mutex);
        // The callback fills in the new record itself, which allows a conflicted state to be set
        // without building a competing block. The negative depth checked below is what marks the
        // record as conflicted.
        ASSERT_TRUE(W().LoadToWallet(conflicted->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = conflicted;
            wtx.m_confirm.status = CWalletTx::TxStatus::Conflicted;
            wtx.m_confirm.hashBlock = m_node.h.Tip()->GetBlockHash();
            return true;
        }));
        ASSERT_LT(W().mapWallet.at(conflicted->GetHash()).GetDepthInMainChain(), 0);
    }
    // The outputs are asked for out of order, with the conflicted one in the middle. The rows
    // follow the request: 9000, then a default row, then 8000.
    const std::vector<interfaces::WalletTxOut> rows =
        I().outputRows({COutPoint(funding->GetHash(), 1), COutPoint(conflicted->GetHash(), 0), COutPoint(funding->GetHash(), 0)});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].amount, 9000);
    EXPECT_EQ(rows[0].depth, 1);
    EXPECT_EQ(rows[1].depth, -1);
    EXPECT_EQ(rows[1].amount, 0);
    EXPECT_EQ(rows[2].amount, 8000);

    // A locked coin must still be listed, so the destination keeps two coins after this.
    I().lockOutput(COutPoint(funding->GetHash(), 1));
    const interfaces::Wallet::CoinsList coins = I().coinsByDestination();
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins.begin()->first, Dest(own));
    const auto& list = coins.begin()->second;
    ASSERT_EQ(list.size(), 2u);
    // The order of coins within a destination is not relied on, so the keys are gathered in a set
    // and compared at the end.
    std::set<OutputIndex> keys;
    for (const auto& [key, row] : list) {
        keys.insert(key);
        EXPECT_EQ(key, row.index);
        EXPECT_EQ(row.address, DestinationAddr(own));
        EXPECT_EQ(row.depth, 1);
        EXPECT_FALSE(row.spent);
        EXPECT_FALSE(row.output.IsMWEB());
        EXPECT_EQ(row.output.GetTxOut().nValue, row.amount);
    }
    EXPECT_EQ(keys, (std::set<OutputIndex>{COutPoint(funding->GetHash(), 0), COutPoint(funding->GetHash(), 1)}));
}

// Operations that pass the wallet's answer through unchanged.
TEST_F(WalletInterface, ForwardingTable)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    const CScript foreign = ForeignScript();
    const CTransactionRef funding = Fund({{8000, own}, {500, watched}, {700, foreign}});
    Load(funding, Mine({funding}));
    const CTxOutput own_out = funding->GetOutput(0);
    const CTxOutput watched_out = funding->GetOutput(1);
    const CTxOutput foreign_out = funding->GetOutput(2);
    // Spends the wallet's 8000 output but belongs to no transaction; it exists to ask about
    // ownership and debit of an input.
    const CTxInput spends_own{CTxIn(COutPoint(funding->GetHash(), 0))};

    // Amounts, flags and enum values are all widened to one integer type so that they fit in the
    // same table.
    struct Case {
        const char* name;
        int64_t got;
        int64_t expected;
    };
    // The calls run while the table is being built, in row order. The filter rows ask about the
    // same object twice: the input debit is 8000 for spendable and 0 for watch-only, and the
    // watched output's credit is 500 for all kinds and 0 for spendable.
    const Case cases[] = {
        {"own output", I().outputOwnership(own_out), OWN_SPENDABLE},
        {"watched output", I().outputOwnership(watched_out), OWN_WATCH_ONLY},
        {"foreign output", I().outputOwnership(foreign_out), OWN_NONE},
        {"input of own output", I().inputOwnership(spends_own), OWN_SPENDABLE},
        {"output amount", I().outputAmount(foreign_out), 700},
        {"input debit spendable", I().inputDebit(spends_own, OWN_SPENDABLE), 8000},
        {"input debit watch-only", I().inputDebit(spends_own, OWN_WATCH_ONLY), 0},
        {"credit all", I().outputCredit(watched_out, OWN_ALL), 500},
        {"credit spendable", I().outputCredit(watched_out, OWN_SPENDABLE), 0},
        {"spendable destination", I().isSpendableDestination(Dest(own)), true},
        {"watched destination", I().isSpendableDestination(Dest(watched)), false},
        {"change output", I().isChangeOutput(own_out), WITH_LOCK(W().m_wallet_mutex, return W().IsChangeOutput(own_out))},
        {"required fee", I().requiredFee(250, 10), WalletRequiredFee(W(), 250, 10)},
        {"confirmation target", I().confirmationTarget(), DEFAULT_TX_CONFIRM_TARGET},
        {"maximum fee", I().maximumTxFee(), DEFAULT_TRANSACTION_MAXFEE},
        {"address type", int64_t(I().defaultOutputType()), int64_t(OutputType::BECH32)},
        {"legacy keys", I().usesLegacyKeys(), true},
        {"private keys disabled", I().hasPrivateKeysDisabled(), false},
        {"encrypted", I().hasEncryptionKeys(), false},
        {"relock unencrypted", I().relock(), false},
        {"can abandon confirmed", I().canAbandonTransaction(funding->GetHash()), false},
        {"can bump confirmed", I().canBumpFee(funding->GetHash()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

    CTxDestination dest;
    EXPECT_TRUE(I().outputDestination(own_out, dest));
    EXPECT_EQ(dest, Dest(own));
    // An output given only by an MWEB id that the wallet has no coin for leads to no destination.
    EXPECT_FALSE(I().outputDestination(CTxOutput(mw::Hash(std::vector<uint8_t>(32, 0x31))), dest));
    EXPECT_EQ(I().walletName(), "w");
    // The same object, not a copy.
    EXPECT_EQ(I().walletObject(), &W());

    int target = -1;
    FeeReason reason = FeeReason::NONE;
    CoinSelectionControl control;
    // An explicit rate takes the place of estimation, which is why the reason comes back as
    // PAYTXFEE. The rate is per 1000 bytes, so a size of 1000 costs exactly 30000.
    control.fee_rate = CFeeRate(30000);
    EXPECT_EQ(I().minimumFee(1000, 0, control, &target, &reason), WalletMinimumFee(W(), 1000, 0, control, nullptr));
    EXPECT_EQ(reason, FeeReason::PAYTXFEE);
    // Both trailing outputs may be omitted without changing the fee.
    EXPECT_EQ(I().minimumFee(1000, 0, control, nullptr, nullptr), 30000);

    // Fee bumping of a transaction the wallet does not hold: false, the reason in the list.
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction mtx;
    EXPECT_FALSE(I().buildFeeBump(uint256::ONE, control, errors, old_fee, new_fee, mtx));
    EXPECT_FALSE(errors.empty());

    // No rescan is running; the request merely sets the wallet's flag.
    I().requestRescanAbort();
    EXPECT_TRUE(W().m_abort_rescan);
}

// A transaction can be sent again if broadcasting is on and the wallet holds it unconfirmed. Each
// refusing row breaks one of these: broadcasting off, already confirmed, and an id that the wallet
// does not know.
TEST_F(WalletInterface, Rebroadcast)
{
    const CScript own = OwnScript();
    const CTransactionRef confirmed = Fund({{600000, own}});
    Load(confirmed, Mine({confirmed}));
    const CTransactionRef pooled = Fund({{300000, own}});
    AcceptToPool(pooled);
    Load(pooled);
    struct Case {
        bool broadcast;
        uint256 txid;
        bool can;
    };
    const Case cases[] = {
        {false, pooled->GetHash(), false},
        {true, pooled->GetHash(), true},
        {true, confirmed->GetHash(), false},
        {true, uint256::ONE, false},
    };
    for (const Case& c : cases) {
        // Set directly on the wallet before each row, so a row does not depend on the one before
        // it.
        W().m_broadcast_transactions = c.broadcast;
        EXPECT_EQ(I().canRebroadcast(c.txid), c.can) << c.txid.ToHexText();
    }
    W().m_broadcast_transactions = true;
    EXPECT_TRUE(I().rebroadcastTransaction(pooled->GetHash()));
    EXPECT_FALSE(I().rebroadcastTransaction(confirmed->GetHash()));
}

// Reservations are kept before the commit; the commit stores the record with its comments and submits it.
TEST_F(WalletInterface, CommitKeepsReservations)
{
    const CScript own = OwnScript();
    const CTransactionRef funding = Fund({{600000, own}});
    Load(funding, Mine({funding}));
    // Broadcasting has to be on for the commit to hand the transaction to the node; the pool
    // checks further down rest on that.
    W().m_broadcast_transactions = true;

    CTxDestination reserved;
    std::shared_ptr<ReserveDestination> reservation = I().reserveBech32Destination(reserved);
    ASSERT_NE(reservation, nullptr);
    // Pays 590000 out of 600000, leaving a fee of 10000.
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{590000, ForeignScript()}});
    std::string error;
    // The reservations go in as raw pointers: the call keeps their keys but does not take over the
    // objects, which stay with this test. The two maps become the value map and the order form of
    // the stored record.
    ASSERT_TRUE(I().commitAssembledTransaction(spend, {{"comment", "rent"}}, {{"Message", "paid"}}, {reservation.get()}, error));
    EXPECT_EQ(error, "");
    // The kept key does not return to the pool when its holder lets go.
    reservation.reset();
    CTxDestination next;
    ASSERT_NE(I().reserveBech32Destination(next), nullptr);
    // The opposite of ReceiveDestinations, where dropping a reservation that was not kept made the
    // same address come back.
    EXPECT_NE(next, reserved);

    const CTransactionRef committed = I().transactionById(spend->GetHash());
    EXPECT_EQ(committed, spend);
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm form;
    bool in_mempool = false;
    int block_count = 0;
    const interfaces::WalletTx row = I().transactionDetails(spend->GetHash(), status, form, in_mempool, block_count);
    EXPECT_EQ(row.value_map.at("comment"), "rent");
    EXPECT_EQ(form, (interfaces::WalletOrderForm{{"Message", "paid"}}));
    EXPECT_TRUE(in_mempool);
    EXPECT_TRUE(InPool(spend));

    // With no reservations it only commits.
    const CTransactionRef second = Fund({{400000, own}});
    ASSERT_TRUE(I().commitAssembledTransaction(second, {}, {}, {}, error));
    EXPECT_EQ(I().transactionById(second->GetHash()), second);
}

// A wallet error ends the call with the call's failure result: no exception reaches the caller.
TEST_F(WalletInterface, WalletErrorsComeBackAsResults)
{
    // Key-pool entries whose keys the wallet does not hold, each taken before every other entry.
    const auto orphan_pool_entry = [&] {
        CKey key;
        key.GenerateFresh(true);
        const CKeyPool entry(GetTime(), key.GetPubKey(), /*change=*/false);
        // Starts from 0 or the smallest index in any pool set, whichever is lower, and then steps
        // one below it. The sets are ordered, so begin() is the smallest. With pools starting at 1
        // the new entry gets -1, and if that one were still there the next would get -2; either
        // way it is the first to be taken.
        int64_t index = 0;
        for (const std::set<int64_t>& pool : Keys().PoolSets()) {
            if (!pool.empty()) index = std::min(index, *pool.begin());
        }
        --index;
        WalletBatch batch(W().WalletDatabaseRef());
        // The entry goes to the database before it goes to the key manager, so the pool in memory
        // does not list an index without a stored entry behind it.
        ASSERT_TRUE(batch.StorePoolEntry(index, entry));
        Keys().RestorePoolEntry(index, entry);
    };
    CTxDestination dest;
    orphan_pool_entry();
    // Starts as true, so that false can only have come from the call.
    bool answer = true;
    EXPECT_NO_THROW(answer = I().requestNewDestination(OutputType::BECH32, "orphan", dest));
    EXPECT_FALSE(answer);
    // The first bad entry is gone by now, so the reservation needs one of its own to run into.
    orphan_pool_entry();
    std::shared_ptr<ReserveDestination> reservation;
    EXPECT_NO_THROW(reservation = I().reserveBech32Destination(dest));
    EXPECT_EQ(reservation, nullptr);
    // The bad entries left the pool with the failed calls; the wallet goes on giving addresses.
    EXPECT_TRUE(I().requestNewDestination(OutputType::BECH32, "after", dest));

    // A wallet whose record writes fail: the commit says so with the wallet's message, and the
    // transaction is neither kept nor handed to the node.
    auto failing_db = std::make_unique<FailingWalletDatabase>(
        wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "failing"));
    // Taken before ownership moves into the wallet below. It remains valid while `store` lives,
    // because the wallet then owns the database.
    FailingWalletDatabase& failing = *failing_db;
    auto store = std::make_shared<CWallet>(m_chain.get(), "failing", std::move(failing_db));
    {
        LOCK(store->m_wallet_mutex);
        store->CreateLegacyScriptPubKeyMan();
        // This wallet is built by hand, so its last processed block is set by hand too. Without
        // one, the handle's getters would answer as they do in GettersGiveNothingBeforeFirstBlock.
        store->m_last_block_processed_height = m_node.h.Tip()->nHeight;
        store->m_last_block_processed_hash = m_node.h.Tip()->GetBlockHash();
    }
    store->m_broadcast_transactions = true;
    // The harness payment leaves the rest of a block reward as its fee.
    store->m_max_tx_fee = MAX_MONEY;
    std::unique_ptr<interfaces::Wallet> handle = interfaces::MakeWalletHandle(store);
    const CTransactionRef payment = Fund({{500000, ForeignScript()}});
    // Switched on only now, after the key manager was created, so that the commit is the operation
    // that meets the failing writes.
    failing.FailAll(FailingWalletDatabase::Op::WRITE);
    std::string error;
    bool committed = true;
    EXPECT_NO_THROW(committed = handle->commitAssembledTransaction(payment, {}, {}, {}, error));
    EXPECT_FALSE(committed);
    EXPECT_NE(error, "");
    // The failed commit left no trace: the wallet does not list the transaction, and the pool
    // check on the next line shows that the node did not get it.
    EXPECT_EQ(handle->transactionById(payment->GetHash()), nullptr);
    EXPECT_FALSE(InPool(payment));

    // Once the writes succeed again the same transaction commits.
    failing.Heal();
    // Removes the message of the failed attempt, which would otherwise be printed if the next
    // expectation failed.
    error.clear();
    EXPECT_TRUE(handle->commitAssembledTransaction(payment, {}, {}, {}, error)) << error;
    EXPECT_EQ(handle->transactionById(payment->GetHash()), payment);
    EXPECT_TRUE(InPool(payment));
    // The handle shares the wallet, so it is let go before the wallet's database is closed.
    handle.reset();
    store->WalletDatabaseRef().CloseStore();
}

// Uses a record builder on the same wallet as the reference: the handle has to return as many
// records as the builder does, for one transaction and for the whole history.
TEST_F(WalletInterface, HistoryRecords)
{
    const CScript own = OwnScript();
    const CTransactionRef a = Fund({{600000, own}});
    Load(a, Mine({a}));
    const CTransactionRef b = SpendOwn({{a, 0}}, {{200000, ForeignScript()}, {390000, own}});
    Load(b);
    // Held to the end, because the test reads the wallet map directly and the records point into
    // it.
    LOCK(W().m_wallet_mutex);
    const WalletTxRecordBuilder builder(W());
    EXPECT_TRUE(I().recordsOfTransaction(uint256::ONE).empty());
    const std::vector<WalletTxRecord> of_b = I().recordsOfTransaction(b->GetHash());
    ASSERT_FALSE(of_b.empty());
    EXPECT_EQ(of_b.size(), builder.BuildForTx(W().mapWallet.at(b->GetHash()), OWN_ALL, std::nullopt, std::nullopt).size());
    // Each record refers to the wallet's own map entry, not to a copy, so it must not be used
    // after that entry is gone.
    for (const WalletTxRecord& record : of_b) EXPECT_EQ(record.m_wtx, &W().mapWallet.at(b->GetHash()));
    const std::vector<WalletTxRecord> all = I().allTransactionRecords();
    EXPECT_EQ(all.size(), builder.BuildAll(OWN_ALL).size());
    // The full history also covers the funding transaction, so it has to be longer than the
    // records of the spend.
    EXPECT_GT(all.size(), of_b.size());
}

// The history listing equals, row for row and in the wallet map's order, the rows of each transaction alone:
// receipts sharing one script, a payment with change, a transfer to self, an unconfirmed one.
TEST_F(WalletInterface, AllRowsEqualEachTransactionsRows)
{
    const CScript own = OwnScript();
    const CTransactionRef a = Fund({{600000, own}, {300000, own}});
    Load(a, Mine({a}));
    const CTransactionRef b = Fund({{100000, own}});
    Load(b, Mine({b}));
    // A payment with change: 200000 goes out, 390000 comes back, and 10000 of the 600000 is the
    // fee.
    const CTransactionRef pay = SpendOwn({{a, 0}}, {{200000, ForeignScript()}, {390000, OwnScript()}});
    Load(pay, Mine({pay}));
    // Both outputs, 150000 and 140000, are the wallet's own, so the 10000 fee is all that leaves
    // it. It is not mined, which gives the listing an unconfirmed entry.
    const CTransactionRef self = SpendOwn({{a, 1}}, {{150000, own}, {140000, OwnScript()}});
    Load(self);

    // Turns a row into one line of text, so that whole listings can be compared at once and a
    // mismatch shows which field differs. The record pointer is not part of it and is checked
    // separately.
    const auto text = [](const interfaces::WalletTxRow& r) {
        return strprintf("%d %s d=%d c=%d f=%d w=%d b=%d k=%s m=%d s=%d depth=%d open=%d %s t=%d i=%s", r.type, r.address,
                         r.debit, r.credit, r.fee, r.involves_watch_only, r.counts_for_balance, r.sort_key,
                         r.blocks_to_maturity, r.status_kind, r.depth, r.open_for, r.hash.ToHexText(), r.time, r.index_text);
    };
    std::vector<std::string> expected;
    std::vector<uint256> ids;
    {
        LOCK(W().m_wallet_mutex);
        // Only the ids are copied while the lock is held; the rows are fetched after it is
        // released. Walking the map keeps its order, which the full listing has to follow.
        for (const auto& [id, wtx] : W().mapWallet) ids.push_back(id);
    }
    for (const uint256& id : ids) {
        for (const interfaces::WalletTxRow& row : I().transactionRows(id)) expected.push_back(text(row));
    }
    // Held throughout, and let go after every row, every two and after more rows than the wallet lists.
    for (const size_t batch : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
        std::vector<std::string> all;
        for (const interfaces::WalletTxRow& row : I().allTransactionRows(batch)) {
            ASSERT_NE(row.record, nullptr);
            all.push_back(text(row));
        }
        EXPECT_EQ(all, expected) << "batch " << batch;
        // Keeps the comparison from passing on two empty lists. The least to expect is two
        // receipts in the first transaction and one row for each of the other three: 2 + 1 + 1 + 1
        // = 5.
        EXPECT_GE(all.size(), 5u);
    }
}

// Follows the wallet into the list of loaded wallets and out again. Unloading reports false when
// the wallet is not listed, both before it was added and after it was removed.
TEST_F(WalletInterface, UnloadFromList)
{
    EXPECT_FALSE(I().unloadFromList());
    ASSERT_TRUE(AddWallet(m_shared));
    ASSERT_EQ(FindLoadedWallet("w"), m_shared);
    // Also clears the list's copy of the pointer, which would otherwise refer to the fixture's
    // wallet after the test has ended.
    EXPECT_TRUE(I().unloadFromList());
    EXPECT_EQ(FindLoadedWallet("w"), nullptr);
    // The handle still holds the wallet.
    EXPECT_EQ(I().walletName(), "w");
    EXPECT_FALSE(I().unloadFromList());
}

// Connects one callback per signal, fires the signals on the wallet itself and checks what
// arrives. After that it tests how long a connection lasts.
TEST_F(WalletInterface, SignalHandlers)
{
    std::vector<std::pair<uint256, ChangeType>> txs;
    int status = 0;
    int unloads = 0;
    std::vector<bool> watch;
    std::vector<std::pair<std::string, int>> progress;
    int supply = 0;
    // The returned handlers have to be kept in variables, since a connection ends when its handler
    // is destroyed. The wallet pointer that the signal carries is not passed on: the callback gets
    // the txid and the change type.
    auto h1 = I().handleTransactionChanged([&](const uint256& txid, ChangeType ct) { txs.emplace_back(txid, ct); });
    auto h2 = I().handleStatusChanged([&] { ++status; });
    auto h3 = I().handleUnloading([&] { ++unloads; });
    auto h4 = I().handleWatchOnlyStateChanged([&](bool have) { watch.push_back(have); });
    auto h5 = I().handleProgress([&](const std::string& title, int pct) { progress.emplace_back(title, pct); });
    auto h6 = I().handleAddressSupplyChanged([&] { ++supply; });
    W().NotifyTransactionChanged(&W(), uint256::ONE, CT_UPDATED);
    W().NotifyStatusChanged(&W());
    W().NotifyUnload();
    W().NotifyWatchonlyChanged(true);
    W().ShowProgress("Rescanning...", 40);
    W().NotifyCanGetAddressesChanged();
    EXPECT_EQ(txs, (std::vector<std::pair<uint256, ChangeType>>{{uint256::ONE, CT_UPDATED}}));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(watch, std::vector<bool>{true});
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"Rescanning...", 40}}));
    EXPECT_EQ(supply, 1);

    // A handler outlives its interface object and disconnects when destroyed.
    m_iface.reset();
    // The count goes from 1 to 2, so the connection depends on the handler and not on the
    // interface object that made it.
    W().NotifyStatusChanged(&W());
    EXPECT_EQ(status, 2);
    h2.reset();
    h1.reset();
    W().NotifyStatusChanged(&W());
    W().NotifyTransactionChanged(&W(), uint256::ONE, CT_DELETED);
    // Both counts stay where they were, because h1 and h2 were dropped before the signals fired
    // again.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(txs.size(), 1u);

    // A wrapper of an empty callback fails as an empty function does.
    auto empty = interfaces::MakeWalletHandle(m_shared)->handleStatusChanged(nullptr);
    // The empty callback is accepted when it is connected and fails when the signal fires, with
    // the exception reaching whoever raised the signal.
    EXPECT_THROW(W().NotifyStatusChanged(&W()), std::bad_function_call);
}

// On a fresh or reindexing node a wallet loads before any block: no height to report against yet.
TEST(WalletInterfaceNoTip, GettersGiveNothingBeforeFirstBlock)
{
    // Declared before the wallet, which keeps a raw pointer to it, so that it is destroyed after
    // the wallet.
    wallet_test::StubChain chain;
    auto w = std::make_shared<CWallet>(&chain, "fresh", MakeDummyWalletDatabase());
    const CTransactionRef tx = Tx({COutPoint(uint256::ONE, 1)}, {{1000, CScript() << OP_TRUE}});
    {
        LOCK(w->m_wallet_mutex);
        // -1 is the height of a wallet that has not processed a block; the rest of the test
        // depends on starting from there.
        ASSERT_EQ(w->m_last_block_processed_height, -1);
        ASSERT_TRUE(w->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            return true;
        }));
    }
    auto iface = interfaces::MakeWalletHandle(w);
    interfaces::WalletBalances balances;
    // Marker values here and below, chosen so that an output written by a declined call would
    // show.
    balances.trusted = 11;
    uint256 hash = uint256::ONE;
    EXPECT_FALSE(iface->tryBalanceSummary(balances, hash));
    EXPECT_EQ(balances.trusted, 11);
    EXPECT_EQ(hash, uint256::ONE);

    interfaces::WalletTxStatus status;
    status.depth = 9;
    interfaces::WalletOrderForm form{{"a", "b"}};
    bool in_mempool = true;
    int block_count = 77;
    // The wallet holds this transaction, yet the answer is the same empty row as for an unknown
    // txid. A caller cannot tell the two cases apart from the row.
    const interfaces::WalletTx row = iface->transactionDetails(tx->GetHash(), status, form, in_mempool, block_count);
    EXPECT_EQ(row.transaction, nullptr);
    EXPECT_TRUE(row.txid.IsNull());
    EXPECT_EQ(status.depth, 9);
    EXPECT_EQ(block_count, 77);
    EXPECT_EQ(form.size(), 1u);

    // Once a block is processed the same calls answer.
    WITH_LOCK(w->m_wallet_mutex, w->m_last_block_processed_height = 0);
    EXPECT_TRUE(iface->tryBalanceSummary(balances, hash));
    EXPECT_EQ(iface->transactionDetails(tx->GetHash(), status, form, in_mempool, block_count).transaction, tx);
    // The height set above replaces the marker value 77.
    EXPECT_EQ(block_count, 0);
}

} // namespace
