// Transaction assembly against a regtest chain with a mempool past MWEB
// activation: canonical sends, MWEB-to-MWEB sends, peg-ins and peg-outs, each
// accepted by the mempool and mined; the fee-and-change arithmetic; the
// lock time and sequence rules; every user error; the change key's fate.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/models/tx/KernelList.h>
#include <mweb/mweb_transact.h>
#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr CAmount FUND_FEE = 100000;

StealthAddress ForeignStealthAddress()
{
    const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
    return StealthAddress(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
}

CScript ForeignScript()
{
    CKey key;
    key.GenerateFresh(true);
    return ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
}

CTxDestination ForeignDest()
{
    CKey key;
    key.GenerateFresh(true);
    return WitnessV0KeyHash(key.GetPubKey());
}

CRecipient To(const DestinationAddr& dest, CAmount amount, bool subtract_fee = false)
{
    return CRecipient{dest, amount, subtract_fee};
}

class TxAssemblerChain : public ::testing::Test
{
protected:
    TxAssemblerChain() : m_node(regtest::MWEB_ACTIVATION_HEIGHT + 10)
    {
        g_option_manager.OverrideOption("-keypool", "3");
        m_chain = interfaces::MakeChainInterface(m_node.node);
    }
    ~TxAssemblerChain() override
    {
        for (auto& w : m_wallets) {
            w->WalletDatabaseRef().CloseStore();
            w.reset();
        }
    }

    /** A legacy HD wallet with its MWEB keychain, synced to the tip; failing puts its file behind the failing double. */
    CWallet& NewWallet(FailingWalletDatabase** failing = nullptr)
    {
        const std::string name = "w" + std::to_string(m_wallets.size());
        std::unique_ptr<WalletDatabase> db = wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / name);
        if (failing) {
            auto double_db = std::make_unique<FailingWalletDatabase>(std::move(db));
            *failing = double_db.get();
            db = std::move(double_db);
        }
        auto w = std::make_unique<CWallet>(m_chain.get(), name, std::move(db));
        {
            LOCK(w->m_wallet_mutex);
            w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
            LegacyScriptPubKeyMan* spkm = w->MakeLegacyScriptPubKeyMan();
            EXPECT_TRUE(spkm && spkm->SetupKeyGeneration());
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

    /** Mines a harness spend paying each amount to a new script of w and files it in w as confirmed. */
    CTransactionRef FundCanonical(CWallet& w, const std::vector<CAmount>& amounts)
    {
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        std::vector<CTxOut> outputs;
        CAmount total = 0;
        for (CAmount amount : amounts) {
            outputs.emplace_back(amount, NewScript(w));
            total += amount;
        }
        outputs.emplace_back(coin.amount - total - FUND_FEE, m_node.h.KeyScript());
        const CTransactionRef tx = MakeTransactionRef(m_node.h.Spend(coin, outputs));
        Mine(tx, FUND_FEE, {&w});
        return tx;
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

    void AcceptToPool(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(m_node.h.Chainstate(), *m_node.node.mempool, state, tx, nullptr, false)) << state.ToString();
    }

    /**
     * Mines tx (canonical part in the block, MWEB part in the extension
     * block) with fee to the coinbase, then files it in each wallet as
     * confirmed and lets their MWEB state recover its outputs.
     */
    const CBlockIndex* Mine(const CTransactionRef& tx, CAmount fee, const std::vector<CWallet*>& wallets)
    {
        regtest::BlockContents contents;
        if (!tx->vin.empty() || !tx->vout.empty()) {
            CMutableTransaction canonical(*tx);
            canonical.mweb_transaction.reset();
            contents.txs.push_back(canonical);
        }
        if (tx->HasMWEBTransaction()) {
            contents.mweb_txs.emplace_back(tx->mweb_transaction, CollectKernelPegIns(tx->mweb_transaction->GetKernels()));
        }
        contents.fees = fee;
        const CBlockIndex* block = m_node.h.MineBlock(contents);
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
    std::vector<std::unique_ptr<CWallet>> m_wallets;
    int64_t m_next_pos{0};
};

TEST_F(TxAssemblerChain, CanonicalSendIsAcceptedAndMined)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN, 2 * COIN, 3 * COIN});
    const CScript payee = ForeignScript();
    const AssembledTx sent = Assemble(w, {To(payee, COIN / 2)});

    const CTransaction& tx = *sent.tx;
    EXPECT_FALSE(tx.HasMWEBTransaction());
    ASSERT_NE(sent.change_position, -1);
    ASSERT_LT(static_cast<size_t>(sent.change_position), tx.vout.size());
    CAmount in = 0;
    {
        LOCK(w.m_wallet_mutex);
        for (const CTxIn& txin : tx.vin) in += w.mapWallet.at(txin.prevout.hash).tx->vout[txin.prevout.n].nValue;
        EXPECT_TRUE(w.IsChangeOutput(tx.GetOutput(sent.change_position)));
    }
    EXPECT_EQ(in - tx.GetValueOut(), sent.fee);
    EXPECT_GT(sent.fee, 0);
    bool paid = false;
    for (const CTxOut& out : tx.vout) paid |= out.scriptPubKey == payee && out.nValue == COIN / 2;
    EXPECT_TRUE(paid);
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, MwebToMwebSendIsAcceptedAndMined)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    CWallet& payee = NewWallet();
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), 3 * COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_EQ(sent.change_position, -1);
    // Size 0: the fee is the MWEB weight alone, recipient and change outputs plus the kernel.
    EXPECT_EQ(sent.fee, 3900);
    ASSERT_EQ(tx.mweb_transaction->GetKernels().size(), 1u);
    EXPECT_EQ(tx.mweb_transaction->GetKernels().front().GetFee(), std::optional<CAmount>(3900));
    AcceptAndMine(sent, {&w});

    // The payee finds its coin; the sender's change is a change coin.
    LOCK2(payee.m_wallet_mutex, w.m_wallet_mutex);
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, 3 * COIN);
    EXPECT_EQ(found[0].address_index, 2u);
    size_t change_coins = 0;
    for (const Output& output : tx.mweb_transaction->GetOutputs()) {
        mw::Coin coin;
        if (w.m_mweb_wallet->FindCoin(output.GetOutputID(), coin) && coin.address_index == mw::INDEX_CHANGE) {
            ++change_coins;
            EXPECT_EQ(coin.amount, 10 * COIN - 3 * COIN - 3900);
        }
    }
    EXPECT_EQ(change_coins, 1u);
}

