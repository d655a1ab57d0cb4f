// Mining commands on a regtest chain: BIP22 answers, descriptor scripts,
// try budgets, the hash-rate window, mining information, prioritisation,
// generation and submission.
#include <rpc/mining.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <key_io.h>
#include <miner.h>
#include <node/context.h>
#include <pow.h>
#include <streams.h>
#include <version.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/json.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

// Serializes with the network stream type and protocol version and returns the bytes as hex, the
// form submitblock and submitheader take as their first parameter. The tests pass whole blocks as
// well as bare headers, so T needs a stream operator for CDataStream.
template <typename T>
std::string HexOf(const T& object)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << object;
    return BytesToHex(MakeUCharSpan(ss));
}

/** A regtest chain with a node context (mempool, chainman) and the mining commands. */
class RpcMining : public ::testing::Test
{
protected:
    // Brings the node and the process-wide state to a known start. Warmup is ended only if it is
    // still on, since an earlier fixture in the same process may have ended it. The chainman is
    // the global one and is only pointed to, while the mempool belongs to this node. The
    // g_last_template values outlive a test, so they are cleared here; otherwise blocks built by
    // an earlier test would make getmininginfo show its template fields from the start.
    RpcMining()
    {
        if (RpcWarmupStatus()) SetRPCWarmupFinished();
        m_node.mempool = std::make_unique<CTxMemPool>();
        m_node.chainman = &g_chainman;
        RegisterMiningCommands(m_table);
        g_last_template_txs.reset();
        g_last_template_weight.reset();
        g_last_template_mweb_weight.reset();
    }

    // Runs a command through the table as a client would. The params argument is JSON text and
    // must hold an array. Command errors leave as exceptions, so tests that expect one wrap the
    // call in RpcErrorOf.
    UniValue Call(const std::string& method, const std::string& params = "[]")
    {
        JSONRPCRequest request(m_context);
        request.m_method = method;
        request.m_params = JsonValue(params);
        return m_table.dispatch(request);
    }

    // Encoded afresh on each call with the chain parameters selected at that moment, so it has the
    // regtest form while the harness is active.
    std::string Address() const { return DestinationToString(WitnessV0KeyHash(uint160())); }
    /** Quoted address as JSON text. */
    std::string QAddress() const { return "\"" + Address() + "\""; }

    // The declaration order matters. The harness comes first, so the chain is there before the
    // other members and is torn down after them. m_context refers to m_node and must follow it;
    // because it is a reference, changes a test makes to m_node later, such as new assembly
    // options or a dropped mempool, are seen by the next command.
    regtest::RegtestHarness m_harness;
    ValidationEventsThread m_events;
    NodeContext m_node;
    util::Ref m_context{m_node};
    CRPCCommandTable m_table;
};

// Covers the four outcomes: a valid state gives JSON null, an invalid one its reject reason, an
// invalid one without a reason the word "rejected", and an internal error is thrown as code -25
// instead of being returned.
TEST(RpcMiningBip22, ResultFromState)
{
    BlockValidationState valid;
    EXPECT_TRUE(Bip22ResultFromState(valid).isNull());

    BlockValidationState invalid;
    // The third argument is a debug message. The answer must hold the reject reason alone, without
    // this text.
    invalid.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-amount", "coinbase pays too much");
    EXPECT_EQ(Bip22ResultFromState(invalid).get_str(), "bad-cb-amount");

    BlockValidationState no_reason;
    no_reason.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "");
    EXPECT_EQ(Bip22ResultFromState(no_reason).get_str(), "rejected");

    BlockValidationState error;
    error.Error("disk-full");
    EXPECT_EQ(RpcErrorOf([&] { Bip22ResultFromState(error); }), std::make_pair(-25, std::string("disk-full")));
}

