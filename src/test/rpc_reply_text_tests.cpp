// Reply texts of the JSON-RPC front end written without building (or copying)
// the whole reply tree: the bytes equal those of the reply object written
// whole, for a block with MWEB data and many transactions, and for errors.
#include <chain.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <amount.h>
#include <sync.h>
#include <test/util/chain_events.h>
#include <test/util/http_client.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/rpc_server.h>
#include <txmempool.h>
#include <util/json_move.h>
#include <util/strencodings.h>
#include <validation.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A malformed text throws with its content, so a broken reply fails the calling test with that
// text in the message instead of passing on as a null value.
UniValue Parsed(const std::string& text)
{
    UniValue v;
    if (!v.read(text)) throw std::runtime_error("not JSON: " + text);
    return v;
}

/** The reply text as the reply object written whole gives it. */
std::string WholeTreeReply(const UniValue& result, const UniValue& error, const UniValue& id)
{
    // write() ends without a newline, so the one that closes an HTTP reply is added here and takes
    // part in every comparison.
    return JsonRpcReplyObject(result, error, id).write() + "\n";
}

TEST(RpcReplyText, EqualsTheReplyObjectWrittenWhole)
{
    UniValue nested(UniValue::VOBJ);
    // The key mixes characters that JSON must escape: a quote, a backslash, a newline and the
    // control byte 0x01. The value holds a two-byte UTF-8 character and 0x7f. The space after \xa9
    // also ends that hex escape, which would otherwise take in any hex digits that follow.
    nested.pushKV("a", UniValue(UniValue::VARR));
    nested.pushKV("quote\"and\\back\nline\x01", "caf\xc3\xa9 \x7f");
    UniValue list(UniValue::VARR);
    list.push_back(nested);
    list.push_back(1.5);
    list.push_back(false);
    const UniValue ids[] = {NullUniValue, UniValue(7), UniValue("id \"x\""), list, nested};
    // The last entry is made from JSON text that is already written, so this form of result goes
    // through the same comparisons as the ordinary values.
    const UniValue results[] = {NullUniValue, UniValue("text"), UniValue(-3), list, nested, WrittenJson(nested.write())};
    const UniValue errors[] = {NullUniValue, RpcErrorObject(-5, "Block not found"), RpcErrorObject(-32700, "Parse \"error\"\n")};
    // 5 ids, 6 results and 3 errors give 90 combinations. The values are const, so no call can
    // move their contents away and spoil a later combination.
    for (const UniValue& id : ids) {
        for (const UniValue& result : results) {
            for (const UniValue& error : errors) {
                SCOPED_TRACE(id.write() + " " + result.write() + " " + error.write());
                const std::string text = JsonRpcReplyText(result, error, id);
                EXPECT_EQ(text, WholeTreeReply(result, error, id));
                // Whatever the result, an error reply carries a null result.
                if (!error.isNull()) {
                    EXPECT_TRUE(find_value(Parsed(text), "result").isNull());
                }
            }
        }
    }
}

TEST(RpcReplyText, MovedValuesLandWherePushedCopiesWould)
{
    UniValue copied(UniValue::VOBJ), moved(UniValue::VOBJ);
    UniValue inner(UniValue::VARR);
    inner.push_back("x");
    // The repeated key checks replacement in place. The passes store ["x"], then ["x","a"], then
    // ["x","a","b"], so both objects must end as {"a":["x","a","b"],"b":["x","a"]}, with the
    // second "a" taking the place of the first.
    for (const char* key : {"a", "b", "a"}) {
        copied.pushKV(key, inner);
        // A separate copy is given up to the move, because inner has to stay whole for the next
        // pass.
        UniValue value = inner;
        PushKVMoved(moved, key, std::move(value));
        inner.push_back(key);
    }
    EXPECT_EQ(moved.write(), copied.write());
    EXPECT_EQ(moved.getKeys(), (std::vector<std::string>{"a", "b"}));

    // A target of the wrong type must stay as it was: the string remains "s" and the array takes
    // no key. Each call gets its own temporary copy, so copied can still serve as the expected
    // value.
    UniValue array(UniValue::VARR), not_array(UniValue::VSTR, "s"), not_object(UniValue::VARR);
    PushBackMoved(array, UniValue(copied));
    PushBackMoved(not_array, UniValue(copied));
    PushKVMoved(not_object, "k", UniValue(copied));
    EXPECT_EQ(array.write(), "[" + copied.write() + "]");
    EXPECT_EQ(not_array.write(), "\"s\"");
    EXPECT_EQ(not_object.write(), "[]");
}

