/*
 * Builds, decodes and queries compact probabilistic filters over the scripts of a block. Each
 * script is hashed with SipHash under keys taken from the block hash, scaled into the range 0 to N
 * * M, sorted, and stored as Golomb-Rice coded differences behind a count. A query is hashed and
 * scaled the same way, then compared with the running sum of the decoded differences. An element
 * of the set is therefore found, while another may match by chance. BlockFilter picks scripts and
 * parameters; GCSFilter does the coding and matching.
 */
#include <blockfilter.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <primitives/block.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <undo.h>

#include <algorithm>
#include <cstring>
#include <ios>
#include <stdexcept>

namespace {

/** Appends bits to a byte vector, filling each byte from its most significant bit down. */
class BitWriter
{
public:
    // Keeps a reference, so the vector must outlive the writer. Up to 7 bits stay pending until
    // Flush, without which the end of the data is lost.
    explicit BitWriter(std::vector<unsigned char>& out) : m_out(out) {}

    /** The low nbits of data, most significant first. */
    void Write(uint64_t data, int nbits)
    {
        if (nbits < 0 || nbits > 64) throw std::out_of_range("nbits must be between 0 and 64");
        // Split so that Put adds at most 32 bits to at most 7 pending ones, which fits the 64-bit
        // accumulator.
        if (nbits > 32) {
            Put(data >> 32, nbits - 32);
            nbits = 32;
        }
        Put(data, nbits);
    }

    /** Appends the started byte, if any, its unused low bits zero. */
    void Flush()
    {
        if (m_count == 0) return;
        // Moves the pending bits to the top of the byte: 101 becomes 10100000.
        m_out.push_back(static_cast<unsigned char>(m_acc << (8 - m_count)));
        m_acc = 0;
        m_count = 0;
    }

private:
    // REQUIRES: nbits <= 32.
    void Put(uint64_t data, int nbits)
    {
        if (nbits == 0) return;
        // nbits is 1 to 32 here, so the mask shift is 32 to 63 and stays defined; the zero case
        // has returned above.
        m_acc = (m_acc << nbits) | (data & (~uint64_t{0} >> (64 - nbits)));
        m_count += nbits;
        while (m_count >= 8) {
            m_count -= 8;
            // The cast drops bits above the byte, which were written out earlier. With 3 bits
            // pending and 10 added, one byte goes out and 5 bits remain.
            m_out.push_back(static_cast<unsigned char>(m_acc >> m_count));
        }
    }

    std::vector<unsigned char>& m_out;
    //! The low m_count bits are pending, fewer than 8 between calls.
    uint64_t m_acc{0};
    int m_count{0};
};

/** Reads bits from a stream, most significant bit of each byte first. */
template <typename Stream>
class BitReader
{
public:
    explicit BitReader(Stream& stream) : m_stream(stream) {}

    uint64_t Read(int nbits)
    {
        if (nbits < 0 || nbits > 64) throw std::out_of_range("nbits must be between 0 and 64");
        uint64_t data = 0;
        while (nbits > 0) {
            if (m_offset == 8) {
                m_stream >> m_buffer;
                m_offset = 0;
            }
            const int bits = std::min(8 - m_offset, nbits);
            data <<= bits;
            // The cast cuts off the bits already read, which integer promotion would keep. With
            // buffer 10110110, offset 3 and 4 bits wanted, the shift gives 10110000 and the result
            // is 1011.
            data |= static_cast<uint8_t>(m_buffer << m_offset) >> (8 - bits);
            m_offset += bits;
            nbits -= bits;
        }
        return data;
    }

private:
    Stream& m_stream;
    uint8_t m_buffer{0};
    //! Bits of m_buffer already read; 8 means a new byte is needed.
    int m_offset{8};
};

// Writes x as quotient and remainder of a division by 2^P. For P = 3 and x = 21 the quotient is 2
// and the remainder 5, giving 110 and then 101.
void GolombRiceEncode(BitWriter& writer, uint8_t P, uint64_t x)
{
    // Checked before the shift: shifting by 64 or more is undefined.
    if (P > 64) throw std::out_of_range("nbits must be between 0 and 64");
    // Quotient in unary: that many 1 bits, then a 0.
    uint64_t q = P < 64 ? x >> P : 0;
    // Write takes at most 64 bits, so a long run of ones goes out in pieces.
    while (q > 0) {
        const int nbits = q <= 64 ? static_cast<int>(q) : 64;
        writer.Write(~uint64_t{0}, nbits);
        q -= nbits;
    }
    writer.Write(0, 1);
    // Write uses just the low P bits of x, which are the remainder.
    writer.Write(x, P);
}

// Reverses GolombRiceEncode: 110101 with P = 3 gives q = 2 and r = 5, so (2 << 3) + 5 = 21. The
// end of the value is known only by decoding it.
template <typename Stream>
uint64_t GolombRiceDecode(BitReader<Stream>& reader, uint8_t P)
{
    uint64_t q = 0;
    while (reader.Read(1) == 1) ++q;
    const uint64_t r = reader.Read(P);
    return (P < 64 ? q << P : 0) + r;
}

// Scales a 64-bit hash to 0..n-1 without a division: x = 2^63 with n = 1000 gives 500. The 128-bit
// product keeps the multiplication from overflowing. A larger x never gives a smaller result, so
// sorted hashes stay sorted.
uint64_t MapIntoRange(uint64_t x, uint64_t n)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
}

} // namespace

