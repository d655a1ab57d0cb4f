#include <mw/db/MmrInfoTable.h>
#include <mw/db/UtxoTable.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/file/File.h>
#include <mw/node/CoinsView.h>

#include <test/util/mw_errors.h>
#include <test/util/mw_memdb.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using mw::CoinsViewCache;
using mw::CoinsViewDB;

namespace {

Output Out(uint8_t n) { return mwtest::MakeOutput(0x01, static_cast<uint8_t>(0x30 + 8 * n)); }

// A header that commits to the view's current output MMR and leaf set.
mw::Header::CPtr StateHeader(const mw::ICoinsView& view, int32_t height)
{
    const auto pMMR = view.GetOutputPMMR();
    return std::make_shared<const mw::Header>(height, mmr::MmrRoot(*pMMR), mw::Hash(), view.GetLeafSet()->LeafSetRoot(),
                                              BlindingFactor(), BlindingFactor(), pMMR->LeafCount(), 0);
}

class CoinsViewTest : public ::testing::Test
{
protected:
    TempDir dir;
    FilePath root{dir.path().string()};
    std::shared_ptr<MemDBWrapper> db = std::make_shared<MemDBWrapper>();

    CoinsViewDB::Ptr Open(const mw::Header::CPtr& pHeader = nullptr) { return CoinsViewDB::Load(root, pHeader, db); }

    // Flushes a cache into the database view the way the chainstate does.
    void Commit(CoinsViewCache& cache)
    {
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        cache.FlushToBase(batch);
        batch->Commit();
        cache.RemoveOldFiles();
    }

    uint32_t LatestFileIndex()
    {
        auto pInfo = OpenMmrInfoTable(db.get())->LatestMmrInfo();
        return pInfo ? pInfo->file_index : 0;
    }
    bool HasFiles(uint32_t index)
    {
        return LeafSet::GetPath(root, index).Exists() && mmr::PMMR::HashFilePath(root, 'O', index).Exists();
    }
    size_t NumRecords(char prefix)
    {
        size_t n = 0;
        for (const auto& entry : db->Data()) n += entry.first[0] == prefix;
        return n;
    }
};

} // namespace

TEST_F(CoinsViewTest, PendingActionsReplayOverTheBase)
{
    auto pDB = Open();
    auto pParent = std::make_shared<CoinsViewCache>(pDB);
    pParent->AddUTXO(3, Out(0)); // present below the child
    CoinsViewCache child(pParent);
    const mw::Hash below = Out(0).GetOutputID();
    const mw::Hash fresh = Out(1).GetOutputID();

    // No actions: the base's answer, and neither flag, whatever the base holds.
    EXPECT_NE(child.GetUTXO(below), nullptr);
    EXPECT_FALSE(child.HasUTXO(below));
    EXPECT_FALSE(child.HasSpendInCache(below));
    EXPECT_TRUE(pParent->HasUTXO(below));

    // spend, add over a present output: the new record wins.
    const UTXO spent = child.SpendUTXO(below);
    EXPECT_EQ(spent.GetBlockHeight(), 3);
    EXPECT_EQ(child.GetUTXO(below), nullptr);
    EXPECT_TRUE(child.HasSpendInCache(below));
    child.AddUTXO(9, Out(0));
    ASSERT_NE(child.GetUTXO(below), nullptr);
    EXPECT_EQ(child.GetUTXO(below)->GetBlockHeight(), 9);
    EXPECT_EQ(child.GetUTXO(below)->GetLeafIndex().Get(), 1u);
    EXPECT_TRUE(child.HasUTXO(below));

    // add, spend of a new output: gone; a second spend is refused and changes nothing.
    child.AddUTXO(4, Out(1));
    child.SpendUTXO(fresh);
    EXPECT_EQ(child.GetUTXO(fresh), nullptr);
    EXPECT_TRUE(child.HasSpendInCache(fresh));
    const mw::Hash leaf_root = child.GetLeafSet()->LeafSetRoot();
    ExpectConsensusError(ConsensusErrorType::UTXO_MISSING, "SpendUTXO", [&] { child.SpendUTXO(fresh); });
    EXPECT_EQ(child.GetLeafSet()->LeafSetRoot(), leaf_root);

    // A duplicate add is refused and leaves the first add in place.
    ExpectConsensusError(ConsensusErrorType::DUPLICATES, "AddUTXO", [&] { child.AddUTXO(5, Out(0)); });
    EXPECT_EQ(child.GetUTXO(below)->GetBlockHeight(), 9);
    EXPECT_EQ(child.GetOutputPMMR()->LeafCount(), 3u);

    // Flushing into a cache hands down the same record objects and no file index.
    const UTXO::CPtr pRecord = child.GetUTXO(below);
    child.SetBestHeader(StateHeader(child, 1));
    child.FlushToBase(nullptr);
    EXPECT_EQ(pParent->GetUTXO(below), pRecord);
    EXPECT_EQ(pParent->GetUTXO(fresh), nullptr);
    EXPECT_EQ(pParent->GetBestHeader(), child.GetBestHeader());
    EXPECT_EQ(pParent->GetOutputPMMR()->LeafCount(), 3u);
    EXPECT_EQ(pParent->GetLeafSet()->LeafSetRoot(), child.GetLeafSet()->LeafSetRoot());
    EXPECT_FALSE(child.HasUTXO(below));
    EXPECT_EQ(NumRecords('M'), 0u);
}

