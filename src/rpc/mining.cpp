// Mining commands: network hash rate, mining information, prioritisation,
// in-node block generation, block and header submission, and block templates
// for external miners.
#include <rpc/mining.h>

#include <arith_uint256.h>
#include <chain.h>
#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <key_io.h>
#include <miner.h>
#include <net.h>
#include <node/blockmanager.h>
#include <node/context.h>
#include <policy/policy.h>
#include <pow.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/fees.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <serialize.h>
#include <shutdown.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/json_move.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/ref.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <versionbits.h>
#include <warnings.h>

#include <univalue.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Turns each mining command into work on the active chainstate and the mempool: a handler reads
// its parameters, fetches the node's objects from the request context and holds g_chain_mutex
// while it touches the chain. The generation commands share one path, in which a BlockAssembler
// template goes to GrindAndSubmitBlock, which searches nonces and hands a solved block to
// ProcessNewBlock. External miners get the same kind of template from g_template_cache, which
// keeps the last template and its last reply under g_chain_mutex. A template request runs in a
// fixed order: parse, check readiness, wait if long polling, refresh the cache, refresh the time,
// then reply.
constexpr uint64_t DEFAULT_MAX_TRIES{1000000};

// Divides the work added over a run of blocks by the time that run took. Work of 1200 over 600
// seconds gives 2 hashes per second. An empty chain, the genesis block or a run whose timestamps
// are all equal gives 0, which also keeps the division away from a zero span.
UniValue EstimateNetworkHashPs(ChainstateManager& chainman, int nblocks, int height)
{
    LOCK(g_chain_mutex);
    const CIndexChain& chain = chainman.ActiveChainstate().m_chain;
    const CBlockIndex* pb = chain.Tip();
    // A height that is negative, or at or above the tip, leaves the tip as the end of the run.
    if (height >= 0 && pb != nullptr && height < pb->nHeight) pb = chain[height];
    if (pb == nullptr || pb->nHeight == 0) return 0;

    // Zero or a negative count selects the blocks since the last difficulty change. With an
    // interval of 2016 and height 4040, 4040 % 2016 is 8, so 9 blocks are used.
    if (nblocks <= 0) nblocks = pb->nHeight % Params().GetConsensus().DifficultyAdjustmentInterval() + 1;
    // The walk below follows pprev without a null test, so the count may not exceed the height. At
    // height 5 a request for 120 blocks becomes 5 and the walk ends on the genesis block.
    nblocks = std::min(nblocks, pb->nHeight);

    const CBlockIndex* p0 = pb;
    // Block times need not rise with height, so the span runs from the smallest to the largest
    // time seen rather than from the first to the last block.
    int64_t min_time = p0->GetBlockTime();
    int64_t max_time = min_time;
    for (int i = 0; i < nblocks; ++i) {
        p0 = p0->pprev;
        const int64_t t = p0->GetBlockTime();
        min_time = std::min(t, min_time);
        max_time = std::max(t, max_time);
    }
    if (min_time == max_time) return 0;

    // Chain work is cumulative, so the difference covers the blocks after p0 up to and including
    // pb.
    const arith_uint256 work_diff = pb->nChainWork - p0->nChainWork;
    return work_diff.ApproximateDouble() / static_cast<double>(max_time - min_time);
}

// Null or omitted parameters fall back to 120 blocks ending at the tip; getmininginfo relies on
// these defaults when it invokes this command.
RPCHelpMan getnetworkhashps()
{
    return RPCHelpMan{
        "getnetworkhashps",
        "\nReturns the estimated network hashes per second based on the last n blocks.\n"
        "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
        "Pass in [height] to estimate the network speed at the time when a certain block was found.\n",
        {
            {"nblocks", RPCArg::Type::NUMBER, "120", "The number of blocks, or -1 for blocks since last difficulty change."},
            {"height", RPCArg::Type::NUMBER, "-1", "To estimate at the time of the given height."},
        },
        RPCResult{RPCResult::Type::NUMBER, "", "Hashes per second estimated"},
        RPCExampleText{CliHelpExample("getnetworkhashps", "") + JsonRpcHelpExample("getnetworkhashps", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // EstimateNetworkHashPs takes the same mutex again, and getmininginfo already holds it
            // when it gets here, so g_chain_mutex has to allow recursive locking.
            LOCK(g_chain_mutex);
            const UniValue& params = request.m_params;
            const int height = params.size() > 1 && !params[1].isNull() ? params[1].get_int() : -1;
            const int nblocks = params.size() > 0 && !params[0].isNull() ? params[0].get_int() : 120;
            return EstimateNetworkHashPs(chainman, nblocks, height);
        },
    };
}

} // namespace

// Repeats template, grind and submit until nblocks blocks are made, the tries run out or the node
// shuts down. Blocks made before an early stop are still returned, so the array can be shorter
// than nblocks. max_tries is one budget for the whole call, not per block, because
// GrindAndSubmitBlock counts it down by reference.
UniValue MineBlocks(ChainstateManager& chainman, const CTxMemPool& mempool, const BlockAssemblerOptions& options,
                    const CScript& coinbase_script, int nblocks, uint64_t max_tries)
{
    int height;
    int64_t height_end;
    {
        LOCK(g_chain_mutex);
        // The chain height is read once. After that the loop counts its own blocks, so one that
        // arrives from elsewhere does not shorten the run. At height 100 with nblocks 11 the loop
        // ends at 111.
        height = chainman.ActiveChainstate().m_chain.Height();
        // 64-bit: a count near the 32-bit limit must not wrap the end height.
        height_end = static_cast<int64_t>(height) + nblocks;
    }
    // Kept outside the loop so that successive templates continue the extra nonce instead of
    // starting over with the same one.
    unsigned int extra_nonce = 0;
    UniValue block_hashes(UniValue::VARR);
    // A zero or negative nblocks ends here with an empty array, before any template is built.
    if (height >= height_end) return block_hashes;
    while (!IsShutdownRequested()) {
        // Each round needs a fresh template, because the block just accepted changed the tip, or
        // the last template used up its nonces.
        std::unique_ptr<CBlockTemplate> tmpl = BlockAssembler(chainman.ActiveChainstate(), mempool, Params(), options).CreateNewBlock(coinbase_script);
        if (!tmpl) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Couldn't create new block");
        uint256 block_hash;
        // False means out of tries or shutting down, which ends the run. True with a null hash
        // means the nonce range was used up without a solution; the height stays as it is and the
        // next round tries a new template.
        if (!GrindAndSubmitBlock(chainman, tmpl->block, max_tries, extra_nonce, block_hash)) break;
        if (!block_hash.IsNull()) {
            ++height;
            block_hashes.push_back(block_hash.ToHexText());
        }
        if (height >= height_end) break;
    }
    return block_hashes;
}