// The single zero byte is the encoded count of an empty set, so a query reads N = 0 and finds
// nothing.
GCSFilter::GCSFilter(const GCSParams& params) : m_params(params), m_N(0), m_F(0), m_encoded{0} {}

GCSFilter::GCSFilter(const GCSParams& params, std::vector<unsigned char> encoded_filter)
    : m_params(params), m_encoded(std::move(encoded_filter))
{
    VectorReader stream(STREAM_TYPE_NETWORK, 0, m_encoded, 0);
    // At most 0x02000000: ReadCompactSize refuses larger counts.
    m_N = static_cast<uint32_t>(ReadCompactSize(stream));
    // Queries must be scaled with the same range as the encoded values, so it is rebuilt from the
    // count in the data.
    m_F = static_cast<uint64_t>(m_N) * static_cast<uint64_t>(m_params.m_M);

    // Decode every value so that a truncated or padded encoding is refused here.
    BitReader<VectorReader> reader(stream);
    for (uint64_t i = 0; i < m_N; ++i) GolombRiceDecode(reader, m_params.m_P);
    if (!stream.empty()) throw std::ios_base::failure("encoded_filter contains excess data");
}

// The set holds no duplicates, so N is the number of distinct elements. Sorting the raw hashes is
// enough, because MapIntoRange keeps their order.
GCSFilter::GCSFilter(const GCSParams& params, const FilterElementSet& elements) : m_params(params)
{
    std::vector<uint64_t> hashes;
    hashes.reserve(elements.size());
    for (const std::vector<unsigned char>& element : elements) hashes.push_back(SipHash(element.data(), element.size()));
    std::sort(hashes.begin(), hashes.end());
    Encode(hashes);
}

// The hashes must be ascending, made with the keys in params, and hold one entry per distinct
// element. Out of order, the unsigned differences in Encode would wrap.
GCSFilter::GCSFilter(const GCSParams& params, FromSortedSipHashes, const std::vector<uint64_t>& sorted_siphashes) : m_params(params)
{
    Encode(sorted_siphashes);
}

void GCSFilter::Encode(const std::vector<uint64_t>& sorted_siphashes)
{
    const size_t N = sorted_siphashes.size();
    m_N = static_cast<uint32_t>(N);
    // Catches a size cut off by the narrowing to 32 bits.
    if (m_N != N) throw std::invalid_argument("N must be <2^32");
    m_F = static_cast<uint64_t>(m_N) * static_cast<uint64_t>(m_params.m_M);

    m_encoded.clear();
    CVectorWriter stream(STREAM_TYPE_NETWORK, 0, m_encoded, 0);
    WriteCompactSize(stream, m_N);
    // An empty set is encoded as its count alone.
    if (N == 0) return;

    // About P + 2 bits per value.
    m_encoded.reserve(m_encoded.size() + (N * (m_params.m_P + 2)) / 8 + 8);
    BitWriter writer(m_encoded);
    uint64_t last_value = 0;
    for (const uint64_t hash : sorted_siphashes) {
        const uint64_t value = MapIntoRange(hash, m_F);
        // Values 5, 9 and 20 are stored as 5, 4 and 11. Two elements that map to the same value
        // give a difference of 0 and both stay, as N counts them.
        GolombRiceEncode(writer, m_params.m_P, value - last_value);
        last_value = value;
    }
    writer.Flush();
}

uint64_t GCSFilter::SipHash(const unsigned char* data, size_t size) const
{
    return CSipHasher(m_params.m_siphash_k0, m_params.m_siphash_k1).Write(data, size).Finish();
}

