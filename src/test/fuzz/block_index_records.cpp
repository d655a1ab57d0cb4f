// Block-index database records: index entries ('b'), block-file statistics
// ('f'), the last file number ('l'), the reindex flag ('R') and named flags
// ('F'), put into an in-memory block tree database with the raw key and
// value bytes of the input and read back by the database's own readers.
//
// The whole start-up load over the same database (chain work, candidates,
// failure inheritance, skip pointers) follows, unless
// VORN_FUZZ_BLOCK_INDEX_LOAD=0 is set.
//
// An input is a list of records: a key length byte, the key, a value length
// (two bytes, little-endian), the value.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <chain.h>
#include <chainparams.h>
#include <node/blockmanager.h>
#include <sync.h>
#include <test/util/tempdir.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

//! Runs the block manager's load over the records (VORN_FUZZ_BLOCK_INDEX_LOAD=0 turns it off).
constexpr bool LOAD_THROUGH_BLOCK_MANAGER = true;

/** Bytes written as they are (a key or value of the input). */
struct RawBytes {
    std::vector<uint8_t> bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        bytes.resize(s.size());
        s.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    }
};

struct Setup {
    TempDir dir;
    bool full_load;
    Setup()
    {
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        ClearDataDirectoryCache();
        const char* env = std::getenv("VORN_FUZZ_BLOCK_INDEX_LOAD");
        full_load = env ? std::string(env) != "0" : LOAD_THROUGH_BLOCK_MANAGER;
    }
};

std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Records(const uint8_t* data, size_t size)
{
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> out;
    size_t pos = 0;
    while (pos < size) {
        const size_t key_len = data[pos++];
        if (size - pos < key_len) break;
        std::vector<uint8_t> key(data + pos, data + pos + key_len);
        pos += key_len;
        if (size - pos < 2) break;
        const size_t value_len = data[pos] | (size_t(data[pos + 1]) << 8);
        pos += 2;
        const size_t take = std::min(value_len, size - pos);
        out.emplace_back(std::move(key), std::vector<uint8_t>(data + pos, data + pos + take));
        pos += take;
    }
    return out;
}

std::vector<uint8_t> Encoded(const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& records)
{
    std::vector<uint8_t> out;
    for (const auto& [key, value] : records) {
        out.push_back(uint8_t(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        out.push_back(uint8_t(value.size()));
        out.push_back(uint8_t(value.size() >> 8));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

/** Every record of a database, as raw bytes. */
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Dump(CBlockTreeDB& db)
{
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> out;
    std::unique_ptr<CDBStoreIterator> it(db.OpenIterator());
    for (it->SeekToFirst(); it->IsValid(); it->Advance()) {
        RawBytes key, value;
        FUZZ_ASSERT(it->ReadKey(key) && it->ReadValue(value));
        out.emplace_back(key.bytes, value.bytes);
    }
    return out;
}

FuzzSeeds MakeSeeds()
{
    // A short chain of entries on the main genesis block: data, undo, MWEB-less statuses, one failed entry.
    std::map<uint256, CBlockIndex> entries;
    std::vector<const CBlockIndex*> order;
    CBlockHeader header = Params().GenesisBlock().GetBlockHeader();
    const CBlockIndex* prev = nullptr;
    for (int height = 0; height < 4; ++height) {
        if (prev) {
            header.hashPrevBlock = prev->GetBlockHash();
            header.nTime += 150;
            header.nNonce = uint32_t(height);
        }
        const uint256 hash = header.GetHash();
        CBlockIndex& index = entries.emplace(hash, CBlockIndex(header)).first->second;
        index.phashBlock = &entries.find(hash)->first;
        index.pprev = const_cast<CBlockIndex*>(prev);
        index.nHeight = height;
        index.nTx = 1;
        index.nFile = 0;
        index.nBlockDataPos = 8 + 300 * uint32_t(height);
        index.nUndoDataPos = height > 0 ? 8 + 80 * uint32_t(height) : 0;
        index.nStatus = BLOCK_VALID_CONNECTED | BLOCK_HAVE_DATA | (height > 0 ? BLOCK_HAVE_UNDO_DATA : 0);
        if (height == 3) index.nStatus = BLOCK_VALID_LINKED | BLOCK_FAILED_VALID;
        order.push_back(&index);
        prev = &index;
    }
    CBlockFileInfo info;
    for (unsigned int height = 0; height < 3; ++height) info.RecordBlock(height, Params().GenesisBlock().nTime + 150 * height);
    info.nBlkBytes = 1200;
    info.nRevBytes = 400;

    CBlockTreeDB db(1 << 20, /*in_memory=*/true);
    FUZZ_ASSERT(db.WriteBlockIndexBatch({{0, &info}}, 0, order));
    FUZZ_ASSERT(db.WriteFlag("prunedblockfiles", false));
    FUZZ_ASSERT(db.WriteFlag("txindex", true));
    const auto records = Dump(db);
    FUZZ_ASSERT(db.SetReindexFlag(true));
    return {
        {"chain", Encoded(records)},
        {"chain_reindexing", Encoded(Dump(db))},
        {"genesis_only", Encoded({records.front()})},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup_object;
    Setup* const setup = &setup_object;
    WriteSeedsIfAsked(MakeSeeds);

    CBlockTreeDB db(1 << 20, /*in_memory=*/true);
    {
        CDBBatch batch(db);
        for (auto& [key, value] : Records(data, size)) batch.Write(RawBytes{key}, RawBytes{value});
        FUZZ_ASSERT(db.WriteBatch(batch));
    }

    // The record readers of the database.
    std::map<uint256, std::unique_ptr<CBlockIndex>> index;
    const bool loaded = db.LoadBlockIndexGuts(Params().GetConsensus(), [&](const uint256& hash) -> CBlockIndex* {
        if (hash.IsNull()) return nullptr;
        auto& entry = index[hash];
        if (!entry) entry = std::make_unique<CBlockIndex>();
        return entry.get();
    });
    (void)loaded;
    int last_file = -1;
    if (db.LastBlockFile(last_file)) {
        CBlockFileInfo info;
        for (int file : {last_file, 0, 1}) {
            if (db.ReadFileInfo(file, info)) (void)info.Describe();
        }
    }
    bool reindexing = false;
    db.IsReindexing(reindexing);
    bool flag = false;
    for (const char* name : {"prunedblockfiles", "txindex", ""}) (void)db.ReadFlag(name, flag);

    if (setup->full_load) {
        LOCK(g_chain_mutex);
        BlockManager blockman;
        BlockIndexCandidates candidates;
        if (blockman.LoadBlockIndex(Params().GetConsensus(), db, candidates)) {
            for (const auto& [hash, entry] : blockman.m_block_index) {
                if (entry.pprev) FUZZ_ASSERT(entry.pprev->GetAncestor(entry.pprev->nHeight) == entry.pprev);
            }
        }
        // The load also sets the process-wide pointers into this manager's entries.
        g_best_header = nullptr;
        g_best_invalid = nullptr;
        g_chainman.m_blockman.m_dirty_block_index.clear();
        blockman.Clear();
    }
    return 0;
}