namespace {

/** nblocks and maxtries of the two generation commands. */
std::pair<int, uint64_t> ReadGenerateCounts(const UniValue& params)
{
    // Index 1 is the address or descriptor, which each command reads for itself. A maxtries of -1
    // becomes 18446744073709551615 after the two casts, and an omitted or null one becomes
    // 1000000.
    const int nblocks = params[0].get_int();
    // Sign extension: -1 is an unbounded search.
    const uint64_t max_tries = params.size() > 2 && !params[2].isNull()
                                   ? static_cast<uint64_t>(static_cast<int64_t>(params[2].get_int()))
                                   : DEFAULT_MAX_TRIES;
    return {nblocks, max_tries};
}

// The descriptor is resolved before the node's objects are fetched. A descriptor that does not
// parse is reported with the parser's own message, while a ranged one throws inside
// getScriptFromDescriptor.
RPCHelpMan generatetodescriptor()
{
    return RPCHelpMan{
        "generatetodescriptor",
        "\nMine blocks immediately to a specified descriptor (before the RPC call returns)\n",
        {
            {"num_blocks", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "How many blocks are generated immediately."},
            {"descriptor", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The descriptor to send the newly generated coins to."},
            {"maxtries", RPCArg::Type::NUMBER, std::to_string(DEFAULT_MAX_TRIES), "How many iterations to try."},
        },
        RPCResult{RPCResult::Type::ARR, "", "hashes of blocks generated", {
            {RPCResult::Type::HEX_TEXT, "", "blockhash"},
        }},
        RPCExampleText{"\nGenerate 11 blocks to mydesc\n" + CliHelpExample("generatetodescriptor", "11 \"mydesc\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const auto [num_blocks, max_tries] = ReadGenerateCounts(request.m_params);
            // Filled by getScriptFromDescriptor, and used as the output script of every block this
            // call makes.
            CScript coinbase_script;
            std::string error;
            if (!getScriptFromDescriptor(request.m_params[1].get_str(), coinbase_script, error)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
            }
            const CTxMemPool& mempool = RequireMempool(request.m_context);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            return MineBlocks(chainman, mempool, RequireNodeContext(request.m_context).block_assembler_options, coinbase_script, num_blocks, max_tries);
        },
    };
}

// Has no mining behind it. A help request throws the rendered help as a plain runtime error, and
// an actual call throws the same text as a method-not-found error, so callers can tell the two
// apart by type.
RPCHelpMan generate()
{
    return RPCHelpMan{
        "generate",
        "has been replaced by the -generate cli option. Refer to -help for more information.",
        {},
        RPCResultList{std::vector<RPCResult>{}},
        RPCExampleText{""},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            if (request.m_help) throw std::runtime_error(self.RenderHelp());
            throw RpcErrorObject(RPC_METHOD_NOT_FOUND, self.RenderHelp());
        },
    };
}

// Differs from generatetodescriptor only in how the coinbase script is found; counting and mining
// are shared through ReadGenerateCounts and MineBlocks.
RPCHelpMan generatetoaddress()
{
    return RPCHelpMan{
        "generatetoaddress",
        "\nMine blocks immediately to a specified address (before the RPC call returns)\n",
        {
            {"nblocks", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "How many blocks are generated immediately."},
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The address to send the newly generated coins to."},
            {"maxtries", RPCArg::Type::NUMBER, std::to_string(DEFAULT_MAX_TRIES), "How many iterations to try."},
        },
        RPCResult{RPCResult::Type::ARR, "", "hashes of blocks generated", {
            {RPCResult::Type::HEX_TEXT, "", "blockhash"},
        }},
        RPCExampleText{"\nGenerate 11 blocks to myaddress\n" + CliHelpExample("generatetoaddress", "11 \"myaddress\"") +
                       "If you are using the Vorn Core wallet, you can get a new address to send the newly generated coins to with:\n" +
                       CliHelpExample("getnewaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const auto [nblocks, max_tries] = ReadGenerateCounts(request.m_params);
            const CTxDestination destination = StringToDestination(request.m_params[1].get_str());
            // A stealth address parses as a valid destination, so it needs its own test to be
            // refused as a coinbase output here.
            if (!IsValidDestination(destination) || std::holds_alternative<StealthAddress>(destination)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address");
            }
            const CTxMemPool& mempool = RequireMempool(request.m_context);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            const CScript coinbase_script = ScriptForDestination(destination);
            return MineBlocks(chainman, mempool, RequireNodeContext(request.m_context).block_assembler_options, coinbase_script, nblocks, max_tries);
        },
    };
}

// Builds a block from the caller's own transactions instead of the mempool's choice. It assembles
// a coinbase-only template, appends the transactions, rebuilds the commitment, tests the result
// against the tip and only then spends effort on proof of work.
RPCHelpMan generateblock()
{
    return RPCHelpMan{
        "generateblock",
        "\nMine a block with a set of ordered transactions immediately to a specified address or descriptor (before the RPC call returns)\n",
        {
            {"output", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The address or descriptor to send the newly generated coins to."},
            {"transactions", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "An array of hex strings which are either txids or raw transactions.\n"
                "Txids must reference transactions currently in the mempool.\n"
                "All transactions must be valid and in valid order, otherwise the block will be rejected.",
                {
                    {"rawtx/txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::OPTIONAL_MARKED, ""},
                },
            },
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::HEX_TEXT, "hash", "hash of generated block"},
        }},
        RPCExampleText{"\nGenerate a block to myaddress, with txs rawtx and mempool_txid\n" +
                       CliHelpExample("generateblock", R"("myaddress" '["rawtx", "mempool_txid"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string address_or_descriptor = request.m_params[0].get_str();
            CScript coinbase_script;
            std::string error;
            // The text is tried as a descriptor first and as an address second. Only a parse
            // failure returns false and reaches the address branch; a ranged descriptor throws and
            // is not retried as an address.
            if (!getScriptFromDescriptor(address_or_descriptor, coinbase_script, error)) {
                const CTxDestination destination = StringToDestination(address_or_descriptor);
                if (!IsValidDestination(destination)) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address or descriptor");
                }
                coinbase_script = ScriptForDestination(destination);
            }

            const CTxMemPool& mempool = RequireMempool(request.m_context);
            std::vector<CTransactionRef> txs;
            for (const UniValue& element : request.m_params[1].get_array().getValues()) {
                const std::string& text = element.get_str();
                uint256 txid;
                // Text that parses as a hash is taken as a txid and must be in the mempool.
                // Anything else must decode as a raw transaction, and one bad element fails the
                // whole call before a block is built.
                if (ParseHashHex(text, txid)) {
                    // Holding a shared reference keeps the transaction alive even if it leaves the
                    // mempool before the block is finished.
                    CTransactionRef tx = mempool.FindTx(txid);
                    if (!tx) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Transaction %s not in mempool.", text));
                    txs.push_back(std::move(tx));
                } else {
                    CMutableTransaction mtx;
                    if (!ParseHexTransaction(mtx, text, false, true)) {
                        throw RpcErrorObject(RPC_DESERIALIZATION_ERROR,
                                             strprintf("Transaction decode failed for %s. Make sure the tx has at least one input.", text));
                    }
                    txs.push_back(MakeTransactionRef(std::move(mtx)));
                }
            }

            ChainstateManager& chainman = RequireChainman(request.m_context);
            CBlock block;
            {
                LOCK(g_chain_mutex);
                // An empty pool makes the assembler pick no transactions, so the template carries
                // just the coinbase and the caller's list decides the rest. The real mempool is
                // used only for the txid lookups above.
                CTxMemPool empty_mempool;
                std::unique_ptr<CBlockTemplate> tmpl =
                    BlockAssembler(chainman.ActiveChainstate(), empty_mempool, Params(),
                                   RequireNodeContext(request.m_context).block_assembler_options)
                        .CreateNewBlock(coinbase_script);
                if (!tmpl) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Couldn't create new block");
                // The block is copied because the template is destroyed at the end of this scope.
                block = tmpl->block;
            }
            // The insertion below relies on the coinbase being the sole transaction, so that the
            // caller's list starts at index 1.
            CHECK_NONFATAL(block.vtx.size() == 1);

            // The caller's order is kept as given; a transaction that spends another in the list
            // has to come after it.
            block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
            // The template's commitment covered the coinbase alone, so it has to be rebuilt once
            // the transactions are in and before the validity test.
            RebuildCoinbaseCommitment(block, Params(), chainman.m_blockman);

            {
                LOCK(g_chain_mutex);
                // The lock was released after assembly, so the parent is looked up again rather
                // than remembered.
                CBlockIndex* prev = chainman.m_blockman.Lookup(block.hashPrevBlock);
                // The validity test needs its parent to be the active tip; a block found meanwhile moved it.
                if (prev == nullptr || prev != chainman.ActiveChainstate().m_chain.Tip()) {
                    throw RpcErrorObject(RPC_VERIFY_ERROR, "TestBlockValidity failed: the chain tip moved while the block was assembled");
                }
                BlockValidationState state;
                // The two false arguments turn off the proof-of-work and merkle-root checks. No
                // nonce has been searched yet, so a proof-of-work check could not be expected to
                // pass here.
                if (!TestBlockValidity(state, Params(), block, prev, false, false)) {
                    throw RpcErrorObject(RPC_VERIFY_ERROR, strprintf("TestBlockValidity failed: %s", state.ToString()));
                }
            }

            uint64_t max_tries = DEFAULT_MAX_TRIES;
            unsigned int extra_nonce = 0;
            uint256 block_hash;
            // One block gets one attempt of at most 1000000 tries. A null hash, meaning the nonces
            // were used up, counts as failure here, while MineBlocks would go on with another
            // template.
            if (!GrindAndSubmitBlock(chainman, block, max_tries, extra_nonce, block_hash) || block_hash.IsNull()) {
                throw RpcErrorObject(RPC_MISC_ERROR, "Failed to make block.");
            }
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("hash", block_hash.ToHexText());
            return obj;
        },
    };
}

// The lock is held for the whole reply, so the height, difficulty and hash rate describe the same
// tip.
RPCHelpMan getmininginfo()
{
    return RPCHelpMan{
        "getmininginfo",
        "\nReturns a json object containing mining-related information.",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::NUMBER, "blocks", "The current block"},
            {RPCResult::Type::NUMBER, "currentblockweight", /* optional */ true, "The block weight of the last assembled block (only present if a block was ever assembled)"},
            {RPCResult::Type::NUMBER, "currentblocktx", /* optional */ true, "The number of block transactions of the last assembled block (only present if a block was ever assembled)"},
            {RPCResult::Type::NUMBER, "difficulty", "The current difficulty"},
            {RPCResult::Type::NUMBER, "networkhashps", "The network hashes per second"},
            {RPCResult::Type::NUMBER, "pooledtx", "The size of the mempool"},
            {RPCResult::Type::TEXT, "chain", "current network name (main, test, regtest)"},
            {RPCResult::Type::TEXT, "warnings", "any network and blockchain warnings"},
        }},
        RPCExampleText{CliHelpExample("getmininginfo", "") + JsonRpcHelpExample("getmininginfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(g_chain_mutex);
            const CTxMemPool& mempool = RequireMempool(request.m_context);
            ChainstateManager& chainman = RequireChainman(request.m_context);
            const CIndexChain& active = chainman.ActiveChainstate().m_chain;

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("blocks", active.Height());
            // The g_last_template values are optionals. A field whose value is unset is left out
            // of the reply rather than given as 0.
            if (g_last_template_weight) obj.pushKV("currentblockweight", *g_last_template_weight);
            if (g_last_template_mweb_weight) obj.pushKV("currentblockmwebweight", *g_last_template_mweb_weight);
            if (g_last_template_txs) obj.pushKV("currentblocktx", *g_last_template_txs);
            obj.pushKV("difficulty", GetDifficulty(active.Tip()));
            // Passes its own request on. As this command takes no arguments, the hash rate is
            // computed with the defaults, 120 blocks ending at the tip.
            obj.pushKV("networkhashps", getnetworkhashps().Invoke(request));
            obj.pushKV("pooledtx", mempool.EntryCount());
            obj.pushKV("chain", Params().NetworkIDString());
            obj.pushKV("warnings", CollectWarnings(false).original);
            return obj;
        },
    };
}

// Adds a signed fee delta to a txid in the mempool's bookkeeping. The handler does not check that
// the transaction is in the mempool, and it answers true whenever the parameters are acceptable.
RPCHelpMan prioritisetransaction()
{
    return RPCHelpMan{
        "prioritisetransaction",
        "Accepts the transaction into mined blocks at a higher (or lower) priority\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The transaction id."},
            {"dummy", RPCArg::Type::NUMBER, RPCArg::Optional::OPTIONAL_MARKED, "API-Compatibility for previous API. Must be zero or null.\n"
                "                  DEPRECATED. For forward compatibility use named arguments and omit this parameter."},
            {"fee_delta", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The fee value (in tovranis) to add (or subtract, if negative).\n"
                "                  Note, that this value is not a fee rate. It is a value to modify absolute fee of the TX.\n"
                "                  The fee is not actually paid, only the algorithm for selecting transactions into a block\n"
                "                  considers the transaction as it would have paid a higher (or lower) fee."},
        },
        RPCResult{RPCResult::Type::BOOLEAN, "", "Returns true"},
        RPCExampleText{CliHelpExample("prioritisetransaction", "\"txid\" 0.0 10000") +
                       JsonRpcHelpExample("prioritisetransaction", "\"txid\", 0.0, 10000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(g_chain_mutex);
            const uint256 txid = HashFromValue(request.m_params[0], "txid");
            const CAmount fee_delta = request.m_params[2].get_int64();
            // The second position is a placeholder. Null and 0 pass, and any other number is
            // refused, so a caller that still sends a priority gets an error instead of having it
            // silently ignored.
            if (!request.m_params[1].isNull() && request.m_params[1].get_real() != 0) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
            }
            RequireMempool(request.m_context).PrioritiseTransaction(txid, fee_delta);
            return true;
        },
    };
}

