// The listing rows of wallet transactions over a regtest chain: which rows a
// label filter and a minimum depth leave, the fields of sent and received rows,
// and the position fields of peg-outs.
#include <wallet/test/wallet_chain_fixture.h>

#include <core_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <test/util/mweb_fixtures.h>
#include <wallet/rpc_txjson.h>
#include <wallet/transaction.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <util/check.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

using Status = CWalletTx::TxStatus;
constexpr CAmount COIN_UNIT = 100000000;

//! One line per row: category, amount, label (or "-") and the output position field.
std::vector<std::string> Rows(const UniValue& rows)
{
    std::vector<std::string> lines;
    for (const UniValue& row : rows.getValues()) {
        std::string line = row["category"].get_str() + " " + row["amount"].getValStr() + " " +
                           (row.exists("label") ? "'" + row["label"].get_str() + "'" : "-");
        if (row.exists("vout")) line += " vout=" + row["vout"].getValStr();
        if (row.exists("mweb_out")) line += " mweb=" + row["mweb_out"].get_str().substr(0, 4);
        lines.push_back(line);
    }
    return lines;
}

class WalletRpcListEntries : public WalletChainFixture
{
protected:
    void Label(const CScript& script, const std::string& label)
    {
        EXPECT_TRUE(W().SetAddressBookEntry(Dest(script), label, "receive"));
    }

    const CBlockIndex* AtDepth(int depth) { return m_node.h.BlockAt(m_node.h.Tip()->nHeight - depth + 1); }

    /** Files tx with the status at the depth given (its block height is that of the block at that depth). */
    const CWalletTx& LoadAt(const CTransactionRef& tx, Status status, int depth)
    {
        if (status == Status::Unconfirmed) return Load(tx);
        const CWalletTx& wtx = Load(tx, AtDepth(depth));
        LOCK(W().m_wallet_mutex);
        CWalletTx& stored = W().mapWallet.at(wtx.GetHash());
        stored.m_confirm.status = status;
        stored.m_confirm.block_height = AtDepth(depth)->nHeight;
        return stored;
    }

    UniValue Entries(const CWalletTx& wtx, int min_depth, const std::optional<std::string>& label, bool long_form = false)
    {
        UniValue rows(UniValue::VARR);
        LOCK(W().m_wallet_mutex);
        AppendWalletTxEntries(W(), wtx, min_depth, long_form, rows, OWN_SPENDABLE, label);
        return rows;
    }
};

struct EntryCase {
    const char* name;
    int tx; //!< 0 received at depth 3, 1 an unconfirmed spend, 2 a conflicted spend
    int min_depth;
    std::optional<std::string> label;
    std::vector<std::string> rows;
};

