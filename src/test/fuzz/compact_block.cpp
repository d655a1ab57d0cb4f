// Compact-block reconstruction: a compact block (read from bytes, made from a
// block of known transactions, or put together from arbitrary short ids and
// prefilled positions) is prepared against a small mempool and a ring of
// extra transactions, then completed with the missing transactions a peer
// sends. A block described honestly must come back exactly; whatever is
// assembled must have every prefilled transaction at its position and pass
// the block check it was assembled under.
#include <test/fuzz/fuzz.h>

#include <blockchecks.h>
#include <blockencodings.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/util/mempool.h>
#include <txmempool.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <ios>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

using mempool_test::ChainOutpoint;
using mempool_test::EntryMaker;
using mempool_test::MakeTx;

/** A spend of its own outpoint; with a witness its witness id differs from its id. */
CTransactionRef Spend(uint32_t n, bool witness)
{
    CMutableTransaction mtx(*MakeTx({ChainOutpoint(n)}, {CAmount(1000 + n)}));
    if (witness) mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(3, uint8_t(n)));
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef Coinbase(uint32_t tag)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(), CScript() << OP_1 << int64_t(tag), uint32_t{CTxIn::SEQUENCE_FINAL});
    mtx.vout.emplace_back(50 * COIN, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

/** The mempool (six transactions, two with witnesses) and four transactions it does not hold. */
struct Pool {
    CTxMemPool mempool;
    std::vector<CTransactionRef> in_pool;
    std::vector<CTransactionRef> off_pool;

    Pool()
    {
        for (uint32_t i = 0; i < 6; ++i) in_pool.push_back(Spend(i, i % 3 == 2));
        for (uint32_t i = 6; i < 10; ++i) off_pool.push_back(Spend(i, i % 2 == 0));
        LOCK(mempool.m_pool_mutex);
        for (const CTransactionRef& tx : in_pool) mempool.AddEntryWithAncestors(EntryMaker()(tx));
    }
    CTransactionRef Known(size_t i) const
    {
        i %= in_pool.size() + off_pool.size();
        return i < in_pool.size() ? in_pool[i] : off_pool[i - in_pool.size()];
    }
    size_t KnownCount() const { return in_pool.size() + off_pool.size(); }
};

Pool& ThePool()
{
    static Pool* pool = [] {
        SelectChainParams(CBaseChainParams::REGTEST);
        return new Pool();
    }();
    return *pool;
}

CTransactionRef ConsumeTx(FuzzedDataProvider& provider, const Pool& pool)
{
    if (provider.ConsumeBool()) return pool.Known(provider.ConsumeIntegral<uint8_t>());
    const std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 300));
    CDataStream s(Span<const uint8_t>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    try {
        return MakeTransactionFromStream(s);
    } catch (const std::ios_base::failure&) {
        return Coinbase(uint32_t(bytes.size()));
    }
}

CBlockHeader ConsumeHeader(FuzzedDataProvider& provider)
{
    CBlockHeader header;
    header.nVersion = provider.ConsumeIntegral<int32_t>();
    header.hashPrevBlock = uint256::ONE;
    header.nTime = provider.ConsumeIntegral<uint32_t>();
    header.nBits = 0x207fffff;
    header.nNonce = provider.ConsumeIntegral<uint32_t>();
    return header;
}

bool CheckWithoutPow(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensus, bool, bool)
{
    return CheckBlock(block, state, consensus, false, true);
}

