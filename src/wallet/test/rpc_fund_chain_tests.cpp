// The funding commands' core against a regtest chain past MWEB activation:
// funding takes transparent coins only, and MWEB change requests are refused
// before any coin is chosen or locked.
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <script/standard.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc_fund.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <key_io.h>

#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// Runs FundTransactionWithOptions on a one-output payment to a foreign script, with a fresh wallet
// for each test. FundError turns a thrown error object into a return value, so a null result means
// that funding went through. Fee, change position and transaction go in by reference, which lets a
// test check afterwards what the call wrote or left alone.
class WalletRpcFund : public TxAssemblerChain
{
protected:
    static CMutableTransaction Paying(CAmount amount)
    {
        CMutableTransaction tx;
        tx.vout.emplace_back(amount, ForeignScript());
        return tx;
    }

    /** The error object FundTransactionWithOptions throws; null when it funds. */
    static UniValue FundError(CWallet& w, CMutableTransaction& tx, const UniValue& options, CAmount& fee, int& change_position)
    {
        CoinSelectionControl cc;
        try {
            FundTransactionWithOptions(w, tx, fee, change_position, options, cc, true);
        } catch (const UniValue& e) {
            // Only error objects are turned into a result; an exception of another type leaves the
            // helper and fails the test.
            return e;
        }
        return NullUniValue;
    }

    static size_t LockedCount(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        size_t n = 0;
        for (const auto& [txid, wtx] : w.mapWallet) {
            // Goes over every output of each wallet transaction, whoever owns it; a locked one
            // adds 1, the others 0.
            for (size_t i = 0; i < wtx.tx->vout.size(); ++i) n += w.IsCoinLocked(COutPoint(txid, uint32_t(i)));
        }
        return n;
    }
};

// MWEB coins alone cannot fund a transaction that carries no MWEB part.
TEST_F(WalletRpcFund, MwebCoinsAreNotChosen)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    CMutableTransaction tx = Paying(COIN);
    const CMutableTransaction before = tx;
    CAmount fee = 0;
    int pos = 0;
    const UniValue err = FundError(w, tx, NullUniValue, fee, pos);
    ASSERT_TRUE(err.isObject());
    EXPECT_EQ(err["code"].get_int(), RPC_WALLET_ERROR);
    // The hash covers inputs and outputs, so equal hashes show that the failed call added neither.
    EXPECT_EQ(CTransaction(tx).GetHash(), CTransaction(before).GetHash());
}

// With both kinds of coins, the funded transaction spends transparent ones and its fee is what it pays.
TEST_F(WalletRpcFund, FundsFromTransparentCoinsBesideMwebOnes)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    FundCanonical(w, {2 * COIN});
    CMutableTransaction tx = Paying(COIN);
    CAmount fee = 0;
    int pos = 0;
    ASSERT_TRUE(FundError(w, tx, NullUniValue, fee, pos).isNull());
    ASSERT_FALSE(tx.vin.empty());
    CAmount in = 0;
    {
        LOCK(w.m_wallet_mutex);
        // An input names only its outpoint, so the value comes from the wallet's stored
        // transaction; at() throws if there is no such transaction or output.
        for (const CTxIn& txin : tx.vin) in += w.mapWallet.at(txin.prevout.hash).tx->vout.at(txin.prevout.n).nValue;
    }
    CAmount out = 0;
    for (const CTxOut& o : tx.vout) out += o.nValue;
    EXPECT_EQ(in - out, fee);
    EXPECT_GT(fee, 0);
    // Catches lost change: a 2 coin input paying 1 coin with no change output would leave a fee of
    // a whole coin, far above this limit of 0.01.
    EXPECT_LT(fee, COIN / 100);
    EXPECT_NE(pos, -1);
}

TEST_F(WalletRpcFund, MwebChangeIsRefusedBeforeFunding)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {2 * COIN});
    const std::string stealth = DestinationToString(CTxDestination(ReceiveAddress(w)));
    struct Row {
        const char* name;
        std::string options;
    };
    // Every row also asks for locking, under either spelling, so that the zero lock count below
    // shows the refusal came first.
    const std::vector<Row> rows{
        {"change type", R"({"change_type": "mweb", "lockUnspents": true})"},
        {"change_address", R"({"change_address": ")" + stealth + R"(", "lock_unspents": true})"},
        {"changeAddress", R"({"changeAddress": ")" + stealth + R"(", "lockUnspents": true})"},
    };
    // The rows share one wallet, so a lock left behind by one row would also show in the count of
    // the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UniValue options;
        ASSERT_TRUE(options.read(row.options));
        CMutableTransaction tx = Paying(COIN);
        CAmount fee = 0;
        int pos = 0;
        const UniValue err = FundError(w, tx, options, fee, pos);
        ASSERT_TRUE(err.isObject());
        EXPECT_EQ(err["code"].get_int(), RPC_INVALID_ADDRESS_OR_KEY);
        EXPECT_EQ(err["message"].get_str(), "MWEB address type not yet supported for raw transactions");
        EXPECT_TRUE(tx.vin.empty());
        EXPECT_EQ(tx.vout.size(), 1u);
        EXPECT_EQ(LockedCount(w), 0u);
    }
}

} // namespace
