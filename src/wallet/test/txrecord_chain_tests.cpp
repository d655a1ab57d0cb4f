// History rows of wallet transactions on a regtest chain: how each kind of
// transaction is split into rows, the status of a row by depth, maturity and
// lock time, its order key, its JSON form, and the filters of one
// transaction's rows.
#include <wallet/test/stub_chain.h>
#include <wallet/test/wallet_chain_fixture.h>
#include <wallet/test/wallet_test_util.h>

#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <test/util/mweb_fixtures.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <utility>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace wallet;
using wallet_test::Coinbase;
using wallet_test::Tx;
using wallet_test::WalletChainFixture;

namespace {

// The seed fills the commitment and seed + 1 the signature, so kernels made from different seeds
// get different IDs. The seeds in use are two apart, so no two kernels share a fill byte. The
// peg-out cases leave 1000 as the fee, the same amount as given here: 100000 in, 94000 change and
// 5000 pegged out.
Kernel PegOutKernel(const std::vector<PegOutCoin>& pegouts, uint8_t seed)
{
    return Kernel(0x01 | 0x04, CAmount{1000}, std::nullopt, pegouts, std::nullopt, std::nullopt, {},
                  Commitment(mwtest::Fill(33, seed)), Signature(mwtest::Fill(64, seed + 1)));
}

// Both secrets are random temporaries that are gone on return, so no wallet in these tests can
// hold the keys of the address.
StealthAddress ForeignStealth()
{
    const PublicKey spend = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(spend, mw::RandomSecret()), spend);
}

//! A distinct outpoint the wallet knows nothing of.
COutPoint ForeignOutpoint()
{
    // The counter runs on across all tests of the process. Two transactions spending the same
    // outpoint would conflict with each other in the wallet, so no number may be handed out twice.
    static uint32_t n = 0;
    return COutPoint(uint256::ONE, n++);
}

//! One line per row: kind, component, amounts, watch-only flag and address.
std::string Row(const WalletTxRecord& r)
{
    // A row without a component prints as "[]" and a row without an address ends in a space. The
    // expected strings carry that trailing space.
    return strprintf("%s [%s] c=%d d=%d f=%d%s %s", r.GetType(), r.IndexText(), r.credit, r.debit, r.fee,
                     r.involves_watch_only ? " watch" : "", r.address);
}

// A count of zero or less gives an empty string. Repeat("ab", 32) is the 64-digit hex form of a
// 32-byte ID filled with 0xab.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

// Keeps the order of the records, so comparing two lists checks the order of the rows as well as
// their content.
std::vector<std::string> Rows(const std::vector<WalletTxRecord>& records)
{
    std::vector<std::string> rows;
    for (const WalletTxRecord& r : records) rows.push_back(Row(r));
    return rows;
}

class TxRecordChain : public WalletChainFixture
{
protected:
    // Builds the rows with watch-only ownership included. A filter left at nullopt is off. The
    // records point to the wallet's transaction, so wtx must be the entry in the wallet map and
    // not a copy.
    std::vector<WalletTxRecord> RecordsOf(const CWalletTx& wtx, std::optional<int32_t> min_depth = std::nullopt,
                                          std::optional<std::string> label = std::nullopt)
    {
        // Held only while the rows are built; the status of a returned record is computed later,
        // in a separate step that takes the lock itself.
        LOCK(W().m_wallet_mutex);
        return WalletTxRecordBuilder(W()).BuildForTx(wtx, OWN_ALL, min_depth, label);
    }

    //! A wallet transaction paying value to an own script; its output 0 is the coin.
    COutPoint OwnCoin(CAmount value, const CScript& script)
    {
        // The input is foreign, so this parent adds no debit of its own. A later spend of output 0
        // counts as a debit because its parent is in the wallet, while a ForeignOutpoint input has
        // no parent there and adds nothing.
        const CTransactionRef tx = Tx({ForeignOutpoint()}, {{value, script}});
        Load(tx);
        return COutPoint(tx->GetHash(), 0);
    }

    //! Files tx with the confirmation state given (block: confirmed or conflicted there).
    const CWalletTx& LoadIn(const CTransactionRef& tx, CWalletTx::TxStatus state, const CBlockIndex* block = nullptr,
                            uint32_t time_received = 0)
    {
        LOCK(W().m_wallet_mutex);
        uint256 id;
        // The callback fills the new wallet entry, and returning true accepts it. The transaction
        // has to be set first, since GetHash() further down reads it.
        EXPECT_TRUE(W().LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = state;
            // Only the block hash is given here. OrderKeys reads block_height from the stored
            // entry after the load.
            if (block) wtx.m_confirm.hashBlock = block->GetBlockHash();
            wtx.m_time_received = time_received;
            // Each filed entry takes the next position, so no two entries filed here share one.
            wtx.m_order_pos = m_next_pos++;
            id = wtx.GetHash();
            return true;
        }));
        // Refers to the entry inside the map, which stays in place when more transactions are
        // added, so a test can hold several of these references at once.
        return W().mapWallet.at(id);
    }

    //! The wallet's own copy of a filed record, for changes a test makes after filing it.
    CWalletTx& Edit(const CWalletTx& wtx)
    {
        // The result and the const reference from Load name the same map entry, so a change made
        // here shows in the next rows or status built from that reference.
        LOCK(W().m_wallet_mutex);
        return W().mapWallet.at(wtx.GetHash());
    }

    // Depth 1 is the tip itself: with a tip at height 110, depth 6 is the block at 105. The depth
    // is counted from the tip at the time of the call, so blocks mined afterwards bury the
    // transaction deeper. The chain must have at least as many blocks as the depth asked for.
    const CBlockIndex* AtDepth(int depth) { return m_node.h.BlockAt(m_node.h.Tip()->nHeight - depth + 1); }

    static std::string Text(const CScript& script) { return DestinationToString(Dest(script)); }
};

