// The node-side MWEB rules: every refusal of the contextual block check and
// of block connection on a mutated MWEB block, and the pool transaction rules.
#include <chainparams.h>
#include <chain.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Kernel.h>
#include <mw/node/BlockBuilder.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_node.h>
#include <node/blockmanager.h>
#include <script/standard.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/regtest_harness.h>
#include <undo.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using regtest::RegtestHarness;
using Kind = BlockValidationResult;

namespace {

// Builds one honest block with two peg-ins on a regtest chain, changes one part of a copy at a
// time, and compares the refusal with an expected reason, result kind and debug message. The
// fixture mines the chain and keeps that block unconnected, so every test starts from a block that
// the same checks accept. Contextual and Connect run the node's checks under the chain lock, and a
// table of mutations drives them through ExpectRefusal. Later tests send blocks through full
// processing, to see what the block index remembers, and give single transactions to the pool
// check.
CTransactionRef Modified(const CTransactionRef& tx, const std::function<void(CMutableTransaction&)>& change)
{
    CMutableTransaction mtx(*tx);
    change(mtx);
    return MakeTransactionRef(std::move(mtx));
}

// Writes the HogEx output script in its valid form, OP_8 and then a push of the hash bytes. Rows
// that need a well-formed script with a chosen hash use it, so that the hash is judged and not the
// form.
CScript HogAddress(const mw::Hash& hash)
{
    return CScript() << OP_8 << std::vector<unsigned char>(hash.vec().begin(), hash.vec().end());
}

/** The chain at the first MWEB block; base is the next block with two peg-ins, not connected. */
class MwebNodeTest : public ::testing::Test
{
protected:
    // The order matters: MakeBlock builds on the tip without connecting the result, so the tip
    // read afterwards is still the parent of base. Two peg-ins are needed because one row swaps
    // their HogEx inputs, which a single peg-in would not allow.
    void SetUp() override
    {
        h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        regtest::BlockContents contents;
        h.AddPegIn(contents);
        h.AddPegIn(contents);
        base = h.MakeBlock(contents);
        prev = h.Tip();
    }

    const Consensus::Params& consensus() const { return h.Params().GetConsensus(); }

    // Runs the commitment check first and the contextual check only if that passes, so the state
    // holds the reason of the first refusal. The block's height is taken from the parent, so
    // passing an older parent judges the same block at a lower height.
    bool Contextual(const CBlock& block, BlockValidationState& state, const CBlockIndex* parent)
    {
        LOCK(g_chain_mutex);
        return MWEB::Node::CheckBlockCommitments(block, consensus(), parent, nullptr, state) &&
               MWEB::Node::ContextualCheckBlock(block, consensus(), parent, state);
    }

    // Each call connects over its own scratch cache on top of the tip's MWEB coins and drops it on
    // return, so one case cannot leave coins behind for the next.
    bool Connect(const CBlock& block, BlockValidationState& state, BlockUndoData& undo)
    {
        LOCK(g_chain_mutex);
        mw::CoinsViewCache scratch(h.Chainstate().CoinsTip().GetMWEBCacheView());
        return MWEB::Node::ConnectBlock(block, consensus(), prev, undo, scratch, state);
    }

    RegtestHarness h;
    CBlock base;
    // Not const, because one connection case overwrites the entry's MWEB amount. The entry belongs
    // to the harness's chain, so whoever changes it must put the old value back.
    CBlockIndex* prev{nullptr};
};

// One expected refusal. The change to the block may be left empty when the row is used only to
// carry the expected values, since ExpectRefusal never calls it.
struct Mutation {
    const char* reason;
    Kind kind;
    std::function<void(CBlock&)> mutate;
    const char* debug;
};

// The state is passed by reference, so the check may be run inside the argument list: the call
// finishes before the body reads the state. The debug message is compared in full, which tells
// apart rows that share a reject reason.
void ExpectRefusal(const Mutation& c, bool result, const BlockValidationState& state)
{
    EXPECT_FALSE(result) << c.reason;
    EXPECT_EQ(state.GetRejectReason(), c.reason);
    EXPECT_EQ(state.GetResult(), c.kind) << c.reason;
    EXPECT_EQ(state.GetDebugMessage(), c.debug) << c.reason;
}

} // namespace

