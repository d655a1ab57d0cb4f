// Signing with the wallet against a regtest chain and mempool: spends of the
// wallet's P2PKH, P2WPKH and P2SH-P2WPKH outputs signed through its key
// managers (legacy and descriptor) and accepted by the mempool, foreign
// inputs, partially signed transactions and message signatures.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <psbt.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/pool_spends.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <util/message.h>
#include <util/system.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using wallet_test::ManagerKind;
using wallet_test::ManagerKindName;

const OutputType SPENT_TYPES[] = {OutputType::LEGACY, OutputType::BECH32, OutputType::P2SH_SEGWIT};
constexpr CAmount OUTPUT_VALUE = COIN;
constexpr CAmount FEE = 100000;

/** A regtest chain with a mempool, wallets over real files and the chain interface. */
class WalletSignBase : public ::testing::Test
{
protected:
    WalletSignBase()
    {
        m_chain = interfaces::MakeChainInterface(m_rpc.node);
    }
    ~WalletSignBase() override
    {
        for (auto& w : m_wallets) {
            w->WalletDatabaseRef().CloseStore();
            w.reset();
        }
    }

    /** A legacy HD wallet on Berkeley DB or a descriptor wallet on SQLite; watch_only: no private keys. */
    CWallet& NewWallet(ManagerKind kind, bool watch_only = false)
    {
        const std::string name = "w" + std::to_string(m_wallets.size());
        auto w = wallet_test::NewWalletOfKind(kind, m_chain.get(), name, m_dir.path() / name, 3, watch_only);
        {
            LOCK(w->m_wallet_mutex);
            w->m_last_block_processed_height = m_rpc.h.Tip()->nHeight;
            w->m_last_block_processed_hash = m_rpc.h.Tip()->GetBlockHash();
        }
        m_wallets.push_back(std::move(w));
        return *m_wallets.back();
    }

    static CTxDestination NewDestination(CWallet& w, OutputType type)
    {
        LOCK(w.m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        EXPECT_TRUE(w.ActiveScriptPubKeyMan(type, false)->GetNewDestination(type, dest, error)) << error;
        return dest;
    }

    /**
     * Mines a transaction paying OUTPUT_VALUE to each script, then one more
     * output to the harness key, and files it in w as confirmed.
     */
    CTransactionRef FundWallet(CWallet& w, const std::vector<CScript>& scripts)
    {
        const pool_spends::Funded coin = pool_spends::Fund(m_rpc.h, 10 * COIN);
        std::vector<CTxOut> outputs;
        for (const CScript& script : scripts) outputs.emplace_back(OUTPUT_VALUE, script);
        outputs.emplace_back(OUTPUT_VALUE, m_rpc.h.KeyScript());
        const CTransactionRef funding = pool_spends::SignedSpend(m_rpc.h, {coin}, outputs);
        regtest::BlockContents contents;
        contents.txs.emplace_back(*funding);
        contents.fees = coin.amount - OUTPUT_VALUE * CAmount(outputs.size());
        const CBlockIndex* block = m_rpc.h.MineBlock(contents);
        m_funding_height = block->nHeight;
        LOCK(w.m_wallet_mutex);
        w.m_last_block_processed_height = block->nHeight;
        w.m_last_block_processed_hash = block->GetBlockHash();
        EXPECT_TRUE(w.LoadToWallet(funding->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = funding;
            wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = block->GetBlockHash();
            wtx.m_confirm.block_index = 1;
            return true;
        }));
        return funding;
    }

    /** An unsigned spend of the funding outputs numbered in `spent` to the harness key. */
    CMutableTransaction Spend(const CTransactionRef& funding, const std::vector<uint32_t>& spent) const
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        CAmount total = 0;
        for (uint32_t n : spent) {
            mtx.vin.emplace_back(COutPoint(funding->GetHash(), n));
            total += n < funding->vout.size() ? funding->vout[n].nValue : 0;
        }
        mtx.vout.emplace_back(total - FEE, m_rpc.h.KeyScript());
        return mtx;
    }

    /** Mempool acceptance of the transaction; the rejection reason when refused. */
    std::string AcceptToPool(const CMutableTransaction& mtx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        if (AcceptToMemoryPool(m_rpc.h.Chainstate(), *m_rpc.node.mempool, state, MakeTransactionRef(mtx), nullptr, false)) return "";
        return state.ToString().empty() ? "rejected" : state.ToString();
    }

    static bool Unsigned(const CTxIn& in) { return in.scriptSig.empty() && in.scriptWitness.stack.empty(); }

    TempDir m_dir;
    RpcNode m_rpc{3};
    std::unique_ptr<interfaces::Chain> m_chain;
    std::vector<std::unique_ptr<CWallet>> m_wallets;
    int m_funding_height{0};
};

