// The REST endpoints on a real HTTP server over a regtest chain with a
// transaction index and a mempool: the failure table, the three formats of
// every endpoint, header runs, unspent-output queries and their bitmap,
// -rpcserialversion and warm-up.
#include <rest.h>

#include <chain.h>
#include <core_io.h>
#include <index/txindex.h>
#include <mw/models/block/Block.h>
#include <node/blockmanager.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/http_client.h>
#include <test/util/mempool.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_server.h>
#include <test/util/rpc_warmup.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Works on the string's full length, so response bodies with zero bytes inside encode completely.
std::string Hex(const std::string& bytes) { return BytesToHex(MakeUCharSpan(bytes)); }

// The flags that leave out witness or MWEB data travel in the version number. Tests that expect a
// reduced body OR them into PROTOCOL_VERSION; the default keeps everything.
template <typename T>
std::string Serialized(const T& value, int version = PROTOCOL_VERSION)
{
    CDataStream ss(STREAM_TYPE_NETWORK, version);
    ss << value;
    return ss.str();
}

// The first callback registers the REST handlers with the server's context, the second takes them
// away again when the server stops.
TestRpcServer::Services RestServices()
{
    return {[](const util::Ref& context) { StartREST(context); }, [] { UnregisterRestHandlers(); }};
}

/**
 * A chain of 105 blocks with a confirmed witness spend (block 102) and a
 * stored block off the active chain beside the tip; a mempool holding P (two
 * outputs, spending a confirmed coinbase) and C (spending P:0); a synced
 * transaction index; and a server with REST over it.
 */
class RestChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A coinbase output can be spent 100 blocks later, so with the tip at 101 the coinbase of
        // block 1 may be spent in block 102.
        h.MineTo(101);
        const regtest::SpendableOutput first = h.TakeMatureCoinbase();
        regtest::BlockContents contents;
        contents.txs.push_back(h.Spend(first, {CTxOut(first.amount - 1000, h.KeyScript())}));
        // Must equal what the spend above leaves over, amount minus (amount - 1000), so that the
        // block's fees add up.
        contents.fees = 1000;
        h.MineBlock(contents);
        confirmed = MakeTransactionRef(contents.txs[0]);
        h.MineTo(105);
        {
            regtest::BlockContents side;
            side.time = h.Tip()->pprev->nTime + 7;
            // The side block shares the tip's parent and so its height and work. It arrives
            // second, and with equal work the block seen first stays active.
            side_entry = h.StoreBlock(h.MakeBlock(side, h.Tip()->pprev));
        }

        spent_in_pool = h.TakeMatureCoinbase();
        // The outputs add up to the coinbase amount less 2000, the fee given to the pool entry
        // below. Output 0 is for the child to spend; output 1 stays unspent, so a query that
        // includes the mempool can find it.
        parent = MakeTransactionRef(h.Spend(spent_in_pool, {CTxOut(COIN, h.KeyScript()), CTxOut(spent_in_pool.amount - COIN - 2000, h.KeyScript())}));
        child = MakeTransactionRef(h.Spend({COutPoint(parent->GetHash(), 0), COIN, 0}, {CTxOut(COIN - 1000, h.KeyScript())}));
        // Read after spent_in_pool was taken, so it names a different coinbase. The unspent-output
        // tests need one coin that neither the chain nor the pool spends.
        chain_coin = h.MatureCoinbases().front();

        auto pool = std::make_unique<CTxMemPool>();
        {
            // The pool's mutex has to be held while entries are added, and the parent goes in
            // first so that the child's ancestor is already there.
            LOCK(pool->m_pool_mutex);
            pool->AddEntryWithAncestors(mempool_test::EntryMaker().Fee(2000)(parent));
            pool->AddEntryWithAncestors(mempool_test::EntryMaker().Fee(1000)(child));
        }
        mempool = std::move(pool);

        // Comes after the mining, so that the one sync covers block 102 with the confirmed spend.
        StartTxIndex();
    }

    void TearDown() override
    {
        client.reset(); // an open connection would hold the server's event loop up
        // The node context inside the server holds a bare pointer to the transaction index, so the
        // server has to go before StopTxIndex destroys it.
        server.reset();
        StopTxIndex();
    }

    /** A transaction index that has caught up with the chain (not following it: the chain stays put). */
    static void StartTxIndex()
    {
        g_txindex = std::make_unique<TxIndex>(1 << 20);
        g_txindex->Start(g_chainman);
        // The sync runs on its own thread. Without the join, a request could arrive before block
        // 102 is indexed and get a 404.
        g_txindex->JoinSyncThread();
    }
    static void StopTxIndex()
    {
        // Lets TearDown run even when SetUp ended before an index was made.
        if (!g_txindex) return;
        g_txindex->JoinSyncThread();
        // Queued validation callbacks can still refer to the index. Draining the queue first keeps
        // them from running on a destroyed object.
        SyncWithValidationInterfaceQueue();
        g_txindex.reset();
    }

    /** Starts the server with the options; the node context gets the chainstate manager, the transaction index and, unless told not to, the mempool. */
    HttpClient& Start(const std::vector<std::string>& options = {}, bool with_mempool = true)
    {
        // Points the server at the harness's data directory; a test's own options follow.
        std::vector<std::string> all{"-datadir=" + fs::PathToString(h.DataDir())};
        all.insert(all.end(), options.begin(), options.end());
        // The third argument is finish_warmup: the server is past warm-up before the first
        // request, otherwise every endpoint would answer 503.
        server.emplace(all, TestRpcServer::Handlers{}, true, RestServices());
        // The context is filled in after the server is up but before the client exists, so no
        // request from this test can meet a half-filled context.
        server->Node().chainman = &g_chainman;
        server->Node().txindex = g_txindex.get();
        // Ownership moves to the node context. The fixture's pointer is null afterwards, so a test
        // can hand the mempool over once.
        if (with_mempool) server->Node().mempool = std::move(mempool);
        client.emplace(server->Port());
        return *client;
    }

    HttpResponse Get(const std::string& path, const std::string& body = "", const std::string& method = "GET")
    {
        const auto reply = client->Request(method, path, body);
        // Throwing keeps a lost connection from looking like a wrong status, and ends the test at
        // once.
        if (!reply) throw std::runtime_error("no reply to " + path);
        return *reply;
    }

    UniValue GetJson(const std::string& path)
    {
        const HttpResponse reply = Get(path);
        // The checks here are EXPECT because gtest's ASSERT macros need a function returning void;
        // a failure is recorded and the caller still gets a value.
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body.back(), '\n');
        UniValue value;
        EXPECT_TRUE(value.read(reply.body)) << reply.body;
        return value;
    }

    // The spelling that getutxos paths use: the transaction id, a dash and the output index in
    // decimal.
    static std::string Outpoint(const COutPoint& o) { return o.hash.ToHexText() + "-" + std::to_string(o.n); }

    // Members are destroyed in reverse order, so the harness, declared first, outlives everything
    // below that works on its chain.
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    // The witness spend mined in block 102, where it stands at index 1 behind the coinbase.
    CTransactionRef confirmed;
    // Not owned: the entry belongs to the block index.
    const CBlockIndex* side_entry{nullptr};
    // The coinbase that the parent spends: still unspent for the chain, already spent for the
    // mempool.
    regtest::SpendableOutput spent_in_pool;
    // A coinbase left unspent in both chain and mempool.
    regtest::SpendableOutput chain_coin;
    CTransactionRef parent;
    CTransactionRef child;
    // Held here between SetUp and Start; stays here when a test starts the server without a
    // mempool.
    std::unique_ptr<CTxMemPool> mempool;
    // Optional because a test picks its options before the server is built, and because TearDown
    // has to end client and server in a set order.
    std::optional<TestRpcServer> server;
    std::optional<HttpClient> client;
};

