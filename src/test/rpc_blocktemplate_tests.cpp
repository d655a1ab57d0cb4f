// getblocktemplate: long-poll identifiers, the transaction entries, the
// version-bits rules, and the command on a regtest chain (node checks, rule
// errors, key order, the template cache, MWEB blocks, long polls and
// proposals).
#include <rpc/mining.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <core_io.h>
#include <miner.h>
#include <net.h>
#include <node/context.h>
#include <policy/policy.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/connman.h>
#include <test/util/json.h>
#include <test/util/mempool.h>
#include <test/util/net_events.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>
#include <validation_mempool.h>
#include <version.h>
#include <versionbits.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Order and duplicates survive the copy, so a comparison with the result also checks the sequence.
// An element that is not a string makes get_str throw, which fails the calling test.
std::vector<std::string> Strings(const UniValue& array)
{
    std::vector<std::string> out;
    for (const UniValue& v : array.getValues()) out.push_back(v.get_str());
    return out;
}

TEST(RpcMiningLongPollId, ParseTable)
{
    // The leading zeros matter: ToHexText has to print all 64 digits, because the parser takes the
    // hash from a fixed width and reads whatever follows as the counter.
    const uint256 hash = uint256S("00000000000000000000000000000000000000000000000000000000000abc12");
    const std::string hex = hash.ToHexText();
    ASSERT_EQ(hex.size(), 64u);
    const struct {
        std::string id;
        uint32_t counter;
    } cases[] = {
        {hex + "17", 17},
        {hex + "4294967295", 4294967295u},
        {hex, 0},                           // no counter part
        {hex + "-1", 0xffffffffu},          // a sign is read; the value is cut to 32 bits
        {hex + "4294967297", 1},            // 2^32 + 1 keeps its low bits
        {hex + "abc", 0},                   // no digits
        {hex + " 12x", 12},                 // leading space skipped, reading stops at 'x'
    };
    // All rows share one hash, so only the counter text can change the outcome. For example
    // 4294967297 is 2^32 + 1 and comes back as 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto [watched, counter] = ParseLongPollId(c.id);
        EXPECT_EQ(watched, hash);
        EXPECT_EQ(counter, c.counter);
    }

    // One digit short gives 63 characters, the nearest length that must be refused. The message
    // quotes the whole identifier.
    const std::string short_id = hex.substr(1);
    EXPECT_EQ(RpcErrorOf([&] { ParseLongPollId(short_id); }),
              std::make_pair(-8, "longpollid must be of length 64 (not 63, for '" + short_id + "')"));
    // The 'g' takes the place of the first digit and the 5 is a counter, 65 characters in all. The
    // message is expected to quote just the first 64, so the counter is left out of it.
    const std::string not_hex = "g" + hex.substr(1) + "5";
    EXPECT_EQ(RpcErrorOf([&] { ParseLongPollId(not_hex); }),
              std::make_pair(-8, "longpollid must be hexadecimal string (not '" + not_hex.substr(0, 64) + "')"));
}

/** A template of: coinbase, a parent with two outputs, a child spending both, and a spend of a later transaction. */
CBlockTemplate DependsTemplate()
{
    CBlockTemplate tmpl;
    CMutableTransaction coinbase;
    // A single input with a null outpoint is what makes this a coinbase. It has to sit at index 0
    // of the block, since the entries are built from the transactions after it.
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_TRUE);
    coinbase.vout.emplace_back(50, CScript() << OP_TRUE);
    const CTransactionRef cb = MakeTransactionRef(std::move(coinbase));
    const CTransactionRef outside = mempool_test::MakeTx({mempool_test::ChainOutpoint(1)}, {1000, 2000});
    const CTransactionRef parent = mempool_test::MakeTx({mempool_test::ChainOutpoint(2)}, {3000, 4000});
    // The parent's outputs are spent as 1 and then 0 with an unrelated input between them, so the
    // parent has to be named twice and the unrelated input not at all.
    const CTransactionRef child = mempool_test::MakeTx({COutPoint(parent->GetHash(), 1), mempool_test::ChainOutpoint(3),
                                                        COutPoint(parent->GetHash(), 0)},
                                                       {6000});
    // Spends an output of the transaction after it: not a dependency.
    const CTransactionRef late = mempool_test::MakeTx({mempool_test::ChainOutpoint(4)}, {100});
    // The first input refers to index 5, which comes after this transaction at index 4, and the
    // second to the child at index 3. Only 3 may be listed.
    const CTransactionRef early = mempool_test::MakeTx({COutPoint(late->GetHash(), 0), COutPoint(child->GetHash(), 0)}, {50});
    // Fees and sigop costs below are parallel to this list, coinbase included, so an insertion
    // here needs one in both of them and shifts the expected depends numbers.
    tmpl.block.vtx = {cb, outside, parent, child, early, late};
    tmpl.txFees = {-600, 100, 200, 300, 50, 0};
    // Each cost is a multiple of 4, because the pre-segwit form divides by 4 and checks that
    // nothing is left over.
    tmpl.txSigOpCosts = {4, 8, 16, 4, 0, 12};
    return tmpl;
}

