/*
 * Stores unspent coins and block index entries as key-value records, with a leading prefix byte
 * telling the kinds of record apart. In the coins database, lookups go straight to the store,
 * while BatchWrite drains a cache map into it through several batches and brackets them with the
 * head-blocks and best-block records. A cursor walks the coins in key order, and Upgrade turns old
 * per-transaction records into per-output ones that the same lookups can read. The block tree part
 * saves index entries through BlockIndexRecord, and LoadBlockIndexGuts later rebuilds the linked
 * in-memory index from them. Both databases can watch a storage failure, after which BatchWrite
 * and the block tree's own write methods refuse to start.
 */
#include <txdb.h>

#include <logging.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_db.h>
#include <node/fatal_error.h>
#include <random.h>
#include <script/script.h>
#include <util/check.h>
#include <util/system.h>
#include <util/translation.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <utility>

namespace {

// These bytes are part of the stored format: a changed value would leave existing records
// unreachable. Scans also rely on them, because keys sort by their first byte and a kind therefore
// forms one contiguous range.
constexpr uint8_t DB_COIN{'C'};
constexpr uint8_t DB_COINS{'c'};
constexpr uint8_t DB_BLOCK_FILES{'f'};
constexpr uint8_t DB_BLOCK_INDEX{'b'};
constexpr uint8_t DB_BEST_BLOCK{'B'};
constexpr uint8_t DB_HEAD_BLOCKS{'H'};
constexpr uint8_t DB_FLAG{'F'};
constexpr uint8_t DB_REINDEX_FLAG{'R'};
constexpr uint8_t DB_LAST_BLOCK{'l'};

//! The legacy upgrade writes in batches of this size, whatever -dbbatchsize says.
constexpr size_t UPGRADE_BATCH_SIZE = 16 << 20;

/** Key of a coin record: 'C', the txid and the output index as a VarInt. */
struct CoinKey {
    // Borrowed, so the outpoint must outlive the key object. Encoding reads through the pointer
    // and decoding writes through it.
    COutPoint* outpoint;
    uint8_t key{DB_COIN};
    // The cast lets one type serve both directions. A key built over a const outpoint may
    // therefore be used for encoding only.
    explicit CoinKey(const COutPoint* ptr) : outpoint(const_cast<COutPoint*>(ptr)) {}

    // On decoding, key takes whatever prefix byte was stored, so callers must compare it with
    // DB_COIN before they use the outpoint.
    SERIALIZE_METHODS(CoinKey, obj) { READWRITE(obj.key, obj.outpoint->hash, VARINT(obj.outpoint->n)); }
};

/** A per-transaction record of older software: which outputs are unspent, and those outputs. */
class LegacyCoins
{
public:
    bool fCoinBase{false};
    std::vector<CTxOut> vout;
    int nHeight{0};

    // The code number packs the coinbase flag in bit 0, the availability of outputs 0 and 1 in
    // bits 1 and 2, and a count of non-zero mask bytes in the rest. The order of the reads is the
    // stored layout and can't be changed.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned int nCode = 0;
        int nVersionDummy = 0;
        ::Unserialize(s, VARINT_MODE(nVersionDummy, VarIntMode::NONNEGATIVE_SIGNED));
        ::Unserialize(s, VARINT(nCode));
        fCoinBase = nCode & 1;
        std::vector<bool> vAvail(2, false);
        vAvail[0] = (nCode & 2) != 0;
        vAvail[1] = (nCode & 4) != 0;
        // If outputs 0 and 1 are both spent, some later output must be unspent, so the stored
        // count is one less than the real one. Code 9 (coinbase, neither of the two) gives 1 + 1 =
        // 2 non-zero mask bytes; code 12 (output 1 unspent) gives 1 + 0 = 1.
        unsigned int nMaskCode = (nCode / 8) + ((nCode & 6) != 0 ? 0 : 1);
        // Mask bytes for outputs 2 on; zero bytes do not count towards nMaskCode.
        while (nMaskCode > 0) {
            unsigned char chAvail = 0;
            ::Unserialize(s, chAvail);
            // The lowest bit stands for the lowest output: a first mask byte of 0x05 marks outputs
            // 2 and 4.
            for (unsigned int p = 0; p < 8; p++) vAvail.push_back((chAvail & (1 << p)) != 0);
            if (chAvail != 0) nMaskCode--;
        }
        // The position in vout is the real output index, so spent outputs keep a null entry.
        // Upgrade skips those and uses the index for the new key.
        vout.assign(vAvail.size(), CTxOut());
        for (size_t i = 0; i < vAvail.size(); i++) {
            if (vAvail[i]) ::Unserialize(s, Using<TxOutCompression>(vout[i]));
        }
        ::Unserialize(s, VARINT_MODE(nHeight, VarIntMode::NONNEGATIVE_SIGNED));
    }
};