// A descriptor may expand to several scripts while mining needs one, so the rows fix which one is
// picked. The descriptors are parsed under regtest parameters, which the tpub key further down
// needs in order to decode.
TEST(RpcMiningDescriptor, ScriptChoice)
{
    EnsureEccStarted();
    ChainParamsGuard chain{"regtest"};
    const std::string g_compressed = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    const std::string g_uncompressed = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                       "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
    const struct {
        std::string descriptor;
        std::string script_hex;
    } cases[] = {
        // combo of a compressed key: the witness key-hash output (third of four).
        {"combo(" + g_compressed + ")", "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
        // combo of an uncompressed key: the key-hash output (second of two).
        {"combo(" + g_uncompressed + ")", "76a91491b24bf9f5288532960ac687abb035127b1d28a588ac"},
        {"raw(51)", "51"},
        {"pkh(" + g_compressed + ")", "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac"},
    };
    // The script is compared byte for byte. In the rows for the same compressed key, combo and pkh
    // carry the same 20-byte hash but in different outputs: 0014 opens a witness program, 76a914 a
    // key-hash script.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor);
        CScript script;
        std::string error;
        ASSERT_TRUE(getScriptFromDescriptor(c.descriptor, script, error)) << error;
        EXPECT_EQ(BytesToHex(script), c.script_hex);
    }

    CScript script;
    std::string error;
    // Two ways of failing: text that does not parse returns false and fills the error string,
    // while a descriptor that parses but is ranged throws code -8. A caller has to handle both.
    EXPECT_FALSE(getScriptFromDescriptor("nonsense(", script, error));
    EXPECT_FALSE(error.empty());
    const std::string tpub = "tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp";
    EXPECT_EQ(RpcErrorOf([&] { getScriptFromDescriptor("wpkh(" + tpub + "/0/*)", script, error); }),
              std::make_pair(-8, std::string("Ranged descriptor not accepted. Maybe pass through deriveaddresses first?")));
}

// Follows the chain height through a series of calls: 3 blocks, then three calls that mine
// nothing, then 2 more for a height of 5, then as many as a budget of 40 allows. Each step relies
// on the height left by the one before.
TEST_F(RpcMining, GenerateAndBudgets)
{
    const UniValue hashes = Call("generatetoaddress", "[3, " + QAddress() + "]");
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(regtest::ActiveChainCopy().Height(), 3);
    // Hashes are returned in mining order. With genesis at height 0, the first of three is the
    // block at height 1 and the last is the tip.
    EXPECT_EQ(hashes[2].get_str(), regtest::ActiveChainCopy().Tip()->GetBlockHash().ToHexText());
    EXPECT_EQ(hashes[0].get_str(), regtest::ActiveChainCopy()[1]->GetBlockHash().ToHexText());

    // Nothing to mine, and a zero budget: empty, no error.
    EXPECT_EQ(Call("generatetoaddress", "[0, " + QAddress() + "]").size(), 0u);
    EXPECT_EQ(Call("generatetoaddress", "[-4, " + QAddress() + "]").size(), 0u);
    EXPECT_EQ(Call("generatetoaddress", "[5, " + QAddress() + ", 0]").size(), 0u);
    EXPECT_EQ(regtest::ActiveChainCopy().Height(), 3);
    // -1 is an unbounded search.
    EXPECT_EQ(Call("generatetodescriptor", "[2, \"raw(51)\", -1]").size(), 2u);
    // Indexing the chain at 5 and comparing with the tip shows that exactly two blocks were added
    // to the earlier three.
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash().ToHexText(), regtest::ActiveChainCopy()[5]->GetBlockHash().ToHexText());

    // A count at the top of the 32-bit range mines until the budget ends (only unsuccessful nonces use it up).
    const UniValue many = MineBlocks(g_chainman, *m_node.mempool, m_node.block_assembler_options, CScript() << OP_TRUE, std::numeric_limits<int>::max(), 40);
    EXPECT_GT(many.size(), 0u);
    EXPECT_EQ(regtest::ActiveChainCopy().Height(), 5 + static_cast<int>(many.size()));

    EXPECT_EQ(RpcErrorOf([&] { Call("generatetoaddress", "[1, \"notanaddress\"]"); }),
              std::make_pair(-5, std::string("Error: Invalid address")));
    // Only the code is compared, because the message comes from the descriptor parser.
    EXPECT_EQ(RpcErrorOf([&] { Call("generatetodescriptor", "[1, \"nonsense(\"]"); }).first, -5);
}

