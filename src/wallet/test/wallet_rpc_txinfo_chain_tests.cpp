// The single-transaction and record commands called in process on a legacy
// wallet over a regtest chain: the abandoned flag of the rows that debit the
// wallet, which no RPC of this group can set.
#include <wallet/test/wallet_chain_fixture.h>

#include <core_io.h>
#include <rpc/server.h>
#include <test/util/rpc_table.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_txinfo.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

class WalletRpcListTxInfo : public WalletChainFixture
{
protected:
    WalletRpcListTxInfo() { EXPECT_TRUE(AddWallet(m_served)); }
    ~WalletRpcListTxInfo() override { RemoveWallet(m_served, std::nullopt); }

    UniValue Call(const std::string& method, const uint256& txid)
    {
        try {
            return m_rpc.Call(method, "[\"" + txid.ToHexText() + "\"]", false);
        } catch (const UniValue& error) {
            ADD_FAILURE() << method << ": " << error.write();
            throw;
        }
    }

    //! The fixture's wallet, served to the commands without being deleted by them.
    std::shared_ptr<CWallet> m_served{&W(), [](CWallet*) {}};
    TestRpcTable m_rpc{[](CRPCCommandTable& table) {
        for (const CRPCCommand& row : TxInfoRPCCommands()) table.appendCommand(row.name, &row);
    }};
};

TEST_F(WalletRpcListTxInfo, AbandonedSpendMarksEverySendRow)
{
    const CScript own = OwnScript();
    const CTransactionRef funding = Fund({CTxOut(10 * COIN, own)});
    Load(funding, Mine({funding}));
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {CTxOut(3 * COIN, ForeignScript()), CTxOut(69 * COIN / 10, ForeignScript())});
    Load(spend);

    for (const bool abandoned : {false, true}) {
        if (abandoned) {
            LOCK(W().m_wallet_mutex);
            ASSERT_TRUE(W().AbandonTransaction(spend->GetHash()));
        }
        SCOPED_TRACE(abandoned ? "abandoned" : "not abandoned");

        const UniValue tx = Call("gettransaction", spend->GetHash());
        EXPECT_EQ(tx["amount"].getValStr(), "-9.90000000");
        EXPECT_EQ(tx["fee"].getValStr(), "-0.10000000");
        EXPECT_EQ(tx["confirmations"].get_int(), 0);
        const std::vector<UniValue>& details = tx["details"].getValues();
        ASSERT_EQ(details.size(), 2u);
        for (const UniValue& d : details) {
            EXPECT_EQ(d["category"].get_str(), "send");
            EXPECT_EQ(d["fee"].getValStr(), "-0.10000000");
            EXPECT_EQ(d["abandoned"].get_bool(), abandoned);
        }

        const UniValue listed = Call("listwallettransactions", spend->GetHash());
        const std::vector<UniValue>& records = listed.getValues();
        ASSERT_EQ(records.size(), 2u);
        std::vector<std::string> fees;
        for (const UniValue& r : records) {
            EXPECT_EQ(r["type"].get_str(), "SendToAddress");
            EXPECT_EQ(r["abandoned"].get_bool(), abandoned);
            EXPECT_EQ(r["txid"].get_str(), spend->GetHash().ToHexText());
            fees.push_back(r["fee"].getValStr());
        }
        // The fee sits on one record of the transaction only.
        std::sort(fees.begin(), fees.end());
        EXPECT_EQ(fees, (std::vector<std::string>{"0.00000000", "0.10000000"}));

        // The funding transaction's row credits the wallet: neither key.
        const UniValue listed_funding = Call("listwallettransactions", funding->GetHash());
        const std::vector<UniValue>& received = listed_funding.getValues();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_FALSE(received[0].exists("abandoned"));
        EXPECT_FALSE(received[0].exists("fee"));
    }
}

} // namespace
