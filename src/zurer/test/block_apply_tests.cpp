/*
 * Applies, undoes, flushes and builds blocks on short chains of made-up coins whose amounts and
 * blinding factors are known. The minter turns coins into balanced transactions, the fixture packs
 * them into the next block over a view, and a cache stacked on the database view applies or undoes
 * that block. Snapshots of roots, leaf count, best header and single outputs show whether a state
 * came back exactly. The refusal tests alter one part of a good block or undo record and expect a
 * given error from a given place.
 */
#include <mw/db/MmrInfoTable.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/node/CoinsView.h>

#include <streams.h>
#include <test/util/mw_errors.h>
#include <test/util/mw_memdb.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/tempdir.h>
#include <zkp/zkp.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using mw::CoinsViewCache;
using mw::CoinsViewDB;

namespace {

using Bytes = std::vector<uint8_t>;

// Commitments and blinding sums straight from the curve library, so the
// blocks below balance independently of the code under test.
const zkp_context* Ctx()
{
    // A function-local static, so the context is made once on first use and shared by each later
    // call.
    static zkp_context* ctx = zkp_context_create(0x0301);
    return ctx;
}

// Puts the value on generator h and the blind on generator g, so a commitment to value 0 is a
// multiple of g alone. A kernel excess has to have that form for the sums to close.
Commitment Commit(uint64_t value, const BlindingFactor& blind)
{
    zkp_pedersen_commitment commit;
    if (!zkp_pedersen_commit(Ctx(), &commit, blind.data(), value, &zkp_generator_const_h, &zkp_generator_const_g)) {
        throw std::runtime_error("commit");
    }
    Bytes out(33);
    if (!zkp_pedersen_commitment_serialize(Ctx(), out.data(), &commit)) throw std::runtime_error("serialize");
    return Commitment(out);
}

// Adds pos and subtracts neg modulo the group order. The library gets one flat list plus the count
// of leading positives, so the positives must be pushed first: with two in pos and three in neg it
// sees five pointers and subtracts the last three.
BlindingFactor BlindSum(const std::vector<BlindingFactor>& pos, const std::vector<BlindingFactor>& neg)
{
    std::vector<const unsigned char*> ptrs;
    for (const auto& b : pos) ptrs.push_back(b.data());
    for (const auto& b : neg) ptrs.push_back(b.data());
    Bytes out(32);
    if (!zkp_pedersen_blind_sum(Ctx(), out.data(), ptrs.data(), ptrs.size(), pos.size())) throw std::runtime_error("blind sum");
    return BlindingFactor(out);
}

// Gives a repeatable, distinct blind for each n. The leading 0x11 keeps the scalar nonzero and
// below the group order, and n sits big-endian in the last four bytes: n = 0x100002 ends in 00 10
// 00 02.
BlindingFactor Blind(uint32_t n)
{
    Bytes bytes(32, 0);
    bytes[0] = 0x11;
    for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return BlindingFactor(bytes);
}

// An output we know the value and blinding factor of.
struct Coin {
    Output output;
    uint64_t value;
    BlindingFactor blind;
    const mw::Hash& id() const { return output.GetOutputID(); }
};

// Builds balanced (unsigned) transactions: only the sums hold, which is all
// that applying a block checks.
class Minter
{
public:
    // The counter gives each coin its own blind, so two coins of equal value still get different
    // commitments. The seed is just the low byte of the counter and repeats after 256 steps; the
    // filler keys, proof and signature made from it are not what tells coins apart.
    Coin NewCoin(uint64_t value)
    {
        const uint32_t n = ++m_counter;
        const BlindingFactor blind = Blind(n);
        const uint8_t seed = static_cast<uint8_t>(n);
        Output output(Commit(value, blind), PublicKey(mwtest::Fill(33, seed)), PublicKey(mwtest::Fill(33, 0x77)),
                      mwtest::MakeMessage(0x01, seed), std::make_shared<const RangeProof>(mwtest::Fill(RangeProof::SIZE, seed)),
                      Signature(mwtest::Fill(64, seed)));
        return Coin{output, value, blind};
    }

