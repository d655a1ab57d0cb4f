#include <rpc/blockchain.h>

#include <amount.h>
#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <consensus/params.h>
#include <core_io.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/coinstats.h>
#include <node/context.h>
#include <node/mempool_persist.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txdb.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/fileops.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/KernelList.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

double GetDifficulty(const CBlockIndex* blockindex)
{
    CHECK_NONFATAL(blockindex);
    int shift = (blockindex->nBits >> 24) & 0xff;
    double diff = 65535.0 / double(blockindex->nBits & 0x00ffffff);
    while (shift < 29) {
        diff *= 256.0;
        shift++;
    }
    while (shift > 29) {
        diff /= 256.0;
        shift--;
    }
    return diff;
}

namespace {

/** Confirmations of the entry counted against the tip; next is its successor in the tip's chain, if any. */
int ConfirmationsAgainst(const CBlockIndex* tip, const CBlockIndex* blockindex, const CBlockIndex*& next)
{
    next = nullptr;
    const int height = blockindex->nHeight;
    if (height < tip->nHeight) {
        const CBlockIndex* above = tip->GetAncestor(height + 1);
        if (above && above->pprev == blockindex) {
            next = above;
            return tip->nHeight - height + 1;
        }
    }
    return blockindex == tip ? 1 : -1;
}

} // namespace

UniValue BuildHeaderJson(const CBlockIndex* tip, const CBlockIndex* blockindex)
{
    const CBlockIndex* next;
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().ToHexText());
    result.pushKV("confirmations", ConfirmationsAgainst(tip, blockindex, next));
    result.pushKV("height", blockindex->nHeight);
    result.pushKV("version", blockindex->nVersion);
    result.pushKV("versionHex", strprintf("%08x", blockindex->nVersion));
    result.pushKV("merkleroot", blockindex->hashMerkleRoot.ToHexText());
    result.pushKV("time", int64_t(blockindex->nTime));
    result.pushKV("mediantime", blockindex->GetMedianTimePast());
    result.pushKV("nonce", uint64_t(blockindex->nNonce));
    result.pushKV("bits", strprintf("%08x", blockindex->nBits));
    result.pushKV("difficulty", GetDifficulty(blockindex));
    result.pushKV("chainwork", blockindex->nChainWork.ToHexText());
    result.pushKV("nTx", uint64_t(blockindex->nTx));
    if (blockindex->mweb_header) {
        UniValue mweb_header(UniValue::VOBJ);
        MwebHeaderToJson(*blockindex->mweb_header, mweb_header);
        result.pushKV("mweb_header", mweb_header);
        result.pushKV("mweb_amount", blockindex->mweb_amount);
        if (blockindex->pprev) result.pushKV("prev_mweb_amount", blockindex->pprev->mweb_amount);
    }
    if (blockindex->pprev) result.pushKV("previousblockhash", blockindex->pprev->GetBlockHash().ToHexText());
    if (next) result.pushKV("nextblockhash", next->GetBlockHash().ToHexText());
    return result;
}

UniValue BuildBlockJson(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details)
{
    const CBlockIndex* next;
    const int64_t stripped = GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    const int64_t with_witness = GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);

    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().ToHexText());
    result.pushKV("confirmations", ConfirmationsAgainst(tip, blockindex, next));
    result.pushKV("strippedsize", int(stripped));
    result.pushKV("size", int(GetSerializeSize(block, PROTOCOL_VERSION)));
    result.pushKV("weight", int(3 * stripped + with_witness));
    result.pushKV("height", blockindex->nHeight);
    result.pushKV("version", block.nVersion);
    result.pushKV("versionHex", strprintf("%08x", block.nVersion));
    result.pushKV("merkleroot", block.hashMerkleRoot.ToHexText());

    UniValue txs(UniValue::VARR);
    const int tx_flags = tx_details ? RpcTxSerializeFlags() : 0;
    for (const CTransactionRef& tx : block.vtx) {
        if (tx_details) {
            UniValue obj(UniValue::VOBJ);
            TransactionToJson(*tx, uint256(), obj, true, tx_flags);
            txs.push_back(obj);
        } else {
            txs.push_back(tx->GetHash().ToHexText());
        }
    }
    result.pushKV("tx", txs);
    result.pushKV("time", block.GetBlockTime());
    result.pushKV("mediantime", blockindex->GetMedianTimePast());
    result.pushKV("nonce", uint64_t(block.nNonce));
    result.pushKV("bits", strprintf("%08x", block.nBits));
    result.pushKV("difficulty", GetDifficulty(blockindex));
    result.pushKV("chainwork", blockindex->nChainWork.ToHexText());
    result.pushKV("nTx", uint64_t(blockindex->nTx));
    if (block.mweb_extension) result.pushKV("mweb", MwebBlockToJson(*block.mweb_extension, tx_details));
    if (blockindex->pprev) result.pushKV("previousblockhash", blockindex->pprev->GetBlockHash().ToHexText());
    if (next) result.pushKV("nextblockhash", next->GetBlockHash().ToHexText());
    return result;
}

// --- Chain report -------------------------------------------------------------

namespace {

const char* ThresholdStateName(ThresholdState state)
{
    switch (state) {
    case ThresholdState::DEFINED: return "defined";
    case ThresholdState::STARTED: return "started";
    case ThresholdState::LOCKED_IN: return "locked_in";
    case ThresholdState::ACTIVE: return "active";
    case ThresholdState::FAILED: return "failed";
    }
    return nullptr;
}

void AddBuriedDeployment(UniValue& softforks, const std::string& name, int height, int tip_height)
{
    if (height == std::numeric_limits<int>::max()) return;
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", "buried");
    // "active" speaks of the next block.
    rv.pushKV("active", tip_height + 1 >= height);
    rv.pushKV("height", height);
    softforks.pushKV(name, rv);
}

/** The deployment's state for the block after tip; the caller holds g_chain_mutex. */
void AddVersionBitsDeployment(UniValue& softforks, const std::string& name, const CBlockIndex* tip, Consensus::DeploymentPos pos)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    const Consensus::Params& consensus = Params().GetConsensus();
    const Consensus::VersionBitsDeployment& dep = consensus.deployments[pos];
    if (dep.nStartTime == Consensus::VersionBitsDeployment::START_NEVER) return;

    const ThresholdState state = g_deployment_cache.State(tip, consensus, pos);
    UniValue details(UniValue::VOBJ);
    if (const char* status = ThresholdStateName(state)) details.pushKV("status", status);
    if (state == ThresholdState::STARTED) details.pushKV("bit", dep.nBit);
    const bool by_time = dep.nStartTime != 0 || dep.nTimeout != 0;
    if (by_time) {
        details.pushKV("start_time", dep.nStartTime);
        details.pushKV("timeout", dep.nTimeout);
    } else {
        details.pushKV("start_height", dep.nStartHeight);
        details.pushKV("timeout_height", dep.nTimeoutHeight);
    }
    const int since = g_deployment_cache.StateSinceHeight(tip, consensus, pos);
    details.pushKV("since", since);
    if (state == ThresholdState::STARTED) {
        const DeploymentSignalStats stats = DeploymentStateCache::Statistics(tip, consensus, pos);
        UniValue statistics(UniValue::VOBJ);
        statistics.pushKV("period", stats.period);
        statistics.pushKV("threshold", stats.threshold);
        statistics.pushKV("elapsed", stats.elapsed);
        statistics.pushKV("count", stats.count);
        statistics.pushKV("possible", stats.possible);
        details.pushKV("statistics", statistics);
    }

    const std::string type = by_time ? "bip9" : "bip8";
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", type);
    rv.pushKV(type, details);
    if (state == ThresholdState::ACTIVE) rv.pushKV("height", since);
    rv.pushKV("active", state == ThresholdState::ACTIVE);
    softforks.pushKV(name, rv);
}

} // namespace

RPCHelpMan getblockchaininfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getblockchaininfo",
        "Returns an object describing the state of block chain processing.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "chain", "network name (main, test, regtest)"},
            {Type::NUMBER, "blocks", "height of the active chain's tip; the genesis block has height 0"},
            {Type::NUMBER, "headers", "height of the best header validated so far"},
            {Type::TEXT, "bestblockhash", "hash of the active chain's tip"},
            {Type::NUMBER, "difficulty", "difficulty of the tip"},
            {Type::NUMBER, "mediantime", "median time past of the tip"},
            {Type::NUMBER, "verificationprogress", "estimated share of all transactions verified [0..1]"},
            {Type::BOOLEAN, "initialblockdownload", "(debug information) whether the node is in initial block download"},
            {Type::HEX_TEXT, "chainwork", "total work of the active chain, in hexadecimal"},
            {Type::NUMBER, "size_on_disk", "bytes of the block and undo files on disk"},
            {Type::BOOLEAN, "pruned", "whether block files are pruned"},
            {Type::NUMBER, "pruneheight", "lowest height from which every block is stored (only with pruning)"},
            {Type::BOOLEAN, "automatic_pruning", "whether pruning runs to a size target (only with pruning)"},
            {Type::NUMBER, "prune_target_size", "the size target of pruning in bytes (only with automatic pruning)"},
            {Type::OBJ_DYNAMIC_KEYS, "softforks", "state of each soft fork", {
                {Type::OBJ, "xxxx", "name of the soft fork", {
                    {Type::TEXT, "type", "\"buried\" or \"bip9\""},
                    {Type::OBJ, "bip9", "state of a version-bits deployment (only for that type)", {
                        {Type::TEXT, "status", "\"defined\", \"started\", \"locked_in\", \"active\" or \"failed\""},
                        {Type::NUMBER, "bit", "version bit (0-28) that signals the deployment (only while \"started\")"},
                        {Type::EPOCH_TIME, "start_time", "median time past from which the bit counts"},
                        {Type::EPOCH_TIME, "timeout", "median time past at which the deployment fails unless locked in"},
                        {Type::NUMBER, "since", "height of the first block to which the status applies"},
                        {Type::NUMBER, "start_height", "height from which the bit counts (height-scheduled deployments)"},
                        {Type::NUMBER, "timeout_height", "height at which the deployment fails unless locked in (height-scheduled deployments)"},
                        {Type::OBJ, "statistics", "signalling in the current period (only while \"started\")", {
                            {Type::NUMBER, "period", "blocks per signalling period"},
                            {Type::NUMBER, "threshold", "blocks with the bit needed to lock in"},
                            {Type::NUMBER, "elapsed", "blocks of the current period so far"},
                            {Type::NUMBER, "count", "blocks of the current period that signalled"},
                            {Type::BOOLEAN, "possible", "false when the threshold can no longer be reached in this period"},
                        }},
                    }},
                    {Type::NUMBER, "height", "height from which the rules apply (buried, or active version-bits deployments)"},
                    {Type::BOOLEAN, "active", "whether the rules apply to the mempool and the next block"},
                }},
            }},
            {Type::TEXT, "warnings", "the node's current warnings"},
        }},
        RPCExampleText{CliHelpExample("getblockchaininfo", "") + JsonRpcHelpExample("getblockchaininfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const CChainParams& params = Params();
            CChainState& active = chainman.ActiveChainstate();
            const CBlockIndex* tip = active.m_chain.Tip();
            CHECK_NONFATAL(tip);
            const int height = tip->nHeight;

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("chain", params.NetworkIDString());
            obj.pushKV("blocks", height);
            obj.pushKV("headers", g_best_header ? g_best_header->nHeight : -1);
            obj.pushKV("bestblockhash", tip->GetBlockHash().ToHexText());
            obj.pushKV("difficulty", GetDifficulty(tip));
            obj.pushKV("mediantime", tip->GetMedianTimePast());
            obj.pushKV("verificationprogress", EstimateVerificationProgress(params.TxData(), tip));
            obj.pushKV("initialblockdownload", active.InInitialDownload());
            obj.pushKV("chainwork", tip->nChainWork.ToHexText());
            obj.pushKV("size_on_disk", BlockFilesDiskUsage());
            obj.pushKV("pruned", fPruneMode);
            if (fPruneMode) {
                const CBlockIndex* block = tip;
                while (block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) block = block->pprev;
                obj.pushKV("pruneheight", block->nHeight);
                // -prune=1 prunes on request only.
                const bool automatic_pruning = g_option_manager.ReadIntOption("-prune", 0) != 1;
                obj.pushKV("automatic_pruning", automatic_pruning);
                if (automatic_pruning) obj.pushKV("prune_target_size", g_prune_target);
            }

            const Consensus::Params& consensus = params.GetConsensus();
            UniValue softforks(UniValue::VOBJ);
            AddBuriedDeployment(softforks, "bip34", consensus.nBip34Height, height);
            AddBuriedDeployment(softforks, "bip66", consensus.nBip66Height, height);
            AddBuriedDeployment(softforks, "bip65", consensus.nBip65Height, height);
            AddBuriedDeployment(softforks, "csv", consensus.nCsvHeight, height);
            AddBuriedDeployment(softforks, "segwit", consensus.nSegwitHeight, height);
            AddVersionBitsDeployment(softforks, "testdummy", tip, Consensus::DEPLOYMENT_TESTDUMMY);
            AddVersionBitsDeployment(softforks, "taproot", tip, Consensus::DEPLOYMENT_TAPROOT);
            AddVersionBitsDeployment(softforks, "mweb", tip, Consensus::DEPLOYMENT_MWEB);
            obj.pushKV("softforks", softforks);
            obj.pushKV("warnings", CollectWarnings(false).original);
            return obj;
        }};
}