/** Catches the validation result of one block while it is processed. */
class submitblock_StateCatcher final : public CValidationInterface
{
public:
    // Identifies the one block of interest; results for other hashes are dropped.
    uint256 hash;
    // Stays false when no result for the hash was reported, which submitblock answers with
    // "inconclusive".
    bool found{false};
    // Holds a result only once found is true.
    BlockValidationState state;

    explicit submitblock_StateCatcher(const uint256& hash_in) : hash(hash_in) {}

protected:
    // Processing one block can report results for others as well, so the hash is compared first. A
    // second report for the same hash replaces the first.
    void BlockChecked(const CBlock& block, const BlockValidationState& state_in) override
    {
        if (block.GetHash() != hash) return;
        found = true;
        state = state_in;
    }
};

// Answers in stages: decode errors throw, a block whose outcome is already known is answered from
// the index, and the rest go through ProcessNewBlock with a catcher listening for the verdict. A
// rejected block is a string result, not an RPC error.
RPCHelpMan submitblock()
{
    return RPCHelpMan{
        "submitblock",
        "\nAttempts to submit new block to network.\n"
        "The answer follows BIP22.\n",
        {
            {"hexdata", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hex-encoded block data to submit"},
            {"dummy", RPCArg::Type::TEXT, "ignored", "dummy value, for compatibility with BIP22. This value is ignored."},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", "Returns JSON Null when valid, a string according to BIP22 otherwise"},
        RPCExampleText{CliHelpExample("submitblock", "\"mydata\"") + JsonRpcHelpExample("submitblock", "\"mydata\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // ProcessNewBlock takes shared ownership, so the block is created in a shared pointer
            // and edited through the reference until then.
            auto blockptr = std::make_shared<CBlock>();
            CBlock& block = *blockptr;
            if (!ParseHexBlock(block, request.m_params[0].get_str())) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Block decode failed");
            }
            // Without this test an empty block would have no vtx[0] to look at, and
            // FillCoinbaseWitnessNonce below would have no coinbase to work on.
            if (block.vtx.empty() || !block.vtx[0]->IsCoinBase()) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Block does not start with a coinbase");
            }

            ChainstateManager& chainman = RequireChainman(request.m_context);
            const uint256 hash = block.GetHash();
            {
                LOCK(g_chain_mutex);
                const CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
                if (pindex) {
                    if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
                    // An entry that is known but below BLOCK_VALID_CONNECTED, such as one whose
                    // header alone arrived, is not answered here and goes on to full processing.
                    if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_CONNECTED) return "duplicate";
                }
            }
            {
                LOCK(g_chain_mutex);
                const CBlockIndex* prev = chainman.m_blockman.Lookup(block.hashPrevBlock);
                // This step needs the parent's index entry. With an unknown parent it is skipped,
                // and ProcessNewBlock decides what becomes of the block.
                if (prev) FillCoinbaseWitnessNonce(block, prev, Params().GetConsensus());
            }

            bool new_block = false;
            auto catcher = std::make_shared<submitblock_StateCatcher>(block.GetHash());
            // The catcher has to be registered before processing starts, or the result would be
            // reported with nobody listening.
            RegisterValidationInterfaceShared(catcher);
            bool accepted;
            try {
                accepted = chainman.ProcessNewBlock(Params(), blockptr, true, &new_block);
            } catch (...) {
                DeregisterValidationInterfaceShared(catcher);
                throw;
            }
            DeregisterValidationInterfaceShared(catcher);
            // Accepted but not new means that the node already had this block. This is tested
            // before the catcher, so "duplicate" wins over any result that was caught.
            if (accepted && !new_block) return "duplicate";
            if (catcher->found) return Bip22ResultFromState(catcher->state);
            // Processing ended without a verdict on this hash, so neither success nor a reject
            // reason can be given.
            return "inconclusive";
        },
    };
}

