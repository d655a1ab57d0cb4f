// Waiting for a tip, and the commands that steer the chain: pruning, verification,
// preferring, invalidating and reconsidering blocks.
#include <rpc/blockchain.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>

// --- Tip waiters ----------------------------------------------------------------

namespace {

// Takes plain values instead of the record itself, so it needs no lock. WaitForTip reads the two
// fields under their mutex and passes them in.
UniValue TipRecordJson(const uint256& hash, int height)
{
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("hash", hash.ToHexText());
    ret.pushKV("height", height);
    return ret;
}

// The help description of the object TipRecordJson builds, shared by the three waitfor commands. A
// key renamed or added there has to change here too.
const RPCResult TIP_RECORD_RESULT{RPCResult::Type::OBJ, "", "", {
    {RPCResult::Type::HEX_TEXT, "hash", "The blockhash"},
    {RPCResult::Type::NUMBER, "height", "Block height"},
}};

// The latest tip announced to the RPC layer. Hash and height are written and read as a pair under
// g_block_change_mutex, so a waiter cannot see the hash of one block with the height of another.
// Until the first notification the height is 0.
struct LatestBlock {
    uint256 hash;
    int height{0};
};

// Separate from g_chain_mutex, so a command waiting here for a tip does not hold up block
// processing.
Mutex g_block_change_mutex;
// The _any variant works with whatever lock type WAIT_LOCK declares, where std::condition_variable
// would insist on a std::unique_lock over a plain std::mutex.
std::condition_variable_any g_block_change_cv;
LatestBlock g_latest_block GUARDED_BY(g_block_change_mutex);

/** Waits under the record's lock until done() holds, the RPC layer stops or the deadline passes; the record then. */
template <typename Done>
UniValue WaitForTip(int timeout_ms, Done done)
{
    // The waits below release this mutex while asleep and take it again before testing the
    // condition, so NotifyRpcTipWaiters can update the record in between.
    WAIT_LOCK(g_block_change_mutex, lock);
    // IsRPCRunning is part of the condition so that shutdown also ends a wait without a deadline;
    // the caller then gets the current record, not an error. The annotation tells static lock
    // analysis that the lambda runs with the mutex held.
    const auto finished = [&]() EXCLUSIVE_LOCKS_REQUIRED(g_block_change_mutex) { return done(g_latest_block) || !IsRPCRunning(); };
    // Zero means no deadline. Both forms of wait test the condition before sleeping, so one that
    // already holds returns at once.
    if (timeout_ms == 0) {
        g_block_change_cv.wait(lock, finished);
    } else {
        // The deadline is fixed once, so wake-ups for tips that do not satisfy done() do not
        // extend it: with 1000 ms, such a tip after 400 ms leaves 600 ms. The steady clock keeps
        // changes of the system time out of it. A negative timeout gives a deadline in the past,
        // and the current record comes back without a wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // The result that tells a timeout from success is not used. A client that needs to know
        // compares the returned hash or height with what it asked for.
        g_block_change_cv.wait_until(lock, deadline, finished);
    }
    return TipRecordJson(g_latest_block.hash, g_latest_block.height);
}

} // namespace

// Publishes a new tip. A null entry leaves the record as it is but still wakes the waiters, which
// lets them test IsRPCRunning again.
void NotifyRpcTipWaiters(const CBlockIndex* pindex)
{
    if (pindex) {
        LOCK(g_block_change_mutex);
        g_latest_block.hash = pindex->GetBlockHash();
        g_latest_block.height = pindex->nHeight;
    }
    // Wakes all waiters because their conditions differ: a single wake-up could go to a thread
    // still waiting for another block. It comes after the lock is released, so woken threads do
    // not block on it at once.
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
                // The scope ends before WaitForTip locks the same mutex; holding it across that
                // call would make the thread block on itself. A tip arriving between the two is
                // not lost, because the condition compares with this copy and is tested before
                // sleeping.
                LOCK(g_block_change_mutex);
                start = g_latest_block;
            }
            // Testing the hash as well as the height catches a reorganisation to another block at
            // the same height.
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
            // Compares with the latest record alone, so a block that already lies deeper in the
            // chain does not end the wait. If the hash is the current tip, the command returns
            // immediately.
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
            // A height already reached returns at once with the current tip: asking for 100 when
            // the tip is 105 gives the record of block 105, not of block 100.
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
            // Blocks until the callbacks queued so far have run. No lock is held here, and none
            // should be: a queued callback that needs g_chain_mutex could not finish while this
            // thread held it.
            SyncWithValidationInterfaceQueue();
            return NullUniValue;
        }};
}