// One request and the plain-text error it must bring. The text leaves out the closing line break,
// which ExpectFailure adds as CR LF. ExpectFailure reads just the status and the text, so tests
// that send the request themselves leave the first three fields empty.
struct FailureCase {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string text;
};

void ExpectFailure(const HttpResponse& reply, const FailureCase& c)
{
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.text + "\r\n");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain");
}

TEST_F(RestChain, FailureTable)
{
    Start();
    const std::string tip = h.Tip()->GetBlockHash().ToHexText();
    const std::string txid = confirmed->GetHash().ToHexText();
    const std::string unknown(64, 'a');
    const std::string coin = Outpoint(chain_coin.outpoint);
    std::string sixteen, fifteen;
    // Puts fifteen outpoints into one string and a sixteenth into the other; the next line joins
    // them into sixteen. They all name the same coin, because the limit counts outpoints asked
    // for, not distinct ones.
    for (int i = 0; i < 16; ++i) (i < 15 ? fifteen : sixteen) += "/" + coin;
    sixteen = fifteen + sixteen;
    const std::string height_above = std::to_string(h.Tip()->nHeight + 1);

    // Some rows turn on exact lengths. The binary POST body announces two outpoints after its flag
    // byte but carries 36 bytes, enough for one; the hex body announces one and carries 70 digits,
    // 35 bytes, one short of an outpoint. Percent escapes are not decoded: 1%3Cb%3E is refused as
    // it stands and loses its percent signs in the echo. 2147483648 is 2^31, one more than a
    // signed 32-bit height can hold.
    const FailureCase cases[] = {
        // 400 Invalid hash, the unknown suffix kept in the parameter
        {"GET", "/rest/tx/abc.json", "", 400, "Invalid hash: abc"},
        {"GET", "/rest/tx/" + txid + ".xml", "", 400, "Invalid hash: " + txid + ".xml"},
        {"GET", "/rest/block/" + tip + "0.bin", "", 400, "Invalid hash: " + tip + "0"},
        {"GET", "/rest/block/notxdetails/xyz.json", "", 400, "Invalid hash: xyz"},
        {"GET", "/rest/headers/5/" + tip.substr(1) + ".bin", "", 400, "Invalid hash: " + tip.substr(1)},
        {"GET", "/rest/block/" + tip + ".json?a=1", "", 400, "Invalid hash: " + tip + ".json?a=1"},
        // 400 Invalid height, filtered
        {"GET", "/rest/blockhashbyheight/-1.json", "", 400, "Invalid height: -1"},
        {"GET", "/rest/blockhashbyheight/1x.json", "", 400, "Invalid height: 1x"},
        {"GET", "/rest/blockhashbyheight/1%3Cb%3E.hex", "", 400, "Invalid height: 13Cb3E"},
        {"GET", "/rest/blockhashbyheight/2147483648.json", "", 400, "Invalid height: 2147483648"},
        // header path and count
        {"GET", "/rest/headers/" + tip + ".bin", "", 400, "No header count specified. Use /rest/headers/<count>/<hash>.<ext>."},
        {"GET", "/rest/headers/1//" + tip + ".bin", "", 400, "No header count specified. Use /rest/headers/<count>/<hash>.<ext>."},
        {"GET", "/rest/headers/0/" + tip + ".bin", "", 400, "Header count out of range: 0"},
        {"GET", "/rest/headers/2001/" + tip + ".json", "", 400, "Header count out of range: 2001"},
        {"GET", "/rest/headers/x/" + tip + ".json", "", 400, "Header count out of range: x"},
        // 2^32 + 1 is out of range, not 1
        {"GET", "/rest/headers/4294967297/" + tip + ".json", "", 400, "Header count out of range: 4294967297"},
        // unspent-output queries
        {"GET", "/rest/getutxos.bin", "", 400, "Error: empty request"},
        {"GET", "/rest/getutxos.json", "\x01\x00", 400, "Error: empty request"},
        {"GET", "/rest/getutxos/checkmempool.json", "", 400, "Error: empty request"},
        {"GET", "/rest/getutxos/checkmempool.bin", "\x01\x00", 400, "Error: empty request"},
        {"GET", "/rest/getutxos/" + coin + "/.json", "", 400, "Parse error"},
        {"GET", "/rest/getutxos/" + txid + "-x.json", "", 400, "Parse error"},
        {"GET", "/rest/getutxos/" + coin + ".json?a=1", "", 400, "Parse error"},
        {"POST", "/rest/getutxos.bin", std::string("\x01\x02", 2) + std::string(36, '\0'), 400, "Parse error"},
        {"POST", "/rest/getutxos.hex", "01" "01" + std::string(70, '0'), 400, "Parse error"},
        {"POST", "/rest/getutxos/" + coin + ".bin", "x", 400, "Combination of URI scheme inputs and raw post data is not allowed"},
        {"POST", "/rest/getutxos/" + coin + ".hex", "00", 400, "Combination of URI scheme inputs and raw post data is not allowed"},
        {"GET", "/rest/getutxos" + sixteen + ".json", "", 400, "Error: max outpoints exceeded (max: 15, tried: 16)"},
        // 404 not found
        {"GET", "/rest/tx/" + unknown + ".json", "", 404, unknown + " not found"},
        {"GET", "/rest/block/" + unknown + ".bin", "", 404, unknown + " not found"},
        {"GET", "/rest/blockhashbyheight/" + height_above + ".json", "", 404, "Block height out of range"},
        // 404 formats
        {"GET", "/rest/tx/" + txid, "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"GET", "/rest/tx/" + txid + ".", "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"GET", "/rest/block/" + tip, "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"GET", "/rest/headers/1/" + tip, "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"GET", "/rest/blockhashbyheight/0", "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"POST", "/rest/getutxos/" + coin, "", 404, "output format not found (available: .bin, .hex, .json)"},
        {"GET", "/rest/chaininfo.bin", "", 404, "output format not found (available: json)"},
        {"GET", "/rest/chaininfo.json?a=1", "", 404, "output format not found (available: json)"},
        {"GET", "/rest/mempool/info.hex", "", 404, "output format not found (available: json)"},
        {"GET", "/rest/mempool/contents", "", 404, "output format not found (available: json)"},
    };
    for (const FailureCase& c : cases) {
        // Adds the request to any failure reported from inside ExpectFailure, whose own line
        // numbers are the same for every row.
        SCOPED_TRACE(c.method + " " + c.path);
        ExpectFailure(Get(c.path, c.body, c.method), c);
    }
    // Fifteen outpoints are served.
    EXPECT_EQ(Get("/rest/getutxos" + fifteen + ".json").status, 200);
}

TEST_F(RestChain, PrunedBlockAndMissingMempool)
{
    Start({}, /*with_mempool=*/false);
    // The lock covers the lookup in the active chain; the pointer stays usable afterwards because
    // index entries live as long as the block index.
    const CBlockIndex* old = WITH_LOCK(g_chain_mutex, return ChainActive()[3]);
    const std::string hash = old->GetBlockHash().ToHexText();
    const std::string coin = Outpoint(chain_coin.outpoint);
    // The explicit length of 2 keeps the zero byte in the last body: flag 1, then a count of 0
    // outpoints. The flag alone asks for the mempool, so its absence is reported even though
    // nothing is queried.
    const FailureCase cases[] = {
        {"GET", "/rest/mempool/info.json", "", 404, "Mempool disabled or instance not found"},
        {"GET", "/rest/mempool/contents.bin", "", 404, "Mempool disabled or instance not found"},
        {"GET", "/rest/getutxos/checkmempool/" + coin + ".json", "", 404, "Mempool disabled or instance not found"},
        {"POST", "/rest/getutxos.bin", std::string("\x01\x00", 2), 404, "Mempool disabled or instance not found"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectFailure(Get(c.path, c.body, c.method), c);
    }
    // Without the flag no mempool is needed.
    EXPECT_EQ(Get("/rest/getutxos/" + coin + ".json").status, 200);

    // Data gone after pruning; an entry never given data (nTx 0) is not "pruned".
    {
        LOCK(g_chain_mutex);
        fHavePruned = true;
        // Clears the status bit and leaves the block file alone, which is why setting the bit
        // again at the end brings the block back. The server's threads read this status too, hence
        // the lock.
        const_cast<CBlockIndex*>(old)->nStatus &= ~BLOCK_HAVE_DATA;
    }
    ExpectFailure(Get("/rest/block/" + hash + ".bin"), {"", "", "", 404, hash + " not available (pruned data)"});
    {
        LOCK(g_chain_mutex);
        // The flag is global, so it has to be false again before the test ends or later tests in
        // the process would see a pruned node.
        fHavePruned = false;
    }
    // The data is just as absent as before; with the flag down, the answer no longer blames
    // pruning.
    ExpectFailure(Get("/rest/block/" + hash + ".bin"), {"", "", "", 404, hash + " not found"});
    WITH_LOCK(g_chain_mutex, const_cast<CBlockIndex*>(old)->nStatus |= BLOCK_HAVE_DATA);
    EXPECT_EQ(Get("/rest/block/" + hash + ".bin").status, 200);
}

TEST_F(RestChain, TransactionsFromMempoolAndIndex)
{
    Start();
    // Confirmed: from the index, with its block.
    const std::string txid = confirmed->GetHash().ToHexText();
    const HttpResponse bin = Get("/rest/tx/" + txid + ".bin");
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.Header("Content-Type"), "application/octet-stream");
    // The binary body is the bare serialization, with no line break after it. The hex form is the
    // same bytes as text plus a newline.
    EXPECT_EQ(bin.body, Serialized(*confirmed));
    const HttpResponse hex = Get("/rest/tx/" + txid + ".hex");
    EXPECT_EQ(hex.Header("Content-Type"), "text/plain");
    EXPECT_EQ(hex.body, Hex(bin.body) + "\n");
    const UniValue json = GetJson("/rest/tx/" + txid + ".json");
    EXPECT_EQ(find_value(json, "txid").get_str(), txid);
    EXPECT_EQ(find_value(json, "hex").get_str(), Hex(bin.body));
    // SetUp mined the spend in block 102, so that block's hash is expected.
    EXPECT_EQ(find_value(json, "blockhash").get_str(), WITH_LOCK(g_chain_mutex, return ChainActive()[102]->GetBlockHash().ToHexText()));

    // In the mempool: no block hash.
    const UniValue pooled = GetJson("/rest/tx/" + child->GetHash().ToHexText() + ".json");
    EXPECT_EQ(find_value(pooled, "txid").get_str(), child->GetHash().ToHexText());
    // find_value gives a null value for a key that is not there, so this proves the key is absent.
    EXPECT_TRUE(find_value(pooled, "blockhash").isNull());
}

TEST_F(RestChain, BlocksInThreeFormatsWithAndWithoutDetails)
{
    Start();
    const CBlockIndex* entry = WITH_LOCK(g_chain_mutex, return ChainActive()[102]);
    const CBlockIndex* tip = h.Tip();
    const CBlock block = chain_events::StoredBlock(entry);
    const std::string hash = entry->GetBlockHash().ToHexText();

    const HttpResponse bin = Get("/rest/block/" + hash + ".bin");
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(bin.body, Serialized(block));
    // The notxdetails path changes the JSON form; in hex it still delivers the whole block.
    EXPECT_EQ(Get("/rest/block/notxdetails/" + hash + ".hex").body, Hex(bin.body) + "\n");

    const UniValue details = GetJson("/rest/block/" + hash + ".json");
    // Comparing the written text checks the order of the keys as well as their values.
    EXPECT_EQ(details.write(), BuildBlockJson(block, tip, entry, true).write());
    // Index 0 is the coinbase. With details an entry is an object; on the notxdetails path below
    // it is just the transaction id.
    EXPECT_TRUE(find_value(details, "tx")[1].isObject());
    // The block itself counts as one confirmation: with the tip at 105 this is 105 - 102 + 1 = 4.
    EXPECT_EQ(find_value(details, "confirmations").get_int(), tip->nHeight - 102 + 1);
    const UniValue ids = GetJson("/rest/block/notxdetails/" + hash + ".json");
    EXPECT_EQ(ids.write(), BuildBlockJson(block, tip, entry, false).write());
    EXPECT_EQ(find_value(ids, "tx")[1].get_str(), confirmed->GetHash().ToHexText());

    // A stored block off the active chain is served too.
    const UniValue side = GetJson("/rest/block/notxdetails/" + side_entry->GetBlockHash().ToHexText() + ".json");
    // A count of -1 marks a block that is not part of the active chain.
    EXPECT_EQ(find_value(side, "confirmations").get_int(), -1);
}

TEST_F(RestChain, HeaderRuns)
{
    Start();
    const CBlockIndex* tip = h.Tip();
    // With the tip at 105 the run starts at 103, which leaves the three headers 103, 104 and 105.
    const CBlockIndex* start = tip->GetAncestor(tip->nHeight - 2);
    const std::string from = start->GetBlockHash().ToHexText();

    // Five asked, three up to the tip; "5abc" reads as 5.
    const HttpResponse bin = Get("/rest/headers/5abc/" + from + ".bin");
    EXPECT_EQ(bin.status, 200);
    std::string expected;
    // Walks upwards by asking the tip for its ancestor one height further on. The conditional
    // turns the step after the tip into null, which ends the loop.
    for (const CBlockIndex* e = start; e; e = (e == tip ? nullptr : tip->GetAncestor(e->nHeight + 1))) {
        expected += Serialized(e->GetBlockHeader());
    }
    // A serialized block header takes 80 bytes, so three make 240 with no count or separator
    // between them.
    EXPECT_EQ(bin.body.size(), 3 * 80u);
    EXPECT_EQ(bin.body, expected);
    EXPECT_EQ(Get("/rest/headers/5/" + from + ".hex").body, Hex(expected) + "\n");
    const UniValue json = GetJson("/rest/headers/2/" + from + ".json");
    ASSERT_EQ(json.size(), 2u);
    // The tip is passed along with the entry, as the confirmation count depends on both.
    EXPECT_EQ(json[0].write(), BuildHeaderJson(tip, start).write());
    EXPECT_EQ(find_value(json[1], "height").get_int(), start->nHeight + 1);

    // The genesis header has an all-zero previous hash.
    const HttpResponse genesis = Get("/rest/headers/1/" + h.Params().GenesisBlock().GetHash().ToHexText() + ".bin");
    EXPECT_EQ(genesis.body, Serialized(h.Params().GenesisBlock().GetBlockHeader()));

    // Off the active chain, or unknown: nothing collected.
    for (const std::string& hash : {side_entry->GetBlockHash().ToHexText(), std::string(64, 'b')}) {
        SCOPED_TRACE(hash);
        // Here an unknown hash is no error, unlike for blocks and transactions. The reply is an
        // empty run in the form of each format: no bytes, a bare newline, or an empty array.
        const HttpResponse empty_bin = Get("/rest/headers/10/" + hash + ".bin");
        EXPECT_EQ(empty_bin.status, 200);
        EXPECT_EQ(empty_bin.body, "");
        EXPECT_EQ(Get("/rest/headers/10/" + hash + ".hex").body, "\n");
        EXPECT_EQ(Get("/rest/headers/10/" + hash + ".json").body, "[]\n");
    }
}

TEST_F(RestChain, ChainInfoMempoolAndHashByHeight)
{
    Start();
    const UniValue info = GetJson("/rest/chaininfo.json");
    EXPECT_EQ(find_value(info, "chain").get_str(), "regtest");
    EXPECT_EQ(find_value(info, "blocks").get_int(), h.Tip()->nHeight);
    EXPECT_EQ(find_value(info, "bestblockhash").get_str(), h.Tip()->GetBlockHash().ToHexText());
    // The first and last key pin the order in which the object is written.
    EXPECT_EQ(info.getKeys().front(), "chain");
    EXPECT_EQ(info.getKeys().back(), "warnings");

    const UniValue summary = GetJson("/rest/mempool/info.json");
    EXPECT_EQ(find_value(summary, "size").get_int(), 2);
    const UniValue contents = GetJson("/rest/mempool/contents.json");
    ASSERT_EQ(contents.size(), 2u);
    // Parent and child must point at each other: the parent lists the child under "spentby", the
    // child lists the parent under "depends".
    const UniValue& parent_entry = find_value(contents, parent->GetHash().ToHexText());
    ASSERT_TRUE(parent_entry.isObject());
    EXPECT_EQ(find_value(parent_entry, "spentby")[0].get_str(), child->GetHash().ToHexText());
    EXPECT_EQ(find_value(find_value(contents, child->GetHash().ToHexText()), "depends")[0].get_str(), parent->GetHash().ToHexText());

    const uint256 genesis = h.Params().GenesisBlock().GetHash();
    const HttpResponse bin = Get("/rest/blockhashbyheight/0.bin");
    // The binary form is the hash's 32 bytes in memory order, while the hex form is the usual
    // display text, which runs in the opposite byte order. That is why the hex reply is not
    // compared with Hex(bin.body) here.
    EXPECT_EQ(bin.body, std::string(reinterpret_cast<const char*>(genesis.begin()), 32));
    EXPECT_EQ(Get("/rest/blockhashbyheight/0.hex").body, genesis.ToHexText() + "\n");
    const std::string tip_height = std::to_string(h.Tip()->nHeight);
    // Compared as literal text, which also fixes the compact form: one key, no spaces and a
    // closing newline.
    EXPECT_EQ(Get("/rest/blockhashbyheight/" + tip_height + ".json").body,
              "{\"blockhash\":\"" + h.Tip()->GetBlockHash().ToHexText() + "\"}\n");
}

TEST_F(RestChain, UnspentOutputsWithAndWithoutTheMempool)
{
    Start();
    // The parent's second output, which nothing spends. Its first output is queried too, and the
    // child has spent that one.
    const COutPoint pool_out(parent->GetHash(), 1);
    const COutPoint absent(uint256S("0c"), 0);
    // The order sets the bitmap positions: a coin unspent everywhere, the coin the pool spends,
    // P:1, an absent outpoint and P:0. The chain alone knows the first two, giving 11000. With the
    // mempool the second is spent, P:1 appears and P:0 is already spent by the child, giving
    // 10100.
    const std::string uri = "/" + Outpoint(chain_coin.outpoint) + "/" + Outpoint(spent_in_pool.outpoint) + "/" +
                            Outpoint(pool_out) + "/" + Outpoint(absent) + "/" + Outpoint(COutPoint(parent->GetHash(), 0));

    // Chain only: the pool's spend is not seen, its outputs are unknown.
    const UniValue chain_only = GetJson("/rest/getutxos" + uri + ".json");
    EXPECT_EQ(chain_only.getKeys(), (std::vector<std::string>{"chainHeight", "chaintipHash", "bitmap", "utxos"}));
    EXPECT_EQ(find_value(chain_only, "chainHeight").get_int(), h.Tip()->nHeight);
    EXPECT_EQ(find_value(chain_only, "chaintipHash").get_str(), h.Tip()->GetBlockHash().ToHexText());
    EXPECT_EQ(find_value(chain_only, "bitmap").get_str(), "11000");
    const UniValue& utxos = find_value(chain_only, "utxos");
    ASSERT_EQ(utxos.size(), 2u);
    // The list holds hits only, in query order, so index 0 belongs to the first set digit of the
    // bitmap.
    EXPECT_EQ(find_value(utxos[0], "height").get_int(), chain_coin.height);
    // The amounts are compared as decimal text, which avoids going through floating point.
    EXPECT_EQ(find_value(utxos[0], "value").getValStr(), AmountToUniValue(chain_coin.amount).getValStr());
    EXPECT_EQ(find_value(find_value(utxos[0], "scriptPubKey"), "hex").get_str(), BytesToHex(h.KeyScript()));

    // With the mempool: its spend hides the coin, its unspent output appears at the mempool height.
    const UniValue with_pool = GetJson("/rest/getutxos/checkmempool" + uri + ".json");
    EXPECT_EQ(find_value(with_pool, "bitmap").get_str(), "10100");
    const UniValue& pool_utxos = find_value(with_pool, "utxos");
    ASSERT_EQ(pool_utxos.size(), 2u);
    // The largest signed 32-bit number, used as the height of an output that is in no block yet.
    EXPECT_EQ(find_value(pool_utxos[1], "height").get_int64(), 2147483647);
    EXPECT_EQ(find_value(pool_utxos[1], "value").getValStr(), AmountToUniValue(parent->vout[1].nValue).getValStr());
}

TEST_F(RestChain, UnspentOutputBitmapAndRawForms)
{
    Start();
    // Nine outpoints, hits at 0 and 8: bitmap bytes 01 01.
    std::vector<COutPoint> query{chain_coin.outpoint};
    // Seven outpoints that do not exist push the second hit to position 8, the first bit of the
    // second bitmap byte.
    for (uint32_t i = 0; i < 7; ++i) query.emplace_back(uint256S("0d"), i);
    query.push_back(chain_coin.outpoint);
    std::string uri;
    for (const COutPoint& o : query) uri += "/" + Outpoint(o);

    CDataStream expected(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // The raw reply starts with the tip's height and hash, then the bitmap as a vector with its
    // length in front. Bits fill from the low end of a byte, so positions 0 and 8 give 01 01,
    // while the JSON string lists them from left to right as 100000001.
    expected << int32_t(h.Tip()->nHeight) << h.Tip()->GetBlockHash() << std::vector<uint8_t>{0x01, 0x01};
    WriteCompactSize(expected, 2);
    const CTxOut out(chain_coin.amount, h.KeyScript());
    // A coin asked for twice is returned twice. Its record is a zero 32-bit word, the height and
    // the output.
    for (int i = 0; i < 2; ++i) expected << uint32_t{0} << uint32_t(chain_coin.height) << out;

    const HttpResponse bin = Get("/rest/getutxos" + uri + ".bin");
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(Hex(bin.body), Hex(expected.str()));
    EXPECT_EQ(find_value(GetJson("/rest/getutxos" + uri + ".json"), "bitmap").get_str(), "100000001");

    // The same query as a raw body (flag byte, outpoints), and as hex with white space between pairs.
    CDataStream body(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // The vector writes its own count, so the body is the flag 00, the count 09 and nine outpoints
    // of 36 bytes: 1 + 1 + 324 = 326 bytes.
    body << uint8_t{0} << query;
    EXPECT_EQ(Get("/rest/getutxos.bin", body.str(), "POST").body, bin.body);
    EXPECT_EQ(Get("/rest/getutxos.hex", " " + Hex(body.str()) + "\n", "POST").body, Hex(bin.body) + "\n");

    // Checking the mempool through the body's flag: the pool's spend hides the coin.
    CDataStream flagged(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // The value 7 shows that the flag does not have to be exactly 1 to switch the mempool on.
    flagged << uint8_t{7} << std::vector<COutPoint>{spent_in_pool.outpoint};
    CDataStream miss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // A miss still takes up its place in the bitmap: one outpoint gives one byte, here 00,
    // followed by a count of zero coins.
    miss << int32_t(h.Tip()->nHeight) << h.Tip()->GetBlockHash() << std::vector<uint8_t>{0x00};
    WriteCompactSize(miss, 0);
    EXPECT_EQ(Hex(Get("/rest/getutxos.bin", flagged.str(), "POST").body), Hex(miss.str()));

    // A hex body that decodes to nothing: an empty answer.
    CDataStream none(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    // With no outpoints at all the bitmap has no bytes either, just its zero length.
    none << int32_t(h.Tip()->nHeight) << h.Tip()->GetBlockHash() << std::vector<uint8_t>{};
    WriteCompactSize(none, 0);
    // The body is not empty as sent, so the "empty request" error does not apply; "zz" is not hex
    // and decodes to no bytes.
    const HttpResponse empty = Get("/rest/getutxos.hex", "zz", "POST");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, Hex(none.str()) + "\n");

    // A JSON query ignores a body.
    const HttpResponse with_body = Get("/rest/getutxos/" + Outpoint(chain_coin.outpoint) + ".json", body.str(), "POST");
    EXPECT_EQ(with_body.status, 200);
    UniValue ignored;
    ASSERT_TRUE(ignored.read(with_body.body));
    // One digit stands for the one outpoint in the path; the nine in the body were not looked at.
    // For .bin and .hex the same mix of path and body is refused with status 400.
    EXPECT_EQ(find_value(ignored, "bitmap").get_str(), "1");
}

TEST_F(RestChain, OutpointsThatWouldNameAnotherOutputAreRefused)
{
    Start();
    const std::string txid = chain_coin.outpoint.hash.ToHexText();
    const std::string index = std::to_string(chain_coin.outpoint.n);
    // Every element is built from the coin's real transaction id, so a lenient parser would accept
    // it and answer for some outpoint the caller did not write.
    const struct {
        const char* what;
        std::string element;
    } cases[] = {
        // Short: would read as a hash with zero high bytes.
        {"short txid", txid.substr(62) + "-" + index},
        // Long: would keep only the last 64 digits and hit the coin.
        {"long txid", "00" + txid + "-" + index},
        // Negative: would wrap to 4294967295.
        {"negative index", txid + "--1"},
        {"no index", txid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFailure(Get("/rest/getutxos/" + c.element + ".json"), {"", "", "", 400, "Parse error"});
    }
    // The same id and index spelled correctly still hit, so the refusals above come from the
    // spelling and not from the coin.
    EXPECT_EQ(find_value(GetJson("/rest/getutxos/" + txid + "-" + index + ".json"), "bitmap").get_str(), "1");
}

TEST_F(RestChain, HandlersGoAwayWithUnregister)
{
    Start();
    EXPECT_EQ(Get("/rest/chaininfo.json").status, 200);
    // Removes the handlers while the server keeps running, so the next request reaches a server
    // that has no match for the path.
    UnregisterRestHandlers();
    const HttpResponse gone = Get("/rest/chaininfo.json");
    EXPECT_EQ(gone.status, 404);
    // The empty body tells this 404 from those of the REST handlers, which carry a line of text.
    EXPECT_EQ(gone.body, "");
    // Static, so that the Ref is still alive when TearDown stops the server after this function
    // has returned.
    static const util::Ref unused;
    StartREST(unused); // the server's own stop step removes these again
}

TEST(RestNodeContext, TransactionEndpointWithoutNodeContextAnswers500)
{
    // The start callback ignores the context it is given and registers the handlers with this
    // empty one instead. Being static, it can be used in a lambda without a capture and outlives
    // the server below.
    static const util::Ref empty;
    TestRpcServer server({}, {}, true, {[](const util::Ref&) { StartREST(empty); }, [] { UnregisterRestHandlers(); }});
    HttpClient client(server.Port());
    const auto reply = client.Request("GET", "/rest/tx/" + std::string(64, 'a') + ".json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->Header("Content-Type"), "text/plain");
    // Matches the fixed middle of the message and leaves open what stands before the function name
    // and after the final colon.
    EXPECT_NE(reply->body.find(" (GetNodeContext)\nInternal bug detected: Node context not found!\nYou may report this issue here: "),
              std::string::npos)
        << reply->body;
    // The message ends in its own newline, and the error reply adds CR LF after it, which makes
    // these three characters.
    EXPECT_EQ(reply->body.substr(reply->body.size() - 3), "\n\r\n");
}

TEST(RestWarmup, EveryEndpointAnswers503First)
{
    // Declared before the server and client, so it is destroyed after both of them.
    RpcWarmupGuard warmup;
    SetRPCWarmupMessage("Loading block index...");
    TestRpcServer server({}, {}, /*finish_warmup=*/false, RestServices());
    HttpClient client(server.Port());
    // Several of these requests are wrong for their endpoint: x is no hash, 0 no valid header
    // count, -1 no height. Getting 503 and not 400 or 404 shows that warm-up is checked before
    // anything in the path is parsed.
    for (const char* path : {"/rest/tx/x", "/rest/block/x.bin", "/rest/block/notxdetails/x.json", "/rest/chaininfo.json",
                             "/rest/mempool/info.json", "/rest/mempool/contents.json", "/rest/headers/0/x.bin",
                             "/rest/getutxos.json", "/rest/blockhashbyheight/-1.json"}) {
        SCOPED_TRACE(path);
        const auto reply = client.Request("GET", path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->body, "Service temporarily unavailable: Loading block index...\r\n");
        EXPECT_EQ(reply->Header("Content-Type"), "text/plain");
    }
}

TEST(RestFormats, SuffixSplitting)
{
    // The split is at the last dot, so a.b.json keeps a.b. A suffix that is not known stays in the
    // parameter, which is how "Invalid hash: abc.xml" can quote it in full, while a bare trailing
    // dot is dropped. A query string is not cut off and so spoils the suffix.
    const struct {
        const char* path;
        const char* param;
        RestFormat format;
    } cases[] = {
        {"abc.bin", "abc", RestFormat::Binary},
        {"abc.hex", "abc", RestFormat::Hex},
        {"a.b.json", "a.b", RestFormat::Json},
        {"abc", "abc", RestFormat::Undefined},
        {"abc.", "abc", RestFormat::Undefined},
        {"abc.xml", "abc.xml", RestFormat::Undefined},
        {"abc.json?a=1", "abc.json?a=1", RestFormat::Undefined},
        {"", "", RestFormat::Undefined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto [param, format] = SplitFormatSuffix(c.path);
        EXPECT_EQ(param, c.param);
        EXPECT_EQ(format, c.format);
    }
    // The 404 replies for a missing format quote this list, so its order and separators are part
    // of what clients see.
    EXPECT_EQ(ListRestFormats(), ".bin, .hex, .json");
}

/** MWEB is active and the tip block carries an extension block and a witness peg-in transaction. */
class RestMwebChain : public RestChain
{
protected:
    void SetUp() override
    {
        // Builds the base chain, mempool and index first; the blocks mined below then extend that
        // chain to the activation height.
        RestChain::SetUp();
        h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        regtest::BlockContents contents;
        h.AddPegIn(contents);
        mweb_entry = h.MineBlock(contents);
        // The stored block is the reference for the tests, since it holds the coinbase and
        // extension block that the contents above did not spell out.
        mweb_block = chain_events::StoredBlock(mweb_entry);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // extension block and the peg-in without checking again.
        ASSERT_TRUE(mweb_block.mweb_extension);
        // Index 0 is the coinbase; the peg-in comes right after it.
        pegin_tx = mweb_block.vtx[1];
        ASSERT_TRUE(pegin_tx->HasWitnessData());
        // The index from the base SetUp stopped at block 105 and does not follow the chain.
        // Building it anew lets it find the peg-in transaction in the new tip.
        StopTxIndex();
        StartTxIndex();
    }

    const CBlockIndex* mweb_entry{nullptr};
    CBlock mweb_block;
    CTransactionRef pegin_tx;
};

TEST_F(RestMwebChain, SerialVersionZeroDropsWitnessAndMwebData)
{
    Start({"-rpcserialversion=0"});
    const std::string hash = mweb_entry->GetBlockHash().ToHexText();
    const std::string bare = Serialized(mweb_block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    // Makes sure the block really holds data to leave out. If both forms were the same size, the
    // comparisons below would prove nothing.
    ASSERT_LT(bare.size(), Serialized(mweb_block).size());
    EXPECT_EQ(Get("/rest/block/" + hash + ".bin").body, bare);
    EXPECT_EQ(Get("/rest/block/notxdetails/" + hash + ".hex").body, Hex(bare) + "\n");

    const std::string txid = pegin_tx->GetHash().ToHexText();
    // The transaction endpoint has to honour the option as well, so its expected bytes use the
    // same two flags as the block.
    const std::string tx_bare = Serialized(*pegin_tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    EXPECT_EQ(Get("/rest/tx/" + txid + ".bin").body, tx_bare);
    EXPECT_EQ(Get("/rest/tx/" + txid + ".hex").body, Hex(tx_bare) + "\n");
    // The JSON form keeps the full serialization.
    EXPECT_EQ(find_value(GetJson("/rest/tx/" + txid + ".json"), "hex").get_str(), Hex(Serialized(*pegin_tx)));
}

TEST_F(RestMwebChain, DefaultSerialVersionKeepsEverything)
{
    Start();
    const std::string hash = mweb_entry->GetBlockHash().ToHexText();
    EXPECT_EQ(Get("/rest/block/" + hash + ".bin").body, Serialized(mweb_block));
    const UniValue json = GetJson("/rest/block/notxdetails/" + hash + ".json");
    // The extension block counts in "size" only.
    const size_t stripped = Serialized(mweb_block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB).size();
    // The full size covers witness and extension data; the stripped size covers neither.
    EXPECT_EQ(size_t(find_value(json, "size").get_int()), Serialized(mweb_block).size());
    EXPECT_EQ(size_t(find_value(json, "strippedsize").get_int()), stripped);
    // Weight is three times the stripped size plus the size with witness data, and the extension
    // block is left out of both terms. For example, 200 bytes stripped and 300 with witness give 3
    // * 200 + 300 = 900.
    EXPECT_EQ(size_t(find_value(json, "weight").get_int()),
              3 * stripped + Serialized(mweb_block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB).size());
    const UniValue& mweb = find_value(json, "mweb");
    ASSERT_TRUE(mweb.isObject());
    EXPECT_EQ(mweb.getKeys(), (std::vector<std::string>{"hash", "height", "kernel_offset", "stealth_offset", "num_kernels",
                                                        "num_txos", "kernel_root", "output_root", "leaf_root", "inputs",
                                                        "outputs", "kernels"}));
    // The block has one peg-in, and at(0) throws if the kernel or output it should have produced
    // is not there.
    const Kernel& kernel = mweb_block.mweb_extension->GetKernels().at(0);
    const Output& output = mweb_block.mweb_extension->GetOutputs().at(0);
    // Without details the lists hold plain identifiers: the excess for a kernel and the output ID
    // for an output. With details, further down, the entries are objects.
    EXPECT_EQ(find_value(mweb, "kernels")[0].get_str(), kernel.GetExcess().ToHex());
    EXPECT_EQ(find_value(mweb, "outputs")[0].get_str(), output.GetOutputID().ToHex());

    const UniValue with_details = GetJson("/rest/block/" + hash + ".json");
    const UniValue& detailed = find_value(with_details, "mweb");
    const UniValue& k = find_value(detailed, "kernels")[0];
    EXPECT_EQ(k.getKeys(), (std::vector<std::string>{"kernel_id", "features", "commit", "fee", "lock_height", "excess", "signature"}));
    EXPECT_EQ(find_value(k, "kernel_id").get_str(), kernel.GetKernelID().ToHex());
    // The same value is reported under two keys.
    EXPECT_EQ(find_value(k, "commit").get_str(), find_value(k, "excess").get_str());
    // A kernel's fee is optional; one without a fee is reported as 0.
    EXPECT_EQ(find_value(k, "fee").get_int64(), kernel.GetFee().value_or(0));
    const UniValue& o = find_value(detailed, "outputs")[0];
    EXPECT_EQ(o.getKeys(), (std::vector<std::string>{"output_id", "commit", "sender_pubkey", "receiver_pubkey", "range_proof", "message"}));
    // The proof is written as hex, so 1350 digits are 675 bytes.
    EXPECT_EQ(find_value(o, "range_proof").get_str().size(), 1350u);
    // The JSON reply is an array even for a count of 1, hence the index. Its entry has to carry
    // the MWEB header as an object.
    EXPECT_EQ(find_value(GetJson("/rest/headers/1/" + hash + ".json")[0], "mweb_header").isObject(), true);
    EXPECT_EQ(Get("/rest/tx/" + pegin_tx->GetHash().ToHexText() + ".bin").body, Serialized(*pegin_tx));
}

} // namespace