// Every kind of transaction, split into its rows.
TEST_F(TxRecordChain, ClassificationTable)
{
    // The cases share one wallet, and what earlier cases loaded stays in it. Each case therefore
    // uses new scripts, outpoints and kernel seeds.
    struct Case {
        const char* name;
        // Runs when the loop reaches the case. It returns the wallet's entry together with the
        // expected rows, because addresses and kernel IDs are known only once the case has made
        // them.
        std::function<std::pair<const CWalletTx*, std::vector<std::string>>()> make;
    };
    const Case cases[] = {
        {"receipt: only the own output, by position",
         [&] {
             // Output 0 pays a foreign script and gives no row, but the own output keeps its
             // position, so the index is 1 and not 0.
             const CScript own = OwnScript();
             const CWalletTx& wtx = Load(Tx({ForeignOutpoint()}, {{2000, ForeignScript()}, {1000, own}}));
             return std::make_pair(&wtx, std::vector<std::string>{"RecvWithAddress [1] c=1000 d=0 f=0 " + Text(own)});
         }},
        {"receipt on a watched address",
         [&] {
             const CScript watched = WatchScript();
             const CWalletTx& wtx = Load(Tx({ForeignOutpoint()}, {{3000, watched}}));
             return std::make_pair(&wtx, std::vector<std::string>{"RecvWithAddress [0] c=3000 d=0 f=0 watch " + Text(watched)});
         }},
        {"receipt without an address: the \"from\" comment",
         [&] {
             // A bare OP_TRUE script has no address form. Watching the script itself makes the
             // output count as the wallet's, and the row must then take its text from the comment.
             const CScript bare = CScript() << OP_TRUE;
             {
                 LOCK(W().m_wallet_mutex);
                 EXPECT_TRUE(Keys().AddWatchScript(bare));
             }
             const CWalletTx& loaded = Load(Tx({ForeignOutpoint()}, {{4000, bare}}));
             Edit(loaded).mapValue["from"] = "alice";
             return std::make_pair(&loaded, std::vector<std::string>{"RecvFromOther [0] c=4000 d=0 f=0 watch alice"});
         }},
        {"payment to two addresses: the whole fee on the first, no change row",
         [&] {
             const CScript own = OwnScript();
             const COutPoint coin = OwnCoin(100000, own);
             const CScript a = ForeignScript(), b = ForeignScript();
             // The fee is 100000 - 10000 - 69000 - 20000 = 1000. Output 1 returns to the wallet as
             // change and gets no row, so the indexes go from 0 to 2. The second send shows a fee
             // of 0, which keeps the sum of the rows equal to what left the wallet.
             const CWalletTx& wtx = Load(Tx({coin}, {{10000, a}, {69000, OwnScript()}, {20000, b}}));
             return std::make_pair(&wtx, std::vector<std::string>{"SendToAddress [0] c=0 d=-10000 f=-1000 " + Text(a),
                                                                  "SendToAddress [2] c=0 d=-20000 f=0 " + Text(b)});
         }},
        {"payment to an empty script: the \"to\" comment",
         [&] {
             const COutPoint coin = OwnCoin(50000, OwnScript());
             // An empty script has no destination, which makes the row SendToOther. The fee is
             // 50000 - 49000 = 1000.
             const CWalletTx& loaded = Load(Tx({coin}, {{49000, CScript()}}));
             Edit(loaded).mapValue["to"] = "bob";
             return std::make_pair(&loaded, std::vector<std::string>{"SendToOther [0] c=0 d=-49000 f=-1000 bob"});
         }},
        {"transfer to self: one row, addresses joined",
         [&] {
             const COutPoint coin = OwnCoin(100000, OwnScript());
             const CScript labelled = OwnScript(), change = OwnScript();
             {
                 // The address book entry is what separates the two own outputs: an own output
                 // with an entry is a payment to self, one without is change.
                 LOCK(W().m_wallet_mutex);
                 WalletBatch batch(W().WalletDatabaseRef());
                 EXPECT_TRUE(W().SetAddressBookWithBatch(batch, Dest(labelled), "savings", "receive"));
             }
             // With 39000 of change, the debit is 39000 - 100000 = -61000 and the credit 99000 -
             // 39000 = 60000. Their sum, -1000, is the fee, which is why the fee column stays 0.
             const CWalletTx& wtx = Load(Tx({coin}, {{60000, labelled}, {39000, change}}));
             // debit = change - debit, credit = credit - change
             return std::make_pair(&wtx, std::vector<std::string>{"SendToSelf [] c=60000 d=-61000 f=0 " + Text(labelled) + ", " +
                                                                  Text(change)});
         }},
        {"mixed inputs with a net loss: one Other row",
         [&] {
             const COutPoint coin = OwnCoin(30000, OwnScript());
             // One input is not the wallet's, so the payment cannot be split into sends and a fee.
             // The single row carries the net, 10000 - 30000 = -20000, with no component and no
             // address.
             const CWalletTx& wtx = Load(Tx({coin, ForeignOutpoint()}, {{50000, ForeignScript()}, {10000, OwnScript()}}));
             return std::make_pair(&wtx, std::vector<std::string>{"Other [] c=0 d=-20000 f=0 "});
         }},
        {"transaction that does not touch the wallet",
         [&] {
             // The wallet stores the transaction although no input or output is its own; the
             // builder then returns an empty list.
             const CWalletTx& wtx = Load(Tx({ForeignOutpoint()}, {{1000, ForeignScript()}}));
             return std::make_pair(&wtx, std::vector<std::string>{});
         }},
        {"own peg-in: no row, still a transfer to self",
         [&] {
             const COutPoint coin = OwnCoin(100000, OwnScript());
             const CScript change = OwnScript();
             // The peg-in script below names the ID of this kernel, and the same kernel is in the
             // transaction's MWEB part. That match marks the 29000 output as the wallet's own
             // peg-in and not as a payment to somebody else.
             const Kernel kernel = mwtest::MakeKernel(1000, 0x44);
             // The debit is 70000 - 100000 = -30000, the 29000 pegged in plus the fee of 1000. The
             // only plain output is change, so the credit is 0.
             const CWalletTx& wtx = Load(Tx({coin}, {{70000, change}, {29000, PegInScriptFor(kernel.GetKernelID())}},
                                            mwtest::MakeTx({}, {}, {kernel})));
             return std::make_pair(&wtx, std::vector<std::string>{"SendToSelf [] c=0 d=-30000 f=0 " + Text(change)});
         }},
        {"peg-out to a foreign script: a send row by peg-out index with the fee",
         [&] {
             const COutPoint coin = OwnCoin(100000, OwnScript());
             const CScript to = ForeignScript();
             const Kernel kernel = PegOutKernel({PegOutCoin(5000, to)}, 0x50);
             // The fee is 100000 - 94000 - 5000 = 1000. The component is the kernel ID with the
             // position of the peg-out in that kernel, since the peg-out is not one of the
             // transaction's plain outputs.
             const CWalletTx& wtx = Load(Tx({coin}, {{94000, OwnScript()}}, mwtest::MakeTx({}, {}, {kernel})));
             return std::make_pair(&wtx, std::vector<std::string>{"SendToAddress [Pegout (" + kernel.GetKernelID().ToHex() +
                                                                  ":0)] c=0 d=-5000 f=-1000 " + Text(to)});
         }},
        {"peg-out to the wallet itself: the transfer row and the peg-out's receive row, together the fee",
         [&] {
             const COutPoint coin = OwnCoin(100000, OwnScript());
             const CScript change = OwnScript(), own = OwnScript();
             const Kernel kernel = PegOutKernel({PegOutCoin(5000, own)}, 0x56);
             // The transfer row takes 94000 - 100000 = -6000 and the receive row gives back 5000,
             // so together they show the fee of 1000. Its address list names the peg-out's address
             // after the change address.
             const CWalletTx& wtx = Load(Tx({coin}, {{94000, change}}, mwtest::MakeTx({}, {}, {kernel})));
             return std::make_pair(&wtx, std::vector<std::string>{
                                             "SendToSelf [] c=0 d=-6000 f=0 " + Text(change) + ", " + Text(own),
                                             "RecvWithAddress [Pegout (" + kernel.GetKernelID().ToHex() + ":0)] c=5000 d=0 f=0 " +
                                                 Text(own)});
         }},
        {"received peg-out: by peg-out index, never watch-only",
         [&] {
             const CScript own = OwnScript(), watched = WatchScript();
             // The foreign peg-out at position 0 gives no row, and the others keep positions 1 and
             // 2. The watched one shows no watch flag, unlike a plain output to a watched script.
             const Kernel kernel = PegOutKernel({PegOutCoin(7000, ForeignScript()), PegOutCoin(8000, own), PegOutCoin(9000, watched)}, 0x52);
             const CWalletTx& wtx = Load(Tx({ForeignOutpoint()}, {{1000, ForeignScript()}}, mwtest::MakeTx({}, {}, {kernel})));
             const std::string k = kernel.GetKernelID().ToHex();
             return std::make_pair(&wtx, std::vector<std::string>{"RecvWithAddress [Pegout (" + k + ":1)] c=8000 d=0 f=0 " + Text(own),
                                                                  "RecvWithAddress [Pegout (" + k + ":2)] c=9000 d=0 f=0 " + Text(watched)});
         }},
        {"MWEB receive: the received coin by its output id",
         [&] {
             const mw::Coin coin = Coin(0x21, 3, 100000000);
             // The coin is filed before the transaction so that the row can be built from the
             // wallet's record of it.
             EXPECT_TRUE(AddCoin(coin));
             // There is no block and the transaction itself is empty. The row comes from the coin
             // information alone.
             const CWalletTx& wtx = Load(Tx({}, {}), nullptr, MWEB::WalletTxInfo(coin));
             return std::make_pair(&wtx, std::vector<std::string>{"RecvFromOther [MWEB Output (" + coin.output_id.ToHex() +
                                                                  ")] c=100000000 d=0 f=0 "});
         }},
        {"MWEB send: known foreign coin by address, unknown output without one",
         [&] {
             // The input below is made with the same 0x31 fill, which ties it to this coin and
             // makes the transaction a spend by the wallet.
             const mw::Coin spent = Coin(0x31, mw::INDEX_CHANGE, 8000);
             EXPECT_TRUE(AddCoin(spent));
             const Output paid = mwtest::MakeOutput(0x01, 0x60);
             const Output unknown = mwtest::MakeOutput(0x01, 0x70);
             // This coin takes the ID of the paid output and a foreign address. From it the wallet
             // knows the amount and the receiver of an output it does not own; the other output
             // has no such record, so its row shows 0 and no address.
             mw::Coin for_other = Coin(0, mw::INDEX_UNKNOWN, 7000);
             for_other.output_id = paid.GetOutputID();
             const StealthAddress to = ForeignStealth();
             for_other.address = to;
             EXPECT_TRUE(AddCoin(for_other));
             const CWalletTx& wtx = Load(Tx({}, {}, mwtest::MakeTx({mwtest::MakeInput(0x00, 0x31)}, {paid, unknown}, {mwtest::MakeKernel()})));
             std::vector<std::string> rows;
             // MWEB outputs list in output-id order.
             const bool paid_first = paid.GetOutputID() < unknown.GetOutputID();
             // The fee stays open as a format placeholder because it depends on which output lists
             // first. The hex ID and the encoded address hold no percent sign, so the finished
             // text can serve as a format string.
             const std::string paid_row = "SendToAddress [MWEB Output (" + paid.GetOutputID().ToHex() + ")] c=0 d=-7000 f=%s " +
                                          DestinationAddrToString(DestinationAddr(to));
             const std::string unknown_row = "SendToOther [MWEB Output (" + unknown.GetOutputID().ToHex() + ")] c=0 d=0 f=%s ";
             // The whole fee goes to the first row in listing order, whether or not that output's
             // amount is known.
             rows.push_back(strprintf(paid_first ? paid_row : unknown_row, "-1000"));
             rows.push_back(strprintf(paid_first ? unknown_row : paid_row, "0"));
             return std::make_pair(&wtx, rows);
         }},
        {"immature coinbase: Generated with the full value",
         [&] {
             const CScript own = OwnScript();
             // The block is the tip, so the reward is still immature. The row nevertheless shows
             // the full 5000000 and not the zero that a spendable balance would count.
             const CWalletTx& wtx = Load(Coinbase(own, 5000000, 1), AtDepth(1));
             return std::make_pair(&wtx, std::vector<std::string>{"Generated [0] c=5000000 d=0 f=0 " + Text(own)});
         }},
        {"HogEx output whose peg-out kernel is in the wallet: left out",
         [&] {
             const Kernel kernel = PegOutKernel({PegOutCoin(6000, ForeignScript())}, 0x54);
             const COutPoint coin = OwnCoin(100000, OwnScript());
             // This transaction holds the kernel, so the peg-out already has its send row here. A
             // row for the HogEx output paying it out would show the same peg-out twice.
             Load(Tx({coin}, {{93000, OwnScript()}}, mwtest::MakeTx({}, {}, {kernel})));
             const CWalletTx& hogex = Load(Tx({ForeignOutpoint()}, {{6000, OwnScript()}}, nullptr, true), AtDepth(1));
             // The entry ties the HogEx's only output to peg-out 0 of that kernel. It is set after
             // loading and has to be in place before the rows are built.
             Edit(hogex).pegout_indices = {PegoutIndex{kernel.GetKernelID(), 0}};
             return std::make_pair(&hogex, std::vector<std::string>{});
         }},
        {"HogEx output without the kernel's transaction: a receive row",
         [&] {
             const CScript own = OwnScript();
             const CWalletTx& hogex = Load(Tx({ForeignOutpoint()}, {{6000, own}}, nullptr, true), AtDepth(1));
             // No wallet transaction holds a kernel with this ID, so the HogEx output is the
             // wallet's only trace of the payment and must be listed.
             Edit(hogex).pegout_indices = {PegoutIndex{mw::Hash(mwtest::Fill(32, 0x99)), 0}};
             return std::make_pair(&hogex, std::vector<std::string>{"RecvWithAddress [0] c=6000 d=0 f=0 " + Text(own)});
         }},
    };
    for (const Case& c : cases) {
        // The rows are built directly after the case has filed its transactions, before the next
        // case adds more.
        const auto [wtx, expected] = c.make();
        EXPECT_EQ(Rows(RecordsOf(*wtx)), expected) << c.name;
    }
}