// Accepts a bare header. Its parent must already be in the block index, so a chain of headers has
// to be submitted from the oldest to the newest.
RPCHelpMan submitheader()
{
    return RPCHelpMan{
        "submitheader",
        "\nDecode the given hexdata as a header and submit it as a candidate chain tip if valid."
        "\nThrows when the header is invalid.\n",
        {
            {"hexdata", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "the hex-encoded block header data"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", "None"},
        RPCExampleText{CliHelpExample("submitheader", "\"aabbcc\"") + JsonRpcHelpExample("submitheader", "\"aabbcc\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CBlockHeader header;
            if (!ParseHexBlockHeader(header, request.m_params[0].get_str())) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Block header decode failed");
            }
            ChainstateManager& chainman = RequireChainman(request.m_context);
            {
                LOCK(g_chain_mutex);
                // Checked in advance so that the caller learns which header is missing instead of
                // getting a general rejection.
                if (!chainman.m_blockman.Lookup(header.hashPrevBlock)) {
                    throw RpcErrorObject(RPC_VERIFY_ERROR, "Must submit previous header (" + header.hashPrevBlock.ToHexText() + ") first");
                }
            }
            BlockValidationState state;
            chainman.AcceptHeaders({header}, state, Params());
            // Success is null. An internal error is reported with the full state text, and an
            // invalid header with its reject reason alone.
            if (state.IsValid()) return NullUniValue;
            if (state.IsError()) throw RpcErrorObject(RPC_VERIFY_ERROR, state.ToString());
            throw RpcErrorObject(RPC_VERIFY_ERROR, state.GetRejectReason());
        },
    };
}

} // namespace

// Resolves a descriptor to the single script a coinbase should pay. It returns false, with error
// filled, only when the text does not parse, which lets generateblock try it as an address; a
// descriptor that parses but cannot be used throws. The checksum is optional.
bool getScriptFromDescriptor(const std::string& descriptor, CScript& script, std::string& error)
{
    // Collects the keys found while parsing; the expansion below reads them where a derivation
    // needs them.
    FlatSigningProvider key_provider;
    const auto desc = ParseDescriptorString(descriptor, key_provider, error, /* require_checksum = */ false);
    if (!desc) return false;
    // A ranged descriptor stands for many scripts and there is no index parameter to choose one.
    if (desc->IsRanged()) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?");
    }

    FlatSigningProvider provider;
    std::vector<DestinationAddr> scripts;
    // Position 0 is only a formality, since a descriptor without a range expands to the same
    // scripts at each position.
    if (!desc->ExpandOutputs(0, key_provider, scripts, provider)) {
        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys");
    }

    // Combo descriptors can have 2 or 4 scripts; take the key-hash one (second) or the witness key-hash one (third).
    CHECK_NONFATAL(scripts.size() > 0 && scripts.size() <= 4);
    // GetScript is called on the chosen entry below, so an MWEB address among the results stops
    // the call first.
    for (const DestinationAddr& dest : scripts) CHECK_NONFATAL(!dest.IsMWEB());
    // One script gives index 0, two give index 1 and four give index 2.
    if (scripts.size() == 1) {
        script = scripts.at(0).GetScript();
    } else if (scripts.size() == 4) {
        script = scripts.at(2).GetScript();
    } else {
        script = scripts.at(1).GetScript();
    }
    return true;
}

// Searches nonces for one block and submits it if solved. False means stop, because the tries ran
// out or shutdown was requested. True with a null block_hash means that the nonces ran out, and
// true with a hash means the block was accepted. The block, max_tries and extra_nonce are all
// changed in place for the caller.
bool GrindAndSubmitBlock(ChainstateManager& chainman, CBlock& block, uint64_t& max_tries, unsigned int& extra_nonce,
                         uint256& block_hash)
{
    block_hash.SetNull();
    {
        LOCK(g_chain_mutex);
        // Done before the search starts, since it changes the block that is about to be hashed.
        // The tip is read under the lock, which is released again so that grinding does not hold
        // up the node.
        IncrementExtraNonce(block, chainman.ActiveChainstate().m_chain.Tip(), extra_nonce);
    }
    // Without this test the unsigned counter would wrap on the first decrement and the search
    // would be practically unbounded.
    if (max_tries == 0) return false;
    const Consensus::Params& consensus = Params().GetConsensus();
    // The largest nonce is the mark for a used-up range and is not tested itself. With max_tries 3
    // and a starting nonce of 0, nonces 0, 1 and 2 are tested, and the third miss returns false.
    while (block.nNonce < std::numeric_limits<uint32_t>::max()) {
        // The work test uses the scrypt hash, while the block is identified by GetHash, the value
        // returned in block_hash.
        if (CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, consensus)) break;
        if (IsShutdownRequested()) break;
        ++block.nNonce;
        --max_tries;
        if (max_tries == 0) return false;
    }
    // Leaving the loop does not prove success, since shutdown breaks out of it too. A block solved
    // while shutdown is being requested is dropped.
    if (max_tries == 0 || IsShutdownRequested()) return false;
    if (block.nNonce == std::numeric_limits<uint32_t>::max()) return true;

    auto shared_block = std::make_shared<const CBlock>(block);
    // Refusal of a block that was assembled and solved here is treated as an internal error and
    // thrown, not returned as false.
    if (!chainman.ProcessNewBlock(Params(), shared_block, true, nullptr)) {
        throw RpcErrorObject(RPC_INTERNAL_ERROR, "ProcessNewBlock, block not accepted");
    }
    // Set only after acceptance, so a hash that is not null tells the caller the block was taken.
    block_hash = block.GetHash();
    return true;
}