// --- Mempool ------------------------------------------------------------------

void MempoolEntryJson(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e)
{
    AssertLockHeld(pool.m_pool_mutex);
    const CTransaction& tx = e.GetTx();

    UniValue fees(UniValue::VOBJ);
    fees.pushKV("base", AmountToUniValue(e.GetFee()));
    fees.pushKV("modified", AmountToUniValue(e.GetModifiedFee()));
    fees.pushKV("ancestor", AmountToUniValue(e.GetModFeesWithAncestors()));
    fees.pushKV("descendant", AmountToUniValue(e.GetModFeesWithDescendants()));
    info.pushKV("fees", fees);

    info.pushKV("vsize", uint64_t(e.GetTxSize()));
    info.pushKV("weight", e.GetTxWeight());
    info.pushKV("mwebweight", e.GetMWEBWeight());
    info.pushKV("fee", AmountToUniValue(e.GetFee()));
    info.pushKV("modifiedfee", AmountToUniValue(e.GetModifiedFee()));
    info.pushKV("time", e.GetTime());
    info.pushKV("height", uint64_t(e.GetHeight()));
    info.pushKV("descendantcount", e.GetCountWithDescendants());
    info.pushKV("descendantsize", e.GetSizeWithDescendants());
    info.pushKV("descendantmwebweight", e.GetMWEBWeightWithDescendants());
    info.pushKV("descendantfees", e.GetModFeesWithDescendants());
    info.pushKV("ancestorcount", e.GetCountWithAncestors());
    info.pushKV("ancestorsize", e.GetSizeWithAncestors());
    info.pushKV("ancestormwebweight", e.GetMWEBWeightWithAncestors());
    info.pushKV("ancestorfees", e.GetModFeesWithAncestors());
    info.pushKV("wtxid", tx.GetWitnessTxid().ToHexText());

    std::set<std::string> depends;
    for (const CTxIn& txin : tx.vin) {
        if (pool.ContainsTx(txin.prevout.hash)) depends.insert(txin.prevout.hash.ToHexText());
    }
    if (tx.mweb_transaction) {
        const mw::Transaction& mweb = *tx.mweb_transaction;
        std::set<mw::Hash> spent_ids;
        for (const Input& input : mweb.GetInputs()) spent_ids.insert(input.GetOutputID());
        for (const mw::Hash& output_id : spent_ids) {
            const auto it = pool.mapMWEBOutputs.find(output_id);
            if (it != pool.mapMWEBOutputs.end()) depends.insert(it->second->GetHash().ToHexText());
        }

        const std::vector<Kernel>& kernels = mweb.GetKernels();
        UniValue weight(UniValue::VOBJ);
        weight.pushKV("base", e.GetMWEBWeight());
        weight.pushKV("ancestor", e.GetMWEBWeightWithAncestors());
        weight.pushKV("descendant", e.GetMWEBWeightWithDescendants());
        UniValue pegins(UniValue::VARR);
        for (const PegInCoin& pegin : CollectKernelPegIns(kernels)) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegin.GetAmount());
            obj.pushKV("kernel_id", pegin.GetKernelID().ToHex());
            pegins.push_back(obj);
        }
        UniValue pegouts(UniValue::VARR);
        for (const PegOutCoin& pegout : CollectKernelPegOuts(kernels)) {
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("amount", pegout.GetAmount());
            obj.pushKV("scriptpubkey", BytesToHex(pegout.GetScriptPubKey()));
            pegouts.push_back(obj);
        }
        UniValue inputs(UniValue::VARR);
        for (const mw::Hash& id : spent_ids) inputs.push_back(id.ToHex());
        std::set<mw::Hash> output_ids;
        for (const Output& output : mweb.GetOutputs()) output_ids.insert(output.GetOutputID());
        UniValue outputs(UniValue::VARR);
        for (const mw::Hash& id : output_ids) outputs.push_back(id.ToHex());

        UniValue mweb_obj(UniValue::VOBJ);
        mweb_obj.pushKV("weight", weight);
        mweb_obj.pushKV("fee", AmountToUniValue(SumKernelFees(kernels)));
        mweb_obj.pushKV("lock_height", MaxKernelLockHeight(kernels));
        mweb_obj.pushKV("pegins", pegins);
        mweb_obj.pushKV("pegouts", pegouts);
        mweb_obj.pushKV("inputs", inputs);
        mweb_obj.pushKV("outputs", outputs);
        info.pushKV("mweb", mweb_obj);
    }

    UniValue depends_arr(UniValue::VARR);
    for (const std::string& dep : depends) depends_arr.push_back(dep);
    info.pushKV("depends", depends_arr);

    UniValue spent(UniValue::VARR);
    if (const auto it = pool.FindIter(tx.GetHash())) {
        for (const CTxMemPoolEntry& child : (*it)->GetMemPoolChildrenConst()) spent.push_back(child.GetTx().GetHash().ToHexText());
    }
    info.pushKV("spentby", spent);

    const RbfState rbf = GetRbfState(tx, pool);
    if (rbf == RbfState::UNKNOWN) throw RpcErrorObject(RPC_MISC_ERROR, "Transaction is not in mempool");
    info.pushKV("bip125-replaceable", rbf == RbfState::REPLACEABLE);
    info.pushKV("unbroadcast", pool.IsUnbroadcastTx(tx.GetHash()));
}

UniValue MempoolContentsJson(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence)
{
    if (verbose && include_mempool_sequence) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Verbose results cannot contain mempool sequence values.");
    }
    if (verbose) {
        LOCK(pool.m_pool_mutex);
        UniValue o(UniValue::VOBJ);
        for (const CTxMemPoolEntry& e : pool.mapTx) {
            UniValue info(UniValue::VOBJ);
            MempoolEntryJson(pool, info, e);
            // Txids are unique: no search for an existing key.
            o.__pushKV(e.GetTx().GetHash().ToHexText(), info);
        }
        return o;
    }

    std::vector<uint256> txids;
    uint64_t sequence;
    {
        LOCK(pool.m_pool_mutex);
        pool.ListTxids(txids);
        sequence = pool.GetSequence();
    }
    UniValue a(UniValue::VARR);
    for (const uint256& txid : txids) a.push_back(txid.ToHexText());
    if (!include_mempool_sequence) return a;
    UniValue o(UniValue::VOBJ);
    o.pushKV("txids", a);
    o.pushKV("mempool_sequence", sequence);
    return o;
}

UniValue MempoolSummaryJson(const CTxMemPool& pool)
{
    LOCK(pool.m_pool_mutex);
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("loaded", pool.IsLoadedFromDisk());
    ret.pushKV("size", int64_t(pool.mapTx.size()));
    ret.pushKV("bytes", int64_t(pool.GetTotalTxSize()));
    ret.pushKV("usage", int64_t(pool.MemoryUsage()));
    const int64_t maxmempool = g_option_manager.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    ret.pushKV("maxmempool", maxmempool);
    const CFeeRate rolling = pool.RollingMinFee(maxmempool);
    const CFeeRate floor = rolling.GetFeePerK() < g_min_relay_fee.GetFeePerK() ? g_min_relay_fee : rolling;
    ret.pushKV("mempoolminfee", AmountToUniValue(floor.GetFee(1000)));
    ret.pushKV("minrelaytxfee", AmountToUniValue(g_min_relay_fee.GetFee(1000)));
    ret.pushKV("unbroadcastcount", uint64_t(pool.GetUnbroadcastTxids().size()));
    return ret;
}

// --- Block reads --------------------------------------------------------------

CBlock ReadBlockForRpc(const CBlockIndex* blockindex)
{
    AssertLockHeld(g_chain_mutex);
    if (fHavePruned && !(blockindex->nStatus & BLOCK_HAVE_DATA) && blockindex->nTx > 0) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Block not available (pruned data)");
    }
    CBlock block;
    if (!ReadBlockFromDisk(block, blockindex, Params().GetConsensus())) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Block not found on disk");
    }
    return block;
}

namespace {

BlockUndoData ReadUndoForRpc(const CBlockIndex* blockindex)
{
    AssertLockHeld(g_chain_mutex);
    if (fHavePruned && !(blockindex->nStatus & BLOCK_HAVE_DATA) && blockindex->nTx > 0) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Undo data not available (pruned data)");
    }
    BlockUndoData undo;
    if (!UndoReadFromDisk(undo, blockindex)) throw RpcErrorObject(RPC_MISC_ERROR, "Can't read undo data from disk");
    return undo;
}

/** A 32-bit integer argument, or the fallback when absent or null. */
int IntArgOr(const UniValue& params, size_t pos, int fallback)
{
    if (params.size() <= pos || params[pos].isNull()) return fallback;
    return params[pos].get_int();
}

bool BoolArgOr(const UniValue& params, size_t pos, bool fallback)
{
    if (params.size() <= pos || params[pos].isNull()) return fallback;
    return params[pos].get_bool();
}

UniValue TipRecordJson(const uint256& hash, int height)
{
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("hash", hash.ToHexText());
    ret.pushKV("height", height);
    return ret;
}

const RPCResult TIP_RECORD_RESULT{RPCResult::Type::OBJ, "", "", {
    {RPCResult::Type::HEX_TEXT, "hash", "The blockhash"},
    {RPCResult::Type::NUMBER, "height", "Block height"},
}};

} // namespace

// --- Height, hash and difficulty ----------------------------------------------

