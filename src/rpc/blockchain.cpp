/*
 * Implements the RPC commands that report on the block chain, and builds the JSON for headers and
 * blocks that the REST handlers send too. Each command defined here returns an RPCHelpMan holding
 * its help text and a lambda with the work. The lambdas typically get the chainstate manager from
 * the request, take g_chain_mutex to pick index entries, and format the result from those. Block
 * JSON has a single writer, which fills either a UniValue tree or plain text.
 * RegisterBlockchainCommands enters the commands into the RPC table, together with commands that
 * are only declared elsewhere.
 */
#include <rpc/blockchain.h>

#include <amount.h>
#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/params.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <index/blockfilterindex.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/json_move.h>
#include <util/json_writer.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Decodes the compact target in nBits, whose top byte is a base-256 exponent and whose low 24 bits
// are the mantissa. 0x1d00ffff gives exactly 1. For 0x1b0404cb the exponent is 27, and 65535 /
// 263371 times 256 twice gives about 16307.4. For 0x1e0ffff0 the exponent is 30, and 0.0625 / 256
// gives about 0.000244.
double GetDifficulty(const CBlockIndex* blockindex)
{
    // A null entry, such as the tip of an empty chain, becomes an RPC error through an exception
    // instead of a crash; getdifficulty relies on this.
    CHECK_NONFATAL(blockindex);
    int shift = (blockindex->nBits >> 24) & 0xff;
    double diff = 65535.0 / double(blockindex->nBits & 0x00ffffff);
    // The quotient above is right for exponent 29. A smaller exponent means a smaller target, so
    // every step below 29 multiplies the difficulty by 256, and every step above divides it. At
    // most one of the two loops runs.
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
    // Cleared first because callers pass an uninitialized pointer and test it afterwards,
    // whichever way this function returns.
    next = nullptr;
    const int height = blockindex->nHeight;
    if (height < tip->nHeight) {
        // The entry belongs to the tip's chain exactly when the tip's ancestor one block higher
        // points back to it. With the tip at 100 and the entry at 98, the ancestor at 99 is next
        // and the result is 3. Only links and heights fixed at insertion are read, so callers can
        // use it after releasing the chain lock.
        const CBlockIndex* above = tip->GetAncestor(height + 1);
        if (above && above->pprev == blockindex) {
            next = above;
            return tip->nHeight - height + 1;
        }
    }
    // The tip itself has 1 confirmation and no successor. An entry on another branch, or higher
    // than the tip, gets -1.
    return blockindex == tip ? 1 : -1;
}

} // namespace

// Works from the index entry alone and reads no block from disk, so it also serves headers whose
// block is absent. The caller picks the tip, so that a whole list of headers can be counted
// against the same one.
UniValue BuildHeaderJson(const CBlockIndex* tip, const CBlockIndex* blockindex)
{
    const CBlockIndex* next;
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex->GetBlockHash().ToHexText());
    result.pushKV("confirmations", ConfirmationsAgainst(tip, blockindex, next));
    result.pushKV("height", blockindex->nHeight);
    result.pushKV("version", blockindex->nVersion);
    // Eight digits with leading zeros, so version 1 shows as "00000001".
    result.pushKV("versionHex", strprintf("%08x", blockindex->nVersion));
    result.pushKV("merkleroot", blockindex->hashMerkleRoot.ToHexText());
    result.pushKV("time", int64_t(blockindex->nTime));
    result.pushKV("mediantime", blockindex->GetMedianTimePast());
    result.pushKV("nonce", uint64_t(blockindex->nNonce));
    result.pushKV("bits", strprintf("%08x", blockindex->nBits));
    result.pushKV("difficulty", GetDifficulty(blockindex));
    result.pushKV("chainwork", blockindex->nChainWork.ToHexText());
    result.pushKV("nTx", uint64_t(blockindex->nTx));
    // Present only for entries that carry an extension block header. The previous amount is given
    // beside the current one so that a client can see the change made by this block.
    if (blockindex->mweb_header) {
        UniValue mweb_header(UniValue::VOBJ);
        MwebHeaderToJson(*blockindex->mweb_header, mweb_header);
        result.pushKV("mweb_header", mweb_header);
        result.pushKV("mweb_amount", blockindex->mweb_amount);
        if (blockindex->pprev) result.pushKV("prev_mweb_amount", blockindex->pprev->mweb_amount);
    }
    // The genesis block has no predecessor, and the tip or a block off the chain has no successor;
    // the key is then left out rather than set to null.
    if (blockindex->pprev) result.pushKV("previousblockhash", blockindex->pprev->GetBlockHash().ToHexText());
    if (next) result.pushKV("nextblockhash", next->GetBlockHash().ToHexText());
    return result;
}