    // Spends the coins into outputs of the given values; the difference is
    // the fee minus the peg-in.
    mw::Transaction::CPtr Tx(const std::vector<Coin>& spends, const std::vector<uint64_t>& values, std::vector<Coin>& created,
                             std::optional<CAmount> pegin = std::nullopt)
    {
        // A peg-in counts as money coming in beside the spent coins. With a peg-in of 1000, no
        // spends and outputs of 600 and 300, the total in is 1000 and the fee becomes 100.
        uint64_t total_in = pegin.value_or(0);
        std::vector<Input> inputs;
        std::vector<BlindingFactor> in_blinds;
        for (const Coin& coin : spends) {
            total_in += coin.value;
            in_blinds.push_back(coin.blind);
            inputs.emplace_back(0, coin.id(), coin.output.GetCommitment(), std::nullopt, coin.output.GetReceiverPubKey(),
                                Bytes{}, Signature(mwtest::Fill(64, 0x06)));
        }
        std::vector<Output> outputs;
        std::vector<BlindingFactor> out_blinds;
        uint64_t total_out = 0;
        for (uint64_t value : values) {
            // New coins are appended, so a caller may pass the same vector for several
            // transactions and index across them. Earlier entries keep their positions.
            created.push_back(NewCoin(value));
            outputs.push_back(created.back().output);
            out_blinds.push_back(created.back().blind);
            total_out += value;
        }
        // The outputs must not add up to more than the spends and the peg-in, or the fee comes out
        // negative.
        const CAmount fee = static_cast<CAmount>(total_in - total_out);
        // Offsets start above 0x100000 while coins use the plain counter, so an offset does not
        // share a blind with a coin in these short chains.
        const BlindingFactor offset = Blind(0x100000 + ++m_counter);
        std::vector<BlindingFactor> neg = in_blinds;
        neg.push_back(offset);
        // The excess is the output blinds minus the input blinds minus the offset. Excess plus
        // offset then equals what the outputs have over the inputs, which is the balance the block
        // sums check.
        const BlindingFactor excess = BlindSum(out_blinds, neg);
        // Bit 0x02 is set just when a peg-in amount is handed to the kernel, so the flags and the
        // optional field agree.
        const uint8_t features = 0x01 | (pegin ? 0x02 : 0x00);
        Kernel kernel(features, fee, pegin, {}, std::nullopt, std::nullopt, {}, Commit(0, excess),
                      Signature(mwtest::Fill(64, static_cast<uint8_t>(m_counter))));
        return std::make_shared<const mw::Transaction>(offset, BlindingFactor(), TxBody(inputs, outputs, {kernel}));
    }

private:
    uint32_t m_counter{0};
};

// What the state of a view looks like from outside.
struct Snapshot {
    mw::Hash output_root;
    // Counts each leaf ever appended, spent ones included; spending an output does not lower it.
    uint64_t num_txos;
    mw::Hash leaf_root;
    mw::Header::CPtr header;
    // Block height and leaf index per output id. An id the view does not hold is kept as an empty
    // entry, so an output that wrongly stays behind after an undo makes the snapshots differ.
    std::map<mw::Hash, std::optional<std::pair<int32_t, uint64_t>>> utxos;

    bool operator==(const Snapshot& o) const
    {
        // The headers are compared as shared pointers: the very same header object must come back,
        // not one with equal contents. Tests that reopen the database therefore hand in the
        // pointer they kept.
        return output_root == o.output_root && num_txos == o.num_txos && leaf_root == o.leaf_root && header == o.header &&
               utxos == o.utxos;
    }
};

// Two snapshots can only be equal when taken with the same ids, since the ids asked for become the
// keys of the map, found or not.
Snapshot Snap(const mw::ICoinsView& view, const std::vector<mw::Hash>& ids)
{
    Snapshot s{mmr::MmrRoot(*view.GetOutputPMMR()), view.GetOutputPMMR()->LeafCount(), view.GetLeafSet()->LeafSetRoot(),
               view.GetBestHeader(), {}};
    for (const mw::Hash& id : ids) {
        UTXO::CPtr p = view.GetUTXO(id);
        s.utxos[id] = p ? std::make_optional(std::make_pair(p->GetBlockHeight(), p->GetLeafIndex().Get())) : std::nullopt;
    }
    return s;
}

// Holds what outlives a single view: the directory, the database, the minter's counter and the ids
// seen. A test can drop its views and load them again from the same files and records. The
// directory is declared before the path because the path is initialised from it.
class BlockApplyTest : public ::testing::Test
{
protected:
    TempDir dir;
    FilePath root{dir.path().string()};
    std::shared_ptr<MemDBWrapper> db = std::make_shared<MemDBWrapper>();
    Minter minter;
    std::vector<mw::Hash> ids; // every output id seen, for snapshots