// Maps a validation state to the reply shared by submitblock and block proposals: null for valid,
// the reject reason for invalid, and an exception for an internal error, which says nothing about
// the block itself.
UniValue Bip22ResultFromState(const BlockValidationState& state)
{
    if (state.IsValid()) return NullUniValue;
    if (state.IsError()) throw RpcErrorObject(RPC_VERIFY_ERROR, state.ToString());
    if (state.IsInvalid()) {
        const std::string reason = state.GetRejectReason();
        // An empty string would tell the caller nothing, so a rejection without a reason gets a
        // generic word.
        if (reason.empty()) return "rejected";
        return reason;
    }
    // Should be impossible.
    return "valid?";
}

// --- Block templates for external miners --------------------------------------

namespace {

/** The template handed out last, rebuilt on a new tip and, for mempool changes, at most every 5 seconds. */
struct BlockTemplateCache {
    //! The block the template builds on; null when there is no usable template.
    const CBlockIndex* prev{nullptr};
    // GetTime seconds at the start of the last build, compared with
    // TEMPLATE_MEMPOOL_REFRESH_SECONDS.
    int64_t build_time{0};
    // Owned by the cache. It may still hold an old template after a failed build, so prev, not
    // this pointer, tells whether it can be used.
    std::unique_ptr<CBlockTemplate> block_template;
    //! The "transactions" entries of the template, built once with it.
    UniValue transactions;
    //! The mempool's update count read before the build; also the counter of every long-poll identifier.
    uint32_t mempool_counter{0};
    //! The last reply over this template, and what else it depends on: the block time and bits the clock
    //! gave, and the client's rules. Null when there is none.
    UniValue reply;
    //! The reply written compactly, for callers that only write it; empty until one asks.
    std::string reply_text;
    // The stored reply is reused only while the block time, the bits and the rule set all match,
    // so in practice for repeated requests within the same second.
    uint32_t reply_time{0};
    uint32_t reply_bits{0};
    // Part of the key because the version bits and the announced deployments differ between
    // clients.
    std::set<std::string> reply_rules;
};

// One cache serves all callers. Its template is modified in place by each request, so even reading
// it needs the lock.
BlockTemplateCache g_template_cache GUARDED_BY(g_chain_mutex);

//! How long a long poll waits before its first look at the mempool, and between later looks.
constexpr std::chrono::seconds LONGPOLL_FIRST_CHECK{60};
// Without a new tip, the mempool is looked at after 60, 70, 80 seconds and so on.
constexpr std::chrono::seconds LONGPOLL_CHECK_INTERVAL{10};
//! Seconds a template stays in use while only the mempool changed.
constexpr int64_t TEMPLATE_MEMPOOL_REFRESH_SECONDS{5};
//! The serialized-size limit announced to miners (a quarter of it before segwit).
constexpr int64_t BLOCK_TEMPLATE_SIZE_LIMIT{4000000};

// The '!' marks a rule the client has to understand. A deployment with gbt_force set is listed by
// its plain name.
std::string TemplateRuleName(const VBDeploymentInfo& info)
{
    std::string name = info.name;
    if (!info.gbt_force) name.insert(name.begin(), '!');
    return name;
}

/** Whether the block after prev comes before segwit activation. */
bool IsPreSegwit(const CBlockIndex* prev)
{
    // The question is about the next block, hence the +1. With nSegwitHeight 100, a parent at
    // height 98 gives true and a parent at 99 gives false. prev must not be null.
    return prev->nHeight + 1 < Params().GetConsensus().nSegwitHeight;
}

/** Answers a proposed block: its known status, a parent that is not the tip, or the trial connection's result. */
UniValue BlockProposalResult(ChainstateManager& chainman, const UniValue& data) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    // A request without 'data' arrives here as null and fails this type test.
    if (!data.isStr()) throw RpcErrorObject(RPC_TYPE_ERROR, "Missing data String key for proposal");
    CBlock block;
    if (!ParseHexBlock(block, data.get_str())) throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Block decode failed");

    const CBlockIndex* pindex = chainman.m_blockman.Lookup(block.GetHash());
    if (pindex != nullptr) {
        if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_CONNECTED) return "duplicate";
        // The block is known but was neither marked failed nor connected, so the index alone
        // cannot settle it.
        return "duplicate-inconclusive";
    }
    CBlockIndex* const tip = chainman.ActiveChainstate().m_chain.Tip();
    // The trial connection works on top of the current tip only, so a block with another parent is
    // turned away without being judged.
    if (tip == nullptr || block.hashPrevBlock != tip->GetBlockHash()) return "inconclusive-not-best-prevblk";
    BlockValidationState state;
    // Proof of work is skipped because a proposal comes before the search for a nonce. The return
    // value is not needed, as the outcome is read from state.
    TestBlockValidity(state, Params(), block, tip, /*fCheckPOW=*/false, /*fCheckMerkleRoot=*/true);
    return Bip22ResultFromState(state);
}

/** The serialized extension block of a template, as the network writes it. */
std::string MwebBlockHex(const mw::Block& mweb_block)
{
    std::vector<unsigned char> bytes;
    // The writer does its work in the constructor, appending to the empty vector from position 0,
    // so no named object is needed.
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, bytes, 0, mweb_block);
    return BytesToHex(bytes);
}

/** What a template request asks for. */
struct TemplateRequest {
    // Applies when the request object or its 'mode' is missing or null.
    std::string mode = "template";
    // Null means no long poll; any other value makes the call wait.
    UniValue lpval = NullUniValue;
    //! The block to check, in "proposal" mode.
    UniValue data = NullUniValue;
    // A set, so the order and repetition of rules in the request do not affect the comparison with
    // the cached reply.
    std::set<std::string> client_rules;
};

/** Reads the request object: its mode, long-poll id, and (outside "proposal" mode) the client's rules. */
TemplateRequest ParseTemplateRequest(const JSONRPCRequest& request)
{
    TemplateRequest req;
    const UniValue& template_request = request.m_params.size() > 0 ? request.m_params[0] : NullUniValue;
    if (!template_request.isNull()) {
        // get_obj throws for a parameter that is neither null nor an object.
        const UniValue& oparam = template_request.get_obj();
        const UniValue& modeval = find_value(oparam, "mode");
        if (modeval.isStr()) {
            req.mode = modeval.get_str();
        } else if (!modeval.isNull()) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid mode");
        }
        req.lpval = find_value(oparam, "longpollid");

        if (req.mode == "proposal") {
            // Returns before the rules are read, so a proposal does not have to name any.
            req.data = find_value(oparam, "data");
            return req;
        }

        const UniValue& aClientRules = find_value(oparam, "rules");
        if (aClientRules.isArray()) {
            // A rule that is not a string throws. A 'rules' value that is not an array is passed
            // over, leaving the set empty, and the handler then refuses the request for lack of
            // "segwit" and "mweb".
            for (const UniValue& rule : aClientRules.getValues()) req.client_rules.insert(rule.get_str());
        }
    }
    return req;
}

/** Refuses a template while the node has no peer-to-peer layer, no peers, or is in initial sync. */
void RequireNodeReadyToMine(const JSONRPCRequest& request, CChainState& active) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    // The connection manager is tested first because the peer count is read through it.
    NodeContext& node = RequireNodeContext(request.m_context);
    if (!node.connman) {
        throw RpcErrorObject(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }
    if (node.connman->CountNodes(CConnman::CONNECTIONS_ALL) == 0) {
        throw RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "Vorn Core is not connected!");
    }
    if (active.InInitialDownload()) {
        throw RpcErrorObject(RPC_CLIENT_IN_INITIAL_DOWNLOAD, "Vorn Core is in initial sync and waiting for blocks...");
    }
}

