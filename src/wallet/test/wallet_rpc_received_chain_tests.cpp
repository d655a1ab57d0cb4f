// Received amounts per address and per label over a regtest chain: which
// transactions and outputs count, at which depth, how address-book entries
// are listed, and the sums of the single-address and single-label commands.
#include <wallet/test/wallet_chain_fixture.h>

#include <core_io.h>
#include <key_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <rpc/protocol.h>
#include <test/util/mweb_fixtures.h>
#include <wallet/mweb_wallet.h>
#include <wallet/records.h>
#include <wallet/rpc_received.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

using Status = CWalletTx::TxStatus;

CTransactionRef Tx(const std::vector<CTxOut>& outputs, mw::Transaction::CPtr mweb = nullptr, bool hogex = false,
                   uint32_t lock_time = 0)
{
    static uint32_t n = 0;
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, n++), CScript(), lock_time ? 0xFFFFFFFE : 0xFFFFFFFF);
    mtx.vout = outputs;
    mtx.mweb_transaction = std::move(mweb);
    mtx.is_hogex = hogex;
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef Coinbase(const CScript& script, CAmount value)
{
    static uint32_t tag = 0;
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256{}, 0xFFFFFFFF), CScript() << ++tag << OP_0);
    mtx.vout.emplace_back(value, script);
    return MakeTransactionRef(std::move(mtx));
}

Kernel PegOutKernel(const std::vector<PegOutCoin>& pegouts, uint8_t seed)
{
    return Kernel(0x01 | 0x04, CAmount{1000}, std::nullopt, pegouts, std::nullopt, std::nullopt, {},
                  Commitment(mwtest::Fill(33, seed)), Signature(mwtest::Fill(64, seed + 1)));
}

UniValue Params(const std::vector<UniValue>& values)
{
    UniValue params(UniValue::VARR);
    for (const UniValue& v : values) params.push_back(v);
    return params;
}

//! One line per listed row: address or label, amount, confirmations, watch-only flag and txid count.
std::vector<std::string> Rows(const UniValue& result)
{
    std::vector<std::string> rows;
    for (const UniValue& row : result.getValues()) {
        const UniValue& watch = find_value(row, "involvesWatchonly");
        std::string text = (row.exists("address") ? row["address"].get_str() + " " : "") + "'" + row["label"].get_str() +
                           "' " + row["amount"].getValStr() + " c=" + row["confirmations"].getValStr();
        if (!watch.isNull()) text += " watch";
        if (row.exists("txids")) text += " txids=" + std::to_string(row["txids"].size());
        rows.push_back(text);
    }
    return rows;
}

class WalletRpcReceived : public WalletChainFixture
{
protected:
    const CWalletTx& LoadAt(const CTransactionRef& tx, Status status, int depth = 0)
    {
        if (status == Status::Unconfirmed) return Load(tx);
        const CWalletTx& wtx = Load(tx, AtDepth(depth));
        LOCK(W().m_wallet_mutex);
        CWalletTx& stored = W().mapWallet.at(wtx.GetHash());
        stored.m_confirm.status = status;
        stored.m_confirm.block_height = AtDepth(depth)->nHeight;
        return stored;
    }

    const CBlockIndex* AtDepth(int depth) { return m_node.h.BlockAt(m_node.h.Tip()->nHeight - depth + 1); }

    void Label(const CTxDestination& dest, const std::string& label, const std::string& purpose = "receive")
    {
        EXPECT_TRUE(W().SetAddressBookEntry(dest, label, purpose));
    }

    UniValue List(bool by_label, const std::vector<UniValue>& params)
    {
        LOCK(W().m_wallet_mutex);
        return TallyReceivedAmounts(W(), Params(params), by_label);
    }

    CAmount Sum(const std::string& address, const std::vector<UniValue>& extra = {})
    {
        std::vector<UniValue> params{UniValue(address)};
        params.insert(params.end(), extra.begin(), extra.end());
        LOCK(W().m_wallet_mutex);
        return ReceivedAmountTally(W(), Params(params), /*by_label=*/false);
    }

    static std::string Text(const CScript& script) { return DestinationToString(Dest(script)); }
};