    // The next block over a view, built on a throw-away cache.
    mw::Block::CPtr Next(const mw::ICoinsView::Ptr& pView, const std::vector<mw::Transaction::CPtr>& txs)
    {
        for (const auto& tx : txs) {
            // Recorded before the block is applied, so a snapshot taken between building and
            // applying already lists the new outputs as absent.
            for (const Output& o : tx->GetOutputs()) ids.push_back(o.GetOutputID());
        }
        // A view without a best header is at the start of the chain, and its next block gets
        // height 1.
        const int32_t height = pView->GetBestHeader() ? pView->GetBestHeader()->GetHeight() + 1 : 1;
        CoinsViewCache scratch(pView);
        return scratch.BuildNextBlock(height, txs);
    }

    // Writes the cache down to the database view through one batch. Inside the tests this member
    // hides the free function of the same name that makes commitments.
    void Commit(CoinsViewCache& cache)
    {
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        cache.FlushToBase(batch);
        batch->Commit();
        // Old files are removed only once the batch is committed, because until then the stored
        // records may still refer to them.
        cache.RemoveOldFiles();
    }
};

// Swaps the header and keeps the body, so a refusal can be traced to the edited header field.
mw::Block::CPtr WithHeader(const mw::Block::CPtr& pBlock, const std::function<mw::Header(const mw::Header&)>& edit)
{
    return std::make_shared<const mw::Block>(std::make_shared<const mw::Header>(edit(*pBlock->GetHeader())), pBlock->GetTxBody());
}

// Copies a header, replacing only the arguments that are set. Height, kernel root, stealth offset
// and kernel count are carried over unchanged.
mw::Header EditHeader(const mw::Header& h, std::optional<uint64_t> num_txos = {}, std::optional<mw::Hash> output_root = {},
                      std::optional<mw::Hash> leaf_root = {}, std::optional<BlindingFactor> kernel_offset = {})
{
    return mw::Header(h.GetHeight(), output_root.value_or(h.GetOutputRoot()), h.GetKernelRoot(),
                      leaf_root.value_or(h.GetLeafsetRoot()), kernel_offset.value_or(h.GetKernelOffset()),
                      h.GetStealthOffset(), num_txos.value_or(h.GetNumTXOs()), h.GetNumKernels());
}

} // namespace