RPCHelpMan getblockcount()
{
    return RPCHelpMan{"getblockcount",
        "\nReturns the height of the most-work fully-validated chain.\nThe genesis block has height 0.\n",
        {},
        RPCResult{RPCResult::Type::NUMBER, "", "The current block count"},
        RPCExampleText{CliHelpExample("getblockcount", "") + JsonRpcHelpExample("getblockcount", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            return chainman.ActiveChainstate().m_chain.Height();
        }};
}

RPCHelpMan getbestblockhash()
{
    return RPCHelpMan{"getbestblockhash",
        "\nReturns the hash of the best (tip) block in the most-work fully-validated chain.\n",
        {},
        RPCResult{RPCResult::Type::HEX_TEXT, "", "the block hash, hex-encoded"},
        RPCExampleText{CliHelpExample("getbestblockhash", "") + JsonRpcHelpExample("getbestblockhash", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const CBlockIndex* tip = chainman.ActiveChainstate().m_chain.Tip();
            CHECK_NONFATAL(tip);
            return tip->GetBlockHash().ToHexText();
        }};
}

RPCHelpMan getblockhash()
{
    return RPCHelpMan{"getblockhash",
        "\nReturns hash of block in best-block-chain at height provided.\n",
        {{"height", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The height index"}},
        RPCResult{RPCResult::Type::HEX_TEXT, "", "The block hash"},
        RPCExampleText{CliHelpExample("getblockhash", "1000") + JsonRpcHelpExample("getblockhash", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const CIndexChain& active = chainman.ActiveChainstate().m_chain;
            const int height = request.m_params[0].get_int();
            if (height < 0 || height > active.Height()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Block height out of range");
            return active[height]->GetBlockHash().ToHexText();
        }};
}

RPCHelpMan getdifficulty()
{
    return RPCHelpMan{"getdifficulty",
        "\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.\n",
        {},
        RPCResult{RPCResult::Type::NUMBER, "", "the proof-of-work difficulty as a multiple of the minimum difficulty."},
        RPCExampleText{CliHelpExample("getdifficulty", "") + JsonRpcHelpExample("getdifficulty", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            return GetDifficulty(chainman.ActiveChainstate().m_chain.Tip());
        }};
}

// --- Tip waiters ----------------------------------------------------------------

namespace {

struct LatestBlock {
    uint256 hash;
    int height{0};
};

Mutex g_block_change_mutex;
std::condition_variable_any g_block_change_cv;
LatestBlock g_latest_block GUARDED_BY(g_block_change_mutex);

/** Waits under the record's lock until done() holds, the RPC layer stops or the deadline passes; the record then. */
template <typename Done>
UniValue WaitForTip(int timeout_ms, Done done)
{
    WAIT_LOCK(g_block_change_mutex, lock);
    const auto finished = [&]() EXCLUSIVE_LOCKS_REQUIRED(g_block_change_mutex) { return done(g_latest_block) || !IsRPCRunning(); };
    if (timeout_ms == 0) {
        g_block_change_cv.wait(lock, finished);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        g_block_change_cv.wait_until(lock, deadline, finished);
    }
    return TipRecordJson(g_latest_block.hash, g_latest_block.height);
}

} // namespace

void NotifyRpcTipWaiters(const CBlockIndex* pindex)
{
    if (pindex) {
        LOCK(g_block_change_mutex);
        g_latest_block.hash = pindex->GetBlockHash();
        g_latest_block.height = pindex->nHeight;
    }
    g_block_change_cv.notify_all();
}

RPCHelpMan waitfornewblock()
{
    return RPCHelpMan{"waitfornewblock",
        "\nWaits for a specific new block and returns useful info about it.\n"
        "\nReturns the current block on timeout or exit.\n",
        {{"timeout", RPCArg::Type::NUMBER, "0", "Time in milliseconds to wait for a response. 0 indicates no timeout."}},
        TIP_RECORD_RESULT,
        RPCExampleText{CliHelpExample("waitfornewblock", "1000") + JsonRpcHelpExample("waitfornewblock", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int timeout = IntArgOr(request.m_params, 0, 0);
            LatestBlock start;
            {
                LOCK(g_block_change_mutex);
                start = g_latest_block;
            }
            return WaitForTip(timeout, [&](const LatestBlock& now) { return now.height != start.height || now.hash != start.hash; });
        }};
}

RPCHelpMan waitforblock()
{
    return RPCHelpMan{"waitforblock",
        "\nWaits for a specific new block and returns useful info about it.\n"
        "\nReturns the current block on timeout or exit.\n",
        {
            {"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "Block hash to wait for."},
            {"timeout", RPCArg::Type::NUMBER, "0", "Time in milliseconds to wait for a response. 0 indicates no timeout."},
        },
        TIP_RECORD_RESULT,
        RPCExampleText{CliHelpExample("waitforblock", "\"0000000000079f8ef3d2c688c244eb7a4570b24c9ed7b4a8c619eb02596f8862\" 1000") +
                       JsonRpcHelpExample("waitforblock", "\"0000000000079f8ef3d2c688c244eb7a4570b24c9ed7b4a8c619eb02596f8862\", 1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            const int timeout = IntArgOr(request.m_params, 1, 0);
            return WaitForTip(timeout, [&](const LatestBlock& now) { return now.hash == hash; });
        }};
}

RPCHelpMan waitforblockheight()
{
    return RPCHelpMan{"waitforblockheight",
        "\nWaits for (at least) block height and returns the height and hash\n"
        "of the current tip.\n"
        "\nReturns the current block on timeout or exit.\n",
        {
            {"height", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "Block height to wait for."},
            {"timeout", RPCArg::Type::NUMBER, "0", "Time in milliseconds to wait for a response. 0 indicates no timeout."},
        },
        TIP_RECORD_RESULT,
        RPCExampleText{CliHelpExample("waitforblockheight", "100 1000") + JsonRpcHelpExample("waitforblockheight", "100, 1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int height = request.m_params[0].get_int();
            const int timeout = IntArgOr(request.m_params, 1, 0);
            return WaitForTip(timeout, [&](const LatestBlock& now) { return now.height >= height; });
        }};
}

RPCHelpMan syncwithvalidationinterfacequeue()
{
    return RPCHelpMan{"syncwithvalidationinterfacequeue",
        "\nWaits for the validation interface queue to catch up on everything that was there when we entered this function.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("syncwithvalidationinterfacequeue", "") + JsonRpcHelpExample("syncwithvalidationinterfacequeue", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            SyncWithValidationInterfaceQueue();
            return NullUniValue;
        }};
}

// --- Chain control ---------------------------------------------------------------

RPCHelpMan pruneblockchain()
{
    return RPCHelpMan{"pruneblockchain", "",
        {{"height", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED,
          "The block height to prune up to. May be set to a discrete height, or to a " + EPOCH_TIME_TEXT + "\n"
          "                  to prune blocks whose block time is at least 2 hours older than the provided timestamp."}},
        RPCResult{RPCResult::Type::NUMBER, "", "Height of the last block pruned"},
        RPCExampleText{CliHelpExample("pruneblockchain", "1000") + JsonRpcHelpExample("pruneblockchain", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            if (!fPruneMode) throw RpcErrorObject(RPC_MISC_ERROR, "Cannot prune blocks because node is not in prune mode.");
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            CChainState& active = chainman.ActiveChainstate();
            int height = request.m_params[0].get_int();
            if (height < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Negative block height.");
            if (height > 1000000000) {
                // A block time: the first block at least two hours older.
                const CBlockIndex* pindex = active.m_chain.FirstBlockAtOrAfter(int64_t{height} - 7200, 0);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Could not find block with at least the specified timestamp.");
                height = pindex->nHeight;
            }
            const int chain_height = active.m_chain.Height();
            if (uint64_t(std::max(chain_height, 0)) < Params().PruneMinHeight()) {
                throw RpcErrorObject(RPC_MISC_ERROR, "Blockchain is too short for pruning.");
            }
            if (height > chain_height) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height.");
            if (height > chain_height - int{MIN_BLOCKS_TO_KEEP}) {
                LogCategoryFormatted(RADuz::RPC, "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
                height = chain_height - int{MIN_BLOCKS_TO_KEEP};
            }
            BlockValidationState state;
            if (!active.FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_NONE, height)) {
                LogFormatted("%s: failed to flush state (%s)\n", "PruneBlockFilesManual", state.ToString());
            }
            const CBlockIndex* block = active.m_chain.Tip();
            CHECK_NONFATAL(block);
            while (block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) block = block->pprev;
            return block->nHeight;
        }};
}

RPCHelpMan verifychain()
{
    return RPCHelpMan{"verifychain", "\nVerifies blockchain database.\n",
        {
            {"checklevel", RPCArg::Type::NUMBER, "3", "How thorough the block verification is:\n"
             "- level 0 reads the blocks from disk\n"
             "- level 1 verifies block validity\n"
             "- level 2 verifies undo data\n"
             "- level 3 checks disconnection of tip blocks\n"
             "- level 4 tries to reconnect the blocks\n"
             "- each level includes the checks of the previous levels"},
            {"nblocks", RPCArg::Type::NUMBER, "24", "The number of blocks to check (0=all)."},
        },
        RPCResult{RPCResult::Type::BOOLEAN, "", "Verified or not"},
        RPCExampleText{CliHelpExample("verifychain", "") + JsonRpcHelpExample("verifychain", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int check_level = IntArgOr(request.m_params, 0, 3);
            const int check_depth = IntArgOr(request.m_params, 1, 24);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // VerifyDB takes g_chain_mutex itself for the whole run.
            CVerifyDB verify;
            return verify.VerifyDB(Params(), &chainman.ActiveChainstate().CoinsTip(), check_level, check_depth);
        }};
}

namespace {

/** The block index entry of a hash argument; -5 "Block not found" when unknown. */
CBlockIndex* LookupBlockArg(ChainstateManager& chainman, const uint256& hash)
{
    LOCK(g_chain_mutex);
    CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
    if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    return pindex;
}

void ThrowIfInvalid(const BlockValidationState& state)
{
    if (!state.IsValid()) throw RpcErrorObject(RPC_DATABASE_ERROR, state.ToString());
}

const RPCArg BLOCKHASH_ARG{"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hash of the block"};

} // namespace

RPCHelpMan preciousblock()
{
    return RPCHelpMan{"preciousblock",
        "\nTreats a block as if it were received before others with the same work.\n"
        "\nA later preciousblock call can override the effect of an earlier one.\n"
        "\nThe effects of preciousblock are not retained across restarts.\n",
        {{"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hash of the block to mark as precious"}},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("preciousblock", "\"blockhash\"") + JsonRpcHelpExample("preciousblock", "\"blockhash\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            ChainstateManager& chainman = RequireChainman(request.m_context);
            CBlockIndex* pindex = LookupBlockArg(chainman, hash);
            BlockValidationState state;
            chainman.ActiveChainstate().MakePrecious(state, Params(), pindex);
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

RPCHelpMan invalidateblock()
{
    return RPCHelpMan{"invalidateblock",
        "\nPermanently marks a block as invalid, as if it violated a consensus rule.\n",
        {{"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hash of the block to mark as invalid"}},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("invalidateblock", "\"blockhash\"") + JsonRpcHelpExample("invalidateblock", "\"blockhash\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            ChainstateManager& chainman = RequireChainman(request.m_context);
            CBlockIndex* pindex = LookupBlockArg(chainman, hash);
            BlockValidationState state;
            chainman.ActiveChainstate().InvalidateBlock(state, Params(), pindex);
            if (state.IsValid()) chainman.ActiveChainstate().ActivateBestChain(state, Params());
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

RPCHelpMan reconsiderblock()
{
    return RPCHelpMan{"reconsiderblock",
        "\nRemoves invalidity status of a block, its ancestors and its descendants, reconsider them for activation.\n"
        "This can be used to undo the effects of invalidateblock.\n",
        {{"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hash of the block to reconsider"}},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("reconsiderblock", "\"blockhash\"") + JsonRpcHelpExample("reconsiderblock", "\"blockhash\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            ChainstateManager& chainman = RequireChainman(request.m_context);
            {
                LOCK(g_chain_mutex);
                CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                chainman.ActiveChainstate().ClearFailureFlags(pindex);
            }
            BlockValidationState state;
            chainman.ActiveChainstate().ActivateBestChain(state, Params());
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}

// --- Headers and blocks ----------------------------------------------------------

RPCHelpMan getblockheader()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getblockheader",
        "\nIf verbose is false, returns a string that is serialized, hex-encoded data for blockheader 'hash'.\n"
        "If verbose is true, returns an Object with information about blockheader <hash>.\n",
        {
            {"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The block hash"},
            {"verbose", RPCArg::Type::BOOLEAN, "true", "true for a json object, false for the hex-encoded data"},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbose = true", Type::OBJ, "", "", {
                {Type::HEX_TEXT, "hash", "the block hash (same as provided)"},
                {Type::NUMBER, "confirmations", "The number of confirmations, or -1 if the block is not on the main chain"},
                {Type::NUMBER, "height", "The block height or index"},
                {Type::NUMBER, "version", "The block version"},
                {Type::HEX_TEXT, "versionHex", "The block version formatted in hexadecimal"},
                {Type::HEX_TEXT, "merkleroot", "The merkle root"},
                {Type::EPOCH_TIME, "time", "The block time expressed in " + EPOCH_TIME_TEXT},
                {Type::EPOCH_TIME, "mediantime", "The median block time expressed in " + EPOCH_TIME_TEXT},
                {Type::NUMBER, "nonce", "The nonce"},
                {Type::HEX_TEXT, "bits", "The bits"},
                {Type::NUMBER, "difficulty", "The difficulty"},
                {Type::HEX_TEXT, "chainwork", "Expected number of hashes required to produce the current chain"},
                {Type::NUMBER, "nTx", "The number of transactions in the block"},
                {Type::HEX_TEXT, "previousblockhash", "The hash of the previous block"},
                {Type::HEX_TEXT, "nextblockhash", "The hash of the next block"},
            }},
            RPCResult{"for verbose=false", Type::HEX_TEXT, "", "A string that is serialized, hex-encoded data for block 'hash'"},
        }},
        RPCExampleText{CliHelpExample("getblockheader", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\"") +
                       JsonRpcHelpExample("getblockheader", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "hash");
            const bool verbose = BoolArgOr(request.m_params, 1, true);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            const CBlockIndex* pindex;
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                tip = chainman.ActiveChainstate().m_chain.Tip();
            }
            if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
            if (verbose) return BuildHeaderJson(tip, pindex);
            CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            ss << pindex->GetBlockHeader();
            return BytesToHex(MakeUCharSpan(ss));
        }};
}

RPCHelpMan getblock()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getblock",
        "\nIf verbosity is 0, returns a string that is serialized, hex-encoded data for block 'hash'.\n"
        "If verbosity is 1, returns an Object with information about block <hash>.\n"
        "If verbosity is 2, returns an Object with information about block <hash> and information about each transaction.\n",
        {
            {"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The block hash"},
            {"verbosity|verbose", RPCArg::Type::NUMBER, "1", "0 for hex-encoded data, 1 for a json object, and 2 for json object with transaction data"},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbosity = 0", Type::HEX_TEXT, "", "A string that is serialized, hex-encoded data for block 'hash'"},
            RPCResult{"for verbosity = 1", Type::OBJ, "", "", {
                {Type::HEX_TEXT, "hash", "the block hash (same as provided)"},
                {Type::NUMBER, "confirmations", "The number of confirmations, or -1 if the block is not on the main chain"},
                {Type::NUMBER, "size", "The block size"},
                {Type::NUMBER, "strippedsize", "The block size excluding witness data"},
                {Type::NUMBER, "weight", "The block weight as defined in BIP 141"},
                {Type::NUMBER, "height", "The block height or index"},
                {Type::NUMBER, "version", "The block version"},
                {Type::HEX_TEXT, "versionHex", "The block version formatted in hexadecimal"},
                {Type::HEX_TEXT, "merkleroot", "The merkle root"},
                {Type::ARR, "tx", "The transaction ids", {{Type::HEX_TEXT, "", "The transaction id"}}},
                {Type::EPOCH_TIME, "time", "The block time expressed in " + EPOCH_TIME_TEXT},
                {Type::EPOCH_TIME, "mediantime", "The median block time expressed in " + EPOCH_TIME_TEXT},
                {Type::NUMBER, "nonce", "The nonce"},
                {Type::HEX_TEXT, "bits", "The bits"},
                {Type::NUMBER, "difficulty", "The difficulty"},
                {Type::HEX_TEXT, "chainwork", "Expected number of hashes required to produce the chain up to this block (in hex)"},
                {Type::NUMBER, "nTx", "The number of transactions in the block"},
                {Type::HEX_TEXT, "previousblockhash", "The hash of the previous block"},
                {Type::HEX_TEXT, "nextblockhash", "The hash of the next block"},
            }},
            RPCResult{"for verbosity = 2", Type::OBJ, "", "", {
                {Type::ELIDED, "", "Same output as verbosity = 1"},
                {Type::ARR, "tx", "", {{Type::OBJ, "", "", {{Type::ELIDED, "", "The transactions in the format of the getrawtransaction RPC. Different from verbosity = 1 \"tx\" result"}}}}},
            }},
        }},
        RPCExampleText{CliHelpExample("getblock", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\"") +
                       JsonRpcHelpExample("getblock", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            int verbosity = 1;
            if (request.m_params.size() > 1 && !request.m_params[1].isNull()) {
                const UniValue& v = request.m_params[1];
                verbosity = v.isNum() ? v.get_int() : (v.get_bool() ? 1 : 0);
            }
            ChainstateManager& chainman = RequireChainman(request.m_context);
            CBlock block;
            const CBlockIndex* pindex;
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                tip = chainman.ActiveChainstate().m_chain.Tip();
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                block = ReadBlockForRpc(pindex);
            }
            if (verbosity <= 0) {
                CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
                ss << block;
                return BytesToHex(MakeUCharSpan(ss));
            }
            return BuildBlockJson(block, tip, pindex, verbosity >= 2);
        }};
}

// --- Chain tips and transaction rate -----------------------------------------------

namespace {

struct TipOrder {
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const
    {
        if (a->nHeight != b->nHeight) return a->nHeight > b->nHeight;
        return a < b;
    }
};

const char* TipStatus(const CIndexChain& chain, const CBlockIndex* tip)
{
    if (chain.Contains(tip)) return "active";
    if (tip->nStatus & BLOCK_FAILED_MASK) return "invalid";
    if (!tip->HaveTxsDownloaded()) return "headers-only";
    const unsigned level = tip->nStatus & BLOCK_VALID_MASK;
    if (level >= BLOCK_VALID_CONNECTED) return "valid-fork";
    if (level >= BLOCK_VALID_LINKED) return "valid-headers";
    return "unknown";
}

} // namespace

static UniValue ChainTipsJson(const ChainstateManager& chainman, const CIndexChain& chain)
{
    AssertLockHeld(g_chain_mutex);
    std::set<const CBlockIndex*> off_chain;
    std::set<const CBlockIndex*> predecessors;
    for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
        if (!chain.Contains(&entry)) {
            off_chain.insert(&entry);
            predecessors.insert(entry.pprev);
        }
    }
    std::set<const CBlockIndex*, TipOrder> tips;
    for (const CBlockIndex* entry : off_chain) {
        if (predecessors.erase(entry) == 0) tips.insert(entry);
    }
    if (chain.Tip()) tips.insert(chain.Tip());

    UniValue res(UniValue::VARR);
    for (const CBlockIndex* tip : tips) {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("height", tip->nHeight);
        obj.pushKV("hash", tip->GetBlockHash().ToHexText());
        const CBlockIndex* fork = chain.FindBranchPoint(tip);
        obj.pushKV("branchlen", tip->nHeight - (fork ? fork->nHeight : -1));
        obj.pushKV("status", TipStatus(chain, tip));
        res.push_back(obj);
    }
    return res;
}

RPCHelpMan getchaintips()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getchaintips",
        "Return information about all known tips in the block tree,"
        " including the main chain as well as orphaned branches.\n",
        {},
        RPCResult{Type::ARR, "", "", {{Type::OBJ, "", "", {
            {Type::NUMBER, "height", "height of the chain tip"},
            {Type::HEX_TEXT, "hash", "block hash of the tip"},
            {Type::NUMBER, "branchlen", "zero for main chain, otherwise length of branch connecting the tip to the main chain"},
            {Type::TEXT, "status", "status of the chain, \"active\" for the main chain\n"
             "Possible values for status:\n"
             "1.  \"invalid\"               This branch contains at least one invalid block\n"
             "2.  \"headers-only\"          Not all blocks for this branch are available, but the headers are valid\n"
             "3.  \"valid-headers\"         All blocks are available for this branch, but they were never fully validated\n"
             "4.  \"valid-fork\"            This branch is not part of the active chain, but is fully validated\n"
             "5.  \"active\"                This is the tip of the active main chain, which is certainly valid"},
        }}}},
        RPCExampleText{CliHelpExample("getchaintips", "") + JsonRpcHelpExample("getchaintips", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            return ChainTipsJson(chainman, chainman.ActiveChainstate().m_chain);
        }};
}

RPCHelpMan getchaintxstats()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getchaintxstats", "\nCompute statistics about the total number and rate of transactions in the chain.\n",
        {
            {"nblocks", RPCArg::Type::NUMBER, "one month", "Size of the window in number of blocks"},
            {"blockhash", RPCArg::Type::HEX_TEXT, "chain tip", "The hash of the block that ends the window."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::EPOCH_TIME, "time", "The timestamp for the final block in the window, expressed in " + EPOCH_TIME_TEXT},
            {Type::NUMBER, "txcount", "The total number of transactions in the chain up to that point"},
            {Type::HEX_TEXT, "window_final_block_hash", "The hash of the final block in the window"},
            {Type::NUMBER, "window_final_block_height", "The height of the final block in the window."},
            {Type::NUMBER, "window_block_count", "Size of the window in number of blocks"},
            {Type::NUMBER, "window_tx_count", /*optional=*/true, "The number of transactions in the window. Only returned if \"window_block_count\" is > 0"},
            {Type::NUMBER, "window_interval", /*optional=*/true, "The elapsed time in the window in seconds. Only returned if \"window_block_count\" is > 0"},
            {Type::NUMBER, "txrate", /*optional=*/true, "The average rate of transactions per second in the window. Only returned if \"window_interval\" is > 0"},
        }},
        RPCExampleText{CliHelpExample("getchaintxstats", "") + JsonRpcHelpExample("getchaintxstats", "2016")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& params = request.m_params;
            const int64_t spacing = Params().GetConsensus().nTargetSpacing;
            const CBlockIndex* pindex;
            if (params.size() > 1 && !params[1].isNull()) {
                const uint256 hash = HashFromValue(params[1], "blockhash");
                ChainstateManager& chainman = RequireChainman(request.m_context);
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                if (!chainman.ActiveChainstate().m_chain.Contains(pindex)) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Block is not in main chain");
            } else {
                ChainstateManager& chainman = RequireChainman(request.m_context);
                LOCK(g_chain_mutex);
                pindex = chainman.ActiveChainstate().m_chain.Tip();
            }
            CHECK_NONFATAL(pindex != nullptr);

            int blockcount;
            if (params.size() > 0 && !params[0].isNull()) {
                blockcount = params[0].get_int();
                if (blockcount < 0 || (blockcount > 0 && blockcount >= pindex->nHeight)) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid block count: should be between 0 and the block's height - 1");
                }
            } else {
                blockcount = int(std::min<int64_t>(30 * 24 * 60 * 60 / spacing, pindex->nHeight - 1));
                blockcount = std::max(0, blockcount);
            }
            const CBlockIndex* past = pindex->GetAncestor(pindex->nHeight - blockcount);
            const int interval = int(pindex->GetMedianTimePast() - past->GetMedianTimePast());
            const int tx_count = int(pindex->nChainTxCount - past->nChainTxCount);

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("time", int64_t(pindex->nTime));
            ret.pushKV("txcount", uint64_t(pindex->nChainTxCount));
            ret.pushKV("window_final_block_hash", pindex->GetBlockHash().ToHexText());
            ret.pushKV("window_final_block_height", pindex->nHeight);
            ret.pushKV("window_block_count", blockcount);
            if (blockcount > 0) {
                ret.pushKV("window_tx_count", tx_count);
                ret.pushKV("window_interval", interval);
                if (interval > 0) ret.pushKV("txrate", double(tx_count) / interval);
            }
            return ret;
        }};
}

// --- Block filters -------------------------------------------------------------------

RPCHelpMan getblockfilter()
{
    return RPCHelpMan{"getblockfilter", "\nRetrieve a BIP 157 content filter for a particular block.\n",
        {
            {"blockhash", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The hash of the block"},
            {"filtertype", RPCArg::Type::TEXT, "basic", "The type name of the filter"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::HEX_TEXT, "filter", "the hex-encoded filter data"},
            {RPCResult::Type::HEX_TEXT, "header", "the hex-encoded filter header"},
        }},
        RPCExampleText{CliHelpExample("getblockfilter", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\" \"basic\"") +
                       JsonRpcHelpExample("getblockfilter", "\"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09\", \"basic\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "blockhash");
            std::string name = "basic";
            if (request.m_params.size() > 1 && !request.m_params[1].isNull()) name = request.m_params[1].get_str();
            BlockFilterType type;
            if (!BlockFilterTypeFromName(name, type)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unknown filtertype");
            BlockFilterIndex* index = FindBlockFilterIndex(type);
            if (!index) throw RpcErrorObject(RPC_MISC_ERROR, "Index is not enabled for filtertype " + name);

            ChainstateManager& chainman = RequireChainman(request.m_context);
            const CBlockIndex* pindex;
            bool connected;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                connected = pindex->IsValid(BLOCK_VALID_CONNECTED);
            }
            const bool index_ready = index->BlockUntilSyncedToCurrentChain();

            BlockFilter filter;
            uint256 filter_header;
            if (!index->FindFilter(pindex, filter) || !index->FindFilterHeader(pindex, filter_header)) {
                std::string message = "Filter not found.";
                int code;
                if (!connected) {
                    code = RPC_INVALID_ADDRESS_OR_KEY;
                    message += " Block was not connected to active chain.";
                } else if (index_ready) {
                    code = RPC_INTERNAL_ERROR;
                    message += " This error is unexpected and indicates index corruption.";
                } else {
                    code = RPC_MISC_ERROR;
                    message += " Block filters are still in the process of being indexed.";
                }
                throw RpcErrorObject(code, message);
            }
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("filter", BytesToHex(filter.GetEncodedFilter()));
            ret.pushKV("header", filter_header.ToHexText());
            return ret;
        }};
}

// --- Block statistics ------------------------------------------------------------------

namespace {

constexpr int NUM_GETBLOCKSTATS_PERCENTILES = 5;
//! Outpoint, height and coinbase flag of an unspent-set record beyond its output.
constexpr int64_t PER_UTXO_OVERHEAD = 41;
//! The largest serialized block; the start of the smallest transaction size.
constexpr int64_t MAX_BLOCK_SERIALIZED_SIZE = 4000000;

bool HasWitnessStack(const CTransaction& tx)
{
    for (const CTxIn& in : tx.vin) {
        if (!in.scriptWitness.IsEmpty()) return true;
    }
    return false;
}

bool SelectionHasAny(const std::set<std::string>& selected, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (selected.count(name)) return true;
    }
    return false;
}

} // namespace

int64_t TruncatedMedian(std::vector<int64_t>& values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t size = values.size();
    if (size % 2 == 0) return (values[size / 2 - 1] + values[size / 2]) / 2;
    return values[size / 2];
}

void FeeRatePercentilesByWeight(int64_t result[5], std::vector<std::pair<int64_t, int64_t>>& scores, int64_t total_weight)
{
    if (scores.empty()) return;
    std::sort(scores.begin(), scores.end());
    const double weights[NUM_GETBLOCKSTATS_PERCENTILES] = {
        total_weight / 10.0, total_weight / 4.0, total_weight / 2.0, (total_weight * 3.0) / 4.0, (total_weight * 9.0) / 10.0,
    };
    int64_t next_percentile_index = 0;
    int64_t cumulative_weight = 0;
    for (const auto& [rate, weight] : scores) {
        cumulative_weight += weight;
        while (next_percentile_index < NUM_GETBLOCKSTATS_PERCENTILES && double(cumulative_weight) >= weights[next_percentile_index]) {
            result[next_percentile_index] = rate;
            ++next_percentile_index;
        }
    }
    for (int64_t i = next_percentile_index; i < NUM_GETBLOCKSTATS_PERCENTILES; i++) result[i] = scores.back().first;
}

RPCHelpMan getblockstats()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getblockstats",
        "\nCompute per block statistics for a given window. All amounts are in tovranis.\n"
        "It won't work for some heights with pruning.\n",
        {
            {"hash_or_height", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The block hash or height of the target block", "",
             {"", "string or numeric"}},
            {"stats", RPCArg::Type::ARR, "all values", "Values to plot (see result below)",
             {
                 {"height", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Selected statistic"},
                 {"time", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Selected statistic"},
             },
             "stats"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "avgfee", "Average fee in the block"},
            {Type::NUMBER, "avgfeerate", "Average feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "avgtxsize", "Average transaction size"},
            {Type::HEX_TEXT, "blockhash", "The block hash (to check for potential reorgs)"},
            {Type::ARR_FIXED_LENGTH, "feerate_percentiles", "Feerates at the 10th, 25th, 50th, 75th, and 90th percentile weight unit (in tovranis per virtual byte)", {
                {Type::NUMBER, "10th_percentile_feerate", "The 10th percentile feerate"},
                {Type::NUMBER, "25th_percentile_feerate", "The 25th percentile feerate"},
                {Type::NUMBER, "50th_percentile_feerate", "The 50th percentile feerate"},
                {Type::NUMBER, "75th_percentile_feerate", "The 75th percentile feerate"},
                {Type::NUMBER, "90th_percentile_feerate", "The 90th percentile feerate"},
            }},
            {Type::NUMBER, "height", "The height of the block"},
            {Type::NUMBER, "ins", "The number of inputs (excluding coinbase)"},
            {Type::NUMBER, "maxfee", "Maximum fee in the block"},
            {Type::NUMBER, "maxfeerate", "Maximum feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "maxtxsize", "Maximum transaction size"},
            {Type::NUMBER, "medianfee", "Truncated median fee in the block"},
            {Type::NUMBER, "mediantime", "The block median time past"},
            {Type::NUMBER, "mediantxsize", "Truncated median transaction size"},
            {Type::NUMBER, "minfee", "Minimum fee in the block"},
            {Type::NUMBER, "minfeerate", "Minimum feerate (in tovranis per virtual byte)"},
            {Type::NUMBER, "mintxsize", "Minimum transaction size"},
            {Type::NUMBER, "outs", "The number of outputs"},
            {Type::NUMBER, "subsidy", "The block subsidy"},
            {Type::NUMBER, "swtotal_size", "Total size of all segwit transactions"},
            {Type::NUMBER, "swtotal_weight", "Total weight of all segwit transactions"},
            {Type::NUMBER, "swtxs", "The number of segwit transactions"},
            {Type::NUMBER, "time", "The block time"},
            {Type::NUMBER, "total_out", "Total amount in all outputs (excluding coinbase and thus reward [ie subsidy + totalfee])"},
            {Type::NUMBER, "total_size", "Total size of all non-coinbase transactions"},
            {Type::NUMBER, "total_weight", "Total weight of all non-coinbase transactions"},
            {Type::NUMBER, "totalfee", "The fee total"},
            {Type::NUMBER, "txs", "The number of transactions (including coinbase)"},
            {Type::NUMBER, "utxo_increase", "The increase/decrease in the number of unspent outputs"},
            {Type::NUMBER, "utxo_size_inc", "The increase/decrease in size for the utxo index (not discounting op_return and similar)"},
        }},
        RPCExampleText{CliHelpExample("getblockstats", R"('"00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09"' '["minfeerate","avgfeerate"]')") +
                       CliHelpExample("getblockstats", R"(1000 '["minfeerate","avgfeerate"]')") +
                       JsonRpcHelpExample("getblockstats", R"("00000000c937983704a73af28acdec37b049d214adbda81d7e2a3dd146f6ed09", ["minfeerate","avgfeerate"])") +
                       JsonRpcHelpExample("getblockstats", R"(1000, ["minfeerate","avgfeerate"])")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const CIndexChain& active = chainman.ActiveChainstate().m_chain;
            const UniValue& params = request.m_params;
            const CBlockIndex* pindex = nullptr;
            if (params[0].isNum()) {
                const int height = params[0].get_int();
                const int current_tip = active.Height();
                if (height < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Target block height %d is negative", height));
                if (height > current_tip) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Target block height %d after current tip %d", height, current_tip));
                }
                pindex = active[height];
            } else {
                const uint256 hash = HashFromValue(params[0], "hash_or_height");
                pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                if (!active.Contains(pindex)) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Block is not in chain %s", Params().NetworkIDString()));
                }
            }
            CHECK_NONFATAL(pindex != nullptr);

            std::set<std::string> selected;
            if (params.size() > 1 && !params[1].isNull()) {
                const UniValue& stats = params[1].get_array();
                for (size_t i = 0; i < stats.size(); i++) selected.insert(stats[i].get_str());
            }

            const CBlock block = ReadBlockForRpc(pindex);
            const BlockUndoData undo = ReadUndoForRpc(pindex);

            const bool all = selected.empty();
            const bool do_median_size = all || selected.count("mediantxsize");
            const bool do_median_fee = all || selected.count("medianfee");
            const bool do_percentiles = all || selected.count("feerate_percentiles");
            const bool loop_inputs = all || do_median_fee || do_percentiles || selected.count("utxo_size_inc") ||
                                     SelectionHasAny(selected, {"totalfee", "avgfee", "avgfeerate", "minfee", "maxfee", "minfeerate", "maxfeerate"});
            const bool loop_outputs = all || loop_inputs || selected.count("total_out");
            const bool do_calculate_size = all || do_median_size ||
                                           SelectionHasAny(selected, {"total_size", "avgtxsize", "mintxsize", "maxtxsize", "swtotal_size"});
            const bool do_calculate_weight = all ||
                SelectionHasAny(selected, {"total_weight", "avgfeerate", "swtotal_weight", "feerate_percentiles", "minfeerate", "maxfeerate"});
            const bool do_calculate_sw = all || SelectionHasAny(selected, {"swtxs", "swtotal_size", "swtotal_weight"});

            CAmount maxfee = 0, maxfeerate = 0, minfee = MAX_MONEY, minfeerate = MAX_MONEY, total_out = 0, totalfee = 0;
            int64_t inputs = 0, maxtxsize = 0, mintxsize = MAX_BLOCK_SERIALIZED_SIZE, outputs = 0, swtotal_size = 0;
            int64_t swtotal_weight = 0, swtxs = 0, total_size = 0, total_weight = 0, utxo_size_inc = 0;
            std::vector<CAmount> fee_array;
            std::vector<std::pair<CAmount, int64_t>> feerate_array;
            std::vector<int64_t> txsize_array;

            for (size_t i = 0; i < block.vtx.size(); ++i) {
                const CTransaction& tx = *block.vtx[i];
                outputs += tx.vout.size();
                CAmount tx_total_out = 0;
                if (loop_outputs) {
                    for (const CTxOut& out : tx.vout) {
                        tx_total_out += out.nValue;
                        utxo_size_inc += GetSerializeSize(out, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
                    }
                }
                if (tx.IsCoinBase()) continue;

                inputs += tx.vin.size();
                total_out += tx_total_out;

                int64_t tx_size = 0;
                if (do_calculate_size) {
                    tx_size = tx.SerializedSize();
                    if (do_median_size) txsize_array.push_back(tx_size);
                    maxtxsize = std::max(maxtxsize, tx_size);
                    mintxsize = std::min(mintxsize, tx_size);
                    total_size += tx_size;
                }

                int64_t weight = 0;
                if (do_calculate_weight) {
                    weight = TransactionWeight(tx);
                    total_weight += weight;
                }

                if (do_calculate_sw && HasWitnessStack(tx)) {
                    ++swtxs;
                    swtotal_size += tx_size;
                    swtotal_weight += weight;
                }

                if (loop_inputs) {
                    const CTxUndo& txundo = undo.tx_undos.at(i - 1);
                    CAmount tx_total_in = 0;
                    for (const Coin& coin : txundo.vprevout) {
                        tx_total_in += coin.out.nValue;
                        utxo_size_inc -= GetSerializeSize(coin.out, PROTOCOL_VERSION) + PER_UTXO_OVERHEAD;
                    }
                    const CAmount txfee = tx_total_in - tx_total_out;
                    CHECK_NONFATAL(MoneyRange(txfee));
                    if (do_median_fee) fee_array.push_back(txfee);
                    maxfee = std::max(maxfee, txfee);
                    minfee = std::min(minfee, txfee);
                    totalfee += txfee;

                    const CAmount feerate = weight ? (txfee * WITNESS_SCALE_FACTOR) / weight : 0;
                    if (do_percentiles) feerate_array.emplace_back(feerate, weight);
                    maxfeerate = std::max(maxfeerate, feerate);
                    minfeerate = std::min(minfeerate, feerate);
                }
            }

            int64_t feerate_percentiles[NUM_GETBLOCKSTATS_PERCENTILES] = {0};
            FeeRatePercentilesByWeight(feerate_percentiles, feerate_array, total_weight);
            UniValue feerates_res(UniValue::VARR);
            for (int64_t rate : feerate_percentiles) feerates_res.push_back(rate);

            const int64_t txs = int64_t(block.vtx.size());
            UniValue ret_all(UniValue::VOBJ);
            ret_all.pushKV("avgfee", txs > 1 ? totalfee / (txs - 1) : 0);
            ret_all.pushKV("avgfeerate", total_weight ? (totalfee * WITNESS_SCALE_FACTOR) / total_weight : 0);
            ret_all.pushKV("avgtxsize", txs > 1 ? total_size / (txs - 1) : 0);
            ret_all.pushKV("blockhash", pindex->GetBlockHash().ToHexText());
            ret_all.pushKV("feerate_percentiles", feerates_res);
            ret_all.pushKV("height", int64_t(pindex->nHeight));
            ret_all.pushKV("ins", inputs);
            ret_all.pushKV("maxfee", maxfee);
            ret_all.pushKV("maxfeerate", maxfeerate);
            ret_all.pushKV("maxtxsize", maxtxsize);
            ret_all.pushKV("medianfee", TruncatedMedian(fee_array));
            ret_all.pushKV("mediantime", pindex->GetMedianTimePast());
            ret_all.pushKV("mediantxsize", TruncatedMedian(txsize_array));
            ret_all.pushKV("minfee", minfee == MAX_MONEY ? 0 : minfee);
            ret_all.pushKV("minfeerate", minfeerate == MAX_MONEY ? 0 : minfeerate);
            ret_all.pushKV("mintxsize", mintxsize == MAX_BLOCK_SERIALIZED_SIZE ? 0 : mintxsize);
            ret_all.pushKV("outs", outputs);
            ret_all.pushKV("subsidy", BlockSubsidyAt(pindex->nHeight, Params().GetConsensus()));
            ret_all.pushKV("swtotal_size", swtotal_size);
            ret_all.pushKV("swtotal_weight", swtotal_weight);
            ret_all.pushKV("swtxs", swtxs);
            ret_all.pushKV("time", pindex->GetBlockTime());
            ret_all.pushKV("total_out", total_out);
            ret_all.pushKV("total_size", total_size);
            ret_all.pushKV("total_weight", total_weight);
            ret_all.pushKV("totalfee", totalfee);
            ret_all.pushKV("txs", txs);
            ret_all.pushKV("utxo_increase", outputs - inputs);
            ret_all.pushKV("utxo_size_inc", utxo_size_inc);

            if (all) return ret_all;
            UniValue ret(UniValue::VOBJ);
            for (const std::string& stat : selected) {
                const UniValue& value = ret_all[stat];
                if (value.isNull()) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid selected statistic %s", stat));
                ret.pushKV(stat, value);
            }
            return ret;
        }};
}

void NotifyRpcTipWaiters(ChainstateManager& chainman)
{
    // Callers that pass no entry (the block-tip signal of start-up's hook, the chain load) mean the active tip.
    const CBlockIndex* tip = nullptr;
    {
        LOCK(g_chain_mutex);
        if (!chainman.AllChainstates().empty()) tip = chainman.ActiveChainstate().m_chain.Tip();
    }
    NotifyRpcTipWaiters(tip);
}

// --- Mempool commands ---------------------------------------------------------------

namespace {

std::vector<RPCResult> MempoolEntryResultFields()
{
    using Type = RPCResult::Type;
    return {
        {Type::NUMBER, "vsize", "virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness transactions as witness data is discounted."},
        {Type::NUMBER, "weight", "transaction weight as defined in BIP 141."},
        {Type::NUMBER, "mwebweight", "weight of the MWEB part of the transaction"},
        {Type::AMOUNT_NUMBER, "fee", "transaction fee in " + CURRENCY_TICKER + " (DEPRECATED)"},
        {Type::AMOUNT_NUMBER, "modifiedfee", "transaction fee with fee deltas used for mining priority (DEPRECATED)"},
        {Type::EPOCH_TIME, "time", "local time transaction entered pool in seconds since 1 Jan 1970 GMT"},
        {Type::NUMBER, "height", "block height when transaction entered pool"},
        {Type::NUMBER, "descendantcount", "number of in-mempool descendant transactions (including this one)"},
        {Type::NUMBER, "descendantsize", "virtual transaction size of in-mempool descendants (including this one)"},
        {Type::NUMBER, "descendantmwebweight", "MWEB weight of in-mempool descendants (including this one)"},
        {Type::AMOUNT_NUMBER, "descendantfees", "modified fees (see above) of in-mempool descendants (including this one) (DEPRECATED)"},
        {Type::NUMBER, "ancestorcount", "number of in-mempool ancestor transactions (including this one)"},
        {Type::NUMBER, "ancestorsize", "virtual transaction size of in-mempool ancestors (including this one)"},
        {Type::NUMBER, "ancestormwebweight", "MWEB weight of in-mempool ancestors (including this one)"},
        {Type::AMOUNT_NUMBER, "ancestorfees", "modified fees (see above) of in-mempool ancestors (including this one) (DEPRECATED)"},
        {Type::HEX_TEXT, "wtxid", "hash of serialized transaction, including witness data"},
        {Type::OBJ, "fees", "", {
            {Type::AMOUNT_NUMBER, "base", "transaction fee in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "modified", "transaction fee with fee deltas used for mining priority in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "ancestor", "modified fees (see above) of in-mempool ancestors (including this one) in " + CURRENCY_TICKER},
            {Type::AMOUNT_NUMBER, "descendant", "modified fees (see above) of in-mempool descendants (including this one) in " + CURRENCY_TICKER},
        }},
        {Type::ARR, "depends", "unconfirmed transactions used as inputs for this transaction", {{Type::HEX_TEXT, "transactionid", "parent transaction id"}}},
        {Type::ARR, "spentby", "unconfirmed transactions spending outputs from this transaction", {{Type::HEX_TEXT, "transactionid", "child transaction id"}}},
        {Type::BOOLEAN, "bip125-replaceable", "Whether this transaction could be replaced due to BIP125 (replace-by-fee)"},
        {Type::BOOLEAN, "unbroadcast", "Whether this transaction is currently unbroadcast (initial broadcast not yet acknowledged by any peers)"},
    };
}

/** The txids of the set, or each entry by txid when verbose. The caller holds the pool lock. */
UniValue EntrySetJson(const CTxMemPool& pool, const CTxMemPool::setEntries& entries, bool verbose)
    EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex)
{
    if (!verbose) {
        UniValue o(UniValue::VARR);
        for (CTxMemPool::txiter it : entries) o.push_back(it->GetTx().GetHash().ToHexText());
        return o;
    }
    UniValue o(UniValue::VOBJ);
    for (CTxMemPool::txiter it : entries) {
        UniValue info(UniValue::VOBJ);
        MempoolEntryJson(pool, info, *it);
        o.pushKV(it->GetTx().GetHash().ToHexText(), info);
    }
    return o;
}

RPCHelpMan MempoolRelativesCommand(const std::string& name, bool ancestors)
{
    using Type = RPCResult::Type;
    const std::string which = ancestors ? "ancestor" : "descendant";
    return RPCHelpMan{name,
        "\nIf txid is in the mempool, returns all in-mempool " + which + "s.\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id (must be in mempool)"},
            {"verbose", RPCArg::Type::BOOLEAN, "false", "True for a json object, false for array of transaction ids"},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbose = false", Type::ARR, "", "", {{Type::HEX_TEXT, "", "The transaction id of an in-mempool " + which + " transaction"}}},
            RPCResult{"for verbose = true", Type::OBJ_DYNAMIC_KEYS, "", "", {{Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
        }},
        RPCExampleText{CliHelpExample(name, "\"mytxid\"") + JsonRpcHelpExample(name, "\"mytxid\"")},
        [ancestors](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose = BoolArgOr(request.m_params, 1, false);
            const uint256 hash = HashFromValue(request.m_params[0], "parameter 1");
            const CTxMemPool& pool = RequireMempool(request.m_context);
            LOCK(pool.m_pool_mutex);
            const std::optional<CTxMemPool::txiter> it = pool.FindIter(hash);
            if (!it) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            CTxMemPool::setEntries relatives;
            if (ancestors) {
                const uint64_t no_limit = std::numeric_limits<uint64_t>::max();
                std::string dummy;
                pool.CollectAncestors(**it, relatives, no_limit, no_limit, no_limit, no_limit, dummy, false);
            } else {
                pool.CollectDescendants(*it, relatives);
                relatives.erase(*it);
            }
            return EntrySetJson(pool, relatives, verbose);
        }};
}

} // namespace

RPCHelpMan getrawmempool()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getrawmempool",
        "\nReturns all transaction ids in memory pool as a json array of string transaction ids.\n"
        "\nHint: use getmempoolentry to fetch a specific transaction from the mempool.\n",
        {
            {"verbose", RPCArg::Type::BOOLEAN, "false", "True for a json object, false for array of transaction ids"},
            {"mempool_sequence", RPCArg::Type::BOOLEAN, "false", "If verbose=false, returns a json object with transaction list and mempool sequence number attached."},
        },
        RPCResultList{std::vector<RPCResult>{
            RPCResult{"for verbose = false", Type::ARR, "", "", {{Type::HEX_TEXT, "", "The transaction id"}}},
            RPCResult{"for verbose = true", Type::OBJ_DYNAMIC_KEYS, "", "", {{Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
            RPCResult{"for verbose = false and mempool_sequence = true", Type::OBJ, "", "", {
                {Type::ARR, "txids", "", {{Type::HEX_TEXT, "", "The transaction id"}}},
                {Type::NUMBER, "mempool_sequence", "The mempool sequence value."},
            }},
        }},
        RPCExampleText{CliHelpExample("getrawmempool", "true") + JsonRpcHelpExample("getrawmempool", "true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose = BoolArgOr(request.m_params, 0, false);
            const bool include_sequence = BoolArgOr(request.m_params, 1, false);
            return MempoolContentsJson(RequireMempool(request.m_context), verbose, include_sequence);
        }};
}

RPCHelpMan getmempoolancestors()
{
    return MempoolRelativesCommand("getmempoolancestors", true);
}

RPCHelpMan getmempooldescendants()
{
    return MempoolRelativesCommand("getmempooldescendants", false);
}

RPCHelpMan getmempoolentry()
{
    return RPCHelpMan{"getmempoolentry", "\nReturns mempool data for given transaction\n",
        {{"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id (must be in mempool)"}},
        RPCResult{RPCResult::Type::OBJ, "", "", MempoolEntryResultFields()},
        RPCExampleText{CliHelpExample("getmempoolentry", "\"mytxid\"") + JsonRpcHelpExample("getmempoolentry", "\"mytxid\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash = HashFromValue(request.m_params[0], "parameter 1");
            const CTxMemPool& pool = RequireMempool(request.m_context);
            LOCK(pool.m_pool_mutex);
            const std::optional<CTxMemPool::txiter> it = pool.FindIter(hash);
            if (!it) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
            UniValue info(UniValue::VOBJ);
            MempoolEntryJson(pool, info, **it);
            return info;
        }};
}

RPCHelpMan getmempoolinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"getmempoolinfo", "\nReturns details on the active state of the TX memory pool.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::BOOLEAN, "loaded", "True if the mempool is fully loaded"},
            {Type::NUMBER, "size", "Current tx count"},
            {Type::NUMBER, "bytes", "Sum of all virtual transaction sizes as defined in BIP 141. Differs from actual serialized size because witness data is discounted"},
            {Type::NUMBER, "usage", "Total memory usage for the mempool"},
            {Type::NUMBER, "maxmempool", "Maximum memory usage for the mempool"},
            {Type::AMOUNT_NUMBER, "mempoolminfee", "Minimum fee rate in " + CURRENCY_TICKER + "/kB for tx to be accepted. Is the maximum of minrelaytxfee and minimum mempool fee"},
            {Type::AMOUNT_NUMBER, "minrelaytxfee", "Current minimum relay fee for transactions"},
            {Type::NUMBER, "unbroadcastcount", "Current number of transactions that haven't passed initial broadcast yet"},
        }},
        RPCExampleText{CliHelpExample("getmempoolinfo", "") + JsonRpcHelpExample("getmempoolinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return MempoolSummaryJson(RequireMempool(request.m_context));
        }};
}

RPCHelpMan savemempool()
{
    return RPCHelpMan{"savemempool",
        "\nDumps the mempool to disk. It will fail until the previous dump is fully loaded.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("savemempool", "") + JsonRpcHelpExample("savemempool", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CTxMemPool& pool = RequireMempool(request.m_context);
            if (!pool.IsLoadedFromDisk()) throw RpcErrorObject(RPC_MISC_ERROR, "The mempool was not loaded yet");
            if (!SaveMempoolToDisk(pool)) throw RpcErrorObject(RPC_MISC_ERROR, "Unable to dump mempool to disk");
            return NullUniValue;
        }};
}

// --- Unspent outputs ------------------------------------------------------------------

RPCHelpMan gettxout()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"gettxout", "\nReturns details about an unspent transaction output.\n",
        {
            {"txid", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The transaction id"},
            {"n", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "vout number"},
            {"include_mempool", RPCArg::Type::BOOLEAN, "true", "Whether to include the mempool. Note that an unspent output that is spent in the mempool won't appear."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::NUMBER, "confirmations", "The number of confirmations"},
            {Type::AMOUNT_NUMBER, "value", "The transaction value in " + CURRENCY_TICKER},
            {Type::OBJ, "scriptPubKey", "", {
                {Type::TEXT, "asm", ""},
                {Type::HEX_TEXT, "hex", ""},
                {Type::NUMBER, "reqSigs", "Number of required signatures"},
                {Type::TEXT, "type", "The type, eg pubkeyhash"},
                {Type::ARR, "addresses", "array of addresses", {{Type::TEXT, "address", "address"}}},
            }},
            {Type::BOOLEAN, "coinbase", "Coinbase or not"},
        }},
        RPCExampleText{"\nGet unspent transactions\n" + CliHelpExample("listunspent", "") + "\nView the details\n" +
                       CliHelpExample("gettxout", "\"txid\" 1") + "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("gettxout", "\"txid\", 1")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            LOCK(g_chain_mutex);
            const uint256 hash = HashFromValue(request.m_params[0], "txid");
            const COutPoint out{hash, uint32_t(request.m_params[1].get_int())};
            const bool include_mempool = BoolArgOr(request.m_params, 2, true);

            Coin coin;
            CCoinsViewCache& coins_view = chainman.ActiveChainstate().CoinsTip();
            if (include_mempool) {
                const CTxMemPool& pool = RequireMempool(request.m_context);
                LOCK(pool.m_pool_mutex);
                CCoinsViewMemPool view(&coins_view, pool);
                if (!view.ReadCoin(out, coin) || pool.IsOutputSpent(OutputIndex{out})) return NullUniValue;
            } else if (!coins_view.ReadCoin(out, coin)) {
                return NullUniValue;
            }

            const CBlockIndex* pindex = chainman.m_blockman.Lookup(coins_view.GetBestBlock());
            CHECK_NONFATAL(pindex);
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("bestblock", pindex->GetBlockHash().ToHexText());
            ret.pushKV("confirmations", coin.nHeight == MEMPOOL_HEIGHT ? 0 : int64_t(pindex->nHeight) - coin.nHeight + 1);
            ret.pushKV("value", AmountToUniValue(coin.out.nValue));
            UniValue script(UniValue::VOBJ);
            ScriptPubKeyToJson(coin.out.scriptPubKey, script, true);
            ret.pushKV("scriptPubKey", script);
            ret.pushKV("coinbase", bool(coin.fCoinBase));
            return ret;
        }};
}

namespace {

CoinStatsHashType CoinStatsHashTypeFromValue(const UniValue& value)
{
    if (value.isNull()) return CoinStatsHashType::HASH_SERIALIZED;
    const std::string& name = value.get_str();
    if (name == "hash_serialized_2") return CoinStatsHashType::HASH_SERIALIZED;
    if (name == "none") return CoinStatsHashType::NONE;
    throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("%s is not a valid hash_type", name));
}

} // namespace

RPCHelpMan gettxoutsetinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"gettxoutsetinfo",
        "\nReturns statistics about the unspent transaction output set.\nNote this call may take some time.\n",
        {{"hash_type", RPCArg::Type::TEXT, "hash_serialized_2", "Which UTXO set hash should be calculated. Options: 'hash_serialized_2' (the legacy algorithm), 'none'."}},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "height", "The current block height (index)"},
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::NUMBER, "transactions", "The number of transactions with unspent outputs"},
            {Type::NUMBER, "txouts", "The number of unspent transaction outputs"},
            {Type::NUMBER, "bogosize", "A meaningless metric for UTXO set size"},
            {Type::HEX_TEXT, "hash_serialized_2", /*optional=*/true, "The serialized hash (only present if 'hash_serialized_2' hash_type is chosen)"},
            {Type::NUMBER, "disk_size", "The estimated size of the chainstate on disk"},
            {Type::AMOUNT_NUMBER, "total_amount", "The total amount"},
        }},
        RPCExampleText{CliHelpExample("gettxoutsetinfo", "") + JsonRpcHelpExample("gettxoutsetinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            UniValue ret(UniValue::VOBJ);
            CCoinsStats stats;
            NodeContext& node = RequireNodeContext(request.m_context);
            CChainState& active = RequireChainman(node).ActiveChainstate();
            active.ForceFlushStateToDisk();
            const CoinStatsHashType hash_type = CoinStatsHashTypeFromValue(request.m_params.size() > 0 ? request.m_params[0] : NullUniValue);
            CCoinsView* coins_view;
            {
                LOCK(g_chain_mutex);
                coins_view = &active.CoinsDB();
            }
            if (!GetUTXOStats(coins_view, stats, hash_type, node.rpc_interruption_point)) {
                throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
            }
            ret.pushKV("height", int64_t(stats.nHeight));
            ret.pushKV("bestblock", stats.hashBlock.ToHexText());
            ret.pushKV("transactions", int64_t(stats.nTransactions));
            ret.pushKV("txouts", int64_t(stats.nTransactionOutputs));
            ret.pushKV("bogosize", int64_t(stats.nBogoSize));
            if (hash_type == CoinStatsHashType::HASH_SERIALIZED) ret.pushKV("hash_serialized_2", stats.hashSerialized.ToHexText());
            ret.pushKV("disk_size", stats.nDiskSize);
            ret.pushKV("total_amount", AmountToUniValue(stats.nTotalAmount));
            return ret;
        }};
}

