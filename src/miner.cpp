#include <miner.h>

#include <blockchecks.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <pow.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <timedata.h>
#include <util/time.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

std::optional<uint64_t> g_last_template_txs;
std::optional<uint64_t> g_last_template_weight;
std::optional<uint64_t> g_last_template_mweb_weight;

namespace {

//! Selection keeps the block's signature-operation total below this.
constexpr uint64_t SELECTION_SIGOP_LIMIT = 80000;
//! Selection keeps the block's MWEB weight total below this.
constexpr uint64_t SELECTION_MWEB_WEIGHT_LIMIT = 20000;
//! Weight counted as used before any transaction (the header and coinbase room).
constexpr uint64_t RESERVED_WEIGHT = 4000;
//! Signature-operation cost counted as used before any transaction.
constexpr uint64_t RESERVED_SIGOPS = 400;
//! Packages that may fail to fit in a row once the block is nearly full.
constexpr int MAX_CONSECUTIVE_FAILURES = 1000;

/** The lower of the record's own and package fee rates, as (fee, size). */
std::pair<double, double> RecordScore(const ModifiedTxEntry& r)
{
    const double own_fee = double(r.entry->GetModifiedFee()), own_size = double(r.entry->GetTxSize());
    const double package_fee = double(r.nModFeesWithAncestors), package_size = double(r.nSizeWithAncestors);
    if (own_fee * package_size > package_fee * own_size) return {package_fee, package_size};
    return {own_fee, own_size};
}

/** Weight as the block rules count it: three times the size without witness and MWEB data plus the size without MWEB data. */
uint64_t BlockWeightOf(const CBlock& block)
{
    return ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB) * (WITNESS_SCALE_FACTOR - 1) +
           ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);
}

/** Witness commitment output: at least 38 bytes starting 0x6a 0x24 0xaa 0x21 0xa9 0xed. */
bool IsWitnessCommitment(const CScript& script)
{
    static const unsigned char header[6] = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    return script.size() >= 38 && std::equal(std::begin(header), std::end(header), script.begin());
}

} // namespace

bool AncestorScoreOrder::operator()(const ModifiedTxEntry& a, const ModifiedTxEntry& b) const
{
    const auto [fee_a, size_a] = RecordScore(a);
    const auto [fee_b, size_b] = RecordScore(b);
    const double lhs = fee_a * size_b, rhs = fee_b * size_a;
    if (lhs == rhs) return a.entry->GetTx().GetHash() < b.entry->GetTx().GetHash();
    return lhs > rhs;
}

BlockAssembler::BlockAssembler(CChainState& chainstate, const CTxMemPool& mempool, const CChainParams& params,
                               const BlockAssemblerOptions& options)
    : m_max_weight(unsigned(std::clamp<uint64_t>(options.max_weight, RESERVED_WEIGHT, DEFAULT_BLOCK_MAX_WEIGHT))),
      m_min_fee_rate(options.min_fee_rate), m_block_version(options.block_version), m_print_priority(options.print_priority),
      m_chainstate(chainstate), m_chainparams(params), m_mempool(mempool)
{
}

void BlockAssembler::StartBlock(const CBlockIndex* tip)
{
    inBlock.clear();
    m_weight = RESERVED_WEIGHT;
    m_tx_count = 0;
    m_sigop_cost = RESERVED_SIGOPS;
    m_mweb_weight = 0;
    m_fees = 0;
    m_include_witness = false;
    m_include_mweb = false;

    m_template = std::make_unique<CBlockTemplate>();
    m_template->block.vtx.emplace_back();
    m_template->txFees.push_back(-1);
    m_template->txSigOpCosts.push_back(-1);

    if (tip == nullptr) throw std::logic_error("BlockAssembler: the active chain has no tip");
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    CBlock& block = m_template->block;
    m_height = tip->nHeight + 1;
    block.nVersion = BlockVersionFor(tip, consensus);
    if (m_block_version && m_chainparams.IsMockableChain()) block.nVersion = *m_block_version;
    block.nTime = uint32_t(NetworkAdjustedTime());
    m_lock_time_cutoff = tip->GetMedianTimePast();

    m_include_witness = IsWitnessActiveAfter(tip, consensus);
    m_include_mweb = IsMwebActiveAfter(tip, consensus);
    if (m_include_mweb) m_mweb_miner.PrepareBuilder(m_chainstate, m_height);
}