TEST_F(BlockApplyTest, ApplyThenUndoRestoresTheState)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);
    auto pCache = std::make_shared<CoinsViewCache>(pDB);

    // Block 1: a peg-in into two coins.
    std::vector<Coin> coins;
    auto tx1 = minter.Tx({}, {600, 300}, coins, 1000);
    std::vector<Snapshot> before;
    std::vector<std::vector<mw::Hash>> before_ids;
    std::vector<mw::BlockUndo::CPtr> undos;
    // The ids are saved with each snapshot because the list grows with later blocks, and the
    // comparison after an undo must ask for the same ones.
    auto apply = [&](const mw::Block::CPtr& pBlock) {
        before_ids.push_back(ids);
        before.push_back(Snap(*pCache, ids));
        undos.push_back(pCache->ApplyBlock(pBlock));
        EXPECT_EQ(pCache->GetBestHeader(), pBlock->GetHeader());
    };
    const mw::Block::CPtr b1 = Next(pCache, {tx1});
    apply(b1);
    EXPECT_EQ(undos[0]->GetPreviousHeader(), nullptr);
    EXPECT_EQ(pCache->GetUTXO(coins[0].id())->GetBlockHeight(), 1);

    // Block 2: spends a coin of block 1, and a second transaction spends an
    // output created in the same block.
    std::vector<Coin> coins2;
    auto tx2a = minter.Tx({coins[0]}, {500}, coins2);
    // The braces copy the 500 coin before the call appends to coins2, so growth of that vector
    // cannot disturb the spend. Afterwards coins2 holds 500, 450 and 40.
    auto tx2b = minter.Tx({coins2[0]}, {450, 40}, coins2);
    apply(Next(pCache, {tx2a, tx2b}));
    EXPECT_EQ(pCache->GetUTXO(coins[0].id()), nullptr);
    EXPECT_EQ(pCache->GetUTXO(coins2[0].id()), nullptr);
    // An output made and spent within the block is not cancelled out: the 500 coin is listed as
    // spent next to the 600 coin, and as added next to 450 and 40.
    ASSERT_EQ(undos[1]->GetSpentUTXOs().size(), 2u);
    EXPECT_EQ(undos[1]->GetAddedUTXOs().size(), 3u);
    EXPECT_EQ(undos[1]->GetPreviousHeader(), b1->GetHeader());

    // Block 3: empty.
    apply(Next(pCache, {}));

    // Undo in reverse: each step is back at the snapshot taken before.
    for (size_t i = undos.size(); i-- > 0;) {
        // Newest first, as each record leads back only to the state directly before its own block.
        pCache->UndoBlock(undos[i]);
        EXPECT_TRUE(Snap(*pCache, before_ids[i]) == before[i]) << "after undoing block " << i + 1;
    }
    EXPECT_EQ(pCache->GetBestHeader(), nullptr);
    EXPECT_EQ(pCache->GetOutputPMMR()->LeafCount(), 0u);
    EXPECT_EQ(pCache->GetLeafSet()->GetNumLeaves(), 0u);

    // The emptied cache takes the same block 1 again.
    EXPECT_NO_THROW(pCache->ApplyBlock(b1));
}

TEST_F(BlockApplyTest, ApplyBlockRefusals)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);
    std::vector<Coin> coins;
    const mw::Block::CPtr b1 = Next(pDB, {minter.Tx({}, {700}, coins, 1000)});
    {
        CoinsViewCache c(pDB);
        c.ApplyBlock(b1);
        Commit(c);
    }
    std::vector<Coin> more;
    const mw::Block::CPtr good = Next(pDB, {minter.Tx({coins[0]}, {600, 50}, more)});
    // An arbitrary hash that stands in for a wrong output root or leaf root.
    const mw::Hash other(Bytes(32, 0x42));

    // Sum-valid blocks that re-create an unspent output or spend an unknown one.
    const BlindingFactor twice_b1 = BlindSum({b1->GetKernelOffset(), b1->GetKernelOffset()}, {});
    // A header's kernel offset is the running total over the chain. Applying block 1 a second time
    // adds its offset again, so the header must carry twice that amount for the sums to hold and
    // the duplicate output to be reached.
    const mw::Block::CPtr dup = WithHeader(b1, [&](const mw::Header& h) { return EditHeader(h, {}, {}, {}, twice_b1); });
    std::vector<Coin> unknown;
    // Minted but never put in a block, so no view knows its output.
    const Coin stranger = minter.NewCoin(5);
    auto spend_stranger = minter.Tx({stranger}, {4}, unknown);
    // Takes the good block's header with the body that spends the unknown coin. The offset is
    // block 1's total plus this transaction's own, which lets the sums pass; the unknown input is
    // refused before the roots, which do not fit this body, matter.
    const mw::Block::CPtr missing = std::make_shared<const mw::Block>(
        std::make_shared<const mw::Header>(
            EditHeader(*good->GetHeader(), {}, {}, {}, BlindSum({b1->GetKernelOffset(), spend_stranger->GetKernelOffset()}, {}))),
        spend_stranger->GetBody());

    struct Case {
        const char* name;
        mw::Block::CPtr block;
        ConsensusErrorType error;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"kernel offset", WithHeader(good, [](const mw::Header& h) { return EditHeader(h, {}, {}, {}, Blind(5)); }),
         ConsensusErrorType::BLOCK_SUMS, "ValidateSums"},
        {"num_txos one too high", WithHeader(good, [](const mw::Header& h) { return EditHeader(h, h.GetNumTXOs() + 1); }),
         ConsensusErrorType::MMR_MISMATCH, "ApplyBlock"},
        {"output root", WithHeader(good, [&](const mw::Header& h) { return EditHeader(h, {}, other); }),
         ConsensusErrorType::MMR_MISMATCH, "ApplyBlock"},
        {"leaf root", WithHeader(good, [&](const mw::Header& h) { return EditHeader(h, {}, {}, other); }),
         ConsensusErrorType::MMR_MISMATCH, "ApplyBlock"},
        {"duplicate output", dup, ConsensusErrorType::DUPLICATES, "AddUTXO"},
        {"missing input", missing, ConsensusErrorType::UTXO_MISSING, "SpendUTXO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a new cache, so nothing left by one refused block can influence the
        // next.
        CoinsViewCache cache(pDB);
        ExpectConsensusError(c.error, c.where, [&] { cache.ApplyBlock(c.block); });
    }

    CoinsViewCache cache(pDB);
    // The unedited block still applies, which ties the refusals above to the edits and shows that
    // the shared base was not changed.
    EXPECT_NO_THROW(cache.ApplyBlock(good));
}

