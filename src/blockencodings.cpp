/*
 * Turns a full block into a header plus short transaction ids, and rebuilds a block from that
 * form. The sender puts the coinbase and, with an extension block, the last transaction in full,
 * and replaces the others by 48-bit keyed hashes. The receiver calls Prepare once to lay out one
 * slot per transaction and fill slots from the pool and the extra list, asks IsTxAvailable which
 * slots are still empty, then passes the missing transactions to Assemble in slot order. A
 * non-null m_header marks an object between Prepare and Assemble.
 */
#include <blockencodings.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <crypto/sha256.h>
#include <crypto/siphash.h>
#include <logging.h>
#include <random.h>
#include <streams.h>
#include <txmempool.h>

#include <unordered_map>

CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, bool by_witness_id)
    : CBlockHeaderAndShortTxIDs(block, by_witness_id, FastRandomContext().randrange(std::numeric_limits<uint64_t>::max()))
{
}

// Header and nonce must be set before DeriveShortIdKeys runs, and the keys before the first
// ShortIdOf call.
CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, bool by_witness_id, uint64_t nonce)
    : m_nonce(nonce), m_header(block.GetBlockHeader()), m_mweb_block(block.mweb_extension)
{
    Assert(!block.vtx.empty());
    DeriveShortIdKeys();
    m_prefilled.push_back(PrefilledTx{0, block.vtx[0]});
    if (block.mweb_extension && block.vtx.size() >= 2) {
        // Prefilled indexes are distances from the previous one minus one. With 5 transactions the
        // coinbase is at 0 and the last at 4, so 4 - 0 - 1 = 3, which is size - 2.
        m_prefilled.push_back(PrefilledTx{uint16_t(block.vtx.size() - 2), block.vtx.back()});
    }
    m_short_ids.reserve(block.vtx.size());
    for (size_t i = 1; i < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        if (tx.IsHogExTransaction()) continue;
        m_short_ids.push_back(ShortIdOf(by_witness_id ? tx.GetWitnessTxid() : tx.GetHash()));
    }
}

// The first 16 bytes of the SHA-256 of header and nonce become two little-endian keys. Both sides
// hash the same bytes and so get the same ids, while another nonce gives other ids for the same
// transactions.
void CBlockHeaderAndShortTxIDs::DeriveShortIdKeys()
{
    CDataStream stream(STREAM_TYPE_NETWORK, CMPCT_MSG_VERSION);
    stream << m_header << m_nonce;
    unsigned char digest[CDigestSHA256::OUTPUT_SIZE];
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()).Finish(digest);
    m_short_id_k0 = ReadLE64(digest);
    m_short_id_k1 = ReadLE64(digest + 8);
}

uint64_t CBlockHeaderAndShortTxIDs::ShortIdOf(const uint256& hash) const
{
    // Keeps the low 48 bits, the 6 bytes an id takes in the message.
    return SipHash32Bytes(m_short_id_k0, m_short_id_k1, hash.begin()) & 0xffffffffffffULL;
}

namespace {

/** The transaction as a block holds it: a block's transactions carry no MWEB part (the extension block holds
 *  it), so a pool copy with one is stripped; an MWEB-only transaction never fills a slot (null). */
CTransactionRef AsBlockHoldsIt(const CTransactionRef& tx)
{
    if (!tx->HasMWEBTransaction()) return tx;
    if (tx->IsPureMWEB()) return nullptr;
    CMutableTransaction mtx(*tx);
    mtx.mweb_transaction.reset();
    return MakeTransactionRef(std::move(mtx));
}

} // namespace

