// vorn-cli in process: the -netinfo dashboard and the -getinfo summary from
// fixed batch replies, the printing of errors and results, and the terminal
// echo guard.
#include <chainparamsbase.h>
#include <cli/driver.h>
#include <cli/handlers.h>
#include <cli/terminal.h>
#include <clientversion.h>
#include <test/util/json.h>
#include <test/util/state_guards.h>
#include <test/util/wait.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

/** Runs the handler's request (with these arguments) and reply over a batch given as JSON text. */
UniValue RunHandler(BaseRequestHandler& handler, const std::vector<std::string>& args, const std::string& batch)
{
    // The request itself is dropped, but the call must come first: a handler keeps what it needs
    // from the arguments, such as the detail level or an address, for HandleReply.
    handler.BuildRequest("", args);
    return handler.HandleReply(JsonValue(batch));
}

// --- -netinfo -------------------------------------------------------------

constexpr int64_t NOW = 1700000000;

/** Four listed peers (one of them with a mapped AS), one on a network that is neither counted nor listed. */
const char* const PEERS = R"([
  {"id":100,"addr":"vornxyz.onion:26066","network":"onion","inbound":false,"relaytxes":false,
   "minping":1000.0,"pingtime":999.999,"lastsend":1699999999,"lastrecv":1699999998,"last_transaction":0,
   "last_block":1699992800,"conntime":0,"version":0,"subver":""},
  {"id":3,"addr":"1.2.3.4:5555","network":"ipv4","inbound":true,"relaytxes":true,
   "minping":0.0123,"pingtime":0.0156,"lastsend":1699999995,"lastrecv":1699999993,"last_transaction":1699999820,
   "last_block":0,"conntime":1699999400,"version":70017,"subver":"/Vorn:0.1.0/","mapped_as":0},
  {"id":5,"addr":"abc.i2p:0","network":"i2p","inbound":true,"relaytxes":true},
  {"id":7,"addr":"10.0.0.1:26066","network":"ipv4","inbound":false,"relaytxes":true,
   "minping":0.001,"pingtime":0.0004,"lastsend":1700000000,"lastrecv":1700000000,"last_transaction":1699999941,
   "last_block":1699999939,"conntime":1699999940,"version":70017,"subver":"/Vorn:0.1.0/","mapped_as":64512},
  {"id":12,"addr":"[2001:db8::1]:26066","network":"ipv6","inbound":true,"relaytxes":false,
   "minping":null,"pingtime":null,"lastsend":0,"lastrecv":0,"last_transaction":0,
   "last_block":0,"conntime":1692592581,"version":70016,"subver":"/x/"}
])";

// Supplies the protocol version and subversion shown in the title and the two addresses listed in
// LOCAL.
const char* const NETWORK = R"({"version":210400,"protocolversion":70017,"subversion":"/Vorn:0.1.0/",
  "localaddresses":[{"address":"1.2.3.4","port":26066,"score":4},{"address":"2001:db8::5","port":26066,"score":1}]})";

std::string NetinfoBatch(const std::string& peers, const std::string& network)
{
    // Replies in reverse order: the handler must place them by id.
    return "[{\"result\":" + network + ",\"error\":null,\"id\":1},{\"result\":" + peers + ",\"error\":null,\"id\":0}]";
}

// Inbound are ids 3 and 12, outbound ids 7 and 100. The i2p peer, id 5, is in no row or total. The
// last column counts peers with relaytxes false: 12 inbound and 100 outbound.
const std::string COUNTS =
    "        ipv4    ipv6   onion   total  block-relay\n"
    "in         1       1       0       2       1\n"
    "out        1       0       1       2       1\n"
    "total      2       1       1       4       2\n";
// Begins with a blank line and has no newline after the last address, unlike the "n/a" form, which
// ends with one.
const std::string LOCAL =
    "\nLocal addresses\n"
    "1.2.3.4         port  26066    score      4\n"
    "2001:db8::5     port  26066    score      1";
const std::string TABLE_HEAD = "Peer connections sorted by direction and min ping\n";
// The units line. Its last "min" sits under an age column widened to six digits by peer 12, so
// this text fits only tables with an age of that width.
const std::string TABLE_FOOT = "                    ms     ms  sec  sec  min  min    min\n\n";