// BuildAll must give the same rows as building each transaction alone, in the order of the wallet
// map, which is by transaction hash. The foreign transaction loaded between the two adds nothing.
TEST_F(TxRecordChain, AllRecordsFollowTheWalletMap)
{
    const CScript own = OwnScript();
    const CWalletTx& a = Load(Tx({ForeignOutpoint()}, {{1000, own}}));
    Load(Tx({ForeignOutpoint()}, {{1000, ForeignScript()}}));
    // Spends the first receipt: 1000 in, 400 paid, 500 back as change and 100 as the fee, which
    // gives one send row.
    const CWalletTx& b = Load(Tx({{a.GetHash(), 0}}, {{400, ForeignScript()}, {500, own}}));
    std::vector<WalletTxRecord> all;
    {
        LOCK(W().m_wallet_mutex);
        all = WalletTxRecordBuilder(W()).BuildAll(OWN_ALL);
    }
    std::vector<std::string> expected;
    // The keys differ from run to run and so do the hashes, so the expected order is worked out
    // here. Loading order plays no part.
    for (const CWalletTx* wtx : a.GetHash() < b.GetHash() ? std::vector{&a, &b} : std::vector{&b, &a}) {
        for (const std::string& row : Rows(RecordsOf(*wtx))) expected.push_back(row);
    }
    EXPECT_EQ(Rows(all), expected);
    // Ensures that the comparison above did not merely match two empty lists.
    ASSERT_EQ(all.size(), 2u);
}