uint64_t GCSFilter::MapElementToRange(const std::vector<unsigned char>& element) const
{
    return MapIntoRange(SipHash(element.data(), element.size()), m_F);
}

// MatchInternal needs its queries ascending and in the range of this filter, which this provides.
std::vector<uint64_t> GCSFilter::SortedElementHashes(const FilterElementSet& elements) const
{
    std::vector<uint64_t> hashed;
    hashed.reserve(elements.size());
    for (const std::vector<unsigned char>& element : elements) hashed.push_back(MapElementToRange(element));
    std::sort(hashed.begin(), hashed.end());
    return hashed;
}

// Walks filter values and queries together in one pass, both ascending. With values 5, 9, 20 and
// queries 7, 20, query 7 is passed over at 9 and 20 matches. Decoding stops at the first match or
// when the queries run out, so no queries means false.
bool GCSFilter::MatchInternal(const uint64_t* element_hashes, size_t size) const
{
    VectorReader stream(STREAM_TYPE_NETWORK, 0, m_encoded, 0);
    const uint64_t N = ReadCompactSize(stream);
    BitReader<VectorReader> reader(stream);

    uint64_t value = 0;
    size_t hashes_index = 0;
    for (uint64_t i = 0; i < N; ++i) {
        value += GolombRiceDecode(reader, m_params.m_P);
        while (true) {
            if (hashes_index == size) return false;
            if (element_hashes[hashes_index] == value) return true;
            if (element_hashes[hashes_index] > value) break;
            ++hashes_index;
        }
    }
    return false;
}

bool GCSFilter::MatchElement(const std::vector<unsigned char>& element) const
{
    const uint64_t query = MapElementToRange(element);
    return MatchInternal(&query, 1);
}

bool GCSFilter::MatchAnyElement(const FilterElementSet& elements) const
{
    const std::vector<uint64_t> queries = SortedElementHashes(elements);
    return MatchInternal(queries.data(), queries.size());
}

const std::map<BlockFilterType, std::string> BLOCK_FILTER_TYPE_NAMES{
    {BlockFilterType::BASIC, "basic"},
};

const std::string& BlockFilterTypeToName(BlockFilterType filter_type)
{
    static const std::string unknown;
    const auto it = BLOCK_FILTER_TYPE_NAMES.find(filter_type);
    return it != BLOCK_FILTER_TYPE_NAMES.end() ? it->second : unknown;
}

// filter_type is written only when the name is found.
bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type)
{
    for (const auto& [type, type_name] : BLOCK_FILTER_TYPE_NAMES) {
        if (type_name == name) {
            filter_type = type;
            return true;
        }
    }
    return false;
}

// Built on the first call from the name table, so a type added there appears here too; the
// returned reference stays valid afterwards.
const std::set<BlockFilterType>& KnownBlockFilterTypes()
{
    static const std::set<BlockFilterType> types = [] {
        std::set<BlockFilterType> out;
        for (const auto& entry : BLOCK_FILTER_TYPE_NAMES) out.insert(entry.first);
        return out;
    }();
    return types;
}

const std::string& BlockFilterTypeListText()
{
    static const std::string text = [] {
        std::string out;
        for (const auto& entry : BLOCK_FILTER_TYPE_NAMES) {
            if (!out.empty()) out += ", ";
            out += entry.second;
        }
        return out;
    }();
    return text;
}

namespace {

/** An element of a filter in place: a script of the block or of its undo data. */
struct ElementRef {
    // Points into a script owned by the block or undo data, which must stay alive and unchanged
    // while the reference is used.
    const unsigned char* data;
    size_t size;