class CliNetinfo : public ::testing::Test
{
protected:
    // Puts the chain options into the global option manager, which the dashboard title depends on.
    // Call it before Dashboard.
    void SelectChain(const std::vector<const char*>& options)
    {
        // Registered before parsing, so that an option such as -regtest is known to the parser.
        RegisterChainSelectionOptions(g_option_manager);
        // The first element stands for the program name, as in a real argv.
        std::vector<const char*> argv{"vorn-cli"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string error;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
    }
    // Builds the expected first line. The version comes from the running build, so the expectation
    // follows a version change; the part after the dash comes from the network fixtures.
    std::string Title(const std::string& suffix) const
    {
        return "Vorn Core " + FullVersionText() + suffix + " - 70017/Vorn:0.1.0/\n\n";
    }
    // Uses a fresh handler with the fixed time NOW for each call, so that ages and "seconds ago"
    // columns do not depend on the clock.
    std::string Dashboard(const std::vector<std::string>& args, const std::string& batch)
    {
        NetinfoRequestHandler handler(NOW);
        const UniValue reply = RunHandler(handler, args, batch);
        EXPECT_TRUE(find_value(reply, "error").isNull());
        // The merged reply carries id 1, whatever the order of the batch members.
        EXPECT_EQ(find_value(reply, "id").get_int(), 1);
        return find_value(reply, "result").get_str();
    }

    // GoogleTest creates a new fixture object for each test, so this guard is built before the
    // test body calls SelectChain and destroyed after the body ends.
    OptionManagerGuard m_options;
};

TEST_F(CliNetinfo, LevelsShowTheirColumns)
{
    SelectChain({"-regtest"});
    const std::string summary = Title(" regtest") + COUNTS + LOCAL;
    // Inbound peers come first, then each group by min ping with a missing ping in front: 12
    // before 3, and 7 before 100. Times are whole units since NOW, rounded down: peer 3 was last
    // sent to 5 s ago, its last transaction is 180 s or 3 min old, and peer 7's block at 61 s
    // shows 1. A time of 0 leaves a blank.
    const std::string level2 = Title(" regtest") + TABLE_HEAD +
        "<-> relay   net  mping   ping send recv  txn  blk    age  asmap  id address             \n"
        " in block  ipv6                                   123456         12 [2001:db8::1]:26066 \n"
        " in  full  ipv4     12     16    5    7    3          10          3 1.2.3.4:5555        \n"
        "out  full  ipv4      1      0    0    0    0    1      1  64512   7 10.0.0.1:26066      \n"
        "out block onion      - 999999    1    2       120               100 vornxyz.onion:26066 \n" +
        TABLE_FOOT + COUNTS + LOCAL;
    // Adds the protocol version and subversion to each row. For peer 100, whose version is 0 and
    // subver empty, the column stays blank. The asmap column appears because peer 7 has a nonzero
    // value, while the 0 of peer 3 prints as a blank.
    const std::string level4 = Title(" regtest") + TABLE_HEAD +
        "<-> relay   net  mping   ping send recv  txn  blk    age  asmap  id address             version\n"
        " in block  ipv6                                   123456         12 [2001:db8::1]:26066 70016/x/\n"
        " in  full  ipv4     12     16    5    7    3          10          3 1.2.3.4:5555        70017/Vorn:0.1.0/\n"
        "out  full  ipv4      1      0    0    0    0    1      1  64512   7 10.0.0.1:26066      70017/Vorn:0.1.0/\n"
        "out block onion      - 999999    1    2       120               100 vornxyz.onion:26066 \n" +
        TABLE_FOOT + COUNTS + LOCAL;

    // An unknown level, whether a digit, a larger number or not a number, falls back to the
    // summary rather than to the nearest level. Arguments after the first have no effect.
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{}, summary},
        {{"0"}, summary},
        {{"9"}, summary},
        {{"300"}, summary},
        {{"x"}, summary},
        {{"2"}, level2},
        {{"4", "ignored"}, level4},
    };
    const std::string batch = NetinfoBatch(PEERS, NETWORK);
    for (const auto& c : cases) {
        EXPECT_EQ(Dashboard(c.args, batch), c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST_F(CliNetinfo, NoPeersNoAsmapNoLocalAddresses)
{
    // No option is given, so the default chain is used, whose title suffix is empty.
    SelectChain({});
    const char* const network = R"({"version":210400,"protocolversion":70017,"subversion":"/Vorn:0.1.0/","localaddresses":[]})";
    const std::string counts =
        "        ipv4    ipv6   onion   total  block-relay\n"
        "in         0       0       0       0       0\n"
        "out        0       0       0       0       0\n"
        "total      0       0       0       0       0\n";
    // No peers: no table even at level 4; the main chain has no suffix.
    EXPECT_EQ(Dashboard({"4"}, NetinfoBatch("[]", network)), Title("") + counts + "\nLocal addresses: n/a\n");

    // One peer without a mapped AS, no ping and no connection time: no asmap column, the narrowest widths.
    const char* const peer = R"([{"id":1,"addr":"1.2.3.4:1","network":"ipv4","inbound":true,"relaytxes":true,
        "minping":null,"pingtime":null,"lastsend":0,"lastrecv":0,"last_transaction":0,"last_block":0,
        "conntime":0,"version":0,"subver":""}])";
    // Level 1 has the table but no address or version column. Null pings and zero times print as
    // blanks, so nothing widens the columns beyond their headings.
    const std::string text = Dashboard({"1"}, NetinfoBatch(peer, network));
    // Cuts off the title by its length, so only the text after it is compared.
    EXPECT_EQ(text.substr(Title("").size()),
              TABLE_HEAD +
              "<-> relay   net  mping   ping send recv  txn  blk  age id \n"
              " in  full  ipv4                                         1 \n"
              "                    ms     ms  sec  sec  min  min  min\n\n" +
              "        ipv4    ipv6   onion   total  block-relay\n"
              "in         1       0       0       1       0\n"
              "out        0       0       0       0       0\n"
              "total      1       0       0       1       0\n"
              "\nLocal addresses: n/a\n");
}

