/*
 * Maps a transaction id to the place of the transaction in the block files. WriteBlock works out
 * the offsets while it walks a block and stores them in one batch; FindTx reads a record back,
 * seeks in the block file and compares the id of what it finds. Before the base class initialises,
 * Init calls MigrateData, which moves older records out of the block tree database in batches and
 * can continue after an interruption.
 */
#include <index/txindex.h>

#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <streams.h>
#include <txdb.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>

#include <cstdio>
#include <exception>

namespace {

constexpr uint8_t DB_TXINDEX = 't';
//! Block tree database: the locator the legacy 't' records were complete up to.
constexpr uint8_t DB_TXINDEX_BLOCK = 'T';
//! Block tree database flag of a legacy transaction index.
const char* const LEGACY_TXINDEX_FLAG = "txindex";
//! A migration batch is written once either database's batch estimate passes this.
constexpr size_t MIGRATION_BATCH_SIZE = 0x1000000;

using TxKey = std::pair<uint8_t, uint256>;

/** Writes the new records (synced), then the erasures from the old database, and compacts the moved range. */
void WriteMigrationBatches(CDBStore& newdb, CDBBatch& batch_newdb, CDBStore& olddb, CDBBatch& batch_olddb, const TxKey& begin_key,
                           const TxKey& end_key)
{
    // The new copies are synced before the old ones are erased. A crash in between leaves records
    // in both databases, and the next run writes the same values again; the reverse order could
    // lose them.
    newdb.WriteBatch(batch_newdb, /*fSync=*/true);
    olddb.WriteBatch(batch_olddb);
    olddb.CompactKeyRange(begin_key, end_key);
    // The caller goes on filling the same two batches, so they must be empty again.
    batch_newdb.Clear();
    batch_olddb.Clear();
}

} // namespace

std::unique_ptr<TxIndex> g_txindex;

TxIndexStore::TxIndexStore(size_t n_cache_size, bool f_memory, bool f_wipe)
    : IndexDatabase(GetDataDirectory() / "indexes" / "txindex", n_cache_size, f_memory, f_wipe)
{
}

bool TxIndexStore::ReadTxPosition(const uint256& txid, TxDiskPosition& pos) const
{
    return Read(std::make_pair(DB_TXINDEX, txid), pos);
}

bool TxIndexStore::WriteTxPositions(const std::vector<std::pair<uint256, TxDiskPosition>>& v_pos)
{
    CDBBatch batch(*this);
    for (const auto& [txid, pos] : v_pos) batch.Write(std::make_pair(DB_TXINDEX, txid), pos);
    return WriteBatch(batch);
}

bool TxIndexStore::MigrateData(CBlockTreeDB& block_tree_db, const CBlockLocator& best_locator)
{
    // A set flag means the legacy records match best_locator: note that position and
    // clear the flag, so that a restart continues from the marker.
    bool f_legacy_flag = false;
    if (!block_tree_db.ReadFlag(LEGACY_TXINDEX_FLAG, f_legacy_flag)) f_legacy_flag = false;
    if (f_legacy_flag) {
        // The marker is written before the flag is cleared. A crash between the two leaves both,
        // and the next start repeats the step; with the flag cleared first, nothing would point to
        // the remaining records.
        if (!block_tree_db.Write(DB_TXINDEX_BLOCK, best_locator)) {
            return ReportError("%s: cannot write block indicator", "MigrateData");
        }
        if (!block_tree_db.WriteFlag(LEGACY_TXINDEX_FLAG, false)) {
            return ReportError("%s: cannot write block index db flag", "MigrateData");
        }
    }

    CBlockLocator locator;
    // No marker means that there is nothing to move: either there was no older index, or an
    // earlier run finished and erased the marker with its last batch.
    if (!block_tree_db.Read(DB_TXINDEX_BLOCK, locator)) return true;

    const std::string title = TranslateText("Upgrading txindex database").translated;
    LogFormatted("Upgrading txindex database... [0%%]\n");
    EmitProgress(title, 0, true);

    CDBBatch batch_newdb(*this);
    CDBBatch batch_olddb(block_tree_db);

    // The smallest key with this prefix, so the scan starts at the first record.
    const TxKey begin_key{DB_TXINDEX, uint256()};
    TxKey prev_key = begin_key;
    TxKey key = begin_key;
    int64_t count = 0;
    int report_done = 0;
    bool interrupted = false;

    std::unique_ptr<CDBStoreIterator> cursor(block_tree_db.OpenIterator());
    for (cursor->SeekTo(begin_key); cursor->IsValid(); cursor->Advance()) {
        if (IsShutdownRequested()) {
            interrupted = true;
            break;
        }
        if (!cursor->ReadKey(key)) return ReportError("%s: cannot get key from valid cursor", "MigrateData");
        if (key.first != DB_TXINDEX) break;

        // Txids are uniformly distributed: their first two bytes tell the progress.
        if (++count % 256 == 0) {
            // First bytes 80 00 give 32768 of 65536, that is 50 percent. The scan runs in key
            // order, so the figure only rises. The log gets a line when a new multiple of ten is
            // reached, the progress signal is sent every 256 records.
            const uint32_t high = (uint32_t{key.second.begin()[0]} << 8) | key.second.begin()[1];
            const int percentage_done = static_cast<int>(high * 100.0 / 65536.0 + 0.5);
            EmitProgress(title, percentage_done, true);
            if (report_done < percentage_done / 10) {
                LogFormatted("Upgrading txindex database... [%d%%]\n", percentage_done);
                report_done = percentage_done / 10;
            }
        }

        TxDiskPosition value;
        if (!cursor->ReadValue(value)) return ReportError("%s: cannot parse txindex record", "MigrateData");
        batch_newdb.Write(key, value);
        batch_olddb.Erase(key);

        if (batch_newdb.SizeEstimate() > MIGRATION_BATCH_SIZE || batch_olddb.SizeEstimate() > MIGRATION_BATCH_SIZE) {
            WriteMigrationBatches(*this, batch_newdb, block_tree_db, batch_olddb, prev_key, key);
            // The next compaction begins where this one ended.
            prev_key = key;
        }
    }
    cursor.reset();

    // The marker's locator becomes the index's best block, in the same write as the last records.
    if (!interrupted) {
        // After an interruption the marker stays and no best block is set, so the next start takes
        // up the records that are left.
        batch_olddb.Erase(DB_TXINDEX_BLOCK);
        WriteBestLocator(batch_newdb, locator);
    }
    // Runs after an interruption too, so the records collected since the last batch are moved and
    // not read again next time. The range starts at begin_key and so covers everything this run
    // moved.
    WriteMigrationBatches(*this, batch_newdb, block_tree_db, batch_olddb, begin_key, key);

    if (interrupted) {
        LogFormatted("[CANCELLED].\n");
        return false;
    }

    EmitProgress("", 100, false);
    LogFormatted("[DONE].\n");
    return true;
}