TEST_F(MwebNodeTest, ContextualCheckRefusals)
{
    BlockValidationState ok;
    // An assertion, not an expectation: if the unchanged block were refused, the refusals below
    // would prove nothing about their mutations.
    ASSERT_TRUE(Contextual(base, ok, prev)) << ok.ToString();
    ASSERT_EQ(base.vtx.back()->vin.size(), 3u); // previous HogEx, then the two peg-ins

    // The rows change transactions without recomputing the merkle root in the block header and
    // still get their own reasons, so these two checks do not report a stale root.
    const Mutation cases[] = {
        {"mweb-missing", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) { b.mweb_extension.reset(); },
         "MWEB activated but extension block not found"},
        {"bad-tx-unexpected-pegin", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             b.vtx[0] = Modified(b.vtx[0], [](CMutableTransaction& cb) { cb.vout.emplace_back(1, PegInScriptFor(mw::Hash())); });
         }, "Pegin found in coinbase or HogEx"},
        {"bad-tx-unexpected-pegin", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout.emplace_back(1, PegInScriptFor(mw::Hash())); });
         }, "Pegin found in coinbase or HogEx"},
        {"hogex-missing", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) { b.vtx.pop_back(); }, "hogex missing"},
        {"bad-hogex-position", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) { b.vtx.insert(b.vtx.begin() + 1, b.vtx.back()); },
         "hogex in wrong position"},
        {"bad-hogex", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // A 32-byte push behind OP_0 instead of OP_8: the length is right but the version is
             // not, so the output is no HogEx address at all.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout[0].scriptPubKey = CScript() << OP_0 << std::vector<unsigned char>(32, 1); });
         }, "HogEx missing or invalid"},
        {"mweb-hash-mismatch", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) {
             // The script form stays valid here, so the check gets past the form and fails on
             // comparing the hash.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout[0].scriptPubKey = HogAddress(mw::Hash()); });
         }, "MWEB header hash doesn't match hogex hash"},
        {"mweb-height-mismatch", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             // With the parent at height N, base belongs at N + 1 and this extension block states
             // N + 2.
             b.mweb_extension = mw::BlockBuilder(prev->nHeight + 2, h.Chainstate().CoinsTip().GetMWEBCacheView()).BuildBlock();
             // The hash is taken after the replacement and written into the HogEx. Without that
             // the row would end as a hash mismatch and never reach the height rule.
             const mw::Hash hash = b.mweb_extension->GetHash();
             b.vtx.back() = Modified(b.vtx.back(), [&](CMutableTransaction& hogex) { hogex.vout[0].scriptPubKey = HogAddress(hash); });
         }, "Invalid MWEB block height"},
        {"pegins-missing", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // Three inputs become two. Index 1 still matches the first peg-in, and nothing is
             // left for the second. Dropping the first input instead also leaves two, but then
             // index 1 holds the second peg-in, so that row ends as a mismatch.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vin.pop_back(); });
         }, "Pegins missing from HogEx"},
        {"pegin-mismatch", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // The count and the set of inputs stay the same, so this row shows that the order of
             // the peg-ins is part of the rule.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { std::swap(hogex.vin[1], hogex.vin[2]); });
         }, "HogEx pegins do not match block's pegins"},
        {"pegin-mismatch", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // Without the previous HogEx first, the peg-ins are one place off.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vin.erase(hogex.vin.begin()); });
         }, "HogEx pegins do not match block's pegins"},
        {"extra-hogex-input", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // Both peg-ins still match at indexes 1 and 2; the fourth input has no peg-in to
             // answer to.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vin.emplace_back(COutPoint(uint256::ONE, 0)); });
         }, "HogEx contains unexpected input(s)"},
        {"bad-blk-mweb", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) {
             // The HogEx inputs and the header hash still agree, so the refusal comes from
             // validating the extension block, which has no peg-out for this added output.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout.emplace_back(1, CScript() << OP_TRUE); });
         }, "BlockValidator::ValidateBlock failed"},
    };
    for (const Mutation& c : cases) {
        // The copy shares its transactions and extension block with base through pointers. Rows
        // must therefore replace them, as Modified does, and never edit them in place.
        CBlock block = base;
        c.mutate(block);
        BlockValidationState state;
        ExpectRefusal(c, Contextual(block, state, prev), state);
    }

    // The same block one height earlier, where MWEB is not active yet.
    BlockValidationState early;
    const Mutation before{"unexpected-mweb-data", Kind::BLOCK_CONTENT_MISMATCH, {}, "MWEB not activated, but extension block found"};
    // With activation at height A, prev is at A and its grandparent at A - 2, so the block is
    // judged as height A - 1.
    ExpectRefusal(before, Contextual(base, early, prev->pprev->pprev), early);
    // No hash covers the HogEx marker: a marked transaction is as much a mutation as the extension block.
    CBlock marked = base;
    // Only the extension block goes; the HogEx stays as the last transaction and is now the one
    // thing left to refuse.
    marked.mweb_extension.reset();
    BlockValidationState marker;
    const Mutation marker_before{"unexpected-mweb-data", Kind::BLOCK_CONTENT_MISMATCH, {}, "MWEB not activated, but transaction with MWEB data found"};
    ExpectRefusal(marker_before, Contextual(marked, marker, prev->pprev->pprev), marker);
    CBlock plain = marked;
    // With the HogEx gone too, the block passes although its peg-in transactions remain: before
    // activation their outputs are not refused.
    plain.vtx.pop_back();
    BlockValidationState none;
    EXPECT_TRUE(Contextual(plain, none, prev->pprev->pprev));
}