/** Waits, with chain_lock released, until the tip moves away from the long-poll id's block or the mempool changed. */
void WaitForLongPoll(const UniValue& lpval, DebugLock<decltype(g_chain_mutex)>& chain_lock, CChainState& active,
                     const CTxMemPool& mempool, const BlockTemplateCache& cache) NO_THREAD_SAFETY_ANALYSIS
{
    uint256 watched_hash;
    uint32_t watched_counter;
    if (lpval.isStr()) {
        // The identifier says which tip and mempool count the client has already seen. If the tip
        // has moved since, the loop below ends at once.
        std::tie(watched_hash, watched_counter) = ParseLongPollId(lpval.get_str());
    } else {
        watched_hash = active.m_chain.Tip()->GetBlockHash();
        // A value that is not a string carries no position, so the wait is measured from the
        // present tip and the cached template's counter.
        watched_counter = cache.mempool_counter;
    }

    // The wait holds no node lock: the tip can only move while g_chain_mutex is free.
    chain_lock.unlock();
    {
        // A steady clock keeps the deadline unaffected by changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + LONGPOLL_FIRST_CHECK;
        WAIT_LOCK(g_best_block_mutex, tip_lock);
        // The condition is tested again after each wake-up, so a spurious one just resumes the
        // wait, and a stopping RPC server ends it.
        while (g_best_block_hash == watched_hash && IsRPCRunning()) {
            if (g_best_block_cv.wait_until(tip_lock, deadline) == std::cv_status::timeout) {
                // The mempool is examined on a timeout only, which limits how often transaction
                // traffic alone can end a poll.
                if (mempool.TransactionsUpdated() != watched_counter) break;
                deadline += LONGPOLL_CHECK_INTERVAL;
            }
        }
    }
    // The caller goes on to functions that require g_chain_mutex. The tip may have changed during
    // the wait, so nothing read from the chain beforehand can be relied on.
    chain_lock.lock();
    // Thrown after the lock is taken back, so the caller's lock object unwinds in the state it
    // expects.
    if (!IsRPCRunning()) throw RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
}

/** Builds a new template on a new tip, or after a mempool change once the current one is old enough. */
void RefreshTemplateCache(BlockTemplateCache& cache, CChainState& active, const CTxMemPool& mempool, const BlockAssemblerOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    const CBlockIndex* const tip = active.m_chain.Tip();
    // A new tip forces a rebuild at once. A mempool change alone waits until more than 5 seconds
    // have passed: with a build at 1000, a call at 1005 keeps the template and one at 1006
    // rebuilds it.
    if (cache.prev != tip ||
        (mempool.TransactionsUpdated() != cache.mempool_counter && GetTime() - cache.build_time > TEMPLATE_MEMPOOL_REFRESH_SECONDS)) {
        // Any failure below leaves no usable template.
        cache.prev = nullptr;
        // The stored reply describes the old template and must go with it, in both its tree and
        // its text form.
        cache.reply.setNull();
        cache.reply_text.clear();
        // Read before the build, so a transaction arriving during it leaves the counts unequal and
        // leads to a later rebuild instead of being missed.
        cache.mempool_counter = mempool.TransactionsUpdated();
        cache.build_time = GetTime();
        // The OP_TRUE script is only a filler. The reply gives the coinbase value and not the
        // coinbase itself, because the miner makes its own.
        cache.block_template = BlockAssembler(active, mempool, Params(), options).CreateNewBlock(CScript() << OP_TRUE);
        if (!cache.block_template) throw RpcErrorObject(RPC_OUT_OF_MEMORY, "Out of memory");
        // The entries depend on the transactions and the height only; later calls reuse them.
        cache.transactions = BlockTemplateTransactions(*cache.block_template, IsPreSegwit(tip));
        // Set last, once the template and its entries are complete.
        cache.prev = tip;
    }
}

/** The reply object over the cached template for the client's rules; sets the block's version bits. */
UniValue TemplateReply(BlockTemplateCache& cache, CChainState& active, const std::set<std::string>& client_rules)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    // Requires a usable cache, with prev and block_template set by RefreshTemplateCache, and a
    // block time already refreshed by the caller.
    const CBlockIndex* const pindexPrev = cache.prev;
    const Consensus::Params& consensus = Params().GetConsensus();
    CBlockTemplate& tmpl = *cache.block_template;
    CBlock& block = tmpl.block;
    const bool pre_segwit = IsPreSegwit(pindexPrev);

    UniValue rules;
    UniValue vbavailable;
    // Fills rules and vbavailable and adjusts block.nVersion, so it has to run before the version
    // is put into the result. It throws if an active deployment is not supported by the client.
    BlockTemplateVersionBits(
        [&](Consensus::DeploymentPos pos) {
            AssertLockHeld(g_chain_mutex); // run by the call below, under this scope's hold
            return g_deployment_cache.State(pindexPrev, consensus, pos);
        },
        consensus,
        client_rules, pre_segwit, VersionBitsDeploymentInfo, block.nVersion, rules, vbavailable);

    UniValue capabilities(UniValue::VARR);
    capabilities.push_back("proposal");
    UniValue mutable_parts(UniValue::VARR);
    mutable_parts.push_back("time");
    mutable_parts.push_back("transactions");
    mutable_parts.push_back("prevblock");

    UniValue result(UniValue::VOBJ);
    result.pushKV("capabilities", capabilities);
    result.pushKV("version", block.nVersion);
    result.pushKV("rules", rules);
    result.pushKV("vbavailable", vbavailable);
    result.pushKV("vbrequired", 0);
    result.pushKV("previousblockhash", block.hashPrevBlock.ToHexText());
    result.pushKV("transactions", cache.transactions);
    result.pushKV("coinbaseaux", UniValue(UniValue::VOBJ));
    result.pushKV("coinbasevalue", block.vtx.at(0)->vout.at(0).nValue);
    // The tip hash is 64 hex digits and the decimal counter follows with no separator, which is
    // how ParseLongPollId can split the two at position 64. Counter 42 simply adds "42" to the
    // hash.
    result.pushKV("longpollid", active.m_chain.Tip()->GetBlockHash().ToHexText() + strprintf("%u", cache.mempool_counter));
    result.pushKV("target", arith_uint256().SetCompactBits(block.nBits).ToHexText());
    // A block's time must be greater than the median time past of its parent, so the earliest
    // allowed value is one second above it.
    result.pushKV("mintime", pindexPrev->GetMedianTimePast() + 1);
    result.pushKV("mutable", mutable_parts);
    result.pushKV("noncerange", "00000000ffffffff");
    // Before segwit the limits are given in unscaled units. With a scale factor of 4, the size
    // limit of 4000000 becomes 1000000, and the weight limit is left out.
    const int64_t scale = pre_segwit ? WITNESS_SCALE_FACTOR : 1;
    result.pushKV("sigoplimit", MAX_BLOCK_SIGOPS_COST / scale);
    result.pushKV("sizelimit", BLOCK_TEMPLATE_SIZE_LIMIT / scale);
    if (!pre_segwit) result.pushKV("weightlimit", static_cast<int64_t>(MAX_BLOCK_WEIGHT));
    result.pushKV("curtime", block.GetBlockTime());
    result.pushKV("bits", strprintf("%08x", block.nBits));
    // Widened to 64 bits before the addition.
    result.pushKV("height", static_cast<int64_t>(pindexPrev->nHeight) + 1);
    if (!tmpl.coinbaseCommitment.empty()) result.pushKV("default_witness_commitment", BytesToHex(tmpl.coinbaseCommitment));
    if (block.mweb_extension) result.pushKV("mweb", MwebBlockHex(*block.mweb_extension));
    return result;
}

