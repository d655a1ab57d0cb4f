// The coin commands called in process as the dispatcher calls them: MWEB
// output ids locked through the wallet interface, which lockunspent cannot name,
// listed and cleared beside transparent outpoints; listunspent entries of coins
// sharing an output script, and labels changed between two calls.
#include <wallet/test/wallet_chain_fixture.h>

#include <core_io.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <rpc/server.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <util/strencodings.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_coins.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

class WalletRpcListLocks : public WalletChainFixture
{
protected:
    void SetUp() override
    {
        m_served = std::shared_ptr<CWallet>(&W(), [](CWallet*) {});
        ASSERT_TRUE(AddWallet(m_served));
    }
    void TearDown() override
    {
        RemoveWallet(m_served, std::nullopt);
        m_served.reset();
    }

    UniValue Call(const std::string& method, const std::string& params = "[]") { return m_rpc.Call(method, params, false); }

    TestRpcTable m_rpc{[](CRPCCommandTable& table) {
        for (const CRPCCommand& row : CoinsRPCCommands()) table.appendCommand(row.name, &row);
    }};
    std::shared_ptr<CWallet> m_served;
};

TEST_F(WalletRpcListLocks, MwebOutputLockedThroughInterface)
{
    const CTransactionRef funding = Fund({{5000000, OwnScript()}});
    Load(funding, Mine({funding}));
    const std::string txid = funding->GetHash().ToHexText();

    // The MWEB id is locked first, yet every outpoint lists before every MWEB id.
    const mw::Hash mweb_id{std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
                                                 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                                 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0xff}};
    const std::unique_ptr<interfaces::Wallet> handle = interfaces::MakeWalletHandle(m_served);
    handle->lockOutput(mweb_id);
    EXPECT_TRUE(Call("lockunspent", "[false, [{\"txid\": \"" + txid + "\", \"vout\": 0}]]").get_bool());

    const UniValue locked = Call("listlockunspent");
    ASSERT_EQ(locked.size(), 2U);
    EXPECT_EQ(locked[0].getKeys(), (std::vector<std::string>{"txid", "vout"}));
    EXPECT_EQ(locked[0]["txid"].get_str(), txid);
    EXPECT_EQ(locked[0]["vout"].get_int(), 0);
    EXPECT_EQ(locked[1].getKeys(), std::vector<std::string>{"mweb_out"});
    // The id's bytes in stored order, not reversed like a transaction id.
    EXPECT_EQ(locked[1]["mweb_out"].get_str(), "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fff");

    // Locking with no outputs changes nothing; unlocking with none clears the MWEB lock too.
    EXPECT_TRUE(Call("lockunspent", "[false]").get_bool());
    EXPECT_EQ(Call("listlockunspent").size(), 2U);
    EXPECT_TRUE(Call("lockunspent", "[true]").get_bool());
    EXPECT_EQ(Call("listlockunspent").size(), 0U);
    EXPECT_FALSE(handle->isOutputLocked(mweb_id));
}

class WalletRpcListUnspent : public WalletRpcListLocks
{
};

TEST_F(WalletRpcListUnspent, CoinsSharingAScriptAndLabelsChangedBetweenCalls)
{
    const CScript first = OwnScript();
    const CScript second = OwnScript();
    const CScript unlabelled = OwnScript();
    ASSERT_TRUE(W().SetAddressBookEntry(Dest(first), "first", "receive"));
    ASSERT_TRUE(W().SetAddressBookEntry(Dest(second), "second", "receive"));
    // Coins on one script in one record and across records, between coins on other scripts.
    const CTransactionRef one = Fund({{1000000, first}, {2000000, second}, {3000000, first}, {4000000, unlabelled}});
    const CTransactionRef two = Fund({{5000000, unlabelled}, {6000000, first}});
    const CBlockIndex* block = Mine({one, two});
    Load(one, block);
    Load(two, block);

    const std::map<std::string, const CScript*> script_of{
        {BytesToHex(first), &first}, {BytesToHex(second), &second}, {BytesToHex(unlabelled), &unlabelled}};
    const auto check = [&](const std::map<const CScript*, std::string>& labels) {
        const UniValue coins = Call("listunspent");
        ASSERT_EQ(coins.size(), 6U);
        std::map<const CScript*, std::string> desc_of;
        for (size_t i = 0; i < coins.size(); ++i) {
            const UniValue& coin = coins[i];
            SCOPED_TRACE(coin.write());
            const auto found = script_of.find(coin["scriptPubKey"].get_str());
            ASSERT_NE(found, script_of.end());
            const CScript& script = *found->second;
            const auto label = labels.find(&script);
            std::vector<std::string> keys{"txid", "amount", "confirmations", "spendable", "address"};
            if (label != labels.end()) keys.emplace_back("label");
            keys.insert(keys.end(), {"vout", "scriptPubKey", "solvable", "desc", "safe"});
            EXPECT_EQ(coin.getKeys(), keys);
            EXPECT_EQ(coin["address"].get_str(), DestinationToString(Dest(script)));
            if (label != labels.end()) {
                EXPECT_EQ(coin["label"].get_str(), label->second);
            }
            // Each coin its own outpoint and amount, whatever it shares with the others.
            const CTransactionRef& tx = coin["txid"].get_str() == one->GetHash().ToHexText() ? one : two;
            const int vout = coin["vout"].get_int();
            ASSERT_LT(size_t(vout), tx->vout.size());
            EXPECT_EQ(tx->vout[vout].scriptPubKey, script);
            EXPECT_EQ(coin["amount"].getValStr(), AmountToUniValue(tx->vout[vout].nValue).getValStr());
            // One descriptor per script, and another for each other script.
            const std::string& desc = coin["desc"].get_str();
            EXPECT_EQ(desc.rfind("wpkh(", 0), 0U);
            const auto [known, inserted] = desc_of.emplace(&script, desc);
            EXPECT_EQ(known->second, desc);
        }
        ASSERT_EQ(desc_of.size(), 3U);
        EXPECT_NE(desc_of[&first], desc_of[&second]);
        EXPECT_NE(desc_of[&first], desc_of[&unlabelled]);
        EXPECT_NE(desc_of[&second], desc_of[&unlabelled]);
    };
    check({{&first, "first"}, {&second, "second"}});

    // A relabelled address, a newly labelled one, and one whose label is now empty: the next call shows each.
    ASSERT_TRUE(W().SetAddressBookEntry(Dest(first), "renamed", "receive"));
    ASSERT_TRUE(W().SetAddressBookEntry(Dest(unlabelled), "now labelled", "receive"));
    ASSERT_TRUE(W().SetAddressBookEntry(Dest(second), "", "receive"));
    check({{&first, "renamed"}, {&second, ""}, {&unlabelled, "now labelled"}});
}

} // namespace