TxIndex::TxIndex(size_t n_cache_size, bool f_memory, bool f_wipe) : m_db(std::make_unique<TxIndexStore>(n_cache_size, f_memory, f_wipe))
{
}

TxIndex::~TxIndex() = default;

bool TxIndex::Init()
{
    // Held from reading the tip to the end of the migration, so the locator cannot fall behind a
    // moving chain. A false result ends Init before the base class looks for the best block that
    // the migration stores.
    LOCK(g_chain_mutex);
    // Legacy records are taken to match the active tip.
    if (!m_db->MigrateData(*g_block_tree_db, ActiveChain().BuildLocator())) return false;
    return BaseIndex::Init();
}

bool TxIndex::WriteBlock(const CBlock& block, const CBlockIndex* pindex)
{
    // The genesis block's transactions are not indexed.
    if (pindex->nHeight == 0) return true;

    // Offsets count from the end of the block header, where the transaction count comes first.
    // With 300 transactions the count takes 3 bytes, so the first lies at offset 3; if it
    // serialises to 250 bytes, the second lies at 253.
    TxDiskPosition pos(FlatFilePos(pindex->nFile, pindex->nBlockDataPos), GetSizeOfCompactSize(block.vtx.size()));
    std::vector<std::pair<uint256, TxDiskPosition>> vPos;
    vPos.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        vPos.emplace_back(tx->GetHash(), pos);
        pos.nOffsetInBlock += GetSerializeSize(*tx, BLOCK_FILE_VERSION);
    }
    return m_db->WriteTxPositions(vPos);
}

IndexDatabase& TxIndex::Database() const
{
    return *m_db;
}

bool TxIndex::FindTx(const uint256& tx_hash, uint256& block_hash, CTransactionRef& tx) const
{
    TxDiskPosition postx;
    if (!m_db->ReadTxPosition(tx_hash, postx)) return false;

    CAutoFile file(OpenBlockFile(postx, true), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (file.IsNull()) return ReportError("%s: OpenBlockFile failed", "FindTx");

    CBlockHeader header;
    try {
        file >> header;
        // Reading the header has left the file at the point from which the offsets count, so the
        // seek is relative to the current position.
        if (std::fseek(file.Get(), postx.nOffsetInBlock, SEEK_CUR)) return ReportError("%s: fseek(...) failed", "FindTx");
        file >> tx;
    } catch (const std::exception& e) {
        return ReportError("%s: Deserialize or I/O error - %s", "FindTx", e.what());
    }
    // Catches a record that leads to some other transaction. block_hash is set only after this
    // check, but tx has been overwritten by then, so callers must go by the return value.
    if (tx->GetHash() != tx_hash) return ReportError("%s: txid mismatch", "FindTx");
    block_hash = header.GetHash();
    return true;
}