std::unique_ptr<CBlockTemplate> BlockAssembler::CreateNewBlock(const CScript& scriptPubKeyIn)
{
    const int64_t time_start = GetTimeMicros();

    LOCK2(g_chain_mutex, m_mempool.m_pool_mutex);
    CBlockIndex* tip = m_chainstate.m_chain.Tip();
    StartBlock(tip);
    CBlock& block = m_template->block;
    const Consensus::Params& consensus = m_chainparams.GetConsensus();

    int packages_selected = 0;
    int descendants_updated = 0;
    addPackageTxs(packages_selected, descendants_updated);

    if (m_include_mweb) m_mweb_miner.AddHogExTransaction(tip, &block, m_template.get());

    const int64_t time_selected = GetTimeMicros();
    g_last_template_txs = m_tx_count;
    g_last_template_weight = m_weight;
    g_last_template_mweb_weight = m_mweb_weight;

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vin[0].scriptSig = CScript() << int64_t(m_height) << OP_0;
    coinbase.vout.resize(1);
    coinbase.vout[0].scriptPubKey = scriptPubKeyIn;
    coinbase.vout[0].nValue = m_fees + BlockSubsidyAt(m_height, consensus);
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    m_template->coinbaseCommitment = MakeCoinbaseWitnessCommitment(block, tip, consensus);
    m_template->txFees[0] = -m_fees;

    LogFormatted("CreateNewBlock(): block weight: %u txs: %u fees: %ld sigops: %d MWEB weight: %u\n", BlockWeightOf(block), m_tx_count,
                 m_fees, m_sigop_cost, m_mweb_weight);

    block.hashPrevBlock = tip->GetBlockHash();
    RefreshBlockTime(block, consensus, tip);
    block.nBits = GetNextWorkRequired(tip, &block, consensus);
    block.nNonce = 0;
    m_template->txSigOpCosts[0] = int64_t(uint32_t(WITNESS_SCALE_FACTOR * CountLegacySigOps(*block.vtx[0])));

    BlockValidationState state;
    if (!TestBlockValidity(state, m_chainparams, block, tip, false, false)) {
        throw std::runtime_error(strprintf("%s: TestBlockValidity failed: %s", __func__, state.ToString()));
    }
    const int64_t time_validated = GetTimeMicros();

    LogCategoryFormatted(RADuz::BENCH,
                         "CreateNewBlock() packages: %.2fms (%d packages, %d updated descendants), validity: %.2fms (total %.2fms)\n",
                         0.001 * (time_selected - time_start), packages_selected, descendants_updated,
                         0.001 * (time_validated - time_selected), 0.001 * (time_validated - time_start));

    return std::move(m_template);
}

bool BlockAssembler::SkipMapTxEntry(CTxMemPool::txiter it, const indexed_modified_transaction_set& modified,
                                    const CTxMemPool::setEntries& failedTx) const
{
    if (it == m_mempool.mapTx.end()) throw std::logic_error("it != m_mempool.mapTx.end()");
    return modified.count(it) || inBlock.count(it) || failedTx.count(it);
}

bool BlockAssembler::PackageFits(uint64_t package_size, int64_t package_sigop_cost, uint64_t package_mweb_weight) const
{
    if (m_weight + WITNESS_SCALE_FACTOR * package_size >= m_max_weight) return false;
    if (m_sigop_cost + uint64_t(package_sigop_cost) >= SELECTION_SIGOP_LIMIT) return false;
    if (m_mweb_weight + package_mweb_weight >= SELECTION_MWEB_WEIGHT_LIMIT) return false;
    return true;
}

bool BlockAssembler::CheckPackageMembers(const CTxMemPool::setEntries& package, const CTxMemPool::setEntries& failedTx) const
{
    for (const CTxMemPool::txiter& it : package) {
        const CTransaction& tx = it->GetTx();
        if (!IsTxFinalAt(tx, m_height, m_lock_time_cutoff)) return false;
        if (!m_include_witness && tx.HasWitnessData()) return false;
        if (!m_include_mweb && tx.HasMWEBTransaction()) return false;
        if (failedTx.count(it)) return false;
    }
    return true;
}

void BlockAssembler::DropIncludedAncestors(CTxMemPool::setEntries& entries) const
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (inBlock.count(*it)) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<CTxMemPool::txiter> BlockAssembler::OrderPackageForBlock(const CTxMemPool::setEntries& package)
{
    std::vector<CTxMemPool::txiter> sorted(package.begin(), package.end());
    std::sort(sorted.begin(), sorted.end(), [](const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) {
        if (a->GetCountWithAncestors() != b->GetCountWithAncestors()) return a->GetCountWithAncestors() < b->GetCountWithAncestors();
        return a->GetTx().GetHash() < b->GetTx().GetHash();
    });
    return sorted;
}