TEST_F(MwebNodeTest, CheckBlockTxsRefusesMwebPartsAnywhere)
{
    BlockValidationState ok;
    // The block carries its extension block and still passes, so this check looks at what is
    // attached to transactions, not at the block's own MWEB data.
    EXPECT_TRUE(MWEB::Node::CheckBlockTxs(base, ok));
    // The coinbase, the transaction after it and the HogEx at the end: neither special transaction
    // is exempt.
    for (size_t pos : {size_t{0}, size_t{1}, base.vtx.size() - 1}) {
        CBlock block = base;
        block.vtx[pos] = Modified(block.vtx[pos], [](CMutableTransaction& tx) { tx.mweb_transaction = mwtest::MakeSimpleTx(); });
        BlockValidationState state;
        const Mutation c{"unexpected-mweb-data", Kind::BLOCK_CONTENT_MISMATCH, {}, "Block contains transactions with MWEB data attached"};
        ExpectRefusal(c, MWEB::Node::CheckBlockTxs(block, state), state);
    }
}

TEST_F(MwebNodeTest, ConnectRefusals)
{
    {
        BlockValidationState state;
        BlockUndoData undo;
        ASSERT_TRUE(Connect(base, state, undo)) << state.ToString();
        ASSERT_NE(undo.mweb_undo, nullptr);
        // The undo data keeps the parent's MWEB header, the state to return to when the block is
        // disconnected.
        EXPECT_EQ(undo.mweb_undo->GetPreviousHeader()->GetHash(), prev->mweb_header->GetHash());
        EXPECT_EQ(undo.mweb_undo->GetAddedUTXOs().size(), 2u);
    }
    const CAmount prev_amount = prev->mweb_amount;
    const Mutation cases[] = {
        {"invalid-hogex-input", Kind::BLOCK_CONSENSUS_RULE, [](CBlock& b) {
             // The input still names the right transaction but its output 1, so the index is
             // compared as well as the transaction id.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vin[0].prevout.n = 1; });
         }, "First input of HogEx does not point to previous HogEx"},
        {"bad-txns-mweb-fee-mismatch", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) {
             // Raising the output by 1 lowers the fee the HogEx leaves by 1; the next row does the
             // reverse. Together they show that the fee must be equal, not merely high enough.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout[0].nValue += 1; });
         }, "HogEx fee does not match MWEB fee."},
        {"bad-txns-mweb-fee-mismatch", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) {
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) { hogex.vout[0].nValue -= 1; });
         }, "HogEx fee does not match MWEB fee."},
        {"mweb-amount-mismatch", Kind::BLOCK_CONTENT_MISMATCH, [](CBlock& b) {
             // The same total, split differently between the MWEB amount and a peg-out.
             b.vtx.back() = Modified(b.vtx.back(), [](CMutableTransaction& hogex) {
                 // One unit less here and one more in the new output leave the fee unchanged, so
                 // the fee rule passes and the amount rule is the one that refuses.
                 hogex.vout[0].nValue -= 1;
                 hogex.vout.emplace_back(1, CScript() << OP_TRUE);
             });
         }, "HogEx amount does not match expected MWEB amount"},
        {"accumulated-pegin-outofrange", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock&) { prev->mweb_amount = MAX_MONEY; },
         "Accumulated pegin amount for the block is out of range"},
    };
    for (const Mutation& c : cases) {
        CBlock block = base;
        c.mutate(block);
        BlockValidationState state;
        BlockUndoData undo;
        ExpectRefusal(c, Connect(block, state, undo), state);
        // A refused connection leaves no undo data, so a caller cannot take a failed block for one
        // that can be undone.
        EXPECT_EQ(undo.mweb_undo, nullptr) << c.reason;
        // The range case changes the shared index entry and not its copy of the block. Without
        // this reset, any row added after it would be judged against MAX_MONEY as the previous
        // amount.
        prev->mweb_amount = prev_amount;
    }

    // Applying the extension block over a view that already holds it fails inside the library.
    LOCK(g_chain_mutex);
    // Calls ConnectBlock directly, since both calls must share one cache and the Connect helper
    // makes a new one each time.
    mw::CoinsViewCache scratch(h.Chainstate().CoinsTip().GetMWEBCacheView());
    BlockUndoData undo;
    BlockValidationState first, second;
    ASSERT_TRUE(MWEB::Node::ConnectBlock(base, consensus(), prev, undo, scratch, first));
    EXPECT_FALSE(MWEB::Node::ConnectBlock(base, consensus(), prev, undo, scratch, second));
    EXPECT_EQ(second.GetRejectReason(), "mweb-connect-failed");
    EXPECT_EQ(second.GetResult(), Kind::BLOCK_CONTENT_MISMATCH);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the library's own wording after it open.
    EXPECT_EQ(second.GetDebugMessage().rfind("MWEB::Node::ConnectBlock(): Failed to connect MWEB block: ", 0), 0u) << second.GetDebugMessage();
}