// The mining commands build with the node's assembly options, not the defaults.
TEST_F(RpcMining, CommandsBuildWithTheNodesAssemblyOptions)
{
    // Set after the fixture has been built. A command that used default options would give its
    // block another version, and the comparison with the tip would show it.
    m_node.block_assembler_options.block_version = 0x20000100;
    const struct {
        const char* method;
        std::string params;
    } cases[] = {
        {"generatetoaddress", "[1, " + QAddress() + "]"},
        {"generatetodescriptor", "[1, \"raw(51)\"]"},
        {"generateblock", "[\"raw(51)\", []]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const int height = regtest::ActiveChainCopy().Height();
        Call(c.method, c.params);
        // One copy of the chain serves both checks, so the height and the version are read from
        // the same tip.
        const CIndexChain chain = regtest::ActiveChainCopy();
        ASSERT_EQ(chain.Height(), height + 1);
        EXPECT_EQ(chain.Tip()->nVersion, 0x20000100);
    }
}

// A budget of 1 allows a single failed nonce. Whether nonce 0 meets the target depends on the
// block, so the test works out the expected result itself and then checks the side that applies.
TEST_F(RpcMining, BudgetOfOneTriesOnlyTheFirstNonce)
{
    for (int i = 0; i < 8; ++i) {
        // The template is rebuilt on every pass, because a successful pass moves the tip and the
        // next block must build on the new one.
        std::unique_ptr<CBlockTemplate> tmpl = BlockAssembler(::ChainstateActive(), *m_node.mempool, Params(), m_node.block_assembler_options).CreateNewBlock(CScript() << OP_TRUE);
        CBlock block = tmpl->block;
        unsigned int extra_nonce = 0;
        uint64_t budget = 1;
        uint256 hash;
        const int height = regtest::ActiveChainCopy().Height();
        const bool ok = GrindAndSubmitBlock(g_chainman, block, budget, extra_nonce, hash);

        // Copied after the call, since grinding changes the block in place. The copy therefore has
        // the header that was really tried, and only the nonce is put back to 0.
        CBlock first = block;
        first.nNonce = 0;
        // Proof of work is judged on the scrypt hash, while the hash handed back on success is the
        // block's identity from GetHash. The two are different values.
        const bool first_meets = CheckProofOfWorkBits(first.ComputeScryptHash(), first.nBits, Params().GetConsensus());
        SCOPED_TRACE(first_meets);
        EXPECT_EQ(ok, first_meets);
        if (first_meets) {
            EXPECT_EQ(block.nNonce, 0u);
            EXPECT_EQ(hash, block.GetHash());
            EXPECT_EQ(regtest::ActiveChainCopy().Height(), height + 1);
        } else {
            // One failure uses up the whole budget: the nonce has moved from 0 to 1, the budget
            // from 1 to 0, no hash is set and the chain has not grown.
            EXPECT_EQ(block.nNonce, 1u);
            EXPECT_EQ(budget, 0u);
            EXPECT_TRUE(hash.IsNull());
            EXPECT_EQ(regtest::ActiveChainCopy().Height(), height);
        }
    }
}

// The rate is the work done in a window divided by the time it took. Block times grow with the
// square of the height, so each window has its own rate and a window that is off by one block
// gives a different number; with even spacing all windows would agree.
TEST_F(RpcMining, GetNetworkHashPsWindows)
{
    // Genesis only.
    EXPECT_EQ(Call("getnetworkhashps").get_int(), 0);

    // Block h at genesis time + h*h seconds; each regtest block adds 2 units of work.
    const uint32_t t0 = regtest::ActiveChainCopy().Genesis()->nTime;
    // The 35 blocks pass the retarget boundary at height 30 and stop short of the default window
    // of 120. Times rise strictly, the gap before block h being 2h - 1 seconds, so every block is
    // later than the median of those before it.
    for (int h = 1; h <= 35; ++h) {
        regtest::BlockContents contents;
        contents.time = t0 + h * h;
        m_harness.MineBlock(contents);
    }
    // Expected rate for a window between two heights. For [5, 10] that is 2 * 5 / (100 - 25),
    // about 0.133 hashes per second; for [-1] it is 2 * 6 / (1225 - 841) = 0.03125.
    auto rate = [](int blocks, int from, int to) { return 2.0 * blocks / ((to * to) - (from * from)); };
    const struct {
        std::string params;
        double expected;
    } cases[] = {
        {"[]", rate(35, 0, 35)},            // 120 clamped to the tip height: back to genesis
        {"[-1]", rate(6, 29, 35)},          // 35 % 30 + 1 blocks since the last retarget
        {"[0, 30]", rate(1, 29, 30)},       // at a retarget boundary: one block back
        {"[-7, -5]", rate(6, 29, 35)},      // any negative height is the tip
        {"[5, 10]", rate(5, 5, 10)},
        {"[5, 35]", rate(5, 30, 35)},       // height at the tip
        {"[5, 500]", rate(5, 30, 35)},      // height above the tip
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_DOUBLE_EQ(Call("getnetworkhashps", c.params).get_real(), c.expected);
    }
    // Height 0 is genesis, which has no earlier block to measure from, so the answer is 0 whatever
    // the window.
    EXPECT_EQ(Call("getnetworkhashps", "[10, 0]").get_int(), 0);
}

// Blocks 2 and 3 share a timestamp, so a window of one block spans 0 seconds and must answer 0
// instead of dividing by it. Block 3 is still valid: the median of t0, t0 + 1 and t0 + 2 is t0 +
// 1, which lies before its time. A window of two blocks spans 1 second and gives a positive rate.
TEST_F(RpcMining, GetNetworkHashPsEqualTimes)
{
    const uint32_t t0 = regtest::ActiveChainCopy().Genesis()->nTime;
    for (uint32_t t : {t0 + 1, t0 + 2, t0 + 2}) {
        regtest::BlockContents contents;
        contents.time = t;
        m_harness.MineBlock(contents);
    }
    const UniValue result = Call("getnetworkhashps", "[1]");
    ASSERT_TRUE(result.isNum());
    EXPECT_EQ(result.get_int(), 0);
    EXPECT_GT(Call("getnetworkhashps", "[2]").get_real(), 0.0);
}

// The three currentblock fields describe the last template that was built, so they are absent
// until a block has been assembled. The cleared globals in the fixture make the first half
// independent of test order.
TEST_F(RpcMining, MiningInfoBeforeAndAfterTheFirstTemplate)
{
    UniValue info = Call("getmininginfo");
    EXPECT_EQ(info["blocks"].get_int(), 0);
    EXPECT_FALSE(info.exists("currentblockweight"));
    EXPECT_FALSE(info.exists("currentblockmwebweight"));
    EXPECT_FALSE(info.exists("currentblocktx"));
    EXPECT_EQ(info["chain"].get_str(), "regtest");
    EXPECT_EQ(info["pooledtx"].get_int(), 0);

    Call("generatetoaddress", "[2, " + QAddress() + "]");
    info = Call("getmininginfo");
    const std::vector<std::string> keys{"blocks", "currentblockweight", "currentblockmwebweight", "currentblocktx",
                                        "difficulty", "networkhashps", "pooledtx", "chain", "warnings"};
    // The key list is compared as a vector, so the order of the fields is fixed along with their
    // names.
    EXPECT_EQ(info.getKeys(), keys);
    EXPECT_EQ(info["blocks"].get_int(), 2);
    // No pool transaction went into the template, so 4000 is the weight the assembler starts with
    // before it adds any.
    EXPECT_EQ(info["currentblockweight"].get_int(), 4000);
    EXPECT_EQ(info["currentblockmwebweight"].get_int(), 0);
    EXPECT_EQ(info["currentblocktx"].get_int(), 0);
    EXPECT_EQ(info["networkhashps"].getValStr(), Call("getnetworkhashps").getValStr());

    // getmininginfo takes no parameters: its help text comes back.
    const auto help = RpcErrorOf([&] { Call("getmininginfo", "[1]"); });
    EXPECT_EQ(help.first, -1);
    EXPECT_EQ(help.second.rfind("getmininginfo\n", 0), 0u) << help.second;
    // Has to stay at the end, as the node has no pool from here on. The command then answers with
    // code -33.
    m_node.mempool.reset();
    EXPECT_EQ(RpcErrorOf([&] { Call("getmininginfo"); }).first, -33);
}

// The second argument may be any form of zero or null and is otherwise refused. A code of 0 in the
// table means that no error was thrown. Three rows are accepted, so the deltas add up to 3 * 250 =
// 750, and a refused call must add nothing.
TEST_F(RpcMining, PrioritiseTransactionDummy)
{
    const std::string txid = std::string(63, '0') + "1";
    const struct {
        std::string dummy;
        int code;
    } cases[] = {{"0", 0}, {"0.0", 0}, {"null", 0}, {"0.5", -8}, {"-1", -8}};
    CAmount expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dummy);
        const auto error = RpcErrorOf([&] { Call("prioritisetransaction", "[\"" + txid + "\", " + c.dummy + ", 250]"); });
        EXPECT_EQ(error.first, c.code) << error.second;
        if (c.code == 0) expected += 250;
        if (c.code == -8) {
            EXPECT_EQ(error.second, "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
        }
    }
    // The transaction is not in the pool; the delta is recorded all the same.
    LOCK(m_node.mempool->m_pool_mutex);
    EXPECT_EQ(m_node.mempool->FeeDeltas().at(uint256S(txid)), expected);
}