// Checks the entries against the hand-built template alone; no chain or mempool takes part.
TEST(RpcMiningTemplateTransactions, DependsFeesSigopsWeight)
{
    const CBlockTemplate tmpl = DependsTemplate();
    const UniValue txs = BlockTemplateTransactions(tmpl, /*pre_segwit=*/false);
    // The coinbase gets no entry, so entry i describes block transaction i + 1. The lookups in the
    // loop rely on that shift.
    ASSERT_EQ(txs.size(), tmpl.block.vtx.size() - 1);
    // The numbers are positions in the block with the coinbase as 0, so they can be read as
    // 1-based positions in the returned array. The child spends the parent at position 2 twice,
    // giving {2, 2}; the next one spends the child, giving {3}.
    const std::vector<std::vector<int>> depends{{}, {}, {2, 2}, {3}, {}};
    for (size_t i = 0; i < txs.size(); ++i) {
        SCOPED_TRACE(i);
        const CTransaction& tx = *tmpl.block.vtx[i + 1];
        const UniValue& entry = txs[i];
        // The vector comparison fixes the order of the keys too, not only their presence.
        EXPECT_EQ(entry.getKeys(), (std::vector<std::string>{"data", "txid", "hash", "depends", "fee", "sigops", "weight"}));
        EXPECT_EQ(entry["data"].get_str(), TransactionToHex(tx));
        EXPECT_EQ(entry["txid"].get_str(), tx.GetHash().ToHexText());
        EXPECT_EQ(entry["hash"].get_str(), tx.GetWitnessTxid().ToHexText());
        std::vector<int> got;
        for (const UniValue& d : entry["depends"].getValues()) got.push_back(d.get_int());
        EXPECT_EQ(got, depends[i]);
        EXPECT_EQ(entry["fee"].get_int64(), tmpl.txFees[i + 1]);
        EXPECT_EQ(entry["sigops"].get_int64(), tmpl.txSigOpCosts[i + 1]);
        EXPECT_EQ(entry["weight"].get_int64(), TransactionWeight(tx));
    }

    // Before segwit the costs are legacy counts times 4 and are handed out divided.
    const UniValue legacy = BlockTemplateTransactions(tmpl, /*pre_segwit=*/true);
    // With the costs 8, 16, 4, 0 and 12 the entries show 2, 4, 1, 0 and 3.
    for (size_t i = 0; i < legacy.size(); ++i) EXPECT_EQ(legacy[i]["sigops"].get_int64(), tmpl.txSigOpCosts[i + 1] / 4);

    CBlockTemplate odd = DependsTemplate();
    // Index 3 is the child, which is entry 2. A cost of 5 is reported as it is after segwit, but 5
    // % 4 leaves 1, which the pre-segwit form refuses.
    odd.txSigOpCosts[3] = 5;
    EXPECT_EQ(BlockTemplateTransactions(odd, false)[2]["sigops"].get_int(), 5);
    try {
        // The failed check arrives as an exception, so the line after this call is reached only if
        // the check did not fire.
        BlockTemplateTransactions(odd, true);
        ADD_FAILURE() << "no internal check";
    } catch (const NonFatalCheckError& e) {
        EXPECT_NE(std::string(e.what()).find("nTxSigOps % WITNESS_SCALE_FACTOR == 0"), std::string::npos) << e.what();
    }
}

