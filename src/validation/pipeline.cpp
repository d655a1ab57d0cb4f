#include <validation.h>
#include <validation/stage.h>

#include <blockchecks.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/tx_verify.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <util/check.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <variant>

/** Whether the manager's assumed-valid block vouches for this block's scripts. */
bool ScriptsAssumedValid(ChainstateManager& chainman, const CBlockIndex* pindex, const Consensus::Params& consensus)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    const ChainstateManagerOptions& options = chainman.GetOptions();
    if (options.assume_valid_hash.IsNull()) return false;
    const CBlockIndex* assumed = chainman.m_blockman.Lookup(options.assume_valid_hash);
    if (assumed == nullptr || assumed->GetAncestor(pindex->nHeight) != pindex) return false;
    if (g_best_header == nullptr || g_best_header->GetAncestor(pindex->nHeight) != pindex) return false;
    if (g_best_header->nChainWork < options.minimum_chain_work) return false;
    // Only well buried blocks: two weeks of work at the best header's difficulty.
    return WorkToEquivalentTime(*g_best_header, *pindex, *g_best_header, consensus) > 60 * 60 * 24 * 7 * 2;
}

BlockCoinKeys::BlockCoinKeys(const CBlock& block)
{
    size_t count = 0;
    for (const CTransactionRef& tx : block.vtx) count += (tx->IsCoinBase() ? 0 : tx->vin.size()) + tx->vout.size();
    keys.reserve(count);
    begin.reserve(block.vtx.size() + 1);
    outputs.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        begin.push_back(keys.size());
        if (!tx->IsCoinBase()) {
            for (const CTxIn& txin : tx->vin) keys.emplace_back(txin.prevout);
        }
        outputs.push_back(keys.size());
        const uint256& txid = tx->GetHash();
        for (size_t o = 0; o < tx->vout.size(); o++) {
            // An unspendable output never enters a cache (AddCoin drops it).
            if (!tx->vout[o].scriptPubKey.IsProvablyUnspendable()) keys.emplace_back(txid, static_cast<uint32_t>(o));
        }
    }
    begin.push_back(keys.size());
}

/**
 * The input stage of a block's connection on view (whose best block is the
 * block's parent): BIP30, each transaction's inputs, relative lock times,
 * sigops and scripts, then its coins spent and added. Script jobs go to
 * control in batches, or stay in jobs without control. quiet: no error log
 * (a speculative run whose failure is found again by the real one). keys:
 * the block's keys when already computed.
 */