// Which transactions count at which minconf: coinbases never, non-final never,
// unconfirmed from 0, conflicted only with a negative minconf.
TEST_F(WalletRpcReceived, TransactionsCountedByDepth)
{
    const CScript own = OwnScript();
    Label(Dest(own), "a");
    LoadAt(Tx({{1000, own}}), Status::Confirmed, 3);
    LoadAt(Tx({{200, own}}), Status::Unconfirmed);
    LoadAt(Tx({{30, own}}), Status::Conflicted, 2);
    LoadAt(Coinbase(own, 50000), Status::Confirmed, 110);
    LoadAt(Coinbase(own, 40000), Status::Confirmed, 1);
    // Locked to a height far ahead: never final.
    LoadAt(Tx({{4, own}}, nullptr, false, 400000), Status::Unconfirmed);

    struct Case {
        UniValue minconf;
        std::string row;
        CAmount sum;
    };
    const std::string a = Text(own) + " 'a' ";
    const Case cases[] = {
        {UniValue(), a + "0.00001000 c=3 txids=1", 1000},
        {UniValue(3), a + "0.00001000 c=3 txids=1", 1000},
        {UniValue(0), a + "0.00001200 c=0 txids=2", 1200},
        {UniValue(-2), a + "0.00001230 c=-2 txids=3", 1230},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rows(List(false, {c.minconf})), std::vector<std::string>{c.row}) << c.minconf.write();
        EXPECT_EQ(Sum(Text(own), {c.minconf}), c.sum) << c.minconf.write();
    }
    // Nothing deep enough: listed only with include_empty, with zero confirmations and no txids.
    EXPECT_EQ(Rows(List(false, {UniValue(4)})), std::vector<std::string>{});
    EXPECT_EQ(Rows(List(false, {UniValue(4), UniValue(true)})), std::vector<std::string>{a + "0.00000000 c=0 txids=0"});
}

// Two outputs to one address count twice and list the id twice; the
// confirmations are those of the most recent transaction.
TEST_F(WalletRpcReceived, OutputsAndTxids)
{
    const CScript own = OwnScript();
    Label(Dest(own), "");
    const CWalletTx& twice = LoadAt(Tx({{100, own}, {5, ForeignScript()}, {20, own}}), Status::Confirmed, 5);
    const CWalletTx& later = LoadAt(Tx({{3, own}}), Status::Confirmed, 2);
    const UniValue rows = List(false, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["amount"].getValStr(), "0.00000123");
    EXPECT_EQ(rows[0]["confirmations"].get_int(), 2);
    std::vector<std::string> txids;
    for (const UniValue& id : rows[0]["txids"].getValues()) txids.push_back(id.get_str());
    std::vector<std::string> expected{twice.GetHash().ToHexText(), twice.GetHash().ToHexText(), later.GetHash().ToHexText()};
    // Listed in wallet-map order.
    if (later.GetHash() < twice.GetHash()) std::rotate(expected.begin(), expected.begin() + 2, expected.end());
    EXPECT_EQ(txids, expected);
    EXPECT_EQ(Sum(Text(own)), 123);
}

