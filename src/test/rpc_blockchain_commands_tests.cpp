// The blockchain commands over a regtest chain on real LevelDB: heights and
// hashes, headers and blocks, tips and rates, block statistics, chain control,
// tip waiters, the mempool commands, the unspent set, its scan and its snapshot.
#include <rpc/blockchain.h>

#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <coins.h>
#include <core_io.h>
#include <blockfilter.h>
#include <hash.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/chain_options.h>
#include <test/util/coins_cursor.h>
#include <test/util/files.h>
#include <test/util/mempool.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Keys = std::vector<std::string>;
using Error = std::pair<int, std::string>;

// The list is taken by value, so its elements can be moved into the array. A nested Params gives
// an array argument, and a null UniValue keeps the place of an argument that is left at its
// default.
UniValue Params(std::vector<UniValue> values)
{
    UniValue params(UniValue::VARR);
    for (UniValue& v : values) params.push_back(std::move(v));
    return params;
}

/** Runs a command's handler with positional parameters against a node context. */
UniValue Call(NodeContext& node, RPCHelpMan (*command)(), const UniValue& params = UniValue(UniValue::VARR))
{
    // The request is built over this wrapper around node, so the wrapper is declared first and
    // outlives it. The handler runs directly, without a command table: no method name is set and
    // positional parameters reach it as given.
    util::Ref context{node};
    JSONRPCRequest request(context);
    request.m_params = params;
    return command().Invoke(request);
}

/** (code, message) of a failing call; JSON type errors come out as (-1, text) as the dispatcher answers them. */
Error CallError(NodeContext& node, RPCHelpMan (*command)(), const UniValue& params)
{
    // RPC errors are thrown as UniValue objects holding a code and a message, while the JSON
    // accessors throw standard exceptions. Both kinds are turned into one pair, so a case table
    // can compare them with a single expectation.
    try {
        Call(node, command, params);
    } catch (const UniValue& error) {
        return {find_value(error, "code").get_int(), find_value(error, "message").get_str()};
    } catch (const std::exception& e) {
        return {RPC_MISC_ERROR, e.what()};
    }
    // No table here expects code 0, so a call that succeeds where it should fail shows up as a
    // mismatch instead of passing unnoticed.
    return {0, "no error"};
}

/** A regtest chain of 110 blocks with the node context over it (mempool included). */
class RpcBlockchain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The chain comes first because the tests count on its numbers: the tip is at height 110,
        // and with genesis there are 111 blocks.
        h.MineTo(110);
        node.chainman = &g_chainman;
        // This pool starts empty. Tests that need entries add them directly, without going through
        // transaction acceptance.
        node.mempool = std::make_unique<CTxMemPool>();
    }

    std::string Hash(const CBlockIndex* entry) const { return entry->GetBlockHash().ToHexText(); }

    /** A coinbase-only block on prev that differs from the one Mine() would make there. */
    CBlock Sibling(const CBlockIndex* prev)
    {
        regtest::BlockContents contents;
        // The time is part of the hashed header, so a changed time is enough to give a different
        // block hash on the same parent.
        contents.time = prev->nTime + 7;
        return h.MakeBlock(contents, prev);
    }

    // Members are built in this order and destroyed in reverse. The event thread therefore exists
    // before the harness builds its chain and outlasts it, and the node context that points into
    // both goes first.
    ValidationEventsThread m_events;
    regtest::RegtestHarness h;
    NodeContext node;
};

TEST_F(RpcBlockchain, CommandTableAndNamedArguments)
{
    CRPCCommandTable table;
    RegisterBlockchainCommands(table);
    const std::vector<std::string> names = table.commandNames();
    const Keys listed{"getblockchaininfo", "getchaintxstats", "getblockstats", "getbestblockhash", "getblockcount", "getblock",
                      "getblockhash", "getblockheader", "getchaintips", "getdifficulty", "getmempoolancestors",
                      "getmempooldescendants", "getmempoolentry", "getmempoolinfo", "getrawmempool", "gettxout",
                      "gettxoutsetinfo", "pruneblockchain", "savemempool", "verifychain", "preciousblock", "scantxoutset",
                      "getblockfilter"};
    const Keys hidden{"invalidateblock", "reconsiderblock", "waitfornewblock", "waitforblock", "waitforblockheight",
                      "syncwithvalidationinterfacequeue", "dumptxoutset"};
    util::Ref context{node};
    JSONRPCRequest help_request(context);
    const std::string help = table.helpText("", help_request);
    // Both groups must be registered, but only the first may show up in the help text. Comparing
    // the group pointer with &listed gives the expected answer for the name at hand.
    for (const Keys* group : {&listed, &hidden}) {
        for (const std::string& name : *group) {
            SCOPED_TRACE(name);
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
            // The name must follow a line break and end at a space or line break. Without those
            // borders a search for getblock would also be satisfied by getblockhash or
            // getblockheader.
            EXPECT_EQ(help.find("\n" + name + " ") != std::string::npos || help.find("\n" + name + "\n") != std::string::npos, group == &listed);
        }
    }
    EXPECT_NE(help.find("== Blockchain =="), std::string::npos);

    // Dispatching goes through the table and so depends on the warmup state, unlike Call. Warmup
    // is ended only when it is still on, since another test in the same process may have ended it
    // already.
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
    const std::string hex = Call(node, getblock, Params({Hash(h.Tip()), 0})).get_str();
    // Both names have to reach the same second parameter. If one were dropped, the default
    // verbosity would return an object and get_str would throw instead of giving the hex.
    for (const char* alias : {"verbosity", "verbose"}) {
        JSONRPCRequest request(context);
        request.m_method = "getblock";
        request.m_params = UniValue(UniValue::VOBJ);
        request.m_params.pushKV("blockhash", Hash(h.Tip()));
        request.m_params.pushKV(alias, 0);
        EXPECT_EQ(table.dispatch(request).get_str(), hex) << alias;
    }
}