bool ConnectInputStage(const CBlock& block, BlockValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                       const Consensus::Params& consensus, unsigned int flags, bool check_scripts, bool defer_scripts, bool check_only,
                       InputStageResult& out, std::vector<CScriptCheck>& jobs, ScriptCheckControl* control, bool quiet,
                       const BlockCoinKeys* keys)
{
    std::optional<BlockCoinKeys> own_keys;
    if (keys == nullptr) keys = &own_keys.emplace(block);
    Assert(keys->begin.size() == block.vtx.size() + 1);
    const auto report = [quiet](const char* fmt, const auto&... args) {
        if (!quiet) ReportError(fmt, args...);
        return false;
    };
    // No transaction may overwrite an unspent one (BIP30), unless the BIP34 block
    // below vouches that every coinbase is unique.
    Assert(pindex->pprev);
    const CBlockIndex* pindexBIP34height = pindex->pprev->GetAncestor(consensus.nBip34Height);
    const bool enforce_bip30 = !(pindexBIP34height && pindexBIP34height->GetBlockHash() == consensus.hashBip34Block);
    if (enforce_bip30) {
        for (size_t i = 0; i < block.vtx.size(); i++) {
            const CTransaction& tx = *block.vtx[i];
            size_t next_key = keys->outputs[i];
            for (size_t o = 0; o < tx.vout.size(); o++) {
                const bool spendable = !tx.vout[o].scriptPubKey.IsProvablyUnspendable();
                if (spendable ? view.HaveCoinAt(keys->keys[next_key++]) : view.HaveCoin(COutPoint(tx.GetHash(), static_cast<uint32_t>(o)))) {
                    report("ConnectBlock(): tried to overwrite transaction");
                    return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-BIP30");
                }
            }
        }
    }

    const int lock_time_flags = pindex->nHeight >= consensus.nCsvHeight ? LOCKTIME_VERIFY_SEQUENCE : 0;
    //! Script checks gathered before they go to the queue.
    constexpr size_t SCRIPT_CHECK_HANDOFF = 16;
    out.txsdata.resize(block.vtx.size());
    out.blockundo.tx_undos.reserve(block.vtx.size() - 1);
    int64_t nSigOpsCost = 0;
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        const bool is_coinbase = tx.IsCoinBase();
        out.inputs += tx.vin.size();
        // The lookups below carry the hashes computed once for the block into every map they reach.
        const CCoinsViewCache::ScopedKeys scoped_keys(view, keys->keys.data() + keys->begin[i], keys->begin[i + 1] - keys->begin[i]);

        if (!is_coinbase) {
            CAmount txfee = 0;
            TxValidationState tx_state;
            if (!Consensus::CheckTxInputs(tx, tx_state, view, pindex->nHeight, txfee)) {
                state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
                return report("%s: Consensus::CheckTxInputs: %s, %s", "ConnectBlock", tx.GetHash().ToText(), state.ToString());
            }
            out.fees += txfee;
            if (!MoneyRange(out.fees)) {
                report("%s: accumulated fee in the block out of range.", "ConnectBlock");
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-accumulated-fee-outofrange");
            }

            std::vector<int> prevheights(tx.vin.size());
            for (size_t j = 0; j < tx.vin.size(); j++) prevheights[j] = view.CoinAt(tx.vin[j].prevout).nHeight;
            if (!CheckTxSequenceLocks(tx, lock_time_flags, prevheights, *pindex)) {
                report("%s: contains a non-BIP68-final transaction", "ConnectBlock");
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-nonfinal");
            }
        }

        nSigOpsCost += GetTransactionSigOpCost(tx, view, flags);
        if (nSigOpsCost > MAX_BLOCK_SIGOPS_COST) {
            report("ConnectBlock(): too many sigops");
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-sigops");
        }

        if (!is_coinbase && check_scripts) {
            TxValidationState tx_state;
            if (!CheckInputScripts(tx, tx_state, view, flags, check_only, check_only, out.txsdata[i], defer_scripts ? &jobs : nullptr)) {
                state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
                return report("ConnectBlock(): CheckInputScripts on %s failed with %s", tx.GetHash().ToText(), state.ToString());
            }
            // Handed over a few at a time: one lock and one wake-up per batch, not per transaction.
            if (control != nullptr && jobs.size() >= SCRIPT_CHECK_HANDOFF) {
                control->Add(std::move(jobs));
                jobs.clear();
            }
        }

        CTxUndo coinbase_undo;
        UpdateCoins(tx, view, i == 0 ? coinbase_undo : out.blockundo.tx_undos.emplace_back(), pindex->nHeight);
    }
    if (control != nullptr) {
        control->Add(std::move(jobs));
        jobs.clear();
    }
    return true;
}


std::atomic<bool> g_prepare_next_inputs{true};
std::atomic<bool> g_prefetch_inputs{true};

namespace {
//! Prefetches kept for blocks not connected yet (those of a dropped read ahead go first).
constexpr size_t MAX_PREFETCHED_BLOCKS = 2 * READ_AHEAD_BLOCKS;
} // namespace

void CChainState::PrefetchInputs(const CBlock& block, const uint256& hash)
{
    CCoinsViewDB& db = CoinsDB();
    PrefetchedInputs fetched;
    fetched.hash = hash;
    fetched.generation = db.WriteGeneration();
    if (fetched.generation % 2 != 0) return; // being written
    try {
        uint32_t input = 0;
        for (const CTransactionRef& tx : block.vtx) {
            if (tx->IsCoinBase()) continue;
            for (const CTxIn& txin : tx->vin) {
                Coin coin;
                if (db.ReadCoin(txin.prevout, coin)) fetched.coins.emplace_back(input, std::move(coin));
                input++;
            }
        }
    } catch (const std::exception&) {
        return; // the connection reads them itself, and meets the failure there
    }
    if (db.WriteGeneration() != fetched.generation) return;
    LOCK(m_prefetched_mutex);
    // An older lookup of the same block goes.
    m_prefetched.erase(std::remove_if(m_prefetched.begin(), m_prefetched.end(), [&](const PrefetchedInputs& p) { return p.hash == hash; }),
                       m_prefetched.end());
    m_prefetched.push_back(std::move(fetched));
    while (m_prefetched.size() > MAX_PREFETCHED_BLOCKS) m_prefetched.pop_front();
}