// The label filter selects single rows within a transaction, while the minimum depth applies to
// receive rows and leaves sends alone.
TEST_F(TxRecordChain, FiltersOfOneTransaction)
{
    const CScript labelled = OwnScript(), plain = OwnScript();
    {
        LOCK(W().m_wallet_mutex);
        WalletBatch batch(W().WalletDatabaseRef());
        ASSERT_TRUE(W().SetAddressBookWithBatch(batch, Dest(labelled), "rent", "receive"));
    }
    // Two receive rows at depth 3, told apart below by their credits of 1000 and 2000.
    const CWalletTx& receipt = Load(Tx({ForeignOutpoint()}, {{1000, labelled}, {2000, plain}}), AtDepth(3));
    EXPECT_EQ(RecordsOf(receipt, std::nullopt, std::string("rent")).size(), 1u);
    EXPECT_EQ(RecordsOf(receipt, std::nullopt, std::string("rent"))[0].credit, 1000);
    EXPECT_EQ(RecordsOf(receipt, std::nullopt, std::string("")).at(0).credit, 2000);
    // The minimum is inclusive: a receipt at depth 3 passes 3 and is dropped at 4.
    EXPECT_EQ(RecordsOf(receipt, 3).size(), 2u);
    EXPECT_TRUE(RecordsOf(receipt, 4).empty());

    const COutPoint coin = OwnCoin(10000, OwnScript());
    // Loaded without a block, so its depth is far below the 5 asked for next.
    const CWalletTx& payment = Load(Tx({coin}, {{9000, ForeignScript()}}));
    EXPECT_EQ(RecordsOf(payment, 5).size(), 1u) << "a send row ignores the depth";
    EXPECT_TRUE(RecordsOf(payment, std::nullopt, std::string("")).empty()) << "a label drops every row without credit";
}