namespace {

// Written once for both writers, so the tree form and the text form of a block have the same keys
// in the same order. A field added here appears in the getblock RPC and in the REST block replies.
template <typename Writer>
void WriteBlockJson(Writer& w, const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details)
{
    const CBlockIndex* next;
    // The three sizes count different parts: stripped leaves out witness and MWEB data,
    // with_witness leaves out MWEB data only, and the "size" field counts everything.
    const int64_t stripped = GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    const int64_t with_witness = GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);

    w.BeginObject();
    w.Key("hash").ReversedHex(MakeUCharSpan(blockindex->GetBlockHash()));
    // Also sets next, so it has to run before the test for "nextblockhash" near the end.
    w.Key("confirmations").Int(ConfirmationsAgainst(tip, blockindex, next));
    w.Key("strippedsize").Int(int(stripped));
    w.Key("size").Int(int(GetSerializeSize(block, PROTOCOL_VERSION)));
    // Base bytes count four times and witness bytes once, because with_witness already includes
    // the base once. With 1000 stripped and 1200 with witness, the weight is 3 * 1000 + 1200 =
    // 4200. MWEB data add nothing.
    w.Key("weight").Int(int(3 * stripped + with_witness));
    w.Key("height").Int(blockindex->nHeight);
    w.Key("version").Int(block.nVersion);
    w.Key("versionHex").String(strprintf("%08x", block.nVersion));
    w.Key("merkleroot").ReversedHex(MakeUCharSpan(block.hashMerkleRoot));

    w.Key("tx").BeginArray();
    // Read once before the loop, so that all transactions of the block are written with the same
    // flags.
    const int tx_flags = tx_details ? RpcTxSerializeFlags() : 0;
    for (const CTransactionRef& tx : block.vtx) {
        if (tx_details) {
            w.BeginObject();
            WriteTransactionFields(w, *tx, uint256(), true, tx_flags);
            w.EndObject();
        } else {
            // Writes the id from the hash bytes directly, in the reversed order in which hashes
            // are shown as text.
            w.ReversedHex(MakeUCharSpan(tx->GetHash()));
        }
    }
    w.EndArray();
    w.Key("time").Int(block.GetBlockTime());
    w.Key("mediantime").Int(blockindex->GetMedianTimePast());
    w.Key("nonce").UInt(block.nNonce);
    w.Key("bits").String(strprintf("%08x", block.nBits));
    w.Key("difficulty").Real(GetDifficulty(blockindex));
    w.Key("chainwork").String(blockindex->nChainWork.ToHexText());
    w.Key("nTx").UInt(blockindex->nTx);
    if (block.mweb_extension) {
        // The key must be followed by exactly one value, which WriteMwebBlock supplies.
        w.Key("mweb");
        WriteMwebBlock(w, *block.mweb_extension, tx_details);
    }
    if (blockindex->pprev) w.Key("previousblockhash").ReversedHex(MakeUCharSpan(blockindex->pprev->GetBlockHash()));
    if (next) w.Key("nextblockhash").ReversedHex(MakeUCharSpan(next->GetBlockHash()));
    w.EndObject();
}

} // namespace

// Gives callers a UniValue they can hand on or inspect. BlockJsonText produces the same content as
// text and avoids building the tree.
UniValue BuildBlockJson(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details)
{
    UniValue result;
    JsonTreeWriter w(result);
    WriteBlockJson(w, block, tip, blockindex, tx_details);
    return result;
}

std::string BlockJsonText(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details)
{
    // The reserve is an estimate to avoid regrowth, not a limit. Without details, an id takes 64
    // digits, two quotes and a comma, 67 characters, so 70 per transaction leaves some room: 2000
    // transactions reserve 141024 bytes. With details, a block of 1000000 bytes reserves 4004096.
    std::string text;
    // Decoded, a transaction's text is a few times its size (hex twice, scripts, names).
    text.reserve(tx_details ? 4 * GetSerializeSize(block, PROTOCOL_VERSION) + 4096 : 70 * block.vtx.size() + 1024);
    JsonTextWriter w(text);
    WriteBlockJson(w, block, tip, blockindex, tx_details);
    return text;
}