/** MWEB active; a block with a peg-in (so an extension block) and many transparent spends, over a real RPC server. */
class RpcReplyChain : public ::testing::Test
{
protected:
    // A multiple of the six output scripts used in SetUp, so each script occurs in 240 / 6 = 40
    // spends.
    static constexpr int SPENDS = 240;

    void SetUp() override
    {
        // SetUp runs before each test while the command table is global. The static initializer
        // makes the registration happen once per process.
        static const bool registered = [] {
            RegisterBlockchainCommands(g_rpc_table);
            return true;
        }();
        (void)registered;

        // The chain has to reach the activation height before a block can carry the peg-in and its
        // extension block.
        h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        regtest::BlockContents contents;
        h.AddPegIn(contents);
        ASSERT_FALSE(contents.mweb_txs.empty());
        // Kept for the test that attaches it to an ordinary transaction, since contents goes away
        // with SetUp.
        mweb_tx = contents.mweb_txs.front().first;
        // Output scripts of every kind the script writer tells apart.
        const CScript kinds[] = {
            h.KeyScript(),
            CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG,
            CScript() << OP_HASH160 << std::vector<unsigned char>(20, 0x22) << OP_EQUAL,
            CScript() << OP_RETURN << std::vector<unsigned char>{'"', '\\', 0x00, 0xff},
            CScript() << OP_1 << std::vector<unsigned char>(33, 0x02) << OP_1 << OP_CHECKMULTISIG,
            CScript() << OP_1 << std::vector<unsigned char>(32, 0x33),
        };
        for (int i = 0; i < SPENDS; ++i) {
            const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
            // Each spend pays out 1000 less than its coin. The same 1000 is added to the block's
            // fees below, 240000 in all for the 240 spends, so the two figures must change
            // together.
            contents.txs.push_back(h.Spend(coin, {CTxOut(coin.amount - 1000, kinds[i % std::size(kinds)])}));
            contents.fees += 1000;
        }
        entry = h.MineBlock(contents);
        // Blocks on top give the entry a successor and keep it apart from the tip, which the tests
        // handle as a separate case.
        h.Mine(2);
        block = chain_events::StoredBlock(entry);
        ASSERT_TRUE(block.mweb_extension);
        // The coinbase takes a place too, so the count must exceed SPENDS. A fatal failure in
        // SetUp makes the framework skip the test body, so no test runs on a half-built fixture.
        ASSERT_GT(block.vtx.size(), size_t(SPENDS));

        server = std::make_unique<TestRpcServer>(std::vector<std::string>{"-datadir=" + fs::PathToString(h.DataDir())});
        // The server answers from the chain state mined above, so its replies can be compared with
        // trees built in this process.
        server->Node().chainman = &g_chainman;
        // The login is read after the server has been created on the same data directory, because
        // the cookie belongs to that running server.
        std::ifstream cookie_file(h.DataDir() / "regtest" / ".cookie");
        std::string cookie;
        std::getline(cookie_file, cookie);
        auth = HttpClient::BasicAuth(cookie);
    }
    // The server goes first, while the chain and the data directory it uses still exist.
    void TearDown() override { server.reset(); }

    HttpResponse Post(const std::string& body)
    {
        HttpClient client(server->Port());
        const auto reply = client.Post("/", auth, body);
        // Throws because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        if (!reply) throw std::runtime_error("no reply");
        return *reply;
    }

    std::string Hash() const { return entry->GetBlockHash().ToHexText(); }

    regtest::RegtestHarness h;
    mw::Transaction::CPtr mweb_tx;
    // Not owned: the index entry belongs to the chain, so it must not be used after the chain is
    // gone.
    const CBlockIndex* entry{nullptr};
    CBlock block;
    std::unique_ptr<TestRpcServer> server;
    std::string auth;
};