TEST_F(CliNetinfo, PingText)
{
    // Input is in seconds and output in whole milliseconds, rounded to nearest: 0.0004 s is 0.4 ms
    // and gives 0, 0.0006 s gives 1, and 12.3456789 s gives 12346. A negative value gives an empty
    // text. From 1000 s on, where seven digits would be needed, a dash is shown.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-1, ""}, {0, "0"}, {0.0004, "0"}, {0.0006, "1"}, {12.3456789, "12346"},
        {123.4564, "123456"}, {999.999, "999999"}, {1000, "-"}, {5000.5, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetinfoPingText(c.seconds), c.text) << c.seconds;
}

TEST_F(CliNetinfo, ErrorsAndRefusals)
{
    SelectChain({});
    const std::string peer_error = R"({"result":null,"error":{"code":-1,"message":"peers"},"id":0})";
    const std::string net_error = R"({"result":null,"error":{"code":-2,"message":"net"},"id":1})";
    const std::string peers_ok = std::string(R"({"result":)") + PEERS + R"(,"error":null,"id":0})";
    {
        NetinfoRequestHandler handler(NOW);
        // The network error stands first in the batch, so the peers' error can win only through
        // its id, not its position.
        const UniValue reply = RunHandler(handler, {}, "[" + net_error + "," + peer_error + "]");
        EXPECT_EQ(find_value(reply, "error").write(), R"({"code":-1,"message":"peers"})"); // getpeerinfo wins
    }
    {
        NetinfoRequestHandler handler(NOW);
        // With good peers the network error is passed on, and no dashboard is built from half the
        // data.
        const UniValue reply = RunHandler(handler, {}, "[" + peers_ok + "," + net_error + "]");
        EXPECT_EQ(find_value(reply, "error").write(), R"({"code":-2,"message":"net"})");
    }

    // The first peer lacks relaytxes and fails on a boolean; the second has it and fails on the
    // next missing member, an integer. The i2p entry in PEERS lacks those integers too yet causes
    // no error, so peers on uncounted networks must be skipped before these members are read.
    const struct {
        std::string batch;
        std::string what;
    } failures[] = {
        {NetinfoBatch("[]", R"({"version":209899,"protocolversion":1,"subversion":"","localaddresses":[]})"),
         "-netinfo requires vornd server to be running v0.21.0 and up"},
        {NetinfoBatch(R"([{"network":"ipv4","inbound":true}])", NETWORK), "JSON value is not a boolean as expected"},
        {NetinfoBatch(R"([{"network":"ipv4","inbound":true,"relaytxes":true}])", NETWORK), "JSON value is not an integer as expected"},
        {"{}", "Batch must be an array"},
        {"[1,2]", "Batch member must be an object"},
        {"[" + peers_ok + "]", "JSON value is not an integer as expected"}, // no getnetworkinfo reply: no version
    };
    for (const auto& f : failures) {
        // A new handler for each case, so nothing gathered before an exception reaches the next
        // one.
        NetinfoRequestHandler handler(NOW);
        try {
            RunHandler(handler, {"1"}, f.batch);
            // Reached only when HandleReply returned normally, which is a failure for every row of
            // the table.
            ADD_FAILURE() << "no throw: " << f.what;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), f.what);
        }
    }
}