// Serves both modes of the command. A proposal is judged and answered at once, while a template
// request passes the readiness checks, may wait as a long poll, and is then answered from the
// shared cache or with a newly built reply.
RPCHelpMan getblocktemplate()
{
    return RPCHelpMan{
        "getblocktemplate",
        "\nReturns the data needed to build a block on the current tip.\n"
        "With the request's 'mode' set to \"proposal\", checks the block given in 'data' instead.\n"
        "A 'longpollid' from an earlier answer makes the call wait for a new tip or a changed mempool.\n"
        "The 'rules' must name \"segwit\" and \"mweb\".\n",
        {
            {"template_request", RPCArg::Type::OBJ, "{}", "Format of the template",
                {
                    {"mode", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "This must be set to \"template\", \"proposal\", or omitted"},
                    {"capabilities", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "A list of strings",
                        {
                            {"str", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "a feature the client supports (accepted, not read)"},
                        },
                    },
                    {"rules", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "A list of strings",
                        {
                            {"segwit", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "the client supports segregated witness"},
                            {"mweb", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "the client supports the MWEB extension block"},
                            {"str", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "another deployment the client supports"},
                        },
                    },
                },
                "\"template_request\""},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::NUMBER, "version", "block version, with the deployment bits to signal"},
            {RPCResult::Type::ARR, "rules", "rules the block must follow", {
                {RPCResult::Type::TEXT, "", "rule name; a leading '!' means the client must understand it"},
            }},
            {RPCResult::Type::OBJ_DYNAMIC_KEYS, "vbavailable", "deployments being signalled or locked in", {
                {RPCResult::Type::NUMBER, "rulename", "the deployment's version bit"},
            }},
            {RPCResult::Type::NUMBER, "vbrequired", "version bits a submitted block must set (always 0)"},
            {RPCResult::Type::TEXT, "previousblockhash", "hash of the block this template builds on"},
            {RPCResult::Type::ARR, "transactions", "the block's transactions after the coinbase, in block order", {
                {RPCResult::Type::OBJ, "", "", {
                    {RPCResult::Type::HEX_TEXT, "data", "the serialized transaction"},
                    {RPCResult::Type::HEX_TEXT, "txid", "transaction id"},
                    {RPCResult::Type::HEX_TEXT, "hash", "witness transaction id"},
                    {RPCResult::Type::ARR, "depends", "in-block parents", {
                        {RPCResult::Type::NUMBER, "", "1-based position in 'transactions' of a transaction whose output this one spends"},
                    }},
                    {RPCResult::Type::NUMBER, "fee", "fee paid, in tovranis"},
                    {RPCResult::Type::NUMBER, "sigops", "signature-operation cost counted against the block limit"},
                    {RPCResult::Type::NUMBER, "weight", "weight counted against the block limit"},
                }},
            }},
            {RPCResult::Type::OBJ_DYNAMIC_KEYS, "coinbaseaux", "data for the coinbase input script (always empty)", {
                {RPCResult::Type::HEX_TEXT, "key", "value to put in the coinbase"},
            }},
            {RPCResult::Type::NUMBER, "coinbasevalue", "most the coinbase may pay: subsidy plus fees, in tovranis"},
            {RPCResult::Type::TEXT, "longpollid", "pass back as 'longpollid' to wait for a newer template"},
            {RPCResult::Type::TEXT, "target", "the proof-of-work target"},
            {RPCResult::Type::EPOCH_TIME, "mintime", "earliest allowed block time, in UNIX epoch time"},
            {RPCResult::Type::ARR, "mutable", "what the miner may change", {
                {RPCResult::Type::TEXT, "value", "'time', 'transactions' or 'prevblock'"},
            }},
            {RPCResult::Type::HEX_TEXT, "noncerange", "the nonce range"},
            {RPCResult::Type::NUMBER, "sigoplimit", "block signature-operation limit"},
            {RPCResult::Type::NUMBER, "sizelimit", "block size limit"},
            {RPCResult::Type::NUMBER, "weightlimit", "block weight limit"},
            {RPCResult::Type::EPOCH_TIME, "curtime", "block time to use, in UNIX epoch time"},
            {RPCResult::Type::TEXT, "bits", "compact target of the block"},
            {RPCResult::Type::NUMBER, "height", "height of the block"},
            {RPCResult::Type::TEXT, "default_witness_commitment", /* optional */ true, "the witness commitment of the template's transactions"},
            {RPCResult::Type::TEXT, "mweb", /* optional */ true, "the serialized MWEB extension block, once MWEB is active"},
        }},
        RPCExampleText{CliHelpExample("getblocktemplate", "'{\"rules\": [\"mweb\", \"segwit\"]}'") +
                       JsonRpcHelpExample("getblocktemplate", "{\"rules\": [\"mweb\", \"segwit\"]}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman = RequireChainman(request.m_context);
            // A named lock object is needed instead of LOCK, because WaitForLongPoll releases the
            // mutex through it and takes it again.
            WAIT_LOCK(g_chain_mutex, chain_lock);
            CChainState& active = chainman.ActiveChainstate();

            TemplateRequest req = ParseTemplateRequest(request);
            // Handled before the readiness checks, so a node without peers can still judge a
            // proposal.
            if (req.mode == "proposal") return BlockProposalResult(chainman, req.data);
            if (req.mode != "template") throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid mode");
            std::set<std::string>& client_rules = req.client_rules;

            RequireNodeReadyToMine(request, active);
            const CTxMemPool& mempool = RequireMempool(request.m_context);

            BlockTemplateCache& cache = g_template_cache;
            // The readiness checks come first, so a client does not wait a long time just to be
            // refused. The cache is refreshed after the wait and therefore follows the tip as it
            // is then.
            if (!req.lpval.isNull()) WaitForLongPoll(req.lpval, chain_lock, active, mempool, cache);

            if (client_rules.count("segwit") == 0 || client_rules.count("mweb") == 0) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                     "getblocktemplate must be called with the segwit & mweb rule sets (call with {\"rules\": [\"mweb\", \"segwit\"]})");
            }

            RefreshTemplateCache(cache, active, mempool, RequireNodeContext(request.m_context).block_assembler_options);
            const CBlockIndex* const pindexPrev = cache.prev;
            // RefreshTemplateCache either throws or leaves prev set; this guards the uses of the
            // template below.
            CHECK_NONFATAL(pindexPrev);
            const Consensus::Params& consensus = Params().GetConsensus();

            CBlockTemplate& tmpl = *cache.block_template;
            CBlock& block = tmpl.block;
            // The cached template may be seconds old, so its time is renewed for each request. The
            // bits are compared along with the time below, since both belong to the refreshed
            // header.
            RefreshBlockTime(block, consensus, pindexPrev);
            block.nNonce = 0;
            if (!cache.reply.isNull() && cache.reply_time == block.nTime && cache.reply_bits == block.nBits &&
                cache.reply_rules == client_rules) {
                // A reply that is only written is handed out as its text, not as a copy of the whole tree.
                if (!request.m_compact_reply) return cache.reply;
                // The text is written on the first compact request and kept, so further matching
                // requests do not serialize the tree again.
                if (cache.reply_text.empty()) cache.reply_text = cache.reply.write();
                return WrittenJson(cache.reply_text);
            }

            UniValue result = TemplateReply(cache, active, client_rules);
            // Stored only after TemplateReply has returned, so a request refused for its rules
            // does not replace the stored reply.
            cache.reply = result;
            // A caller that wants the tree leaves the text empty, which also drops any text
            // belonging to the previous reply.
            cache.reply_text = request.m_compact_reply ? result.write() : std::string{};
            cache.reply_time = block.nTime;
            cache.reply_bits = block.nBits;
            // Moving empties the request's own set, so this comes after the last use of
            // client_rules.
            cache.reply_rules = std::move(client_rules);
            return result;
        },
    };
}

} // namespace

