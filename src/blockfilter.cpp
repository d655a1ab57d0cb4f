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
#include <ios>
#include <stdexcept>

namespace {

/** Appends bits to a byte vector, filling each byte from its most significant bit down. */
class BitWriter
{
public:
    explicit BitWriter(std::vector<unsigned char>& out) : m_out(out) {}

    /** The low nbits of data, most significant first. */
    void Write(uint64_t data, int nbits)
    {
        if (nbits < 0 || nbits > 64) throw std::out_of_range("nbits must be between 0 and 64");
        while (nbits > 0) {
            const int bits = std::min(8 - m_offset, nbits);
            m_buffer |= static_cast<uint8_t>((data << (64 - nbits)) >> (64 - 8 + m_offset));
            m_offset += bits;
            nbits -= bits;
            if (m_offset == 8) Flush();
        }
    }

    /** Appends a started byte, its unused low bits zero. */
    void Flush()
    {
        if (m_offset == 0) return;
        m_out.push_back(m_buffer);
        m_buffer = 0;
        m_offset = 0;
    }

private:
    std::vector<unsigned char>& m_out;
    uint8_t m_buffer{0};
    //! Bits of m_buffer in use.
    int m_offset{0};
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

void GolombRiceEncode(BitWriter& writer, uint8_t P, uint64_t x)
{
    // Quotient in unary: that many 1 bits, then a 0.
    uint64_t q = x >> P;
    while (q > 0) {
        const int nbits = q <= 64 ? static_cast<int>(q) : 64;
        writer.Write(~uint64_t{0}, nbits);
        q -= nbits;
    }
    writer.Write(0, 1);
    writer.Write(x, P);
}

template <typename Stream>
uint64_t GolombRiceDecode(BitReader<Stream>& reader, uint8_t P)
{
    uint64_t q = 0;
    while (reader.Read(1) == 1) ++q;
    const uint64_t r = reader.Read(P);
    return (q << P) + r;
}

uint64_t MapIntoRange(uint64_t x, uint64_t n)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
}

} // namespace

GCSFilter::GCSFilter(const GCSParams& params) : m_params(params), m_N(0), m_F(0), m_encoded{0} {}

GCSFilter::GCSFilter(const GCSParams& params, std::vector<unsigned char> encoded_filter)
    : m_params(params), m_encoded(std::move(encoded_filter))
{
    VectorReader stream(STREAM_TYPE_NETWORK, 0, m_encoded, 0);
    // At most 0x02000000: ReadCompactSize refuses larger counts.
    m_N = static_cast<uint32_t>(ReadCompactSize(stream));
    m_F = static_cast<uint64_t>(m_N) * static_cast<uint64_t>(m_params.m_M);

    // Decode every value so that a truncated or padded encoding is refused here.
    BitReader<VectorReader> reader(stream);
    for (uint64_t i = 0; i < m_N; ++i) GolombRiceDecode(reader, m_params.m_P);
    if (!stream.empty()) throw std::ios_base::failure("encoded_filter contains excess data");
}

GCSFilter::GCSFilter(const GCSParams& params, const FilterElementSet& elements) : m_params(params)
{
    const size_t N = elements.size();
    m_N = static_cast<uint32_t>(N);
    if (m_N != N) throw std::invalid_argument("N must be <2^32");
    m_F = static_cast<uint64_t>(m_N) * static_cast<uint64_t>(m_params.m_M);

    CVectorWriter stream(STREAM_TYPE_NETWORK, 0, m_encoded, 0);
    WriteCompactSize(stream, m_N);
    if (elements.empty()) return;

    BitWriter writer(m_encoded);
    uint64_t last_value = 0;
    for (const uint64_t value : SortedElementHashes(elements)) {
        GolombRiceEncode(writer, m_params.m_P, value - last_value);
        last_value = value;
    }
    writer.Flush();
}

uint64_t GCSFilter::MapElementToRange(const std::vector<unsigned char>& element) const
{
    const uint64_t hash = CSipHasher(m_params.m_siphash_k0, m_params.m_siphash_k1).Write(element.data(), element.size()).Finish();
    return MapIntoRange(hash, m_F);
}

std::vector<uint64_t> GCSFilter::SortedElementHashes(const FilterElementSet& elements) const
{
    std::vector<uint64_t> hashed;
    hashed.reserve(elements.size());
    for (const std::vector<unsigned char>& element : elements) hashed.push_back(MapElementToRange(element));
    std::sort(hashed.begin(), hashed.end());
    return hashed;
}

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

FilterElementSet BasicFilterElements(const CBlock& block, const BlockUndoData& block_undo)
{
    FilterElementSet elements;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& txout : tx->vout) {
            const CScript& script = txout.scriptPubKey;
            if (script.empty() || script[0] == OP_RETURN) continue;
            elements.emplace(script.begin(), script.end());
        }
    }
    for (const CTxUndo& tx_undo : block_undo.tx_undos) {
        for (const Coin& prevout : tx_undo.vprevout) {
            const CScript& script = prevout.out.scriptPubKey;
            if (script.empty()) continue;
            elements.emplace(script.begin(), script.end());
        }
    }
    return elements;
}

} // namespace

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
    m_filter = GCSFilter(params, BasicFilterElements(block, block_undo));
}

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

uint256 BlockFilter::ComputeFilterHeader(const uint256& prev_header) const
{
    const uint256 filter_hash = ComputeFilterHash();
    uint256 result;
    CHash256().Write({filter_hash.begin(), filter_hash.size()}).Write({prev_header.begin(), prev_header.size()}).Finalize(result);
    return result;
}