// Received entries match a label filter byte for byte, with "" standing for no
// book entry or a change-only one; a filter drops every send row; the minimum depth
// drops received rows only, and a conflicted transaction (negative depth) keeps its
// send rows at minimum depth 0.
TEST_F(WalletRpcListEntries, LabelFilterAndMinDepth)
{
    const CScript lab = OwnScript(), lab_case = OwnScript(), empty = OwnScript(), bare = OwnScript(), change = OwnScript();
    Label(lab, "lab");
    Label(lab_case, "Lab");
    Label(empty, "");
    {
        LOCK(W().m_wallet_mutex);
        W().m_address_book[Dest(change)]; // an entry that only marks change
    }
    const CTransactionRef funding = Fund({{1 * COIN_UNIT, lab}, {2 * COIN_UNIT, lab_case}, {3 * COIN_UNIT, empty},
                                          {4 * COIN_UNIT, bare}, {5 * COIN_UNIT, change}});
    Mine({funding});
    MineEmpty(2);
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{40000000, ForeignScript()}, {50000000, lab}});
    const CTransactionRef conflicted = SpendOwn({{funding, 1}}, {{70000000, ForeignScript()}, {60000000, lab}});
    const std::vector<const CWalletTx*> txs{&LoadAt(funding, Status::Confirmed, 3), &LoadAt(spend, Status::Unconfirmed, 0),
                                            &LoadAt(conflicted, Status::Conflicted, 2)};

    const std::vector<std::string> all_received{"receive 1.00000000 'lab' vout=0", "receive 2.00000000 'Lab' vout=1",
                                                "receive 3.00000000 '' vout=2", "receive 4.00000000 - vout=3",
                                                "receive 5.00000000 - vout=4"};
    const std::vector<std::string> spend_sends{"send -0.40000000 - vout=0", "send -0.50000000 'lab' vout=1"};
    const std::vector<EntryCase> cases{
        {"no filter", 0, 0, std::nullopt, all_received},
        {"exact label", 0, 0, "lab", {all_received[0]}},
        {"label case matters", 0, 0, "Lab", {all_received[1]}},
        {"empty label: no entry or change only", 0, 0, "", {all_received[2], all_received[3], all_received[4]}},
        {"unknown label", 0, 0, "nobody", {}},
        {"prefix is no match", 0, 0, "la", {}},
        {"depth equal to minimum", 0, 3, std::nullopt, all_received},
        {"depth below minimum", 0, 4, std::nullopt, {}},
        {"depth below minimum, label", 0, 4, "lab", {}},
        {"spend: sends then receives", 1, 0, std::nullopt, {spend_sends[0], spend_sends[1], "receive 0.50000000 'lab' vout=1"}},
        {"spend above minimum depth keeps sends", 1, 1, std::nullopt, spend_sends},
        {"spend with label: no sends", 1, 0, "lab", {"receive 0.50000000 'lab' vout=1"}},
        {"spend with label above minimum depth", 1, 1, "lab", {}},
        {"conflicted keeps sends", 2, 0, std::nullopt, {"send -0.70000000 - vout=0", "send -0.60000000 'lab' vout=1"}},
        {"conflicted at any depth", 2, -100000000, std::nullopt,
         {"send -0.70000000 - vout=0", "send -0.60000000 'lab' vout=1", "receive 0.60000000 'lab' vout=1"}},
        {"conflicted with label", 2, 0, "lab", {}},
    };
    {
        LOCK(W().m_wallet_mutex);
        ASSERT_EQ(txs[0]->GetDepthInMainChain(), 3);
        ASSERT_EQ(txs[1]->GetDepthInMainChain(), 0);
        ASSERT_LT(txs[2]->GetDepthInMainChain(), 0);
    }
    for (const EntryCase& c : cases) {
        EXPECT_EQ(Rows(Entries(*txs[c.tx], c.min_depth, c.label)), c.rows) << c.name;
    }

    // Send rows carry the same negated fee and "abandoned"; received rows neither.
    const UniValue rows = Entries(*txs[1], 0, std::nullopt);
    const CAmount fee = 1 * COIN_UNIT - 90000000;
    EXPECT_EQ(rows[0]["fee"].getValStr(), rows[1]["fee"].getValStr());
    EXPECT_EQ(rows[0]["fee"].getValStr(), AmountToUniValue(-fee).getValStr());
    EXPECT_FALSE(rows[0]["abandoned"].get_bool());
    EXPECT_FALSE(rows[2].exists("fee") || rows[2].exists("abandoned"));
    // The long form appends the common fields before "abandoned".
    const UniValue longer = Entries(*txs[1], 0, std::nullopt, /*long_form=*/true);
    const std::vector<std::string>& keys = longer[0].getKeys();
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.back(), "abandoned");
    EXPECT_EQ(longer[0]["txid"].get_str(), spend->GetHash().ToHexText());
    EXPECT_EQ(longer[2]["confirmations"].getValStr(), "0");
}