TEST_F(CoinsViewTest, UnconfirmedTransactions)
{
    CoinsViewCache cache(Open());
    cache.AddUTXO(1, Out(0));

    // The second transaction spends the output it creates itself.
    const Output own = Out(2);
    const Input spend_own(0, own.GetOutputID(), own.GetCommitment(), std::nullopt, PublicKey(), {}, Signature());
    const Input spend_prev(0, Out(0).GetOutputID(), Out(0).GetCommitment(), std::nullopt, PublicKey(), {}, Signature());
    cache.ApplyUnconfirmedTx(mwtest::MakeTx({spend_prev}, {Out(1)}, {mwtest::MakeKernel()}));
    cache.ApplyUnconfirmedTx(mwtest::MakeTx({spend_own}, {own}, {mwtest::MakeKernel()}));

    ASSERT_NE(cache.GetUTXO(Out(1).GetOutputID()), nullptr);
    EXPECT_EQ(cache.GetUTXO(Out(1).GetOutputID())->GetBlockHeight(), 2147483647);
    EXPECT_EQ(cache.GetUTXO(Out(0).GetOutputID()), nullptr);
    EXPECT_EQ(cache.GetUTXO(own.GetOutputID()), nullptr);

    // Part-way failure: the output is added before the missing input is found.
    ExpectConsensusError(ConsensusErrorType::UTXO_MISSING, "SpendUTXO",
                [&] { cache.ApplyUnconfirmedTx(mwtest::MakeTx({spend_prev}, {Out(3)}, {mwtest::MakeKernel()})); });
    EXPECT_NE(cache.GetUTXO(Out(3).GetOutputID()), nullptr);
}

TEST_F(CoinsViewTest, DatabaseFlushesAndCleanUp)
{
    auto pDB = Open();
    EXPECT_FALSE(pDB->IsCache());
    EXPECT_TRUE(HasFiles(0));

    // Nothing pending and no header: no record, no file, no index change.
    CoinsViewCache cache(pDB);
    Commit(cache);
    EXPECT_EQ(db->Data().size(), 0u);
    EXPECT_FALSE(LeafSet::GetPath(root, 1).Exists());

    cache.AddUTXO(1, Out(0));
    cache.AddUTXO(1, Out(1));
    cache.SetBestHeader(StateHeader(cache, 1));
    Commit(cache);
    EXPECT_EQ(LatestFileIndex(), 1u);
    EXPECT_TRUE(HasFiles(1));
    EXPECT_FALSE(LeafSet::GetPath(root, 0).Exists());
    EXPECT_FALSE(mmr::PMMR::HashFilePath(root, 'O', 0).Exists());
    EXPECT_EQ(NumRecords('U'), 2u);
    EXPECT_EQ(NumRecords('O'), 2u);
    ASSERT_NE(pDB->GetUTXO(Out(0).GetOutputID()), nullptr);
    EXPECT_FALSE(pDB->HasUTXO(Out(0).GetOutputID()));
    EXPECT_EQ(pDB->GetBestHeader(), cache.GetBestHeader());

    // Spend one, add and spend another between flushes: one record left.
    cache.SpendUTXO(Out(0).GetOutputID());
    cache.AddUTXO(2, Out(2));
    cache.SpendUTXO(Out(2).GetOutputID());
    cache.SetBestHeader(StateHeader(cache, 2));
    Commit(cache);
    EXPECT_EQ(LatestFileIndex(), 2u);
    EXPECT_TRUE(HasFiles(2));
    EXPECT_FALSE(LeafSet::GetPath(root, 1).Exists());
    EXPECT_EQ(NumRecords('U'), 1u);
    EXPECT_NE(pDB->GetUTXO(Out(1).GetOutputID()), nullptr);
    EXPECT_EQ(pDB->GetUTXO(Out(2).GetOutputID()), nullptr);

    // Reopening at the committed index reads the same state.
    const mw::Header::CPtr pHeader = cache.GetBestHeader();
    auto pReopened = Open(pHeader);
    EXPECT_EQ(pReopened->GetOutputPMMR()->LeafCount(), 3u);
    EXPECT_EQ(pReopened->GetLeafSet()->LeafSetRoot(), pHeader->GetLeafsetRoot());
    EXPECT_TRUE(pReopened->GetLeafSet()->Contains(mmr::LeafIndex::At(1)));
    EXPECT_FALSE(pReopened->GetLeafSet()->Contains(mmr::LeafIndex::At(0)));
}

