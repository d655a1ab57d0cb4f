#include <rpc/blockchain.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/params.h>
#include <core_io.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/KernelList.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

NodeContext& RequireNodeContext(const util::Ref& context)
{
    if (!context.Has<NodeContext>()) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Node context not found");
    return context.Get<NodeContext>();
}

ChainstateManager& RequireChainman(const util::Ref& context)
{
    NodeContext& node = RequireNodeContext(context);
    if (!node.chainman) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Node chainman not found");
    return *node.chainman;
}

CTxMemPool& RequireMempool(const util::Ref& context)
{
    NodeContext& node = RequireNodeContext(context);
    if (!node.mempool) throw RpcErrorObject(RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found");
    return *node.mempool;
}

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

void PushMwebHeaderFields(const mw::Header& header, UniValue& out)
{
    out.pushKV("hash", header.GetHash().ToHex());
    out.pushKV("height", header.GetHeight());
    out.pushKV("kernel_offset", header.GetKernelOffset().ToHex());
    out.pushKV("stealth_offset", header.GetStealthOffset().ToHex());
    out.pushKV("num_kernels", header.GetNumKernels());
    out.pushKV("num_txos", header.GetNumTXOs());
    out.pushKV("kernel_root", header.GetKernelRoot().ToHex());
    out.pushKV("output_root", header.GetOutputRoot().ToHex());
    out.pushKV("leaf_root", header.GetLeafsetRoot().ToHex());
}

UniValue MwebBlockJson(const mw::Block& mweb, bool details)
{
    UniValue out(UniValue::VOBJ);
    PushMwebHeaderFields(*mweb.GetHeader(), out);

    UniValue inputs(UniValue::VARR);
    for (const Input& input : mweb.GetInputs()) {
        if (!details) {
            inputs.push_back(input.GetOutputID().ToHex());
            continue;
        }
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("output_id", input.GetOutputID().ToHex());
        obj.pushKV("commit", input.GetCommitment().ToHex());
        obj.pushKV("output_pubkey", input.GetOutputPubKey().ToHex());
        if (input.GetInputPubKey()) obj.pushKV("input_pubkey", input.GetInputPubKey()->ToHex());
        if (!input.GetExtraData().empty()) obj.pushKV("extra_data", BytesToHex(input.GetExtraData()));
        obj.pushKV("sig", input.GetSignature().ToHex());
        inputs.push_back(obj);
    }

    UniValue outputs(UniValue::VARR);
    for (const Output& output : mweb.GetOutputs()) {
        if (!details) {
            outputs.push_back(output.GetOutputID().ToHex());
            continue;
        }
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("output_id", output.GetOutputID().ToHex());
        obj.pushKV("commit", output.GetCommitment().ToHex());
        obj.pushKV("sender_pubkey", output.GetSenderPubKey().ToHex());
        obj.pushKV("receiver_pubkey", output.GetReceiverPubKey().ToHex());
        obj.pushKV("range_proof", BytesToHex(output.GetRangeProof()->vec()));
        const std::vector<uint8_t> message = output.GetOutputMessage().Serialized();
        obj.pushKV("message", BytesToHex(message));
        outputs.push_back(obj);
    }

    UniValue kernels(UniValue::VARR);
    for (const Kernel& kernel : mweb.GetKernels()) {
        if (!details) {
            kernels.push_back(kernel.GetExcess().ToHex());
            continue;
        }
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("kernel_id", kernel.GetKernelID().ToHex());
        obj.pushKV("features", kernel.GetFeatures());
        obj.pushKV("commit", kernel.GetCommitment().ToHex());
        obj.pushKV("fee", kernel.GetFee().value_or(0));
        obj.pushKV("lock_height", kernel.GetLockHeight().value_or(0));
        obj.pushKV("excess", kernel.GetExcess().ToHex());
        obj.pushKV("signature", kernel.GetSignature().ToHex());
        if (!kernel.GetExtraData().empty()) obj.pushKV("extra_data", BytesToHex(kernel.GetExtraData()));
        kernels.push_back(obj);
    }

    out.pushKV("inputs", inputs);
    out.pushKV("outputs", outputs);
    out.pushKV("kernels", kernels);
    return out;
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
        PushMwebHeaderFields(*blockindex->mweb_header, mweb_header);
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
    if (block.mweb_extension) result.pushKV("mweb", MwebBlockJson(*block.mweb_extension, tx_details));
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

void AddVersionBitsDeployment(UniValue& softforks, const std::string& name, Consensus::DeploymentPos pos)
{
    const CChainParams& params = Params();
    const Consensus::VersionBitsDeployment& dep = params.GetConsensus().deployments[pos];
    if (dep.nStartTime == Consensus::VersionBitsDeployment::START_NEVER) return;

    const ThresholdState state = DeploymentStateAtTip(params, pos);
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
    const int since = DeploymentSinceHeightAtTip(params, pos);
    details.pushKV("since", since);
    if (state == ThresholdState::STARTED) {
        const DeploymentSignalStats stats = DeploymentStatsAtTip(params, pos);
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
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            LOCK(g_chain_mutex);
            const CChainParams& params = Params();
            const CBlockIndex* tip = ChainActive().Tip();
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
            obj.pushKV("initialblockdownload", ChainstateActive().InInitialDownload());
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
            AddVersionBitsDeployment(softforks, "testdummy", Consensus::DEPLOYMENT_TESTDUMMY);
            AddVersionBitsDeployment(softforks, "taproot", Consensus::DEPLOYMENT_TAPROOT);
            AddVersionBitsDeployment(softforks, "mweb", Consensus::DEPLOYMENT_MWEB);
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