// The block hash covers a kernel only through the MWEB header's kernel root.
// A twin whose first kernel gains a lock height not yet reached (features
// |= 0x08, the height after the fee) is a mutation: nothing is stored or
// marked, and the honest block of that hash becomes the tip after it. The
// lock-height rule itself still holds for a block whose kernels are its own.
TEST_F(MwebNodeTest, KernelLockHeightJudgedOnlyOnProvenKernels)
{
    const auto entry_of = [&](const CBlock& block) { return WITH_LOCK(g_chain_mutex, return h.Chainman().m_blockman.Lookup(block.GetHash())); };
    CBlock twin = base;
    const mw::Block& ext = *base.mweb_extension;
    std::vector<Kernel> kernels = ext.GetKernels();
    const Kernel& k = kernels.at(0);
    // The kernel must start without a lock height, or setting the feature bit would not be the
    // change this test is about.
    ASSERT_FALSE(k.GetLockHeight().has_value());
    // The excess and the signature are carried over unchanged, so the new kernel differs from the
    // one the header's kernel root was built over.
    kernels[0] = Kernel(k.GetFeatures() | static_cast<uint8_t>(KernelFeature::HeightLock), k.GetFee(), k.GetPegIn(), k.GetPegOuts(),
                        int32_t{100000}, k.GetStealthExcess(), k.GetExtraData(), k.GetExcess(), k.GetSignature());
    // The original MWEB header is kept, so the hash in the HogEx still matches and only the kernel
    // root can expose the changed body.
    twin.mweb_extension = std::make_shared<const mw::Block>(ext.GetHeader(), TxBody(ext.GetInputs(), ext.GetOutputs(), kernels));
    ASSERT_EQ(twin.GetHash(), base.GetHash());

    BlockValidationState refused;
    EXPECT_EQ(h.ProcessBlock(twin, refused), nullptr);
    EXPECT_EQ(refused.GetResult(), Kind::BLOCK_CONTENT_MISMATCH) << refused.ToString();
    EXPECT_EQ(refused.GetRejectReason(), "bad-blk-mweb");
    const CBlockIndex* seen = entry_of(base);
    ASSERT_NE(seen, nullptr);
    // The entry exists but has neither block data nor a failure flag. A failure flag here would
    // shut out the honest block, which has the same hash.
    EXPECT_EQ(seen->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA), 0u);
    BlockValidationState honest;
    ASSERT_NE(h.ProcessBlock(base, honest), nullptr) << honest.ToString();

    // A kernel of its own with that lock height: the block is invalid, and remembered so.
    const nodetest::WalletCoin coin = h.MwebCoins().back();
    // With the tip at T the next block is T + 1, so a lock height of T + 2 is refused and T + 1 is
    // accepted. The refused one must come first: it leaves the tip and the coin as they were, so
    // the second round can spend the same coin.
    for (const int32_t lock_height : {h.Tip()->nHeight + 2, h.Tip()->nHeight + 1}) {
        regtest::BlockContents contents;
        std::vector<nodetest::WalletCoin> created;
        contents.mweb_txs.emplace_back(h.MwebWallet().Pay({coin}, {coin.value - 1000}, created, std::nullopt, {}, {}, lock_height),
                                       std::vector<PegInCoin>{});
        // Must equal the 1000 that the payment above holds back from the coin's value.
        contents.fees = 1000;
        const CBlock block = h.MakeBlock(contents);
        BlockValidationState state;
        // Worked out before the block is processed, because an accepted block moves the tip and
        // the comparison would then give false.
        const bool reached = lock_height == h.Tip()->nHeight + 1;
        EXPECT_EQ(h.ProcessBlock(block, state) != nullptr, reached) << state.ToString();
        if (reached) continue;
        EXPECT_EQ(state.GetRejectReason(), "bad-txns-nonfinal");
        EXPECT_EQ(state.GetResult(), Kind::BLOCK_CONSENSUS_RULE);
        // Unlike the twin above, this block's hash does commit to the offending kernel, so the
        // failure can be held against the hash for good.
        EXPECT_NE(entry_of(block)->nStatus & BLOCK_FAILED_MASK, 0u);
    }
}