TEST(RpcMiningTemplateVersionBits, RulesFromDeploymentStates)
{
    // The guard has to exist before Params() is read below, so that the deployment bits are those
    // of regtest.
    ChainParamsGuard chain{"regtest"};
    const Consensus::Params& params = Params().GetConsensus();
    // Two views of each deployment are needed: the mask is compared with the block version, while
    // vbavailable reports the bare bit number. The cast matches the signed type of the version.
    const int32_t bit0 = static_cast<int32_t>(DeploymentVersionMask(params, Consensus::DEPLOYMENT_TESTDUMMY));
    const int32_t bit1 = static_cast<int32_t>(DeploymentVersionMask(params, Consensus::DEPLOYMENT_TAPROOT));
    const int32_t bit2 = static_cast<int32_t>(DeploymentVersionMask(params, Consensus::DEPLOYMENT_MWEB));
    const int nbit0 = params.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nBit;
    const int nbit1 = params.deployments[Consensus::DEPLOYMENT_TAPROOT].nBit;
    const int nbit2 = params.deployments[Consensus::DEPLOYMENT_MWEB].nBit;
    // testdummy forced, taproot and mweb not: their names carry "!" unless the node forces them.
    const VBDeploymentInfo info[Consensus::MAX_VERSION_BITS_DEPLOYMENTS] = {{"testdummy", true}, {"taproot", false}, {"mweb", false}};

    using S = ThresholdState;
    // The states array is indexed by deployment position, in the order testdummy, taproot, mweb
    // used by the info table. The client set holds bare names, without the "!" that the reply may
    // put in front.
    const struct {
        std::string name;
        S states[3];
        std::set<std::string> client;
        bool pre_segwit;
        int32_t version_in;
        std::vector<std::string> rules;
        std::string vbavailable;
        int32_t version_out;
    } cases[] = {
        {"nothing pending", {S::DEFINED, S::FAILED, S::DEFINED}, {}, false, VERSIONBITS_TOP_BITS, {"csv", "!segwit"}, "{}", VERSIONBITS_TOP_BITS},
        {"pre-segwit", {S::DEFINED, S::DEFINED, S::DEFINED}, {}, true, VERSIONBITS_TOP_BITS, {"csv"}, "{}", VERSIONBITS_TOP_BITS},
        {"started: unsupported bit cleared, forced kept",
         {S::STARTED, S::STARTED, S::DEFINED}, {}, false, VERSIONBITS_TOP_BITS | bit0 | bit1, {"csv", "!segwit"},
         strprintf(R"({"testdummy":%d,"!taproot":%d})", nbit0, nbit1), VERSIONBITS_TOP_BITS | bit0},
        {"started: client rule keeps the bit", {S::DEFINED, S::STARTED, S::DEFINED}, {"taproot"}, false,
         VERSIONBITS_TOP_BITS | bit1, {"csv", "!segwit"}, strprintf(R"({"!taproot":%d})", nbit1), VERSIONBITS_TOP_BITS | bit1},
        {"locked in: bit set when supported", {S::LOCKED_IN, S::DEFINED, S::LOCKED_IN}, {"mweb"}, false, VERSIONBITS_TOP_BITS,
         {"csv", "!segwit"}, strprintf(R"({"testdummy":%d,"!mweb":%d})", nbit0, nbit2), VERSIONBITS_TOP_BITS | bit0 | bit2},
        {"locked in, unsupported: set then cleared", {S::DEFINED, S::LOCKED_IN, S::DEFINED}, {}, false, VERSIONBITS_TOP_BITS,
         {"csv", "!segwit"}, strprintf(R"({"!taproot":%d})", nbit1), VERSIONBITS_TOP_BITS},
        {"active", {S::ACTIVE, S::ACTIVE, S::ACTIVE}, {"taproot", "mweb"}, false, VERSIONBITS_TOP_BITS,
         {"csv", "!segwit", "testdummy", "!taproot", "!mweb"}, "{}", VERSIONBITS_TOP_BITS},
    };
    // Trace of the first "started" row: the version comes in with bits 0 and 1. Testdummy is
    // forced, so bit 0 stays; taproot is neither forced nor named by the client, so bit 1 is
    // cleared. Both are still listed in vbavailable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t version = c.version_in;
        UniValue rules, vbavailable;
        // A lambda supplies the states, so every combination can be tried without mining a chain
        // into it. The version is read and changed in place, which is why each row starts from its
        // own copy.
        BlockTemplateVersionBits([&](Consensus::DeploymentPos pos) { return c.states[pos]; }, params, c.client, c.pre_segwit, info,
                                 version, rules, vbavailable);
        EXPECT_EQ(Strings(rules), c.rules);
        // Comparing the written text also checks key order, and that an empty result is the object
        // {} and not null, which is how the variable starts out.
        EXPECT_EQ(vbavailable.write(), c.vbavailable);
        EXPECT_EQ(version, c.version_out);
    }

    int32_t version = VERSIONBITS_TOP_BITS;
    UniValue rules, vbavailable;
    // Only taproot is active, and the client names a different rule. An active rule that is not
    // forced is an error for a client that does not name it, unlike a started one, which merely
    // loses its bit.
    const auto active = [](Consensus::DeploymentPos pos) { return pos == Consensus::DEPLOYMENT_TAPROOT ? S::ACTIVE : S::DEFINED; };
    EXPECT_EQ(RpcErrorOf([&] { BlockTemplateVersionBits(active, params, {"mweb"}, false, info, version, rules, vbavailable); }),
              std::make_pair(-8, std::string("Support for 'taproot' rule requires explicit client support")));
    // The node's own table forces every deployment: bare names and no error.
    BlockTemplateVersionBits(active, params, {}, false, VersionBitsDeploymentInfo, version, rules, vbavailable);
    EXPECT_EQ(Strings(rules), (std::vector<std::string>{"csv", "!segwit", "taproot"}));
}

// Both names are required: a list with just one of them is refused. Call uses this as its default
// request.
const char* const RULES = R"([{"rules": ["mweb", "segwit"]}])";