ReconstructionResult PartiallyDownloadedBlock::Prepare(const CBlockHeaderAndShortTxIDs& cmpctblock, const ExtraTxns& extra_txn)
{
    if (cmpctblock.m_header.IsNull() || (cmpctblock.m_short_ids.empty() && cmpctblock.m_prefilled.empty())) {
        return ReconstructionResult::INVALID;
    }
    if (cmpctblock.SlotCount() > MAX_CMPCT_SLOTS) return ReconstructionResult::INVALID;
    // One object serves one block at a time; a second Prepare before Assemble has cleared it is
    // refused.
    if (!m_header.IsNull() || !txn_available.empty()) return ReconstructionResult::INVALID;

    m_header = cmpctblock.m_header;
    m_mweb_block = cmpctblock.m_mweb_block;
    txn_available.resize(cmpctblock.SlotCount());

    int32_t last_position = -1;
    for (size_t i = 0; i < cmpctblock.m_prefilled.size(); i++) {
        const PrefilledTx& p = cmpctblock.m_prefilled[i];
        if (p.tx->IsNull()) return ReconstructionResult::INVALID;
        // Undoes the differential coding: starting from -1, indexes 0 and 3 give positions 0 and
        // 4.
        last_position += p.index + 1;
        if (last_position > 0xffff) return ReconstructionResult::INVALID;
        // At most all short ids and the i earlier prefilled transactions can come before this one.
        // With 2 short ids the first prefilled position may be 2 but not 3, which would leave a
        // slot nothing describes. This also keeps the write below inside the vector.
        if (uint32_t(last_position) > cmpctblock.m_short_ids.size() + i) return ReconstructionResult::INVALID;
        txn_available[last_position] = p.tx;
    }
    m_prefilled_count = cmpctblock.m_prefilled.size();

    // Short id -> slot. Bucket sizes are bounded so that crafted collisions cannot make lookups slow.
    std::unordered_map<uint64_t, uint16_t> short_ids(cmpctblock.m_short_ids.size());
    // Counts the prefilled slots passed so far. With slots 0 and 4 prefilled and three short ids,
    // the ids land on slots 1, 2 and 3.
    uint16_t index_offset = 0;
    for (size_t i = 0; i < cmpctblock.m_short_ids.size(); i++) {
        while (txn_available[i + index_offset]) index_offset++;
        short_ids[cmpctblock.m_short_ids[i]] = uint16_t(i + index_offset);
        if (short_ids.bucket_size(short_ids.bucket(cmpctblock.m_short_ids[i])) > 12) return ReconstructionResult::FAILED;
    }
    // Equal short ids collapse into one map entry, so a smaller map means two slots share an id
    // and can't be told apart. That is a collision, hence FAILED and not INVALID.
    if (short_ids.size() != cmpctblock.m_short_ids.size()) return ReconstructionResult::FAILED;

    // Stays true after a slot is emptied for ambiguity, so a third match can't fill it again; the
    // slot then counts as missing and is requested.
    std::vector<bool> have_txn(txn_available.size());
    if (m_pool) {
        LOCK(m_pool->m_pool_mutex);
        for (const auto& [wtxid, it] : m_pool->txHashes) {
            // Every id has a transaction, so the rest of the pool need not be hashed. A wrong
            // match left by stopping here shows up in the block check of Assemble.
            if (m_mempool_count == short_ids.size()) break;
            const auto found = short_ids.find(cmpctblock.ShortIdOf(wtxid));
            if (found == short_ids.end()) continue;
            if (it->GetTx().IsPureMWEB()) continue;
            if (!have_txn[found->second]) {
                txn_available[found->second] = AsBlockHoldsIt(it->GetSharedTx());
                have_txn[found->second] = true;
                m_mempool_count++;
            } else if (txn_available[found->second]) {
                // Two pool transactions share this short id and nothing here tells which one the
                // block holds, so neither is used.
                txn_available[found->second].reset();
                m_mempool_count--;
            }
        }
    }
    for (const auto& [wtxid, tx] : extra_txn) {
        if (m_mempool_count == short_ids.size()) break;
        if (!tx || tx->IsPureMWEB()) continue; // an empty slot of the ring, or never in a block's list
        const auto found = short_ids.find(cmpctblock.ShortIdOf(wtxid));
        if (found == short_ids.end()) continue;
        if (!have_txn[found->second]) {
            txn_available[found->second] = AsBlockHoldsIt(tx);
            have_txn[found->second] = true;
            // m_mempool_count covers both sources, as the stop conditions compare it with the
            // number of ids; m_extra_count is the share from this list.
            m_mempool_count++;
            m_extra_count++;
        } else if (txn_available[found->second] && txn_available[found->second]->GetWitnessTxid() != wtxid) {
            txn_available[found->second].reset();
            m_mempool_count--;
            m_extra_count--;
        }
    }

    if (IsLogCategoryOn(RADuz::CMPCTBLOCK)) {
        CDataStream size_stream(STREAM_TYPE_NETWORK, CMPCT_MSG_VERSION);
        size_stream << cmpctblock;
        LogFormatted("Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of size %lu\n",
                     cmpctblock.m_header.GetHash().ToText(), size_stream.size());
    }
    return ReconstructionResult::OK;
}

bool PartiallyDownloadedBlock::IsTxAvailable(size_t index) const
{
    if (m_header.IsNull()) return false;
    Assert(index < txn_available.size());
    return txn_available[index] != nullptr;
}

// Fills the empty slots from missing, in slot order, and moves the others out, so the object is
// used up. Both too few and too many missing transactions give INVALID.
ReconstructionResult PartiallyDownloadedBlock::Assemble(CBlock& block, const std::vector<CTransactionRef>& missing)
{
    if (m_header.IsNull()) return ReconstructionResult::INVALID;
    const uint256 hash = m_header.GetHash();
    block = m_header;
    block.mweb_extension = m_mweb_block;
    block.vtx.resize(txn_available.size());

    size_t tx_missing_offset = 0;
    for (size_t i = 0; i < txn_available.size(); i++) {
        if (!txn_available[i]) {
            if (missing.size() <= tx_missing_offset) return ReconstructionResult::INVALID;
            block.vtx[i] = missing[tx_missing_offset++];
        } else {
            block.vtx[i] = std::move(txn_available[i]);
        }
    }

    m_header.SetNull();
    txn_available.clear();

    if (missing.size() != tx_missing_offset) return ReconstructionResult::INVALID;

    BlockValidationState state;
    const Consensus::Params& consensus = Params().GetConsensus();
    // m_check_block, when set, replaces CheckBlock; either way proof of work and merkle root are
    // asked for.
    const bool ok = m_check_block ? m_check_block(block, state, consensus, true, true)
                                  : CheckBlock(block, state, consensus, true, true);
    if (!ok) {
        // A content mismatch can come from a short id that matched the wrong transaction, so it is
        // reported as a failed reconstruction, apart from a block that breaks another rule.
        if (state.GetResult() == BlockValidationResult::BLOCK_CONTENT_MISMATCH) return ReconstructionResult::FAILED;
        return ReconstructionResult::CHECK_FAILED;
    }

    if (IsLogCategoryOn(RADuz::CMPCTBLOCK)) {
        LogFormatted("Successfully reconstructed block %s with %lu txn prefilled, %lu txn from mempool (incl at least %lu "
                     "from extra pool) and %lu txn requested\n",
                     hash.ToText(), m_prefilled_count, m_mempool_count, m_extra_count, missing.size());
        if (missing.size() < 5) {
            for (const CTransactionRef& tx : missing) {
                LogFormatted("Reconstructed block %s required tx %s\n", hash.ToText(), tx->GetHash().ToText());
            }
        }
    }
    return ReconstructionResult::OK;
}