// The steps are tested on both sides: a plain receipt is Confirming from 1 to 5 confirmations and
// Confirmed from 6, a coinbase matures at 101, a HogEx receive at 6.
TEST_F(TxRecordChain, StatusByDepthAndMaturity)
{
    const CScript own = OwnScript();
    struct Case {
        const char* name;
        // The lambdas name their reference return type because a plain lambda would deduce a
        // value, and the record has to point to the entry in the wallet map.
        std::function<const CWalletTx&()> make;
        WalletTxRecordState state;
        // Negative when a block holds a conflicting transaction: a conflict in the tip gives -1.
        int64_t depth;
        // Confirming already counts, while unconfirmed and immature rows do not.
        bool counts;
    };
    // Coinbases with the same script and value need different tags to get different hashes;
    // otherwise they would share one wallet entry.
    uint32_t tag = 10;
    const Case cases[] = {
        {"unconfirmed", [&]() -> const CWalletTx& { return LoadIn(Tx({ForeignOutpoint()}, {{1, own}}), CWalletTx::TxStatus::Unconfirmed); },
         WalletTxRecordState::Unconfirmed, 0, false},
        {"abandoned", [&]() -> const CWalletTx& { return LoadIn(Tx({ForeignOutpoint()}, {{1, own}}), CWalletTx::TxStatus::Abandoned); },
         WalletTxRecordState::Abandoned, 0, false},
        {"conflicted", [&]() -> const CWalletTx& { return LoadIn(Tx({ForeignOutpoint()}, {{1, own}}), CWalletTx::TxStatus::Conflicted, AtDepth(1)); },
         WalletTxRecordState::Conflicted, -1, false},
        {"depth 1", [&]() -> const CWalletTx& { return Load(Tx({ForeignOutpoint()}, {{1, own}}), AtDepth(1)); },
         WalletTxRecordState::Confirming, 1, true},
        {"depth 5", [&]() -> const CWalletTx& { return Load(Tx({ForeignOutpoint()}, {{1, own}}), AtDepth(5)); },
         WalletTxRecordState::Confirming, 5, true},
        {"depth 6", [&]() -> const CWalletTx& { return Load(Tx({ForeignOutpoint()}, {{1, own}}), AtDepth(6)); },
         WalletTxRecordState::Confirmed, 6, true},
        {"coinbase, 100 confirmations", [&]() -> const CWalletTx& { return Load(Coinbase(own, 50, tag++), AtDepth(100)); },
         WalletTxRecordState::Immature, 100, false},
        {"coinbase, mature", [&]() -> const CWalletTx& { return Load(Coinbase(own, 50, tag++), AtDepth(101)); },
         WalletTxRecordState::Confirmed, 101, true},
        {"coinbase outside the chain", [&]() -> const CWalletTx& { return Load(Coinbase(own, 50, tag++)); },
         WalletTxRecordState::GeneratedNotAccepted, 0, false},
        {"HogEx receive, 5 confirmations", [&]() -> const CWalletTx& { return Load(Tx({ForeignOutpoint()}, {{7, own}}, nullptr, true), AtDepth(5)); },
         WalletTxRecordState::Immature, 5, false},
        {"HogEx receive, 6 confirmations", [&]() -> const CWalletTx& { return Load(Tx({ForeignOutpoint()}, {{7, own}}, nullptr, true), AtDepth(6)); },
         WalletTxRecordState::Confirmed, 6, true},
    };
    // No case mines a block, so one tip serves them all and the depths chosen with AtDepth hold
    // throughout.
    const uint256 tip = W().GetLastBlockHash();
    for (const Case& c : cases) {
        std::vector<WalletTxRecord> records = RecordsOf(c.make());
        ASSERT_EQ(records.size(), 1u) << c.name;
        WalletTxRecord& r = records[0];
        // The record is new and was never evaluated, so the first call must do the work and return
        // true.
        EXPECT_TRUE(r.UpdateStatusIfNeeded(tip)) << c.name;
        EXPECT_EQ(r.status.state, c.state) << c.name;
        EXPECT_EQ(r.status.depth, c.depth) << c.name;
        EXPECT_EQ(r.status.counts_toward_balance, c.counts) << c.name;
        EXPECT_EQ(r.status.evaluated_at, tip) << c.name;
        // The maturity is compared only for transactions in the chain; the conflicted case and
        // those at depth 0 are left out.
        if (c.depth > 0) {
            EXPECT_EQ(r.status.maturity_blocks, r.m_wtx->BlocksToMaturity()) << c.name;
        }
    }
}