/** A regtest chain whose node context has a mempool (kept by the chainstate) and a connection manager with one peer. */
class RpcMiningTemplate : public ::testing::Test
{
protected:
    RpcMiningTemplate()
    {
        // Warmup belongs to the process and ends once, while this constructor runs for each test,
        // so the state has to be looked at first.
        if (RpcWarmupStatus()) SetRPCWarmupFinished();
        // The template cache outlives a fixture. Clearing it here and in the destructor keeps a
        // test from being answered with a template of another chain and mempool.
        ResetBlockTemplateCache();
        m_node.mempool = std::make_unique<CTxMemPool>();
        m_node.chainman = &g_chainman;
        // The chainstate gets a plain pointer; m_node stays the owner of the mempool.
        m_harness.Chainstate().m_tx_pool = m_node.mempool.get();
        m_node.connman = std::make_unique<CConnman>(1, 2);
        CConnman::Options options;
        options.pMessageHandler = &m_events;
        ConnmanInspector inspector(*m_node.connman);
        inspector.ApplyOptions(options);
        // One peer is enough to pass the connection check. Without it calls in template mode would
        // end with "not connected" before reaching the rules.
        inspector.AddNode(new CNode(0, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "",
                                    ConnectionType::INBOUND, false));
        RegisterMiningCommands(m_table);
    }
    ~RpcMiningTemplate() override
    {
        // The members are destroyed after this body, in reverse order of declaration, so m_node
        // and its mempool go before m_harness. Without this line the chainstate would be left
        // pointing at a freed mempool.
        m_harness.Chainstate().m_tx_pool = nullptr;
        ResetBlockTemplateCache();
    }

    /** compact marks the reply as only written, as the HTTP server does. */
    UniValue Call(const std::string& params = RULES, bool compact = false)
    {
        // The request carries m_context, through which the command reaches m_node. Replacing a
        // member of m_node between calls therefore takes effect on the next call.
        JSONRPCRequest request(m_context);
        request.m_method = "getblocktemplate";
        request.m_params = JsonValue(params);
        request.m_compact_reply = compact;
        // Dispatching through the table runs the registered command. Errors leave here as
        // exceptions, which tests turn into a code and message with RpcErrorOf.
        return m_table.dispatch(request);
    }

    /** Ends the initial download latch of the harness's chainstate. */
    void LeaveInitialDownload() { m_harness.Chainstate().m_initial_download_done = true; }

    // Takes the chain lock for itself and reads the tip anew each time, so the value moves on
    // after Mine; a test that needs the earlier hash must keep it.
    std::string TipHex() const { return WITH_LOCK(g_chain_mutex, return ChainActive().Tip()->GetBlockHash().ToHexText()); }

    regtest::RegtestHarness m_harness;
    ValidationEventsThread m_events_thread;
    // Declared before m_node because the connection manager there holds a pointer to it and must
    // be destroyed first.
    RecordingNetEvents m_events;
    NodeContext m_node;
    // Refers to m_node, so it has to stay below it in the declaration order.
    util::Ref m_context{m_node};
    CRPCCommandTable m_table;
};