TEST_F(CliNetinfo, RequestIsABatchOfTwo)
{
    NetinfoRequestHandler handler(NOW);
    // The ids are what HandleReply later sorts the replies by. Neither the method argument nor the
    // level changes the request.
    EXPECT_EQ(handler.BuildRequest("ignored", {"4"}).write(),
              R"([{"method":"getpeerinfo","params":null,"id":0},{"method":"getnetworkinfo","params":null,"id":1}])");
}

// --- -getinfo -------------------------------------------------------------

const char* const NETWORKINFO = R"({"version":210400,"timeoffset":-2,"connections":8,"connections_in":3,"connections_out":5,
  "networks":[{"name":"ipv4","proxy":"127.0.0.1:9050"},{"name":"ipv6","proxy":""}],"relayfee":0.00001,"warnings":"w"})";
// The summary must show 4.6e-10 in this same spelling. Values therefore have to be handed over as
// JSON numbers and not reformatted on the way.
const char* const CHAININFO = R"({"chain":"regtest","blocks":101,"headers":102,"verificationprogress":1,"difficulty":4.6e-10})";
const char* const WALLETINFO = R"({"walletname":"","keypoolsize":1000,"unlocked_until":0,"paytxfee":0.0})";
// The balance in the summary is the trusted amount; the pending one does not appear there.
const char* const BALANCES = R"({"mine":{"trusted":50.0,"untrusted_pending":0.0}})";

// Builds one batch member from JSON text. When an error is given, the result is written as null
// and the result argument is ignored.
std::string Reply(int id, const std::string& result, const std::string& error = "null")
{
    return "{\"result\":" + (error == "null" ? result : "null") + ",\"error\":" + error + ",\"id\":" + std::to_string(id) + "}";
}

TEST(CliGetinfo, RequestAndArguments)
{
    GetinfoRequestHandler handler;
    EXPECT_EQ(handler.BuildRequest("", {}).write(),
              R"([{"method":"getnetworkinfo","params":null,"id":0},{"method":"getblockchaininfo","params":null,"id":1},)"
              R"({"method":"getwalletinfo","params":null,"id":2},{"method":"getbalances","params":null,"id":3}])");
    // The refusal comes from BuildRequest, so no request exists yet when it is thrown.
    try {
        handler.BuildRequest("", {"extra"});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "-getinfo takes no arguments");
    }
}