/** One wallet of the test's manager kind, funded with one output of each spent type (outputs 0..2; 3 is foreign). */
class WalletSign : public WalletSignBase, public ::testing::WithParamInterface<ManagerKind>
{
protected:
    WalletSign() : m_wallet(NewWallet(GetParam()))
    {
        std::vector<CScript> scripts;
        for (OutputType type : SPENT_TYPES) {
            m_dests.push_back(NewDestination(m_wallet, type));
            scripts.push_back(ScriptForDestination(m_dests.back()));
        }
        m_funding = FundWallet(m_wallet, scripts);
    }

    CWallet& m_wallet;
    std::vector<CTxDestination> m_dests;
    CTransactionRef m_funding;
};

TEST_P(WalletSign, SignWithWalletCoinsAcceptedByMempool)
{
    CMutableTransaction mtx = Spend(m_funding, {0, 1, 2});
    {
        LOCK(m_wallet.m_wallet_mutex);
        ASSERT_TRUE(m_wallet.SignWithWalletCoins(mtx));
    }
    // P2PKH signs in the script, P2WPKH in the witness, the nested form in both.
    EXPECT_FALSE(mtx.vin[0].scriptSig.empty());
    EXPECT_TRUE(mtx.vin[0].scriptWitness.stack.empty());
    EXPECT_TRUE(mtx.vin[1].scriptSig.empty());
    EXPECT_EQ(mtx.vin[1].scriptWitness.stack.size(), 2U);
    EXPECT_FALSE(mtx.vin[2].scriptSig.empty());
    EXPECT_EQ(mtx.vin[2].scriptWitness.stack.size(), 2U);
    EXPECT_EQ(AcceptToPool(mtx), "");
    EXPECT_TRUE(m_rpc.node.mempool->ContainsTx(CTransaction(mtx).GetHash()));
}