TEST_F(RpcMiningTemplate, NodeChecksComeBeforeRules)
{
    m_harness.Mine(2);
    // In initial download (the harness's blocks are old).
    EXPECT_EQ(RpcErrorOf([&] { Call(); }), std::make_pair(-10, std::string("Vorn Core is in initial sync and waiting for blocks...")));
    LeaveInitialDownload();

    const std::string rules_error =
        R"(getblocktemplate must be called with the segwit & mweb rule sets (call with {"rules": ["mweb", "segwit"]}))";
    // The initial download is over by now, so each row gets as far as the parameters. A missing
    // rules key, a null parameter and rules given as one string all count as no rules; a wrong
    // type inside the list, or for the parameter itself, is a type error with code -1.
    const struct {
        std::string params;
        int code;
        std::string message;
    } cases[] = {
        {"[]", -8, rules_error},
        {"[null]", -8, rules_error},
        {"[{}]", -8, rules_error},
        {R"([{"rules": ["segwit"]}])", -8, rules_error},
        {R"([{"rules": "segwit,mweb"}])", -8, rules_error},
        {R"([{"rules": ["segwit", "mweb"], "mode": "bogus"}])", -8, "Invalid mode"},
        {R"([{"rules": ["segwit", "mweb"], "mode": 1}])", -8, "Invalid mode"},
        {R"([{"rules": ["segwit", 1, "mweb"]}])", -1, "JSON value is not a string as expected"},
        {R"(["segwit"])", -1, "JSON value is not an object as expected"},
        {R"([{"rules": ["segwit", "mweb"], "longpollid": "abc"}])", -8, "longpollid must be of length 64 (not 3, for 'abc')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(RpcErrorOf([&] { Call(c.params); }), std::make_pair(c.code, c.message));
    }
    // An unknown rule, a repeated one and extra capabilities do no harm. The height is 3 because
    // the template is for the block after tip 2.
    EXPECT_EQ(Call(R"([{"rules": ["x", "segwit", "mweb", "segwit"], "capabilities": ["proposal"]}])")["height"].get_int(), 3);

    // Without a connection the node says so before it looks at the rules.
    m_node.connman = std::make_unique<CConnman>(1, 2);
    // The empty parameter list would earn the rules error if the rules were looked at first, so
    // getting -9 for both requests shows the order of the checks.
    for (const char* params : {"[]", RULES}) {
        EXPECT_EQ(RpcErrorOf([&] { Call(params); }), std::make_pair(-9, std::string("Vorn Core is not connected!")));
    }
    // Having no connection manager at all is a separate error from having one without peers.
    m_node.connman.reset();
    EXPECT_EQ(RpcErrorOf([&] { Call(); }), std::make_pair(-31, std::string("Error: Peer-to-peer functionality missing or disabled")));
}

TEST_F(RpcMiningTemplate, KeysLimitsAndCache)
{
    m_harness.Mine(3);
    LeaveInitialDownload();
    // The clock stands still, 100 seconds past the tip's time, so that the age of the template
    // moves only when the test moves it and curtime equals the clock.
    MockTimeGuard mock(m_harness.Tip()->GetBlockTime() + 100);
    const int64_t t0 = GetTime();

    const UniValue t = Call();
    const std::vector<std::string> keys{"capabilities", "version", "rules", "vbavailable", "vbrequired", "previousblockhash",
                                        "transactions", "coinbaseaux", "coinbasevalue", "longpollid", "target", "mintime",
                                        "mutable", "noncerange", "sigoplimit", "sizelimit", "weightlimit", "curtime", "bits",
                                        "height", "default_witness_commitment"};
    EXPECT_EQ(t.getKeys(), keys);
    EXPECT_EQ(Strings(t["capabilities"]), std::vector<std::string>{"proposal"});
    EXPECT_EQ(Strings(t["rules"]), (std::vector<std::string>{"csv", "!segwit", "taproot"}));
    EXPECT_EQ(t["previousblockhash"].get_str(), TipHex());
    EXPECT_EQ(t["height"].get_int(), 4);
    EXPECT_EQ(t["transactions"].size(), 0u);
    // No transactions means no fees, so this is the block subsidy alone.
    EXPECT_EQ(t["coinbasevalue"].get_int64(), 100 * COIN);
    // A block's time must be greater than the median time past, hence the added 1.
    EXPECT_EQ(t["mintime"].get_int64(), m_harness.Tip()->GetMedianTimePast() + 1);
    EXPECT_EQ(t["curtime"].get_int64(), t0);
    EXPECT_EQ(t["bits"].get_str(), "207fffff");
    // This is the expansion of the compact form 207fffff: 0x20 says the number is 32 bytes long,
    // and 7fffff are its top three bytes.
    EXPECT_EQ(t["target"].get_str(), "7fffff0000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(Strings(t["mutable"]), (std::vector<std::string>{"time", "transactions", "prevblock"}));
    EXPECT_EQ(t["noncerange"].get_str(), "00000000ffffffff");
    EXPECT_EQ(t["sigoplimit"].get_int(), 80000);
    EXPECT_EQ(t["sizelimit"].get_int(), 4000000);
    EXPECT_EQ(t["weightlimit"].get_int(), 4000000);
    EXPECT_EQ(t["vbrequired"].get_int(), 0);
    const uint32_t counter = m_node.mempool->TransactionsUpdated();
    // The tip hash followed by the decimal counter, the same form that ParseLongPollId takes
    // apart.
    EXPECT_EQ(t["longpollid"].get_str(), TipHex() + std::to_string(counter));

    // A mempool change is picked up only once the template is more than 5 seconds old.
    m_node.mempool->BumpTransactionsUpdated(1);
    SetMockTime(t0 + 3);
    const UniValue same = Call();
    EXPECT_EQ(same["longpollid"].get_str(), t["longpollid"].get_str());
    EXPECT_EQ(same["curtime"].get_int64(), t0 + 3);
    // An age of exactly 5 seconds still keeps the template; 6 is the first whole second that
    // replaces it.
    SetMockTime(t0 + 5);
    EXPECT_EQ(Call()["longpollid"].get_str(), t["longpollid"].get_str());
    SetMockTime(t0 + 6);
    EXPECT_EQ(Call()["longpollid"].get_str(), TipHex() + std::to_string(counter + 1));

    // A new tip always gives a new template.
    m_harness.Mine(1);
    const UniValue next = Call();
    EXPECT_EQ(next["previousblockhash"].get_str(), TipHex());
    EXPECT_EQ(next["height"].get_int(), 5);
    EXPECT_EQ(next["longpollid"].get_str(), TipHex() + std::to_string(m_node.mempool->TransactionsUpdated()));

    // Before segwit: a quarter of the limits and no segwit rule.
    ConsensusParamsGuard consensus;
    ConsensusParamsGuard::Mutable().nSegwitHeight = 100;
    // Moves the tip to height 5, which drops the template built under the segwit rules. The next
    // block is 6, below the new activation height of 100, so the limits are 80000 / 4 and 4000000
    // / 4.
    m_harness.Mine(1);
    const UniValue legacy = Call();
    EXPECT_EQ(legacy["sigoplimit"].get_int(), 20000);
    EXPECT_EQ(legacy["sizelimit"].get_int(), 1000000);
    EXPECT_FALSE(legacy.exists("weightlimit"));
    EXPECT_EQ(Strings(legacy["rules"]), (std::vector<std::string>{"csv", "taproot"}));
}

// Repeated calls get the kept reply; a new transaction (once the template is old enough), a new
// second, other client rules and a new tip each give a reply that shows the change.
TEST_F(RpcMiningTemplate, KeptReplyFollowsEveryChange)
{
    m_harness.Mine(3);
    LeaveInitialDownload();
    MockTimeGuard mock(m_harness.Tip()->GetBlockTime() + 100);
    const int64_t t0 = GetTime();

    const UniValue first = Call();
    EXPECT_EQ(Call().write(), first.write());
    EXPECT_EQ(first["transactions"].size(), 0u);

    const pool_spends::Funded coin = pool_spends::Fund(m_harness, 1000000);
    // The 5000 is the fee: it shows up further down as the rise in coinbasevalue.
    const CTransactionRef tx = pool_spends::PayKey(m_harness, {coin}, 5000);
    {
        // The lock is held for the mempool call only and is released before the next Call.
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(m_harness.Chainstate(), *m_node.mempool, state, tx, nullptr, false)) << state.ToString();
    }
    // Within the same second and before the template's refresh time nothing the reply shows has changed.
    EXPECT_EQ(Call().write(), first.write());

    // A later second: only the time moves.
    SetMockTime(t0 + 1);
    UniValue later = Call();
    EXPECT_EQ(later["curtime"].get_int64(), t0 + 1);
    // pushKV on an existing key replaces its value in place. With the old time put back, the whole
    // text can be compared, which proves that no other field changed.
    later.pushKV("curtime", t0);
    EXPECT_EQ(later.write(), first.write());

    // Past the refresh time the transaction is in, with its fee.
    SetMockTime(t0 + 6);
    const UniValue with_tx = Call();
    ASSERT_EQ(with_tx["transactions"].size(), 1u);
    EXPECT_EQ(with_tx["transactions"][0]["txid"].get_str(), tx->GetHash().ToHexText());
    EXPECT_EQ(with_tx["coinbasevalue"].get_int64(), first["coinbasevalue"].get_int64() + 5000);
    EXPECT_NE(with_tx["longpollid"].get_str(), first["longpollid"].get_str());
    EXPECT_EQ(Call().write(), with_tx.write());

    // Other client rules are answered for themselves, and an unsupported rule still fails.
    EXPECT_EQ(Call(R"([{"rules": ["mweb", "segwit", "taproot"]}])").write(), with_tx.write());
    // A kept reply must not let a request skip the rules check, and the call after this one shows
    // that the refusal leaves the kept reply intact.
    EXPECT_EQ(RpcErrorOf([&] { Call(R"([{"rules": ["mweb"]}])"); }).first, -8);
    EXPECT_EQ(Call().write(), with_tx.write());

    // A new tip gives a new template in the same second.
    m_harness.Mine(1);
    const UniValue next = Call();
    EXPECT_EQ(next["previousblockhash"].get_str(), TipHex());
    EXPECT_EQ(next["height"].get_int(), 5);
    EXPECT_EQ(next["curtime"].get_int64(), t0 + 6);
}

// A caller that only writes the reply gets the kept reply as text: the same bytes as the tree, in a
// JSON-RPC reply too, and never a text left over from an earlier reply.
TEST_F(RpcMiningTemplate, WrittenReplyMatchesTheTree)
{
    m_harness.Mine(3);
    LeaveInitialDownload();
    MockTimeGuard mock(m_harness.Tip()->GetBlockTime() + 100);
    const int64_t t0 = GetTime();
    const pool_spends::Funded coin = pool_spends::Fund(m_harness, 1000000);
    // The transaction enters the pool before the first call, so the first template already holds
    // it and there is no refresh time to wait for.
    const CTransactionRef tx = pool_spends::PayKey(m_harness, {coin}, 5000);
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(m_harness.Chainstate(), *m_node.mempool, state, tx, nullptr, false)) << state.ToString();
    }
    // Wraps a result with a null error and the id 1, to check that kept text also fits inside a
    // larger reply.
    const auto reply_text = [](const UniValue& result) { return JsonRpcReplyObject(result, NullUniValue, 1).write(); };

    // Kept from a reading caller, written on the first compact call.
    const UniValue tree = Call();
    ASSERT_EQ(tree["transactions"].size(), 1u);
    // Two rounds cover both the call that first writes the text and the one that finds it already
    // written.
    for (int i = 0; i < 2; ++i) {
        const UniValue written = Call(RULES, /*compact=*/true);
        EXPECT_EQ(written.write(), tree.write());
        EXPECT_EQ(reply_text(written), reply_text(tree));
    }

    // Kept from a compact caller: later readers still get the tree.
    SetMockTime(t0 + 1);
    // The new second calls for a new reply, and this time a compact caller is the first to ask.
    // Its fields can still be read by key, as the next line does.
    const UniValue later = Call(RULES, /*compact=*/true);
    EXPECT_EQ(later["curtime"].get_int64(), t0 + 1);
    EXPECT_EQ(Call(RULES, /*compact=*/true).write(), later.write());
    const UniValue read_again = Call();
    // Equal text alone would not tell an object from ready-made text, so the type is checked as
    // well.
    ASSERT_TRUE(read_again.isObject());
    EXPECT_EQ(read_again.write(), later.write());

    // Other rules, then a new tip: the text follows each new reply.
    const UniValue taproot = Call(R"([{"rules": ["mweb", "segwit", "taproot"]}])", /*compact=*/true);
    EXPECT_EQ(Call(R"([{"rules": ["mweb", "segwit", "taproot"]}])", /*compact=*/true).write(), taproot.write());
    m_harness.Mine(1);
    const UniValue next = Call(RULES, /*compact=*/true);
    EXPECT_EQ(next["previousblockhash"].get_str(), TipHex());
    EXPECT_EQ(Call(RULES, /*compact=*/true).write(), next.write());
    EXPECT_NE(next.write(), later.write());
}