TEST(CliGetinfo, MergesTheFourReplies)
{
    // The same error serves both wallet calls. It is the one kind of error that must not fail the
    // whole summary, since a node can run without a wallet.
    const std::string wallet_error = R"({"code":-18,"message":"no wallet"})";
    const std::string chain_error = R"({"code":-28,"message":"Loading block index..."})";
    const std::string net_error = R"({"code":-32603,"message":"Node context not found"})";
    // Comparison is on the written text, so the order of the keys matters as well as the values.
    // The three connection counts are gathered in one object, and the proxy is that of the ipv4
    // entry.
    const std::string full =
        R"({"version":210400,"blocks":101,"headers":102,"verificationprogress":1,"timeoffset":-2,)"
        R"("connections":{"in":3,"out":5,"total":8},"proxy":"127.0.0.1:9050","difficulty":4.6e-10,"chain":"regtest",)"
        R"("keypoolsize":1000,"unlocked_until":0,"paytxfee":0.0,"balance":50.0,"relayfee":0.00001,"warnings":"w"})";
    // Without the wallet replies the keys keypoolsize, unlocked_until, paytxfee and balance are
    // left out, not set to null.
    const std::string no_wallet =
        R"({"version":210400,"blocks":101,"headers":102,"verificationprogress":1,"timeoffset":-2,)"
        R"("connections":{"in":3,"out":5,"total":8},"proxy":"127.0.0.1:9050","difficulty":4.6e-10,"chain":"regtest",)"
        R"("relayfee":0.00001,"warnings":"w"})";
    // Members missing from a successful reply become null. unlocked_until is the exception: the
    // case using this text sends it as null, and the key is then left out.
    const std::string sparse =
        R"({"version":210400,"blocks":null,"headers":null,"verificationprogress":null,"timeoffset":null,)"
        R"("connections":{"in":null,"out":null,"total":null},"proxy":null,"difficulty":null,"chain":null,)"
        R"("keypoolsize":null,"paytxfee":null,"balance":null,"relayfee":null,"warnings":null})";

    const struct {
        const char* name;
        std::vector<std::string> replies; //!< in any order
        std::string result;               //!< the summary, or empty when the reply is an error
        std::string error;
    } cases[] = {
        {"all four, shuffled", {Reply(3, BALANCES), Reply(1, CHAININFO), Reply(0, NETWORKINFO), Reply(2, WALLETINFO)}, full, "null"},
        {"wallet errors dropped",
         {Reply(0, NETWORKINFO), Reply(1, CHAININFO), Reply(2, "", wallet_error), Reply(3, "", wallet_error)}, no_wallet, "null"},
        {"network error wins",
         {Reply(0, "", net_error), Reply(1, "", chain_error), Reply(2, WALLETINFO), Reply(3, BALANCES)}, "", net_error},
        {"chain error",
         {Reply(0, NETWORKINFO), Reply(1, "", chain_error), Reply(2, WALLETINFO), Reply(3, BALANCES)}, "", chain_error},
        {"missing members are null",
         {Reply(0, R"({"version":210400})"), Reply(1, "{}"), Reply(2, R"({"unlocked_until":null})"), Reply(3, "{}")}, sparse, "null"},
    };
    for (const auto& c : cases) {
        std::string batch = "[";
        // A comma goes before each member except the first: the size is 1 only while the batch
        // holds nothing but the opening bracket.
        for (const std::string& r : c.replies) batch += (batch.size() > 1 ? "," : "") + r;
        GetinfoRequestHandler handler;
        const UniValue reply = RunHandler(handler, {}, batch + "]");
        EXPECT_EQ(find_value(reply, "error").write(), c.error) << c.name;
        // An empty expected result marks the error cases, where the merged reply must carry a null
        // result beside the error.
        if (!c.result.empty()) {
            EXPECT_EQ(find_value(reply, "result").write(), c.result) << c.name;
            EXPECT_EQ(find_value(reply, "id").get_int(), 1) << c.name;
        } else {
            EXPECT_TRUE(find_value(reply, "result").isNull()) << c.name;
        }
    }
}