TEST_F(BlockApplyTest, UndoChecksThePreviousHeader)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);
    auto pCache = std::make_shared<CoinsViewCache>(pDB);
    std::vector<Coin> coins;
    const auto b1 = Next(pDB, {minter.Tx({}, {700}, coins, 1000)});
    pCache->ApplyBlock(b1);
    std::vector<Coin> more;
    // Built over the cache, not the database view, because block 1 has not been flushed and only
    // the cache knows its coin.
    auto pUndo = pCache->ApplyBlock(Next(pCache, {minter.Tx({coins[0]}, {600}, more)}));
    // Undo data naming a header the state does not match.
    auto pBad = std::make_shared<const mw::BlockUndo>(
        std::make_shared<const mw::Header>(EditHeader(*b1->GetHeader(), {}, {}, mw::Hash(Bytes(32, 1)))),
        pUndo->GetSpentUTXOs(), pUndo->GetAddedUTXOs());
    ExpectConsensusError(ConsensusErrorType::MMR_MISMATCH, "UndoBlock", [&] { pCache->UndoBlock(pBad); });
}

// Undo records are read back from disk; a damaged one is a validation failure
// (never an assertion) and leaves the view below untouched.
TEST_F(BlockApplyTest, UndoRefusesDamagedRecords)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);
    auto pCache = std::make_shared<CoinsViewCache>(pDB);
    std::vector<Coin> coins;
    pCache->ApplyBlock(Next(pDB, {minter.Tx({}, {700, 200}, coins, 1000)}));
    std::vector<Coin> more;
    const auto pUndo = pCache->ApplyBlock(Next(pCache, {minter.Tx({coins[0]}, {600}, more)}));
    ASSERT_EQ(pUndo->GetSpentUTXOs().size(), 1u);
    ASSERT_EQ(pUndo->GetAddedUTXOs().size(), 1u);
    const UTXO spent = pUndo->GetSpentUTXOs()[0];
    // The 200 coin of block 1, which block 2 leaves alone; restoring it would create it a second
    // time.
    const UTXO unspent = *pCache->GetUTXO(coins[1].id());
    const mw::Hash added = pUndo->GetAddedUTXOs()[0];
    const mw::Header::CPtr prev = pUndo->GetPreviousHeader();

    struct Case {
        const char* name;
        std::vector<UTXO> spent;
        std::vector<mw::Hash> added;
        ConsensusErrorType error;
        mw::Header::CPtr prev_header;
    };
    // The previous header has two leaves and the state three, so a claim of 42 lies beyond
    // anything an undo could cut back to.
    const auto beyond = std::make_shared<const mw::Header>(EditHeader(*prev, prev->GetNumTXOs() + 40));
    const std::vector<Case> cases{
        {"restores an output that is unspent", {spent, unspent}, {added}, ConsensusErrorType::DUPLICATES, prev},
        {"restores one output twice", {spent, spent}, {added}, ConsensusErrorType::DUPLICATES, prev},
        {"removes an output never created", {spent}, {added, mw::Hash(Bytes(32, 0x5c))}, ConsensusErrorType::UTXO_MISSING, prev},
        {"removes one output twice", {spent}, {added, added}, ConsensusErrorType::UTXO_MISSING, prev},
        {"previous header beyond the state", {spent}, {added}, ConsensusErrorType::MMR_MISMATCH, beyond},
    };
    const Snapshot tip = Snap(*pCache, ids);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record goes through its serialized form, so the undo works on what a reader of
        // stored bytes would get.
        CDataStream ss(mw::BlockUndo(c.prev_header, c.spent, c.added).Serialized(), STREAM_TYPE_NETWORK, 70017);
        auto pRead = std::make_shared<mw::BlockUndo>();
        pRead->Unserialize(ss);
        // The undo runs on a cache stacked over the tip, and whatever it changed before failing is
        // dropped with that cache.
        CoinsViewCache attempt(pCache);
        ExpectConsensusError(c.error, "UndoBlock", [&] { attempt.UndoBlock(pRead); });
        EXPECT_TRUE(Snap(*pCache, ids) == tip);
    }

    // The sound record still undoes the block.
    pCache->UndoBlock(pUndo);
    // Holds because the original record is used here, which carries the same header pointer; a
    // reread record would carry a new object.
    EXPECT_EQ(pCache->GetBestHeader(), prev);
    EXPECT_NE(pCache->GetUTXO(coins[0].id()), nullptr);
    EXPECT_EQ(pCache->GetUTXO(added), nullptr);
}

