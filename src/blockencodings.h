// Compact blocks: the "cmpctblock", "getblocktxn" and "blocktxn" records,
// short transaction ids, and the reconstruction of a block from a compact
// block, the mempool and a ring of extra transactions.
#ifndef VORN_BLOCKENCODINGS_H
#define VORN_BLOCKENCODINGS_H

#include <consensus/validation.h>
#include <primitives/block.h>
#include <serialize.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class CTxMemPool;
namespace Consensus {
struct Params;
}

/** Most short ids plus prefilled transactions in a compact block that is taken on. */
static constexpr size_t MAX_CMPCT_SLOTS = 100000;
/** Message version of compact-block size and key computations. */
static constexpr int CMPCT_MSG_VERSION = 70017;

/** A transaction reference serialized through the stream (read: made from the stream). */
struct TransactionRefFormatter {
    template <typename Stream>
    void Ser(Stream& s, const CTransactionRef& tx) { s << *tx; }
    template <typename Stream>
    void Unser(Stream& s, CTransactionRef& tx) { tx = MakeTransactionFromStream(s); }
};

/** Strictly increasing 16-bit positions, each sent as the distance to the previous one minus one. */
struct DifferentialIndexes {
    template <typename Stream>
    static void Ser(Stream& s, const std::vector<uint16_t>& v)
    {
        WriteCompactSize(s, v.size());
        int32_t prev = -1;
        for (uint16_t idx : v) {
            if (int32_t(idx) <= prev) throw std::ios_base::failure("differential value overflow");
            WriteCompactSize(s, uint64_t(int32_t(idx) - prev - 1));
            prev = idx;
        }
    }
    template <typename Stream>
    static void Unser(Stream& s, std::vector<uint16_t>& v)
    {
        const uint64_t count = ReadCompactSize(s);
        uint64_t prev_plus_one = 0;
        UnserializeElementsChunked(v, count, [&](uint16_t& out) {
            const uint64_t delta = ReadCompactSize(s);
            const uint64_t pos = prev_plus_one + delta;
            if (pos < delta || pos > 0xffff) throw std::ios_base::failure("differential value overflow");
            out = uint16_t(pos);
            prev_plus_one = pos + 1;
        });
    }
};

struct BlockTxnRequest {
    uint256 blockhash;
    std::vector<uint16_t> indexes;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << blockhash;
        DifferentialIndexes::Ser(s, indexes);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> blockhash;
        DifferentialIndexes::Unser(s, indexes);
    }
};

struct BlockTxnResponse {
    uint256 blockhash;
    std::vector<CTransactionRef> txn;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << blockhash;
        WriteCompactSize(s, txn.size());
        for (const CTransactionRef& tx : txn) s << *tx;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> blockhash;
        UnserializeElementsChunked(txn, ReadCompactSize(s), [&](CTransactionRef& tx) { tx = MakeTransactionFromStream(s); });
    }
};

/** A transaction sent in full; index is differential inside a compact block. */
struct PrefilledTx {
    uint16_t index{0};
    CTransactionRef tx;
};

enum class ReconstructionResult {
    OK = 0,
    INVALID = 1,
    FAILED = 2,
    CHECK_FAILED = 3,
};

class CBlockHeaderAndShortTxIDs
{
public:
    uint64_t m_short_id_k0{0};
    uint64_t m_short_id_k1{0};
    uint64_t m_nonce{0};
    std::vector<uint64_t> m_short_ids;
    std::vector<PrefilledTx> m_prefilled;
    CBlockHeader m_header;
    mw::Block::CPtr m_mweb_block;

    static constexpr int SHORTTXIDS_LENGTH = 6;

    CBlockHeaderAndShortTxIDs() { m_header.SetNull(); }
    /** The compact form of a full block (with at least its coinbase). */
    CBlockHeaderAndShortTxIDs(const CBlock& block, bool by_witness_id);
    /** As above with a given nonce (tests and fixed encodings). */
    CBlockHeaderAndShortTxIDs(const CBlock& block, bool by_witness_id, uint64_t nonce);

    void DeriveShortIdKeys();
    uint64_t ShortIdOf(const uint256& hash) const;
    size_t SlotCount() const { return m_short_ids.size() + m_prefilled.size(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_header << m_nonce;
        WriteCompactSize(s, m_short_ids.size());
        for (uint64_t id : m_short_ids) {
            CustomUintFormatter<SHORTTXIDS_LENGTH>().Ser(s, id);
        }
        WriteCompactSize(s, m_prefilled.size());
        for (const PrefilledTx& p : m_prefilled) {
            WriteCompactSize(s, p.index);
            s << *p.tx;
        }
        if (!(s.GetVersion() & SERIALIZE_WITHOUT_MWEB)) {
            if (m_mweb_block) {
                s << uint8_t(1);
                m_mweb_block->Serialize(s);
            } else {
                s << uint8_t(0);
            }
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_header >> m_nonce;
        UnserializeElementsChunked(m_short_ids, ReadCompactSize(s), [&](uint64_t& id) {
            CustomUintFormatter<SHORTTXIDS_LENGTH>().Unser(s, id);
        });
        UnserializeElementsChunked(m_prefilled, ReadCompactSize(s), [&](PrefilledTx& p) {
            CompactSizeFormatter<true>().Unser(s, p.index);
            p.tx = MakeTransactionFromStream(s);
        });
        m_mweb_block.reset();
        if (!(s.GetVersion() & SERIALIZE_WITHOUT_MWEB)) {
            uint8_t flag = 0;
            s >> flag;
            if (flag == 1) m_mweb_block = mw::ReadMwebBlock(s);
        }
        if (SlotCount() > 0xffff) throw std::ios_base::failure("indexes overflowed 16 bits");
        DeriveShortIdKeys();
    }
};

/** The extra transactions offered to reconstruction: (witness id, transaction). */
using ExtraTxns = std::vector<std::pair<uint256, CTransactionRef>>;

class PartiallyDownloadedBlock
{
public:
    using CheckBlockFn = std::function<bool(const CBlock&, BlockValidationState&, const Consensus::Params&, bool, bool)>;

    std::vector<CTransactionRef> txn_available;
    size_t m_prefilled_count{0};
    size_t m_mempool_count{0};
    size_t m_extra_count{0};
    CTxMemPool* m_pool;
    CBlockHeader m_header;
    mw::Block::CPtr m_mweb_block;
    CheckBlockFn m_check_block;

    explicit PartiallyDownloadedBlock(CTxMemPool* pool, mw::Block::CPtr mweb_block = nullptr)
        : m_pool(pool), m_mweb_block(std::move(mweb_block))
    {
        m_header.SetNull();
    }

    ReconstructionResult Prepare(const CBlockHeaderAndShortTxIDs& cmpctblock, const ExtraTxns& extra_txn);
    bool IsTxAvailable(size_t index) const;
    ReconstructionResult Assemble(CBlock& block, const std::vector<CTransactionRef>& missing);
};

#endif // VORN_BLOCKENCODINGS_H