// The key sorts as text: height in ten digits, coinbase flag, received time in ten digits, then
// the component. Without a block the height is 2147483647, the largest 32-bit signed value, which
// puts pending rows after all confirmed ones.
TEST_F(TxRecordChain, OrderKeys)
{
    const CScript own = OwnScript();
    const CWalletTx& pending = LoadIn(Tx({ForeignOutpoint()}, {{1, ForeignScript()}, {2, own}}), CWalletTx::TxStatus::Unconfirmed,
                                      nullptr, 1600000000);
    const CWalletTx& confirmed = LoadIn(Tx({ForeignOutpoint()}, {{1, ForeignScript()}, {2, own}}), CWalletTx::TxStatus::Confirmed,
                                        AtDepth(3), 1600000000);
    // The received time of 5 shows the zero padding: it must appear as 0000000005 to sort
    // correctly as text.
    const CWalletTx& coinbase = LoadIn(Coinbase(own, 9, 77), CWalletTx::TxStatus::Confirmed, AtDepth(2), 5);
    const int height = confirmed.m_confirm.block_height;
    const mw::Hash id(mwtest::Fill(32, 0xab));
    struct Case {
        const char* name;
        const CWalletTx* wtx;
        std::optional<WalletTxRecordIndex> index;
        std::string key;
    };
    // The component begins with 0 for a plain output, 1 for an MWEB output and 2 for a peg-out.
    // Positions are padded to at least three digits, so output 1 gives 0001 and output 1000 gives
    // 01000. A record without an index gets the same 0000 as output 0.
    const Case cases[] = {
        {"unconfirmed, output 1", &pending, int32_t{1}, "2147483647-0-1600000000-0001"},
        {"confirmed, output 1", &confirmed, int32_t{1}, strprintf("%010d-0-1600000000-0001", height)},
        {"no index", &pending, std::nullopt, "2147483647-0-1600000000-0000"},
        {"output 1000", &pending, int32_t{1000}, "2147483647-0-1600000000-01000"},
        {"MWEB output", &pending, id, "2147483647-0-1600000000-1" + Repeat("ab", 32)},
        {"peg-out", &pending, PegoutIndex{id, 7}, "2147483647-0-1600000000-2" + Repeat("ab", 32) + "007"},
        {"coinbase", &coinbase, int32_t{0}, strprintf("%010d-1-0000000005-0000", coinbase.m_confirm.block_height)},
    };
    for (const Case& c : cases) {
        // Made directly and not through the builder, so the index can be one that the transaction
        // does not have, such as output 1000.
        WalletTxRecord r(&W(), c.wtx);
        r.m_index = c.index;
        ASSERT_TRUE(r.UpdateStatusIfNeeded(W().GetLastBlockHash())) << c.name;
        EXPECT_EQ(r.status.order_key, c.key) << c.name;
    }
}

// The record remembers the block of its last evaluation and skips the work while it is asked about
// the same one.
TEST_F(TxRecordChain, StatusIsComputedOncePerBlockUnlessRefreshed)
{
    const CWalletTx& wtx = Load(Tx({ForeignOutpoint()}, {{1, OwnScript()}}), AtDepth(1));
    WalletTxRecord r = RecordsOf(wtx).at(0);
    const uint256 tip = W().GetLastBlockHash();
    EXPECT_TRUE(r.UpdateStatusIfNeeded(tip));
    EXPECT_FALSE(r.UpdateStatusIfNeeded(tip));
    EXPECT_EQ(r.status.state, WalletTxRecordState::Confirming);

    // A new block changes the depth only once the record is asked again.
    MineEmpty(5);
    EXPECT_EQ(r.status.depth, 1);
    const uint256 new_tip = W().GetLastBlockHash();
    EXPECT_TRUE(r.UpdateStatusIfNeeded(new_tip));
    // Five blocks on top of depth 1 give 6, which also moves the state from Confirming to
    // Confirmed.
    EXPECT_EQ(r.status.depth, 6);
    EXPECT_EQ(r.status.state, WalletTxRecordState::Confirmed);

    // A consumer's refresh request recomputes for the same block.
    Edit(wtx).m_confirm.status = CWalletTx::TxStatus::Abandoned;
    // The block hash is unchanged, so the edit to the wallet entry goes unnoticed until a refresh
    // is requested.
    EXPECT_FALSE(r.UpdateStatusIfNeeded(new_tip));
    r.status.refresh_requested = true;
    EXPECT_TRUE(r.UpdateStatusIfNeeded(new_tip));
    // The recomputation clears the request; if it stayed set, each later call would compute again.
    EXPECT_FALSE(r.status.refresh_requested);
    EXPECT_EQ(r.status.state, WalletTxRecordState::Abandoned);
}