// Blocks applied on a cache over the database, flushed, reopened from the
// stored files and records, and continued.
TEST_F(BlockApplyTest, ChainSurvivesFlushAndReopen)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);
    auto pTip = std::make_shared<CoinsViewCache>(pDB);
    std::vector<Coin> wallet;
    std::vector<mw::BlockUndo::CPtr> undos;

    // Blocks 1-4; flush after 2 and 4.
    undos.push_back(pTip->ApplyBlock(Next(pTip, {minter.Tx({}, {400, 300, 200}, wallet, 1000)})));
    // Coin values by now: block 1 made 400, 300 and 200; block 2 turns the 400 into 350 and 40;
    // block 3 joins 300 and 350 into 600.
    std::vector<Coin> w2;
    undos.push_back(pTip->ApplyBlock(Next(pTip, {minter.Tx({wallet[0]}, {350, 40}, w2)})));
    Commit(*pTip);
    EXPECT_EQ(OpenMmrInfoTable(db.get())->LatestMmrInfo()->file_index, 1u);
    std::vector<Coin> w3;
    undos.push_back(pTip->ApplyBlock(Next(pTip, {minter.Tx({wallet[1], w2[0]}, {600}, w3)})));
    undos.push_back(pTip->ApplyBlock(Next(pTip, {})));
    Commit(*pTip);
    const mw::Header::CPtr tip_header = pTip->GetBestHeader();
    const Snapshot at_tip = Snap(*pTip, ids);

    // Reopen: same state from disk; the transparent layer's cache stacks on it.
    pTip.reset();
    // The caller supplies the best header, and it must belong to the state last flushed. Passing
    // the kept pointer also lets the snapshots compare equal.
    pDB = CoinsViewDB::Load(root, tip_header, db);
    pTip = std::make_shared<CoinsViewCache>(pDB);
    EXPECT_TRUE(Snap(*pTip, ids) == at_tip);
    // The second flush moved on to newer files and its cleanup removed the leaf set file of index
    // 1.
    EXPECT_FALSE(LeafSet::GetPath(root, 1).Exists());

    // Continue with block 5 spending outputs stored in the database.
    std::vector<Coin> w5;
    // Spends the 600 coin of block 3 and the untouched 200 coin of block 1, both now read from the
    // database, for a fee of 50.
    undos.push_back(pTip->ApplyBlock(Next(pTip, {minter.Tx({w3[0], wallet[2]}, {750}, w5)})));
    Commit(*pTip);
    EXPECT_EQ(pDB->GetUTXO(w3[0].id()), nullptr);
    ASSERT_NE(pDB->GetUTXO(w5[0].id()), nullptr);
    EXPECT_EQ(pDB->GetUTXO(w5[0].id())->GetBlockHeight(), 5);

    // Undo blocks 5 and 4 (block 4 was applied before the reopen), flush, reopen at block 3.
    const mw::Header::CPtr h3 = undos[3]->GetPreviousHeader();
    pTip->UndoBlock(undos[4]);
    pTip->UndoBlock(undos[3]);
    const Snapshot at3 = Snap(*pTip, ids);
    Commit(*pTip);
    pTip.reset();
    pDB = CoinsViewDB::Load(root, h3, db);
    EXPECT_TRUE(Snap(*pDB, ids) == at3);
    // Block 3 made this coin and block 5 spent it, so undoing block 5 brings it back, while block
    // 5's own output is gone.
    EXPECT_NE(pDB->GetUTXO(w3[0].id()), nullptr);
    EXPECT_EQ(pDB->GetUTXO(w5[0].id()), nullptr);
}

