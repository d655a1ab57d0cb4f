// The blockchain JSON that REST serves: difficulty, the node-context guards,
// header objects against a captured tip, the chain report and the mempool
// summary and contents.
#include <rpc/blockchain.h>

#include <chain.h>
#include <chainparams.h>
#include <core_io.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <policy/policy.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/util.h>
#include <test/util/chain_guards.h>
#include <test/util/chain_options.h>
#include <test/util/index_chain.h>
#include <test/util/mempool.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// Difficulty is 0xffff divided by the low three bytes of the compact target, scaled by 256 for
// each step the exponent byte lies away from 29. For 0x1e0ffff0 that is 65535 / 1048560 = 0.0625,
// divided once by 256, giving 0.000244140625.
TEST(RestBlockchainJson, DifficultyFromCompactTarget)
{
    const struct {
        uint32_t bits;
        double difficulty;
    } cases[] = {
        {0x1d00ffff, 1.0},
        {0x1e0ffff0, 0.000244140625},
        {0x207fffff, 4.6565423739069247e-10},
        {0x1d123456, 65535.0 / 0x123456}, // exponent 29: no scaling
        {0x1c00ffff, 256.0},
        {0x0000ffff, 1.0 * 0x1p232}, // 29 multiplications by 256
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        CBlockIndex entry;
        entry.nBits = c.bits;
        // Exact comparison of doubles works here because scaling by 256 changes just the binary
        // exponent; the one rounding happens in the division, which the fourth case repeats
        // literally.
        EXPECT_EQ(GetDifficulty(&entry), c.difficulty);
    }
    try {
        GetDifficulty(nullptr);
        // FAIL() records the failure and returns from the test body, so a call that does not throw
        // cannot slip past the handler below unnoticed.
        FAIL() << "no error";
    } catch (const NonFatalCheckError& e) {
        // A null entry has to raise a catchable check error instead of being dereferenced. Its
        // text must name both the failed argument and the function, so renaming either one in
        // GetDifficulty changes what is expected here.
        EXPECT_NE(std::string(e.what()).find("'blockindex'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(GetDifficulty)"), std::string::npos) << e.what();
    }
}

// Runs the three guards over contexts that are filled step by step. Each guard reports the first
// thing it misses: without a node context all three give the same internal error, and with one
// they differ by the member they need.
TEST(RestBlockchainJson, NodeContextGuards)
{
    NodeContext without;
    NodeContext with_mempool;
    // The node context owns its mempool through a unique_ptr, whereas chainman below is a plain
    // pointer to a local that has to outlive its use.
    with_mempool.mempool = std::make_unique<CTxMemPool>();
    ChainstateManager chainman;
    NodeContext with_chainman;
    with_chainman.chainman = &chainman;
    // A reference to an unrelated type must be treated like an empty one, not reinterpreted as a
    // node context.
    int other = 0;

    const std::pair<int, std::string> no_context{RPC_INTERNAL_ERROR, "Node context not found"};
    const std::pair<int, std::string> no_chainman{RPC_INTERNAL_ERROR, "Node chainman not found"};
    const std::pair<int, std::string> no_mempool{RPC_CLIENT_MEMPOOL_DISABLED, "Mempool disabled or instance not found"};
    // The pair RpcErrorOf yields when the callable throws nothing, which lets success and failure
    // share one comparison.
    const std::pair<int, std::string> fine{0, "no error"};
    // One row per context, with the expected outcome of RequireNodeContext, RequireChainman and
    // RequireMempool in that order.
    const struct {
        const char* what;
        util::Ref context;
        std::pair<int, std::string> node, chain, pool;
    } cases[] = {
        {"empty", util::Ref{}, no_context, no_context, no_context},
        {"another type", util::Ref{other}, no_context, no_context, no_context},
        {"bare node", util::Ref{without}, fine, no_chainman, no_mempool},
        {"mempool only", util::Ref{with_mempool}, fine, no_chainman, fine},
        {"chainman only", util::Ref{with_chainman}, fine, fine, no_mempool},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RpcErrorOf([&] { RequireNodeContext(c.context); }), c.node);
        EXPECT_EQ(RpcErrorOf([&] { RequireChainman(c.context); }), c.chain);
        EXPECT_EQ(RpcErrorOf([&] { RequireMempool(c.context); }), c.pool);
    }
    // Comparing addresses shows that the guards hand back the very object the context refers to,
    // not a copy or a process-wide instance.
    EXPECT_EQ(&RequireMempool(util::Ref{with_mempool}), with_mempool.mempool.get());
    EXPECT_EQ(&RequireChainman(util::Ref{with_chainman}), &chainman);
}