void CChainState::LoadPrefetchedInputs(const uint256& hash, const BlockCoinKeys& keys)
{
    AssertLockHeld(g_chain_mutex);
    PrefetchedInputs fetched;
    {
        LOCK(m_prefetched_mutex);
        const auto it = std::find_if(m_prefetched.begin(), m_prefetched.end(), [&](const PrefetchedInputs& p) { return p.hash == hash; });
        if (it == m_prefetched.end()) return;
        fetched = std::move(*it);
        m_prefetched.erase(it);
    }
    // A write since may have spent, added or erased any of them: the database is read again.
    if (fetched.generation != CoinsDB().WriteGeneration()) {
        ++m_prefetches_stale;
        return;
    }
    // The keys hold each transaction's inputs, then its outputs.
    CCoinsViewCache& tip = CoinsTip();
    auto found = fetched.coins.begin();
    uint32_t input = 0;
    for (size_t i = 0; i + 1 < keys.begin.size() && found != fetched.coins.end(); i++) {
        for (size_t k = keys.begin[i]; k < keys.outputs[i] && found != fetched.coins.end(); k++, input++) {
            if (found->first != input) continue;
            tip.LoadFromBase(keys.keys[k], std::move(found->second));
            ++found;
            ++m_prefetched_coins_loaded;
        }
    }
}
std::atomic<bool> g_overlap_next_scripts{true};

std::shared_ptr<CBlock> CChainState::TakeReadAhead(const CBlockIndex* next)
{
    AssertLockHeld(g_chain_mutex);
    if (!m_read_ahead || !(next->nStatus & BLOCK_HAVE_DATA)) return nullptr;
    const uint256 hash = next->GetBlockHash();
    std::shared_ptr<CBlock> block = m_read_ahead->Take(hash, FlatFilePos(next->nFile, next->nBlockDataPos));
    if (!block || block->GetHash() != hash) return nullptr;
    // As ReadBlockFromDisk of the entry: a block of its hash met its target.
    next->m_pow_checked = true;
    ++m_read_ahead_used;
    return block;
}

