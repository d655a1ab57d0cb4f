#include <validation/pipeline.h>

#include <validation.h>
#include <validation/input_stage.h>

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

namespace {
//! Prefetches kept for blocks not connected yet (those of a dropped read ahead go first).
constexpr size_t MAX_PREFETCHED_BLOCKS = 2 * READ_AHEAD_BLOCKS;
//! From this many outputs on, a transaction's outputs are looked up by one seek rather than one by one.
constexpr size_t MIN_OUTPUTS_FOR_ONE_SEEK = 4;
} // namespace

void BlockPipeline::PrefetchInputs(const CBlock& block, const uint256& hash)
{
    CCoinsViewDB& db = m_chainstate.CoinsDB();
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
        // Only for a block that spends coins of the database, or none: while the cache holds the coins
        // being spent, the database holds few and the connection's own lookups of the outputs cost little.
        fetched.outputs_looked_up = input == 0 || !fetched.coins.empty();
        // In the order of the block's keys: an unspendable output has none, as it never enters a cache.
        uint32_t output = 0;
        for (size_t t = 0; fetched.outputs_looked_up && t < block.vtx.size(); t++) {
            const CTransaction& tx = *block.vtx[t];
            const uint256& txid = tx.GetHash();
            // By a seek to the txid's first key, which no other transaction's coin shares.
            const bool none_held = tx.vout.size() >= MIN_OUTPUTS_FOR_ONE_SEEK && !db.HoldsCoinOfTx(txid);
            for (size_t o = 0; o < tx.vout.size(); o++) {
                if (tx.vout[o].scriptPubKey.IsProvablyUnspendable()) continue;
                if (!none_held && db.HaveCoin(COutPoint(txid, static_cast<uint32_t>(o)))) fetched.outputs_held.push_back(output);
                output++;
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

void BlockPipeline::LoadPrefetchedInputs(const uint256& hash, const BlockCoinKeys& keys)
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
    if (fetched.generation != m_chainstate.CoinsDB().WriteGeneration()) {
        ++m_stats.prefetches_stale;
        return;
    }
    // The keys hold each transaction's inputs, then its outputs.
    CCoinsViewCache& tip = m_chainstate.CoinsTip();
    auto found = fetched.coins.begin();
    uint32_t input = 0;
    for (size_t i = 0; i + 1 < keys.begin.size() && found != fetched.coins.end(); i++) {
        for (size_t k = keys.begin[i]; k < keys.outputs[i] && found != fetched.coins.end(); k++, input++) {
            if (found->first != input) continue;
            tip.LoadFromBase(keys.keys[k], std::move(found->second));
            ++found;
            ++m_stats.prefetched_coins_loaded;
        }
    }
    auto held = fetched.outputs_held.begin();
    uint32_t output = 0;
    for (size_t i = 0; fetched.outputs_looked_up && i + 1 < keys.begin.size(); i++) {
        for (size_t k = keys.outputs[i]; k < keys.begin[i + 1]; k++, output++) {
            if (held != fetched.outputs_held.end() && *held == output) {
                ++held;
                continue;
            }
            tip.LoadAbsentFromBase(keys.keys[k]);
            ++m_stats.prefetched_absent_loaded;
        }
    }
}

std::shared_ptr<CBlock> BlockPipeline::TakeReadAhead(const CBlockIndex* next)
{
    AssertLockHeld(g_chain_mutex);
    if (!m_read_ahead || !(next->nStatus & BLOCK_HAVE_DATA)) return nullptr;
    const uint256 hash = next->GetBlockHash();
    std::shared_ptr<CBlock> block = m_read_ahead->Take(hash, FlatFilePos(next->nFile, next->nBlockDataPos));
    if (!block || block->GetHash() != hash) return nullptr;
    // As ReadBlockFromDisk of the entry: a block of its hash met its target.
    next->m_pow_checked = true;
    ++m_stats.read_ahead_used;
    return block;
}

void BlockPipeline::PrepareNextBlock(const CBlockIndex* next, const std::shared_ptr<const CBlock>& next_block, const CChainParams& chainparams,
                                   CCoinsViewCache* parent_view, const CBlockIndex* read_toward)
{
    AssertLockHeld(g_chain_mutex);
    m_next = PreparedBlock();
    std::shared_ptr<CBlock> read_ahead = TakeReadAhead(next);
    const Consensus::Params& consensus = chainparams.GetConsensus();
    const ChainstateManagerOptions& options = m_chainstate.m_chainman.GetOptions();
    if (read_toward != nullptr && read_toward->nHeight > next->nHeight && options.prepare_next_inputs) {
        // Read (and their proof of work checked) while this block's stage runs.
        std::vector<node::BlockReadAhead::Entry> coming;
        const int last = std::min(read_toward->nHeight, next->nHeight + READ_AHEAD_BLOCKS);
        for (int height = next->nHeight + 1; height <= last; height++) {
            const CBlockIndex* entry = read_toward->GetAncestor(height);
            if (!(entry->nStatus & BLOCK_HAVE_DATA)) break;
            coming.push_back({entry->GetBlockHash(), FlatFilePos(entry->nFile, entry->nBlockDataPos), entry->m_pow_checked});
        }
        // The readers outlive the activation: what they read with is handed over with each window.
        m_reading_consensus = &consensus;
        m_reading_prefetch = options.prefetch_inputs;
        if (!m_read_ahead) {
            m_read_ahead = std::make_unique<node::BlockReadAhead>(
                [this](const node::BlockReadAhead::Entry& e) -> std::shared_ptr<CBlock> {
                    const bool prefetch = m_reading_prefetch.load();
                    const BlocksAtHand* at_hand = m_reading_at_hand.load();
                    if (const std::shared_ptr<const CBlock> held = at_hand != nullptr ? at_hand->Find(e.hash) : nullptr) {
                        // Its connection has it already: only its coins are looked up.
                        if (prefetch) PrefetchInputs(*held, e.hash);
                        return nullptr;
                    }
                    auto block = std::make_shared<CBlock>();
                    if (!ReadBlockFromDisk(*block, e.pos, *m_reading_consensus.load(), e.pow_known ? &e.hash : nullptr)) return nullptr;
                    if (prefetch) PrefetchInputs(*block, e.hash);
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
        const bool threads = options.script_check_threads > 0;
        if (parent_view != nullptr && options.prepare_next_inputs && threads && next->pprev != nullptr && block->GetHash() != consensus.hashGenesisBlock) {
            auto inputs = std::make_shared<PreparedInputs>();
            inputs->pindex = next;
            inputs->block = block;
            inputs->flags = ScriptVerifyFlagsForBlock(next, consensus);
            inputs->check_scripts = !ScriptsAssumedValid(m_chainstate.m_chainman, next, consensus);
            inputs->parent = std::make_unique<ParentViewReader>(*parent_view);
            inputs->view = std::make_unique<CCoinsViewCache>(inputs->parent.get());
            BlockValidationState stage_state;
            bool mweb_free = true;
            for (const CTransactionRef& tx : block->vtx) mweb_free = mweb_free && !tx->HasMWEBTransaction();
            // The jobs may run at once, beside this block's: they read only
            // the block and its stage, and their round's result waits for
            // the next block's connection, after this one's.
            if (mweb_free && inputs->check_scripts && options.overlap_next_scripts) {
                inputs->control = std::make_unique<ScriptCheckControl>(&GetScriptCheckQueue());
            }
            InputStageOptions options;
            options.flags = inputs->flags;
            options.scripts = !inputs->check_scripts ? ScriptChecks::SKIP : ScriptChecks::DEFERRED;
            if (mweb_free && ConnectInputStage(*block, stage_state, next, *inputs->view, consensus, options, InputStageMode::PREPARE,
                                               inputs->stage, inputs->jobs, inputs->control.get(), keys.get())) {
                prepared.inputs = std::move(inputs);
            }
        }
        if (!prepared.inputs) {
            // Only a cache warm-up: a coin found is loaded unchanged from the
            // database, a missing one (made by this block, or spent) loads nothing.
            // This block's own changes stay in its view above the tip cache.
            // The keys go on to the block's connection, which hashes nothing again.
            const CCoinsViewCache& tip = m_chainstate.CoinsTip();
            for (size_t i = 0; i < block->vtx.size(); i++) {
                for (size_t k = keys->begin[i]; k < keys->outputs[i]; k++) (void)tip.HaveCoinAt(keys->keys[k]);
            }
            prepared.keys = std::move(keys);
        }
        // A block handed in is already what its connection gets; its input stage is kept all the same.
        if (!next_block || prepared.inputs) m_next = std::move(prepared);
    } catch (const std::exception& e) {
        LogCategoryFormatted(RADuz::VALIDATION, "%s: %s not prepared: %s\n", "PrepareNextBlock", next->GetBlockHash().ToText(), e.what());
        m_next = PreparedBlock();
    }
}

bool BlockPipeline::PreparedInputsFit(const PreparedInputs& prepared, const CBlock& block, const CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    if (m_chainparams == nullptr) return false;
    const Consensus::Params& consensus = m_chainparams->GetConsensus();
    const CCoinsViewCache& tip = m_chainstate.CoinsTip();
    // The parent connected into this very tip cache, which still stands at the parent.
    if (prepared.pindex != pindex || prepared.block.get() != &block || pindex->pprev == nullptr || pindex->pprev != m_chainstate.m_chain.Tip()) {
        return false;
    }
    if (prepared.tip == nullptr || prepared.tip != &tip || tip.GetBestBlock() != pindex->pprev->GetBlockHash()) return false;
    // The same rules as now: the assumed-valid decision follows the best header.
    return m_chainstate.m_chainman.GetOptions().script_check_threads > 0 && prepared.flags == ScriptVerifyFlagsForBlock(pindex, consensus) &&
           prepared.check_scripts == !ScriptsAssumedValid(m_chainstate.m_chainman, pindex, consensus);
}

BlockPipeline::BlockPipeline(CChainState& chainstate) : m_chainstate(chainstate) {}

BlockPipeline::~BlockPipeline()
{
    // The readers end before the prefetched inputs they fill go.
    m_read_ahead.reset();
}

BlockPipeline::Activation::Activation(BlockPipeline& pipeline, const BlocksAtHand& at_hand) : m_pipeline(pipeline)
{
    m_pipeline.m_reading_at_hand = &at_hand;
}

BlockPipeline::Activation::~Activation()
{
    // The reads running finish outside the chain lock, before the blocks they
    // may take go; the threads stay for the next activation. Only the
    // pipeline's destruction ends the read ahead, never during an activation.
    node::BlockReadAhead* const ahead = WITH_LOCK(g_chain_mutex, return m_pipeline.m_read_ahead.get());
    if (ahead != nullptr) ahead->Drain();
    m_pipeline.m_reading_at_hand = nullptr;
}

BlockPipeline::Heading::Heading(BlockPipeline& pipeline, const CBlockIndex* target, const BlocksAtHand& at_hand, const CChainParams& chainparams)
    : m_pipeline(pipeline)
{
    AssertLockHeld(g_chain_mutex);
    m_pipeline.m_target = target;
    m_pipeline.m_target_at_hand = &at_hand;
    m_pipeline.m_chainparams = &chainparams;
}

BlockPipeline::Heading::~Heading()
{
    AssertLockHeld(g_chain_mutex);
    m_pipeline.m_target = nullptr;
    m_pipeline.m_target_at_hand = nullptr;
}

BlockPipeline::Taken BlockPipeline::Take(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& given)
{
    AssertLockHeld(g_chain_mutex);
    Taken taken;
    taken.block = given;
    // A block prepared during the previous connection is the one this entry's
    // file position holds, read and checked context-free the same way; every
    // other check runs in the connection as for a block read there.
    PreparedBlock prepared = std::move(m_next);
    m_next = PreparedBlock();
    if (!taken.block && prepared.block && (pindex->nStatus & BLOCK_HAVE_DATA) && prepared.hash == pindex->GetBlockHash() &&
        prepared.pos == FlatFilePos(pindex->nFile, pindex->nBlockDataPos)) {
        taken.block = std::move(prepared.block);
        ++m_stats.prepared_used;
    } else {
        prepared.keys.reset(); // computed for another block
    }
    // The input stage prepared during the parent's connection, when it still
    // is what this connection would compute; it then runs on its own view.
    // One that does not fit goes now, with the jobs it still has queued.
    if (prepared.inputs && !(taken.block && PreparedInputsFit(*prepared.inputs, *taken.block, pindex))) prepared.inputs.reset();
    if (prepared.inputs) {
        // A fresh MWEB layer over the tip's, as a new view would have.
        prepared.inputs->view->SetBase(&m_chainstate.CoinsTip());
        prepared.inputs->view->SetBestBlockHash(uint256());
        taken.view = prepared.inputs->view.get();
        ++m_stats.prepared_inputs_used;
    }
    m_current = std::move(prepared);
    m_current_index = pindex;
    return taken;
}

BlockPipeline::PreparedStage BlockPipeline::StageFor(const CBlockIndex* pindex, const CBlock& block, const CCoinsViewCache& view,
                                                     unsigned int flags, bool check_scripts)
{
    AssertLockHeld(g_chain_mutex);
    PreparedStage out;
    if (pindex == nullptr || pindex != m_current_index) return out;
    PreparedInputs* const prepared = m_current.inputs.get();
    if (prepared == nullptr || prepared->view.get() != &view) {
        out.keys = m_current.keys.get();
        return out;
    }
    // Run during the parent's connection on this same view; its outcome is
    // what the stage would give now (same block, entry, view and rules).
    Assert(prepared->block.get() == &block && prepared->pindex == pindex);
    Assert(prepared->flags == flags && prepared->check_scripts == check_scripts);
    // Its jobs already run in their own round, or go to one now. Prepared
    // jobs go to the queue even if the workers stopped since: the wait runs them.
    out.control = std::move(prepared->control);
    if (out.control) ++m_stats.prepared_scripts_early;
    if (!out.control) out.control = std::make_unique<ScriptCheckControl>(check_scripts ? &GetScriptCheckQueue() : nullptr);
    out.control->Add(std::move(prepared->jobs));
    prepared->jobs.clear();
    out.stage = &prepared->stage;
    return out;
}

void BlockPipeline::InputsConnected(const CBlockIndex* pindex, CCoinsViewCache& view)
{
    AssertLockHeld(g_chain_mutex);
    // Only the connection of a block on the way to the step's target, below it, prepares the next one.
    if (pindex != m_current_index || m_target == nullptr || pindex == m_target || m_target->GetAncestor(pindex->nHeight) != pindex) return;
    // The block after this one towards the target, connected (or not), with all its checks, only after this one is the tip.
    const CBlockIndex* next = m_target->GetAncestor(pindex->nHeight + 1);
    // And the ones after it, read meanwhile (from disk unless at hand) with the coins of their inputs.
    const CBlockIndex* read_toward = next == m_target ? nullptr : m_target;
    PrepareNextBlock(next, m_target_at_hand->Find(next), *m_chainparams, next->pprev == pindex ? &view : nullptr, read_toward);
}

void BlockPipeline::Connected(const CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    // The tip cache now holds what this block's view held: the next block's
    // prepared stage stands on it instead.
    if (m_next.inputs) {
        m_next.inputs->view->SetBase(&m_chainstate.CoinsTip());
        m_next.inputs->tip = &m_chainstate.CoinsTip();
        m_next.inputs->parent.reset();
    }
    if (pindex == m_current_index) {
        m_current = PreparedBlock();
        m_current_index = nullptr;
    }
}

void BlockPipeline::Drop()
{
    AssertLockHeld(g_chain_mutex);
    m_next = PreparedBlock();
    m_current = PreparedBlock();
    m_current_index = nullptr;
}

void BlockPipeline::Disconnected()
{
    AssertLockHeld(g_chain_mutex);
    Drop();
    if (m_read_ahead) m_read_ahead->Clear();
}
