/*
 * Drives a live RPC server over HTTP and checks status, headers and body for calls, credentials,
 * whitelists, warmup, logging and timers. A typical test starts a TestRpcServer with command-line
 * options, sends requests through HttpClient and compares the reply with a row of a table. Two
 * test commands placed in the process-wide RPC table bump a shared counter, so a test can tell a
 * refused request from one that reached its command. Declaration order matters in several tests,
 * because guards and captures have to outlive the server or be released before it is torn down.
 */
#include <httprpc.h>

#include <logging.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <test/util/held_work_queue.h>
#include <test/util/http_client.h>
#include <test/util/rpc_server.h>
#include <test/util/rpc_warmup.h>
#include <test/util/state_guards.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <walletinitinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include <sys/stat.h>

namespace {

// -rpcauth entries: HMAC-SHA256 keyed with the salt over the password.
const std::string ALICE_AUTH = "-rpcauth=alice:c0ffee$94765c0f168692e981d929f6e40618cba09b81d7f83a8e099a5eacd68b32925d";
const std::string BOB_AUTH = "-rpcauth=bob:5a1t$3505be114e92e67d0c5b91b161e5dd49229788a83fda4fc718bc91734c393036";

// Incremented on server threads and read on the test thread, hence atomic. It is never reset, so
// tests take its value before a request and compare the difference.
std::atomic<int> g_counted_calls{0};

/** Test commands in the process-wide table: one that counts its calls. */
void RegisterTestCommands()
{
    // Static, so that the pointers given to g_rpc_table stay valid after this function returns.
    // The result is the request's URI, which lets a test see the path under which the call
    // arrived.
    static const CRPCCommand counter{"test", "counttest",
        [](const JSONRPCRequest& request, UniValue& result, bool) {
            ++g_counted_calls;
            result = request.m_uri;
            return true;
        },
        {}, 100};
    // Answers its first parameter's text, or, without one, a text whose bytes are not UTF-8.
    static const CRPCCommand echo{"test", "echotest",
        [](const JSONRPCRequest& request, UniValue& result, bool) {
            ++g_counted_calls;
            // The fallback text holds three ill-formed parts between the bars: an overlong pair, a
            // lone 0xff and a three-byte sequence cut after two bytes. It is the source of the
            // replacement characters expected in OnlyUtf8TextInAndOut.
            result = request.m_params.empty() ? std::string("L\xc0\xaf|\xff|\xe2\x82|ok") : request.m_params[0].get_str();
            return true;
        },
        {}, 101};
    static bool registered = false;
    // More than one test calls this function, while the table lives as long as the process; the
    // flag keeps a later call from appending the same names again.
    if (!registered) {
        g_rpc_table.appendCommand("counttest", &counter);
        g_rpc_table.appendCommand("echotest", &echo);
    }
    registered = true;
}

std::string ReadCookie(const TestRpcServer& server)
{
    // Binary mode keeps the bytes as written, so the text can serve directly as "user:password"
    // credentials. A file that can't be opened gives an empty string, not an error.
    std::ifstream file(server.DataDir() / "regtest" / ".cookie", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct RpcCase {
    const char* name;
    const char* method;
    const char* path;
    std::string authorization;
    const char* body;
    int status;
    const char* reply; // exact body, or "*" for any
    // Compared for equality, so false also demands that the reply is not labelled as JSON.
    bool json;         // Content-Type application/json
    // False demands that the header reads as an empty string, so a 403 or 405 that asked for
    // credentials would fail its row.
    bool challenge;    // WWW-Authenticate
};

TEST(HttpRpc, StatusTable)
{
    RegisterTestCommands();
    // Two logins with different rights: u may call everything because -rpcwhitelistdefault=0
    // exempts users without a whitelist entry, while alice is limited to help.
    TestRpcServer server({"-rpcpassword=pw", "-rpcuser=u", ALICE_AUTH, "-rpcwhitelist=alice:help",
                          "-rpcwhitelistdefault=0"});
    const std::string good = HttpClient::BasicAuth("u:pw");
    const std::string alice = HttpClient::BasicAuth("alice:alicepw");
    // For single calls the error code decides the status: -32600 gives 400, -32601 gives 404 and
    // -32700 gives 500. The "batch" row answers 200 although its second entry fails, since that
    // error travels inside the entry. The "put" row sends no credentials and still gets 405, so
    // the HTTP method is checked before the login.
    const RpcCase cases[] = {
        {"call", "POST", "/", good, R"({"method":"counttest","id":1})", 200, "{\"result\":\"/\",\"error\":null,\"id\":1}\n", true, false},
        // Without the wallet component (this program) "/wallet/" has no handler.
        g_wallet_init_interface.WalletAvailable()
            ? RpcCase{"wallet uri", "POST", "/wallet/w1", good, R"({"method":"counttest","id":1})", 200, "{\"result\":\"/wallet/w1\",\"error\":null,\"id\":1}\n", true, false}
            : RpcCase{"wallet uri without wallet", "POST", "/wallet/w1", good, R"({"method":"counttest","id":1})", 404, "*", false, false},
        {"named", "POST", "/", good, R"({"method":"help","params":{"command":"uptime"},"id":2})", 200, "*", true, false},
        {"batch", "POST", "/", good, R"([{"method":"counttest","id":0},{"id":1}])", 200,
         "[{\"result\":\"/\",\"error\":null,\"id\":0},{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":1}]\n", true, false},
        {"not json", "POST", "/", good, "{", 500, "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n", true, false},
        {"top level", "POST", "/", good, "5", 500, "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Top-level object parse error\"},\"id\":null}\n", true, false},
        {"bad method", "POST", "/", good, R"({"id":7,"method":5})", 400, "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Method must be a string\"},\"id\":7}\n", true, false},
        {"unknown", "POST", "/", good, R"({"id":"q","method":"nosuch"})", 404, "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":\"q\"}\n", true, false},
        {"wrong count", "POST", "/", good, R"({"id":1,"method":"uptime","params":[1]})", 500, "*", true, false},
        {"get", "GET", "/", good, "", 405, "JSONRPC server handles only POST requests", false, false},
        {"put", "PUT", "/", "", "", 405, "JSONRPC server handles only POST requests", false, false},
        {"no auth", "POST", "/", "", R"({"method":"uptime"})", 401, "", false, true},
        {"wrong password", "POST", "/", HttpClient::BasicAuth("u:px"), R"({"method":"uptime"})", 401, "", false, true},
        {"whitelisted", "POST", "/", alice, R"({"method":"help","params":["stop"]})", 200, "*", true, false},
        {"not whitelisted", "POST", "/", alice, R"({"method":"uptime"})", 403, "", false, false},
        {"batch 403", "POST", "/", alice, R"([{"method":"help"},{"method":"counttest"}])", 403, "", false, false},
        {"batch entry not an object", "POST", "/", alice, R"([{"method":"help"},5])", 400,
         "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request object\"},\"id\":null}\n", true, false},
    };
    HttpClient client(server.Port());
    for (const RpcCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int calls_before = g_counted_calls;
        HttpClient::Headers headers;
        // An empty authorization means that no such header is sent at all, which is a different
        // case from a header with an empty value.
        if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
        const auto reply = client.Request(c.method, c.path, c.body, headers);
        // A fatal check, because the reply is dereferenced below; it ends the whole test, whereas
        // a failed EXPECT lets the remaining rows run.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Converted to std::string because comparing two const char pointers would compare
        // addresses instead of text.
        if (std::string(c.reply) != "*") {
            EXPECT_EQ(reply->body, c.reply);
        }
        EXPECT_EQ(reply->Header("Content-Type") == "application/json", c.json);
        EXPECT_EQ(reply->Header("WWW-Authenticate"), c.challenge ? "Basic realm=\"jsonrpc\"" : "");
        // In the "batch 403" row the permitted help comes first and counttest second; the
        // unchanged counter shows that counttest was not run before the refusal.
        if (c.status == 403) {
            EXPECT_EQ(g_counted_calls, calls_before); // nothing of a refused batch ran
        }
    }
}

// A request that is not UTF-8 text is refused before any call reads it (an
// overlong "/" among them); an answer carrying bytes that are not UTF-8 goes
// out with U+FFFD for each ill-formed part.
TEST(HttpRpc, OnlyUtf8TextInAndOut)
{
    RegisterTestCommands();
    TestRpcServer server({"-rpcpassword=pw", "-rpcuser=u"});
    HttpClient client(server.Port());
    const HttpClient::Headers headers{{"Authorization", HttpClient::BasicAuth("u:pw")}};
    // The id is null although the bodies carry id 1: the refusal comes before the request is
    // parsed, so no id is known yet.
    const std::string refused = "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: the request is not UTF-8 text\"},\"id\":null}\n";
    // The parameter is pasted in unescaped, so raw bytes reach the server as given and a backslash
    // starts a JSON escape. The "escaped slash" row relies on this: its six characters after the L
    // arrive as one "/".
    const auto call = [](const std::string& param) {
        return "{\"method\":\"echotest\",\"params\":[\"" + param + "\"],\"id\":1}";
    };
    const auto answer = [](const std::string& result) { return "{\"result\":\"" + result + "\",\"error\":null,\"id\":1}\n"; };
    struct Case {
        const char* name;
        std::string body;
        std::string reply;
        bool called;
    };
    // The refused rows sit at the edges of the encoding. 0xc0 0xaf would decode to 0x2f, the
    // slash, in two bytes where one suffices; 0xed 0xa0 0x80 would be the surrogate U+D800; 0xf4
    // 0x90 0x80 0x80 would be U+110000, one past the last code point. The accepted row ends with
    // 0xf4 0x8f 0xbf 0xbf, which is U+10FFFF itself.
    const Case cases[] = {
        {"overlong slash", call("L\xc0\xaf"), refused, false},
        {"overlong three bytes", call("\xe0\x80\xaf"), refused, false},
        {"overlong four bytes", call("\xf0\x80\x80\xaf"), refused, false},
        {"surrogate", call("\xed\xa0\x80"), refused, false},
        {"above U+10FFFF", call("\xf4\x90\x80\x80"), refused, false},
        {"stray continuation", call("a\x80"), refused, false},
        {"cut short", call("\xe2\x82"), refused, false},
        {"outside the strings", std::string("{\"method\":\"echotest\",\"params\":[\"a\"],\"id\":1}\xff"), refused, false},
        {"two, three and four bytes", call("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"),
         answer("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"), true},
        {"escaped slash", call("L\\u002f"), answer("L/"), true},
        {"stored bytes that are not UTF-8", "{\"method\":\"echotest\",\"id\":1}",
         answer("L\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd|ok"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int calls_before = g_counted_calls;
        const auto reply = client.Request("POST", "/", c.body, headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.called ? 200 : 500);
        EXPECT_EQ(reply->body, c.reply);
        // echotest counts before it builds its result, so an unchanged counter means that the
        // command was not entered, and one more means exactly one run.
        EXPECT_EQ(g_counted_calls, calls_before + (c.called ? 1 : 0));
    }
}

// Shows that credentials are checked before a request asks for a place in the work queue: with the
// queue full, a wrong password gets 401 while a right one gets the 500 of the full queue.
TEST(HttpRpc, WrongPasswordsAreAnsweredWithAFullWorkQueue)
{
    // One worker, held by a request, and one queued behind it: the queue is full.
    LogCapture log;
    LogCategoriesGuard http(RADuz::HTTP);
    // Declared before the server, which receives its handler, so that it is destroyed after the
    // server.
    HeldWorkQueue held;
    TestRpcServer server({"-rpcpassword=pw", "-rpcuser=u", "-rpcthreads=1", "-rpcworkqueue=1"}, {{HeldWorkQueue::PREFIX, held.Handler()}});
    // Destroyed before the server, as locals go in reverse order. When a check below fails and the
    // test returns early, the held worker is thus let go before the server is torn down.
    const HeldWorkQueue::ReleaseAtExit release_on_exit{held};
    // Separate connections, because busy and queued stay without an answer until Release and could
    // not carry another exchange meanwhile.
    HttpClient busy(server.Port()), queued(server.Port()), guesser(server.Port()), operator_client(server.Port());
    ASSERT_TRUE(held.Fill(busy, queued));
    // A wrong password takes no place in the queue: it is refused as such, not for the full queue.
    const auto guess = guesser.Request("POST", "/", R"({"method":"uptime"})", {{"Authorization", HttpClient::BasicAuth("u:px")}});
    ASSERT_TRUE(guess);
    EXPECT_EQ(guess->status, 401);
    EXPECT_EQ(guess->Header("WWW-Authenticate"), "Basic realm=\"jsonrpc\"");
    // The right password still needs a worker.
    const auto call = operator_client.Request("POST", "/", R"({"method":"uptime"})", {{"Authorization", HttpClient::BasicAuth("u:pw")}});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 500);
    EXPECT_EQ(call->body, "Work queue depth exceeded");
    // Both held requests must now complete normally: being refused a place affected the later
    // call, not those already admitted.
    held.Release();
    for (HttpClient* client : {&busy, &queued}) {
        const auto done = client->ReadResponse();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    }
}

TEST(HttpRpc, CredentialsTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string authorization; // "COOKIE" stands for the cookie file's text
        int status;
    };
    const std::string salted_colon = "-rpcauth=carol:sa:lt$" + std::string(64, '0');
    // Without -rpcuser the user name is empty, hence ":pw". In the "rpcauth" row bob's entry is
    // the second of two, so a search that stopped at the first would fail. The upper-case row has
    // the same hash digits as alice's working entry and differs in letter case alone. The scheme
    // must be spelled "Basic", but extra blanks around the base64 text are accepted.
    const Case cases[] = {
        {"cookie", {}, "COOKIE", 200},
        {"cookie, wrong secret", {}, HttpClient::BasicAuth("__cookie__:" + std::string(64, 'a')), 401},
        {"password without user", {"-rpcpassword=pw"}, HttpClient::BasicAuth(":pw"), 200},
        {"user and password", {"-rpcuser=u", "-rpcpassword=pw"}, HttpClient::BasicAuth("u:pw"), 200},
        {"rpcauth", {"-rpcpassword=pw", ALICE_AUTH, BOB_AUTH}, HttpClient::BasicAuth("bob:bobpw"), 200},
        {"rpcauth wrong user", {"-rpcpassword=pw", ALICE_AUTH}, HttpClient::BasicAuth("bob:alicepw"), 401},
        {"rpcauth salt with colon", {"-rpcpassword=pw", "-rpcauth=carol:sa:lt$94765c0f168692e981d929f6e40618cba09b81d7f83a8e099a5eacd68b32925d"},
         HttpClient::BasicAuth("carol:alicepw"), 401},
        {"rpcauth salt with dollar", {"-rpcpassword=pw", "-rpcauth=alice:c0f$fee$94765c0f168692e981d929f6e40618cba09b81d7f83a8e099a5eacd68b32925d"},
         HttpClient::BasicAuth("alice:alicepw"), 401},
        {"rpcauth upper-case hash", {"-rpcpassword=pw", "-rpcauth=alice:c0ffee$94765C0F168692E981D929F6E40618CBA09B81D7F83A8E099A5EACD68B32925D"},
         HttpClient::BasicAuth("alice:alicepw"), 401},
        {"lower-case scheme", {"-rpcpassword=pw"}, "basic " + Base64FromString(":pw"), 401},
        {"spaces around base64", {"-rpcpassword=pw"}, "Basic  " + Base64FromString(":pw") + " \t", 200},
        {"no colon", {"-rpcpassword=pw"}, HttpClient::BasicAuth("pw"), 401},
        {"empty", {"-rpcpassword=pw"}, "Basic ", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for every row, since the credentials are taken from the options at start;
        // it is gone before the next row begins.
        TestRpcServer server(c.options);
        HttpClient client(server.Port());
        // The cookie can be read once the server has started, and it differs from start to start,
        // so it can't be placed in the table beforehand. Its text already has the "user:password"
        // form that BasicAuth takes.
        const std::string auth = c.authorization == "COOKIE" ? HttpClient::BasicAuth(ReadCookie(server)) : c.authorization;
        const auto reply = client.Post("/", auth, R"({"method":"uptime","id":1})");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

// The -rpcauth entries are those of the start: an entry given afterwards logs no one in.
TEST(HttpRpc, RpcauthEntriesFixedAtStart)
{
    TestRpcServer server({"-rpcpassword=pw", ALICE_AUTH});
    HttpClient client(server.Port());
    const auto call = [&](const std::string& credentials) {
        const auto reply = client.Post("/", HttpClient::BasicAuth(credentials), R"({"method":"uptime","id":1})");
        // A missing reply becomes -1, which equals no HTTP status, so the comparison fails without
        // touching an empty reply.
        return reply ? reply->status : -1;
    };
    EXPECT_EQ(call("alice:alicepw"), 200);
    // Cuts off everything up to the first "=", because the option's name and value are passed
    // separately: the value left starts with "bob:". Afterwards alice must still get in, so the
    // override neither adds to the entries in use nor replaces them.
    g_option_manager.OverrideOption("-rpcauth", BOB_AUTH.substr(BOB_AUTH.find('=') + 1));
    EXPECT_EQ(call("bob:bobpw"), 401);
    EXPECT_EQ(call("alice:alicepw"), 200);
}

TEST(HttpRpc, WhitelistRules)
{
    struct Case {
        std::vector<std::string> whitelist;
        std::string user;
        std::string method;
        int status;
    };
    // In the first three rows {uptime, getrpcinfo} and {getrpcinfo, help} leave just getrpcinfo;
    // they also show that both a comma and a space separate names. The row with
    // -rpcwhitelistdefault=1 and no list at all still denies bob.
    const Case cases[] = {
        // Two entries for one user keep the intersection.
        {{"-rpcwhitelist=alice:uptime,getrpcinfo", "-rpcwhitelist=alice:getrpcinfo help"}, "alice", "getrpcinfo", 200},
        {{"-rpcwhitelist=alice:uptime,getrpcinfo", "-rpcwhitelist=alice:getrpcinfo help"}, "alice", "uptime", 403},
        {{"-rpcwhitelist=alice:uptime,getrpcinfo", "-rpcwhitelist=alice:getrpcinfo help"}, "alice", "help", 403},
        // A bare user name gives an empty set when new, and changes nothing afterwards.
        {{"-rpcwhitelist=alice"}, "alice", "uptime", 403},
        {{"-rpcwhitelist=alice:uptime", "-rpcwhitelist=alice"}, "alice", "uptime", 200},
        // A whitelist denies unlisted users unless -rpcwhitelistdefault=0.
        {{"-rpcwhitelist=alice:uptime"}, "bob", "uptime", 403},
        {{"-rpcwhitelist=alice:uptime", "-rpcwhitelistdefault=0"}, "bob", "uptime", 200},
        {{"-rpcwhitelistdefault=1"}, "bob", "uptime", 403},
        // The cookie user's entry applies to cookie logins.
        {{"-rpcwhitelist=__cookie__:help"}, "__cookie__", "uptime", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.method);
        std::vector<std::string> options = c.whitelist;
        // The cookie row starts without a password option, like the cookie rows in
        // CredentialsTable. The others log in through the rpcauth entries, and -rpcpassword is
        // given a value that no row sends.
        if (c.user != "__cookie__") {
            options.push_back(ALICE_AUTH);
            options.push_back(BOB_AUTH);
            options.push_back("-rpcpassword=unused");
        }
        TestRpcServer server(options);
        // Follows the pattern of the two rpcauth entries: the password is the user name followed
        // by "pw", so bob sends "bob:bobpw".
        const std::string credentials = c.user == "__cookie__" ? ReadCookie(server) : c.user + ":" + c.user + "pw";
        HttpClient client(server.Port());
        const auto reply = client.Post("/", HttpClient::BasicAuth(credentials), "{\"method\":\"" + c.method + "\"}");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

TEST(HttpRpc, NoSecretsInTheLog)
{
    // Declared outside the inner blocks, so it captures both servers from start to teardown; by
    // the time the lines are searched, both are gone.
    LogCapture log;
    LogCategoriesGuard categories(RADuz::HTTP | RADuz::RPC | RADuz::LIBEVENT);
    std::string cookie;
    {
        TestRpcServer server;
        cookie = ReadCookie(server);
        HttpClient client(server.Port());
        ASSERT_EQ(client.Post("/", HttpClient::BasicAuth(cookie), R"({"method":"uptime"})")->status, 200);
        ASSERT_EQ(client.Post("/", HttpClient::BasicAuth("__cookie__:guess"), R"({"method":"uptime"})")->status, 401);
    }
    {
        TestRpcServer server({"-rpcuser=u", "-rpcpassword=s3cretpw", ALICE_AUTH});
        HttpClient client(server.Port());
        ASSERT_EQ(client.Post("/", HttpClient::BasicAuth("u:s3cretpw"), R"({"method":"uptime"})")->status, 200);
        ASSERT_EQ(client.Post("/", HttpClient::BasicAuth("alice:alicepw"), R"({"method":"uptime"})")->status, 200);
        // The failed attempt uses a text of its own, so that a rejected password showing up in the
        // log can be told from an accepted one.
        ASSERT_EQ(client.Post("/", HttpClient::BasicAuth("u:wrongpw1"), R"({"method":"uptime"})")->status, 401);
    }
    // Together with the next check this keeps the search from passing on an empty log: a line of
    // the RPC category must have been captured.
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_TRUE(log.Contains("ThreadRPCServer method=uptime user=u\n"));
    for (const std::string& line : log.Lines()) {
        // substr(11) skips "__cookie__:", ten characters and the colon, because the user name
        // alone is no secret. The base64 forms are searched too, since that is how credentials
        // stand in the Authorization header.
        for (const std::string& secret : {cookie.substr(11), std::string("s3cretpw"), std::string("alicepw"), std::string("wrongpw1"),
                                          Base64FromString(cookie), Base64FromString("u:s3cretpw"), Base64FromString("u:wrongpw1")}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// After a call that carries a passphrase, alone or in a batch, every string of
// the parsed request and of the call's parameters is zeroed; other calls keep theirs.
TEST(HttpRpc, CallsWithAPassphraseAreWipedAfterwards)
{
    // A lambda can't name itself, so it is passed in as self for the recursion. An empty string
    // counts as zeroed, and so do numbers, booleans and null, which hold no text. For objects the
    // values are visited, not the keys.
    const auto all_zero = [](const UniValue& v, const auto& self) -> bool {
        if (v.isStr()) return v.get_str().find_first_not_of('\0') == std::string::npos;
        if (!v.isArray() && !v.isObject()) return true;
        for (const UniValue& item : v.getValues()) {
            if (!self(item, self)) return false;
        }
        return true;
    };
    struct Case {
        const char* body;
        bool wiped;
    };
    // In the mixed batch the harmless getbalance entry must be wiped as well, since one passphrase
    // call marks the whole request. The rows that are not wiped need a non-empty string among
    // their parameters, or all_zero would report true for them.
    const Case cases[] = {
        {R"({"method":"walletpassphrase","params":["correct horse",60],"id":1})", true},
        {R"({"method":"walletpassphrasechange","params":{"oldpassphrase":"a b","newpassphrase":"c d"}})", true},
        {R"({"method":"encryptwallet","params":["correct horse"]})", true},
        {R"({"method":"createwallet","params":["w",false,false,"correct horse"]})", true},
        {R"([{"method":"getbalance"},{"method":"walletpassphrase","params":["correct horse",60]}])", true},
        {R"({"method":"signmessage","params":["addr","text"]})", false},
        {R"([{"method":"getbalance","params":["*"]}])", false},
    };
    const util::Ref context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        UniValue value;
        ASSERT_TRUE(value.read(c.body));
        JSONRPCRequest request(context);
        // For a batch the parameters of the last entry are used, which is where the passphrase
        // call stands in the mixed row. The assignment copies them, so request holds strings of
        // its own and both places have to be checked.
        request.m_params = value.isObject() ? find_value(value, "params") : find_value(value[value.size() - 1], "params");
        // Taken before the wipe, to show that a call without a passphrase leaves the request
        // unchanged to the last byte.
        const std::string before = value.write();
        WipeCallsWithPassphrase(value, request);
        EXPECT_EQ(all_zero(value, all_zero), c.wiped);
        EXPECT_EQ(all_zero(request.m_params, all_zero), c.wiped);
        if (!c.wiped) {
            EXPECT_EQ(value.write(), before);
        }
    }
}

TEST(HttpRpc, CookieWrittenPerStartOwnerOnly)
{
    // Under this mask a file created with the usual 0666 would end up as 0644, so a result of 0600
    // has to come from the server itself. The mask belongs to the whole process, so the earlier
    // one is put back below.
    const mode_t saved = umask(022);
    std::string first, second;
    {
        TestRpcServer server;
        first = ReadCookie(server);
        struct stat st;
        ASSERT_EQ(stat((server.DataDir() / "regtest" / ".cookie").c_str(), &st), 0);
        // 07777 drops the file type bits and keeps the permissions with setuid, setgid and sticky,
        // so none of those three may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    {
        TestRpcServer server;
        second = ReadCookie(server);
    }
    umask(saved);
    // 75 is the 11 characters of "__cookie__:" plus a secret of 64.
    EXPECT_EQ(first.size(), 75u);
    EXPECT_EQ(second.size(), 75u);
    EXPECT_NE(first, second);
}

// While the server is warming up, even help is refused with code -28 and the current status text.
// The reply carries id 3, so the request is parsed before it is turned away.
TEST(HttpRpc, WarmupAnswers500WithStatus)
{
    RpcWarmupGuard warmup;
    TestRpcServer server({"-rpcpassword=pw"}, {}, /*finish_warmup=*/false);
    HttpClient client(server.Port());
    const auto reply = client.Post("/", HttpClient::BasicAuth(":pw"), R"({"method":"help","id":3})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "{\"result\":null,\"error\":{\"code\":-28,\"message\":\"RPC server started\"},\"id\":3}\n");
}

TEST(HttpRpc, TimersRunOnTheHttpThread)
{
    TestRpcServer server;
    EnableRpcServer(); // as the node does, so that the stop below is the one of this start
    std::promise<std::string> fired;
    // Atomic because a timer callback would change it on another thread while the test reads it
    // here.
    std::atomic<int> replaced_runs{0};
    ScheduleRpcTimer("t", [&] { ++replaced_runs; }, 1);
    // The same name as above, so this timer takes the place of the first. With equal delays the
    // first would have been due no later, so once this one has fired a count of 0 shows that the
    // first was dropped.
    ScheduleRpcTimer("t", [&] { fired.set_value(GetThreadLogName()); }, 1);
    auto future = fired.get_future();
    // The bounded wait turns a timer that never fires into a failed check instead of a hanging
    // test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), "http");
    EXPECT_EQ(replaced_runs, 0);
    // The stop of the RPC layer removes the timers, which live on the server's event base.
    InterruptRpcServer();
    StopRPC();
}

} // namespace