// --- Unspent-set scan --------------------------------------------------------------------

namespace {

std::atomic<bool> g_utxo_scan_running{false};
std::atomic<bool> g_utxo_scan_abort{false};
std::atomic<int> g_utxo_scan_progress{0};

/** Percent of the key space passed: the first two txid bytes in stored order. */
int KeySpaceProgress(const uint256& txid)
{
    const unsigned char* b = txid.begin();
    return int((b[0] * 256 + b[1]) * 100.0 / 65536.0 + 0.5);
}

} // namespace

UtxoScanReservation::~UtxoScanReservation()
{
    if (m_reserved) g_utxo_scan_running = false;
}

bool UtxoScanReservation::TryReserve()
{
    CHECK_NONFATAL(!m_reserved);
    if (g_utxo_scan_running.exchange(true)) return false;
    m_reserved = true;
    return true;
}

bool UtxoScanRunning()
{
    return g_utxo_scan_running;
}

CoinScanResult FindMatchingCoins(CCoinsViewCursor& cursor, const std::set<CScript>& needles,
                                 std::map<COutPoint, Coin>& matches, const std::function<void()>& interruption_point)
{
    CoinScanResult result;
    g_utxo_scan_progress = 0;
    while (cursor.IsValid()) {
        COutPoint key;
        Coin coin;
        if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) return result;
        ++result.count;
        if (result.count % 8192 == 0) {
            interruption_point();
            if (g_utxo_scan_abort) return result;
            g_utxo_scan_progress = KeySpaceProgress(key.hash);
        } else if (result.count % 256 == 0) {
            g_utxo_scan_progress = KeySpaceProgress(key.hash);
        }
        if (needles.count(coin.out.scriptPubKey)) matches.emplace(key, coin);
        cursor.Advance();
    }
    g_utxo_scan_progress = 100;
    result.success = true;
    return result;
}