// A peg-out paying someone else is a send row without a position; one paying the
// wallet is a received row whose MWEB id is all zero and still shown.
TEST_F(WalletRpcListEntries, PegOutPositions)
{
    const CScript own = OwnScript(), funds = OwnScript();
    Label(own, "peg");
    const CTransactionRef funding = Fund({{1 * COIN_UNIT, funds}});
    Mine({funding});
    LoadAt(funding, Status::Confirmed, 1);
    const Kernel kernel(0x01 | 0x04, CAmount{1000}, std::nullopt,
                        std::vector<PegOutCoin>{PegOutCoin(6000, own), PegOutCoin(9000, ForeignScript())}, std::nullopt,
                        std::nullopt, {}, Commitment(mwtest::Fill(33, 0x31)), Signature(mwtest::Fill(64, 0x32)));
    CMutableTransaction mtx = CMutableTransaction(*SpendOwn({{funding, 0}}, {{1000, ForeignScript()}}));
    mtx.mweb_transaction = mwtest::MakeTx({}, {}, {kernel});
    const CTransactionRef pegging = MakeTransactionRef(std::move(mtx));
    const CWalletTx& wtx = LoadAt(pegging, Status::Unconfirmed, 0);

    const UniValue rows = Entries(wtx, 0, std::nullopt);
    EXPECT_EQ(Rows(rows), (std::vector<std::string>{"send -0.00001000 - vout=0", "send -0.00006000 'peg'",
                                                    "send -0.00009000 -", "receive 0.00006000 'peg' mweb=0000"}));
    EXPECT_EQ(rows[3]["mweb_out"].get_str(), std::string(64, '0'));
}

// A received MWEB coin is one received row wherever the wallet holds it: in a
// record of its MWEB information alone (the wallet saw only the extension block),
// among a transaction's MWEB outputs, or in both at once; and the GUI's history
// rows of the same records show the same coins with the same amounts.
TEST_F(WalletRpcListEntries, ReceivedMwebCoinsListedOnceInBothViews)
{
    const Output paid = mwtest::MakeOutput(0x01, 0x60), twice = mwtest::MakeOutput(0x01, 0x70);
    mw::Coin alone = Coin(0x21, 3, 2 * COIN_UNIT);
    mw::Coin in_tx = Coin(0, 3, 3 * COIN_UNIT);
    in_tx.output_id = paid.GetOutputID();
    mw::Coin both = Coin(0, 3, 5 * COIN_UNIT);
    both.output_id = twice.GetOutputID();
    for (const mw::Coin& coin : {alone, in_tx, both}) ASSERT_TRUE(AddCoin(coin));
    const CWalletTx& alone_wtx = Load(MakeTransactionRef(CMutableTransaction()), nullptr, MWEB::WalletTxInfo(alone));
    const CWalletTx& in_tx_wtx = Load(wallet_test::Tx({}, {}, mwtest::MakeTx({}, {paid}, {mwtest::MakeKernel()})));
    const CWalletTx& both_wtx = Load(wallet_test::Tx({}, {}, mwtest::MakeTx({}, {twice}, {mwtest::MakeKernel(1000, 0x33)})), nullptr,
                                     MWEB::WalletTxInfo(both));

    struct Case {
        const CWalletTx* wtx;
        const mw::Coin* coin;
    };
    for (const Case& c : {Case{&alone_wtx, &alone}, Case{&in_tx_wtx, &in_tx}, Case{&both_wtx, &both}}) {
        const std::string id = c.coin->output_id.ToHex();
        const UniValue rows = Entries(*c.wtx, 0, std::nullopt);
        ASSERT_EQ(rows.size(), 1u) << id << " " << rows.write();
        EXPECT_EQ(rows[0]["category"].get_str(), "receive");
        EXPECT_EQ(rows[0]["mweb_out"].get_str(), id);
        EXPECT_EQ(rows[0]["amount"].getValStr(), AmountToUniValue(c.coin->amount).getValStr());

        LOCK(W().m_wallet_mutex);
        const std::vector<WalletTxRecord> records = WalletTxRecordBuilder(W()).BuildForTx(*c.wtx, OWN_ALL, std::nullopt, std::nullopt);
        ASSERT_EQ(records.size(), 1u) << id;
        EXPECT_EQ(records[0].ToJson()["mweb_out"].get_str(), id);
        EXPECT_EQ(records[0].credit, c.coin->amount);
    }
}

