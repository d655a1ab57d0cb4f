// The coin-lock commands called in process as the dispatcher calls them: MWEB
// output ids locked through the wallet interface, which lockunspent cannot name,
// listed and cleared beside transparent outpoints.
#include <wallet/test/wallet_chain_fixture.h>

#include <interfaces/wallet.h>
#include <rpc/server.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_coins.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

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

} // namespace