/** The stored form of a block index entry. */
class BlockIndexRecord
{
public:
    int nHeight{0};
    uint32_t nStatus{0};
    unsigned int nTx{0};
    int nFile{0};
    unsigned int nDataPos{0};
    unsigned int nUndoPos{0};
    mw::Header::CPtr mweb_header;
    uint256 hogex_hash;
    CAmount mweb_amount{0};
    //! The block header; its hashPrevBlock is the predecessor's hash (null for genesis).
    CBlockHeader header;

    // Used for loading: fields that the status bits leave out of a record keep their zero or null
    // defaults.
    BlockIndexRecord() = default;
    explicit BlockIndexRecord(const CBlockIndex& index)
        : nHeight(index.nHeight), nStatus(index.nStatus), nTx(index.nTx), nFile(index.nFile),
          nDataPos(index.nBlockDataPos), nUndoPos(index.nUndoDataPos), mweb_header(index.mweb_header),
          hogex_hash(index.hogex_hash), mweb_amount(index.mweb_amount), header(index.GetBlockHeader())
    {
    }

    // The status goes out before the fields that depend on it, since the reader needs its bits to
    // know which of them follow. Any change of order or condition must be made in Unserialize as
    // well.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const int writer_version = DB_CLIENT_VERSION;
        ::Serialize(s, VARINT_MODE(writer_version, VarIntMode::NONNEGATIVE_SIGNED));
        ::Serialize(s, VARINT_MODE(nHeight, VarIntMode::NONNEGATIVE_SIGNED));
        ::Serialize(s, VARINT(nStatus));
        ::Serialize(s, VARINT(nTx));
        // The file number is shared by block and undo data, so either bit is enough to store it,
        // while each position depends on its own bit.
        if (nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA)) ::Serialize(s, VARINT_MODE(nFile, VarIntMode::NONNEGATIVE_SIGNED));
        if (nStatus & BLOCK_HAVE_DATA) ::Serialize(s, VARINT(nDataPos));
        if (nStatus & BLOCK_HAVE_UNDO_DATA) ::Serialize(s, VARINT(nUndoPos));
        if (nStatus & BLOCK_HAVE_MWEB_FIELDS) {
            // A status that claims MWEB fields without a header can't be encoded; stopping here
            // comes before the dereference below.
            Assert(mweb_header != nullptr);
            mweb_header->Serialize(s);
            ::Serialize(s, hogex_hash);
            ::Serialize(s, VARINT_MODE(mweb_amount, VarIntMode::NONNEGATIVE_SIGNED));
        }
        ::Serialize(s, header);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Read to move past the number; the decoding below does not depend on it.
        int writer_version = 0;
        ::Unserialize(s, VARINT_MODE(writer_version, VarIntMode::NONNEGATIVE_SIGNED));
        ::Unserialize(s, VARINT_MODE(nHeight, VarIntMode::NONNEGATIVE_SIGNED));
        ::Unserialize(s, VARINT(nStatus));
        ::Unserialize(s, VARINT(nTx));
        if (nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA)) ::Unserialize(s, VARINT_MODE(nFile, VarIntMode::NONNEGATIVE_SIGNED));
        if (nStatus & BLOCK_HAVE_DATA) ::Unserialize(s, VARINT(nDataPos));
        if (nStatus & BLOCK_HAVE_UNDO_DATA) ::Unserialize(s, VARINT(nUndoPos));
        if (nStatus & BLOCK_HAVE_MWEB_FIELDS) {
            mweb_header = mw::ReadMwebHeader(s);
            ::Unserialize(s, hogex_hash);
            ::Unserialize(s, VARINT_MODE(mweb_amount, VarIntMode::NONNEGATIVE_SIGNED));
        }
        ::Unserialize(s, header);
    }
};