TEST_F(RpcMiningTemplate, MwebBlockAndHogExLastAfterActivation)
{
    // Leaves the tip two below activation, so the template is for the last block without an
    // extension block.
    m_harness.MineTo(regtest::MWEB_ACTIVATION_HEIGHT - 2);
    LeaveInitialDownload();
    const UniValue before = Call();
    EXPECT_EQ(before["height"].get_int(), regtest::MWEB_ACTIVATION_HEIGHT - 1);
    EXPECT_FALSE(before.exists("mweb"));
    EXPECT_EQ(before["transactions"].size(), 0u);
    EXPECT_EQ(Strings(before["rules"]), (std::vector<std::string>{"csv", "!segwit", "taproot"}));
    EXPECT_TRUE(before["vbavailable"].exists("mweb")); // locked in

    // The tip is now one below activation, and the template would be for the activation block
    // itself.
    m_harness.Mine(1);
    // The first MWEB block's HogEx needs a peg-in to spend: with none waiting there is no template.
    const std::string refusal = RpcErrorOf([&] { Call(); }).second;
    EXPECT_NE(refusal.find("bad-txns-vin-empty"), std::string::npos) << refusal;
    m_harness.MineBlock(); // the harness pegs in at the first MWEB block
    const UniValue after = Call();
    EXPECT_EQ(after["height"].get_int(), regtest::MWEB_ACTIVATION_HEIGHT + 1);
    EXPECT_EQ(after.getKeys().back(), "mweb");
    // Testdummy has become active as well by this height. Mweb has moved from vbavailable into the
    // rules, without a "!" because the node forces it.
    EXPECT_EQ(Strings(after["rules"]), (std::vector<std::string>{"csv", "!segwit", "testdummy", "taproot", "mweb"}));
    EXPECT_FALSE(after["vbavailable"].exists("mweb"));
    const UniValue& txs = after["transactions"];
    // The mempool is empty, so the single entry is the HogEx; reading the last entry matches its
    // place at the end of the block.
    ASSERT_EQ(txs.size(), 1u);
    CMutableTransaction hogex;
    ASSERT_TRUE(ParseHexTransaction(hogex, txs[txs.size() - 1]["data"].get_str()));
    EXPECT_TRUE(CTransaction(hogex).IsHogExTransaction());

    // "mweb" is the network serialization of an extension block; it reads back to the same bytes.
    const std::vector<unsigned char> bytes = DecodeHexString(after["mweb"].get_str());
    CDataStream stream(bytes, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    const mw::Block::CPtr mweb_block = mw::ReadMwebBlock(stream);
    // Nothing may be left over, otherwise the field would hold more than one extension block.
    EXPECT_TRUE(stream.empty());
    std::vector<unsigned char> again;
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, again, 0, *mweb_block);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(mweb_block->GetHeight(), regtest::MWEB_ACTIVATION_HEIGHT + 1);
}