// --- Chain report -------------------------------------------------------------

namespace {

// The switch has no default, so the compiler can warn when a state is added without a name. A
// value outside the enumeration gives null, and the caller then omits "status".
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

// Reports a soft fork whose activation height is fixed in the chain parameters, so no signalling
// state has to be looked up.
void AddBuriedDeployment(UniValue& softforks, const std::string& name, int height, int tip_height)
{
    // The largest int stands for a fork that has no activation height on this network; it is not
    // listed. Returning here also keeps that value out of the reply.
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
    // The cached state is computed from the tip and so applies to the block that would follow it,
    // in line with "active" for buried deployments.
    const Consensus::Params& consensus = Params().GetConsensus();
    const Consensus::VersionBitsDeployment& dep = consensus.deployments[pos];
    // A deployment that is switched off on this network is left out of the report altogether.
    if (dep.nStartTime == Consensus::VersionBitsDeployment::START_NEVER) return;

    const ThresholdState state = g_deployment_cache.State(tip, consensus, pos);
    UniValue details(UniValue::VOBJ);
    if (const char* status = ThresholdStateName(state)) details.pushKV("status", status);
    // The bit has a meaning for miners only during signalling, so it is not shown in other states.
    if (state == ThresholdState::STARTED) details.pushKV("bit", dep.nBit);
    // A deployment is scheduled either by time or by height. One nonzero time is enough to select
    // times; if both are 0, the heights are reported. The choice also decides the type name below.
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
    // Counts are given only while signalling runs, as a period outside this state decides nothing.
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

    // The text is used twice, as the value of "type" and as the key under which the details are
    // stored, so a client can read the first to find the second.
    const std::string type = by_time ? "bip9" : "bip8";
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", type);
    rv.pushKV(type, details);
    // For an active deployment, the height from which the state holds is its activation height, so
    // it goes under the same key that buried forks use.
    if (state == ThresholdState::ACTIVE) rv.pushKV("height", since);
    rv.pushKV("active", state == ThresholdState::ACTIVE);
    softforks.pushKV(name, rv);
}

} // namespace

// The REST chain summary invokes this same object, so a change to the fields below shows in both
// interfaces.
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
            // One lock spans the whole report, so all fields describe the same tip.
            // AddVersionBitsDeployment also requires it.
            LOCK(g_chain_mutex);
            const CChainParams& params = Params();
            CChainState& active = chainman.ActiveChainstate();
            const CBlockIndex* tip = active.m_chain.Tip();
            // Without a tip there is nothing to report, and the lines below dereference it without
            // further tests.
            CHECK_NONFATAL(tip);
            const int height = tip->nHeight;

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("chain", params.NetworkIDString());
            obj.pushKV("blocks", height);
            const CBlockIndex* best_header = chainman.BestHeader();
            // Before a best header is known, -1 is reported, which cannot be mistaken for the
            // genesis height 0.
            obj.pushKV("headers", best_header ? best_header->nHeight : -1);
            obj.pushKV("bestblockhash", tip->GetBlockHash().ToHexText());
            obj.pushKV("difficulty", GetDifficulty(tip));
            obj.pushKV("mediantime", tip->GetMedianTimePast());
            obj.pushKV("verificationprogress", EstimateVerificationProgress(params.TxData(), tip));
            obj.pushKV("initialblockdownload", active.InInitialDownload());
            obj.pushKV("chainwork", tip->nChainWork.ToHexText());
            obj.pushKV("size_on_disk", chainman.m_blockman.m_files.BlockFilesDiskUsage());
            const bool prune_mode = chainman.m_blockman.IsPruneMode();
            obj.pushKV("pruned", prune_mode);
            if (prune_mode) {
                // Steps down from the tip while the predecessor still has its data, and so finds
                // the lower end of the unbroken run. If blocks 600 to 1000 are stored and 599 is
                // not, the result is 600, even when some older block is still on disk. The cost
                // grows with the number of stored blocks.
                const CBlockIndex* block = tip;
                while (block->pprev && (block->pprev->nStatus & BLOCK_HAVE_DATA)) block = block->pprev;
                obj.pushKV("pruneheight", block->nHeight);
                // -prune=1 (the largest target) prunes on request only.
                const bool automatic_pruning = chainman.m_blockman.PruneTarget() != std::numeric_limits<uint64_t>::max();
                obj.pushKV("automatic_pruning", automatic_pruning);
                // The target is shown only when it is a real size, as the maximum value used for
                // manual pruning would mislead a client.
                if (automatic_pruning) obj.pushKV("prune_target_size", chainman.m_blockman.PruneTarget());
            }

            const Consensus::Params& consensus = params.GetConsensus();
            UniValue softforks(UniValue::VOBJ);
            // Buried forks receive only the tip's height, whereas the version-bits ones further
            // down need the tip entry itself, because their state depends on the blocks before it.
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

