// Signed-size estimates against transactions that the wallet really signs and
// the regtest mempool accepts: P2PKH, P2WPKH and P2SH-P2WPKH inputs of
// legacy and descriptor wallets.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <policy/policy.h>
#include <random.h>
#include <script/standard.h>
#include <test/util/pool_spends.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/wallet_create.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using wallet_test::ManagerKind;
using wallet_test::ManagerKindName;

// The order fixes the output numbers used throughout the tests: output 0 of the funding
// transaction is P2PKH, 1 is P2WPKH and 2 is P2SH-P2WPKH. Reordering this list changes which kind
// each number spends.
const OutputType SPENT_TYPES[] = {OutputType::LEGACY, OutputType::BECH32, OutputType::P2SH_SEGWIT};
constexpr CAmount OUTPUT_VALUE = COIN;

// Gives each test a regtest chain and a wallet of the parameter's kind that knows one confirmed
// transaction with four equal outputs, three to its own keys and one to the harness key. Tests
// estimate the size of an unsigned spend of these outputs first, then sign the same spend and
// compare.
class SizeEstimates : public ::testing::TestWithParam<ManagerKind>
{
protected:
    SizeEstimates()
    {
        m_chain = interfaces::MakeChainInterface(m_rpc.node);
        m_wallet = wallet_test::NewWalletOfKind(GetParam(), m_chain.get(), "w", m_dir.path() / "w", 3);
        LOCK(m_wallet->m_wallet_mutex);
        std::vector<CTxOut> outputs;
        for (OutputType type : SPENT_TYPES) {
            CTxDestination dest;
            std::string error;
            // EXPECT, not ASSERT, because a fatal assertion returns from the function and gtest
            // does not allow that in a constructor.
            EXPECT_TRUE(m_wallet->ActiveScriptPubKeyMan(type, false)->GetNewDestination(type, dest, error)) << error;
            outputs.emplace_back(OUTPUT_VALUE, ScriptForDestination(dest));
        }
        outputs.emplace_back(OUTPUT_VALUE, m_rpc.h.KeyScript()); // foreign: output 3
        const pool_spends::Funded coin = pool_spends::Fund(m_rpc.h, 10 * COIN);
        m_funding = pool_spends::SignedSpend(m_rpc.h, {coin}, outputs);
        regtest::BlockContents contents;
        contents.txs.emplace_back(*m_funding);
        // What the outputs leave over is the block's fee income: four outputs of one COIN from a
        // 10 COIN coin leave 6 COIN.
        contents.fees = coin.amount - OUTPUT_VALUE * CAmount(outputs.size());
        const CBlockIndex* block = m_rpc.h.MineBlock(contents);
        // The wallet's last processed block is set by hand to the block that holds the funding
        // transaction, so that it agrees with the confirmation recorded below.
        m_wallet->m_last_block_processed_height = block->nHeight;
        m_wallet->m_last_block_processed_hash = block->GetBlockHash();
        EXPECT_TRUE(m_wallet->LoadToWallet(m_funding->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = m_funding;
            wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = block->GetBlockHash();
            // Position 0 in a block is the coinbase, so the only other transaction is at 1.
            wtx.m_confirm.block_index = 1;
            return true;
        }));
    }
    ~SizeEstimates() override
    {
        // This body runs before any member is destroyed, so the store is closed and the wallet
        // gone while the chain interface, the node and the directory with its files still exist.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    CMutableTransaction Spend(const std::vector<uint32_t>& spent) const
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (uint32_t n : spent) mtx.vin.emplace_back(COutPoint(m_funding->GetHash(), n));
        // Counts OUTPUT_VALUE for every input and leaves a fixed fee of 100000: one input pays out
        // 99900000, three pay 299900000. An empty list would give a negative output, so the test
        // without inputs builds its own transaction.
        mtx.vout.emplace_back(OUTPUT_VALUE * CAmount(spent.size()) - 100000, m_rpc.h.KeyScript());
        return mtx;
    }

    std::string AcceptToPool(const CMutableTransaction& mtx)
    {
        // Both callers already hold the wallet mutex, so the order is wallet first, chain second.
        LOCK(g_chain_mutex);
        TxValidationState state;
        if (AcceptToMemoryPool(m_rpc.h.Chainstate(), *m_rpc.node.mempool, state, MakeTransactionRef(mtx), nullptr, false)) return "";
        // An empty string means accepted, so a refusal without a reason still has to return some
        // text.
        return state.ToString().empty() ? "rejected" : state.ToString();
    }

    // Members are destroyed in reverse order, so the directory outlives everything that may have
    // files in it, and the node outlives the chain interface made from it.
    TempDir m_dir;
    RpcNode m_rpc{3};
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<CWallet> m_wallet;
    CTransactionRef m_funding;
};

// Real signatures are low-R (32-byte R): the estimate without maximal
// signatures matches them, unless S happens to be shorter.
TEST_P(SizeEstimates, EachInputKindAgainstASignedSpend)
{
    for (uint32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        CMutableTransaction mtx = Spend({n});
        LOCK(m_wallet->m_wallet_mutex);
        const int64_t estimate = CalculateMaximumSignedTxSize(CTransaction(mtx), *m_wallet, false);
        const int64_t max_estimate = CalculateMaximumSignedTxSize(CTransaction(mtx), *m_wallet, true);
        const int input_estimate = CalculateMaximumSignedInputSize(m_funding->vout[n], *m_wallet, false);
        const int max_input_estimate = CalculateMaximumSignedInputSize(m_funding->vout[n], *m_wallet, true);
        ASSERT_TRUE(m_wallet->SignWithWalletCoins(mtx));
        const int64_t real = VirtualTxSize(CTransaction(mtx));
        const int64_t real_input = VirtualInputSize(mtx.vin[0]);
        EXPECT_GE(estimate, real);
        // A signature one byte shorter saves a whole virtual byte in a script but only a quarter
        // in a witness, and rounding up can turn that quarter into one: weight 441 is 111 virtual
        // bytes, 440 is 110.
        EXPECT_LE(estimate, real + 1);
        EXPECT_GE(max_estimate, estimate);
        EXPECT_LE(max_estimate, estimate + 1);
        EXPECT_GE(input_estimate, real_input);
        EXPECT_LE(input_estimate, real_input + 1);
        EXPECT_GE(max_input_estimate, input_estimate);
        // Rules out -1, the answer for an input that cannot be solved.
        EXPECT_GT(input_estimate, 0);
        EXPECT_EQ(AcceptToPool(mtx), "");
    }
}