//! The keys of an object in order, joined by blanks.
std::string KeyList(const UniValue& obj)
{
    std::string keys;
    for (const std::string& key : obj.getKeys()) keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

// The common fields: block fields only when confirmed, replaceability asked of the
// node only below one confirmation, stored text values last in key order, the MWEB
// part of a transaction without transparent inputs or outputs, and an unknown block
// of a confirmed record as an internal check failure.
TEST_F(WalletRpcListEntries, CommonFields)
{
    const CScript own = OwnScript();
    const CTransactionRef funding = Fund({{1 * COIN_UNIT, own}});
    const CBlockIndex* block = Mine({funding});
    const CWalletTx& confirmed = LoadAt(funding, Status::Confirmed, 1);
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{40000000, ForeignScript()}});
    const CWalletTx& unconfirmed = LoadAt(spend, Status::Unconfirmed, 0);
    const CWalletTx& coinbase = LoadAt(wallet_test::Coinbase(own, 50 * COIN_UNIT, 77), Status::Conflicted, 1);
    {
        LOCK(W().m_wallet_mutex);
        W().mapWallet.at(confirmed.GetHash()).mapValue = {{"to", "bob"}, {"comment", "rent"}};
    }
    auto json = [&](const CWalletTx& wtx) {
        UniValue entry(UniValue::VOBJ);
        LOCK(W().m_wallet_mutex);
        WalletTxToJSON(W().chain(), wtx, entry);
        return entry;
    };

    const UniValue c = json(confirmed);
    EXPECT_EQ(KeyList(c), "confirmations blockhash blockheight blockindex blocktime txid walletconflicts time timereceived "
                       "bip125-replaceable comment to");
    EXPECT_EQ(c["blockhash"].get_str(), block->GetBlockHash().ToHexText());
    EXPECT_EQ(c["blockheight"].get_int(), block->nHeight);
    EXPECT_EQ(c["blocktime"].get_int64(), block->GetBlockTime());
    EXPECT_EQ(c["bip125-replaceable"].get_str(), "no");
    EXPECT_EQ(c["comment"].get_str(), "rent");

    // Not in the node's mempool and not signalling: its replaceability is unknown.
    const UniValue u = json(unconfirmed);
    EXPECT_EQ(KeyList(u), "confirmations trusted txid walletconflicts time timereceived bip125-replaceable");
    EXPECT_EQ(u["bip125-replaceable"].get_str(), "unknown");
    EXPECT_EQ(u["txid"].get_str(), spend->GetHash().ToHexText());
    // Signalling: replaceable; in the mempool without signalling: final.
    CMutableTransaction signalling(*spend);
    signalling.vin[0].nSequence = 0xFFFFFFFD;
    EXPECT_EQ(json(LoadAt(MakeTransactionRef(std::move(signalling)), Status::Unconfirmed, 0))["bip125-replaceable"].get_str(), "yes");
    AcceptToPool(spend);
    EXPECT_EQ(json(unconfirmed)["bip125-replaceable"].get_str(), "no");

    const UniValue cb = json(coinbase);
    EXPECT_LT(cb["confirmations"].get_int(), 0);
    EXPECT_TRUE(cb["generated"].get_bool());
    EXPECT_TRUE(cb.exists("trusted"));

    // A received MWEB coin alone: the record's id and the coin's amount as an integer.
    const mw::Coin coin = Coin(0xC4, 1, 123456789);
    const MWEB::WalletTxInfo info(coin);
    {
        LOCK(W().m_wallet_mutex);
        ASSERT_TRUE(W().LoadToWallet(info.record_hash, [&](CWalletTx& wtx, bool) {
            wtx.tx = MakeTransactionRef(CMutableTransaction());
            wtx.m_mweb_info = info;
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
    }
    const UniValue m = json(WITH_LOCK(W().m_wallet_mutex, return std::cref(W().mapWallet.at(info.record_hash))).get());
    EXPECT_EQ(m["txid"].get_str(), info.record_hash.ToHexText());
    std::string id_hex;
    for (int i = 0; i < 32; ++i) id_hex += "c4";
    EXPECT_EQ(m["partial_mweb"].write(), "{\"received\":{\"output_id\":\"" + id_hex + "\",\"amount\":123456789}}");

    {
        LOCK(W().m_wallet_mutex);
        W().mapWallet.at(confirmed.GetHash()).m_confirm.hashBlock = uint256::ONE;
    }
    EXPECT_THROW(json(confirmed), NonFatalCheckError);
}

} // namespace