TEST_F(BlockApplyTest, BuildNextBlock)
{
    auto pDB = CoinsViewDB::Load(root, nullptr, db);

    // No transactions and no best header: an empty block over the empty state.
    {
        CoinsViewCache cache(pDB);
        auto pEmpty = cache.BuildNextBlock(1, {});
        const mw::Header& h = *pEmpty->GetHeader();
        EXPECT_TRUE(pEmpty->GetInputs().empty() && pEmpty->GetOutputs().empty() && pEmpty->GetKernels().empty());
        EXPECT_EQ(h.GetNumKernels(), 0u);
        EXPECT_EQ(h.GetKernelRoot(), mw::Hash());
        EXPECT_EQ(h.GetNumTXOs(), 0u);
        EXPECT_TRUE(h.GetKernelOffset().IsZero());
        EXPECT_TRUE(h.GetStealthOffset().IsZero());
        // Building a block does not advance the cache it is built on; only applying does.
        EXPECT_EQ(cache.GetBestHeader(), nullptr);
    }

    std::vector<Coin> coins;
    auto tx1 = minter.Tx({}, {500, 400}, coins, 1000);
    auto pCache = std::make_shared<CoinsViewCache>(pDB);
    const auto b1 = Next(pCache, {tx1});
    EXPECT_EQ(b1->GetTxBody(), tx1->GetBody()); // one transaction: its lists as they are
    EXPECT_EQ(b1->GetKernelOffset(), tx1->GetKernelOffset());
    pCache->ApplyBlock(b1);

    // An empty block repeats the current roots and carries the running offset.
    {
        CoinsViewCache cache(pCache);
        auto pEmpty = cache.BuildNextBlock(2, {});
        EXPECT_EQ(pEmpty->GetHeader()->GetOutputRoot(), b1->GetHeader()->GetOutputRoot());
        EXPECT_EQ(pEmpty->GetHeader()->GetNumTXOs(), 2u);
        // With no transactions there is nothing to add, so the total stays at block 1's offset and
        // does not fall back to zero.
        EXPECT_EQ(pEmpty->GetKernelOffset(), b1->GetKernelOffset());
    }

    // Two transactions: lists sorted, offsets summed, and the block applies
    // on a fresh cache over the same base.
    std::vector<Coin> more;
    auto tx_a = minter.Tx({coins[0]}, {450}, more);
    auto tx_b = minter.Tx({coins[1]}, {100, 250}, more);
    const auto b2 = Next(pCache, {tx_a, tx_b});
    EXPECT_EQ(b2->GetHeader()->GetHeight(), 2);
    EXPECT_EQ(b2->GetHeader()->GetNumKernels(), 2u);
    // Two leaves from block 1 plus three new ones; the two coins spent here still count.
    EXPECT_EQ(b2->GetHeader()->GetNumTXOs(), 5u);
    EXPECT_EQ(b2->GetKernelOffset(), BlindSum({b1->GetKernelOffset(), tx_a->GetKernelOffset(), tx_b->GetKernelOffset()}, {}));
    // Checks each neighbouring pair with a strict comparison, which rules out repeated ids as well
    // as wrong order.
    for (size_t i = 1; i < b2->GetOutputs().size(); ++i) {
        EXPECT_LT(b2->GetOutputs()[i - 1].GetOutputID(), b2->GetOutputs()[i].GetOutputID());
    }
    CoinsViewCache fresh(pCache);
    EXPECT_NO_THROW(fresh.ApplyBlock(b2));
    EXPECT_EQ(pCache->GetBestHeader(), b1->GetHeader());
}