RPCHelpMan scantxoutset()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"scantxoutset",
        "\nEXPERIMENTAL warning: this call may be removed or changed in future releases.\n"
        "\nScans the unspent transaction output set for entries that match certain output descriptors.\n"
        "Examples of output descriptors are:\n"
        "    addr(<address>)                      Outputs whose scriptPubKey corresponds to the specified address (does not include P2PK)\n"
        "    raw(<hex script>)                    Outputs whose scriptPubKey equals the specified hex scripts\n"
        "    combo(<pubkey>)                      P2PK, P2PKH, P2WPKH, and P2SH-P2WPKH outputs for the given pubkey\n"
        "    pkh(<pubkey>)                        P2PKH outputs for the given pubkey\n"
        "    sh(multi(<n>,<pubkey>,<pubkey>,...)) P2SH-multisig outputs for the given threshold and pubkeys\n"
        "\nIn the above, <pubkey> either refers to a fixed public key in hexadecimal notation, or to an xpub/xprv optionally followed by one\n"
        "or more path elements separated by \"/\", and optionally ending in \"/*\" (unhardened), or \"/*'\" or \"/*h\" (hardened) to specify all\n"
        "unhardened or hardened child keys.\n"
        "In the latter case, a range needs to be specified by below if different from 1000.\n",
        {
            {"action", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The action to execute\n"
             "                                      \"start\" for starting a scan\n"
             "                                      \"abort\" for aborting the current scan (returns true when abort was successful)\n"
             "                                      \"status\" for progress report (in %) of the current scan"},
            {"scanobjects", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "Array of scan objects. Required for \"start\" action\n"
             "                                  Every scan object is either a string descriptor or an object:",
             {
                 {"descriptor", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "An output descriptor"},
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_MARKED, "An object with output descriptor and metadata",
                  {
                      {"desc", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "An output descriptor"},
                      {"range", RPCArg::Type::INDEX_RANGE, "1000", "The range of HD chain indexes to explore (either end or [begin,end])"},
                  }},
             },
             "[scanobjects,...]"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::BOOLEAN, "success", "Whether the scan was completed"},
            {Type::NUMBER, "txouts", "The number of unspent transaction outputs scanned"},
            {Type::NUMBER, "height", "The current block height (index)"},
            {Type::HEX_TEXT, "bestblock", "The hash of the block at the tip of the chain"},
            {Type::ARR, "unspents", "", {{Type::OBJ, "", "", {
                {Type::HEX_TEXT, "txid", "The transaction id"},
                {Type::NUMBER, "vout", "The vout value"},
                {Type::HEX_TEXT, "scriptPubKey", "The script key"},
                {Type::TEXT, "desc", "A specialized descriptor for the matched scriptPubKey"},
                {Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " of the unspent output"},
                {Type::NUMBER, "height", "Height of the unspent transaction output"},
            }}}},
            {Type::AMOUNT_NUMBER, "total_amount", "The total amount of all found unspent outputs in " + CURRENCY_TICKER},
        }},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VARR});
            UniValue result(UniValue::VOBJ);
            UtxoScanReservation reserver;
            const std::string& action = request.m_params[0].get_str();
            if (action == "status") {
                if (reserver.TryReserve()) return NullUniValue;
                result.pushKV("progress", g_utxo_scan_progress.load());
                return result;
            }
            if (action == "abort") {
                if (reserver.TryReserve()) return false;
                g_utxo_scan_abort = true;
                return true;
            }
            if (action != "start") throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid command");

            if (!reserver.TryReserve()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Scan already in progress, use action \"abort\" or \"status\"");
            }
            if (request.m_params.size() < 2) throw RpcErrorObject(RPC_MISC_ERROR, "scanobjects argument is required for the start action");

            std::set<CScript> needles;
            std::map<CScript, std::string> descriptors;
            for (const UniValue& scanobject : request.m_params[1].get_array().getValues()) {
                FlatSigningProvider provider;
                for (const DestinationAddr& dest : ExpandDescriptorSpec(scanobject, provider)) {
                    // A stealth address can never match a transparent coin record.
                    if (dest.IsMWEB()) continue;
                    const std::string text = DeduceDescriptor(dest, provider)->ToDescriptorString();
                    needles.insert(dest.GetScript());
                    descriptors.emplace(dest.GetScript(), text);
                }
            }

            g_utxo_scan_abort = false;
            g_utxo_scan_progress = 0;
            NodeContext& node = RequireNodeContext(request.m_context);
            ChainstateManager& chainman = RequireChainman(node);
            std::unique_ptr<CCoinsViewCursor> pcursor;
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                CChainState& active = chainman.ActiveChainstate();
                active.ForceFlushStateToDisk();
                pcursor = active.CoinsDB().OpenCursor();
                CHECK_NONFATAL(pcursor);
                tip = active.m_chain.Tip();
                CHECK_NONFATAL(tip);
            }
            std::map<COutPoint, Coin> matches;
            const CoinScanResult scan = FindMatchingCoins(*pcursor, needles, matches, node.rpc_interruption_point);

            result.pushKV("success", scan.success);
            result.pushKV("txouts", scan.count);
            result.pushKV("height", tip->nHeight);
            result.pushKV("bestblock", tip->GetBlockHash().ToHexText());
            UniValue unspents(UniValue::VARR);
            CAmount total_in = 0;
            for (const auto& [outpoint, coin] : matches) {
                total_in += coin.out.nValue;
                UniValue unspent(UniValue::VOBJ);
                unspent.pushKV("txid", outpoint.hash.ToHexText());
                unspent.pushKV("vout", int32_t(outpoint.n));
                unspent.pushKV("scriptPubKey", BytesToHex(coin.out.scriptPubKey));
                unspent.pushKV("desc", descriptors[coin.out.scriptPubKey]);
                unspent.pushKV("amount", AmountToUniValue(coin.out.nValue));
                unspent.pushKV("height", int32_t(coin.nHeight));
                unspents.push_back(unspent);
            }
            result.pushKV("unspents", unspents);
            result.pushKV("total_amount", AmountToUniValue(total_in));
            return result;
        }};
}