    bool operator<(const ElementRef& other) const
    {
        // Compares the common length first; if that is equal, the shorter script sorts first. This
        // agrees with operator==, so equal scripts end up adjacent for std::unique.
        const int cmp = std::memcmp(data, other.data, std::min(size, other.size));
        return cmp != 0 ? cmp < 0 : size < other.size;
    }
    bool operator==(const ElementRef& other) const { return size == other.size && std::memcmp(data, other.data, size) == 0; }
};

/**
 * The SipHash values of the distinct elements, ascending. Sorted by value
 * alone; a run of equal values (the same script more than once, or rarely two
 * scripts that collide) keeps one value per distinct script.
 */
std::vector<uint64_t> DistinctSortedHashes(std::vector<std::pair<uint64_t, uint32_t>>& hashed, const std::vector<ElementRef>& elements)
{
    std::sort(hashed.begin(), hashed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint64_t> out;
    out.reserve(hashed.size());
    std::vector<ElementRef> run;
    for (size_t i = 0; i < hashed.size();) {
        size_t end = i + 1;
        while (end < hashed.size() && hashed[end].first == hashed[i].first) ++end;
        size_t distinct = 1;
        // Scripts are compared only when hashes are equal. For hashes 4, 9, 9, 9 of scripts A, B,
        // B, C the run of nines has two distinct scripts, so the result is 4, 9, 9.
        if (end - i > 1) {
            run.clear();
            for (size_t j = i; j < end; ++j) run.push_back(elements[hashed[j].second]);
            std::sort(run.begin(), run.end());
            distinct = std::unique(run.begin(), run.end()) - run.begin();
        }
        out.insert(out.end(), distinct, hashed[i].first);
        i = end;
    }
    return out;
}

} // namespace

// Wraps an already encoded filter. Type and block hash are set first because DeriveParams reads
// them; the GCSFilter constructor then throws if the data doesn't decode exactly.
BlockFilter::BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter)
    : m_filter_type(filter_type), m_block_hash(block_hash)
{
    GCSParams params;
    if (!DeriveParams(params)) throw std::invalid_argument("unknown filter_type");
    m_filter = GCSFilter(params, std::move(filter));
}

BlockFilter::BlockFilter(BlockFilterType filter_type, const CBlock& block, const BlockUndoData& block_undo)
    : m_filter_type(filter_type), m_block_hash(block.GetHash())
{
    GCSParams params;
    if (!DeriveParams(params)) throw std::invalid_argument("unknown filter_type");

    // The elements stay where they are, each hashed once; duplicates are dropped after sorting by
    // value, which gives the same set as collecting them in a FilterElementSet.
    const GCSFilter hasher(params);
    // An upper bound, as skipped scripts are counted too; it serves to reserve memory.
    size_t count = 0;
    for (const CTransactionRef& tx : block.vtx) count += tx->vout.size();
    for (const CTxUndo& tx_undo : block_undo.tx_undos) count += tx_undo.vprevout.size();
    std::vector<ElementRef> elements;
    std::vector<std::pair<uint64_t, uint32_t>> hashed;
    elements.reserve(count);
    hashed.reserve(count);
    auto add = [&](const CScript& script) {
        // The index is taken before the push below, so it names the element about to be added.
        hashed.emplace_back(hasher.SipHash(script.data(), script.size()), static_cast<uint32_t>(elements.size()));
        elements.push_back({script.data(), script.size()});
    };
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& txout : tx->vout) {
            const CScript& script = txout.scriptPubKey;
            // The test for empty must come first, since script[0] needs a byte to read.
            if (script.empty() || script[0] == OP_RETURN) continue;
            add(script);
        }
    }
    for (const CTxUndo& tx_undo : block_undo.tx_undos) {
        for (const Coin& prevout : tx_undo.vprevout) {
            // Scripts of spent outputs are added too, so the filter also matches a block that
            // spends from a script. OP_RETURN needs no test here, as such outputs can't be spent.
            if (prevout.out.scriptPubKey.empty()) continue;
            add(prevout.out.scriptPubKey);
        }
    }
    const std::vector<uint64_t> hashes = DistinctSortedHashes(hashed, elements);
    m_filter = GCSFilter(params, GCSFilter::FromSortedSipHashes{}, hashes);
}

// The keys are the first 16 bytes of the block hash, so a script hashes differently in each block
// and queries must be hashed anew for each filter. Returns false, with params untouched, for a
// type that has no parameters.
bool BlockFilter::DeriveParams(GCSParams& params) const
{
    switch (m_filter_type) {
    case BlockFilterType::BASIC:
        params.m_siphash_k0 = ReadLE64(m_block_hash.begin());
        params.m_siphash_k1 = ReadLE64(m_block_hash.begin() + 8);
        params.m_P = BASIC_FILTER_P;
        params.m_M = BASIC_FILTER_M;
        return true;
    case BlockFilterType::INVALID:
        return false;
    }
    return false;
}

uint256 BlockFilter::ComputeFilterHash() const
{
    return Hash(GetEncodedFilter());
}

// Hashes the filter hash followed by the previous header, in that order. Each header thus commits
// to its own filter and, through prev_header, to the ones before it.
uint256 BlockFilter::ComputeFilterHeader(const uint256& prev_header) const
{
    const uint256 filter_hash = ComputeFilterHash();
    uint256 result;
    CHash256().Write({filter_hash.begin(), filter_hash.size()}).Write({prev_header.begin(), prev_header.size()}).Finalize(result);
    return result;
}