// Reverses the 'longpollid' of TemplateReply: 64 hex digits of block hash, then the decimal
// counter. Text that does not start with a full hash is refused by HashFromValue.
std::pair<uint256, uint32_t> ParseLongPollId(const std::string& id)
{
    const uint256 hash = HashFromValue(UniValue(id.substr(0, 64)), "longpollid");
    // An identifier that is only a hash gets the counter 0.
    const int64_t counter = id.size() > 64 ? TextToInt64(id.substr(64)) : 0;
    // The mempool counter has 32 bits, so a larger number is reduced to its low 32 bits;
    // 4294967297 becomes 1.
    return {hash, static_cast<uint32_t>(static_cast<uint64_t>(counter))};
}

// Lists the transactions after the coinbase in block order. txFees and txSigOpCosts run parallel
// to vtx, coinbase included, and at() throws if either is shorter.
UniValue BlockTemplateTransactions(const CBlockTemplate& tmpl, bool pre_segwit)
{
    const CBlock& block = tmpl.block;
    std::map<uint256, int64_t> index_of;
    UniValue transactions(UniValue::VARR);
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        // The coinbase takes index 0 without getting an entry, so the block index of each later
        // transaction equals its 1-based position in the result.
        index_of[tx.GetHash()] = static_cast<int64_t>(i);
        if (tx.IsCoinBase()) continue;

        UniValue depends(UniValue::VARR);
        for (const CTxIn& in : tx.vin) {
            // The map holds just the transactions up to this one, so a match is an earlier parent
            // in the block, and inputs spending older outputs find nothing. A transaction spending
            // two outputs of one parent lists that parent twice.
            const auto parent = index_of.find(in.prevout.hash);
            if (parent != index_of.end()) depends.push_back(parent->second);
        }
        int64_t nTxSigOps = tmpl.txSigOpCosts.at(i);
        if (pre_segwit) {
            // Costs are stored in scaled units. Before segwit each one must divide evenly, so with
            // a factor of 4 a cost of 8 is reported as 2 and a remainder stops the call.
            CHECK_NONFATAL(nTxSigOps % WITNESS_SCALE_FACTOR == 0);
            nTxSigOps /= WITNESS_SCALE_FACTOR;
        }

        UniValue entry(UniValue::VOBJ);
        entry.pushKV("data", TransactionToHex(tx));
        entry.pushKV("txid", tx.GetHash().ToHexText());
        entry.pushKV("hash", tx.GetWitnessTxid().ToHexText());
        entry.pushKV("depends", depends);
        entry.pushKV("fee", tmpl.txFees.at(i));
        entry.pushKV("sigops", nTxSigOps);
        entry.pushKV("weight", TransactionWeight(tx));
        transactions.push_back(entry);
    }
    return transactions;
}

// Walks the deployments and sorts each by its state into signalled, active or not mentioned. The
// state comes through a callback, so the function itself needs no chain or lock. version is read
// and changed in place, while rules and vbavailable are overwritten.
void BlockTemplateVersionBits(const std::function<ThresholdState(Consensus::DeploymentPos)>& state_of,
                              const Consensus::Params& params, const std::set<std::string>& client_rules, bool pre_segwit,
                              const VBDeploymentInfo* deployment_info, int32_t& version, UniValue& rules, UniValue& vbavailable)
{
    rules = UniValue(UniValue::VARR);
    rules.push_back("csv");
    if (!pre_segwit) rules.push_back("!segwit");
    vbavailable = UniValue(UniValue::VOBJ);
    for (int j = 0; j < static_cast<int>(Consensus::MAX_VERSION_BITS_DEPLOYMENTS); ++j) {
        const auto pos = static_cast<Consensus::DeploymentPos>(j);
        const VBDeploymentInfo& info = deployment_info[j];
        // A deployment with gbt_force set counts as supported even if the client does not name it.
        const bool supported = info.gbt_force || client_rules.count(info.name) != 0;
        const auto mask = static_cast<int32_t>(DeploymentVersionMask(params, pos));
        switch (state_of(pos)) {
        case ThresholdState::DEFINED:
        case ThresholdState::FAILED:
            break;
        case ThresholdState::LOCKED_IN:
            // A locked-in deployment gets its bit set here, then falls through to be listed like a
            // started one. For a client without support the bit is cleared again below.
            version |= mask;
            [[fallthrough]];
        case ThresholdState::STARTED:
            vbavailable.pushKV(TemplateRuleName(info), params.deployments[pos].nBit);
            // Withholds the signal when the client has not declared support. For nBit 2 the mask
            // is 4, so version 0x20000004 becomes 0x20000000.
            if (!supported) version &= ~mask;
            break;
        case ThresholdState::ACTIVE:
            rules.push_back(TemplateRuleName(info));
            // Once a rule is active, clearing a bit no longer helps: a miner that does not know
            // the rule could build an invalid block, so the request is refused.
            if (!supported) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Support for '%s' rule requires explicit client support", info.name));
            }
            break;
        }
    }
}

// Frees the stored template and replies. The null prev of the fresh cache differs from any tip, so
// the next template request builds anew.
void ResetBlockTemplateCache()
{
    LOCK(g_chain_mutex);
    g_template_cache = BlockTemplateCache{};
}

// Adds the commands to the table. The array is static because the table is given pointers to its
// entries, which have to outlive this call. The argument names stand in the order in which the
// handlers index their parameters, so changing one means changing the other.
void RegisterMiningCommands(CRPCCommandTable& table)
{
    // clang-format off
    static const CRPCCommand commands[] = {
        // category      name                     actor (function)         argument names
        {"mining",       "getnetworkhashps",      &getnetworkhashps,       {"nblocks", "height"}},
        {"mining",       "getmininginfo",         &getmininginfo,          {}},
        {"mining",       "prioritisetransaction", &prioritisetransaction,  {"txid", "dummy", "fee_delta"}},
        {"mining",       "getblocktemplate",      &getblocktemplate,       {"template_request"}},
        {"mining",       "submitblock",           &submitblock,            {"hexdata", "dummy"}},
        {"mining",       "submitheader",          &submitheader,           {"hexdata"}},
        {"generating",   "generatetoaddress",     &generatetoaddress,      {"nblocks", "address", "maxtries"}},
        {"generating",   "generatetodescriptor",  &generatetodescriptor,   {"num_blocks", "descriptor", "maxtries"}},
        {"generating",   "generateblock",         &generateblock,          {"output", "transactions"}},
        {"util",         "estimatesmartfee",      &estimatesmartfee,       {"conf_target", "estimate_mode"}},
        {"hidden",       "estimaterawfee",        &estimaterawfee,         {"conf_target", "threshold"}},
        {"hidden",       "generate",              &generate,               {}},
    };
    // clang-format on
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
