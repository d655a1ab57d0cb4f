/*
 * Appends the block filters of one filter type to numbered flat files and keeps, in a database, an
 * entry with each filter's hash, header and file position. WriteBlock appends the filter and then
 * writes the height record that points at it; CommitInternal later syncs the file and stores the
 * next write position; Rewind copies height records to hash records before a new branch overwrites
 * them. The Find methods go the other way, from a block to its entry and, where wanted, on to the
 * file. m_next_filter_pos ties the writing side together and is loaded by Init. The free functions
 * at the end manage a map that owns one index per filter type.
 */
#include <index/blockfilterindex.h>

#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <serialize.h>
#include <streams.h>
#include <undo.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/system.h>

#include <exception>
#include <ios>
#include <map>
#include <stdexcept>
#include <utility>

/* The database holds
 *   'P'                      -> the next filter position (file, offset as VarInts);
 *   't' + height (32-bit BE)  -> block hash, FilterIndexEntry: the block at that height of the indexed chain;
 *   's' + block hash          -> FilterIndexEntry: blocks moved off the height records by a rewind;
 * plus the framework's best-block locator. Big-endian heights make the height
 * records sort by height, so one iterator pass reads a range.
 */

namespace {

constexpr uint8_t DB_BLOCK_HASH = 's';
constexpr uint8_t DB_BLOCK_HEIGHT = 't';
constexpr uint8_t DB_FILTER_POS = 'P';

/** The value of a height record. */
using HeightValue = std::pair<uint256, FilterIndexEntry>;

// Encodes as the prefix byte followed by the height with its high byte first. Height 255 ends in
// 00 00 00 ff and height 256 in 00 00 01 00, so byte order and number order agree; the range scans
// below depend on that.
struct DBHeightKey {
    int height{0};

    DBHeightKey() = default;
    explicit DBHeightKey(int height_in) : height(height_in) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ser_writedata8(s, DB_BLOCK_HEIGHT);
        ser_writedata32be(s, static_cast<uint32_t>(height));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // A scan that runs past the last height record can land on a key of another kind. The
        // prefix check keeps the bytes of such a key from being taken for a height.
        if (ser_readdata8(s) != DB_BLOCK_HEIGHT) throw std::ios_base::failure("Invalid format for block filter index DB height key");
        height = static_cast<int>(ser_readdata32be(s));
    }
};

// Hash records are written and read by their exact key and not scanned, so this key has no
// Unserialize.
struct DBHashKey {
    uint256 hash;

    explicit DBHashKey(const uint256& hash_in) : hash(hash_in) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ser_writedata8(s, DB_BLOCK_HASH);
        s << hash;
    }
};

/** Puts a hash record for every height record from start_height to stop_height into the batch. */
bool CopyHeightIndexToHashIndex(CDBStoreIterator& db_it, CDBBatch& batch, const std::string& index_name, int start_height, int stop_height)
{
    DBHeightKey key(start_height);
    db_it.SeekTo(key);

    for (int height = start_height; height <= stop_height; ++height) {
        // The heights must follow one another without a gap. If record 101 were absent, the
        // iterator would stand on 102 while height is 101, and the copy fails instead of skipping
        // a block.
        if (!db_it.IsValid() || !db_it.ReadKey(key) || key.height != height) {
            return ReportError("%s: unexpected key in %s: expected (%c, %d)", "CopyHeightIndexToHashIndex", index_name,
                               static_cast<char>(DB_BLOCK_HEIGHT), height);
        }
        HeightValue value;
        if (!db_it.ReadValue(value)) {
            return ReportError("%s: unable to read value in %s at key (%c, %d)", "CopyHeightIndexToHashIndex", index_name,
                               static_cast<char>(DB_BLOCK_HEIGHT), height);
        }
        // Only the batch is filled here. The caller writes it after the whole range has succeeded,
        // so a failure halfway leaves the database as it was.
        batch.Write(DBHashKey(value.first), value.second);
        db_it.Advance();
    }
    return true;
}