// The status update only tries the wallet lock. When another thread holds it, the call returns
// false at once and leaves the record as it was, so the caller can ask again later.
TEST_F(TxRecordChain, BusyWalletLockKeepsTheStatus)
{
    WalletTxRecord r = RecordsOf(Load(Tx({ForeignOutpoint()}, {{1, OwnScript()}}))).at(0);
    const uint256 tip = W().GetLastBlockHash();
    // The first promise tells the test that the lock is taken, the second tells the holder to let
    // go.
    std::promise<void> locked, release;
    std::thread holder([&] {
        LOCK(W().m_wallet_mutex);
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait the update could run before the other thread has the lock, and would
    // succeed.
    locked.get_future().wait();
    EXPECT_FALSE(r.UpdateStatusIfNeeded(tip));
    // A null block hash marks the record as not yet evaluated, so the same tip is tried again
    // after the release.
    EXPECT_TRUE(r.status.evaluated_at.IsNull());
    EXPECT_TRUE(r.status.order_key.empty());
    // Must come before the join, since the holder waits for it while keeping the lock.
    release.set_value();
    holder.join();
    EXPECT_TRUE(r.UpdateStatusIfNeeded(tip));

    // The lock is recursive: a caller that holds it always gets a fresh status.
    r.status.refresh_requested = true;
    // The refresh request is needed as well: the tip was evaluated just above, and without the
    // request the call would return false whatever the lock.
    LOCK(W().m_wallet_mutex);
    EXPECT_TRUE(r.UpdateStatusIfNeeded(tip));
}

// When the chain does not know the block that the wallet names as its last, the update throws and
// leaves the record unevaluated.
TEST_F(TxRecordChain, UnknownLastBlockIsAnInternalError)
{
    WalletTxRecord r = RecordsOf(Load(Tx({ForeignOutpoint()}, {{1, OwnScript()}}))).at(0);
    const uint256 unknown = uint256S("77");
    // The wallet has to name the same unknown hash that is passed in below, so the lookup of that
    // block in the chain is what fails.
    WITH_LOCK(W().m_wallet_mutex, W().m_last_block_processed_hash = unknown);
    try {
        r.UpdateStatusIfNeeded(unknown);
        ADD_FAILURE() << "no error";
    } catch (const NonFatalCheckError& e) {
        const std::string what = e.what();
        // The message must name the source file, the function and the failed call, which are
        // enough to find the check from a report.
        EXPECT_NE(what.find("wallet/txrecord"), std::string::npos) << what;
        EXPECT_NE(what.find("ChainViewOf"), std::string::npos) << what;
        EXPECT_NE(what.find("findBlock"), std::string::npos) << what;
    }
    EXPECT_TRUE(r.status.evaluated_at.IsNull());
    // The lock was released on the way out.
    std::thread([&] { TRY_LOCK(W().m_wallet_mutex, free); EXPECT_TRUE(bool(free)); }).join();
}

// A last processed height of -1 means that the wallet has processed no block. The update then
// returns false without an error, even though the hash is a known one.
TEST_F(TxRecordChain, NoProcessedBlockGivesNoStatus)
{
    WalletTxRecord r = RecordsOf(Load(Tx({ForeignOutpoint()}, {{1, OwnScript()}}))).at(0);
    const uint256 tip = W().GetLastBlockHash();
    // Stores -1 and returns the old height in one step under the lock; the last line of the test
    // puts it back.
    const int height = WITH_LOCK(W().m_wallet_mutex, return std::exchange(W().m_last_block_processed_height, -1));
    EXPECT_FALSE(r.UpdateStatusIfNeeded(tip));
    EXPECT_TRUE(r.status.evaluated_at.IsNull());
    WITH_LOCK(W().m_wallet_mutex, W().m_last_block_processed_height = height);
}

// The texts are compared whole, so the order of the fields and the eight decimals of the amounts
// are part of what is tested.
TEST_F(TxRecordChain, JsonOfRows)
{
    const CScript labelled = OwnScript();
    {
        LOCK(W().m_wallet_mutex);
        WalletBatch batch(W().WalletDatabaseRef());
        ASSERT_TRUE(W().SetAddressBookWithBatch(batch, Dest(labelled), "rent", "receive"));
    }
    const COutPoint coin = OwnCoin(100000, OwnScript());
    const CScript a = ForeignScript(), b = ForeignScript();
    // The fee is 100000 - 10000 - 20000 - 69000 = 1000, and the change output is left out.
    const std::vector<WalletTxRecord> sent = RecordsOf(Load(Tx({coin}, {{10000, a}, {20000, b}, {69000, OwnScript()}})));
    ASSERT_EQ(sent.size(), 2u);
    // The amount leaves out the fee and the net includes it: -10000 - 1000 gives -0.00011000. The
    // fee field itself is positive.
    EXPECT_EQ(sent[0].ToJson().write(),
              R"({"type":"SendToAddress","amount":-0.00010000,"net":-0.00011000,"address":")" + Text(a) +
                  R"(","vout":0,"fee":0.00001000,"abandoned":false})");
    // A send row without a share of the fee still writes the field, as zero.
    EXPECT_EQ(sent[1].ToJson().write(),
              R"({"type":"SendToAddress","amount":-0.00020000,"net":-0.00020000,"address":")" + Text(b) +
                  R"(","vout":1,"fee":0.00000000,"abandoned":false})");

    const std::vector<WalletTxRecord> got = RecordsOf(Load(Tx({ForeignOutpoint()}, {{5000, labelled}})));
    // A receive row has neither a fee nor an abandoned field, but carries the label of its
    // address.
    EXPECT_EQ(got.at(0).ToJson().write(),
              R"({"type":"RecvWithAddress","amount":0.00005000,"net":0.00005000,"label":"rent","address":")" + Text(labelled) +
                  R"(","vout":0})");
    const CScript watched = WatchScript();
    const UniValue watch_row = RecordsOf(Load(Tx({ForeignOutpoint()}, {{6000, watched}}))).at(0).ToJson();
    EXPECT_TRUE(watch_row["involvesWatchonly"].get_bool());

    const Kernel kernel = PegOutKernel({PegOutCoin(8000, labelled)}, 0x58);
    // The transaction has no plain outputs, so its only row comes from the peg-out.
    const UniValue pegout_row = RecordsOf(Load(Tx({ForeignOutpoint()}, {}, mwtest::MakeTx({}, {}, {kernel})))).at(0).ToJson();
    EXPECT_EQ(pegout_row["pegout"].get_str(), kernel.GetKernelID().ToHex() + ":0");
    // Reading a missing key gives a null value. A peg-out row has "pegout" in place of "vout".
    EXPECT_TRUE(pegout_row["vout"].isNull());
}

