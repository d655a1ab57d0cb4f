// The fixture of wallet sends against a regtest chain with a mempool past
// MWEB activation: legacy HD wallets with their MWEB keychain, funded by mined
// harness spends or peg-ins, assembly of new transactions, acceptance by the
// mempool and mining.
#ifndef VORN_WALLET_TEST_WALLET_SEND_FIXTURE_H
#define VORN_WALLET_TEST_WALLET_SEND_FIXTURE_H

#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <policy/policy.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_transact.h>
#include <wallet/mweb_wallet.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet_test {

using namespace wallet;

inline constexpr CAmount FUND_FEE = 100000;

inline StealthAddress ForeignStealthAddress()
{
    const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
}

inline CScript ForeignScript()
{
    CKey key;
    key.GenerateFresh(true);
    return ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
}

inline CTxDestination ForeignDest()
{
    CKey key;
    key.GenerateFresh(true);
    return WitnessV0KeyHash(key.GetPubKey());
}

inline CRecipient To(const DestinationAddr& dest, CAmount amount, bool subtract_fee = false)
{
    return CRecipient{dest, amount, subtract_fee};
}

class TxAssemblerChain : public ::testing::Test
{
protected:
    TxAssemblerChain() : m_node(regtest::MWEB_ACTIVATION_HEIGHT + 10)
    {
        m_options.keypool_size = 3;
        m_chain = interfaces::MakeChainInterface(m_node.node);
    }
    ~TxAssemblerChain() override
    {
        for (auto& w : m_wallets) {
            w->WalletDatabaseRef().CloseStore();
            w.reset();
        }
    }

    /** A legacy HD wallet with its MWEB keychain and m_options, synced to the tip; failing puts its file behind the failing double. */
    CWallet& NewWallet(FailingWalletDatabase** failing = nullptr, bool hd = true, DatabaseKind kind = DatabaseKind::SQLite)
    {
        const std::string name = "w" + std::to_string(m_wallets.size());
        std::unique_ptr<WalletDatabase> db = wallet_test::CreateDatabase(kind, m_dir.path() / name);
        if (failing) {
            auto double_db = std::make_unique<FailingWalletDatabase>(std::move(db));
            *failing = double_db.get();
            db = std::move(double_db);
        }
        auto w = std::make_unique<CWallet>(m_chain.get(), name, std::move(db), m_options);
        // As a wallet loaded with the default -walletbroadcast: commits reach the mempool.
        w->m_broadcast_transactions = true;
        {
            LOCK(w->m_wallet_mutex);
            w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
            LegacyScriptPubKeyMan* spkm = w->MakeLegacyScriptPubKeyMan();
            EXPECT_TRUE(spkm && (!hd || spkm->SetupKeyGeneration()));
        }
        m_wallets.push_back(std::move(w));
        Sync(*m_wallets.back());
        return *m_wallets.back();
    }

    void Sync(CWallet& w)
    {
        const CBlockIndex* tip = m_node.h.Tip();
        LOCK(w.m_wallet_mutex);
        w.m_last_block_processed_height = tip->nHeight;
        w.m_last_block_processed_hash = tip->GetBlockHash();
    }