// --- Arguments and block reads --------------------------------------------------

int IntArgOr(const UniValue& params, size_t pos, int fallback)
{
    // A parameter left off and an explicit null both give the fallback, so a caller can skip one
    // argument and still set a later one. A value of another type makes get_int throw.
    if (params.size() <= pos || params[pos].isNull()) return fallback;
    return params[pos].get_int();
}

bool BoolArgOr(const UniValue& params, size_t pos, bool fallback)
{
    // Follows the same rule as IntArgOr. Only a JSON boolean is accepted, so 0 or 1 throws.
    if (params.size() <= pos || params[pos].isNull()) return fallback;
    return params[pos].get_bool();
}

// Throws only for a block that was received and later deleted. An entry known by header alone has
// nTx 0 and passes, and the read that follows then reports it as not found on disk.
void CheckBlockNotPrunedForRpc(const BlockManager& blockman, const CBlockIndex* blockindex)
{
    // The status bits change under this lock, so the caller must hold it for the answer to mean
    // anything.
    AssertLockHeld(g_chain_mutex);
    if (blockman.HavePruned() && !(blockindex->nStatus & BLOCK_HAVE_DATA) && blockindex->nTx > 0) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Block not available (pruned data)");
    }
}

// Takes no lock and makes no pruning check, so it can run while other threads use the chain. If
// the file disappears after the caller's check, the read fails and the client gets this error.
CBlock ReadStoredBlockForRpc(const CBlockIndex* blockindex)
{
    CBlock block;
    if (!ReadBlockFromDisk(block, blockindex, Params().GetConsensus())) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Block not found on disk");
    }
    return block;
}

// Checks and reads under one continuous lock, so the result of the pruning check still holds
// during the read. The price is that other users of the chain wait for the disk; getblock splits
// the two steps for that reason.
CBlock ReadBlockForRpc(const BlockManager& blockman, const CBlockIndex* blockindex)
{
    AssertLockHeld(g_chain_mutex);
    CheckBlockNotPrunedForRpc(blockman, blockindex);
    return ReadStoredBlockForRpc(blockindex);
}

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
            // The tip is null as long as the chain is empty; the check turns that into an error
            // reply.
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
            // Valid heights run from 0 for the genesis block up to the tip. As the lock is held
            // from before this test until after the access, the entry below cannot be missing.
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
            // No null test is needed here, because GetDifficulty makes it.
            return GetDifficulty(chainman.ActiveChainstate().m_chain.Tip());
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
            // Both pointers are fetched under one lock and used after it is released. The
            // confirmations are thus counted against the tip of that moment, even if the chain
            // moves on while the reply is built.
            const CBlockIndex* pindex;
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                tip = chainman.ActiveChainstate().m_chain.Tip();
            }
            // Covers hashes that are not in the index at all. A block on a side branch is found
            // and gets -1 confirmations in the JSON.
            if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
            if (verbose) return BuildHeaderJson(tip, pindex);
            // No witness or MWEB flags are added to the version, unlike in getblock, because a
            // header contains no transactions.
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
                // The parameter was once understood as a boolean name too, so both types are
                // accepted: true counts as 1 and false as 0. Other types make get_bool throw.
                verbosity = v.isNum() ? v.get_int() : (v.get_bool() ? 1 : 0);
            }
            ChainstateManager& chainman = RequireChainman(request.m_context);
            CBlock block;
            const CBlockIndex* pindex;
            // As in getblockheader, the tip is remembered so that confirmations can be worked out
            // after the lock is gone.
            const CBlockIndex* tip;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                tip = chainman.ActiveChainstate().m_chain.Tip();
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                // Has to happen inside the lock because it reads the entry's status. It gives the
                // client the precise pruning message, which the read below could not.
                CheckBlockNotPrunedForRpc(chainman.m_blockman, pindex);
            }
            // Read without the chain lock: concurrent calls, and block connection, need not wait for the disk.
            block = ReadStoredBlockForRpc(pindex);
            // Negative values behave like 0. Anything above 2 behaves like 2, because the JSON
            // branches test for 2 or more.
            if (verbosity <= 0) {
                // The flags make the hex follow the node's setting for serialized transactions,
                // the same as the REST block reply.
                CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
                ss << block;
                return BytesToHex(MakeUCharSpan(ss));
            }
            // A reply that is only written is written straight from the block.
            if (request.m_compact_reply) return WrittenJson(BlockJsonText(block, tip, pindex, verbosity >= 2));
            // Callers that go on working with the result need the tree; its fields are the same as
            // in the text form, since WriteBlockJson makes both.
            return BuildBlockJson(block, tip, pindex, verbosity >= 2);
        }};
}