TEST_F(RpcReplyChain, GetBlockRepliesEqualTheTreeWrittenWhole)
{
    const CBlockIndex* tip = h.Tip();
    for (int verbosity : {1, 2}) {
        SCOPED_TRACE(verbosity);
        const bool details = verbosity == 2;
        // The verbosity doubles as the request id, so the two replies differ in their ids as well
        // as in their results.
        const UniValue id(verbosity);
        const HttpResponse reply =
            Post(R"({"method":"getblock","params":[")" + Hash() + R"(",)" + std::to_string(verbosity) + R"(],"id":)" + id.write() + "}");
        EXPECT_EQ(reply.status, 200);
        const UniValue tree = BuildBlockJson(block, tip, entry, details);
        EXPECT_EQ(reply.body, WholeTreeReply(tree, NullUniValue, id));
        // Calls the block writer directly, so a mismatch here points to the block text itself and
        // not to the reply around it.
        EXPECT_EQ(BlockJsonText(block, tip, entry, details), tree.write());
        // The MWEB part and many transactions are really in it.
        EXPECT_TRUE(find_value(tree, "mweb").isObject());
        EXPECT_EQ(find_value(tree, "tx").size(), block.vtx.size());
        // Index 1 is the first transaction after the coinbase: a plain id string at verbosity 1, a
        // decoded object at verbosity 2.
        EXPECT_EQ(find_value(tree, "tx")[1].isObject(), details);
    }

    // Inside a batch, next to an error.
    const std::string batch = R"([{"method":"getblock","params":[")" + Hash() + R"(",2],"id":0},{"method":"getblock","params":["00"],"id":1}])";
    // Batch replies stand in request order within one array, with a single newline after the
    // whole. The failing request must not disturb the one before it.
    UniValue replies(UniValue::VARR);
    replies.push_back(JsonRpcReplyObject(BuildBlockJson(block, tip, entry, true), NullUniValue, 0));
    replies.push_back(JsonRpcReplyObject(NullUniValue,
                                         RpcErrorObject(RPC_INVALID_PARAMETER, "blockhash must be of length 64 (not 2, for '00')"), 1));
    EXPECT_EQ(Post(batch).body, replies.write() + "\n");
}

/** A transaction without witness data: P2PKH-looking input scripts (one signature push decodes its hash type), unusual fields. */
CTransactionRef CanonicalTx(int variant)
{
    CMutableTransaction tx;
    // The version is printed as an unsigned number: -7 becomes 4294967296 - 7 = 4294967289, which
    // the streamed test looks for.
    tx.nVersion = variant == 0 ? 1 : -7;
    tx.nLockTime = variant == 0 ? 0 : 0xffffffff;
    for (int i = 0; i < 3; ++i) {
        CTxIn in;
        in.prevout = COutPoint(uint256S(std::string(63, char('1' + i)) + "f"), uint32_t(i * 1000 + variant));
        std::vector<unsigned char> sig = DecodeHexString("3044022011111111111111111111111111111111111111111111111111111111111111110220"
                                                  "2222222222222222222222222222222222222222222222222222222222222222");
        // The last byte is the hash type: 0x01 is ALL, 0x81 is ALL|ANYONECANPAY, and 0x55 is no
        // defined type, which covers a push that gets no such name.
        sig.push_back(i == 0 ? 0x01 : i == 1 ? 0x81 : 0x55);
        in.scriptSig = CScript() << sig << std::vector<unsigned char>(33, 0x02) << OP_4 << std::vector<unsigned char>{'"', 0x0a};
        in.nSequence = 0xfffffffe - uint32_t(i);
        tx.vin.push_back(in);
    }
    tx.vout.emplace_back(0, CScript() << OP_RETURN << std::vector<unsigned char>{'\\', 0x00, 0x7f, 0xff});
    tx.vout.emplace_back(MAX_MONEY, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x44) << OP_EQUALVERIFY << OP_CHECKSIG);
    tx.vout.emplace_back(1, CScript() << std::vector<unsigned char>(33, 0x03) << OP_CHECKSIG);
    tx.vout.emplace_back(123456789, CScript() << OP_2 << std::vector<unsigned char>(33, 0x02) << std::vector<unsigned char>(33, 0x03)
                                              << OP_2 << OP_CHECKMULTISIG);
    // OP_PUSHDATA1 needs a length byte that is not there, and -1 is outside the money range. That
    // is fine here, as the transaction is put into a block in memory for writing and is not
    // submitted to the chain.
    tx.vout.emplace_back(-1, CScript() << OP_NOP10 << OP_PUSHDATA1); // cut short
    return MakeTransactionRef(std::move(tx));
}