TEST_F(RpcMiningTemplate, LongPollWaitsForTheTipAndEndsWithRpc)
{
    m_harness.Mine(2);
    LeaveInitialDownload();
    // The wait goes on only while RPC is running, so it has to be switched on before a call can
    // block.
    EnableRpcServer();
    const std::string id = Call()["longpollid"].get_str();
    const std::string with_id = R"([{"rules": ["mweb", "segwit"], "longpollid": ")" + id + "\"}]";

    // An identifier of another tip answers at once.
    const std::string old_id = WITH_LOCK(g_chain_mutex, return ChainActive()[1]->GetBlockHash().ToHexText()) + "0";
    EXPECT_EQ(Call(R"([{"rules": ["mweb", "segwit"], "longpollid": ")" + old_id + "\"}]")["height"].get_int(), 3);

    // The current identifier waits until a block arrives, and answers on the new tip.
    UniValue answer;
    // The call blocks, so it runs on a thread of its own. RpcErrorOf turns an exception into a
    // value, and answer may be read only after get() has returned.
    auto waiting = std::async(std::launch::async, [&] { return RpcErrorOf([&] { answer = Call(with_id); }); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Connecting a block needs the chain lock, so the waiting call must not hold it while it
    // sleeps.
    m_harness.Mine(1);
    ASSERT_EQ(waiting.get(), std::make_pair(0, std::string("no error")));
    EXPECT_EQ(answer["height"].get_int(), 4);
    EXPECT_EQ(answer["previousblockhash"].get_str(), TipHex());

    // A non-text identifier waits on the current tip; stopping RPC ends the wait.
    UniValue unused;
    auto numeric = std::async(std::launch::async, [&] {
        return RpcErrorOf([&] { unused = Call(R"([{"rules": ["mweb", "segwit"], "longpollid": 7}])"); });
    });
    EXPECT_EQ(numeric.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Interrupting changes the state the waiter looks at but the waiter may be asleep, so it is
    // woken by hand. Taking the mutex first keeps the notification from falling between its check
    // and its sleep.
    InterruptRpcServer();
    {
        LOCK(g_best_block_mutex);
        g_best_block_cv.notify_all();
    }
    EXPECT_EQ(numeric.get(), std::make_pair(-9, std::string("Shutting down")));
}

std::string Hex(const CBlock& block)
{
    // Network form, matching what the command decodes from the data string of a proposal.
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << block;
    return BytesToHex(MakeUCharSpan(ss));
}

TEST_F(RpcMiningTemplate, ProposalAnswers)
{
    m_harness.Mine(2);
    // Proposals look at neither connections, initial download nor rules.
    m_node.connman.reset();
    // The request has no rules key, which a template request would be refused for.
    auto propose = [&](const std::string& hex) { return Call(R"([{"mode": "proposal", "data": ")" + hex + "\"}]"); };

    const CBlock valid = m_harness.MakeBlock();
    // A null result means that the block would be accepted; a refusal comes back as a string, not
    // as an RPC error.
    EXPECT_TRUE(propose(Hex(valid)).isNull());

    CBlock bad = m_harness.MakeBlock();
    CMutableTransaction coinbase(*bad.vtx[0]);
    coinbase.vout[0].nValue += 1;
    bad.vtx[0] = MakeTransactionRef(std::move(coinbase));
    // The changed coinbase has a new txid, so the header must be brought back in line with it.
    // Otherwise the answer would be about the merkle root, as in the next case, and not the
    // amount.
    m_harness.Remine(bad);
    EXPECT_EQ(propose(Hex(bad)).get_str(), "bad-cb-amount");

    CBlock bad_root = valid;
    bad_root.hashMerkleRoot = uint256S("01");
    EXPECT_EQ(propose(Hex(bad_root)).get_str(), "bad-txnmrklroot");

    regtest::BlockContents sibling;
    // The sibling is built on the tip's parent, and a time of its own gives it a hash that differs
    // from the tip's.
    sibling.time = m_harness.Tip()->nTime + 7;
    const CBlock side = m_harness.MakeBlock(sibling, m_harness.Tip()->pprev);
    EXPECT_EQ(propose(Hex(side)).get_str(), "inconclusive-not-best-prevblk");
    // Once the header is known, the lookup by hash answers before the parent is compared with the
    // tip, so the same block gets a different reply.
    m_harness.AddHeader(side);
    EXPECT_EQ(propose(Hex(side)).get_str(), "duplicate-inconclusive");

    BlockValidationState state;
    // The block becomes the new tip here, so the block made below builds on it.
    ASSERT_NE(m_harness.ProcessBlock(valid, state), nullptr);
    EXPECT_EQ(propose(Hex(valid)).get_str(), "duplicate");
    const CBlock invalid_child = m_harness.MakeBlock();
    {
        LOCK(g_chain_mutex);
        CBlockIndex* entry = m_harness.AddHeader(invalid_child);
        // Sets the failed flag by hand, so the answer comes from the block index and not from
        // checking a really invalid block. The index entry may be changed only under the chain
        // lock.
        entry->nStatus |= BLOCK_FAILED_VALID;
    }
    EXPECT_EQ(propose(Hex(invalid_child)).get_str(), "duplicate-invalid");

    EXPECT_EQ(RpcErrorOf([&] { propose("zz"); }), std::make_pair(-22, std::string("Block decode failed")));
    EXPECT_EQ(RpcErrorOf([&] { Call(R"([{"mode": "proposal"}])"); }), std::make_pair(-3, std::string("Missing data String key for proposal")));
    // A value of the wrong type is treated like a missing one, not as a type error.
    EXPECT_EQ(RpcErrorOf([&] { Call(R"([{"mode": "proposal", "data": 5}])"); }),
              std::make_pair(-3, std::string("Missing data String key for proposal")));
}

} // namespace