TEST(RestBlockchainJson, CommandsReadTheChainOfTheirContext)
{
    // The process-wide chain is 2 blocks high; the context's own manager holds a chain of 8 entries.
    regtest::RegtestHarness h;
    h.Mine(2);
    // Eight entries have heights 0 to 7, so a block count of 7 can come from this chain but not
    // from the harness chain, whose count is 2.
    TestChain own(8);
    ChainstateManager chainman;
    CChainState& chainstate = chainman.CreateChainstate(nullptr);
    // The tip is set directly on the entries that `own` holds; no blocks are validated or stored.
    // The chain is changed under g_chain_mutex.
    WITH_LOCK(g_chain_mutex, chainstate.m_chain.MoveTipTo(own.Tip()));
    NodeContext node;
    node.chainman = &chainman;
    const util::Ref context{node};
    // Takes the RPC factory function, builds a request bound to the local context and invokes it,
    // so the command can find its chain through the request.
    const auto call = [&](RPCHelpMan (*command)(), UniValue params) {
        JSONRPCRequest request(context);
        request.m_params = std::move(params);
        return command().Invoke(request);
    };
    UniValue height_3(UniValue::VARR);
    height_3.push_back(3);

    EXPECT_EQ(call(getblockcount, UniValue(UniValue::VARR)).get_int(), 7);
    EXPECT_EQ(call(getbestblockhash, UniValue(UniValue::VARR)).get_str(), own.Tip()->GetBlockHash().ToHexText());
    // Height 3 is above the harness tip of 2, so this lookup can succeed only on the context's
    // chain.
    EXPECT_EQ(call(getblockhash, height_3).get_str(), own[3]->GetBlockHash().ToHexText());

    // Clears the tip so that the chainstate no longer points at entries belonging to `own` when
    // the locals are torn down.
    WITH_LOCK(g_chain_mutex, chainstate.m_chain.MoveTipTo(nullptr));
}