TEST_P(SizeEstimates, AllInputsTogetherAndFromGivenOutputs)
{
    CMutableTransaction mtx = Spend({0, 1, 2});
    LOCK(m_wallet->m_wallet_mutex);
    const CTransaction unsigned_tx(mtx);
    const int64_t estimate = CalculateMaximumSignedTxSize(unsigned_tx, *m_wallet, false);
    // Listed in the order of the inputs, since each output is matched to the input at the same
    // position.
    const std::vector<CTxOut> spent{m_funding->vout[0], m_funding->vout[1], m_funding->vout[2]};
    EXPECT_EQ(CalculateMaximumSignedTxSize(unsigned_tx, *m_wallet, spent, false), estimate);

    CMutableTransaction dummy(mtx);
    ASSERT_TRUE(m_wallet->FillDummySignatures(dummy, spent, false));
    EXPECT_EQ(VirtualTxSize(CTransaction(dummy)), estimate);

    ASSERT_TRUE(m_wallet->SignWithWalletCoins(mtx));
    const int64_t real = VirtualTxSize(CTransaction(mtx));
    EXPECT_GE(estimate, real);
    // One virtual byte of slack for each of the three inputs.
    EXPECT_LE(estimate, real + 3);
    EXPECT_EQ(AcceptToPool(mtx), "");
}

TEST_P(SizeEstimates, KeptDummySpendsEstimateAsFreshOnes)
{
    // The spends of one assembly's estimates, kept by script and flag, give every estimate the size made afresh:
    // for transactions sharing some spent scripts, with and without maximal signatures; an input that cannot be
    // solved still fails the estimate and is not kept.
    LOCK(m_wallet->m_wallet_mutex);
    DummySpends spends;
    // The sets overlap and change the order, so a kept spend is reused at other input positions.
    // The last set contains the foreign output, so both sides must give the same failure.
    const std::vector<std::vector<uint32_t>> spent_sets{{0}, {0, 1}, {2, 1, 0}, {1}, {0, 3}};
    for (const bool use_max_sig : {false, true}) {
        for (const std::vector<uint32_t>& spent : spent_sets) {
            const CTransaction tx(Spend(spent));
            std::vector<CTxOut> txouts;
            for (const uint32_t n : spent) txouts.push_back(m_funding->vout[n]);
            EXPECT_EQ(CalculateMaximumSignedTxSize(tx, *m_wallet, txouts, use_max_sig, &spends), CalculateMaximumSignedTxSize(tx, *m_wallet, use_max_sig))
                << "max " << use_max_sig << ", " << spent.size() << " inputs";
        }
    }
    // Three solvable scripts times two flag values. For each flag, {0} adds the first script, {0,
    // 1} the second and {2, 1, 0} the third; the later sets add nothing.
    EXPECT_EQ(spends.size(), 6u);
    EXPECT_EQ(spends.count({false, m_funding->vout[3].scriptPubKey}), 0u);
}

TEST_P(SizeEstimates, UnknownOrUnsolvableInputsCannotBeEstimated)
{
    LOCK(m_wallet->m_wallet_mutex);
    // Output 3 pays a key of somebody else.
    EXPECT_EQ(CalculateMaximumSignedInputSize(m_funding->vout[3], *m_wallet, false), -1);
    EXPECT_EQ(CalculateMaximumSignedInputSize(m_funding->vout[3], *m_wallet, true), -1);
    // One unsolvable input fails the whole estimate, although output 0 alone could be estimated.
    EXPECT_EQ(CalculateMaximumSignedTxSize(CTransaction(Spend({0, 3})), *m_wallet, false), -1);

    CMutableTransaction outside = Spend({0});
    // A random hash matches no wallet transaction, so here the spent output itself is unknown,
    // whereas output 3 is known and only its key is not.
    outside.vin.emplace_back(COutPoint(RandomHash256(), 0));
    EXPECT_EQ(CalculateMaximumSignedTxSize(CTransaction(outside), *m_wallet, false), -1);

    CTxIn txin;
    EXPECT_FALSE(m_wallet->FillDummySignature(txin, m_funding->vout[3], false));
    // A failed fill must not leave half a signature in the input.
    EXPECT_TRUE(txin.scriptSig.empty());
    EXPECT_TRUE(txin.scriptWitness.stack.empty());
}

TEST_P(SizeEstimates, WithoutCanonicalInputsTheTransactionIsUnchanged)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vout.emplace_back(COIN, m_rpc.h.KeyScript());
    LOCK(m_wallet->m_wallet_mutex);
    // With no inputs there is nothing to fill in, so the result is the plain size and not -1.
    EXPECT_EQ(CalculateMaximumSignedTxSize(CTransaction(mtx), *m_wallet, false), VirtualTxSize(CTransaction(mtx)));
}

INSTANTIATE_TEST_SUITE_P(Managers, SizeEstimates, ::testing::Values(ManagerKind::Legacy, ManagerKind::Descriptor), ManagerKindName);

} // namespace
