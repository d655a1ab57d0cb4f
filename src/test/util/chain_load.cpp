/*
 * Builds, loads, summarizes and unloads chains through the process-wide chain manager.
 * BuildBusyChain fills a data directory using a harness; a StartupChain can then open such a
 * directory with Load, continue with Import, and release it with Unload. Summarize flushes before
 * it reads, so summaries taken from separate loads can be compared field by field. Because the
 * state is global, each user must finish before the next begins.
 */
#include <test/util/chain_load.h>

#include <test/util/chain_options.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <init.h>
#include <logging.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/node/CoinsView.h>
#include <node/coinstats.h>
#include <node/blockimport.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <txdb.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>

#include <algorithm>
#include <cstdio>

namespace chain_load {

bool ChainSummary::operator==(const ChainSummary& other) const
{
    return height == other.height && tip == other.tip && coins_hash == other.coins_hash && mweb_header == other.mweb_header &&
           output_root == other.output_root && leafset_root == other.leafset_root && mweb_leaves == other.mweb_leaves;
}

std::string ChainSummary::ToString() const
{
    return "height " + std::to_string(height) + " tip " + tip.ToText() + " coins " + coins_hash.ToText() + " MWEB header " +
           mweb_header.ToHex() + " outputs " + output_root.ToHex() + " leaf set " + leafset_root.ToHex() + " (" +
           std::to_string(mweb_leaves) + " leaves)";
}

ChainSummary Summarize()
{
    LOCK(g_chain_mutex);
    CChainState& chainstate = ChainstateActive();
    // The statistics and MWEB roots below are read from the coins database, so changes still in
    // the cache must be written first. The chain must have a tip, since it is dereferenced without
    // a test.
    chainstate.ForceFlushStateToDisk();
    ChainSummary out;
    out.height = chainstate.m_chain.Height();
    out.tip = chainstate.m_chain.Tip()->GetBlockHash();
    CCoinsStats stats;
    // If the statistics cannot be computed, coins_hash keeps its default value; likewise the MWEB
    // fields when there is no view.
    if (GetUTXOStats(&chainstate.CoinsDB(), stats, CoinStatsHashType::HASH_SERIALIZED)) out.coins_hash = stats.hashSerialized;
    if (const std::shared_ptr<mw::ICoinsView> mweb = chainstate.CoinsDB().MWEBView()) {
        if (mweb->GetBestHeader()) out.mweb_header = mweb->GetBestHeader()->GetHash();
        out.output_root = mmr::MmrRoot(*mweb->GetOutputPMMR());
        out.leafset_root = mweb->GetLeafSet()->LeafSetRoot();
        out.mweb_leaves = mweb->GetLeafSet()->GetNumLeaves();
    }
    return out;
}

ChainSummary BuildBusyChain(const fs::path& datadir, int height)
{
    regtest::RegtestHarness h(datadir);
    SetBlockIndexCheck(false); // the consistency walk after every block would dominate (restored by the harness)
    // Reaches coinbase maturity first, so that the loop has coinbases to spend; a lower target
    // height skips the loop altogether.
    h.MineTo(std::min(height, regtest::COINBASE_MATURITY));
    while (h.Tip()->nHeight < height) {
        regtest::BlockContents contents;
        contents.first_hogex_pegin = false; // every mature coinbase is taken below
        const int next = h.Tip()->nHeight + 1;
        if (next == regtest::MWEB_ACTIVATION_HEIGHT || (next > regtest::MWEB_ACTIVATION_HEIGHT && next % 10 == 0)) {
            h.AddPegIn(contents);
        } else {
            const regtest::SpendableOutput out = h.TakeMatureCoinbase();
            // Integer division leaves a remainder that joins the fee: an amount of 20050 gives 100
            // outputs of 100 and a fee of 10050. The block contents must state that exact fee.
            const std::vector<CTxOut> outs(100, CTxOut((out.amount - 10000) / 100, h.KeyScript()));
            contents.txs.push_back(h.Spend(out, outs));
            contents.fees = out.amount - outs[0].nValue * 100;
        }
        h.MineBlock(contents);
    }
    // The summary is made while the harness is still alive, before its destructor runs.
    return Summarize();
}

StartupChain::StartupChain(const fs::path& datadir, const std::string& chain) : m_chain(chain)
{
    EnsureEccStarted();
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir));
}

StartupChain::~StartupChain()
{
    // Runs before the members are destroyed, so the chain parameters and options are still in
    // force during the flush.
    Unload();
    fReindexRunning = false;
    fImporting = false;
    g_blocks_unknown_parent.clear();
}

std::string StartupChain::Load(const LoadOptions& options)
{
    // Set before the attempt, so that a load that fails halfway is unloaded too.
    m_loaded = true;
    if (options.reindex) fReindexRunning = true;
    ChainLoadSettings settings;
    settings.reset = options.reindex;
    settings.reindex_chainstate = options.reindex_chainstate;
    settings.block_tree_cache = options.block_tree_cache;
    settings.coins_db_cache = options.coins_db_cache;
    settings.coins_cache = options.coins_tip_cache;
    settings.check_level = options.check_level;
    settings.check_blocks = options.check_blocks;
    bilingual_str error;
    const ChainLoadResult result = LoadChainOnce(g_chainman, options.mempool, settings, error);
    // An interrupted load also returns an empty string, so Start goes on to Import in that case.
    return result == ChainLoadResult::LOADED || result == ChainLoadResult::INTERRUPTED ? std::string() : error.original;
}

void StartupChain::Import(const std::vector<fs::path>& loadblock_files) { ImportBlockFiles(g_chainman, loadblock_files); }

std::string StartupChain::Start(const LoadOptions& options)
{
    const std::string error = Load(options);
    if (error.empty()) Import();
    return error;
}

CChainState& StartupChain::Chainstate() const { return g_chainman.ActiveChainstate(); }

CBlockIndex* StartupChain::Tip() const { return WITH_LOCK(g_chain_mutex, return Chainstate().m_chain.Tip()); }

void StartupChain::Unload()
{
    // Makes a second call harmless, as when the destructor follows an explicit Unload.
    if (!m_loaded) return;
    m_loaded = false;
    {
        LOCK(g_chain_mutex);
        for (CChainState* chainstate : g_chainman.AllChainstates()) {
            // A failed load can leave a chainstate without its coins views or cache, and there is
            // nothing to flush then. Flushing comes before the lines below because they drop the
            // block index, the chainstates and the block tree database.
            if (chainstate->m_coins_views && chainstate->m_coins_views->m_cacheview) chainstate->ForceFlushStateToDisk();
        }
    }
    UnloadBlockIndexState(g_chainman);
    g_chainman.Reset();
    g_block_tree_db.reset();
}

} // namespace chain_load
