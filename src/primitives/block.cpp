#include <primitives/block.h>

#include <crypto/scrypt.h>
#include <hash.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>

#include <atomic>

namespace {
// Protocol version of the header hash stream; the header bytes do not depend on it.
constexpr int HEADER_STREAM_VERSION = 70017;
std::atomic<uint64_t> g_scrypt_hashes_computed{0};
} // namespace

uint64_t ScryptHashesComputed() { return g_scrypt_hashes_computed.load(std::memory_order_relaxed); }

uint256 CBlockHeader::GetHash() const
{
    CHashWriter ss(STREAM_TYPE_HASH, HEADER_STREAM_VERSION);
    ss << *this;
    return ss.GetHash();
}

uint256 CBlockHeader::ComputeScryptHash() const
{
    // The same header is often checked twice in a row (header, then block; read, then connect):
    // each thread keeps its last header and hash, so the second check reuses the hash.
    struct LastHash {
        std::vector<unsigned char> header;
        uint256 hash;
    };
    thread_local LastHash last;
    std::vector<unsigned char> bytes;
    bytes.reserve(80);
    CVectorWriter writer(STREAM_TYPE_NETWORK, HEADER_STREAM_VERSION, bytes, 0);
    writer << *this;
    if (bytes == last.header) return last.hash;
    uint256 result;
    ScryptHeaderHash(bytes.data(), result.begin());
    g_scrypt_hashes_computed.fetch_add(1, std::memory_order_relaxed);
    last.header = std::move(bytes);
    last.hash = result;
    return result;
}

CTransactionRef CBlock::GetHogEx() const noexcept
{
    if (vtx.size() >= 2 && vtx.back()->IsHogExTransaction()) {
        Assert(!vtx.back()->vout.empty());
        return vtx.back();
    }
    return nullptr;
}

std::string CBlock::ToDebugString() const
{
    std::string s = strprintf("CBlock(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u)\n",
                              GetHash().ToText(), nVersion, hashPrevBlock.ToText(), hashMerkleRoot.ToText(),
                              nTime, nBits, nNonce, vtx.size());
    for (const auto& tx : vtx) {
        s += "  " + tx->ToDebugString() + "\n";
    }
    return s;
}