/** Serializes, reads back and serializes again: both writes are the same. */
void CheckRecordRoundTrip(const CBlockHeaderAndShortTxIDs& cmpct, int version)
{
    CDataStream first(STREAM_TYPE_NETWORK, version);
    first << cmpct;
    const std::string written = first.str();
    CBlockHeaderAndShortTxIDs again;
    first >> again;
    FUZZ_ASSERT(first.empty());
    CDataStream second(STREAM_TYPE_NETWORK, version);
    second << again;
    FUZZ_ASSERT(second.str() == written);
    FUZZ_ASSERT(again.m_short_id_k0 == cmpct.m_short_id_k0 && again.m_short_id_k1 == cmpct.m_short_id_k1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pool& pool = ThePool();
    FuzzedDataProvider provider(data, size);
    const int mode = provider.ConsumeIntegralInRange<int>(0, 2);

    CBlockHeaderAndShortTxIDs cmpct;
    std::optional<CBlock> honest; // the block the compact block describes truthfully (mode 1)
    if (mode == 0) {
        // A record as a peer sends it.
        const int version = PROTOCOL_VERSION | (provider.ConsumeBool() ? SERIALIZE_WITHOUT_MWEB : 0);
        const std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 1 << 14));
        CDataStream s(Span<const uint8_t>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, version);
        try {
            s >> cmpct;
        } catch (const std::ios_base::failure&) {
            return 0;
        }
        CheckRecordRoundTrip(cmpct, version);
    } else if (mode == 1) {
        // A block of known, distinct transactions; some prefilled, the rest as witness short ids.
        CBlock block(ConsumeHeader(provider));
        block.vtx.push_back(Coinbase(provider.ConsumeIntegral<uint16_t>()));
        std::set<size_t> used;
        const size_t count = provider.ConsumeIntegralInRange<size_t>(0, pool.KnownCount());
        for (size_t i = 0; i < count; ++i) {
            const size_t k = provider.ConsumeIntegralInRange<size_t>(0, pool.KnownCount() - 1);
            if (used.insert(k).second) block.vtx.push_back(pool.Known(k));
        }
        block.hashMerkleRoot = TxMerkleRootOfBlock(block);
        cmpct = CBlockHeaderAndShortTxIDs(block, true, provider.ConsumeIntegral<uint64_t>());
        // Move a few more transactions to the prefilled list.
        std::vector<bool> prefill(block.vtx.size(), false);
        prefill[0] = true;
        for (size_t i = 1; i < block.vtx.size(); ++i) prefill[i] = provider.ConsumeIntegralInRange<int>(0, 3) == 0;
        cmpct.m_short_ids.clear();
        cmpct.m_prefilled.clear();
        uint16_t last = 0;
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            if (prefill[i]) {
                cmpct.m_prefilled.push_back(PrefilledTx{uint16_t(cmpct.m_prefilled.empty() ? i : i - last - 1), block.vtx[i]});
                last = uint16_t(i);
            } else {
                cmpct.m_short_ids.push_back(cmpct.ShortIdOf(block.vtx[i]->GetWitnessTxid()));
            }
        }
        CheckRecordRoundTrip(cmpct, PROTOCOL_VERSION);
        honest = std::move(block);
    } else {
        // Arbitrary short ids (or those of known transactions) and prefilled positions.
        cmpct.m_header = ConsumeHeader(provider);
        cmpct.m_header.hashMerkleRoot = uint256::ONE;
        cmpct.m_nonce = provider.ConsumeIntegral<uint64_t>();
        cmpct.DeriveShortIdKeys();
        const size_t ids = provider.ConsumeIntegralInRange<size_t>(0, 40);
        for (size_t i = 0; i < ids; ++i) {
            if (provider.ConsumeBool()) {
                cmpct.m_short_ids.push_back(cmpct.ShortIdOf(pool.Known(provider.ConsumeIntegral<uint8_t>())->GetWitnessTxid()));
            } else {
                cmpct.m_short_ids.push_back(provider.ConsumeIntegralInRange<uint64_t>(0, 0xffffffffffffULL));
            }
        }
        const size_t prefilled = provider.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t i = 0; i < prefilled; ++i) {
            cmpct.m_prefilled.push_back(PrefilledTx{provider.ConsumeIntegral<uint16_t>(), ConsumeTx(provider, pool)});
        }
    }

    // The ring of extra transactions; outside the honest case a key may name another transaction.
    ExtraTxns extras;
    const size_t extra_count = provider.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t i = 0; i < extra_count; ++i) {
        if (provider.ConsumeIntegralInRange<int>(0, 7) == 0) {
            extras.emplace_back(uint256(), nullptr);
            continue;
        }
        const CTransactionRef tx = pool.Known(provider.ConsumeIntegral<uint8_t>());
        const uint256 key = honest || provider.ConsumeBool() ? tx->GetWitnessTxid() : pool.Known(provider.ConsumeIntegral<uint8_t>())->GetWitnessTxid();
        extras.emplace_back(key, tx);
    }

    const bool use_pool = honest || provider.ConsumeBool();
    PartiallyDownloadedBlock partial(use_pool ? &pool.mempool : nullptr);
    partial.m_check_block = CheckWithoutPow;
    const ReconstructionResult prepared = partial.Prepare(cmpct, extras);
    if (prepared != ReconstructionResult::OK) {
        // Only a short-id collision refuses an honest description (the ids are 48 bits: never here).
        FUZZ_ASSERT(!honest);
        return 0;
    }
    FUZZ_ASSERT(partial.txn_available.size() == cmpct.SlotCount());
    size_t available = 0;
    std::vector<size_t> missing_slots;
    for (size_t i = 0; i < cmpct.SlotCount(); ++i) {
        if (partial.IsTxAvailable(i)) {
            ++available;
        } else {
            missing_slots.push_back(i);
        }
    }
    FUZZ_ASSERT(available == cmpct.m_prefilled.size() + partial.m_mempool_count);
    FUZZ_ASSERT(partial.m_extra_count <= partial.m_mempool_count && partial.m_mempool_count <= cmpct.m_short_ids.size());

    // The peer's answer: the right transactions in the honest case unless told otherwise, else anything.
    std::vector<CTransactionRef> missing;
    const bool truthful = honest && provider.ConsumeBool();
    if (truthful) {
        for (size_t i : missing_slots) missing.push_back(honest->vtx[i]);
    } else {
        size_t n = missing_slots.size();
        if (provider.ConsumeIntegralInRange<int>(0, 3) == 0) n = provider.ConsumeIntegralInRange<size_t>(0, n + 2);
        for (size_t i = 0; i < n; ++i) missing.push_back(ConsumeTx(provider, pool));
    }
    CBlock block;
    const ReconstructionResult assembled = partial.Assemble(block, missing);
    if (truthful) {
        FUZZ_ASSERT(assembled == ReconstructionResult::OK);
        FUZZ_ASSERT(block.GetHash() == honest->GetHash());
        FUZZ_ASSERT(block.vtx.size() == honest->vtx.size());
        for (size_t i = 0; i < block.vtx.size(); ++i) FUZZ_ASSERT(block.vtx[i]->GetWitnessTxid() == honest->vtx[i]->GetWitnessTxid());
    }
    if (assembled == ReconstructionResult::OK) {
        FUZZ_ASSERT(block.GetHash() == cmpct.m_header.GetHash());
        FUZZ_ASSERT(block.vtx.size() == cmpct.SlotCount());
        size_t pos = 0;
        for (size_t i = 0; i < cmpct.m_prefilled.size(); ++i) {
            pos = i == 0 ? cmpct.m_prefilled[0].index : pos + cmpct.m_prefilled[i].index + 1;
            FUZZ_ASSERT(block.vtx[pos] == cmpct.m_prefilled[i].tx);
        }
        BlockValidationState state;
        FUZZ_ASSERT(CheckBlock(block, state, Params().GetConsensus(), false, true));
    }
    return 0;
}