// Confirmations and the next hash depend on the tip passed in, not on a global chain. On the tip's
// chain the count is tip height - entry height + 1, so entry 3 under tip 5 has 5 - 3 + 1 = 3; off
// that chain it is -1.
TEST(RestBlockchainJson, HeaderObjectAgainstACapturedTip)
{
    // 0..5 in a line, a fork entry beside 4.
    TestChain chain(6, 1000, 10);
    // The fork entry is a child of 3 and so has height 4, the same as chain[4]. Height alone
    // cannot tell them apart; the ancestry of the tip has to decide.
    CBlockIndex* fork = chain.Append(2000, chain[3]);
    const CBlockIndex* tip = chain[5];

    // The 13 keys present in every case below, in output order. The MWEB test skips them by
    // position, so a key added here also shifts the offset used there.
    const Keys plain{"hash", "confirmations", "height", "version", "versionHex", "merkleroot", "time", "mediantime",
                     "nonce", "bits", "difficulty", "chainwork", "nTx"};
    // Appends the link keys after the common ones. Key lists are compared as vectors, so order
    // matters as well as presence.
    auto with = [&](Keys tail) {
        Keys keys = plain;
        keys.insert(keys.end(), tail.begin(), tail.end());
        return keys;
    };
    // A row gives the tip, the entry asked about and what is expected. A null `next` means there
    // is no successor on the tip's chain, and the `keys` column then requires nextblockhash to be
    // absent, not null.
    const struct {
        const char* what;
        const CBlockIndex* tip;
        const CBlockIndex* entry;
        int confirmations;
        const CBlockIndex* next;
        Keys keys;
    } cases[] = {
        {"genesis", tip, chain[0], 6, chain[1], with({"nextblockhash"})},
        {"inside", tip, chain[3], 3, chain[4], with({"previousblockhash", "nextblockhash"})},
        {"tip", tip, tip, 1, nullptr, with({"previousblockhash"})},
        {"fork", tip, fork, -1, nullptr, with({"previousblockhash"})},
        // A tip captured before 5 arrived: 5 is not in its chain, 4 has no successor.
        {"above the captured tip", chain[4], chain[5], -1, nullptr, with({"previousblockhash"})},
        {"captured tip", chain[4], chain[4], 1, nullptr, with({"previousblockhash"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UniValue json = BuildHeaderJson(c.tip, c.entry);
        EXPECT_EQ(json.getKeys(), c.keys);
        EXPECT_EQ(find_value(json, "confirmations").get_int(), c.confirmations);
        if (c.next) {
            EXPECT_EQ(find_value(json, "nextblockhash").get_str(), c.next->GetBlockHash().ToHexText());
        }
    }

    // Distinct values are written into entry 1 to check the field formatting. The entry is changed
    // in place, after the table above has finished with it.
    CBlockIndex& entry = *chain[1];
    entry.nVersion = 0x20000004;
    entry.nBits = 0x1d00ffff;
    entry.nNonce = 0xfffffffe;
    entry.nTx = 3;
    const UniValue one = BuildHeaderJson(tip, &entry);
    EXPECT_EQ(find_value(one, "hash").get_str(), entry.GetBlockHash().ToHexText());
    EXPECT_EQ(find_value(one, "versionHex").get_str(), "20000004");
    EXPECT_EQ(find_value(one, "bits").get_str(), "1d00ffff");
    EXPECT_EQ(find_value(one, "difficulty").get_real(), 1.0);
    // The nonce is above the signed 32-bit maximum, so it is read as 64 bits; a signed conversion
    // in the output would show up as -2.
    EXPECT_EQ(find_value(one, "nonce").get_int64(), 0xfffffffe);
    EXPECT_EQ(find_value(one, "nTx").get_int(), 3);
    EXPECT_EQ(find_value(one, "chainwork").get_str(), entry.nChainWork.ToHexText());
    // Chain work is a 256-bit number printed with its leading zeros, hence 64 hex digits even for
    // small values.
    EXPECT_EQ(find_value(one, "chainwork").get_str().size(), 64u);
    // Two times (1000, 1010): the later one.
    EXPECT_EQ(find_value(one, "mediantime").get_int64(), 1010);
    // Genesis has no predecessors, so its median is its own time.
    EXPECT_EQ(find_value(BuildHeaderJson(tip, chain[0]), "mediantime").get_int64(), 1000);
}

// The MWEB keys sit between the common keys and the block links. The previous amount is read from
// the parent entry, so it is 900 for entry 1.
TEST(RestBlockchainJson, HeaderObjectMwebFields)
{
    TestChain chain(3);
    chain[0]->mweb_header = mwtest::MakeHeader(0);
    chain[0]->mweb_amount = 900;
    chain[1]->mweb_header = mwtest::MakeHeader(1, 7);
    chain[1]->mweb_amount = 1500;

    const UniValue json = BuildHeaderJson(chain.Tip(), chain[1]);
    const Keys keys = json.getKeys();
    // Skips the 13 common header keys. Both iterators must come from the same vector, which is why
    // the keys are first stored in a local.
    const Keys tail(keys.begin() + 13, keys.end());
    EXPECT_EQ(tail, (Keys{"mweb_header", "mweb_amount", "prev_mweb_amount", "previousblockhash", "nextblockhash"}));
    EXPECT_EQ(find_value(json, "mweb_amount").get_int64(), 1500);
    EXPECT_EQ(find_value(json, "prev_mweb_amount").get_int64(), 900);
    const UniValue& header = find_value(json, "mweb_header");
    EXPECT_EQ(header.getKeys(), (Keys{"hash", "height", "kernel_offset", "stealth_offset", "num_kernels", "num_txos",
                                      "kernel_root", "output_root", "leaf_root"}));
    EXPECT_EQ(find_value(header, "height").get_int(), 1);
    EXPECT_EQ(find_value(header, "num_kernels").get_int(), 7);
    EXPECT_EQ(find_value(header, "num_txos").get_int(), 300);
    const std::vector<uint8_t> offset = mwtest::Fill(32, 0x64);
    EXPECT_EQ(find_value(header, "kernel_offset").get_str(), BytesToHex(offset));
    EXPECT_EQ(find_value(header, "hash").get_str(), chain[1]->mweb_header->GetHash().ToHex());

    // Genesis: no previous amount.
    const Keys genesis = BuildHeaderJson(chain.Tip(), chain[0]).getKeys();
    EXPECT_EQ(Keys(genesis.begin() + 13, genesis.end()), (Keys{"mweb_header", "mweb_amount", "nextblockhash"}));
}

// Runs getblockchaininfo against the global chain manager that the harness mines into. GoogleTest
// builds a new fixture object for each test, so each one has its own harness.
class RestChainReport : public ::testing::Test
{
protected:
    // Builds the node context on the stack for a single call and returns the report by value, so
    // nothing in the result depends on that context.
    UniValue Report()
    {
        NodeContext node;
        node.chainman = &g_chainman;
        util::Ref context{node};
        JSONRPCRequest request(context);
        request.m_params = UniValue(UniValue::VARR);
        return getblockchaininfo().Invoke(request);
    }

    regtest::RegtestHarness h;
};

TEST_F(RestChainReport, KeysAndPruning)
{
    h.MineTo(20);
    // With pruning off, "pruned" is present and false, while pruneheight and the other pruning
    // keys are left out.
    const UniValue plain = Report();
    EXPECT_EQ(plain.getKeys(), (Keys{"chain", "blocks", "headers", "bestblockhash", "difficulty", "mediantime",
                                     "verificationprogress", "initialblockdownload", "chainwork", "size_on_disk",
                                     "pruned", "softforks", "warnings"}));
    EXPECT_EQ(find_value(plain, "chain").get_str(), "regtest");
    EXPECT_EQ(find_value(plain, "blocks").get_int(), 20);
    EXPECT_EQ(find_value(plain, "bestblockhash").get_str(), h.Tip()->GetBlockHash().ToHexText());
    EXPECT_DOUBLE_EQ(find_value(plain, "difficulty").get_real(), 4.6565423739069247e-10);
    EXPECT_EQ(find_value(plain, "mediantime").get_int64(), h.Tip()->GetMedianTimePast());
    EXPECT_EQ(find_value(plain, "chainwork").get_str(), h.Tip()->nChainWork.ToHexText());
    EXPECT_EQ(find_value(plain, "size_on_disk").get_int64(), int64_t(g_chainman.m_blockman.m_files.BlockFilesDiskUsage()));
    EXPECT_GT(find_value(plain, "size_on_disk").get_int64(), 0);
    EXPECT_FALSE(find_value(plain, "pruned").get_bool());

    // Pruning on, nothing deleted yet: the walk reaches genesis.
    g_option_manager.OverrideOption("-prune", "1");
    EditBlockManagerOptions([](BlockManagerOptions& o) { o.prune = PruneOptions{true, std::numeric_limits<uint64_t>::max()}; });
    const UniValue manual = Report();
    // A target of the largest uint64 value stands for manual pruning: the report says pruned but
    // not automatic, and gives no target size.
    EXPECT_EQ(find_value(manual, "pruneheight").get_int(), 0);
    EXPECT_FALSE(find_value(manual, "automatic_pruning").get_bool());
    EXPECT_TRUE(find_value(manual, "prune_target_size").isNull());

    g_option_manager.OverrideOption("-prune", "550");
    EditBlockManagerOptions([](BlockManagerOptions& o) { o.prune.prune_target = 550ULL * 1024 * 1024; });
    // Blocks up to 7 lost their data: the lowest complete height is 8.
    WITH_LOCK(g_chain_mutex, ChainActive()[7]->nStatus &= ~BLOCK_HAVE_DATA);
    const UniValue automatic = Report();
    const Keys keys = automatic.getKeys();
    // Index 10 is "pruned", and the last two keys are softforks and warnings; the slice between
    // them shows that the pruning keys are inserted directly after "pruned".
    EXPECT_EQ(Keys(keys.begin() + 10, keys.end() - 2), (Keys{"pruned", "pruneheight", "automatic_pruning", "prune_target_size"}));
    // Only entry 7 loses its data flag. The walk down from the tip at 20 stops at that gap, so the
    // result is 8 although lower entries still carry the flag.
    EXPECT_EQ(find_value(automatic, "pruneheight").get_int(), 8);
    EXPECT_TRUE(find_value(automatic, "automatic_pruning").get_bool());
    // 550 MiB is 576716800 bytes; the report gives bytes, whereas the option is given in MiB.
    EXPECT_EQ(find_value(automatic, "prune_target_size").get_int64(), 550LL * 1048576);
    // Puts the flag back so that the index matches the stored blocks again before the harness is
    // torn down.
    WITH_LOCK(g_chain_mutex, ChainActive()[7]->nStatus |= BLOCK_HAVE_DATA);
}

// Buried forks are judged for the block after the tip. With the tip at 105 the next height is 106,
// so a fork at 106 is already active and one at 107 is not.
TEST_F(RestChainReport, Softforks)
{
    h.MineTo(105);
    ConsensusParamsGuard guard;
    Consensus::Params& consensus = ConsensusParamsGuard::Mutable();
    consensus.nBip65Height = std::numeric_limits<int>::max(); // disabled: left out
    consensus.nCsvHeight = 106;                                 // active for the next block
    consensus.nBip66Height = 107;
    // Zero times together with a height range make this deployment one that is scheduled by
    // height, which the report labels bip8.
    Consensus::VersionBitsDeployment& by_height = consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    by_height.nStartTime = 0;
    by_height.nTimeout = 0;
    by_height.nStartHeight = 0;
    by_height.nTimeoutHeight = 10000;
    // A deployment that never starts is left out of the report altogether, so no "mweb" key is
    // expected below.
    consensus.deployments[Consensus::DEPLOYMENT_MWEB].nStartTime = Consensus::VersionBitsDeployment::START_NEVER;

    // find_value returns a reference into its argument, and Report() is a temporary here. The
    // result therefore has to be copied; a reference would dangle after this statement.
    const UniValue softforks = find_value(Report(), "softforks");
    EXPECT_EQ(softforks.getKeys(), (Keys{"bip34", "bip66", "csv", "segwit", "testdummy", "taproot"}));
    EXPECT_EQ(find_value(softforks, "bip34").write(), R"({"type":"buried","active":false,"height":500})");
    EXPECT_EQ(find_value(softforks, "bip66").write(), R"({"type":"buried","active":false,"height":107})");
    EXPECT_EQ(find_value(softforks, "csv").write(), R"({"type":"buried","active":true,"height":106})");
    EXPECT_EQ(find_value(softforks, "segwit").write(), R"({"type":"buried","active":true,"height":0})");

    // Active from genesis, scheduled by time.
    const UniValue& taproot = find_value(softforks, "taproot");
    EXPECT_EQ(taproot.getKeys(), (Keys{"type", "bip9", "height", "active"}));
    EXPECT_EQ(find_value(taproot, "type").get_str(), "bip9");
    EXPECT_EQ(find_value(taproot, "bip9").getKeys(), (Keys{"status", "start_time", "timeout", "since"}));
    EXPECT_EQ(find_value(find_value(taproot, "bip9"), "status").get_str(), "active");
    // For an active deployment the outer height is the height from which its current state holds.
    EXPECT_EQ(find_value(taproot, "height").get_int(), find_value(find_value(taproot, "bip9"), "since").get_int());
    EXPECT_TRUE(find_value(taproot, "active").get_bool());

    // Scheduled by height: bip8, with the bit and statistics only while started.
    const UniValue& dummy = find_value(softforks, "testdummy");
    EXPECT_EQ(find_value(dummy, "type").get_str(), "bip8");
    const UniValue& details = find_value(dummy, "bip8");
    ASSERT_TRUE(details.isObject());
    const std::string status = find_value(details, "status").get_str();
    // Both layouts are accepted, depending on the state reached, but the bit and statistics must
    // appear together with "started" and be absent otherwise.
    if (status == "started") {
        EXPECT_EQ(details.getKeys(), (Keys{"status", "bit", "start_height", "timeout_height", "since", "statistics"}));
        EXPECT_EQ(find_value(find_value(details, "statistics").get_obj(), "period").get_int(), int(consensus.nSignalWindow));
    } else {
        EXPECT_EQ(details.getKeys(), (Keys{"status", "start_height", "timeout_height", "since"}));
    }
    EXPECT_EQ(find_value(details, "timeout_height").get_int(), 10000);
    EXPECT_FALSE(find_value(dummy, "active").get_bool());
}

TEST_F(RestChainReport, SignallingStatistics)
{
    // Every harness block signals bit 4: past the first period MWEB is started, then locked in.
    h.MineTo(150);
    const UniValue mweb = find_value(find_value(Report(), "softforks"), "mweb");
    const UniValue& details = find_value(mweb, "bip9");
    ASSERT_EQ(find_value(details, "status").get_str(), "started");
    EXPECT_EQ(details.getKeys(), (Keys{"status", "bit", "start_time", "timeout", "since", "statistics"}));
    EXPECT_EQ(find_value(details, "bit").get_int(), regtest::MWEB_SIGNAL_BIT);
    // The first period covers heights 0 to 143, so the started state holds from 144. Tip 150 is
    // the seventh block of the new period (144 to 150), which gives 7 elapsed and, with all of
    // them signalling, a count of 7.
    EXPECT_EQ(find_value(details, "since").get_int(), 144);
    EXPECT_EQ(find_value(details, "statistics").getKeys(), (Keys{"period", "threshold", "elapsed", "count", "possible"}));
    EXPECT_EQ(find_value(find_value(details, "statistics"), "elapsed").get_int(), 7);
    EXPECT_EQ(find_value(find_value(details, "statistics"), "count").get_int(), 7);
    // The outer height key is missing because the deployment is started but not yet active.
    EXPECT_EQ(mweb.getKeys(), (Keys{"type", "bip9", "active"}));
}

// Covers the summary of an empty pool with default policy, then one with two transactions, then
// the rule that the reported minimum fee is the larger of the rolling floor and the relay rate.
TEST(RestMempoolJson, Summary)
{
    OptionManagerGuard options;
    CTxMemPool pool;
    const UniValue empty = MempoolSummaryJson(pool);
    // Comparing the whole text also fixes the key order and the eight-decimal form of the fee
    // rates.
    EXPECT_EQ(empty.write(),
              R"({"loaded":false,"size":0,"bytes":0,"usage":0,"maxmempool":300000000,)"
              R"("mempoolminfee":0.00001000,"minrelaytxfee":0.00001000,"unbroadcastcount":0})");

    PolicyOptions small_pool;
    small_pool.max_pool_bytes = 5000000;
    pool.SetPolicy(small_pool);
    const CTransactionRef a = mempool_test::MakeTx({mempool_test::ChainOutpoint(1)}, {1000});
    const CTransactionRef b = mempool_test::MakeTx({mempool_test::ChainOutpoint(2)}, {1000, 2000});
    {
        LOCK(pool.m_pool_mutex);
        pool.AddEntryWithAncestors(mempool_test::EntryMaker()(a));
        pool.AddEntryWithAncestors(mempool_test::EntryMaker()(b));
        // Reports a removed package at 5000 per kB, which raises the rolling floor above the
        // default relay rate of 1000.
        pool.TrackPackageRemoved(CFeeRate(5000));
    }
    // Only one of the two transactions is marked, so the unbroadcast count must be 1 and not the
    // pool size.
    pool.AddUnbroadcastTx(b->GetHash());
    pool.MarkLoaded(true);
    const UniValue two = MempoolSummaryJson(pool);
    EXPECT_TRUE(find_value(two, "loaded").get_bool());
    EXPECT_EQ(find_value(two, "size").get_int(), 2);
    int64_t vsizes = 0;
    {
        LOCK(pool.m_pool_mutex);
        // "bytes" is the sum of the entries' virtual sizes, unlike "usage", which is the memory
        // the pool takes up.
        for (const CTxMemPoolEntry& e : pool.mapTx) vsizes += int64_t(e.GetTxSize());
    }
    EXPECT_EQ(find_value(two, "bytes").get_int64(), vsizes);
    EXPECT_EQ(find_value(two, "usage").get_int64(), int64_t(pool.MemoryUsage()));
    EXPECT_EQ(find_value(two, "maxmempool").get_int64(), 5000000);
    // The rolling floor above the relay rate wins.
    EXPECT_EQ(find_value(two, "mempoolminfee").getValStr(), "0.00005000");
    EXPECT_EQ(find_value(two, "minrelaytxfee").getValStr(), "0.00001000");
    EXPECT_EQ(find_value(two, "unbroadcastcount").get_int(), 1);

    // A relay rate above the rolling floor is the floor.
    PolicyOptions policy = small_pool;
    policy.min_relay_fee = CFeeRate(20000);
    CTxMemPool raised_pool(nullptr, policy);
    {
        LOCK(raised_pool.m_pool_mutex);
        // The rolling floor is again 5000, but this pool relays from 20000, so both reported rates
        // become 0.00020000.
        raised_pool.TrackPackageRemoved(CFeeRate(5000));
    }
    const UniValue raised = MempoolSummaryJson(raised_pool);
    EXPECT_EQ(find_value(raised, "mempoolminfee").getValStr(), "0.00020000");
    EXPECT_EQ(find_value(raised, "minrelaytxfee").getValStr(), "0.00020000");
}

TEST(RestMempoolJson, ContentsAndEntries)
{
    CTxMemPool pool;
    // Verbose output is an object keyed by txid with no place for a sequence number, so asking for
    // both is rejected even when the pool is empty.
    EXPECT_EQ(RpcErrorOf([&] { MempoolContentsJson(pool, true, true); }),
              std::make_pair(int(RPC_INVALID_PARAMETER), std::string("Verbose results cannot contain mempool sequence values.")));
    EXPECT_EQ(MempoolContentsJson(pool, false, false).write(), "[]");
    EXPECT_EQ(MempoolContentsJson(pool, true, false).write(), "{}");
    EXPECT_EQ(MempoolContentsJson(pool, false, true).write(), R"({"txids":[],"mempool_sequence":1})");

    // The parent signals replaceability and creates an MWEB output with a fee and a peg-out kernel; the
    // child spends both its transparent outputs and the MWEB output.
    mempool_test::MwebParts parts;
    const Output created = parts.NewOutput();
    // The sequence 0xfffffffd is below 0xfffffffe, so this input opts in to replacement under BIP
    // 125.
    const CTransactionRef parent = mempool_test::MakeTx(
        {mempool_test::ChainOutpoint(1)}, {5000, 6000},
        mempool_test::MwebParts::Body({}, {created}, {parts.NewKernel(300, {PegOutCoin(700, CScript() << OP_TRUE)})}), 0xfffffffd);
    const CTransactionRef child = mempool_test::MakeTx(
        {COutPoint(parent->GetHash(), 0), COutPoint(parent->GetHash(), 1)}, {9000},
        mempool_test::MwebParts::Body({mempool_test::MwebParts::Spend(created)}, {}, {parts.NewKernel(100)}));
    const CTransactionRef plain = mempool_test::MakeTx({mempool_test::ChainOutpoint(2)}, {1000});
    {
        LOCK(pool.m_pool_mutex);
        // The maker's values are fee 3000, time 77 and height 9, which reappear in the JSON below.
        // The parent goes in before the child so that the child's ancestors are already in the
        // pool.
        pool.AddEntryWithAncestors(mempool_test::EntryMaker{3000, 77, 9}(parent));
        pool.AddEntryWithAncestors(mempool_test::EntryMaker().Fee(1000)(child));
        pool.AddEntryWithAncestors(mempool_test::EntryMaker()(plain));
    }
    pool.AddUnbroadcastTx(plain->GetHash());

    const UniValue verbose = MempoolContentsJson(pool, true, false);
    // Stops the test here if an entry is missing, since the lookups that follow need all three.
    ASSERT_EQ(verbose.size(), 3u);
    const UniValue& p = find_value(verbose, parent->GetHash().ToHexText());
    EXPECT_EQ(p.getKeys(), (Keys{"fees", "vsize", "weight", "mwebweight", "fee", "modifiedfee", "time", "height",
                                 "descendantcount", "descendantsize", "descendantmwebweight", "descendantfees",
                                 "ancestorcount", "ancestorsize", "ancestormwebweight", "ancestorfees", "wtxid", "mweb",
                                 "depends", "spentby", "bip125-replaceable", "unbroadcast"}));
    // The descendant total includes the entry itself: 3000 + 1000 = 4000. The ancestor total is
    // just the parent's own 3000.
    EXPECT_EQ(find_value(p, "fees").write(), R"({"base":0.00003000,"modified":0.00003000,"ancestor":0.00003000,"descendant":0.00004000})");
    EXPECT_EQ(find_value(p, "descendantfees").get_int64(), 4000); // an integer of tovranis
    EXPECT_EQ(find_value(p, "time").get_int64(), 77);
    EXPECT_EQ(find_value(p, "height").get_int(), 9);
    EXPECT_EQ(find_value(p, "descendantcount").get_int(), 2);
    const UniValue& mweb = find_value(p, "mweb");
    EXPECT_EQ(mweb.getKeys(), (Keys{"weight", "fee", "lock_height", "pegins", "pegouts", "inputs", "outputs"}));
    EXPECT_EQ(find_value(mweb, "weight").getKeys(), (Keys{"base", "ancestor", "descendant"}));
    EXPECT_EQ(find_value(mweb, "fee").getValStr(), "0.00000300");
    EXPECT_EQ(find_value(mweb, "lock_height").get_int(), 0);
    // The peg-out amount is a plain integer, unlike the decimal MWEB fee above, and 51 is the hex
    // opcode of OP_TRUE.
    EXPECT_EQ(find_value(mweb, "pegouts").write(), R"([{"amount":700,"scriptpubkey":"51"}])");
    EXPECT_EQ(find_value(mweb, "outputs").write(), "[\"" + created.GetOutputID().ToHex() + "\"]");
    EXPECT_EQ(find_value(p, "depends").write(), "[]");
    EXPECT_EQ(find_value(p, "spentby").write(), "[\"" + child->GetHash().ToHexText() + "\"]");
    EXPECT_TRUE(find_value(p, "bip125-replaceable").get_bool());

    // The parent is listed once, though spent three ways; replaceable through it.
    const UniValue& c = find_value(verbose, child->GetHash().ToHexText());
    EXPECT_EQ(find_value(c, "depends").write(), "[\"" + parent->GetHash().ToHexText() + "\"]");
    EXPECT_EQ(find_value(find_value(c, "mweb"), "inputs").write(), "[\"" + created.GetOutputID().ToHex() + "\"]");
    // The count includes the child itself, so one parent gives 2.
    EXPECT_EQ(find_value(c, "ancestorcount").get_int(), 2);
    EXPECT_TRUE(find_value(c, "bip125-replaceable").get_bool());

    const UniValue& q = find_value(verbose, plain->GetHash().ToHexText());
    // A transaction without MWEB data has no "mweb" key; find_value returns a null value for a
    // missing key.
    EXPECT_TRUE(find_value(q, "mweb").isNull());
    EXPECT_FALSE(find_value(q, "bip125-replaceable").get_bool());
    EXPECT_TRUE(find_value(q, "unbroadcast").get_bool());
    EXPECT_FALSE(find_value(p, "unbroadcast").get_bool());

    // The txid list keeps the pool's order (fewer ancestors first) and pairs with the sequence number.
    const UniValue ids = MempoolContentsJson(pool, false, true);
    std::vector<uint256> order;
    uint64_t sequence;
    {
        // The order and the sequence number are read under one lock so that they describe the same
        // pool state.
        LOCK(pool.m_pool_mutex);
        pool.ListTxids(order);
        sequence = pool.GetSequence();
    }
    ASSERT_EQ(find_value(ids, "txids").size(), 3u);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(find_value(ids, "txids")[i].get_str(), order[i].ToHexText());
    // The child is the only entry with an in-pool ancestor, so it comes last whatever the order of
    // the other two.
    EXPECT_EQ(find_value(ids, "txids")[2].get_str(), child->GetHash().ToHexText());
    EXPECT_EQ(find_value(ids, "mempool_sequence").get_int64(), int64_t(sequence));
}

} // namespace