// --- Unspent-set snapshot ------------------------------------------------------------------

namespace {

/** Buffered, checked writes to a file descriptor, usable as a serialization stream. */
class SnapshotWriter
{
public:
    explicit SnapshotWriter(int fd) : m_fd(fd) { m_buffer.reserve(BUFFER_SIZE); }

    void write(const char* data, size_t size)
    {
        m_buffer.insert(m_buffer.end(), data, data + size);
        if (m_buffer.size() >= BUFFER_SIZE) Flush();
    }
    template <typename T>
    SnapshotWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return CLIENT_VERSION; }

    void Flush()
    {
        size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = util::CurrentFileOps().Write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::ios_base::failure("CAutoFile::write: write failed");
            done += size_t(n);
        }
        m_buffer.clear();
    }

private:
    static constexpr size_t BUFFER_SIZE = 1 << 20;
    const int m_fd;
    std::vector<char> m_buffer;
};

/** Closes the descriptor on every path. */
class FdCloser
{
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0) util::CurrentFileOps().Close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    /** Closes now; false when close reports an error. */
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return util::CurrentFileOps().Close(fd) == 0;
    }

private:
    int m_fd;
};

[[noreturn]] void ThrowTargetExists(const fs::path& target)
{
    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                         fs::PathToString(target) + " already exists. If you are sure this is what you want, move it out of the way first");
}