// A transaction known only by its MWEB coin or spent output takes its text and hash from the MWEB
// information; an ordinary one takes them from the transaction itself.
TEST_F(TxRecordChain, MwebOnlyTransactionTexts)
{
    const mw::Coin coin = Coin(0x41, 1, 100000000);
    ASSERT_TRUE(AddCoin(coin));
    const CWalletTx& got = Load(Tx({}, {}), nullptr, MWEB::WalletTxInfo(coin));
    const WalletTxRecord r = RecordsOf(got).at(0);
    EXPECT_EQ(r.GetTxString(), "MWEB Output(ID=" + Repeat("41", 32) + ", amount=100000000)");
    // The record hash stands in for a transaction hash, as the transaction here is empty.
    EXPECT_EQ(r.GetTxHash(), got.m_mweb_info->record_hash);
    EXPECT_EQ(r.ToJson()["mweb_out"].get_str(), Repeat("41", 32));

    const mw::Hash spent(mwtest::Fill(32, 0x42));
    const CWalletTx& gone = Load(Tx({}, {}), nullptr, MWEB::WalletTxInfo(spent));
    // Built directly, since only the text is of interest. The input form ends in a line break, the
    // output form does not.
    EXPECT_EQ(WalletTxRecord(&W(), &gone).GetTxString(), "MWEB Input(ID=" + Repeat("42", 32) + ")\n");

    const CTransactionRef plain = Tx({ForeignOutpoint()}, {{1, OwnScript()}});
    const WalletTxRecord t(&W(), &Load(plain));
    EXPECT_EQ(t.GetTxHash(), plain->GetHash());
    EXPECT_EQ(t.GetTxString(), plain->ToDebugString());
}

// Lock times against a chain interface whose last block time and finality the test sets.
class LockChain : public wallet_test::StubChain
{
public:
    int64_t block_time{0};
    bool final_tx{true};
    // Reports success for any hash and fills in only the time, and only if the caller asked for
    // it. Other requested fields stay untouched.
    bool findBlock(const uint256&, const interfaces::FoundBlock& block) override
    {
        if (block.m_time) *block.m_time = block_time;
        return true;
    }
    bool txIsFinal(const CTransaction&) override { return final_tx; }
};

// Runs a wallet on the stub chain with no node behind it, so the last block's time and the
// finality answer are fully under the test's control.
class TxRecordLocks : public wallet_test::WalletDbFixture
{
protected:
    TxRecordLocks()
    {
        m_wallet = std::make_unique<CWallet>(&m_chain, "l", wallet_test::CreateDatabase(DatabaseKind::SQLite, Dir() / "l"));
        LOCK(m_wallet->m_wallet_mutex);
        // Needed before the test adds its key, which goes in through the legacy key manager.
        m_wallet->CreateLegacyScriptPubKeyMan();
        // The height lock case subtracts this 200 to get the number of blocks left.
        m_wallet->m_last_block_processed_height = 200;
        m_wallet->m_last_block_processed_hash = uint256S("aa");
    }
    ~TxRecordLocks() override
    {
        // The store is closed while the wallet still exists, and both are gone before the base
        // fixture is torn down.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    // Declared before the wallet, which keeps a pointer to it: members are destroyed in reverse
    // order, so the chain outlives the wallet.
    LockChain m_chain;
    std::unique_ptr<CWallet> m_wallet;
};

TEST_F(TxRecordLocks, LockTimeStatesByChainAge)
{
    CKey key;
    // The key is compressed, as a version 0 witness key hash requires.
    key.GenerateFresh(true);
    const CScript own = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    {
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(m_wallet->FindLegacyScriptPubKeyMan()->AddKeyPubKey(key, key.GetPubKey()));
    }
    struct Case {
        const char* name;
        // Seconds between the last block's time and now. The lock states apply below 5400 and no
        // longer at 5400 itself.
        int64_t age;
        bool final_tx;
        uint32_t lock_time;
        WalletTxRecordState state;
        int64_t open_until;
    };
    // Lock times below 500000000 are block heights, the rest are Unix times. The height case gives
    // the blocks left, 499999999 - 200 = 499999799, and the time case the lock time itself. A
    // stale chain or a final transaction falls back to Unconfirmed.
    const Case cases[] = {
        {"height lock, recent chain", 5399, false, 499999999, WalletTxRecordState::OpenForBlocks, 499999999 - 200},
        {"time lock, recent chain", 5399, false, 500000000, WalletTxRecordState::OpenUntilTime, 500000000},
        {"lock on a stale chain", 5400, false, 499999999, WalletTxRecordState::Unconfirmed, 0},
        {"final transaction, recent chain", 0, true, 499999999, WalletTxRecordState::Unconfirmed, 0},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        // A new outpoint for each case keeps the transactions from conflicting with each other.
        const CTransactionRef tx = Tx({COutPoint(uint256::ONE, n++)}, {{1000, own}}, nullptr, false, c.lock_time);
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            return true;
        }));
        const CWalletTx& wtx = m_wallet->mapWallet.at(tx->GetHash());
        m_chain.final_tx = c.final_tx;
        // Retry when the wall clock ticked during the computation: the age would be off by one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A new record for each attempt, because one already evaluated for this block hash
            // would not be computed again.
            WalletTxRecord r = WalletTxRecordBuilder(*m_wallet).BuildForTx(wtx, OWN_ALL, std::nullopt, std::nullopt).at(0);
            const int64_t before = GetWallClockSeconds();
            // The time is set from the clock read just before, so the age the update sees is
            // exactly c.age as long as the second does not change.
            m_chain.block_time = before - c.age;
            ASSERT_TRUE(r.UpdateStatusIfNeeded(m_wallet->GetLastBlockHash()));
            if (GetWallClockSeconds() != before) continue;
            EXPECT_EQ(r.status.state, c.state) << c.name;
            // Zero marks the cases that are not locked, where the value is not compared.
            if (c.open_until) {
                EXPECT_EQ(r.status.open_until, c.open_until) << c.name;
            }
            break;
        }
    }
}

} // namespace