// Which address-book entries are listed, the address filter and the watch-only filter.
TEST_F(WalletRpcReceived, EntriesListed)
{
    const CScript paid = OwnScript(), empty = OwnScript(), change = OwnScript(), unlisted = OwnScript();
    const CScript watched = WatchScript();
    Label(Dest(paid), "p");
    Label(Dest(empty), "e");
    Label(Dest(watched), "w");
    WITH_LOCK(W().m_wallet_mutex, W().m_address_book[Dest(change)]);
    LoadAt(Tx({{10, paid}, {20, change}, {40, unlisted}, {80, watched}}), Status::Confirmed, 1);

    const auto row = [&](const CScript& s, const std::string& label, const std::string& amount, int conf, int txids,
                         bool watch = false) {
        return Text(s) + " '" + label + "' " + amount + " c=" + std::to_string(conf) + (watch ? " watch" : "") +
               " txids=" + std::to_string(txids);
    };
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto listed = [&](const std::vector<UniValue>& params) { return sorted(Rows(List(false, params))); };

    EXPECT_EQ(listed({}), std::vector<std::string>{row(paid, "p", "0.00000010", 1, 1)});
    // A watched address left out by the filter still shows as empty.
    EXPECT_EQ(listed({UniValue(1), UniValue(true)}),
              sorted({row(paid, "p", "0.00000010", 1, 1), row(empty, "e", "0.00000000", 0, 0),
                      row(watched, "w", "0.00000000", 0, 0)}));
    EXPECT_EQ(listed({UniValue(1), UniValue(false), UniValue(true)}),
              sorted({row(paid, "p", "0.00000010", 1, 1), row(watched, "w", "0.00000080", 1, 1, true)}));
    // The filter: the one entry, a valid address outside the book gives nothing even with include_empty.
    EXPECT_EQ(listed({UniValue(1), UniValue(true), UniValue(true), UniValue(Text(empty))}),
              std::vector<std::string>{row(empty, "e", "0.00000000", 0, 0)});
    EXPECT_EQ(listed({UniValue(1), UniValue(true), UniValue(true), UniValue(Text(unlisted))}), std::vector<std::string>{});
    EXPECT_EQ(listed({UniValue(1), UniValue(true), UniValue(true), UniValue(Text(change))}), std::vector<std::string>{});

    // A wallet without private keys includes watch-only addresses by default.
    WITH_LOCK(W().m_wallet_mutex, W().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    EXPECT_EQ(listed({}), sorted({row(paid, "p", "0.00000010", 1, 1), row(watched, "w", "0.00000080", 1, 1, true)}));
}

TEST_F(WalletRpcReceived, Errors)
{
    const CScript own = OwnScript();
    struct Case {
        bool by_label;
        std::vector<UniValue> params;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {false, {UniValue(1), UniValue(false), UniValue(false), UniValue("notanaddress")}, RPC_WALLET_ERROR,
         "address_filter parameter was invalid"},
    };
    for (const Case& c : cases) {
        try {
            List(c.by_label, c.params);
            ADD_FAILURE() << c.message;
        } catch (const UniValue& error) {
            EXPECT_EQ(error["code"].get_int(), c.code);
            EXPECT_EQ(error["message"].get_str(), c.message);
        }
    }
    // A null or non-text fourth parameter is a type error; listing by label never reads it.
    EXPECT_ANY_THROW(List(false, {UniValue(1), UniValue(false), UniValue(false), UniValue()}));
    EXPECT_NO_THROW(List(true, {UniValue(1), UniValue(false), UniValue(false), UniValue("notanaddress")}));

    const struct {
        std::string address;
        int code;
        std::string message;
    } sums[] = {
        {"notanaddress", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address"},
        {Text(ForeignScript()), RPC_WALLET_ERROR, "Address not found in wallet"},
    };
    for (const auto& c : sums) {
        try {
            Sum(c.address);
            ADD_FAILURE() << c.message;
        } catch (const UniValue& error) {
            EXPECT_EQ(error["code"].get_int(), c.code);
            EXPECT_EQ(error["message"].get_str(), c.message);
        }
    }
}

// Labels: amounts added over their addresses, the watch-only flag of the last address visited.
TEST_F(WalletRpcReceived, ByLabel)
{
    const CScript a1 = OwnScript(), a2 = OwnScript(), b = OwnScript(), quiet = OwnScript();
    const CScript watched = WatchScript();
    Label(Dest(a1), "a");
    Label(Dest(a2), "a");
    Label(Dest(watched), "a");
    Label(Dest(b), "ab");
    Label(Dest(quiet), "");
    LoadAt(Tx({{1, a1}, {2, a2}, {4, watched}}), Status::Confirmed, 4);
    LoadAt(Tx({{8, b}}), Status::Confirmed, 2);
    LoadAt(Tx({{16, a2}}), Status::Confirmed, 1);

    EXPECT_EQ(Rows(List(true, {})), (std::vector<std::string>{"'a' 0.00000019 c=1", "'ab' 0.00000008 c=2"}));
    EXPECT_EQ(Rows(List(true, {UniValue(2), UniValue(true)})),
              (std::vector<std::string>{"'' 0.00000000 c=0", "'a' 0.00000003 c=4", "'ab' 0.00000008 c=2"}));

    // With watch-only included, the label's flag is the one of its last address in address-book order.
    std::vector<CTxDestination> of_a;
    {
        LOCK(W().m_wallet_mutex);
        for (const auto& [dest, entry] : W().m_address_book) {
            if (entry.label == "a") of_a.push_back(dest);
        }
    }
    // The single-label sum counts every address of the wallet with the label, watched ones too.
    const auto sum = [&](const std::string& label, int minconf) {
        LOCK(W().m_wallet_mutex);
        return ReceivedAmountTally(W(), Params({UniValue(label), UniValue(minconf)}), /*by_label=*/true);
    };
    EXPECT_EQ(sum("a", 1), 23);
    EXPECT_EQ(sum("a", 2), 7);
    EXPECT_EQ(sum("nobody", 0), 0);

    const bool watched_last = of_a.back() == Dest(watched);
    EXPECT_EQ(Rows(List(true, {UniValue(1), UniValue(false), UniValue(true)})).at(0),
              std::string("'a' 0.00000023 c=1") + (watched_last ? " watch" : ""));
}

// A HogEx output paying a peg-out whose kernel is in a wallet transaction counts
// through that transaction, at its depth; other HogEx outputs count as usual.
TEST_F(WalletRpcReceived, PegOutsCountedOnce)
{
    const CScript own = OwnScript(), other = OwnScript();
    Label(Dest(own), "peg");
    Label(Dest(other), "hog");
    const Kernel kernel = PegOutKernel({PegOutCoin(6000, own), PegOutCoin(9, ForeignScript())}, 0x54);
    const CWalletTx& sender = LoadAt(Tx({{3000, ForeignScript()}}, mwtest::MakeTx({}, {}, {kernel})), Status::Confirmed, 3);
    const CWalletTx& hogex = LoadAt(Tx({{1, ForeignScript()}, {6000, own}, {700, other}}, nullptr, true), Status::Confirmed, 1);
    {
        LOCK(W().m_wallet_mutex);
        W().mapWallet.at(hogex.GetHash()).pegout_indices = {PegoutIndex{}, PegoutIndex{kernel.GetKernelID(), 0},
                                                            PegoutIndex{mw::Hash(mwtest::Fill(32, 0x99)), 0}};
    }
    const UniValue rows = List(false, {});
    std::map<std::string, std::string> by_label;
    for (const UniValue& row : rows.getValues()) {
        by_label[row["label"].get_str()] = row["amount"].getValStr() + " c=" + row["confirmations"].getValStr() + " " +
                                           row["txids"][0].get_str();
    }
    EXPECT_EQ(by_label["peg"], "0.00006000 c=3 " + sender.GetHash().ToHexText());
    EXPECT_EQ(by_label["hog"], "0.00000700 c=1 " + hogex.GetHash().ToHexText());
    // The single-address sum reads transparent outputs only.
    EXPECT_EQ(Sum(Text(own)), 6000);
}

// An MWEB output counts when the wallet holds its coin, under the coin's stealth address;
// the single-address sum of a stealth address is always 0.
TEST_F(WalletRpcReceived, MwebOutputs)
{
    StealthAddress own;
    {
        LOCK(W().m_wallet_mutex);
        W().RaiseMinVersion(FEATURE_LEVEL_LATEST);
        Keys().InstallHDSeed(Keys().GenerateNewSeed());
        ASSERT_TRUE(Keys().TopUp(3));
        own = Assert(W().m_mweb_wallet->GetKeychain())->GetStealthAddress(2);
    }
    ASSERT_NE(W().OwnershipOfDestination(own), OWN_NONE);
    Label(own, "m");
    const Output held = mwtest::MakeOutput(0x01, 0x60), unknown = mwtest::MakeOutput(0x01, 0x70);
    mw::Coin coin = Coin(0, 2, 250000);
    coin.output_id = held.GetOutputID();
    coin.address = own;
    ASSERT_TRUE(AddCoin(coin));
    LoadAt(Tx({}, mwtest::MakeTx({}, {held, unknown}, {mwtest::MakeKernel()})), Status::Confirmed, 2);
    // A coin the wallet learned from an extension block alone: a record of its MWEB information only.
    mw::Coin got = Coin(0x22, 2, 100000);
    got.address = own;
    ASSERT_TRUE(AddCoin(got));
    {
        const CWalletTx& wtx = Load(MakeTransactionRef(CMutableTransaction()), AtDepth(1), MWEB::WalletTxInfo(got));
        LOCK(W().m_wallet_mutex);
        CWalletTx& stored = W().mapWallet.at(wtx.GetHash());
        stored.m_confirm.status = Status::Confirmed;
        stored.m_confirm.block_height = AtDepth(1)->nHeight;
    }

    EXPECT_EQ(Rows(List(false, {})),
              std::vector<std::string>{DestinationToString(own) + " 'm' 0.00350000 c=1 txids=2"});
    EXPECT_EQ(Sum(DestinationToString(own), {UniValue(0)}), 0);
}

} // namespace