TEST(CliGetinfo, MalformedBatch)
{
    // Ids serve as positions in the batch, so id 4 in a batch of one member has no place and must
    // be rejected.
    const struct {
        std::string batch;
        const char* what;
    } cases[] = {
        {"{}", "Batch must be an array"},
        {"[null]", "Batch member must be an object"},
        {"[" + Reply(4, "{}") + "]", "Batch member id is larger than batch size"},
    };
    for (const auto& c : cases) {
        GetinfoRequestHandler handler;
        try {
            RunHandler(handler, {}, c.batch);
            ADD_FAILURE() << "no throw: " << c.what;
        } catch (const std::runtime_error& e) {
            // Both sides are C strings, so their text is compared, not their addresses.
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// --- printing ---------------------------------------------------------------

TEST(CliFormat, FormatRpcError)
{
    // Expected only after the -19 error, where naming a wallet can help.
    const std::string hint = "\nTry adding \"-rpcwallet=<filename>\" option to vorn-cli command line.";
    // ret is the exit code to use: the error code without its sign, or 1 where that value would
    // look like success.
    const struct {
        const char* error;
        std::string text;
        int ret;
    } cases[] = {
        {R"({"code":-32601,"message":"Method not found"})", "error code: -32601\nerror message:\nMethod not found", 32601},
        {R"({"code":-8,"message":"Block height out of range"})", "error code: -8\nerror message:\nBlock height out of range", 8},
        {R"({"code":-19,"message":"Wallet file not specified"})", "error code: -19\nerror message:\nWallet file not specified" + hint, 19},
        {R"({"code":-5})", "error code: -5\n", 5},
        {R"({"code":-257,"message":"m"})", "error code: -257\nerror message:\nm", 257},
        // A code whose low eight bits are zero would exit with status 0.
        {R"({"code":256,"message":"m"})", "error code: 256\nerror message:\nm", 1},
        {R"({"code":-512,"message":"m"})", "error code: -512\nerror message:\nm", 1},
        {R"({"code":0,"message":"m"})", "error code: 0\nerror message:\nm", 1},
        {R"({"code":-2147483648,"message":"m"})", "error code: -2147483648\nerror message:\nm", 1},
    };
    for (const auto& c : cases) {
        std::string text;
        // Starts at 0, a value no case expects, so a function that left it unset would be noticed.
        int ret = 0;
        FormatRpcError(JsonValue(c.error), text, ret);
        EXPECT_EQ(text, c.text) << c.error;
        EXPECT_EQ(ret, c.ret) << c.error;
        // The parent process sees only the low eight bits of the exit status. 257 leaves 1 and may
        // stay, but 256 and 512 leave 0, which a shell takes for success. The absolute value of
        // -2147483648 does not even fit an int.
        EXPECT_NE(ret & 0xff, 0) << c.error;
    }
    // 32601 is 127 * 256 + 89, so a "Method not found" error reaches the shell as status 89.
    EXPECT_EQ(32601 & 0xff, 89);

    // Without an integer code the error has no exit code: the JSON library's error is thrown.
    const struct {
        const char* error;
        const char* text;
    } no_code[] = {
        {R"("oops")", "error: \"oops\""},
        {R"([1])", "error: [1]"},
        {R"({"message":"m"})", "error message:\nm"},
        {R"({"code":"x","message":"m"})", "error code: x\nerror message:\nm"},
    };
    for (const auto& c : no_code) {
        std::string text;
        int ret = 0;
        try {
            FormatRpcError(JsonValue(c.error), text, ret);
            ADD_FAILURE() << "no throw: " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "JSON value is not an integer as expected") << c.error;
        }
        // Checked after the catch because the text is filled in before the exception: a caller
        // that catches it can still print what is known. A value that is not an object is shown
        // whole, as JSON.
        EXPECT_EQ(text, c.text) << c.error;
    }
}

TEST(CliFormat, FormatRpcResult)
{
    // Strings are printed raw, without quotes and with their escapes resolved, so a hash can be
    // used directly in a script. Null prints nothing, and objects and arrays are indented by two
    // spaces.
    const struct {
        const char* result;
        const char* text;
    } cases[] = {
        {"null", ""},
        {R"("0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206")",
         "0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206"},
        {R"("a \"quoted\"\nline")", "a \"quoted\"\nline"},
        {"101", "101"},
        {R"({"a":1,"b":[true,null]})", "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}"},
    };
    for (const auto& c : cases) {
        // Starts with other text to show that the function replaces the content instead of adding
        // to it; the null case must leave it empty.
        std::string text = "stale";
        FormatRpcResult(JsonValue(c.result), text);
        EXPECT_EQ(text, c.text) << c.result;
    }
}

TEST(CliFormat, GenerateReplyNamesTheAddress)
{
    // One handler serves all calls below, because it takes the address from BuildRequest and puts
    // it into later replies.
    GenerateToAddressRequestHandler handler;
    // The first and third arguments become JSON numbers, while the address stays a string.
    EXPECT_EQ(handler.BuildRequest("ignored", {"1", "rvorn1qaddr", "5"}).write(),
              R"({"method":"generatetoaddress","params":[1,"rvorn1qaddr",5],"id":1})");
    EXPECT_EQ(handler.HandleReply(JsonValue(R"({"result":["00ff"],"error":null,"id":1})")).write(),
              R"({"result":{"address":"rvorn1qaddr","blocks":["00ff"]},"error":null,"id":1})");
    // A refused generate request shows no blocks; its error is not looked at.
    EXPECT_EQ(handler.HandleReply(JsonValue(R"({"result":null,"error":{"code":-1,"message":"m"},"id":1})")).write(),
              R"({"result":{"address":"rvorn1qaddr","blocks":null},"error":null,"id":1})");
    // A reply that is not an object throws instead of yielding an empty result.
    EXPECT_THROW(handler.HandleReply(JsonValue("[]")), std::runtime_error);
}

// --- terminal -------------------------------------------------------------

/** A pseudo-terminal put in place of standard input for the scope. */
class PtyStdin
{
public:
    // Opens both ends of a new pseudo-terminal and puts the slave end on descriptor 0, so code
    // that asks about standard input finds a real terminal even when the tests run without one.
    PtyStdin()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave end can be opened only after grantpt and unlockpt have succeeded on the
        // master.
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) throw std::runtime_error("no pty");
        m_slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (m_slave < 0) throw std::runtime_error("no pty slave");
        // Must come before dup2, which closes whatever descriptor 0 referred to.
        m_saved_stdin = dup(STDIN_FILENO);
        dup2(m_slave, STDIN_FILENO);
    }
    ~PtyStdin()
    {
        // Puts the old input back first; this also closes the copy of the slave on descriptor 0.
        // The three descriptors held by the object can then be closed.
        dup2(m_saved_stdin, STDIN_FILENO);
        close(m_saved_stdin);
        close(m_slave);
        close(m_master);
    }
    // A copy would restore standard input and close the same descriptors a second time.
    PtyStdin(const PtyStdin&) = delete;
    PtyStdin& operator=(const PtyStdin&) = delete;

    // Asks through m_slave, which is the same terminal as descriptor 0, so changes made through
    // standard input show up here. A failed tcgetattr also gives false.
    bool Echo() const
    {
        struct termios t;
        return tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO);
    }
    // Bytes written to the master arrive at the slave as if typed on a keyboard. The negation and
    // the cast to void discard the return value without a compiler warning.
    void Type(const char* text) const { (void)!write(m_master, text, strlen(text)); }

