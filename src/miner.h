// Block templates: package selection from the mempool, the coinbase, the MWEB
// block with its HogEx, and the header helpers of the mining commands.
#ifndef VORN_MINER_H
#define VORN_MINER_H

#include <amount.h>
#include <mweb/mweb_miner.h>
#include <node/blocktemplate.h>
#include <node/miner_options.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <txmempool.h>

#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class BlockManager;
class CBlockIndex;
class CChainParams;
class CChainState;
class CScript;
namespace Consensus {
struct Params;
} // namespace Consensus

//! Statistics of the last template built; guarded by g_chain_mutex.
extern std::optional<uint64_t> g_last_template_txs;
extern std::optional<uint64_t> g_last_template_weight;
extern std::optional<uint64_t> g_last_template_mweb_weight;

/** A waiting entry whose ancestor totals no longer count the ancestors already in the block. */
struct ModifiedTxEntry {
    explicit ModifiedTxEntry(CTxMemPool::txiter it)
        : entry(it), nSizeWithAncestors(it->GetSizeWithAncestors()), nModFeesWithAncestors(it->GetModFeesWithAncestors()),
          nSigOpCostWithAncestors(it->GetSigOpCostWithAncestors()), nMWEBWeightWithAncestors(it->GetMWEBWeightWithAncestors())
    {
    }

    CTxMemPool::txiter entry;
    uint64_t nSizeWithAncestors;
    CAmount nModFeesWithAncestors;
    int64_t nSigOpCostWithAncestors;
    uint64_t nMWEBWeightWithAncestors;
};

/** The mempool's ancestor-score order applied to records: best package first, ties by smaller txid. */
struct AncestorScoreOrder {
    bool operator()(const ModifiedTxEntry& a, const ModifiedTxEntry& b) const;
};

struct CompareModifiedEntryIter {
    bool operator()(const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) const
    {
        return CTxMemPool::CompareIteratorByTxid()(a, b);
    }
};

struct modified_by_entry {};
struct modified_by_score {};

using indexed_modified_transaction_set = boost::multi_index_container<
    ModifiedTxEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<modified_by_entry>,
                                           boost::multi_index::member<ModifiedTxEntry, CTxMemPool::txiter, &ModifiedTxEntry::entry>,
                                           CompareModifiedEntryIter>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<modified_by_score>,
                                               boost::multi_index::identity<ModifiedTxEntry>, AncestorScoreOrder>>>;

/** Builds block templates on a chainstate's tip from the mempool. */
class BlockAssembler
{
public:
    /** Builds on the tip of chainstate as options say; the weight is clamped to what a block can hold. */
    BlockAssembler(CChainState& chainstate, const CTxMemPool& mempool, const CChainParams& params, const BlockAssemblerOptions& options);
    virtual ~BlockAssembler() = default;

    /**
     * A template on the current tip paying script, checked by TestBlockValidity
     * (no proof-of-work or merkle-root check); merkle root zero, nonce 0.
     * Throws std::runtime_error when the check fails or the tip's block
     * cannot be read for the HogEx.
     */
    //! Takes g_chain_mutex, then the mempool lock, for the whole selection.
    std::unique_ptr<CBlockTemplate> CreateNewBlock(const CScript& scriptPubKeyIn);

protected:
    /** Steps before selection: running state reset, header version and time, height, lock-time cutoff, flags, MWEB builder. */
    void StartBlock(const CBlockIndex* tip) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, m_mempool.m_pool_mutex);
    /** Fills the block by package fee rate; adds to both counters. */
    void addPackageTxs(int& packages_selected, int& descendants_updated) EXCLUSIVE_LOCKS_REQUIRED(m_mempool.m_pool_mutex);

    bool SkipMapTxEntry(CTxMemPool::txiter it, const indexed_modified_transaction_set& modified,
                        const CTxMemPool::setEntries& failedTx) const EXCLUSIVE_LOCKS_REQUIRED(m_mempool.m_pool_mutex);
    bool PackageFits(uint64_t package_size, int64_t package_sigop_cost, uint64_t package_mweb_weight) const;
    bool CheckPackageMembers(const CTxMemPool::setEntries& package, const CTxMemPool::setEntries& failedTx) const;
    void DropIncludedAncestors(CTxMemPool::setEntries& entries) const;
    static std::vector<CTxMemPool::txiter> OrderPackageForBlock(const CTxMemPool::setEntries& package);
    bool AppendEntryToBlock(CTxMemPool::txiter it);
    int RescoreDescendants(const CTxMemPool::setEntries& added, indexed_modified_transaction_set& modified) const
        EXCLUSIVE_LOCKS_REQUIRED(m_mempool.m_pool_mutex);

    std::unique_ptr<CBlockTemplate> m_template;
    MWEB::Miner m_mweb_miner;
    bool m_include_witness{false};
    bool m_include_mweb{false};
    unsigned int m_max_weight;
    CFeeRate m_min_fee_rate;
    std::optional<int32_t> m_block_version;
    bool m_print_priority;

    uint64_t m_weight{0};
    uint64_t m_tx_count{0};
    uint64_t m_sigop_cost{0};
    uint64_t m_mweb_weight{0};
    CAmount m_fees{0};
    CTxMemPool::setEntries inBlock;

    int m_height{0};
    int64_t m_lock_time_cutoff{0};
    CChainState& m_chainstate;
    const CChainParams& m_chainparams;
    const CTxMemPool& m_mempool;
};

/** Moves the header time forward to max(median time past + 1, adjusted time); on minimum-difficulty chains recomputes nBits. */
int64_t RefreshBlockTime(CBlockHeader& header, const Consensus::Params& params, const CBlockIndex* pindexPrev);

/** Rewrites the coinbase script with the height and the next extra nonce and recomputes the merkle root. */
//! Under g_chain_mutex: the last-seen previous hash is process-wide.
void IncrementExtraNonce(CBlock& block, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/**
 * Replaces the coinbase's witness commitment by a fresh one over the current
 * transactions (the previous block looked up in blockman); recomputes the merkle root.
 */
void RebuildCoinbaseCommitment(CBlock& block, const CChainParams& params, BlockManager& blockman);

/**
 * Tries nonces from the header's current one upwards until the scrypt hash
 * meets its nBits, spending at most max_tries attempts (decremented). False
 * when the tries or the nonce space ran out; the header keeps the last nonce tried.
 */
bool SolveBlockNonce(CBlockHeader& header, const Consensus::Params& params, uint64_t& max_tries);

#endif // VORN_MINER_H
