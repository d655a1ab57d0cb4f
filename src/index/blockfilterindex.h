// The block filter index: the filter of every block of the active chain for
// one filter type, with its hash and header, in fltr files and a database of
// height and hash records; and the process-wide registry of these indexes.
#ifndef VORN_INDEX_BLOCKFILTERINDEX_H
#define VORN_INDEX_BLOCKFILTERINDEX_H

#include <blockfilter.h>
#include <flatfile.h>
#include <index/base.h>
#include <node/blockmanager.h>
#include <sync.h>
#include <uint256.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/** Records of one filter file lie below this many bytes. */
constexpr unsigned int MAX_FLTR_FILE_SIZE = 0x1000000;
/** Filter files grow in chunks of this many bytes. */
constexpr unsigned int FLTR_FILE_CHUNK_SIZE = 0x100000;
/** Filter headers are cached at multiples of this height. */
constexpr int CFCHECKPT_INTERVAL = 1000;
/** At most this many headers are cached. */
constexpr size_t CF_HEADERS_CACHE_MAX_SZ = 2000;

/** Where a block's filter lies and its hash and header. */
struct FilterIndexEntry {
    uint256 hash;
    uint256 header;
    FlatFilePos pos;

    SERIALIZE_METHODS(FilterIndexEntry, obj) { READWRITE(obj.hash, obj.header, obj.pos); }
};

class BlockFilterIndex : public BaseIndex
{
public:
    /** Opens indexes/blockfilter/<type name>; throws std::invalid_argument for an unknown type. */
    BlockFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory = false, bool f_wipe = false);
    ~BlockFilterIndex() override;

    BlockFilterType GetFilterType() const { return m_filter_type; }

    bool FindFilter(const CBlockIndex* block_index, BlockFilter& filter_out) const;
    /** Serialised by the header-cache lock; checkpoint heights are answered from the cache. */
    bool FindFilterHeader(const CBlockIndex* block_index, uint256& header_out);
    /** The filters of stop_index's chain from start_height to stop_index, in height order. */
    bool FindFilterRange(int start_height, const CBlockIndex* stop_index, std::vector<BlockFilter>& filters_out) const;
    bool FindFilterHashRange(int start_height, const CBlockIndex* stop_index, std::vector<uint256>& hashes_out) const;

    /** Appends a filter record at pos (moving to the next file when it would pass the size limit); bytes written, 0 on failure. */
    size_t WriteFilterToDisk(FlatFilePos& pos, const BlockFilter& filter);

protected:
    bool Init() override;
    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override;
    bool CommitInternal(CDBBatch& batch) override;
    bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip) override;
    IndexDatabase& Database() const override;
    const char* IndexName() const override { return m_name.c_str(); }

private:
    bool ReadFilterFromDisk(const FlatFilePos& pos, BlockFilter& filter) const;

    const BlockFilterType m_filter_type;
    const std::string m_name;
    const std::unique_ptr<IndexDatabase> m_db;
    FlatFilePos m_next_filter_pos;
    const std::unique_ptr<NumberedFileSeries> m_filter_fileseq;

    Mutex m_cs_headers_cache;
    std::unordered_map<uint256, uint256, BlockHashBucket> m_headers_cache;
};

/** Constructs the index of a type in the registry; false (nothing constructed) when it is there already. */
bool StartFilterIndex(BlockFilterType filter_type, size_t n_cache_size, bool f_memory = false, bool f_wipe = false);
/** The registered index of a type, or null. */
BlockFilterIndex* FindBlockFilterIndex(BlockFilterType filter_type);
/** Calls fn for every registered index in type order. */
void VisitFilterIndexes(const std::function<void(BlockFilterIndex&)>& fn);
/** Destroys the index of a type; false when there was none. */
bool DestroyFilterIndex(BlockFilterType filter_type);
/** Destroys every registered index. */
void DestroyFilterIndexes();

#endif // VORN_INDEX_BLOCKFILTERINDEX_H