// --- Chain tips and transaction rate -----------------------------------------------

namespace {

// Sorts the highest tip first. Equal heights fall back to the address, because a set treats
// entries that compare equal as duplicates and would drop one of two tips at the same height. The
// order among such tips can therefore differ from run to run.
struct TipOrder {
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const
    {
        if (a->nHeight != b->nHeight) return a->nHeight > b->nHeight;
        return a < b;
    }
};

// The order of the tests decides the answer. An invalid branch whose blocks are also missing is
// reported as "invalid" and not as "headers-only", since the failure flag is tested first.
const char* TipStatus(const CIndexChain& chain, const CBlockIndex* tip)
{
    if (chain.Contains(tip)) return "active";
    if (tip->nStatus & BLOCK_FAILED_MASK) return "invalid";
    // False when transactions are missing for this block or one before it, so a branch with a gap
    // also counts as "headers-only".
    if (!tip->HaveTxsDownloaded()) return "headers-only";
    // The validity level is a number inside the status bits and grows with each stage passed, so
    // it is compared by size and the strongest stage is tested first.
    const unsigned level = tip->nStatus & BLOCK_VALID_MASK;
    if (level >= BLOCK_VALID_CONNECTED) return "valid-fork";
    if (level >= BLOCK_VALID_LINKED) return "valid-headers";
    // All data are there, but the entry has not reached the linked level.
    return "unknown";
}

} // namespace