TEST_F(RpcReplyChain, StreamedBlockTextEqualsTheTreeWritten)
{
    const CBlockIndex* tip = h.Tip();
    CBlock canonical = block;
    canonical.vtx = {block.vtx.front(), CanonicalTx(0), CanonicalTx(1)};
    canonical.mweb_extension.reset();
    CBlock with_mweb_tx = block;
    // Copied before the insertion, which shifts the original from index 1 to index 2. The block
    // then holds the same spend with and without the MWEB part.
    CMutableTransaction carrier(*block.vtx[1]);
    carrier.mweb_transaction = mweb_tx;
    with_mweb_tx.vtx.insert(with_mweb_tx.vtx.begin() + 1, MakeTransactionRef(std::move(carrier)));
    ASSERT_TRUE(with_mweb_tx.vtx[1]->HasMWEBTransaction());

    // The block members are references. Brace initialization keeps a temporary bound to one of
    // them alive as long as the array, which a constructor for the struct would not do. The tip
    // case pairs the block with another block's index entry on purpose: both writers receive the
    // same pair, so their outputs stay comparable.
    const struct {
        const char* name;
        const CBlock& block;
        const CBlockIndex* entry;
    } cases[] = {
        {"segwit spends and an extension block", block, entry},
        {"canonical transactions, no extension block", canonical, entry},
        {"a transaction carrying an MWEB part", with_mweb_tx, entry},
        {"the tip (no successor)", block, tip},
        {"genesis (no predecessor)", chain_events::StoredBlock(tip->GetAncestor(0)), tip->GetAncestor(0)},
    };
    for (const auto& c : cases) {
        for (const bool details : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (details ? " / details" : " / ids"));
            const UniValue tree = BuildBlockJson(c.block, tip, c.entry, details);
            EXPECT_EQ(BlockJsonText(c.block, tip, c.entry, details), tree.write());
        }
    }
    // The decoded transactions are really in it: hash types by name, the MWEB kernel, the cut-short script.
    const std::string text = BlockJsonText(with_mweb_tx, tip, entry, true) + BlockJsonText(canonical, tip, entry, true);
    // Both writers could leave out the same field and still agree, so the comparison above cannot
    // show that these parts are present. The two texts are joined for searching and do not form
    // one JSON document.
    for (const char* part : {"\"vkern\":[", "[ALL]", "[ALL|ANYONECANPAY]", "\"txinwitness\":[", "\"mweb\":{", "\"version\":4294967289"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

TEST_F(RpcReplyChain, InProcessCallersStillReadTheTree)
{
    NodeContext node;
    node.chainman = &g_chainman;
    // This call skips the HTTP server and takes its parameters as JSON array text. The caller
    // looks up fields in the result, so it must be a real tree and not finished text.
    const UniValue result = CallRpc(util::Ref{node}, getblock, "[\"" + Hash() + "\",2]");
    const UniValue& txs = find_value(result, "tx");
    ASSERT_EQ(txs.size(), block.vtx.size());
    for (size_t i = 0; i < txs.size(); ++i) {
        ASSERT_TRUE(txs[i].isObject());
        EXPECT_EQ(find_value(txs[i], "txid").get_str(), block.vtx[i]->GetHash().ToHexText());
    }
}

TEST_F(RpcReplyChain, ErrorRepliesEqualTheTreeWrittenWhole)
{
    struct Case {
        std::string body;
        int status;
        // Null means that the expected error is taken from the reply itself.
        UniValue error;
        UniValue id;
    };
    const Case cases[] = {
        {R"({"method":"getblock","params":[")" + std::string(64, '0') + R"(",2],"id":"a\"b"})", 500,
         RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found"), UniValue("a\"b")},
        {R"({"method":"getblock","params":[")" + Hash() + R"(",2,3],"id":[1,{"k":null}]})", 500, NullUniValue, Parsed(R"([1,{"k":null}])")},
        {R"({"method":"nosuch","id":null})", 404, RpcErrorObject(RPC_METHOD_NOT_FOUND, "Method not found"), NullUniValue},
        {R"({"method":"getblock","params":"x","id":2})", 400, RpcErrorObject(RPC_INVALID_REQUEST, "Params must be an array or object"), UniValue(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const HttpResponse reply = Post(c.body);
        EXPECT_EQ(reply.status, c.status);
        // The wrong-count case answers with the help text, which is not restated here.
        const UniValue error = c.error.isNull() ? find_value(Parsed(reply.body), "error") : c.error;
        // find_value gives null for a missing key, so this stops the wrong-count case from
        // comparing against an absent error. In that case the next check covers the framing, the
        // null result and the id, but not the wording of the message.
        ASSERT_TRUE(error.isObject());
        EXPECT_EQ(reply.body, WholeTreeReply(NullUniValue, error, c.id));
    }
}

} // namespace