// Any signed 64-bit delta is taken and the stored sum saturates at the money
// range; a value beyond 64 bits is the JSON library's range error as before.
TEST_F(RpcMining, PrioritiseTransactionExtremeDeltas)
{
    const std::string txid = std::string(63, '0') + "2";
    const struct {
        std::string delta;
        int code;
        CAmount total;
    } cases[] = {
        {"9223372036854775807", 0, MAX_MONEY},
        {"9223372036854775807", 0, MAX_MONEY},
        {"9223372036854775808", -1, MAX_MONEY},
        {"-9223372036854775808", 0, -MAX_MONEY},
        {"-9223372036854775809", -1, -MAX_MONEY},
        {"12000000000000000", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        const auto error = RpcErrorOf([&] { Call("prioritisetransaction", "[\"" + txid + "\", 0, " + c.delta + "]"); });
        EXPECT_EQ(error.first, c.code) << error.second;
        if (c.code != 0) {
            EXPECT_EQ(error.second, "JSON integer out of range");
        }
        // Taken after the command has returned and released at the end of each pass, so the test
        // does not hold the pool mutex while a command runs.
        LOCK(m_node.mempool->m_pool_mutex);
        EXPECT_EQ(m_node.mempool->FeeDeltas().at(uint256S(txid)), c.total);
    }
}

// The old name still answers with the method-not-found code, but with a text that points to the
// replacement.
TEST_F(RpcMining, GenerateIsGone)
{
    const auto error = RpcErrorOf([&] { Call("generate"); });
    EXPECT_EQ(error.first, -32601);
    EXPECT_NE(error.second.find("has been replaced by the -generate cli option"), std::string::npos);
}

// Goes through the answers of submitblock in an order that matters: the block must be accepted
// once before it can be a duplicate, and the bad one refused once before it is known as invalid.
TEST_F(RpcMining, SubmitBlockAnswers)
{
    m_harness.Mine(2);
    const CBlock block = m_harness.MakeBlock();
    const std::string hex = HexOf(block);
    EXPECT_TRUE(Call("submitblock", "[\"" + hex + "\"]").isNull());
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), block.GetHash());
    // The extra second parameter has no effect on the answer.
    EXPECT_EQ(Call("submitblock", "[\"" + hex + "\", 7]").get_str(), "duplicate");

    // A side branch with less work is stored but not checked.
    regtest::BlockContents later;
    // The side block's parent is at height 1, so it competes with the block at height 2 while the
    // tip is at 3. The time one second later gives it a different header, and so a different hash,
    // from the block already at that height.
    later.time = regtest::ActiveChainCopy()[2]->nTime + 1;
    CBlock side = m_harness.MakeBlock(later, regtest::ActiveChainCopy()[1]);
    EXPECT_EQ(Call("submitblock", "[\"" + HexOf(side) + "\"]").get_str(), "inconclusive");

    // An invalid block answers with its reason, then as known invalid.
    CBlock bad = m_harness.MakeBlock();
    // Transactions in a block are immutable, so the coinbase is copied, changed and wrapped again.
    // One unit above the permitted amount is enough to break the rule. The block must then be
    // mined again, or the old header would no longer fit its transactions and another check would
    // answer before the amount is looked at.
    CMutableTransaction coinbase(*bad.vtx[0]);
    coinbase.vout[0].nValue += 1;
    bad.vtx[0] = MakeTransactionRef(std::move(coinbase));
    m_harness.Remine(bad);
    const std::string bad_hex = HexOf(bad);
    const UniValue reason = Call("submitblock", "[\"" + bad_hex + "\"]");
    ASSERT_TRUE(reason.isStr());
    EXPECT_EQ(reason.get_str(), "bad-cb-amount");
    EXPECT_EQ(Call("submitblock", "[\"" + bad_hex + "\"]").get_str(), "duplicate-invalid");

    EXPECT_EQ(RpcErrorOf([&] { Call("submitblock", "[\"\"]"); }), std::make_pair(-22, std::string("Block decode failed")));
    // The header is untouched, so this block has the same hash as the one accepted above. The
    // answer is still the coinbase error and not "duplicate", which shows that the coinbase is
    // checked before the block is looked up.
    CBlock no_coinbase = block;
    no_coinbase.vtx.erase(no_coinbase.vtx.begin());
    EXPECT_EQ(RpcErrorOf([&] { Call("submitblock", "[\"" + HexOf(no_coinbase) + "\"]"); }),
              std::make_pair(-22, std::string("Block does not start with a coinbase")));
}