TEST_F(MwebNodeTest, ConnectWithoutExtensionBlockChangesNothing)
{
    CBlock block = base;
    block.mweb_extension.reset();
    LOCK(g_chain_mutex);
    mw::CoinsViewCache scratch(h.Chainstate().CoinsTip().GetMWEBCacheView());
    BlockUndoData undo;
    BlockValidationState state;
    // The HogEx is still in the block, yet connection succeeds without touching undo data or
    // coins. Refusing a missing extension block after activation is left to the contextual check,
    // as the mweb-missing row shows.
    EXPECT_TRUE(MWEB::Node::ConnectBlock(block, consensus(), prev, undo, scratch, state));
    EXPECT_EQ(undo.mweb_undo, nullptr);
    EXPECT_FALSE(scratch.HasPendingChanges());
}

TEST_F(MwebNodeTest, PoolTransactionRules)
{
    // A peg-in: the transparent spend with the peg-in output, carrying the MWEB part that claims it.
    regtest::BlockContents contents;
    const CAmount pegin = h.AddPegIn(contents);
    CMutableTransaction good = contents.txs[0];
    // The harness keeps the two halves of a peg-in apart, as a block needs them; a pool
    // transaction carries its MWEB part itself. Index 0 in both lists is the same peg-in.
    good.mweb_transaction = contents.mweb_txs[0].first;
    const CScript pegin_script = good.vout[0].scriptPubKey;

    struct Case {
        const char* what;
        std::function<void(CMutableTransaction&)> mutate;
        const char* reason; // empty: accepted
        TxValidationResult kind;
    };
    // The duplicate row has two peg-in outputs against one kernel, yet it is reported as a
    // duplicate and not as a count mismatch, so duplicates are looked for first. The rows for
    // amount and kernel id keep one output to one kernel, which lets the counts pass and the
    // contents be compared.
    const Case cases[] = {
        {"valid peg-in", [](CMutableTransaction&) {}, "", TxValidationResult::TX_RESULT_NONE},
        {"no peg-in, no MWEB part", [](CMutableTransaction& tx) {
             // Both sides are removed, the MWEB part and the peg-in output. Removing just one
             // gives the count mismatch of the rows below.
             tx.mweb_transaction.reset();
             tx.vout[0].scriptPubKey = CScript() << OP_TRUE;
         }, "", TxValidationResult::TX_RESULT_NONE},
        {"same kernel twice, same amount", [&](CMutableTransaction& tx) { tx.vout.push_back(tx.vout[0]); }, "duplicate-tx-pegins",
         TxValidationResult::TX_CONSENSUS_NO_PENALTY},
        {"peg-in without MWEB part", [](CMutableTransaction& tx) { tx.mweb_transaction.reset(); }, "pegin-count-mismatch",
         TxValidationResult::TX_WITNESS_MISMATCH},
        {"kernel peg-in without output", [](CMutableTransaction& tx) { tx.vout[0].scriptPubKey = CScript() << OP_TRUE; },
         "pegin-count-mismatch", TxValidationResult::TX_WITNESS_MISMATCH},
        {"amount differs", [](CMutableTransaction& tx) { tx.vout[0].nValue -= 1; }, "pegin-mismatch", TxValidationResult::TX_WITNESS_MISMATCH},
        {"kernel id differs", [](CMutableTransaction& tx) { tx.vout[0].scriptPubKey = PegInScriptFor(mw::Hash()); }, "pegin-mismatch",
         TxValidationResult::TX_WITNESS_MISMATCH},
        {"MWEB part fails its checks", [](CMutableTransaction& tx) {
             tx.mweb_transaction = mwtest::MakeSimpleTx();
             // The peg-in output is taken away so that no peg-in rule refuses first and the MWEB
             // part's own checks decide.
             tx.vout[0].scriptPubKey = CScript() << OP_TRUE;
         }, "bad-mweb-txn", TxValidationResult::TX_WITNESS_MISMATCH},
    };
    EXPECT_GT(pegin, 0);
    for (const Case& c : cases) {
        CMutableTransaction tx = good;
        c.mutate(tx);
        TxValidationState state;
        const bool accepted = MWEB::Node::CheckMempoolTx(CTransaction(tx), state);
        // An empty reason stands for acceptance, so the same field gives both the expected return
        // value and the expected reject reason.
        EXPECT_EQ(accepted, std::string(c.reason).empty()) << c.what;
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.what;
        EXPECT_EQ(state.GetResult(), c.kind) << c.what;
        EXPECT_EQ(state.GetDebugMessage(), "") << c.what;
    }
}