bool PathExists(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

/** Moves from to to unless to exists: rename without replacing, or a hard link and an unlink where the file system lacks it. */
void RenameNoReplace(const fs::path& from, const fs::path& to)
{
    const std::string from_text = fs::PathToString(from);
    const std::string to_text = fs::PathToString(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from_text.c_str(), AT_FDCWD, to_text.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) ThrowTargetExists(to);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        throw fs::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
    }
#endif
    if (::link(from_text.c_str(), to_text.c_str()) != 0) {
        if (errno == EEXIST) ThrowTargetExists(to);
        throw fs::filesystem_error("link", from, to, std::error_code(errno, std::generic_category()));
    }
    // The target is complete; a leftover temporary name is harmless.
    util::CurrentFileOps().Unlink(from);
}

} // namespace

uint64_t WriteUtxoSnapshot(const fs::path& target, const UtxoSnapshotBase& base, CCoinsViewCursor& cursor,
                           const std::function<void()>& interruption_point)
{
    if (PathExists(target)) ThrowTargetExists(target);
    const fs::path temppath = fs::PathFromString(fs::PathToString(target) + ".incomplete");
    const int fd = util::CurrentFileOps().Open(temppath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::ios_base::failure("CAutoFile::operator<<: file handle is nullptr");
    FdCloser closer(fd);
    SnapshotWriter writer(fd);

    writer << base.block_hash << base.coin_count << base.chain_tx_count;
    uint64_t written = 0;
    uint32_t iteration = 0;
    int logged_decile = 0;
    while (cursor.IsValid()) {
        if (iteration % 5000 == 0) interruption_point();
        ++iteration;
        COutPoint key;
        Coin coin;
        // A record that cannot be read would leave the file short of the count in its header.
        if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
        writer << key << coin;
        ++written;
        const int decile = KeySpaceProgress(key.hash) / 10;
        if (decile > logged_decile) {
            logged_decile = decile;
            LogFormatted("Writing unspent-output snapshot: %d%% of the key space done\n", decile * 10);
        }
        cursor.Advance();
    }
    if (written != base.coin_count) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
    writer.Flush();
    if (util::CurrentFileOps().Sync(fd) != 0) {
        throw fs::filesystem_error("fsync", temppath, std::error_code(errno, std::generic_category()));
    }
    if (!closer.Close()) throw std::ios_base::failure("CAutoFile::write: write failed");
    RenameNoReplace(temppath, target);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (util::CurrentFileOps().SyncDirectory(directory) != 0) {
        throw fs::filesystem_error("fsync", directory, std::error_code(errno, std::generic_category()));
    }
    return written;
}

RPCHelpMan dumptxoutset()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"dumptxoutset", "\nWrite the serialized UTXO set to disk.\n",
        {{"path", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "path to the output file. If relative, will be prefixed by datadir."}},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "coins_written", "the number of coins written in the snapshot"},
            {Type::HEX_TEXT, "base_hash", "the hash of the base of the snapshot"},
            {Type::NUMBER, "base_height", "the height of the base of the snapshot"},
            {Type::TEXT, "path", "the absolute path that the snapshot was written to"},
        }},
        RPCExampleText{CliHelpExample("dumptxoutset", "utxo.dat")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const fs::path path = fs::absolute(ResolvePathInDataDir(fs::PathFromString(request.m_params[0].get_str())));
            if (PathExists(path)) ThrowTargetExists(path);
            NodeContext& node = RequireNodeContext(request.m_context);
            ChainstateManager& chainman = RequireChainman(node);

            std::unique_ptr<CCoinsViewCursor> pcursor;
            CCoinsStats stats;
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                CChainState& chainstate = chainman.ActiveChainstate();
                chainstate.ForceFlushStateToDisk();
                if (!GetUTXOStats(&chainstate.CoinsDB(), stats, CoinStatsHashType::NONE, node.rpc_interruption_point)) {
                    throw RpcErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
                }
                pcursor = chainstate.CoinsDB().OpenCursor();
                tip = chainman.m_blockman.Lookup(stats.hashBlock);
                CHECK_NONFATAL(tip);
            }
            const UtxoSnapshotBase base{tip->GetBlockHash(), stats.coins_count, uint32_t(tip->nChainTxCount)};
            WriteUtxoSnapshot(path, base, *pcursor, node.rpc_interruption_point);

            UniValue result(UniValue::VOBJ);
            result.pushKV("coins_written", stats.coins_count);
            result.pushKV("base_hash", tip->GetBlockHash().ToHexText());
            result.pushKV("base_height", tip->nHeight);
            result.pushKV("path", fs::PathToString(path));
            return result;
        }};
}