// A header is taken only if its parent is known, and it adds to the block index without moving the
// active chain.
TEST_F(RpcMining, SubmitHeader)
{
    const CBlock block = m_harness.MakeBlock();
    CBlockHeader orphan = block.GetBlockHeader();
    orphan.hashPrevBlock = uint256S("ab");
    EXPECT_EQ(RpcErrorOf([&] { Call("submitheader", "[\"" + HexOf(orphan) + "\"]"); }),
              std::make_pair(-25, "Must submit previous header (" + orphan.hashPrevBlock.ToHexText() + ") first"));
    // 158 hex digits are 79 bytes, one short of a full header.
    EXPECT_EQ(RpcErrorOf([&] { Call("submitheader", "[\"" + std::string(158, '0') + "\"]"); }),
              std::make_pair(-22, std::string("Block header decode failed")));
    // Bytes after the 80-byte header are ignored.
    EXPECT_TRUE(Call("submitheader", "[\"" + HexOf(block.GetBlockHeader()) + "ff\"]").isNull());
    // The index lookup and the active chain are both read under the chain mutex. The header is in
    // the index, yet the height stays 0 because the block's transactions were never submitted.
    LOCK(g_chain_mutex);
    EXPECT_NE(FindBlockIndex(block.GetHash()), nullptr);
    EXPECT_EQ(ChainActive().Height(), 0);
}

