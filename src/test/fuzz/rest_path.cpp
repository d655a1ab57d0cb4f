// REST requests as an HTTP client sends them to a running server: the path
// after "/rest/" (format suffixes, path parts, counts, hashes, heights,
// outpoints, a query string) and, for unspent-output queries, the body,
// answered by the real handlers over a small regtest chain with a mempool.
//
// An input is a method byte ('P' POST, 'H' HEAD, else GET), the path text,
// and after a NUL byte the body of a POST. Bytes that cannot stand in a
// request line go as %XX.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <node/context.h>
#include <rest.h>
#include <streams.h>
#include <test/util/chain_guards.h>
#include <test/util/http_client.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_server.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <univalue.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Setup;
Setup* g_setup{nullptr};

struct Setup {
    regtest::RegtestHarness h;
    std::unique_ptr<TestRpcServer> server;
    std::unique_ptr<HttpClient> client;
    Setup()
    {
        h.Mine(5);
        server = std::make_unique<TestRpcServer>(
            std::vector<std::string>{"-datadir=" + fs::PathToString(h.DataDir())}, TestRpcServer::Handlers{}, true,
            TestRpcServer::Services{[](const util::Ref& context) { StartREST(context); }, [] { UnregisterRestHandlers(); }});
        server->Node().chainman = &g_chainman;
        server->Node().mempool = std::make_unique<CTxMemPool>();
        h.Chainstate().m_tx_pool = server->Node().mempool.get();
        Connect();
        // Gone before the process's statics (the server's threads joined, the chain's data directory removed).
        std::atexit([] { delete g_setup; });
    }
    void Connect() { client = std::make_unique<HttpClient>(server->Port()); }
};

Setup& TheSetup()
{
    if (!g_setup) g_setup = new Setup();
    return *g_setup;
}

std::vector<uint8_t> Seed(char method, const std::string& path, const std::string& body = "")
{
    std::string text(1, method);
    text += path;
    if (!body.empty()) text += std::string(1, '\0') + body;
    return SeedBytes(text);
}

FuzzSeeds MakeSeeds()
{
    Setup& setup = TheSetup();
    const std::string genesis = setup.h.Params().GenesisBlock().GetHash().ToHexText();
    const std::string coinbase = setup.h.Params().GenesisBlock().vtx[0]->GetHash().ToHexText();
    CDataStream query(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    query << uint8_t{1} << std::vector<COutPoint>{COutPoint(setup.h.Params().GenesisBlock().vtx[0]->GetHash(), 0)};
    return {
        {"tx_json", Seed('G', "tx/" + coinbase + ".json")},
        {"block_hex", Seed('G', "block/" + genesis + ".hex")},
        {"block_notxdetails", Seed('G', "block/notxdetails/" + genesis + ".json")},
        {"chaininfo", Seed('G', "chaininfo.json")},
        {"mempool_info", Seed('G', "mempool/info.json")},
        {"mempool_contents", Seed('H', "mempool/contents.json")},
        {"headers_bin", Seed('G', "headers/5/" + genesis + ".bin")},
        {"headers_query", Seed('G', "headers/2000/" + genesis + ".json?count=5")},
        {"getutxos_uri", Seed('G', "getutxos/checkmempool/" + coinbase + "-0/" + coinbase + "-1.json")},
        {"getutxos_body", Seed('P', "getutxos.bin", query.str())},
        {"getutxos_hex_body", Seed('P', "getutxos.hex", BytesToHex(MakeUCharSpan(query)))},
        {"blockhash_by_height", Seed('G', "blockhashbyheight/3.hex")},
        {"blockhash_bad_height", Seed('G', "blockhashbyheight/-1.json")},
    };
}

/** The path as it may stand in a request line. */
std::string RequestTarget(const std::string& path)
{
    std::string out = "/rest/";
    for (const unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '#') {
            out += strprintf("%%%02X", c);
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    Setup& setup = TheSetup();
    if (size == 0) return 0;
    const char* method = data[0] == 'P' ? "POST" : data[0] == 'H' ? "HEAD" : "GET";
    const std::string rest = FuzzText(data + 1, size - 1);
    const size_t nul = rest.find('\0');
    const std::string path = rest.substr(0, nul);
    // Only a POST carries a body: libevent leaves the body of a GET or HEAD
    // unread, to be taken for the next request on the connection.
    const std::string body = nul == std::string::npos || data[0] != 'P' ? "" : rest.substr(nul + 1);

    std::optional<HttpResponse> reply = setup.client->Request(method, RequestTarget(path), body);
    if (!reply) {
        // The server may close a connection after a request it refused; a fresh one must be answered.
        setup.Connect();
        reply = setup.client->Request(method, RequestTarget(path), body);
    }
    FUZZ_ASSERT(reply);
    // Every request gets a considered answer: never the "Unhandled request" of a handler that wrote none.
    if (reply->status != 200 && reply->status != 400 && reply->status != 404) {
        std::fprintf(stderr, "%s %s: %d %s\n", method, RequestTarget(path).c_str(), reply->status, reply->body.c_str());
        FUZZ_ASSERT(false);
    }
    if (reply->status == 200 && reply->Header("Content-Type") == "application/json" && std::string(method) != "HEAD") {
        UniValue value;
        FUZZ_ASSERT(value.read(reply->body));
    }
    if (reply->Header("Connection") == "close") setup.Connect();
    return 0;
}