private:
    int m_master{-1};
    int m_slave{-1};
    int m_saved_stdin{-1};
};

TEST(CliTerminal, EchoOffScopeRestoresEchoAlsoOnThrow)
{
    PtyStdin pty;
    // A new pseudo-terminal must start with echo on; otherwise the checks for it coming back would
    // have no meaning.
    ASSERT_TRUE(pty.Echo());
    EXPECT_TRUE(TerminalIO::StdinIsTerminal());
    EXPECT_FALSE(TerminalIO::StdinHasInput()); // nothing typed yet: a prompt is due

    {
        EchoOffScope scope;
        EXPECT_FALSE(pty.Echo());
    }
    EXPECT_TRUE(pty.Echo());

    try {
        EchoOffScope scope;
        EXPECT_FALSE(pty.Echo());
        // Thrown while the scope is alive, so stack unwinding runs its destructor before the
        // handler is entered.
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(pty.Echo());

    // Echo that was off before the scope stays off after it.
    TerminalIO::SetEcho(false);
    { EchoOffScope scope; }
    // The scope must restore the state it found; one that simply switched echo on at its end would
    // fail here.
    EXPECT_FALSE(pty.Echo());
    TerminalIO::SetEcho(true);

    // The newline is needed: a terminal in its usual line mode makes input readable only once a
    // line is complete.
    pty.Type("x\n");
    // The line discipline hands the typed line on asynchronously.
    EXPECT_TRUE(WaitUntil([] { return TerminalIO::StdinHasInput(); }));
}

} // namespace