bool BlockAssembler::AppendEntryToBlock(CTxMemPool::txiter it)
{
    const CTransaction& tx = it->GetTx();
    if (tx.HasMWEBTransaction() && !m_mweb_miner.AddMWEBTransaction(it)) return false;

    if (!tx.IsPureMWEB()) {
        if (tx.HasMWEBTransaction()) {
            CMutableTransaction transparent(tx);
            transparent.mweb_transaction.reset();
            m_template->block.vtx.push_back(MakeTransactionRef(std::move(transparent)));
        } else {
            m_template->block.vtx.push_back(it->GetSharedTx());
        }
        m_template->txFees.push_back(it->GetFee());
        m_template->txSigOpCosts.push_back(it->GetSigOpCost());
        ++m_tx_count;
    }
    m_weight += it->GetTxWeight();
    m_sigop_cost += uint64_t(it->GetSigOpCost());
    m_mweb_weight += it->GetMWEBWeight();
    m_fees += it->GetFee();
    inBlock.insert(it);

    if (m_print_priority) {
        LogFormatted("fee %s txid %s\n", CFeeRate(it->GetModifiedFee(), it->GetTxSize(), it->GetMWEBWeight()).ToFeeString(),
                     tx.GetHash().ToHexText());
    }
    return true;
}

int BlockAssembler::RescoreDescendants(const CTxMemPool::setEntries& added, indexed_modified_transaction_set& modified) const
{
    int updated = 0;
    for (const CTxMemPool::txiter& e : added) {
        if (e->GetMemPoolChildrenConst().empty()) continue; // nothing waits on it
        CTxMemPool::setEntries descendants;
        m_mempool.CollectDescendants(e, descendants);
        const uint64_t size = e->GetTxSize();
        const CAmount fee = e->GetModifiedFee();
        const int64_t sigops = e->GetSigOpCost();
        const uint64_t mweb_weight = e->GetMWEBWeight();
        for (const CTxMemPool::txiter& d : descendants) {
            if (added.count(d)) continue;
            ++updated;
            const auto reduce = [&](ModifiedTxEntry& r) {
                r.nSizeWithAncestors -= size;
                r.nModFeesWithAncestors = SaturatedAmount(FeeSum{r.nModFeesWithAncestors} - fee);
                r.nSigOpCostWithAncestors -= sigops;
                r.nMWEBWeightWithAncestors -= mweb_weight;
            };
            auto found = modified.find(d);
            if (found == modified.end()) {
                ModifiedTxEntry record(d);
                reduce(record);
                modified.insert(record);
            } else {
                modified.modify(found, reduce);
            }
        }
    }
    return updated;
}