// --- Registration ------------------------------------------------------------------------

void RegisterBlockchainCommands(CRPCCommandTable& t)
{
    static const CRPCCommand commands[] = {
        {"blockchain", "getblockchaininfo", &getblockchaininfo, {}},
        {"blockchain", "getchaintxstats", &getchaintxstats, {"nblocks", "blockhash"}},
        {"blockchain", "getblockstats", &getblockstats, {"hash_or_height", "stats"}},
        {"blockchain", "getbestblockhash", &getbestblockhash, {}},
        {"blockchain", "getblockcount", &getblockcount, {}},
        {"blockchain", "getblock", &getblock, {"blockhash", "verbosity|verbose"}},
        {"blockchain", "getblockhash", &getblockhash, {"height"}},
        {"blockchain", "getblockheader", &getblockheader, {"blockhash", "verbose"}},
        {"blockchain", "getchaintips", &getchaintips, {}},
        {"blockchain", "getdifficulty", &getdifficulty, {}},
        {"blockchain", "getmempoolancestors", &getmempoolancestors, {"txid", "verbose"}},
        {"blockchain", "getmempooldescendants", &getmempooldescendants, {"txid", "verbose"}},
        {"blockchain", "getmempoolentry", &getmempoolentry, {"txid"}},
        {"blockchain", "getmempoolinfo", &getmempoolinfo, {}},
        {"blockchain", "getrawmempool", &getrawmempool, {"verbose", "mempool_sequence"}},
        {"blockchain", "gettxout", &gettxout, {"txid", "n", "include_mempool"}},
        {"blockchain", "gettxoutsetinfo", &gettxoutsetinfo, {"hash_type"}},
        {"blockchain", "pruneblockchain", &pruneblockchain, {"height"}},
        {"blockchain", "savemempool", &savemempool, {}},
        {"blockchain", "verifychain", &verifychain, {"checklevel", "nblocks"}},
        {"blockchain", "preciousblock", &preciousblock, {"blockhash"}},
        {"blockchain", "scantxoutset", &scantxoutset, {"action", "scanobjects"}},
        {"blockchain", "getblockfilter", &getblockfilter, {"blockhash", "filtertype"}},
        {"hidden", "invalidateblock", &invalidateblock, {"blockhash"}},
        {"hidden", "reconsiderblock", &reconsiderblock, {"blockhash"}},
        {"hidden", "waitfornewblock", &waitfornewblock, {"timeout"}},
        {"hidden", "waitforblock", &waitforblock, {"blockhash", "timeout"}},
        {"hidden", "waitforblockheight", &waitforblockheight, {"height", "timeout"}},
        {"hidden", "syncwithvalidationinterfacequeue", &syncwithvalidationinterfacequeue, {}},
        {"hidden", "dumptxoutset", &dumptxoutset, {"path"}},
    };
    for (const CRPCCommand& c : commands) t.appendCommand(c.name, &c);
}