/** The entry of a block: its height record while it is the block at its height, else its hash record. */
bool LookupBlockEntry(const CDBStore& db, const CBlockIndex* block_index, FilterIndexEntry& result)
{
    HeightValue read_out;
    // Without a height record the lookup ends here and the hash record is not tried. Rewind copies
    // height records but does not erase them, so the height of a rewound block still has a record,
    // its own or that of the block that replaced it.
    if (!db.Read(DBHeightKey(block_index->nHeight), read_out)) return false;
    if (read_out.first == block_index->GetBlockHash()) {
        result = std::move(read_out.second);
        return true;
    }
    return db.Read(DBHashKey(block_index->GetBlockHash()), result);
}

/** The entries of stop_index's chain from start_height up to stop_index, in height order. */
bool LookupRange(const CDBStore& db, const std::string& index_name, int start_height, const CBlockIndex* stop_index,
                 std::vector<FilterIndexEntry>& results)
{
    if (start_height < 0) return ReportError("%s: start height (%d) is negative", "LookupRange", start_height);
    if (start_height > stop_index->nHeight) {
        return ReportError("%s: start height (%d) is greater than stop height (%d)", "LookupRange", start_height, stop_index->nHeight);
    }

    // Both ends count: start 100 and stop 102 give 3 entries. The two checks above keep the result
    // at 1 or more, so the cast cannot wrap.
    const size_t results_size = static_cast<size_t>(stop_index->nHeight - start_height + 1);
    std::vector<HeightValue> values(results_size);

    DBHeightKey key(start_height);
    std::unique_ptr<CDBStoreIterator> db_it(db.OpenIterator());
    db_it->SeekTo(key);
    for (int height = start_height; height <= stop_index->nHeight; ++height) {
        // A range that reaches beyond the indexed heights ends here, without a log line; a record
        // that is present but has an unreadable value is logged below.
        if (!db_it->IsValid() || !db_it->ReadKey(key) || key.height != height) return false;
        if (!db_it->ReadValue(values[height - start_height])) {
            return ReportError("%s: unable to read value in %s at key (%c, %d)", "LookupRange", index_name, static_cast<char>(DB_BLOCK_HEIGHT),
                               height);
        }
        db_it->Advance();
    }
    db_it.reset();

    results.resize(results_size);
    // Blocks of stop_index's chain that are not at their height record any more were rewound: read them by hash.
    for (const CBlockIndex* block_index = stop_index; block_index != nullptr && block_index->nHeight >= start_height;
         block_index = block_index->pprev) {
        const uint256 block_hash = block_index->GetBlockHash();
        // The walk goes from the stop block back to the start while the slots run upwards. With
        // start 100, the block at height 102 fills slot 2, then 101 fills slot 1 and 100 fills
        // slot 0.
        const size_t i = static_cast<size_t>(block_index->nHeight - start_height);
        if (block_hash == values[i].first) {
            results[i] = std::move(values[i].second);
            continue;
        }
        if (!db.Read(DBHashKey(block_hash), results[i])) {
            return ReportError("%s: unable to read value in %s at key (%c, %s)", "LookupRange", index_name, static_cast<char>(DB_BLOCK_HASH),
                               block_hash.ToHexText());
        }
    }
    return true;
}

/** The registry: one index per filter type. */
std::map<BlockFilterType, BlockFilterIndex> g_filter_indexes;

} // namespace

// Members are initialised in the order of their declaration, so the name check in m_name runs
// before m_db creates a directory: an unknown type throws without touching the disk. f_wipe is
// passed to the database only. With the position record wiped, Init starts at file 0, offset 0,
// and new filters are written over the old files.
BlockFilterIndex::BlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory, bool f_wipe)
    : m_filter_type(filter_type),
      m_name([&] {
          const std::string& filter_name = BlockFilterTypeToName(filter_type);
          if (filter_name.empty()) throw std::invalid_argument("unknown filter_type");
          return filter_name + " block filter index";
      }()),
      m_db([&] {
          const fs::path path = GetDataDirectory() / "indexes" / "blockfilter" / BlockFilterTypeToName(filter_type);
          fs::create_directories(path);
          return std::make_unique<IndexDatabase>(path / "db", n_cache_size, f_memory, f_wipe);
      }()),
      m_filter_fileseq(std::make_unique<NumberedFileSeries>(GetDataDirectory() / "indexes" / "blockfilter" / BlockFilterTypeToName(filter_type),
                                                            "fltr", FLTR_FILE_CHUNK_SIZE))
{
}