    static CScript NewScript(CWallet& w, OutputType type = OutputType::BECH32)
    {
        LOCK(w.m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        EXPECT_TRUE(w.ActiveScriptPubKeyMan(type, false)->GetNewDestination(type, dest, error)) << error;
        return ScriptForDestination(dest);
    }

    static StealthAddress ReceiveAddress(CWallet& w, uint32_t index = 2)
    {
        LOCK(w.m_wallet_mutex);
        StealthAddress address;
        EXPECT_TRUE(w.m_mweb_wallet->AddressAtIndex(index, address));
        return address;
    }

    /** A signed harness spend of a mature coinbase paying each amount to a new script of w (not mined). */
    CTransactionRef PayTo(CWallet& w, const std::vector<CAmount>& amounts)
    {
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        std::vector<CTxOut> outputs;
        CAmount total = 0;
        for (CAmount amount : amounts) {
            outputs.emplace_back(amount, NewScript(w));
            total += amount;
        }
        outputs.emplace_back(coin.amount - total - FUND_FEE, m_node.h.KeyScript());
        return MakeTransactionRef(m_node.h.Spend(coin, outputs));
    }

    /** Mines a harness spend paying each amount to a new script of w and files it in w as confirmed. */
    CTransactionRef FundCanonical(CWallet& w, const std::vector<CAmount>& amounts)
    {
        const CTransactionRef tx = PayTo(w, amounts);
        Mine(tx, FUND_FEE, {&w});
        return tx;
    }

    /** A P2WPKH script of an imported key: owned without a key pool. */
    static CScript ImportedScript(CWallet& w)
    {
        CKey key;
        key.GenerateFresh(true);
        const CPubKey pub = key.GetPubKey();
        const CScript script = ScriptForDestination(WitnessV0KeyHash(pub));
        LOCK(w.m_wallet_mutex);
        LegacyScriptPubKeyMan& spkm = *Assert(w.FindLegacyScriptPubKeyMan());
        EXPECT_TRUE(spkm.AddKeyPubKey(key, pub));
        EXPECT_TRUE(spkm.AddCScript(script));
        return script;
    }

    /** Mines a harness spend paying the outputs and files it in w as confirmed. */
    CTransactionRef FundOutputs(CWallet& w, std::vector<CTxOut> outputs)
    {
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        CAmount total = 0;
        for (const CTxOut& out : outputs) total += out.nValue;
        outputs.emplace_back(coin.amount - total - FUND_FEE, m_node.h.KeyScript());
        const CTransactionRef tx = MakeTransactionRef(m_node.h.Spend(coin, outputs));
        Mine(tx, FUND_FEE, {&w});
        return tx;
    }

    /** The change destination the wallet's key pool would hand out next (given back at once). */
    static CScript NextChangeScript(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        ReserveDestination reserved(&w, OutputType::BECH32);
        CTxDestination dest;
        EXPECT_TRUE(reserved.Obtain(dest, true));
        reserved.Release();
        return ScriptForDestination(dest);
    }

    /** MWEB coins for w: a peg-in built by a funder wallet's own assembly, mined. */
    void FundMweb(CWallet& w, CAmount amount)
    {
        CWallet& funder = NewWallet();
        FundCanonical(funder, {amount + COIN});
        const AssembledTx sent = Assemble(funder, {To(ReceiveAddress(w), amount)});
        Mine(sent.tx, sent.fee, {&w, &funder});
    }

    AssembledTx Assemble(CWallet& w, const std::vector<CRecipient>& recipients, const CoinSelectionControl& cc = {},
                         int change_position = -1, bool sign = true)
    {
        bilingual_str error;
        std::optional<AssembledTx> result = TxAssembler(w).TryAssemble(recipients, cc, change_position, sign, error);
        EXPECT_TRUE(result) << error.original;
        if (!result) throw std::runtime_error(error.original);
        return *result;
    }

    /** The untranslated error of a failed assembly ("" on success). */
    std::string AssembleError(CWallet& w, const std::vector<CRecipient>& recipients, const CoinSelectionControl& cc = {},
                              int change_position = -1)
    {
        bilingual_str error;
        const std::optional<AssembledTx> result = TxAssembler(w).TryAssemble(recipients, cc, change_position, true, error);
        return result ? "" : error.original;
    }

    /** Tells w of every active block after the last one it processed, as the chain notifications do. */
    static void CatchUp(CWallet& w)
    {
        while (true) {
            const int next = WITH_LOCK(w.m_wallet_mutex, return w.GetLastBlockHeight()) + 1;
            const CBlockIndex* index = WITH_LOCK(g_chain_mutex, return ChainActive()[next]);
            if (!index) return;
            w.blockConnected(chain_events::StoredBlock(index), index->nHeight);
        }
    }
    /** Into the node's mempool, and w told as the mempool notification does. */
    void AcceptAndTell(CWallet& w, const CTransactionRef& tx)
    {
        AcceptToPool(tx);
        w.mempoolTransactionAccepted(tx, 0);
    }

    void AcceptToPool(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(m_node.h.Chainstate(), *m_node.node.mempool, state, tx, nullptr, false)) << state.ToString();
    }

    /** Mines txs (canonical parts in the block, MWEB parts in the extension block) without telling any wallet. */
    const CBlockIndex* MineQuietly(const std::vector<CTransactionRef>& txs, CAmount fees = 0)
    {
        return m_node.h.MineBlock(regtest::ContentsOf(txs, fees));
    }

    /**
     * Mines tx (canonical part in the block, MWEB part in the extension
     * block) with fee to the coinbase, then files it in each wallet as
     * confirmed and lets their MWEB state recover its outputs.
     */
    const CBlockIndex* Mine(const CTransactionRef& tx, CAmount fee, const std::vector<CWallet*>& wallets)
    {
        const CBlockIndex* block = MineQuietly({tx}, fee);
        for (CWallet* w : wallets) {
            Sync(*w);
            LOCK(w->m_wallet_mutex);
            if (tx->HasMWEBTransaction()) w->m_mweb_wallet->RecoverCoinsOfTx(*tx);
            EXPECT_TRUE(w->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
                wtx.m_confirm.hashBlock = block->GetBlockHash();
                wtx.m_confirm.block_index = 1;
                wtx.m_order_pos = m_next_pos++;
                return true;
            }));
        }
        return block;
    }

    /** Accepted by the mempool, then mined. */
    void AcceptAndMine(const AssembledTx& sent, const std::vector<CWallet*>& wallets)
    {
        AcceptToPool(sent.tx);
        ASSERT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
        Mine(sent.tx, sent.fee, wallets);
        EXPECT_FALSE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    }

    TempDir m_dir;
    RpcNode m_node;
    ValidationEventsThread m_events;
    std::unique_ptr<interfaces::Chain> m_chain;
    //! The options NewWallet makes its wallets with.
    WalletOptions m_options;
    std::vector<std::unique_ptr<CWallet>> m_wallets;
    int64_t m_next_pos{0};
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_WALLET_SEND_FIXTURE_H