TEST_P(WalletSign, InputOutsideTheWalletLeavesEveryInputUnsigned)
{
    const pool_spends::Funded outside = pool_spends::Fund(m_rpc.h, COIN);
    const struct {
        const char* what;
        COutPoint extra;
    } cases[] = {
        {"spent transaction not in the wallet", outside.outpoint},
        {"spent index beyond the wallet transaction", COutPoint(m_funding->GetHash(), 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMutableTransaction mtx = Spend(m_funding, {0, 1, 2});
        mtx.vin.insert(mtx.vin.begin() + 1, CTxIn(c.extra));
        LOCK(m_wallet.m_wallet_mutex);
        EXPECT_FALSE(m_wallet.SignWithWalletCoins(mtx));
        for (const CTxIn& in : mtx.vin) EXPECT_TRUE(Unsigned(in));
    }
}

TEST_P(WalletSign, OutputOfAnotherKeyLeavesOnlyThatInputUnsigned)
{
    // Output 3 of the wallet's own transaction pays the harness key: the coin is known, the key is not.
    CMutableTransaction mtx = Spend(m_funding, {0, 3, 1, 2});
    {
        LOCK(m_wallet.m_wallet_mutex);
        EXPECT_FALSE(m_wallet.SignWithWalletCoins(mtx));
    }
    EXPECT_TRUE(Unsigned(mtx.vin[1]));
    for (size_t i : {0, 2, 3}) EXPECT_FALSE(Unsigned(mtx.vin[i])) << i;
    // Signing the harness input completes a transaction the mempool takes.
    pool_spends::SignInput(m_rpc.h, mtx, 1, OUTPUT_VALUE);
    EXPECT_EQ(AcceptToPool(mtx), "");
}

TEST_P(WalletSign, PartialTransactionFilledAndSigned)
{
    PartiallySignedTransaction psbt(Spend(m_funding, {0, 1, 2}));
    bool complete = false;
    int n_signed = -1;
    ASSERT_EQ(m_wallet.CompletePartialTransaction(psbt, complete, SIGHASH_ALL, true, true, &n_signed), TransactionError::OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, 3);
    {
        LOCK(m_wallet.m_wallet_mutex);
        // The wallet's own transaction is attached, not a copy.
        for (const PSBTInputData& input : psbt.inputs) EXPECT_EQ(input.non_witness_utxo, m_wallet.mapWallet.at(m_funding->GetHash()).tx);
    }
    CMutableTransaction extracted;
    ASSERT_TRUE(FinalizeAndExtractTx(psbt, extracted));
    EXPECT_EQ(AcceptToPool(extracted), "");
}

TEST_P(WalletSign, PartialTransactionInputsAlreadyFinalOrMissing)
{
    // An input that already holds final data gets no previous transaction.
    PartiallySignedTransaction psbt(Spend(m_funding, {0, 1}));
    psbt.inputs[1].final_script_witness.stack = {{0x01}};
    bool complete = true;
    int n_signed = -1;
    ASSERT_EQ(m_wallet.CompletePartialTransaction(psbt, complete, SIGHASH_ALL, false, true, &n_signed), TransactionError::OK);
    EXPECT_FALSE(complete);
    EXPECT_NE(psbt.inputs[0].non_witness_utxo, nullptr);
    EXPECT_EQ(psbt.inputs[1].non_witness_utxo, nullptr);

    // Fewer input records than inputs: the bounds-checked access throws.
    PartiallySignedTransaction short_psbt(Spend(m_funding, {0, 1}));
    short_psbt.inputs.pop_back();
    EXPECT_THROW(m_wallet.CompletePartialTransaction(short_psbt, complete, SIGHASH_ALL, true, true), std::out_of_range);
}

TEST_P(WalletSign, MessageSignatureVerifies)
{
    const PKHash pkhash = std::get<PKHash>(m_dests[0]);
    const std::string message = "vorn message";
    std::string signature;
    ASSERT_EQ(m_wallet.SignMessageWithAddress(message, pkhash, signature), SigningResult::NO_ERROR);
    const std::string address = DestinationToString(m_dests[0]);
    EXPECT_EQ(VerifyTextMessage(address, signature, message), MessageCheckResult::VALID);
    EXPECT_EQ(VerifyTextMessage(address, signature, message + "!"), MessageCheckResult::NOT_SIGNED);

    // A key the wallet does not hold.
    CKey other;
    other.GenerateFresh(true);
    std::string untouched = "none";
    EXPECT_EQ(m_wallet.SignMessageWithAddress(message, PKHash(other.GetPubKey()), untouched), SigningResult::KEY_UNAVAILABLE);
    EXPECT_EQ(untouched, "none");
}

TEST_P(WalletSign, SolvingProviderForOwnedAddressesOnly)
{
    LOCK(m_wallet.m_wallet_mutex);
    for (const CTxDestination& dest : m_dests) {
        SCOPED_TRACE(DestinationToString(dest));
        const auto provider = m_wallet.SolvingProviderFor(DestinationAddr(dest));
        ASSERT_NE(provider, nullptr);
        EXPECT_TRUE(IsSolvable(*provider, ScriptForDestination(dest)));
        // A solving provider never gives out private keys.
        CKey key;
        EXPECT_FALSE(provider->LookupKey(KeyIdForDestination(*provider, dest), key));
    }
    const CTxDestination mweb = NewDestination(m_wallet, OutputType::MWEB);
    // An own stealth address: the answer of the manager that owns it, which a descriptor manager leaves empty.
    EXPECT_EQ(m_wallet.SolvingProviderFor(DestinationAddr(mweb)) != nullptr, GetParam() == ManagerKind::Legacy);
    EXPECT_EQ(m_wallet.SolvingProviderFor(DestinationAddr(m_rpc.h.KeyScript())), nullptr);
}

INSTANTIATE_TEST_SUITE_P(WalletSign, WalletSign, ::testing::Values(ManagerKind::Legacy, ManagerKind::Descriptor), ManagerKindName);

/** A legacy wallet without private keys watching the spent scripts of a keyed wallet. */
class WalletSignWatchOnly : public WalletSignBase
{
};

TEST_F(WalletSignWatchOnly, SigningFailsButPreviousTransactionsAreAdded)
{
    CWallet& keyed = NewWallet(ManagerKind::Legacy);
    CWallet& watch = NewWallet(ManagerKind::Legacy, true);
    std::vector<CScript> scripts;
    for (OutputType type : SPENT_TYPES) {
        scripts.push_back(ScriptForDestination(NewDestination(keyed, type)));
        LOCK(watch.m_wallet_mutex);
        ASSERT_TRUE(watch.FindLegacyScriptPubKeyMan()->AddWatchScript(scripts.back()));
    }
    const CTransactionRef funding = FundWallet(watch, scripts);

    CMutableTransaction mtx = Spend(funding, {0, 1, 2});
    {
        LOCK(watch.m_wallet_mutex);
        EXPECT_FALSE(watch.SignWithWalletCoins(mtx));
    }
    for (const CTxIn& in : mtx.vin) EXPECT_TRUE(Unsigned(in));

    for (const bool sign : {true, false}) {
        SCOPED_TRACE(sign ? "sign" : "fill only");
        PartiallySignedTransaction psbt(Spend(funding, {0, 1, 2}));
        bool complete = true;
        ASSERT_EQ(watch.CompletePartialTransaction(psbt, complete, SIGHASH_ALL, sign, true), TransactionError::OK);
        EXPECT_FALSE(complete);
        for (const PSBTInputData& input : psbt.inputs) {
            EXPECT_EQ(input.non_witness_utxo, funding);
            EXPECT_FALSE(PSBTInputHasFinalData(input));
        }
    }
}

} // namespace
