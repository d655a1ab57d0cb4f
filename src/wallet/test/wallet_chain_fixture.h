// A legacy wallet over a real SQLite file, attached through the chain
// interface to a regtest harness chain with a mempool: owned, watch-only and
// foreign scripts, funding from mature harness coinbases, signed spends of
// the wallet's own outputs, and records filed in the state a test needs.
#ifndef VORN_WALLET_TEST_WALLET_CHAIN_FIXTURE_H
#define VORN_WALLET_TEST_WALLET_CHAIN_FIXTURE_H

#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet_test {

/** A transaction with the inputs and outputs given, not meant for the node; a lock time makes its inputs non-final. */
inline CTransactionRef Tx(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs,
                          mw::Transaction::CPtr mweb = nullptr, bool hogex = false, uint32_t lock_time = 0)
{
    CMutableTransaction mtx;
    for (const COutPoint& in : inputs) mtx.vin.emplace_back(in, CScript(), lock_time ? 0xFFFFFFFE : 0xFFFFFFFF);
    mtx.vout = outputs;
    mtx.mweb_transaction = std::move(mweb);
    mtx.is_hogex = hogex;
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

/** A coinbase paying value to script; tag keeps the ids of otherwise equal coinbases apart. */
inline CTransactionRef Coinbase(const CScript& script, CAmount value, uint32_t tag)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256{}, 0xFFFFFFFF), CScript() << tag << OP_0);
    mtx.vout.emplace_back(value, script);
    return MakeTransactionRef(std::move(mtx));
}

class WalletChainFixture : public ::testing::Test
{
protected:
    explicit WalletChainFixture(int blocks = 120) : m_node(blocks)
    {
        m_chain = interfaces::MakeChainInterface(m_node.node);
        m_wallet = std::make_unique<wallet::CWallet>(m_chain.get(), "w", CreateDatabase(wallet::DatabaseKind::SQLite, m_dir.path() / "w"));
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->CreateLegacyScriptPubKeyMan();
        SyncToTip();
    }
    ~WalletChainFixture() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    wallet::CWallet& W() { return *m_wallet; }
    wallet::LegacyScriptPubKeyMan& Keys() { return *Assert(m_wallet->FindLegacyScriptPubKeyMan()); }

    /** The wallet has processed every block up to the tip. */
    void SyncToTip()
    {
        const CBlockIndex* tip = m_node.h.Tip();
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->m_last_block_processed_height = tip->nHeight;
        m_wallet->m_last_block_processed_hash = tip->GetBlockHash();
    }

    /** A P2WPKH script of a new key imported into the wallet. */
    CScript OwnScript()
    {
        CKey key;
        key.GenerateFresh(true);
        const CPubKey pub = key.GetPubKey();
        const CScript script = ScriptForDestination(WitnessV0KeyHash(pub));
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(Keys().AddKeyPubKey(key, pub));
        EXPECT_TRUE(Keys().AddCScript(script));
        m_keys.emplace(script, key);
        return script;
    }

    /** A P2WPKH script the wallet only watches. */
    CScript WatchScript()
    {
        CKey key;
        key.GenerateFresh(true);
        const CScript script = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(Keys().AddWatchScript(script));
        return script;
    }

    static CScript ForeignScript()
    {
        CKey key;
        key.GenerateFresh(true);
        return ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    }

    static CTxDestination Dest(const CScript& script)
    {
        CTxDestination dest;
        EXPECT_TRUE(DestinationFromScript(script, dest));
        return dest;
    }

    /** A harness coinbase spent to the outputs, signed by the harness key. */
    CTransactionRef Fund(const std::vector<CTxOut>& outputs)
    {
        return MakeTransactionRef(m_node.h.Spend(m_node.h.TakeMatureCoinbase(), outputs));
    }

    /** A signed spend of the wallet's own P2WPKH outputs (prevouts of tx) to the outputs. */
    CTransactionRef SpendOwn(const std::vector<std::pair<CTransactionRef, uint32_t>>& coins, const std::vector<CTxOut>& outputs)
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (const auto& [prev, n] : coins) mtx.vin.emplace_back(COutPoint(prev->GetHash(), n));
        mtx.vout = outputs;
        for (size_t i = 0; i < coins.size(); ++i) {
            const CTxOut& spent = coins[i].first->vout[coins[i].second];
            const CKey& key = m_keys.at(spent.scriptPubKey);
            const CScript code = ScriptForDestination(PKHash(key.GetPubKey()));
            const uint256 sighash = SignatureHash(code, mtx, i, SIGHASH_ALL, spent.nValue, SigVersion::WITNESS_V0);
            std::vector<unsigned char> sig;
            EXPECT_TRUE(key.Sign(sighash, sig));
            sig.push_back(SIGHASH_ALL);
            const CPubKey pub = key.GetPubKey();
            mtx.vin[i].scriptWitness.stack = {sig, std::vector<unsigned char>(pub.begin(), pub.end())};
        }
        return MakeTransactionRef(std::move(mtx));
    }

    /** Mines a block holding the transactions; the wallet follows the tip. */
    const CBlockIndex* Mine(const std::vector<CTransactionRef>& txs)
    {
        regtest::BlockContents contents;
        for (const CTransactionRef& tx : txs) contents.txs.emplace_back(*tx);
        const CBlockIndex* block = m_node.h.MineBlock(contents);
        EXPECT_EQ(block, m_node.h.Tip());
        SyncToTip();
        return block;
    }
    void MineEmpty(int n)
    {
        m_node.h.Mine(n);
        SyncToTip();
    }

    /** Submits the transaction to the node's mempool. */
    void AcceptToPool(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(m_node.h.Chainstate(), *m_node.node.mempool, state, tx, nullptr, false)) << state.ToString();
    }
    bool InPool(const CTransactionRef& tx) const { return m_node.node.mempool->ContainsTx(tx->GetHash()); }

    /** Files tx in the wallet, confirmed in block (unconfirmed without one); its mempool flag follows the node's mempool. */
    const wallet::CWalletTx& Load(const CTransactionRef& tx, const CBlockIndex* block = nullptr,
                                  std::optional<MWEB::WalletTxInfo> info = std::nullopt)
    {
        LOCK(m_wallet->m_wallet_mutex);
        const bool in_pool = InPool(tx);
        uint256 id;
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](wallet::CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_mweb_info = info;
            if (block) {
                wtx.m_confirm.status = wallet::CWalletTx::TxStatus::Confirmed;
                wtx.m_confirm.hashBlock = block->GetBlockHash();
                wtx.m_confirm.block_index = 1;
            }
            wtx.m_in_mempool = in_pool;
            wtx.m_order_pos = m_next_pos++;
            id = wtx.GetHash();
            return true;
        }));
        return m_wallet->mapWallet.at(id);
    }

    /** Records an MWEB coin in the wallet's coin state; false when the state does not keep coins yet. */
    bool AddCoin(const mw::Coin& coin)
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->LoadMWEBCoin(coin);
        mw::Coin found;
        return m_wallet->FindMWEBCoin(coin.output_id, found);
    }

    static mw::Coin Coin(uint8_t id, uint32_t address_index, CAmount amount)
    {
        mw::Coin coin;
        coin.address_index = address_index;
        coin.amount = amount;
        coin.output_id = mw::Hash(std::vector<uint8_t>(32, id));
        return coin;
    }

    TempDir m_dir;
    RpcNode m_node;
    ValidationEventsThread m_events;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<wallet::CWallet> m_wallet;
    std::map<CScript, CKey> m_keys;
    int64_t m_next_pos{0};
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_WALLET_CHAIN_FIXTURE_H