/** Iterates the coin records; the scan ends at the first key that is not a coin key. */
class CCoinsViewDBCursor : public CCoinsViewCursor
{
public:
    // Takes ownership of the iterator. The cached prefix starts at 0, so the cursor reports itself
    // invalid until SeekToFirstCoin has run.
    CCoinsViewDBCursor(CDBStoreIterator* iter, const uint256& best_block) : CCoinsViewCursor(best_block), m_iter(iter) {}

    // Answers from the cached key, so repeated calls don't decode again; key is left untouched
    // when the cursor is past the coins.
    bool ReadKey(COutPoint& key) const override
    {
        if (m_key.first != DB_COIN) return false;
        key = m_key.second;
        return true;
    }
    bool ReadValue(Coin& coin) const override { return m_iter->ReadValue(coin); }
    unsigned int ValueSize() const override { return m_iter->ValueSize(); }
    bool IsValid() const override { return m_key.first == DB_COIN; }
    void Advance() override
    {
        m_iter->Advance();
        CacheKey();
    }

    void SeekToFirstCoin()
    {
        // The bare prefix byte sorts before every longer key that starts with it, so this lands on
        // the first coin if there is one.
        m_iter->SeekTo(DB_COIN);
        CacheKey();
    }

    /** Takes the key under the iterator into the cached key (prefix 0 when it is no coin key). */
    void CacheKey()
    {
        // The entry points into m_key, so ReadKey decodes the outpoint directly into the cache.
        // The prefix is stored separately below, and a failed read sets it to 0, which ends the
        // scan.
        CoinKey entry(&m_key.second);
        if (!m_iter->IsValid() || !m_iter->ReadKey(entry)) {
            m_key.first = 0;
        } else {
            m_key.first = entry.key;
        }
    }

private:
    std::unique_ptr<CDBStoreIterator> m_iter;
    std::pair<uint8_t, COutPoint> m_key{0, COutPoint()};
};

} // namespace

// Members are initialised in the order of their declaration, and m_db is declared before
// m_ldb_path. The path is thus still intact when the store is opened and is moved away afterwards;
// swapping the declarations would break this.
CCoinsViewDB::CCoinsViewDB(fs::path ldb_path, size_t cache_size_bytes, bool in_memory, bool wipe)
    : m_db(std::make_unique<CDBStore>(ldb_path, cache_size_bytes, in_memory, wipe, /*obfuscate=*/true)),
      m_ldb_path(std::move(ldb_path))
{
}

bool CCoinsViewDB::ReadCoin(const COutPoint& outpoint, Coin& coin) const { return m_db->Read(CoinKey(&outpoint), coin); }

bool CCoinsViewDB::HaveCoin(const OutputIndex& index) const
{
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) return m_db->Exists(CoinKey(outpoint));
    // The other alternative of the index is an MWEB output hash, which is looked up in the MWEB
    // view; without a view the answer is false.
    return m_mweb_view != nullptr && m_mweb_view->GetUTXO(std::get<mw::Hash>(index)) != nullptr;
}

bool CCoinsViewDB::HoldsCoinOfTx(const uint256& txid) const
{
    const std::unique_ptr<CDBStoreIterator> it(m_db->OpenIterator());
    // Index 0 encodes to the smallest VarInt, so the seek finds the lowest stored output of txid.
    // If that transaction has none, the iterator stands on some other key or at the end, hence the
    // checks of prefix and hash.
    COutPoint first(txid, 0);
    it->SeekTo(CoinKey(&first));
    COutPoint found;
    CoinKey entry(&found);
    return it->IsValid() && it->ReadKey(entry) && entry.key == DB_COIN && found.hash == txid;
}