void BlockAssembler::addPackageTxs(int& packages_selected, int& descendants_updated)
{
    indexed_modified_transaction_set modified;
    CTxMemPool::setEntries failedTx;
    RescoreDescendants(inBlock, modified);

    const auto& by_score = m_mempool.mapTx.get<ancestor_score>();
    auto walk = by_score.begin();
    int consecutive_failures = 0;

    while (walk != by_score.end() || !modified.empty()) {
        if (walk != by_score.end() && SkipMapTxEntry(m_mempool.mapTx.project<0>(walk), modified, failedTx)) {
            ++walk;
            continue;
        }

        // The better of the best waiting record and the walk's entry.
        bool from_modified = false;
        auto best = modified.get<modified_by_score>().begin();
        CTxMemPool::txiter candidate;
        if (walk == by_score.end()) {
            candidate = best->entry;
            from_modified = true;
        } else {
            candidate = m_mempool.mapTx.project<0>(walk);
            if (!modified.empty() && AncestorScoreOrder()(*best, ModifiedTxEntry(candidate))) {
                candidate = best->entry;
                from_modified = true;
            } else {
                ++walk;
            }
        }
        if (inBlock.count(candidate)) throw std::logic_error("!inBlock.count(iter)");

        uint64_t package_size;
        CAmount package_fees;
        int64_t package_sigops;
        uint64_t package_mweb_weight;
        if (from_modified) {
            package_size = best->nSizeWithAncestors;
            package_fees = best->nModFeesWithAncestors;
            package_sigops = best->nSigOpCostWithAncestors;
            package_mweb_weight = best->nMWEBWeightWithAncestors;
        } else {
            package_size = candidate->GetSizeWithAncestors();
            package_fees = candidate->GetModFeesWithAncestors();
            package_sigops = candidate->GetSigOpCostWithAncestors();
            package_mweb_weight = candidate->GetMWEBWeightWithAncestors();
        }

        if (package_fees < m_min_fee_rate.GetCombinedFee(package_size, package_mweb_weight)) return;

        if (!PackageFits(package_size, package_sigops, package_mweb_weight)) {
            if (from_modified) {
                modified.get<modified_by_score>().erase(best);
                failedTx.insert(candidate);
            }
            ++consecutive_failures;
            if (consecutive_failures > MAX_CONSECUTIVE_FAILURES && m_weight > uint32_t(m_max_weight - RESERVED_WEIGHT)) return;
            continue;
        }

        CTxMemPool::setEntries package;
        if (!candidate->GetMemPoolParentsConst().empty()) {
            std::string unused;
            m_mempool.CollectAncestors(*candidate, package, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT,
                                       CTxMemPool::NO_LIMIT, unused, false);
            DropIncludedAncestors(package);
        }
        package.insert(candidate);

        if (!CheckPackageMembers(package, failedTx)) {
            if (from_modified) {
                modified.get<modified_by_score>().erase(best);
                failedTx.insert(candidate);
            }
            continue;
        }

        const std::vector<CTxMemPool::txiter> ordered = OrderPackageForBlock(package);
        bool all_added = true;
        for (size_t i = 0; i < ordered.size(); ++i) {
            if (AppendEntryToBlock(ordered[i])) {
                modified.erase(ordered[i]);
                continue;
            }
            for (size_t j = i; j < ordered.size(); ++j) {
                failedTx.insert(ordered[j]);
                modified.erase(ordered[j]);
            }
            all_added = false;
            break;
        }
        ++packages_selected;
        consecutive_failures = 0;
        if (all_added) descendants_updated += RescoreDescendants(package, modified);
    }
}

int64_t RefreshBlockTime(CBlockHeader& header, const Consensus::Params& params, const CBlockIndex* pindexPrev)
{
    const int64_t old_time = int64_t(header.nTime);
    const int64_t new_time = std::max<int64_t>(pindexPrev->GetMedianTimePast() + 1, NetworkAdjustedTime());
    if (old_time < new_time) header.nTime = uint32_t(new_time);
    if (params.fAllowMinDifficulty) header.nBits = GetNextWorkRequired(pindexPrev, &header, params);
    return new_time - old_time;
}

void IncrementExtraNonce(CBlock& block, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce)
{
    AssertLockHeld(g_chain_mutex);
    static uint256 last_prev_hash;
    if (last_prev_hash != block.hashPrevBlock) {
        nExtraNonce = 0;
        last_prev_hash = block.hashPrevBlock;
    }
    ++nExtraNonce;
    const uint32_t height = uint32_t(pindexPrev->nHeight + 1);

    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vin[0].scriptSig = CScript() << int64_t(height);
    coinbase.vin[0].scriptSig.AppendPushData(CScriptNum::ToBytes(int64_t(nExtraNonce)));
    if (coinbase.vin[0].scriptSig.size() > 100) throw std::logic_error("txCoinbase.vin[0].scriptSig.size() <= 100");
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);
}

void RebuildCoinbaseCommitment(CBlock& block, const CChainParams& params, BlockManager& blockman)
{
    CMutableTransaction coinbase(*block.vtx.at(0));
    for (size_t i = coinbase.vout.size(); i-- > 0;) {
        if (IsWitnessCommitment(coinbase.vout[i].scriptPubKey)) {
            coinbase.vout.erase(coinbase.vout.begin() + i);
            break;
        }
    }
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));

    const CBlockIndex* prev;
    {
        LOCK(g_chain_mutex);
        prev = blockman.Lookup(block.hashPrevBlock);
    }
    MakeCoinbaseWitnessCommitment(block, prev, params.GetConsensus());
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);
}

bool SolveBlockNonce(CBlockHeader& header, const Consensus::Params& params, uint64_t& max_tries)
{
    while (max_tries > 0) {
        --max_tries;
        if (CheckProofOfWorkBits(header.ComputeScryptHash(), header.nBits, params)) return true;
        if (header.nNonce == std::numeric_limits<uint32_t>::max()) return false;
        ++header.nNonce;
    }
    return false;
}
