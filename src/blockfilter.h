// Compact block filters (BIP158): Golomb-coded sets, the basic block filter,
// its hash and header, and the filter types with their names.
#ifndef VORN_BLOCKFILTER_H
#define VORN_BLOCKFILTER_H

#include <uint256.h>
#include <util/byteshasher.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class CBlock;
class BlockUndoData;

/** Byte strings of a filter, without duplicates; the iteration order never reaches the encoding. */
using FilterElementSet = std::unordered_set<std::vector<unsigned char>, CSaltedBytesHasher>;

/** Parameters of a Golomb-coded set. */
struct GCSParams {
    uint64_t m_siphash_k0{0};
    uint64_t m_siphash_k1{0};
    //! Golomb-Rice parameter: remainder bits, at most 64.
    uint8_t m_P{0};
    //! Inverse false-positive rate.
    uint32_t m_M{1};
};

/**
 * A Golomb-coded set: N element values, each the SipHash-2-4 of the element
 * under (k0, k1) mapped into [0, N * M), sorted and stored as Golomb-Rice
 * coded differences with P remainder bits after a CompactSize count.
 */
class GCSFilter
{
public:
    /** The empty set: N = 0 and the encoding 0x00. */
    explicit GCSFilter(const GCSParams& params = GCSParams());
    /** Takes over an encoding after checking all of it; throws std::ios_base::failure when malformed. */
    GCSFilter(const GCSParams& params, std::vector<unsigned char> encoded_filter);
    /** Encodes a set; throws std::invalid_argument with 2^32 elements or more. */
    GCSFilter(const GCSParams& params, const FilterElementSet& elements);

    uint32_t GetN() const { return m_N; }
    const GCSParams& GetParams() const { return m_params; }
    const std::vector<unsigned char>& GetEncoded() const { return m_encoded; }

    /** The element's value in [0, F). */
    uint64_t MapElementToRange(const std::vector<unsigned char>& element) const;
    /** The values of all elements, sorted ascending (equal values kept). */
    std::vector<uint64_t> SortedElementHashes(const FilterElementSet& elements) const;

    /** Whether the element's value is in the set (false positives at a rate of 1/M). */
    bool MatchElement(const std::vector<unsigned char>& element) const;
    /** Whether the value of any element of the set is in the set: one pass over the coding. */
    bool MatchAnyElement(const FilterElementSet& elements) const;

private:
    friend class BlockFilter;
    struct FromSortedSipHashes {
    };
    /** The set of unique elements whose SipHash values are given in ascending order. */
    GCSFilter(const GCSParams& params, FromSortedSipHashes, const std::vector<uint64_t>& sorted_siphashes);

    /** Codes the elements' values; mapping into [0, F) keeps the order of the SipHash values. */
    void Encode(const std::vector<uint64_t>& sorted_siphashes);
    uint64_t SipHash(const unsigned char* data, size_t size) const;

    /** One pass over the coded values against sorted query values. */
    bool MatchInternal(const uint64_t* element_hashes, size_t size) const;

    GCSParams m_params;
    uint32_t m_N{0};
    //! N * M, the range values are mapped into.
    uint64_t m_F{0};
    std::vector<unsigned char> m_encoded;
};

constexpr uint8_t BASIC_FILTER_P = 19;
constexpr uint32_t BASIC_FILTER_M = 784931;

enum class BlockFilterType : uint8_t {
    BASIC = 0,
    INVALID = 255,
};

/** Name of every filter type, in type order. */
extern const std::map<BlockFilterType, std::string> BLOCK_FILTER_TYPE_NAMES;

/** The type's name; the empty text for an unknown type. */
const std::string& BlockFilterTypeToName(BlockFilterType filter_type);
/** The type whose name equals name exactly; false (filter_type untouched) for none. */
[[nodiscard]] bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type);
/** Every known filter type. */
const std::set<BlockFilterType>& KnownBlockFilterTypes();
/** The names of all types in type order, joined by ", " (for option help). */
const std::string& BlockFilterTypeListText();

/**
 * The filter of one block. The basic filter holds every non-empty output
 * script not starting with OP_RETURN and every non-empty spent script; the
 * extension block contributes nothing. Its keys are the first 16 bytes of the
 * block hash.
 */
class BlockFilter
{
public:
    /** Type INVALID, zero hash, the empty filter. */
    BlockFilter() = default;
    /** Throws std::invalid_argument for an unknown type, std::ios_base::failure for a malformed encoding. */
    BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter);
    /** Builds the filter of a block; the undo data is empty for genesis. Throws std::invalid_argument for an unknown type. */
    BlockFilter(BlockFilterType filter_type, const CBlock& block, const BlockUndoData& block_undo);

    BlockFilterType GetFilterType() const { return m_filter_type; }
    const uint256& GetBlockHash() const { return m_block_hash; }
    const GCSFilter& GetFilter() const { return m_filter; }
    const std::vector<unsigned char>& GetEncodedFilter() const { return m_filter.GetEncoded(); }

    /** The parameters of this filter's type for its block; false for an unknown type. */
    bool DeriveParams(GCSParams& params) const;

    /** Double SHA-256 of the encoding. */
    uint256 ComputeFilterHash() const;
    /** Double SHA-256 of the filter hash followed by the previous header. */
    uint256 ComputeFilterHeader(const uint256& prev_header) const;

private:
    BlockFilterType m_filter_type{BlockFilterType::INVALID};
    uint256 m_block_hash;
    GCSFilter m_filter;
};

#endif // VORN_BLOCKFILTER_H