void CChainState::PrepareNextBlock(const CBlockIndex* next, const std::shared_ptr<const CBlock>& next_block, const CChainParams& chainparams,
                                   CCoinsViewCache* parent_view, const CBlockIndex* read_toward)
{
    AssertLockHeld(g_chain_mutex);
    m_prepared_next = PreparedBlock();
    std::shared_ptr<CBlock> read_ahead = TakeReadAhead(next);
    const Consensus::Params& consensus = chainparams.GetConsensus();
    if (read_toward != nullptr && read_toward->nHeight > next->nHeight && g_prepare_next_inputs.load()) {
        // Read (and their proof of work checked) while this block's stage runs.
        std::vector<node::BlockReadAhead::Entry> coming;
        const int last = std::min(read_toward->nHeight, next->nHeight + READ_AHEAD_BLOCKS);
        for (int height = next->nHeight + 1; height <= last; height++) {
            const CBlockIndex* entry = read_toward->GetAncestor(height);
            if (!(entry->nStatus & BLOCK_HAVE_DATA)) break;
            coming.push_back({entry->GetBlockHash(), FlatFilePos(entry->nFile, entry->nBlockDataPos), entry->m_pow_checked});
        }
        if (!m_read_ahead) {
            m_read_ahead = std::make_unique<node::BlockReadAhead>(
                [this, &consensus](const node::BlockReadAhead::Entry& e) -> std::shared_ptr<CBlock> {
                    const BlocksAtHand* at_hand = m_reading_at_hand.load();
                    if (const std::shared_ptr<const CBlock> held = at_hand != nullptr ? at_hand->Find(e.hash) : nullptr) {
                        // Its connection has it already: only its coins are looked up.
                        if (g_prefetch_inputs.load()) PrefetchInputs(*held, e.hash);
                        return nullptr;
                    }
                    auto block = std::make_shared<CBlock>();
                    if (!ReadBlockFromDisk(*block, e.pos, consensus, e.pow_known ? &e.hash : nullptr)) return nullptr;
                    if (g_prefetch_inputs.load()) PrefetchInputs(*block, e.hash);
                    return block;
                },
                READ_AHEAD_THREADS);
        }
        m_read_ahead->Want(coming);
    } else if (m_read_ahead) {
        m_read_ahead->Clear();
    }
    if (!(next->nStatus & BLOCK_HAVE_DATA)) return;
    try {
        std::shared_ptr<const CBlock> block = next_block;
        if (!block) block = std::move(read_ahead);
        if (!block) {
            auto read = std::make_shared<CBlock>();
            if (!ReadBlockFromDisk(*read, next, consensus)) return;
            block = std::move(read);
        }
        // Hashed once: for the coins looked up ahead, the input stage or the warm-up, and the connection.
        auto keys = std::make_shared<BlockCoinKeys>(*block);
        LoadPrefetchedInputs(next->GetBlockHash(), *keys);
        // A failure is not kept: the block's own connection repeats the check
        // in its turn, after this block, and fails there with its reason.
        BlockValidationState ignored;
        if (!CheckBlock(*block, ignored, consensus, true, true, next)) return;
        PreparedBlock prepared{next->GetBlockHash(), FlatFilePos(next->nFile, next->nBlockDataPos), block, nullptr, nullptr};
        // The input stage needs the parent's complete view. It reads and
        // changes transparent coins only (the extension block is connected
        // after it, on the view's MWEB layer, which the re-pointing renews);
        // a transaction carrying an MWEB part would change that layer.
        const bool threads = g_script_threads_enabled.load();
        if (parent_view != nullptr && g_prepare_next_inputs.load() && threads && next->pprev != nullptr && block->GetHash() != consensus.hashGenesisBlock) {
            auto inputs = std::make_shared<PreparedInputs>();
            inputs->pindex = next;
            inputs->block = block;
            inputs->flags = ScriptVerifyFlagsForBlock(next, consensus);
            inputs->check_scripts = !ScriptsAssumedValid(m_chainman, next, consensus);
            inputs->parent = std::make_unique<ParentViewReader>(*parent_view);
            inputs->view = std::make_unique<CCoinsViewCache>(inputs->parent.get());
            BlockValidationState stage_state;
            bool mweb_free = true;
            for (const CTransactionRef& tx : block->vtx) mweb_free = mweb_free && !tx->HasMWEBTransaction();
            // The jobs may run at once, beside this block's: they read only
            // the block and its stage, and their round's result waits for
            // the next block's connection, after this one's.
            if (mweb_free && inputs->check_scripts && g_overlap_next_scripts.load()) {
                inputs->control = std::make_unique<ScriptCheckControl>(&GetScriptCheckQueue());
            }
            if (mweb_free && ConnectInputStage(*block, stage_state, next, *inputs->view, consensus, inputs->flags, inputs->check_scripts,
                                               threads, false, inputs->stage, inputs->jobs, inputs->control.get(), true, keys.get())) {
                prepared.inputs = std::move(inputs);
            }
        }
        if (!prepared.inputs) {
            // Only a cache warm-up: a coin found is loaded unchanged from the
            // database, a missing one (made by this block, or spent) loads nothing.
            // This block's own changes stay in its view above the tip cache.
            // The keys go on to the block's connection, which hashes nothing again.
            const CCoinsViewCache& tip = CoinsTip();
            for (size_t i = 0; i < block->vtx.size(); i++) {
                for (size_t k = keys->begin[i]; k < keys->outputs[i]; k++) (void)tip.HaveCoinAt(keys->keys[k]);
            }
            prepared.keys = std::move(keys);
        }
        // A block handed in is already what its connection gets; its input stage is kept all the same.
        if (!next_block || prepared.inputs) m_prepared_next = std::move(prepared);
    } catch (const std::exception& e) {
        LogCategoryFormatted(RADuz::VALIDATION, "%s: %s not prepared: %s\n", "PrepareNextBlock", next->GetBlockHash().ToText(), e.what());
        m_prepared_next = PreparedBlock();
    }
}

bool CChainState::PreparedInputsFit(const PreparedInputs& prepared, const CBlock& block, const CBlockIndex* pindex, const CChainParams& chainparams)
{
    AssertLockHeld(g_chain_mutex);
    const Consensus::Params& consensus = chainparams.GetConsensus();
    // The parent connected into this very tip cache, which still stands at the parent.
    if (prepared.pindex != pindex || prepared.block.get() != &block || pindex->pprev == nullptr || pindex->pprev != m_chain.Tip()) return false;
    if (prepared.tip == nullptr || prepared.tip != &CoinsTip() || CoinsTip().GetBestBlock() != pindex->pprev->GetBlockHash()) return false;
    // The same rules as now: the assumed-valid decision follows the best header.
    return g_script_threads_enabled.load() && prepared.flags == ScriptVerifyFlagsForBlock(pindex, consensus) &&
           prepared.check_scripts == !ScriptsAssumedValid(m_chainman, pindex, consensus);
}