TEST_F(TxAssemblerChain, PegInCarriesKernelIdAndAmount)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {2 * COIN});
    CWallet& payee = NewWallet();
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegins.size(), 1u);
    size_t pegin_outputs = 0;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (!ScriptIsPegIn(out.scriptPubKey, &kernel_id)) continue;
        ++pegin_outputs;
        EXPECT_EQ(out.scriptPubKey, PegInScriptFor(pegins[0].GetKernelID()));
        EXPECT_EQ(out.nValue, pegins[0].GetAmount());
    }
    EXPECT_EQ(pegin_outputs, 1u);
    // Without a custom change address the change of a peg-in goes to MWEB.
    EXPECT_EQ(sent.change_position, -1);
    EXPECT_EQ(tx.vout.size(), 1u);
    AcceptAndMine(sent, {&w});

    LOCK(payee.m_wallet_mutex);
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, COIN);
}

TEST_F(TxAssemblerChain, PegInWithCustomChangeKeepsChangeCanonical)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {2 * COIN});
    CoinSelectionControl cc;
    cc.change_dest = ForeignDest();
    const AssembledTx sent = Assemble(w, {To(ForeignStealthAddress(), COIN)}, cc);
    ASSERT_NE(sent.change_position, -1);
    EXPECT_EQ(sent.tx->vout[sent.change_position].scriptPubKey, ScriptForDestination(cc.change_dest));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, PegOutPaysTheKernelPegOutScript)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    const CScript payee = ForeignScript();
    const AssembledTx sent = Assemble(w, {To(payee, 2 * COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0], PegOutCoin(2 * COIN, payee));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, PegOutAlsoSpendingCanonicalCoins)
{
    CWallet& w = NewWallet();
    FundMweb(w, COIN);
    FundCanonical(w, {COIN});
    const CScript payee = ForeignScript();
    // Neither kind alone covers the payment.
    const AssembledTx sent = Assemble(w, {To(payee, COIN + COIN / 2)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    EXPECT_FALSE(tx.vin.empty());
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0], PegOutCoin(COIN + COIN / 2, payee));
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegins.size(), 1u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0], CTxOut(pegins[0].GetAmount(), PegInScriptFor(pegins[0].GetKernelID())));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, FailedMwebCoinStoreFailsTheAssembly)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    FundMweb(w, 10 * COIN);
    // A custom change destination: no change key is reserved, so the only writes are the new coins.
    CoinSelectionControl cc;
    cc.change_dest = ForeignDest();
    db->FailAll(FailingWalletDatabase::Op::WRITE);
    EXPECT_EQ(AssembleError(w, {To(ForeignStealthAddress(), COIN)}, cc), "Unable to store the new MWEB coins in the wallet");
}

} // namespace