// A null hash means that no best block is recorded, which is also the state after a flush was cut
// short between batches. HeadBlockHashes tells the two cases apart.
uint256 CCoinsViewDB::GetBestBlock() const
{
    uint256 hashBestChain;
    if (!m_db->Read(DB_BEST_BLOCK, hashBestChain)) return uint256();
    return hashBestChain;
}

std::vector<uint256> CCoinsViewDB::HeadBlockHashes() const
{
    std::vector<uint256> vhashHeadBlocks;
    if (!m_db->Read(DB_HEAD_BLOCKS, vhashHeadBlocks)) return std::vector<uint256>();
    return vhashHeadBlocks;
}

bool CCoinsViewDB::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derived_mweb)
{
    // A scope object, so the early return and an exception also move the counter to an even value.
    // Being declared first, it is destroyed last: the destructor of the pending future waits for
    // its worker before the generation moves on.
    struct Writing {
        std::atomic<uint64_t>& generation;
        explicit Writing(std::atomic<uint64_t>& g) : generation(g) { ++generation; }
        ~Writing() { ++generation; }
    } const writing{m_write_generation};
    if (m_storage_failure != nullptr && m_storage_failure->Failed()) return ReportError("%s: refused after a storage failure", "CCoinsViewDB::BatchWrite");
    // Shared so that the MWEB state can join the final batch.
    auto batch = std::make_shared<CDBBatch>(*m_db);
    size_t count = 0;
    size_t changed = 0;
    const int64_t batch_size = m_write_options.batch_size;
    const int64_t crash_ratio = m_write_options.crash_ratio;
    Assert(!hashBlock.IsNull());
    Assert(derived_mweb != nullptr || m_mweb_view == nullptr);

    uint256 old_tip = GetBestBlock();
    if (old_tip.IsNull()) {
        // A flush that was cut short may only be completed towards the head it recorded.
        const std::vector<uint256> old_heads = HeadBlockHashes();
        // The record holds the target first and the state before the flush second. With {N, O}
        // stored, the retry must be for N, and O is kept as the old tip, because some records may
        // still date from it.
        if (old_heads.size() == 2) {
            Assert(old_heads[0] == hashBlock);
            old_tip = old_heads[1];
        }
    }

    // Until the final batch the records are a mixture of both states; 'H' says which.
    batch->Erase(DB_BEST_BLOCK);
    // This travels in the same batch as the first coins, so the marker is on disk no later than
    // any of them. If everything fits into one batch, the erase before the final write cancels it.
    batch->Write(DB_HEAD_BLOCKS, std::vector<uint256>{hashBlock, old_tip});

    // A full partial batch is written on a worker while the next one is
    // encoded; writes still reach the database one at a time, in order. Two
    // batches are alive at once, so each gets half of -dbbatchsize: together
    // they hold what one batch of that size would, and the store's write
    // buffer takes half a batch at a time.
    const uint64_t partial_size = static_cast<uint64_t>(std::max<int64_t>(batch_size, 0)) / 2;
    auto written = std::make_shared<CDBBatch>(*m_db);
    std::future<void> pending;
    m_peak_batch_bytes = 0;
    // Must run before the written batch is reused, since the worker may still be reading it. get()
    // leaves the future invalid, so a call with nothing pending returns at once.
    const auto finish_pending = [&] {
        if (!pending.valid()) return;
        pending.get(); // rethrows a failed write
        written->Clear();
        if (crash_ratio != 0) {
            static FastRandomContext rng;
            if (rng.randrange(crash_ratio) == 0) {
                LogFormatted("Simulating a crash. Goodbye.\n");
                // Ends the process without running destructors, leaving the database between two
                // batches with the head-blocks record in place.
                std::_Exit(0);
            }
        }
    };

    for (auto it = mapCoins.begin(); it != mapCoins.end();) {
        // The map's nodes are scattered over the heap: fetch the next one while this one is encoded.
        const auto next = std::next(it);
        if (next != mapCoins.end()) __builtin_prefetch(&*next);
        // Unmodified entries are dropped from the map without a write, because the database
        // already holds them.
        if (it->second.flags & CoinCacheEntry::DIRTY) {
            CoinKey entry(&it->first);
            if (it->second.coin.IsSpent()) {
                batch->Erase(entry);
            } else {
                batch->Write(entry, it->second.coin);
            }
            changed++;
        }
        count++;
        // The key refers to the map node, so the node may go only after the record has been
        // encoded into the batch. Erasing along the way releases cache memory while the flush is
        // still running.
        it = mapCoins.erase(it);
        m_peak_batch_bytes = std::max(m_peak_batch_bytes, batch->SizeEstimate() + written->SizeEstimate());
        if (batch->SizeEstimate() > partial_size) {
            LogCategoryFormatted(RADuz::COINDB, "Writing partial batch of %.2f MiB\n", batch->SizeEstimate() * (1.0 / 1048576.0));
            finish_pending();
            // finish_pending has just emptied the other batch, so the swap provides a blank one to
            // fill. The worker holds its own shared pointer to the full one.
            std::swap(batch, written);
            pending = std::async(std::launch::async, [this, full = written] { m_db->WriteBatch(*full); });
        }
    }
    // The final batch declares the new state complete, so the last partial batch must be in the
    // database first; a failure in it is thrown here and keeps the final batch from being written.
    finish_pending();

    if (derived_mweb != nullptr) {
        // Built after the loop because the swaps change which object batch points to. Sharing the
        // final batch makes the MWEB state and the best block take effect together.
        const std::unique_ptr<mw::DBBatch> mweb_batch = std::make_unique<MWEB::DBBatch>(*m_db, batch);
        derived_mweb->FlushToBase(mweb_batch);
    }

    // Replacing the marker by the best block within one batch leaves no moment at which both or
    // neither are stored.
    batch->Erase(DB_HEAD_BLOCKS);
    batch->Write(DB_BEST_BLOCK, hashBlock);

    LogCategoryFormatted(RADuz::COINDB, "Writing final batch of %.2f MiB\n", batch->SizeEstimate() * (1.0 / 1048576.0));
    // Synced: the MMR state record it holds names the files kept below, and
    // the files it supersedes are deleted next.
    const bool ret = m_db->WriteBatch(*batch, /*fSync=*/true);
    if (derived_mweb != nullptr) derived_mweb->RemoveOldFiles();
    LogCategoryFormatted(RADuz::COINDB, "Committed %u changed transaction outputs (out of %u) to coin database...\n",
                         (unsigned int)changed, (unsigned int)count);
    return ret;
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewDB::OpenCursor() const
{
    // The best block is read before the iterator takes its snapshot, not atomically with it.
    auto cursor = std::make_unique<CCoinsViewDBCursor>(m_db->OpenIterator(), GetBestBlock());
    cursor->SeekToFirstCoin();
    return cursor;
}

// The range runs from 'C' up to 'D', covering all keys that begin with 'C'. The cast is needed
// because the addition yields an int, which would be encoded as several bytes instead of one.
size_t CCoinsViewDB::EstimateDiskSize() const { return m_db->EstimateRangeSize(DB_COIN, uint8_t(DB_COIN + 1)); }

std::shared_ptr<mw::ICoinsView> CCoinsViewDB::MWEBView() const { return m_mweb_view; }

// On false, output is left as it was.
bool CCoinsViewDB::GetMWEBCoin(const mw::Hash& output_id, Output& output) const
{
    if (m_mweb_view == nullptr) return false;
    const UTXO::CPtr utxo = m_mweb_view->GetUTXO(output_id);
    if (utxo == nullptr) return false;
    output = utxo->GetOutput();
    return true;
}

// Each old record is erased in the same batch that adds its coins, so after an interruption a
// transaction is either fully converted or still in the old form. A later run simply starts at the
// first old record left.
bool CCoinsViewDB::Upgrade(const InterruptCheck& interrupted, const ProgressReport& progress)
{
    const auto is_interrupted = [&] { return interrupted && interrupted(); };
    const auto report = [&](const std::string& title, int percent, bool resume) {
        if (progress) progress(title, percent, resume);
    };

    std::unique_ptr<CDBStoreIterator> pcursor(m_db->OpenIterator());
    pcursor->SeekTo(std::make_pair(DB_COINS, uint256()));
    if (!pcursor->IsValid()) return true;

    int64_t count = 0;
    LogFormatted("Upgrading utxo-set database...\n");
    LogFormatted("[0%%]...");
    const std::string title = TranslateText("Upgrading UTXO database").translated;
    report(title, 0, true);
    CDBBatch batch(*m_db);
    int reportDone = 0;
    std::pair<uint8_t, uint256> key;
    std::pair<uint8_t, uint256> prev_key = {DB_COINS, uint256()};
    while (pcursor->IsValid()) {
        if (is_interrupted()) break;
        if (!pcursor->ReadKey(key) || key.first != DB_COINS) break;
        if (count++ % 256 == 0) {
            // Keys are visited in hash order and hashes are spread evenly, so the first two bytes
            // show how far the scan is. Bytes 0x40 0x00 give 16384 of 65536, which is 25 percent.
            const uint32_t high = 0x100 * *key.second.begin() + *(key.second.begin() + 1);
            const int percentageDone = (int)(high * 100.0 / 65536.0 + 0.5);
            report(title, percentageDone, true);
            // Logs at most once per step of ten percent, while the callback is told every 256
            // records.
            if (reportDone < percentageDone / 10) {
                // Continues the progress line.
                LogFormatted("[%d%%]...", percentageDone);
                reportDone = percentageDone / 10;
            }
        }
        LegacyCoins old_coins;
        if (!pcursor->ReadValue(old_coins)) return ReportError("%s: cannot parse CCoins record", "Upgrade");
        for (size_t i = 0; i < old_coins.vout.size(); ++i) {
            const CTxOut& out = old_coins.vout[i];
            // Null entries are spent outputs or gaps, and provably unspendable ones can never be
            // used as inputs, so neither becomes a coin.
            if (out.IsNull() || out.scriptPubKey.IsProvablyUnspendable()) continue;
            const COutPoint op(key.second, i);
            const Coin newcoin(out, old_coins.nHeight, old_coins.fCoinBase);
            batch.Write(CoinKey(&op), newcoin);
        }
        batch.Erase(key);
        if (batch.SizeEstimate() > UPGRADE_BATCH_SIZE) {
            m_db->WriteBatch(batch);
            batch.Clear();
            // Compacting the range just converted lets the store reclaim the space of the erased
            // records during the upgrade instead of holding both forms to the end.
            m_db->CompactKeyRange(prev_key, key);
            prev_key = key;
        }
        pcursor->Advance();
    }
    // Also reached after an interruption, so the records converted since the last full batch are
    // kept.
    m_db->WriteBatch(batch);
    m_db->CompactKeyRange(std::make_pair(DB_COINS, uint256()), key);
    report("", 100, false);
    // Asked again after the loop: a stop request that arrives behind the last record still makes
    // the result false.
    const bool shutdown = is_interrupted();
    LogFormatted("[%s].\n", shutdown ? "CANCELLED" : "DONE");
    return !shutdown;
}

CBlockTreeDB::CBlockTreeDB(size_t cache_size, bool in_memory, bool wipe)
    : CDBStore(GetDataDirectory() / "blocks" / "index", cache_size, in_memory, wipe, /*obfuscate=*/false)
{
}

// The pointers are borrowed for the call. One batch keeps the file statistics, the last file
// number and the entries consistent with each other, and storing an entry again replaces the
// record under the same block hash.
bool CBlockTreeDB::WriteBlockIndexBatch(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                                        const std::vector<const CBlockIndex*>& blockinfo)
{
    if (Refused()) return ReportError("%s: refused after a storage failure", "WriteBlockIndexBatch");
    CDBBatch batch(*this);
    for (const auto& [file, info] : fileInfo) batch.Write(std::make_pair(DB_BLOCK_FILES, file), *info);
    batch.Write(DB_LAST_BLOCK, nLastFile);
    for (const CBlockIndex* index : blockinfo) {
        batch.Write(std::make_pair(DB_BLOCK_INDEX, index->GetBlockHash()), BlockIndexRecord(*index));
    }
    return WriteBatch(batch, /*fSync=*/true);
}

bool CBlockTreeDB::ReadFileInfo(int nFile, CBlockFileInfo& info) const
{
    return Read(std::make_pair(DB_BLOCK_FILES, nFile), info);
}

bool CBlockTreeDB::LastBlockFile(int& nFile) const { return Read(DB_LAST_BLOCK, nFile); }

bool CBlockTreeDB::SetReindexFlag(bool fReindexing)
{
    if (Refused()) return ReportError("%s: refused after a storage failure", "SetReindexFlag");
    // Synced: once it is stored, start-up no longer needs its own record of the reindex.
    if (fReindexing) return Write(DB_REINDEX_FLAG, uint8_t{'1'}, /*fSync=*/true);
    // Clearing removes the key, because IsReindexing tests for its presence and not for its value.
    return Erase(DB_REINDEX_FLAG);
}

void CBlockTreeDB::IsReindexing(bool& fReindexing) const { fReindexing = Exists(DB_REINDEX_FLAG); }

// False is stored as a character of its own, which lets ReadFlag tell a flag set to false from one
// never written.
bool CBlockTreeDB::WriteFlag(const std::string& name, bool fValue)
{
    if (Refused()) return ReportError("%s: refused after a storage failure", "WriteFlag");
    return Write(std::make_pair(DB_FLAG, name), fValue ? uint8_t{'1'} : uint8_t{'0'});
}

bool CBlockTreeDB::ReadFlag(const std::string& name, bool& fValue) const
{
    uint8_t ch;
    // A missing flag leaves fValue unchanged, so the caller's initial value can serve as the
    // default.
    if (!Read(std::make_pair(DB_FLAG, name), ch)) return false;
    fValue = ch == uint8_t{'1'};
    return true;
}

bool CBlockTreeDB::LoadBlockIndexGuts(const Consensus::Params&, const std::function<CBlockIndex*(const uint256&)>& insertBlockIndex,
                                      const InterruptCheck& interrupted)
{
    std::unique_ptr<CDBStoreIterator> pcursor(OpenIterator());
    // The null hash is the smallest possible, so the scan begins at the first block index record.
    pcursor->SeekTo(std::make_pair(DB_BLOCK_INDEX, uint256()));
    while (pcursor->IsValid()) {
        if (interrupted && interrupted()) return false;
        std::pair<uint8_t, uint256> key;
        if (!pcursor->ReadKey(key) || key.first != DB_BLOCK_INDEX) break;
        BlockIndexRecord record;
        if (!pcursor->ReadValue(record)) return ReportError("%s: failed to read value", "LoadBlockIndexGuts");

        // Filed under the hash of the stored header, not the hash in the key.
        CBlockIndex* pindexNew = insertBlockIndex(record.header.GetHash());
        // Records come in hash order, not by height, so the predecessor may not have been read
        // yet. Its entry is then created here and filled when its own record turns up. The null
        // hash of genesis yields a null pprev.
        pindexNew->pprev = insertBlockIndex(record.header.hashPrevBlock);
        pindexNew->nHeight = record.nHeight;
        pindexNew->nFile = record.nFile;
        pindexNew->nBlockDataPos = record.nDataPos;
        pindexNew->nUndoDataPos = record.nUndoPos;
        pindexNew->nVersion = record.header.nVersion;
        pindexNew->hashMerkleRoot = record.header.hashMerkleRoot;
        pindexNew->nTime = record.header.nTime;
        pindexNew->nBits = record.header.nBits;
        pindexNew->nNonce = record.header.nNonce;
        pindexNew->nStatus = record.nStatus;
        pindexNew->nTx = record.nTx;
        pindexNew->mweb_header = record.mweb_header;
        pindexNew->hogex_hash = record.hogex_hash;
        pindexNew->mweb_amount = record.mweb_amount;
        pcursor->Advance();
    }
    return true;
}