BlockFilterIndex::~BlockFilterIndex() = default;

IndexDatabase& BlockFilterIndex::Database() const
{
    return *m_db;
}

// Sets the position at which WriteBlock appends, then lets the base class initialise. A failed
// Read alone does not tell an absent record from a damaged one, hence the second look with Exists.
bool BlockFilterIndex::Init()
{
    if (!m_db->Read(DB_FILTER_POS, m_next_filter_pos)) {
        // A record that is there but does not decode is damage; none at all is a new index.
        if (m_db->Exists(DB_FILTER_POS)) {
            return ReportError("%s: Cannot read current %s state; index may be corrupted", "Init", IndexName());
        }
        m_next_filter_pos.nFile = 0;
        m_next_filter_pos.nPos = 0;
    }
    return BaseIndex::Init();
}

bool BlockFilterIndex::CommitInternal(CDBBatch& batch)
{
    // This is the only file that needs a sync here: WriteFilterToDisk syncs a file before it moves
    // on to the next.
    const FlatFilePos& pos = m_next_filter_pos;

    // The filters written so far reach the disk before the position that claims them.
    CAutoFile file(m_filter_fileseq->Open(pos), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (file.IsNull()) return ReportError("%s: Failed to open filter file %d", "CommitInternal", pos.nFile);
    if (!FileCommit(file.Get())) return ReportError("%s: Failed to commit filter file %d", "CommitInternal", pos.nFile);

    // The position joins the batch that the base class continues with. After a restart Init
    // resumes from the last stored position, and filters appended beyond it are overwritten.
    batch.Write(DB_FILTER_POS, pos);
    return BaseIndex::CommitInternal(batch);
}

bool BlockFilterIndex::ReadFilterFromDisk(const FlatFilePos& pos, BlockFilter& filter) const
{
    CAutoFile filein(m_filter_fileseq->Open(pos, true), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (filein.IsNull()) return false;

    uint256 block_hash;
    std::vector<unsigned char> encoded_filter;
    try {
        filein >> block_hash >> encoded_filter;
        // The constructor call is inside the try block too, so an exception it throws on a bad
        // encoding is reported in the same way as a read error.
        filter = BlockFilter(GetFilterType(), block_hash, std::move(encoded_filter));
    } catch (const std::exception& e) {
        return ReportError("%s: Failed to deserialize block filter from disk: %s", "ReadFilterFromDisk", e.what());
    }
    return true;
}

// pos is both input and output. It changes when the record goes to a new file, but it is not moved
// past the record: the caller adds the returned size once the entry is stored.
size_t BlockFilterIndex::WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter)
{
    Assert(filter.GetFilterType() == GetFilterType());

    // The record is the block hash followed by the length-prefixed filter. An encoded filter of
    // 1,000 bytes takes 32 + 3 + 1,000 = 1,035 bytes.
    const size_t data_size = GetSerializeSize(filter.GetBlockHash(), BLOCK_FILE_VERSION) + GetSerializeSize(filter.GetEncodedFilter(), BLOCK_FILE_VERSION);

    // A record that would end past the size limit starts the next file; the current one is cut to its used length.
    if (pos.nPos + data_size > MAX_FLTR_FILE_SIZE) {
        CAutoFile last_file(m_filter_fileseq->Open(pos), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
        if (last_file.IsNull()) {
            LogFormatted("%s: Failed to open filter file %d\n", "WriteFilterToDisk", pos.nFile);
            return 0;
        }
        // Files grow in chunks, so space may be reserved behind the last record. pos.nPos is the
        // end of the used part.
        if (!ShortenFile(last_file.Get(), pos.nPos)) {
            LogFormatted("%s: Failed to truncate filter file %d\n", "WriteFilterToDisk", pos.nFile);
            return 0;
        }
        // CommitInternal syncs just the file of the current position, so this file has to be
        // synced before the position leaves it.
        if (!FileCommit(last_file.Get())) {
            LogFormatted("%s: Failed to commit filter file %d\n", "WriteFilterToDisk", pos.nFile);
            return 0;
        }
        // From here on the caller's position names the new file even if a later step fails. The
        // old file is complete by now, so the next attempt can begin at offset 0 of the new one.
        pos.nFile++;
        pos.nPos = 0;
    }

    bool out_of_space = false;
    m_filter_fileseq->Allocate(pos, data_size, out_of_space);
    if (out_of_space) {
        LogFormatted("%s: out of disk space\n", "WriteFilterToDisk");
        return 0;
    }

    CAutoFile fileout(m_filter_fileseq->Open(pos), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (fileout.IsNull()) {
        LogFormatted("%s: Failed to open filter file %d\n", "WriteFilterToDisk", pos.nFile);
        return 0;
    }
    fileout << filter.GetBlockHash() << filter.GetEncodedFilter();
    // Zero is free to mean failure, because a record holds at least the 32-byte hash and a length
    // byte.
    return data_size;
}

bool BlockFilterIndex::WriteBlock(const CBlock& block, const CBlockIndex* pindex)
{
    BlockUndoData block_undo;
    uint256 prev_header;

    // The block at height 0 has no parent: its filter is built with empty undo data and its header
    // chains to the default value of prev_header.
    if (pindex->nHeight > 0) {
        if (!UndoReadFromDisk(block_undo, pindex)) return false;

        HeightValue read_out;
        // The parent's entry is read by height, so blocks must be written in height order along
        // one chain. The hash comparison below refuses a block whose parent is not the one
        // recorded at that height; chaining to another header would make this header and its
        // successors wrong.
        if (!m_db->Read(DBHeightKey(pindex->nHeight - 1), read_out)) return false;
        const uint256 expected_block_hash = pindex->pprev->GetBlockHash();
        if (read_out.first != expected_block_hash) {
            return ReportError("%s: previous block header belongs to unexpected block %s; expected %s", "WriteBlock", read_out.first.ToHexText(),
                               expected_block_hash.ToHexText());
        }
        prev_header = read_out.second.header;
    }

    const BlockFilter filter(m_filter_type, block, block_undo);
    const size_t bytes_written = WriteFilterToDisk(m_next_filter_pos, filter);
    if (bytes_written == 0) return false;

    HeightValue value;
    value.first = pindex->GetBlockHash();
    value.second.hash = filter.ComputeFilterHash();
    value.second.header = filter.ComputeFilterHeader(prev_header);
    // Taken after WriteFilterToDisk, which may have moved the position to the start of a new file.
    value.second.pos = m_next_filter_pos;
    if (!m_db->Write(DBHeightKey(pindex->nHeight), value)) return false;

    // The position advances only once the height record is stored. If that write fails, the next
    // filter goes to the same place and nothing refers to the bytes it replaces.
    m_next_filter_pos.nPos += bytes_written;
    return true;
}

bool BlockFilterIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    // The copy below reads consecutive heights of one chain, so new_tip must be an ancestor of
    // current_tip, or current_tip itself.
    Assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);

    // The height records of the rewound blocks are about to be overwritten by the new branch:
    // keep their entries under the block hashes.
    CDBBatch batch(*m_db);
    {
        std::unique_ptr<CDBStoreIterator> db_it(m_db->OpenIterator());
        // Both ends are included: going from height 105 back to 103 copies 103, 104 and 105. The
        // extra entry for 103 duplicates a height record that stays valid.
        if (!CopyHeightIndexToHashIndex(*db_it, batch, m_name, new_tip->nHeight, current_tip->nHeight)) return false;
    }
    // The hash records are new references into the filter files, so the position is stored in the
    // same write. An older stored position could let later filters overwrite the bytes these
    // records point at.
    batch.Write(DB_FILTER_POS, m_next_filter_pos);
    if (!m_db->WriteBatch(batch)) return false;

    return BaseIndex::Rewind(current_tip, new_tip);
}

bool BlockFilterIndex::FindFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const
{
    FilterIndexEntry entry;
    if (!LookupBlockEntry(*m_db, block_index, entry)) return false;
    return ReadFilterFromDisk(entry.pos, filter_out);
}

bool BlockFilterIndex::FindFilterHeader(const CBlockIndex* block_index, uint256& header_out)
{
    LOCK(m_cs_headers_cache);

    // True for heights 0, 1000, 2000 and so on. Other heights go to the database on each call.
    const bool is_checkpoint = block_index->nHeight % CFCHECKPT_INTERVAL == 0;
    if (is_checkpoint) {
        const auto header = m_headers_cache.find(block_index->GetBlockHash());
        if (header != m_headers_cache.end()) {
            header_out = header->second;
            return true;
        }
    }

    FilterIndexEntry entry;
    if (!LookupBlockEntry(*m_db, block_index, entry)) return false;

    // Nothing is evicted: once 2000 headers are held, further ones are read from the database each
    // time. The block hash is the key, so a reorganisation cannot make the cache answer with the
    // header of another block at the same height.
    if (is_checkpoint && m_headers_cache.size() < CF_HEADERS_CACHE_MAX_SZ) {
        m_headers_cache.emplace(block_index->GetBlockHash(), entry.header);
    }
    header_out = entry.header;
    return true;
}

bool BlockFilterIndex::FindFilterRange(int start_height, const CBlockIndex* stop_index, std::vector<BlockFilter>& filters_out) const
{
    std::vector<FilterIndexEntry> entries;
    if (!LookupRange(*m_db, m_name, start_height, stop_index, entries)) return false;

    // Sized up front and filled in order. After a false return the vector can hold filters that
    // were not read, so callers must not use it.
    filters_out.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!ReadFilterFromDisk(entries[i].pos, filters_out[i])) return false;
    }
    return true;
}