// The output may be an address or a descriptor, and text that is neither gives code -5. The
// refused calls must not mine, so the height is still 1 at the end.
TEST_F(RpcMining, GenerateBlock)
{
    const UniValue result = Call("generateblock", "[" + QAddress() + ", []]");
    EXPECT_EQ(result["hash"].get_str(), regtest::ActiveChainCopy().Tip()->GetBlockHash().ToHexText());
    EXPECT_EQ(RpcErrorOf([&] { Call("generateblock", "[\"nonsense\", []]"); }),
              std::make_pair(-5, std::string("Error: Invalid address or descriptor")));
    // 64 hex digits have the form of a txid, so the entry is looked up in the pool and not found.
    // The entry "00" below is too short for a txid and does not decode as a transaction either,
    // hence the different code -22.
    const std::string txid(64, '1');
    EXPECT_EQ(RpcErrorOf([&] { Call("generateblock", "[\"raw(51)\", [\"" + txid + "\"]]"); }),
              std::make_pair(-5, "Transaction " + txid + " not in mempool."));
    EXPECT_EQ(RpcErrorOf([&] { Call("generateblock", "[\"raw(51)\", [\"00\"]]"); }).first, -22);
    EXPECT_EQ(regtest::ActiveChainCopy().Height(), 1);
}

} // namespace