TEST_F(RpcBlockchain, HeightsAndHashes)
{
    // The count is the height of the tip, not the number of blocks: genesis has height 0, so 111
    // blocks give 110.
    EXPECT_EQ(Call(node, getblockcount).get_int(), 110);
    EXPECT_EQ(Call(node, getbestblockhash).get_str(), Hash(h.Tip()));
    EXPECT_EQ(Call(node, getblockhash, Params({110})).get_str(), Hash(h.Tip()));
    EXPECT_EQ(Call(node, getblockhash, Params({0})).get_str(), h.Params().GenesisBlock().GetHash().ToHexText());
    EXPECT_DOUBLE_EQ(Call(node, getdifficulty).get_real(), 4.6565423739069247e-10);

    // The heights lie just outside the valid range 0 to 110 on either side. A numeric string is
    // not converted, and 2^32 must be refused as too large: cut down to 32 bits it would become 0
    // and wrongly answer with the genesis hash.
    const struct {
        UniValue height;
        Error error;
    } cases[] = {
        {-1, {RPC_INVALID_PARAMETER, "Block height out of range"}},
        {111, {RPC_INVALID_PARAMETER, "Block height out of range"}},
        {"1", {RPC_MISC_ERROR, "JSON value is not an integer as expected"}},
        {int64_t{1} << 32, {RPC_MISC_ERROR, "JSON integer out of range"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height.write());
        EXPECT_EQ(CallError(node, getblockhash, Params({c.height})), c.error);
    }
}

TEST_F(RpcBlockchain, HeadersAndBlocks)
{
    const CBlockIndex* tip = h.Tip();
    // This block has the same parent and the same height, 110, as the tip. It arrives later with
    // equal work, so the tip stays active and the stored block is known but off the active chain.
    const CBlockIndex* stale = h.StoreBlock(Sibling(tip->pprev));
    const std::string unknown(64, 'a');
    // Dropping one digit leaves 63, which tests the length check. The 64 digits of unknown pass
    // that check and fail only at the lookup.
    const std::string short_hash = Hash(tip).substr(1);

    // Key order: "strippedsize" comes first in the object.
    const UniValue block = Call(node, getblock, Params({Hash(tip)}));
    // The tip has no successor, so nextblockhash is missing from its keys. The header of its
    // parent, read below, does carry it.
    EXPECT_EQ(block.getKeys(), (Keys{"hash", "confirmations", "strippedsize", "size", "weight", "height", "version",
                                     "versionHex", "merkleroot", "tx", "time", "mediantime", "nonce", "bits",
                                     "difficulty", "chainwork", "nTx", "previousblockhash"}));
    // Confirmations are the tip height minus the block height plus one, here 110 - 110 + 1 = 1. A
    // block outside the active chain gets -1, which no block on the chain can have.
    EXPECT_EQ(find_value(block, "confirmations").get_int(), 1);
    EXPECT_EQ(find_value(Call(node, getblock, Params({Hash(stale)})), "confirmations").get_int(), -1);
    EXPECT_EQ(find_value(Call(node, getblockheader, Params({Hash(stale)})), "confirmations").get_int(), -1);
    EXPECT_EQ(find_value(Call(node, getblockheader, Params({Hash(tip->pprev)})), "nextblockhash").get_str(), Hash(tip));

    // Verbosity: booleans map to 1 and 0, large to 2, negative to 0.
    const std::string hex = Call(node, getblock, Params({Hash(tip), 0})).get_str();
    CBlock decoded;
    // Parsing the hex back and comparing the hash shows that the text is the full network
    // serialization of this block, not merely some hex string. The other spellings of verbosity 0
    // can then be compared with it as text.
    CDataStream ss(DecodeHexString(hex), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss >> decoded;
    EXPECT_EQ(decoded.GetHash(), tip->GetBlockHash());
    EXPECT_EQ(Call(node, getblock, Params({Hash(tip), false})).get_str(), hex);
    EXPECT_EQ(Call(node, getblock, Params({Hash(tip), -3})).get_str(), hex);
    EXPECT_EQ(Call(node, getblock, Params({Hash(tip), true})).write(), block.write());
    const UniValue detailed = Call(node, getblock, Params({Hash(tip), 5}));
    EXPECT_TRUE(find_value(detailed, "tx")[0].isObject());
    // At the highest verbosity the transactions become objects, but they leave out blockhash
    // because the enclosing block already gives it.
    EXPECT_EQ(find_value(find_value(detailed, "tx")[0], "blockhash").isNull(), true);

    // Header hex: 80 bytes, the previous hash in stored order.
    const std::string header_hex = Call(node, getblockheader, Params({Hash(tip), false})).get_str();
    EXPECT_EQ(header_hex.size(), 160u);
    CDataStream header_stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // The expected bytes come from the header rebuilt out of the index entry, so the command and
    // the entry have to agree on each field.
    header_stream << tip->GetBlockHeader();
    EXPECT_EQ(header_hex, BytesToHex(MakeUCharSpan(header_stream)));
    const std::string genesis_hex = Call(node, getblockheader, Params({Hash(regtest::ActiveChainCopy()[0]), false})).get_str();
    // The version takes 4 bytes, or 8 hex digits, so the previous hash fills digits 8 to 71.
    // Genesis has no parent and shows zeros there.
    EXPECT_EQ(genesis_hex.substr(8, 64), std::string(64, '0'));

    // The length and digit errors name the parameter, which is blockhash for one command and hash
    // for the other. A second argument of getblock that is not a number is read as a boolean,
    // hence the wording for "1". The value 2^31 is one more than a 32-bit int can hold. For
    // getblockheader the flag must be a real boolean, so the number 1 is refused.
    const struct {
        RPCHelpMan (*command)();
        UniValue params;
        Error error;
    } cases[] = {
        {getblock, Params({unknown}), {RPC_INVALID_ADDRESS_OR_KEY, "Block not found"}},
        {getblockheader, Params({unknown}), {RPC_INVALID_ADDRESS_OR_KEY, "Block not found"}},
        {getblock, Params({short_hash}), {RPC_INVALID_PARAMETER, "blockhash must be of length 64 (not 63, for '" + short_hash + "')"}},
        {getblockheader, Params({short_hash}), {RPC_INVALID_PARAMETER, "hash must be of length 64 (not 63, for '" + short_hash + "')"}},
        {getblock, Params({std::string(64, 'g')}), {RPC_INVALID_PARAMETER, "blockhash must be hexadecimal string (not '" + std::string(64, 'g') + "')"}},
        {getblock, Params({1}), {RPC_MISC_ERROR, "JSON value is not a string as expected"}},
        {getblock, Params({Hash(tip), "1"}), {RPC_MISC_ERROR, "JSON value is not a boolean as expected"}},
        {getblock, Params({Hash(tip), int64_t{1} << 31}), {RPC_MISC_ERROR, "JSON integer out of range"}},
        {getblockheader, Params({Hash(tip), 1}), {RPC_MISC_ERROR, "JSON value is not a boolean as expected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.write());
        EXPECT_EQ(CallError(node, c.command, c.params), c.error);
    }
}

TEST_F(RpcBlockchain, ReadBlockForRpcPrunedHeaderOnlyAndReadable)
{
    CBlockIndex* readable = regtest::ActiveChainCopy()[50];
    CBlockIndex* header_only = h.AddHeader(Sibling(h.Tip()->pprev));
    const bool saved_pruned = fHavePruned;
    // The lock covers the reads through the block manager and the edits to nStatus. It stays held
    // on this thread during the getblockheader call further down.
    LOCK(g_chain_mutex);
    EXPECT_EQ(ReadBlockForRpc(g_chainman.m_blockman, readable).GetHash(), readable->GetBlockHash());
    for (bool pruned : {false, true}) {
        SCOPED_TRACE(pruned);
        // The flag is a process-wide global, which is why its old value is saved above and put
        // back at the end. The loop finishes with it set to true, and the pruned case after the
        // loop relies on that.
        fHavePruned = pruned;
        // Never received: not "pruned" even on a pruned node.
        EXPECT_EQ(RpcErrorOf([&] { ReadBlockForRpc(g_chainman.m_blockman, header_only); }), Error(RPC_MISC_ERROR, "Block not found on disk"));
    }
    // Data gone on a pruned node.
    readable->nStatus &= ~BLOCK_HAVE_DATA;
    EXPECT_EQ(RpcErrorOf([&] { ReadBlockForRpc(g_chainman.m_blockman, readable); }), Error(RPC_MISC_ERROR, "Block not available (pruned data)"));
    // A header is answered from the index entry alone, so it stays available when the block data
    // is gone.
    EXPECT_EQ(find_value(Call(node, getblockheader, Params({Hash(readable)})), "height").get_int(), 50);
    readable->nStatus |= BLOCK_HAVE_DATA;
    fHavePruned = saved_pruned;
}

TEST_F(RpcBlockchain, ChainTipsStatusesAndChainControl)
{
    CBlockIndex* old_tip = h.Tip();
    CBlockIndex* below = old_tip->pprev;

    // Waiters wake on the invalidation that lowers the tip.
    EXPECT_EQ(Call(node, invalidateblock, Params({Hash(old_tip)})).isNull(), true);
    EXPECT_EQ(h.Tip(), below);
    regtest::BlockContents other;
    // A different time keeps the new block at 110 from being the very block that was just
    // invalidated.
    other.time = below->nTime + 7;
    h.MineBlock(other);
    h.Mine(1); // 109 -> 111 beside the invalid 110
    // Reconsidering makes the old block valid again, but its branch ends at 110 while the active
    // one has reached 111. It stays a fork, and since it was once connected it is listed as
    // valid-fork below.
    EXPECT_EQ(Call(node, reconsiderblock, Params({Hash(old_tip)})).isNull(), true);
    EXPECT_EQ(h.Tip()->nHeight, 111); // more work stays active
    // The next three entries each make a tip in another state: a header without data, a block with
    // data that was never connected, and a block marked as failed. They fork off at heights 110,
    // 100 and 105, so they end at 111, 101 and 106.
    const CBlockIndex* headers_only = h.AddHeader(Sibling(h.Tip()->pprev));
    const CBlockIndex* unconnected = h.StoreBlock(Sibling(regtest::ActiveChainCopy()[100]));
    CBlockIndex* invalid = h.StoreBlock(Sibling(regtest::ActiveChainCopy()[105]));
    // The failure bit is set by hand, so no block that really breaks a rule is needed to get the
    // status invalid.
    invalid->nStatus |= BLOCK_FAILED_VALID;

    const UniValue tips = Call(node, getchaintips);
    struct Tip {
        int height;
        int branchlen;
        std::string status;
    };
    std::map<std::string, Tip> got;
    int last_height = std::numeric_limits<int>::max();
    for (const UniValue& tip : tips.getValues()) {
        EXPECT_EQ(tip.getKeys(), (Keys{"height", "hash", "branchlen", "status"}));
        const int height = find_value(tip, "height").get_int();
        // Equal heights are allowed because two tips sit at 111. Their order among themselves is
        // not tested, which is why the results are collected by hash.
        EXPECT_LE(height, last_height); // highest first
        last_height = height;
        got[find_value(tip, "hash").get_str()] = {height, find_value(tip, "branchlen").get_int(), find_value(tip, "status").get_str()};
    }
    // The branch length counts the blocks from the tip back to the active chain: the tip at 106
    // forks off at 105 and has length 1, while the active tip has 0.
    const std::map<std::string, Tip> expected{
        {Hash(h.Tip()), {111, 0, "active"}},
        {Hash(headers_only), {111, 1, "headers-only"}},
        {Hash(old_tip), {110, 1, "valid-fork"}},
        {Hash(invalid), {106, 1, "invalid"}},
        {Hash(unconnected), {101, 1, "valid-headers"}},
    };
    // Equal sizes together with the lookup of each expected hash below rule out extra tips. For
    // example, the parents of these blocks must not be listed.
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [hash, tip] : expected) {
        SCOPED_TRACE(tip.status);
        ASSERT_EQ(got.count(hash), 1u);
        EXPECT_EQ(got[hash].height, tip.height);
        EXPECT_EQ(got[hash].branchlen, tip.branchlen);
        EXPECT_EQ(got[hash].status, tip.status);
    }

    // Precious among equal work, and the control errors.
    EXPECT_EQ(Call(node, preciousblock, Params({Hash(h.Tip())})).isNull(), true);
    const std::string unknown(64, 'b');
    for (auto command : {preciousblock, invalidateblock, reconsiderblock}) {
        EXPECT_EQ(CallError(node, command, Params({unknown})), Error(RPC_INVALID_ADDRESS_OR_KEY, "Block not found"));
        EXPECT_EQ(CallError(node, command, Params({unknown.substr(1)})).first, RPC_INVALID_PARAMETER);
    }
    // The argument is not even a number, yet the error is about the mode. The prune mode is thus
    // checked before the argument is read.
    EXPECT_EQ(CallError(node, pruneblockchain, Params({"x"})),
              Error(RPC_MISC_ERROR, "Cannot prune blocks because node is not in prune mode."));
    // The side branches, one of them marked as failed, do not matter to the check, which covers
    // the active chain.
    EXPECT_TRUE(Call(node, verifychain).get_bool());
    EXPECT_TRUE(Call(node, verifychain, Params({9, 0})).get_bool());
}

TEST(RpcBlockchainPrune, ArgumentsHeightsAndTimes)
{
    ValidationEventsThread events;
    regtest::RegtestHarness h;
    NodeContext node;
    node.chainman = &g_chainman;
    // The option is switched on before the long chain is mined. The fixture is not used here
    // because it would have mined 110 blocks by this point and sets no prune mode.
    EditBlockManagerOptions([](BlockManagerOptions& o) { o.prune.prune_mode = true; });
    h.MineTo(999);
    // Height 999 is the last one that is too short. With one more block the same command gets past
    // this check and on to its argument, as the cases below show.
    EXPECT_EQ(CallError(node, pruneblockchain, Params({10})), Error(RPC_MISC_ERROR, "Blockchain is too short for pruning."));
    h.MineTo(1000);
    const int64_t time_500 = regtest::ActiveChainCopy()[500]->GetBlockTime();
    // Values above 1000000000 are read as times, others as heights. Thus 1000000000 fails as a
    // height beyond the tip, and 2000000000 fails as a time that is later than the blocks even
    // after it is moved back by two hours.
    const struct {
        UniValue height;
        Error error;
    } failures[] = {
        {-1, {RPC_INVALID_PARAMETER, "Negative block height."}},
        {1001, {RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height."}},
        // 1000000000 is still a height.
        {1000000000, {RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height."}},
        {int64_t{2000000000}, {RPC_INVALID_PARAMETER, "Could not find block with at least the specified timestamp."}},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.height.write());
        EXPECT_EQ(CallError(node, pruneblockchain, Params({c.height})), c.error);
    }
    // Heights up to 712 are taken as given, higher ones lowered to 712, times moved back two hours.
    // Every block shares one block file, which no height below the tip can prune: all data stays.
    const std::string close_to_tip = "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n";
    // The tip is at 1000 and 1000 - 288 = 712, so 713 is the first height that is lowered. The
    // last row adds the 7200 seconds that the command takes off again, so the search runs for the
    // time of block 500 and finds a height well below 712.
    const struct {
        UniValue height;
        bool clamped;
    } accepted[] = {{712, false}, {713, true}, {1000, true}, {time_500 + 7200, false}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.height.write());
        // A new capture for each row keeps a message logged for one height from satisfying the
        // check of the next. The RPC category has to be on for the message to be logged.
        LogCapture log;
        GetProcessLogger().SetCategoryBits(RADuz::RPC);
        EXPECT_EQ(Call(node, pruneblockchain, Params({c.height})).get_int(), 0);
        EXPECT_EQ(log.Contains(close_to_tip), c.clamped);
    }
}

TEST_F(RpcBlockchain, BlockFilters)
{
    const std::string tip = Hash(h.Tip());
    EXPECT_EQ(CallError(node, getblockfilter, Params({tip})), Error(RPC_MISC_ERROR, "Index is not enabled for filtertype basic"));
    // Filter type names are case-sensitive: "Basic" is unknown, while the default "basic" is known
    // and only lacks its index.
    EXPECT_EQ(CallError(node, getblockfilter, Params({tip, "Basic"})), Error(RPC_INVALID_ADDRESS_OR_KEY, "Unknown filtertype"));
    // The hash text is checked first.
    EXPECT_EQ(CallError(node, getblockfilter, Params({"ab", "Basic"})).first, RPC_INVALID_PARAMETER);

    ASSERT_TRUE(StartFilterIndex(BlockFilterType::BASIC, 1 << 20));
    BlockFilterIndex* index = FindBlockFilterIndex(BlockFilterType::BASIC);
    // Start begins the catch-up with the existing chain, and joining the sync thread waits for its
    // end. Without the join the filter of the tip might not be there when it is read below.
    index->Start(g_chainman);
    index->JoinSyncThread();
    EXPECT_EQ(CallError(node, getblockfilter, Params({tip})), Error(RPC_MISC_ERROR, "Index is not enabled for filtertype basic"))
        << "an index the node's context does not hold";
    // The context keeps a plain pointer and does not own the index, so the list must be cleared
    // before the index is destroyed at the end of the test.
    node.filter_indexes.push_back(index);
    // The null second argument counts as omitted and selects the basic type.
    const UniValue filter = Call(node, getblockfilter, Params({tip, UniValue()}));
    EXPECT_EQ(filter.getKeys(), (Keys{"filter", "header"}));
    BlockFilter expected;
    uint256 header;
    ASSERT_TRUE(index->FindFilter(h.Tip(), expected));
    ASSERT_TRUE(index->FindFilterHeader(h.Tip(), header));
    EXPECT_EQ(find_value(filter, "filter").get_str(), BytesToHex(expected.GetEncodedFilter()));
    EXPECT_EQ(find_value(filter, "header").get_str(), header.ToHexText());

    // The header is known, so the lookup of the block succeeds. The block was never connected, so
    // the index has no filter for it, and the error gives that reason.
    const CBlockIndex* header_only = h.AddHeader(Sibling(h.Tip()->pprev));
    EXPECT_EQ(CallError(node, getblockfilter, Params({Hash(header_only)})),
              Error(RPC_INVALID_ADDRESS_OR_KEY, "Filter not found. Block was not connected to active chain."));
    EXPECT_EQ(CallError(node, getblockfilter, Params({std::string(64, '0')})), Error(RPC_INVALID_ADDRESS_OR_KEY, "Block not found"));
    // The order matters here: first the context drops its pointer, then the sync thread ends, then
    // pending validation callbacks that could still reach the index are run, and only then is the
    // index destroyed.
    node.filter_indexes.clear();
    index->JoinSyncThread();
    SyncWithValidationInterfaceQueue();
    DestroyFilterIndexes();
}

TEST_F(RpcBlockchain, ChainTxStatsWindows)
{
    // Every block holds its coinbase only: one transaction per block.
    const UniValue stats = Call(node, getchaintxstats);
    EXPECT_EQ(stats.getKeys(), (Keys{"time", "txcount", "window_final_block_hash", "window_final_block_height",
                                     "window_block_count", "window_tx_count", "window_interval", "txrate"}));
    // The window ends at block 110 and starts after block 1, so it holds 110 - 1 = 109 blocks with
    // one transaction each. The total of 111 below also counts blocks 0 and 1.
    EXPECT_EQ(find_value(stats, "window_block_count").get_int(), 109); // default: height - 1
    EXPECT_EQ(find_value(stats, "window_tx_count").get_int(), 109);
    EXPECT_EQ(find_value(stats, "txcount").get_int(), 111);
    // The interval is measured between the median times of the two end blocks, not between their
    // own header times.
    EXPECT_EQ(find_value(stats, "window_interval").get_int(),
              h.Tip()->GetMedianTimePast() - regtest::ActiveChainCopy()[1]->GetMedianTimePast());

    // A window of no blocks has no transactions, time span or rate to report, so these keys are
    // left out instead of being given as 0.
    const UniValue none = Call(node, getchaintxstats, Params({0}));
    EXPECT_EQ(none.getKeys(), (Keys{"time", "txcount", "window_final_block_hash", "window_final_block_height", "window_block_count"}));
    // The count is left at its default while the final block is given. The default then follows
    // that block's height: 10 - 1 = 9.
    const UniValue at_ten = Call(node, getchaintxstats, Params({UniValue(), Hash(regtest::ActiveChainCopy()[10])}));
    EXPECT_EQ(find_value(at_ten, "window_block_count").get_int(), 9);

    const CBlockIndex* stale = h.StoreBlock(Sibling(h.Tip()->pprev));
    const std::string invalid_count = "Invalid block count: should be between 0 and the block's height - 1";
    // The count 110 equals the height of the tip and is one too many. The largest allowed value,
    // 109, is accepted after the loop.
    const struct {
        UniValue params;
        Error error;
    } cases[] = {
        {Params({110}), {RPC_INVALID_PARAMETER, invalid_count}},
        {Params({-1}), {RPC_INVALID_PARAMETER, invalid_count}},
        {Params({1, Hash(stale)}), {RPC_INVALID_PARAMETER, "Block is not in main chain"}},
        // The block is checked before the count.
        {Params({-1, std::string(64, 'c')}), {RPC_INVALID_ADDRESS_OR_KEY, "Block not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.write());
        EXPECT_EQ(CallError(node, getchaintxstats, c.params), c.error);
    }
    EXPECT_EQ(find_value(Call(node, getchaintxstats, Params({109})), "window_block_count").get_int(), 109);
}

TEST_F(RpcBlockchain, ReadersWhileTheChainMoves)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // Captures are by reference except for t, which is copied because the loop changes it
        // while the threads run. The even threads read whole blocks, the odd ones list the tips,
        // and the first one also asks for the statistics.
        readers.emplace_back([&, t] {
            while (!stop) {
                try {
                    const std::string best = Call(node, getbestblockhash).get_str();
                    const UniValue header = Call(node, getblockheader, Params({best}));
                    // The tip may move between the two calls, never below a valid answer.
                    if (find_value(header, "confirmations").get_int() == 0) ++failures;
                    if (t % 2) Call(node, getchaintips);
                    else Call(node, getblock, Params({best, 2}));
                    if (t == 0) Call(node, getchaintxstats);
                } catch (...) {
                    // Entries live until exit and stored blocks stay readable: no call may fail.
                    ++failures;
                }
            }
        });
    }
    // Each round takes the tip off, puts it back and mines one block on top. The net gain is one
    // block, so five rounds lead from 110 to 115.
    for (int round = 0; round < 5; ++round) {
        const std::string tip = Hash(h.Tip());
        Call(node, invalidateblock, Params({tip}));
        Call(node, reconsiderblock, Params({tip}));
        h.Mine(1);
    }
    stop = true;
    // The threads use the fixture and the local counters by reference, and a thread must be joined
    // before its object is destroyed. Joining first also makes the failure count final.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Call(node, getblockcount).get_int(), 115);
}

TEST(RpcBlockchainStats, MedianAndPercentiles)
{
    // With an even number of values, the two middle ones are averaged and rounded towards zero: 1
    // and 2 give 1, -3 and -2 give -2, and the sorted list 1, 4, 7, 10 gives (4 + 7) / 2 = 5. An
    // empty list gives 0.
    const struct {
        std::vector<int64_t> values;
        int64_t median;
    } medians[] = {{{}, 0}, {{5}, 5}, {{2, 1}, 1}, {{3, 1, 2}, 2}, {{-3, -2}, -2}, {{10, 1, 4, 7}, 5}};
    for (auto m : medians) EXPECT_EQ(TruncatedMedian(m.values), m.median);

    // Each score is a pair of fee rate and weight, and the five results belong to 10, 25, 50, 75
    // and 90 percent of the total weight. Meeting a threshold exactly is enough: in the third row
    // the running weights are 10, 50 and 100, so 10 percent takes rate 1 and 50 percent still
    // takes rate 2.
    const struct {
        std::vector<std::pair<int64_t, int64_t>> scores;
        int64_t total;
        std::vector<int64_t> expected;
    } cases[] = {
        {{}, 0, {0, 0, 0, 0, 0}},
        {{{7, 100}}, 100, {7, 7, 7, 7, 7}},
        // Sorted by rate: 1 (weight 10) reaches 10%, 2 (weight 40) reaches 25% and 50%, 3 the rest.
        {{{3, 50}, {1, 10}, {2, 40}}, 100, {1, 2, 2, 3, 3}},
        // A total larger than the listed weights: the open thresholds take the last rate.
        {{{1, 10}, {2, 10}}, 100, {1, 2, 2, 2, 2}},
    };
    // Rows are copied so that the function can reorder its list without touching the table.
    for (auto c : cases) {
        int64_t result[5] = {0};
        FeeRatePercentilesByWeight(result, c.scores, c.total);
        EXPECT_EQ(std::vector<int64_t>(result, result + 5), c.expected);
    }
}

TEST_F(RpcBlockchain, BlockStatsOfASpendAndSelections)
{
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    regtest::BlockContents contents;
    // The outputs add up to the input minus 5000 plus 1000, which leaves a fee of 4000. The value
    // in contents.fees has to agree with this difference.
    contents.txs.push_back(h.Spend(coin, {CTxOut(coin.amount - 5000, h.KeyScript()), CTxOut(1000, CScript())}));
    contents.fees = 4000;
    const CBlockIndex* entry = h.MineBlock(contents);
    const CTransaction spend(contents.txs[0]);

    const UniValue all = Call(node, getblockstats, Params({entry->nHeight}));
    EXPECT_EQ(all.getKeys().size(), 29u);
    // The transaction count includes the coinbase, but inputs, fees, output total, size and weight
    // cover only the spend. The output total is therefore the spent amount less the fee of 4000.
    EXPECT_EQ(find_value(all, "txs").get_int(), 2);
    EXPECT_EQ(find_value(all, "ins").get_int(), 1);
    EXPECT_EQ(find_value(all, "totalfee").get_int64(), 4000);
    EXPECT_EQ(find_value(all, "medianfee").get_int64(), 4000);
    EXPECT_EQ(find_value(all, "total_out").get_int64(), coin.amount - 4000);
    EXPECT_EQ(find_value(all, "total_size").get_int64(), int64_t(spend.SerializedSize()));
    EXPECT_EQ(find_value(all, "swtxs").get_int(), 1);
    const int64_t weight = find_value(all, "total_weight").get_int64();
    // The rate is the fee per virtual byte, that is four weight units, in integer division. At a
    // weight of 600, for example, it would be 16000 / 600 = 26. With a single paying transaction
    // the average and all five percentiles are the same.
    EXPECT_EQ(find_value(all, "avgfeerate").get_int64(), 4000 * 4 / weight);
    const UniValue& percentiles = find_value(all, "feerate_percentiles");
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(percentiles[i].get_int64(), 4000 * 4 / weight);
    // Outputs are counted with those of the coinbase, and the one input spent is taken off.
    EXPECT_EQ(find_value(all, "utxo_increase").get_int(), find_value(all, "outs").get_int() - 1);
    EXPECT_EQ(find_value(all, "subsidy").get_int64(), BlockSubsidyAt(entry->nHeight, h.Params().GetConsensus()));

    // By hash, a selection in name order, duplicates merged.
    const UniValue some = Call(node, getblockstats, Params({Hash(entry), Params({"utxo_increase", "height", "height"})}));
    EXPECT_EQ(some.getKeys(), (Keys{"height", "utxo_increase"}));
    // An empty selection means the same as none: the full set of statistics.
    EXPECT_EQ(Call(node, getblockstats, Params({entry->nHeight, UniValue(UniValue::VARR)})).write(), all.write());

    // A coinbase-only block.
    const UniValue empty = Call(node, getblockstats, Params({10}));
    // With no transaction besides the coinbase there is nothing to take a minimum or average of.
    // The answer must then be 0, not a leftover starting value or a division by zero.
    for (const char* key : {"ins", "avgfee", "avgfeerate", "minfee", "minfeerate", "mintxsize", "medianfee", "mediantxsize"}) {
        EXPECT_EQ(find_value(empty, key).get_int64(), 0) << key;
    }

    const CBlockIndex* stale = h.StoreBlock(Sibling(entry->pprev));
    // A number is taken as a height and a string as a hash, so "abc" fails on its length. Genesis
    // is on the chain but has no undo data, which the statistics need. Of two unknown names only
    // nope is reported.
    const struct {
        UniValue params;
        Error error;
    } cases[] = {
        {Params({-1}), {RPC_INVALID_PARAMETER, "Target block height -1 is negative"}},
        {Params({entry->nHeight + 1}), {RPC_INVALID_PARAMETER, strprintf("Target block height %d after current tip %d", entry->nHeight + 1, entry->nHeight)}},
        {Params({std::string(64, 'd')}), {RPC_INVALID_ADDRESS_OR_KEY, "Block not found"}},
        {Params({"abc"}), {RPC_INVALID_PARAMETER, "hash_or_height must be of length 64 (not 3, for 'abc')"}},
        {Params({Hash(stale)}), {RPC_INVALID_PARAMETER, "Block is not in chain regtest"}},
        {Params({0}), {RPC_MISC_ERROR, "Can't read undo data from disk"}},
        {Params({entry->nHeight, Params({"txs", "nope", "zzz"})}), {RPC_INVALID_PARAMETER, "Invalid selected statistic nope"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.write());
        EXPECT_EQ(CallError(node, getblockstats, c.params), c.error);
    }
}

TEST_F(RpcBlockchain, TipWaiters)
{
    // The wait commands answer from this record of the last announced tip, not from the chain
    // itself, so it has to be filled before the first call.
    NotifyRpcTipWaiters(h.Tip());
    // Without a running RPC layer every wait ends at once with the record.
    EXPECT_EQ(find_value(Call(node, waitfornewblock), "height").get_int(), 110);

    // From here on a wait can really block, so each call below either has a time limit or names
    // something already reached. Limits are in milliseconds, and the negative one ends at once
    // although height 200 is far off.
    EnableRpcServer();
    // Deadlines pass; a tip at or above the height, or the hash itself, returns at once.
    EXPECT_EQ(find_value(Call(node, waitfornewblock, Params({50})), "hash").get_str(), Hash(h.Tip()));
    EXPECT_EQ(find_value(Call(node, waitforblock, Params({std::string(64, 'e'), 50})), "height").get_int(), 110);
    EXPECT_EQ(find_value(Call(node, waitforblock, Params({Hash(h.Tip())})), "height").get_int(), 110);
    EXPECT_EQ(find_value(Call(node, waitforblockheight, Params({100})), "height").get_int(), 110);
    EXPECT_EQ(find_value(Call(node, waitforblockheight, Params({200, -5})), "height").get_int(), 110);

    // A new tip wakes a waiter without a time limit (here a lower one, as after an invalidation). The record
    // changes on every round, so the waiter wakes whichever one it started from.
    const CBlockIndex* lower[] = {h.Tip()->pprev, h.Tip()->pprev->pprev};
    // The launch policy forces a real thread. A deferred task would never report ready in
    // wait_for, and the loop below would not end.
    auto waiter = std::async(std::launch::async, [&] { return Call(node, waitfornewblock); });
    // The waiter may start only after some rounds have passed, so one notification would not be
    // enough. The loop goes on until the call has returned.
    for (int round = 0; waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++round) {
        NotifyRpcTipWaiters(lower[round % 2]);
    }
    const UniValue woken = waiter.get();
    const int woken_height = find_value(woken, "height").get_int();
    // Which of the two records woke the waiter depends on timing. The assertion also guards the
    // index below, where 109 selects entry 0 and 108 selects entry 1.
    ASSERT_TRUE(woken_height == 109 || woken_height == 108) << woken_height;
    EXPECT_EQ(find_value(woken, "hash").get_str(), Hash(lower[109 - woken_height]));

    // A call without an entry records the active tip.
    NotifyRpcTipWaiters(g_chainman);
    EXPECT_EQ(find_value(Call(node, waitforblock, Params({Hash(h.Tip()), 1})), "height").get_int(), 110);

    // Stopping the RPC layer releases a waiter that would wait forever.
    auto stuck = std::async(std::launch::async, [&] { return Call(node, waitforblockheight, Params({1000})); });
    // A waiter that is already asleep has to be woken to see that the layer has stopped, so the
    // loop keeps announcing the tip. If the waiter starts after this line, it returns without
    // blocking.
    InterruptRpcServer();
    while (stuck.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) NotifyRpcTipWaiters(g_chainman);
    EXPECT_EQ(find_value(stuck.get(), "hash").get_str(), Hash(h.Tip()));
    EXPECT_TRUE(Call(node, syncwithvalidationinterfacequeue).isNull());
}

TEST_F(RpcBlockchain, MempoolCommands)
{
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    // The three transactions form a chain in which each spends the only output of the one before
    // and pays a fee of 1000. So b has one ancestor and one descendant in the pool.
    const CTransactionRef a = MakeTransactionRef(h.Spend(coin, {CTxOut(coin.amount - 1000, h.KeyScript())}));
    const CTransactionRef b = MakeTransactionRef(h.Spend({COutPoint(a->GetHash(), 0), coin.amount - 1000, 0}, {CTxOut(coin.amount - 2000, h.KeyScript())}));
    const CTransactionRef c = MakeTransactionRef(h.Spend({COutPoint(b->GetHash(), 0), coin.amount - 2000, 0}, {CTxOut(coin.amount - 3000, h.KeyScript())}));
    {
        LOCK(node.mempool->m_pool_mutex);
        // Parents go in before their children, because the ancestors of an entry are looked up
        // among those already in the pool.
        for (const CTransactionRef& tx : {a, b, c}) node.mempool->AddEntryWithAncestors(mempool_test::EntryMaker()(tx));
    }
    auto txids = [](std::vector<CTransactionRef> txs) {
        // The commands list transactions in txid order. The comparison is made on the hashes and
        // not on their hex text, whose alphabetical order can differ.
        std::sort(txs.begin(), txs.end(), [](const CTransactionRef& x, const CTransactionRef& y) { return x->GetHash() < y->GetHash(); });
        UniValue out(UniValue::VARR);
        for (const auto& tx : txs) out.push_back(tx->GetHash().ToHexText());
        return out;
    };
    const std::string A = a->GetHash().ToHexText(), B = b->GetHash().ToHexText(), C = c->GetHash().ToHexText();
    // A transaction is not listed among its own ancestors or descendants, so the two ends of the
    // chain give empty arrays.
    EXPECT_EQ(Call(node, getmempoolancestors, Params({C})).write(), txids({a, b}).write());
    EXPECT_EQ(Call(node, getmempooldescendants, Params({A})).write(), txids({b, c}).write());
    EXPECT_EQ(Call(node, getmempoolancestors, Params({A})).write(), "[]");
    EXPECT_EQ(Call(node, getmempooldescendants, Params({C})).write(), "[]");
    const UniValue verbose = Call(node, getmempoolancestors, Params({C, true}));
    EXPECT_EQ(verbose.getKeys().size(), 2u);
    EXPECT_EQ(find_value(find_value(verbose, B), "depends").write(), "[\"" + A + "\"]");
    const UniValue entry = Call(node, getmempoolentry, Params({B}));
    // Unlike the lists above, this count includes the entry itself: a and b make 2. The fields
    // depends and spentby name direct relatives only, so a does not show c.
    EXPECT_EQ(find_value(entry, "ancestorcount").get_int(), 2);
    EXPECT_EQ(find_value(entry, "spentby").write(), "[\"" + C + "\"]");
    EXPECT_EQ(find_value(Call(node, getmempoolinfo), "size").get_int(), 3);
    EXPECT_EQ(Call(node, getrawmempool).size(), 3u);

    const std::string unknown(64, 'f');
    NodeContext without;
    // Several rows contain two mistakes at once, and the expected error shows which check runs
    // first. The context pointer in each row selects between the node with a pool and one without.
    const struct {
        NodeContext* node;
        RPCHelpMan (*command)();
        UniValue params;
        Error error;
    } cases[] = {
        {&node, getmempoolentry, Params({unknown}), {RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool"}},
        {&node, getmempooldescendants, Params({unknown}), {RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool"}},
        {&node, getmempoolentry, Params({"ab"}), {RPC_INVALID_PARAMETER, "parameter 1 must be of length 64 (not 2, for 'ab')"}},
        // The verbose flag is checked before the txid.
        {&node, getmempoolancestors, Params({"ab", 1}), {RPC_MISC_ERROR, "JSON value is not a boolean as expected"}},
        {&node, getrawmempool, Params({true, true}), {RPC_INVALID_PARAMETER, "Verbose results cannot contain mempool sequence values."}},
        // A missing mempool is reported before the flag conflict, after the txid text.
        {&without, getrawmempool, Params({true, true}), {RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found"}},
        {&without, getmempoolentry, Params({"ab"}), {RPC_INVALID_PARAMETER, "parameter 1 must be of length 64 (not 2, for 'ab')"}},
        {&without, savemempool, Params({}), {RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found"}},
        {&node, savemempool, Params({}), {RPC_MISC_ERROR, "The mempool was not loaded yet"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.params.write());
        EXPECT_EQ(CallError(*t.node, t.command, t.params), t.error);
    }

    // Once loaded, the pool is written to the data directory.
    node.mempool->MarkLoaded(true);
    EXPECT_TRUE(Call(node, savemempool).isNull());
    EXPECT_TRUE(fs::exists(GetDataDirectory() / "mempool.dat"));
}

TEST_F(RpcBlockchain, UnspentOutputQueries)
{
    const regtest::SpendableOutput spent = h.TakeMatureCoinbase();
    // The first coin was taken out of the harness list, so this is a different one, and it stays
    // unspent in both the chain and the pool.
    const regtest::SpendableOutput kept = h.MatureCoinbases().front();
    const CTransactionRef tx = MakeTransactionRef(h.Spend(spent, {CTxOut(spent.amount - 1000, h.KeyScript())}));
    {
        LOCK(node.mempool->m_pool_mutex);
        node.mempool->AddEntryWithAncestors(mempool_test::EntryMaker()(tx));
    }
    auto out = [](const COutPoint& o) { return Params({o.hash.ToHexText(), int(o.n)}); };
    // The parameters are taken by value, so adding the third argument changes a copy and out can
    // be used again.
    auto with = [](UniValue params, UniValue more) { params.push_back(more); return params; };

    const UniValue coin = Call(node, gettxout, out(kept.outpoint));
    EXPECT_EQ(coin.getKeys(), (Keys{"bestblock", "confirmations", "value", "scriptPubKey", "coinbase"}));
    // A coin in the tip block has one confirmation. A coinbase from height 1, for example, has 110
    // - 1 + 1 = 110.
    EXPECT_EQ(find_value(coin, "confirmations").get_int(), 110 - kept.height + 1);
    EXPECT_TRUE(find_value(coin, "coinbase").get_bool());
    EXPECT_EQ(find_value(coin, "bestblock").get_str(), Hash(h.Tip()));

    // Spent in the mempool: gone with it, there without it.
    EXPECT_TRUE(Call(node, gettxout, out(spent.outpoint)).isNull());
    EXPECT_TRUE(Call(node, gettxout, with(out(spent.outpoint), UniValue())).isNull());
    EXPECT_FALSE(Call(node, gettxout, with(out(spent.outpoint), false)).isNull());
    // Created in the mempool.
    const UniValue pool_coin = Call(node, gettxout, out(COutPoint(tx->GetHash(), 0)));
    EXPECT_EQ(find_value(pool_coin, "confirmations").get_int(), 0);
    EXPECT_FALSE(find_value(pool_coin, "coinbase").get_bool());
    EXPECT_TRUE(Call(node, gettxout, with(out(COutPoint(tx->GetHash(), 0)), false)).isNull());
    // A negative output index is no error: it simply finds no output and gives null.
    EXPECT_TRUE(Call(node, gettxout, Params({kept.outpoint.hash.ToHexText(), -1})).isNull());
    NodeContext without;
    without.chainman = &g_chainman;
    // A missing pool matters only if it is to be consulted. With the flag set to false the same
    // context answers from the chain.
    EXPECT_EQ(CallError(without, gettxout, out(kept.outpoint)), Error(RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found"));
    EXPECT_FALSE(Call(without, gettxout, with(out(kept.outpoint), false)).isNull());

    const UniValue stats = Call(node, gettxoutsetinfo);
    EXPECT_EQ(stats.getKeys(), (Keys{"height", "bestblock", "transactions", "txouts", "bogosize", "hash_serialized_2", "disk_size", "total_amount"}));
    EXPECT_EQ(find_value(stats, "height").get_int(), 110);
    // Leaving out the hash drops that one key and changes nothing in the counts, so the tests
    // below use this form when they need only totals.
    const UniValue none = Call(node, gettxoutsetinfo, Params({"none"}));
    EXPECT_EQ(none.getKeys(), (Keys{"height", "bestblock", "transactions", "txouts", "bogosize", "disk_size", "total_amount"}));
    EXPECT_EQ(find_value(none, "txouts").get_int(), find_value(stats, "txouts").get_int());
    EXPECT_EQ(CallError(node, gettxoutsetinfo, Params({"abc"})), Error(RPC_INVALID_PARAMETER, "abc is not a valid hash_type"));
}

// --- Scan --------------------------------------------------------------------------

/** n records with ascending txids (first byte from 0 to 255) paying script, or another script for every other one. */
std::vector<std::pair<COutPoint, Coin>> ScanRecords(size_t n, const CScript& script)
{
    std::vector<std::pair<COutPoint, Coin>> records;
    for (size_t i = 0; i < n; ++i) {
        uint256 txid;
        // The index is spread evenly over the 16-bit range: with n = 20000, record 10000 gets
        // 32768, which makes the first two bytes 80 00. Written high byte first, this prefix keeps
        // the txids ascending for up to 65536 records, and progress is read from it.
        const uint64_t key = uint64_t(i) * 65536 / n;
        txid.begin()[0] = key >> 8;
        txid.begin()[1] = key & 0xff;
        txid.begin()[2] = i & 0xff;
        // The index itself goes in low byte first. It does not disturb the order, because the
        // prefix before it decides first.
        txid.begin()[3] = (i >> 8) & 0xff;
        // Even indexes pay the wanted script, so an even number of records gives exactly half as
        // many matches.
        const CScript pays = i % 2 ? CScript(CScript() << OP_TRUE) : script;
        records.emplace_back(COutPoint(txid, 0), Coin(CTxOut(1000 + i, pays), 5, false));
    }
    return records;
}

TEST(UtxoScan, ProgressAbortAndASecondStart)
{
    NodeContext node;
    const CScript needle = CScript() << OP_2;
    VectorCoinsCursor cursor(ScanRecords(20000, needle));
    // Record 300 lies after the progress update at 256 and before the abort check at 8192. Holding
    // the scan there makes the answers below independent of timing.
    cursor.PauseAt(300);
    auto scan = std::async(std::launch::async, [&] {
        // The reservation belongs to this scope and is released when the lambda returns. Once the
        // future is ready, no scan is running any more.
        UtxoScanReservation reservation;
        EXPECT_TRUE(reservation.TryReserve());
        std::map<COutPoint, Coin> matches;
        const CoinScanResult result = FindMatchingCoins(cursor, {needle}, matches, [] {});
        return std::make_pair(result, matches.size());
    });
    cursor.WaitPaused();

    // Progress from record 256: its first two txid bytes.
    const UniValue status = Call(node, scantxoutset, Params({"status"}));
    EXPECT_EQ(status.getKeys(), Keys{"progress"});
    // The prefix of record 256 is 256 * 65536 / 20000 = 838 in integer division. That is 1.28
    // percent of 65536, and adding 0.5 before cutting off the fraction gives 1.
    EXPECT_EQ(find_value(status, "progress").get_int(), int((256 * 65536 / 20000) * 100.0 / 65536 + 0.5));
    EXPECT_EQ(CallError(node, scantxoutset, Params({"start", UniValue(UniValue::VARR)})),
              Error(RPC_INVALID_PARAMETER, "Scan already in progress, use action \"abort\" or \"status\""));
    // The abort only leaves a request and returns at once while the scan is still held. It must
    // come before Release, or the scan could run past its next check without seeing it.
    EXPECT_TRUE(Call(node, scantxoutset, Params({"abort"})).get_bool());
    cursor.Release();

    // The abort is seen at record 8192.
    const auto [result, matched] = scan.get();
    EXPECT_FALSE(result.success);
    // Records 0 to 8191 have been counted by then. Half of them pay the wanted script, and the
    // 4096 matches found so far are kept although the scan reports failure.
    EXPECT_EQ(result.count, 8192u);
    EXPECT_EQ(matched, 4096u);
    // With the reservation gone, status has nothing to report and abort has nothing to stop.
    EXPECT_TRUE(Call(node, scantxoutset, Params({"status"})).isNull());
    EXPECT_FALSE(Call(node, scantxoutset, Params({"abort"})).get_bool());
}

TEST(UtxoScan, UnreadableRecordAndInterruption)
{
    const CScript needle = CScript() << OP_2;
    {
        VectorCoinsCursor cursor(ScanRecords(10, needle));
        // Records 0 to 3 are read before the failure, so the count is 4 and the matches are
        // records 0 and 2. The scan ends there instead of skipping the bad record.
        cursor.FailValueAt(4);
        std::map<COutPoint, Coin> matches;
        const CoinScanResult result = FindMatchingCoins(cursor, {needle}, matches, [] {});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.count, 4u);
        EXPECT_EQ(matches.size(), 2u);
    }
    {
        // The list is longer than 8192 records, the interval at which the scan pauses for its
        // checks. The exception from the callback has to come out unchanged and must not turn into
        // an unsuccessful result.
        VectorCoinsCursor cursor(ScanRecords(9000, needle));
        std::map<COutPoint, Coin> matches;
        EXPECT_EQ(RpcErrorOf([&] { FindMatchingCoins(cursor, {needle}, matches, [] { throw RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "Shutting down"); }); }),
                  Error(RPC_CLIENT_NOT_CONNECTED, "Shutting down"));
    }
}

TEST_F(RpcBlockchain, ScanStartAndReservationReleasedOnErrors)
{
    const std::string raw = "raw(" + BytesToHex(h.KeyScript()) + ")";
    // Rows with no message compare the code alone. A missing list and a null list are told apart:
    // the first gives a misc error, the second a type error.
    const struct {
        UniValue params;
        Error error;
    } cases[] = {
        {Params({"start"}), {RPC_MISC_ERROR, "scanobjects argument is required for the start action"}},
        {Params({"start", Params({raw, "nonsense("})}), {RPC_INVALID_ADDRESS_OR_KEY, ""}},
        {Params({"start", Params({1})}), {RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object"}},
        {Params({"start", UniValue()}), {RPC_TYPE_ERROR, ""}},
        {Params({"go"}), {RPC_INVALID_PARAMETER, "Invalid command"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.write());
        const Error e = CallError(node, scantxoutset, c.params);
        EXPECT_EQ(e.first, c.error.first) << e.second;
        if (!c.error.second.empty()) { EXPECT_EQ(e.second, c.error.second); }
        // A reservation left behind by a failed start would make the next row, and the real scan
        // below, report a scan in progress.
        EXPECT_FALSE(UtxoScanRunning());
    }

    // Giving the same descriptor twice must not list or add up an output twice.
    const UniValue result = Call(node, scantxoutset, Params({"start", Params({raw, raw})}));
    EXPECT_EQ(result.getKeys(), (Keys{"success", "txouts", "height", "bestblock", "unspents", "total_amount"}));
    EXPECT_TRUE(find_value(result, "success").get_bool());
    EXPECT_EQ(find_value(result, "height").get_int(), 110);
    const UniValue& unspents = find_value(result, "unspents");
    EXPECT_EQ(unspents.size(), 110u); // every coinbase pays the key
    EXPECT_EQ(unspents[0].getKeys(), (Keys{"txid", "vout", "scriptPubKey", "desc", "amount", "height"}));
    EXPECT_EQ(find_value(unspents[0], "scriptPubKey").get_str(), BytesToHex(h.KeyScript()));
    // This field counts the outputs looked at, not the matches, so it has to equal the size of the
    // whole set.
    EXPECT_EQ(find_value(result, "txouts").get_int(), find_value(Call(node, gettxoutsetinfo, Params({"none"})), "txouts").get_int());
    EXPECT_FALSE(UtxoScanRunning());
}

// --- Snapshot ----------------------------------------------------------------------

std::string FileBytes(const fs::path& path) { return ReadFile(path); }

TEST(UtxoSnapshot, RecordBytes)
{
    TempDir dir;
    uint256 txid;
    txid.begin()[0] = 0xab;
    const CScript p2pkh = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG;
    std::vector<std::pair<COutPoint, Coin>> records{
        {COutPoint(txid, 1), Coin(CTxOut(0, CScript()), 100, true)},                // code 201, amount 0, empty script
        {COutPoint(txid, 2), Coin(CTxOut(COIN, p2pkh), 100, false, /*pegout=*/true)}, // code 2^31 + 200
    };
    VectorCoinsCursor cursor(records);
    // Different values in the first and last byte show up any reversal when the hash is written.
    // The transaction count 0x01020304 does the same for its integer, which appears as 04030201.
    uint256 base;
    base.begin()[0] = 0x01;
    base.begin()[31] = 0xff;
    const fs::path target = dir.path() / "utxo.dat";
    EXPECT_EQ(WriteUtxoSnapshot(target, {base, 2, 0x01020304}, cursor, [] {}), 2u);

    const std::string outpoint1 = BytesToHex(Span<const unsigned char>(txid.begin(), 32)) + "01000000";
    const std::string outpoint2 = BytesToHex(Span<const unsigned char>(txid.begin(), 32)) + "02000000";
    // The header is the hash, an 8-byte coin count and a 4-byte transaction count, low byte first.
    // The code 201 becomes 80 49 because each continued group of seven bits is stored less one: (0
    // + 1) * 128 + 73 = 201. An empty script is stored as its length plus 6, hence 06. An amount
    // of one coin compresses to 09, and the type 00 stands for a key-hash script, of which only
    // the 20 hash bytes follow.
    const std::string expected =
        BytesToHex(Span<const unsigned char>(base.begin(), 32)) + "0200000000000000" + "04030201" +
        outpoint1 + "8049" + "00" + "06" +
        outpoint2 + "86feff8048" + "09" + "00" + std::string(40, '1');
    EXPECT_EQ(BytesToHex(MakeUCharSpan(FileBytes(target))), expected);
    // The data is first written under the temporary name and moved to the target once complete, so
    // nothing may remain under that name.
    EXPECT_FALSE(fs::exists(fs::PathFromString(fs::PathToString(target) + ".incomplete")));

    // A second dump to the same path fails and leaves the file alone.
    VectorCoinsCursor again(records);
    EXPECT_EQ(RpcErrorOf([&] { WriteUtxoSnapshot(target, {base, 2, 0}, again, [] {}); }),
              Error(RPC_INVALID_PARAMETER, fs::PathToString(target) + " already exists. If you are sure this is what you want, move it out of the way first"));
    EXPECT_EQ(BytesToHex(MakeUCharSpan(FileBytes(target))), expected);
}

TEST(UtxoSnapshot, FailuresLeaveNoTarget)
{
    TempDir dir;
    const fs::path target = dir.path() / "utxo.dat";
    const fs::path incomplete = dir.path() / "utxo.dat.incomplete";
    std::vector<std::pair<COutPoint, Coin>> records;
    for (uint32_t i = 0; i < 12000; ++i) records.emplace_back(COutPoint(uint256::ONE, i), Coin(CTxOut(i, CScript()), 1, false));
    const Error unreadable{RPC_INTERNAL_ERROR, "Unable to read UTXO set"};

    {
        // An unreadable record: no record is skipped silently.
        VectorCoinsCursor cursor(records);
        cursor.FailValueAt(7);
        EXPECT_EQ(RpcErrorOf([&] { WriteUtxoSnapshot(target, {uint256(), 12000, 0}, cursor, [] {}); }), unreadable);
    }
    {
        // Fewer records than the header promises.
        VectorCoinsCursor cursor(records);
        // The header is written before the records, so its count cannot be corrected afterwards. A
        // cursor that ends one record early must therefore fail the dump.
        EXPECT_EQ(RpcErrorOf([&] { WriteUtxoSnapshot(target, {uint256(), 12001, 0}, cursor, [] {}); }), unreadable);
    }
    {
        // The RPC layer stops mid-dump (the check runs every 5000 records).
        VectorCoinsCursor cursor(records);
        int checks = 0;
        EXPECT_EQ(RpcErrorOf([&] {
                      WriteUtxoSnapshot(target, {uint256(), 12000, 0}, cursor, [&] {
                          // Throwing on the second check lets the dump get under way first. With
                          // 12000 records there are enough checks to reach it.
                          if (++checks == 2) throw RpcErrorObject(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
                      });
                  }),
                  Error(RPC_CLIENT_NOT_CONNECTED, "Shutting down"));
    }
    // The partial file stays behind under its temporary name. It did not block the later attempts,
    // each of which ended with its own error.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(incomplete));

    // A directory in the way counts as an existing target.
    fs::create_directories(target);
    VectorCoinsCursor cursor(records);
    EXPECT_EQ(RpcErrorOf([&] { WriteUtxoSnapshot(target, {uint256(), 12000, 0}, cursor, [] {}); }).first, RPC_INVALID_PARAMETER);
}

TEST_F(RpcBlockchain, DumpMatchesTheSetStatistics)
{
    // The name is relative, and the path in the answer must be absolute so that a caller can find
    // the file.
    const UniValue dump = Call(node, dumptxoutset, Params({"utxo.dat"}));
    EXPECT_EQ(dump.getKeys(), (Keys{"coins_written", "base_hash", "base_height", "path"}));
    const fs::path path = fs::PathFromString(find_value(dump, "path").get_str());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), fs::PathFromString("utxo.dat"));
    EXPECT_EQ(find_value(dump, "base_height").get_int(), 110);
    EXPECT_EQ(find_value(dump, "base_hash").get_str(), Hash(h.Tip()));
    const UniValue stats = Call(node, gettxoutsetinfo, Params({"none"}));
    EXPECT_EQ(find_value(dump, "coins_written").get_int(), find_value(stats, "txouts").get_int());

    const std::string bytes = FileBytes(path);
    CDataStream s(MakeUCharSpan(bytes), STREAM_TYPE_DISK, CLIENT_VERSION);
    uint256 base;
    uint64_t count;
    uint32_t chain_tx;
    // The fields are read in the order they are written: base hash, coin count, chain transaction
    // count. The records follow directly, with no separator.
    s >> base >> count >> chain_tx;
    EXPECT_EQ(base, h.Tip()->GetBlockHash());
    EXPECT_EQ(chain_tx, h.Tip()->nChainTxCount);
    CAmount total = 0;
    uint64_t read = 0;
    // The file is read to its last byte without relying on the count. A cut-off record would
    // throw, and surplus records would show up in the comparison with the header below.
    while (!s.empty()) {
        COutPoint key;
        Coin coin;
        s >> key >> coin;
        total += coin.out.nValue;
        ++read;
    }
    EXPECT_EQ(read, count);
    // Both totals go through the same formatting, so comparing the text compares the exact
    // amounts.
    EXPECT_EQ(AmountToUniValue(total).write(), find_value(stats, "total_amount").write());
    EXPECT_EQ(CallError(node, dumptxoutset, Params({"utxo.dat"})).first, RPC_INVALID_PARAMETER);
}

TEST(UtxoSnapshotEmpty, FortyFourBytes)
{
    ValidationEventsThread events;
    regtest::RegtestHarness h;
    NodeContext node;
    node.chainman = &g_chainman;
    // Nothing has been mined, so the chain is only genesis, and its coinbase output is not part of
    // the unspent set.
    const UniValue dump = Call(node, dumptxoutset, Params({fs::PathToString(h.DataDir() / "empty.dat")}));
    EXPECT_EQ(find_value(dump, "coins_written").get_int(), 0);
    // Only the header is left: 32 bytes of hash, 8 of coin count and 4 of transaction count make
    // 44.
    EXPECT_EQ(FileBytes(h.DataDir() / "empty.dat").size(), 44u);
}

} // namespace