// Answered from the database entries alone, without opening a filter file.
bool BlockFilterIndex::FindFilterHashRange(int start_height, const CBlockIndex* stop_index, std::vector<uint256>& hashes_out) const
{
    std::vector<FilterIndexEntry> entries;
    if (!LookupRange(*m_db, m_name, start_height, stop_index, entries)) return false;

    hashes_out.clear();
    hashes_out.reserve(entries.size());
    for (const FilterIndexEntry& entry : entries) hashes_out.push_back(entry.hash);
    return true;
}

bool StartFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory, bool f_wipe)
{
    // A second index of a type would open the same database: refuse it before constructing anything.
    if (g_filter_indexes.count(filter_type) != 0) return false;
    // The index is built in place inside the map node, because its mutex and const owning pointers
    // rule out copying and moving. If the constructor throws, the map gains no entry.
    g_filter_indexes.emplace(std::piecewise_construct, std::forward_as_tuple(filter_type),
                             std::forward_as_tuple(filter_type, n_cache_size, f_memory, f_wipe));
    return true;
}

// The map keeps its elements in place when others are added or erased, so the pointer holds until
// this type's index is destroyed.
BlockFilterIndex* FindBlockFilterIndex(BlockFilterType filter_type)
{
    const auto it = g_filter_indexes.find(filter_type);
    return it != g_filter_indexes.end() ? &it->second : nullptr;
}

// fn must not destroy the index it is given, since the loop still needs that map node to reach the
// next one.
void VisitFilterIndexes(const std::function<void(BlockFilterIndex&)>& fn)
{
    for (auto& entry : g_filter_indexes) fn(entry.second);
}

bool DestroyFilterIndex(BlockFilterType filter_type)
{
    return g_filter_indexes.erase(filter_type) != 0;
}

// Runs the destructors, after which pointers from FindBlockFilterIndex dangle. Shutdown in
// src/init.cpp drops its pointers and joins the sync threads first.
void DestroyFilterIndexes()
{
    g_filter_indexes.clear();
}
