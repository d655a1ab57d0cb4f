#include <test/util/chain_load.h>

#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>

#include <chainparams.h>
#include <consensus/validation.h>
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
    chainstate.ForceFlushStateToDisk();
    ChainSummary out;
    out.height = chainstate.m_chain.Height();
    out.tip = chainstate.m_chain.Tip()->GetBlockHash();
    CCoinsStats stats;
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
    g_check_block_index = false; // the consistency walk after every block would dominate (restored by the harness)
    h.MineTo(std::min(height, regtest::COINBASE_MATURITY));
    while (h.Tip()->nHeight < height) {
        regtest::BlockContents contents;
        contents.first_hogex_pegin = false; // every mature coinbase is taken below
        const int next = h.Tip()->nHeight + 1;
        if (next >= regtest::MWEB_ACTIVATION_HEIGHT && next % 10 == 0) {
            h.AddPegIn(contents);
        } else {
            const regtest::SpendableOutput out = h.TakeMatureCoinbase();
            const std::vector<CTxOut> outs(100, CTxOut((out.amount - 10000) / 100, h.KeyScript()));
            contents.txs.push_back(h.Spend(out, outs));
            contents.fees = out.amount - outs[0].nValue * 100;
        }
        h.MineBlock(contents);
    }
    return Summarize();
}

StartupChain::StartupChain(const fs::path& datadir, const std::string& chain) : m_chain(chain)
{
    EnsureEccStarted();
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir));
}

StartupChain::~StartupChain()
{
    Unload();
    fReindexRunning = false;
    fImporting = false;
    g_blocks_unknown_parent.clear();
}

std::string StartupChain::Load(const LoadOptions& options)
{
    const CChainParams& chainparams = Params();
    m_loaded = true;
    if (options.reindex) fReindexRunning = true;
    {
        LOCK(g_chain_mutex);
        g_chainman.CreateChainstate(options.mempool);
        UnloadBlockIndexState(g_chainman);
        g_block_tree_db.reset();
        g_block_tree_db = std::make_unique<CBlockTreeDB>(options.block_tree_cache, false, options.reindex);
        if (options.reindex) g_block_tree_db->SetReindexFlag(true);

        if (!LoadBlockIndexAtStartup(g_chainman, chainparams)) {
            return IsShutdownRequested() ? std::string() : "Error loading block database";
        }
        if (!fReindexRunning && !LoadGenesisBlock(chainparams)) return "Error initializing block database";

        for (CChainState* chainstate : g_chainman.AllChainstates()) {
            chainstate->OpenCoinsDatabase(options.coins_db_cache, false, options.reindex);
            if (!chainstate->CoinsDB().Upgrade(IsShutdownRequested, EmitProgress)) return "Error upgrading chainstate database";
            if (!chainstate->ReplayBlocks(chainparams)) {
                return "Unable to replay blocks. You will need to rebuild the database using -reindex-chainstate.";
            }
            chainstate->InitCoinsCache(options.coins_tip_cache);
            if (!chainstate->CoinsDB().GetBestBlock().IsNull() && !chainstate->LoadChainTip(chainparams)) {
                return "Error initializing block database";
            }
        }
    }

    if (!fReindexRunning) {
        g_node_ui.EmitInitMessage(TranslateText("Rewinding blocks...").translated);
        for (CChainState* chainstate : g_chainman.AllChainstates()) {
            if (!chainstate->RewindBlockIndex(chainparams)) {
                return "Unable to rewind the database to a pre-fork state. You will need to redownload the blockchain";
            }
        }
        CChainState& active = ChainstateActive();
        if (!active.CoinsDB().GetBestBlock().IsNull()) {
            if (!CVerifyDB().VerifyDB(chainparams, &active.CoinsDB(), options.check_level, options.check_blocks)) {
                return "Corrupted block database detected";
            }
        }
    }
    return {};
}

void StartupChain::Import(const std::vector<fs::path>& loadblock_files)
{
    const CChainParams& chainparams = Params();
    fImporting = true;
    if (fReindexRunning) {
        for (int nFile = 0;; nFile++) {
            FlatFilePos pos(nFile, 0);
            if (!fs::exists(BlockFilePathFor(pos))) break;
            std::FILE* file = OpenBlockFile(pos, true);
            if (file == nullptr) break;
            LogFormatted("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(nFile));
            LoadExternalBlockFile(chainparams, file, &pos);
            if (IsShutdownRequested()) {
                fImporting = false;
                return;
            }
        }
        // The index of the reindexed blocks goes to disk before the flag goes: a
        // crash in between would forget every block without a reindex to redo it.
        ChainstateActive().ForceFlushStateToDisk();
        g_block_tree_db->SetReindexFlag(false);
        fReindexRunning = false;
        LogFormatted("Reindexing finished\n");
        LoadGenesisBlock(chainparams);
    }
    for (const fs::path& path : loadblock_files) {
        std::FILE* file = fsbridge::OpenPathFile(path, "rb");
        if (file != nullptr) {
            LogFormatted("Importing blocks file %s...\n", fs::PathToString(path));
            LoadExternalBlockFile(chainparams, file);
            if (IsShutdownRequested()) {
                fImporting = false;
                return;
            }
        } else {
            LogFormatted("Warning: Could not open blocks file %s\n", fs::PathToString(path));
        }
    }
    BlockValidationState state;
    if (!ActivateBestChainOnActive(state, chainparams)) LogFormatted("Failed to connect best block (%s)\n", state.ToString());
    fImporting = false;
}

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
    if (!m_loaded) return;
    m_loaded = false;
    {
        LOCK(g_chain_mutex);
        for (CChainState* chainstate : g_chainman.AllChainstates()) {
            if (chainstate->m_coins_views && chainstate->m_coins_views->m_cacheview) chainstate->ForceFlushStateToDisk();
        }
    }
    UnloadBlockIndexState(g_chainman);
    g_chainman.Reset();
    g_block_tree_db.reset();
}

} // namespace chain_load