void NotifyRpcTipWaiters(ChainstateManager& chainman)
{
    // Callers that pass no entry (the block-tip signal of start-up's hook, the chain load) mean the active tip.
    const CBlockIndex* tip = nullptr;
    {
        // Held just to read the tip. It is released before the other overload takes
        // g_block_change_mutex, so this function does not hold both and sets no order between
        // them.
        LOCK(g_chain_mutex);
        // With no chainstate created yet the tip stays null, and the call below then only wakes
        // the waiters.
        if (!chainman.AllChainstates().empty()) tip = chainman.ActiveChainstate().m_chain.Tip();
    }
    NotifyRpcTipWaiters(tip);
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
            ChainstateManager& chainman = RequireChainman(request.m_context);
            if (!chainman.m_blockman.IsPruneMode()) throw RpcErrorObject(RPC_MISC_ERROR, "Cannot prune blocks because node is not in prune mode.");
            // Held to the end of the command, so the height checks, the pruning and the final walk
            // work on the same chain.
            LOCK(g_chain_mutex);
            CChainState& active = chainman.ActiveChainstate();
            int height = request.m_params[0].get_int();
            if (height < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Negative block height.");
            // One argument carries two meanings: up to 1000000000 it is a height, above that a
            // block time in seconds. For example, 1600000000 looks for a block time of 1599992800
            // or later, which is 7200 seconds less.
            if (height > 1000000000) {
                // A block time: the first block at least two hours older.
                const CBlockIndex* pindex = active.m_chain.FirstBlockAtOrAfter(int64_t{height} - 7200, 0);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Could not find block with at least the specified timestamp.");
                height = pindex->nHeight;
            }
            const int chain_height = active.m_chain.Height();
            // An empty chain has height -1, which as uint64_t would become a huge number and pass
            // this test. Clamping to 0 first keeps the comparison meaningful.
            if (uint64_t(std::max(chain_height, 0)) < Params().PruneMinHeight()) {
                throw RpcErrorObject(RPC_MISC_ERROR, "Blockchain is too short for pruning.");
            }
            if (height > chain_height) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height.");
            // A request too close to the tip is lowered, not refused. If 288 blocks had to be
            // kept, a request for 900 on a chain of height 1000 would become 712. A height above
            // the tip has already been refused.
            if (height > chain_height - int{MIN_BLOCKS_TO_KEEP}) {
                LogCategoryFormatted(RADuz::RPC, "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
                height = chain_height - int{MIN_BLOCKS_TO_KEEP};
            }
            BlockValidationState state;
            // FLUSH_NONE asks for no flush of its own; the last argument carries the prune height.
            // A failure is logged and the command continues, since its answer is read from the
            // block index below.
            if (!active.FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_NONE, height)) {
                LogFormatted("%s: failed to flush state (%s)\n", "PruneBlockFilesManual", state.ToString());
            }
            const CBlockIndex* block = active.m_chain.Tip();
            // The tip is null on an empty chain. This turns that case into an RPC error before the
            // loop dereferences the pointer.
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
            // The fallbacks 3 and 24 repeat the defaults shown in the help above; change them
            // together.
            const int check_level = IntArgOr(request.m_params, 0, 3);
            const int check_depth = IntArgOr(request.m_params, 1, 24);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // VerifyDB takes g_chain_mutex itself for the whole run.
            CVerifyDB verify;
            // A failed verification is returned as false and not thrown as an RPC error.
            return verify.VerifyDB(Params(), &chainman.ActiveChainstate().CoinsTip(), check_level, check_depth);
        }};
}

namespace {

/** The block index entry of a hash argument; -5 "Block not found" when unknown. */
CBlockIndex* LookupBlockArg(ChainstateManager& chainman, const uint256& hash)
{
    // Covers the lookup alone and is released on return, so preciousblock and invalidateblock call
    // into the chainstate without holding it.
    LOCK(g_chain_mutex);
    CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
    if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    return pindex;
}

// Turns any state other than valid into an RPC error carrying the state's own text. Commands call
// it last, after the chainstate work has finished.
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
            // The best remaining chain is activated only if the invalidation succeeded. Both steps
            // share one state, so the check below reports whichever of them failed, and a first
            // error is not overwritten by the second step.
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
                // Lookup and clearing of the flags share one lock scope here, which is why
                // LookupBlockArg is not used. The scope closes before ActivateBestChain, which is
                // called without the lock.
                LOCK(g_chain_mutex);
                CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
                if (!pindex) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                chainman.ActiveChainstate().ClearFailureFlags(pindex);
            }
            BlockValidationState state;
            // Clearing the flags only makes the blocks eligible again; this step moves the chain
            // to them if they now form the best one.
            chainman.ActiveChainstate().ActivateBestChain(state, Params());
            ThrowIfInvalid(state);
            return NullUniValue;
        }};
}