// Finds the ends of all branches in two passes over the index. With the active chain forking at F
// into a side branch A, B, the first pass collects {A, B} and the predecessors {F, A}; the second
// keeps B, as nothing builds on it.
static UniValue ChainTipsJson(const ChainstateManager& chainman, const CIndexChain& chain)
{
    AssertLockHeld(g_chain_mutex);
    std::set<const CBlockIndex*> off_chain;
    std::set<const CBlockIndex*> predecessors;
    for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
        if (!chain.Contains(&entry)) {
            off_chain.insert(&entry);
            // May add a block of the active chain, such as the fork point, or null. This does no
            // harm, as only off-chain entries are looked up in the set.
            predecessors.insert(entry.pprev);
        }
    }
    std::set<const CBlockIndex*, TipOrder> tips;
    for (const CBlockIndex* entry : off_chain) {
        // The number of erased elements serves as the membership test: 0 means that no off-chain
        // entry names this one as predecessor.
        if (predecessors.erase(entry) == 0) tips.insert(entry);
    }
    // Added separately, because only off-chain entries were collected. It is listed even when
    // headers already extend beyond it; the end of those headers is then a second tip.
    if (chain.Tip()) tips.insert(chain.Tip());

    UniValue res(UniValue::VARR);
    for (const CBlockIndex* tip : tips) {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("height", tip->nHeight);
        obj.pushKV("hash", tip->GetBlockHash().ToHexText());
        const CBlockIndex* fork = chain.FindBranchPoint(tip);
        // A tip at 105 that leaves the chain at 102 has length 3, and the active tip is its own
        // branch point and has 0. Without a common block, -1 makes the whole branch count, genesis
        // included.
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
            // The chain is passed in along with the manager, and the lock must stay held until the
            // list is built, as the index is walked throughout.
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
            // The entry that ends the window is either the block named by the caller or the tip.
            // It is set in both branches and used after their locks are released.
            const CBlockIndex* pindex;
            if (params.size() > 1 && !params[1].isNull()) {
                const uint256 hash = HashFromValue(params[1], "blockhash");
                ChainstateManager& chainman = RequireChainman(request.m_context);
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                // A window on a side branch is refused, since the statistics are about the active
                // chain. An unknown hash gets a different error code above.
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
                // At height 10 the largest window is 9 blocks, which starts from block 1, so the
                // genesis block is never the starting point of a nonempty window. A count of 0 is
                // allowed at every height.
                if (blockcount < 0 || (blockcount > 0 && blockcount >= pindex->nHeight)) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid block count: should be between 0 and the block's height - 1");
                }
            } else {
                // Thirty days divided by the target spacing: with 150 seconds per block this is
                // 2592000 / 150 = 17280 blocks. A shorter chain limits it to its height - 1, the
                // same bound as for a given count.
                blockcount = int(std::min<int64_t>(30 * 24 * 60 * 60 / spacing, pindex->nHeight - 1));
                // At height 0 the line above gives -1, which would ask for an ancestor above the
                // block itself.
                blockcount = std::max(0, blockcount);
            }
            // The block just before the window; with a count of 0 it is the final block itself,
            // and both differences below are 0.
            const CBlockIndex* past = pindex->GetAncestor(pindex->nHeight - blockcount);
            // Uses median times because the time stamps of single blocks may run backwards from
            // one block to the next.
            const int interval = int(pindex->GetMedianTimePast() - past->GetMedianTimePast());
            // The counters are totals from the genesis block on, so the difference covers the
            // blocks after past up to and including pindex, which are exactly blockcount blocks.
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
                // The rate is left out when the interval is 0, which would otherwise be the
                // divisor.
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
            // An omitted or null second argument selects this filter type.
            std::string name = "basic";
            if (request.m_params.size() > 1 && !request.m_params[1].isNull()) name = request.m_params[1].get_str();
            BlockFilterType type;
            if (!BlockFilterTypeFromName(name, type)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unknown filtertype");
            NodeContext& node = RequireNodeContext(request.m_context);
            BlockFilterIndex* index = FilterIndexOf(node, type);
            // Filters are served from an index that is optional, so a valid type name may still
            // have no data behind it. This is settled before the block is looked up.
            if (!index) throw RpcErrorObject(RPC_MISC_ERROR, "Index is not enabled for filtertype " + name);

            ChainstateManager& chainman = RequireChainman(node);
            const CBlockIndex* pindex;
            bool connected;
            {
                LOCK(g_chain_mutex);
                pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                // Remembered while the lock is held, because the status is needed only later, to
                // explain a missing filter.
                connected = pindex->IsValid(BLOCK_VALID_CONNECTED);
            }
            // Called after the lock scope has ended, as the index may need the chain lock itself
            // to catch up. The result is kept instead of acted on: the filter may be there already
            // even if the index as a whole is behind.
            const bool index_ready = index->BlockUntilSyncedToCurrentChain();

            BlockFilter filter;
            uint256 filter_header;
            // Both the filter and its header are needed, so a failure of either goes to the same
            // explanation.
            if (!index->FindFilter(pindex, filter) || !index->FindFilterHeader(pindex, filter_header)) {
                std::string message = "Filter not found.";
                int code;
                // Picks the most likely cause. A block that was never connected has no filter by
                // design. If it was connected and the index is up to date, the filter should
                // exist, so its absence is an internal error. Otherwise the index is still being
                // built, and asking again later can succeed.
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

// --- Registration ------------------------------------------------------------------------

void RegisterBlockchainCommands(CRPCCommandTable& t)
{
    // Static because the RPC table receives pointers to these entries, which must remain valid
    // after this function returns. The last column names the parameters by position, so it has to
    // follow the order in each command's help; "verbosity|verbose" gives two names to one
    // position.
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
    // The loop variable is a reference, so the address passed on is that of the array element and
    // not of a temporary copy.
    for (const CRPCCommand& c : commands) t.appendCommand(c.name, &c);
}
