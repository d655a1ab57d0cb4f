/*
 * Serves as the bottom layer of the coins views, keeping unspent coins in a database table and the
 * leaf set and output MMR in files. Load picks the files by the indexes saved in the latest MMR
 * record, which a cache's FlushToBase writes after each flush into this view. Coin changes arrive
 * through WriteBatch and go into the caller's batch; nothing here commits that batch.
 */
#include <mw/node/CoinsView.h>

#include <mw/db/MmrInfoTable.h>
#include <mw/db/UtxoTable.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/PruneList.h>
#include <util/check.h>

namespace mw {

static constexpr char OUTPUT_MMR_PREFIX = 'O';

CoinsViewDB::Ptr CoinsViewDB::Load(const FilePath& datadir, const mw::Header::CPtr& pBestHeader, const mw::DBWrapper::Ptr& pDBWrapper)
{
    // Without a saved record, both the files and the prune list are opened at index 0.
    uint32_t file_index = 0;
    uint32_t compact_index = 0;
    std::unique_ptr<MMRInfo> pLatest = OpenMmrInfoTable(pDBWrapper.get())->LatestMmrInfo();
    if (pLatest != nullptr) {
        file_index = pLatest->file_index;
        compact_index = pLatest->compact_index;
    }

    LeafSet::Ptr pLeafSet = LeafSet::Open(datadir, file_index);
    PruneList::CPtr pPruneList = PruneList::Open(datadir, compact_index);
    mmr::PMMR::Ptr pOutputPMMR = mmr::PMMR::Open(OUTPUT_MMR_PREFIX, datadir, file_index, pDBWrapper, pPruneList);

    // Files that disagree with the best block would make every later block
    // fail its root checks; refuse them at load instead.
    if (pBestHeader != nullptr) {
        pLeafSet->Verify(pBestHeader->GetNumTXOs(), pBestHeader->GetLeafsetRoot());
        pOutputPMMR->Verify(pBestHeader->GetNumTXOs(), pBestHeader->GetOutputRoot());
    }

    return CoinsViewDB::Ptr(new CoinsViewDB(pBestHeader, pDBWrapper, pLeafSet, pOutputPMMR));
}

UTXO::CPtr CoinsViewDB::GetUTXO(const mw::Hash& output_id) const
{
    return GetUtxoFromTable(*OpenUtxoTable(GetDatabase().get()), output_id);
}

void CoinsViewDB::WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates, const mw::Header::CPtr& pHeader)
{
    // Unlike the cache's version, this one cannot do without a batch. The best header in memory
    // changes at once, while the coin records only go into the batch.
    Assert(pBatch != nullptr);
    SetBestHeader(pHeader);

    std::unique_ptr<UtxoTable> pUtxoTable = OpenUtxoTable(GetDatabase().get(), pBatch.get());
    for (const auto& entry : updates.GetActionsMap()) {
        // A coin's actions are carried out in their recorded order. The order between coins does
        // not matter, as each entry touches only its own id.
        for (const CoinAction& action : entry.second) {
            if (action.pUTXO != nullptr) {
                PutUtxo(*pUtxoTable, action.pUTXO);
            } else {
                RemoveUtxo(*pUtxoTable, entry.first);
            }
        }
    }
}

// Passes on the index of the latest saved record, which is the one Load would open. Without a
// record there is nothing to do.
void CoinsViewDB::RemoveOldFiles() const
{
    std::unique_ptr<MMRInfo> pLatest = OpenMmrInfoTable(GetDatabase().get())->LatestMmrInfo();
    if (pLatest == nullptr) return;

    m_pLeafSet->RemoveOldFiles(pLatest->file_index);
    m_pOutputPMMR->RemoveOldFiles(pLatest->file_index);
}

UTXO::CPtr CoinsViewDB::GetUtxoFromTable(const UtxoTable& table, const mw::Hash& output_id)
{
    auto utxos = table.GetUtxoRecords({output_id});
    auto iter = utxos.find(output_id);
    // An id without a record gives null and not an exception, which is what callers test for.
    return iter != utxos.end() ? iter->second : nullptr;
}

void CoinsViewDB::PutUtxo(UtxoTable& table, const UTXO::CPtr& pUTXO)
{
    table.AddUtxoRecords({pUTXO});
}

void CoinsViewDB::RemoveUtxo(UtxoTable& table, const mw::Hash& output_id)
{
    // Removing an absent coin is an error, so the record is looked up first. The lookup uses the
    // batch's table: where a coin's actions are an add and then a spend, it has to see the record
    // put there just before.
    if (GetUtxoFromTable(table, output_id) == nullptr) {
        throw ValidationException(ConsensusErrorType::UTXO_MISSING, "SpendUTXO");
    }
    table.RemoveUtxoRecords({output_id});
}

} // namespace mw