TEST_F(CoinsViewTest, LoadRefusesFilesThatDisagreeWithTheHeader)
{
    CoinsViewCache cache(Open());
    cache.AddUTXO(1, Out(0));
    cache.AddUTXO(1, Out(1));
    cache.SetBestHeader(StateHeader(cache, 1));
    Commit(cache);
    const mw::Header::CPtr good = cache.GetBestHeader();
    EXPECT_NO_THROW(Open(good));
    EXPECT_NO_THROW(Open(nullptr));

    struct Case {
        const char* name;
        mw::Header::CPtr header;
    };
    const mw::Hash other(std::vector<uint8_t>(32, 0x77));
    auto make = [&](uint64_t num_txos, const mw::Hash& output_root, const mw::Hash& leaf_root) {
        return std::make_shared<const mw::Header>(1, output_root, mw::Hash(), leaf_root, BlindingFactor(), BlindingFactor(), num_txos, 0);
    };
    const std::vector<Case> cases = {
        {"leaf count", make(3, good->GetOutputRoot(), good->GetLeafsetRoot())},
        {"leaf-set root", make(2, good->GetOutputRoot(), other)},
        {"output root", make(2, other, good->GetLeafsetRoot())},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(Open(c.header), FileException) << c.name;
    }
}

TEST_F(CoinsViewTest, DatabaseWriteBatch)
{
    auto pDB = Open();
    std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
    const auto pUTXO = std::make_shared<const UTXO>(1, mmr::LeafIndex::At(0), Out(0));

    // add, spend in one batch: put then delete, no record after commit.
    mw::CoinsViewUpdates updates;
    updates.AddUTXO(pUTXO);
    updates.SpendUTXO(pUTXO->GetOutputID());
    updates.AddUTXO(std::make_shared<const UTXO>(1, mmr::LeafIndex::At(1), Out(1)));
    pDB->WriteBatch(batch, updates, nullptr);
    EXPECT_EQ(pDB->GetUTXO(Out(1).GetOutputID()), nullptr); // only in the uncommitted batch
    batch->Commit();
    EXPECT_EQ(pDB->GetUTXO(Out(0).GetOutputID()), nullptr);
    EXPECT_NE(pDB->GetUTXO(Out(1).GetOutputID()), nullptr);

    // A spend of an id neither the batch nor the database holds.
    mw::CoinsViewUpdates missing;
    missing.SpendUTXO(Out(5).GetOutputID());
    std::unique_ptr<mw::DBBatch> batch2 = db->CreateBatch();
    ExpectConsensusError(ConsensusErrorType::UTXO_MISSING, "SpendUTXO", [&] { pDB->WriteBatch(batch2, missing, nullptr); });
}

// Undoing the first MWEB block leaves the header null; the flush must still
// take the undone outputs and leaves out of the base.
TEST_F(CoinsViewTest, FlushAfterUndoingTheFirstBlock)
{
    auto pDB = Open();
    {
        CoinsViewCache connect(pDB);
        connect.AddUTXO(1, Out(0));
        connect.AddUTXO(1, Out(1));
        connect.SetBestHeader(StateHeader(connect, 1));
        Commit(connect);
    }
    ASSERT_EQ(pDB->GetOutputPMMR()->LeafCount(), 2u);

    // Through a middle cache as the coins caches stack, then to the database.
    auto pTip = std::make_shared<CoinsViewCache>(pDB);
    CoinsViewCache disconnect(pTip);
    disconnect.UndoBlock(std::make_shared<const mw::BlockUndo>(
        nullptr, std::vector<UTXO>{}, std::vector<mw::Hash>{Out(0).GetOutputID(), Out(1).GetOutputID()}));
    EXPECT_EQ(disconnect.GetBestHeader(), nullptr);
    EXPECT_EQ(disconnect.GetUTXO(Out(0).GetOutputID()), nullptr);
    EXPECT_EQ(disconnect.GetOutputPMMR()->LeafCount(), 0u);

    disconnect.FlushToBase(nullptr);
    EXPECT_EQ(pTip->GetBestHeader(), nullptr);
    EXPECT_EQ(pTip->GetUTXO(Out(1).GetOutputID()), nullptr);
    Commit(*pTip);

    EXPECT_EQ(pDB->GetBestHeader(), nullptr);
    EXPECT_EQ(NumRecords('U'), 0u);
    EXPECT_EQ(pDB->GetOutputPMMR()->LeafCount(), 0u);
    EXPECT_EQ(pDB->GetLeafSet()->GetNumLeaves(), 0u);
    EXPECT_EQ(LatestFileIndex(), 2u);

    // The chain goes on from the emptied state, also after a reopen.
    auto pReopened = Open();
    EXPECT_EQ(pReopened->GetOutputPMMR()->LeafCount(), 0u);
    CoinsViewCache next(pReopened);
    next.AddUTXO(1, Out(2));
    EXPECT_EQ(next.GetUTXO(Out(2).GetOutputID())->GetLeafIndex().Get(), 0u);
}
