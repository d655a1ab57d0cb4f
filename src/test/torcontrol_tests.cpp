// Tor control: reply parsing, the SAFECOOKIE proofs against Python's hmac,
// reply assembly over a socket, and the onion-service controller against a
// scripted control port on 127.0.0.1.
#include <torcontrol.h>

#include <chainparams.h>
#include <net.h>
#include <netbase.h>
#include <test/util/chain_guards.h>
#include <test/util/connman.h>
#include <test/util/fault_fileops.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/tor_control_server.h>
#include <util/strencodings.h>

#include <fstream>
#include <memory>

#include <sys/stat.h>

#include <event2/thread.h>

#include <gtest/gtest.h>

namespace {

using Map = std::map<std::string, std::string>;

std::string Hex(const std::vector<uint8_t>& v) { return BytesToHex(v); }

// Whole maps are compared, so a missing key and an extra one both fail. Text that cannot be parsed
// gives an empty map.
TEST(torcontrol_tests, ParseReplyMapping)
{
    // Octal escapes traced: \101 is 65, an A. \401 starts with 4, so just \40 is taken, a blank,
    // and the 1 stays as text. In \377\1234 the first escape is byte 0xff, then \123 is 83, an S,
    // and the 4 is left over. An escape without a special meaning, such as \q, yields the letter
    // itself.
    const std::vector<std::pair<std::string, Map>> cases{
        {"METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/home/x/.tor/control_auth_cookie\"",
         {{"METHODS", "COOKIE,SAFECOOKIE"}, {"COOKIEFILE", "/home/x/.tor/control_auth_cookie"}}},
        {"Tor=\"0.4.7.13\"", {{"Tor", "0.4.7.13"}}},
        {"OK", {}},
        {"", {}},
        {"K=", {{"K", ""}}},
        {"A=1 word ", {{"A", "1"}}},             // free-form argument after the pairs
        {"A=1 word", {}},                         // the word is read as a key the text ends in
        {"A=1 A=2", {{"A", "2"}}},                // a later pair replaces
        {"A=b=c", {{"A", "b=c"}}},                // unquoted values may hold '='
        {"K=\"unclosed", {}},
        {"K=\"a\\\"b\" L=1", {{"K", "a\"b"}, {"L", "1"}}}, // escaped quote does not end the value
        {"K=\"\\101\"", {{"K", "A"}}},
        {"K=\"\\401\"", {{"K", std::string(" 1")}}}, // three digits only when the first is 0-3
        {"K=\"\\0\"", {{"K", std::string(1, '\0')}}},
        {"K=\"\\7x\"", {{"K", "\ax"}}},
        {"K=\"\\377\\1234\"", {{"K", "\xff" "S4"}}},
        {"K=\"a\\nb\\tc\\rd\\\\e\\qf\"", {{"K", "a\nb\tc\rd\\eqf"}}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(ParseReplyMapping(text), want) << text;
    }
}

TEST(torcontrol_tests, SplitReplyLine)
{
    // The line is cut at its first blank and that one blank is dropped; a second blank stays at
    // the front of the rest. Without a blank the whole line is the first part.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"AUTH METHODS=NULL", "AUTH", "METHODS=NULL"},
        {"AUTH", "AUTH", ""},
        {"AUTH  x", "AUTH", " x"},
        {"", "", ""},
    };
    for (const auto& [line, first, rest] : cases) {
        EXPECT_EQ(SplitReplyLine(line), std::make_pair(first, rest)) << line;
    }
}

TEST(torcontrol_tests, SafeCookieHmacKnownAnswers)
{
    // cookie, client nonce, server nonce, server hash, client hash (Python hmac + hashlib.sha256).
    const std::vector<std::array<std::string, 5>> cases{
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0",
         "e33618dfd7faf2b4ec548ccd7bcff7a8a6a231d4504e9fdb6bc7e1c35ca9c2f9",
         "9c18aa4cc65be82a20edbb157c80bf21e072e35c4b94b86e7d6b4ecf52b04e9e"},
        {std::string(64, '0'), std::string(64, '0'), std::string(64, '0'),
         "3d1188024fd00a2a157e9850572bb3b26af8c149d2d21838c7bccc7fa83a8574",
         "e219bbb6012dd83bb787c2b3462ad9cacd2636ea51e2c708e8c0758d27bddc21"},
        {"5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c",
         "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283",
         "1122112211221122112211221122112211221122112211221122112211221122",
         "ce813861baf669702046384e0c71a39d21cb174b620b273c6180bbacd842f210",
         "94b46c4cb48c9c8d371fb55dce212973eab977e93561e057adaee1de0fe7a8f7"},
    };
    // The same cookie and nonces go through twice under different keys, one for the server's proof
    // and one for the client's, so neither proof can stand in for the other. The order of the
    // arguments matters: cookie, client nonce, server nonce.
    for (const auto& c : cases) {
        const auto cookie = DecodeHexString(c[0]), cn = DecodeHexString(c[1]), sn = DecodeHexString(c[2]);
        EXPECT_EQ(Hex(SafeCookieHmac(TOR_SAFECOOKIE_SERVER_KEY, cookie, cn, sn)), c[3]);
        EXPECT_EQ(Hex(SafeCookieHmac(TOR_SAFECOOKIE_CLIENT_KEY, cookie, cn, sn)), c[4]);
    }
}

/** An event base for the test, freed with it. */
struct EventBase {
    struct event_base* base;
    EventBase()
    {
        // Must come before event_base_new: libevent gives locks only to bases created after
        // threading support is switched on.
        evthread_use_pthreads();
        base = event_base_new();
    }
    // Whatever uses the base has to be gone by now, so users of it are declared after the
    // EventBase and are destroyed before it.
    ~EventBase() { event_base_free(base); }
};

// A client connection and a scripted server on one event base, both driven by the test's own
// thread through RunLoopUntil. Nothing arrives unless that loop runs, so each expectation about
// received data follows a wait.
class torcontrol_connection_tests : public ::testing::Test
{
protected:
    LogCategoriesGuard categories{RADuz::TOR};
    EventBase eb;
    FakeTorControlServer server{eb.base, nullptr};
    TorControlConnection conn{eb.base};
    // Counts of callbacks, not flags, so a second opening or a repeated loss would show.
    int connected{0}, disconnected{0};
    // Replies to commands sent by Queue(), in the order they completed; notifications go to
    // async_replies instead.
    std::vector<TorControlReply> replies;
    std::vector<TorControlReply> async_replies;

    void SetUp() override
    {
        // Set before the connection opens, so that no notification can arrive without a handler.
        conn.m_async_handler = [this](TorControlConnection&, const TorControlReply& r) { async_replies.push_back(r); };
        ASSERT_TRUE(conn.Open(server.Target(), [this](TorControlConnection&) { ++connected; },
                              [this](TorControlConnection&) { ++disconnected; }));
        // Both ends are awaited: the client may see its connection before the server has accepted
        // it, and the tests send from the server straight away.
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return connected == 1 && server.HasClient(); }));
    }
    // Sends one command and queues one handler for it. Handlers are used up in order, one per
    // complete reply, so the number of calls fixes how many replies can be taken.
    void Queue()
    {
        ASSERT_TRUE(conn.SendCommand("GETINFO x", [this](TorControlConnection&, const TorControlReply& r) { replies.push_back(r); }));
    }
};

TEST_F(torcontrol_connection_tests, AssemblesRepliesInOneReadOrMany)
{
    Queue();
    Queue();
    // Both commands must have reached the server, leaving two handlers waiting: the first takes
    // the 250 reply, the second the 551 reply.
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return server.Commands().size() == 2; }));
    EXPECT_EQ(server.Commands()[0], "GETINFO x");
    // One read: an async notification, then four lines of one reply with a short line ignored.
    server.Send("650 event\r\n250-a\r\n250-b\r\nxy\r\n250+c\n250 OK\r\n");
    // A blank after the code ends a reply; '-' and '+' continue it. The four kept lines thus make
    // one reply, although one of them ends in a bare newline. The 650 line goes to the
    // notification handler and uses up no queued one.
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0].code, 250);
    EXPECT_EQ(replies[0].lines, (std::vector<std::string>{"a", "b", "c", "OK"}));
    ASSERT_EQ(async_replies.size(), 1u);
    EXPECT_EQ(async_replies[0].code, 650);
    EXPECT_EQ(async_replies[0].lines, std::vector<std::string>{"event"});
    // Split across reads.
    server.Send("551-par");
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return true; }));
    server.Send("t\r\n551 end\r\n");
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return replies.size() == 2; }));
    EXPECT_EQ(replies[1].code, 551);
    // The two pieces "551-par" and "t" were joined before parsing, so the text is "part" and not
    // two broken lines.
    EXPECT_EQ(replies[1].lines, (std::vector<std::string>{"part", "end"}));
    // No handler left: dropped with a log line.
    LogCapture log;
    server.Send("250 stray\r\n");
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return log.Contains("tor: Received unexpected sync reply 250\n"); }));
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(torcontrol_connection_tests, OverLongLineClosesAndReportsTheLoss)
{
    // The limit itself comes first because it leaves the connection open; one character more then
    // closes that same connection, which is why a single loss is expected.
    for (size_t len : {TOR_MAX_LINE_LENGTH, TOR_MAX_LINE_LENGTH + 1}) {
        SCOPED_TRACE(len);
        if (!server.HasClient()) {
            ASSERT_TRUE(conn.Open(server.Target(), [this](TorControlConnection&) { ++connected; },
                                  [this](TorControlConnection&) { ++disconnected; }));
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return server.HasClient() && connected == 2; }));
        }
        Queue();
        // A new capture for each length keeps messages of the earlier round out of the checks.
        LogCapture log;
        // No line ending is sent, so the limit has to act on text still waiting for its end, not
        // just on finished lines.
        server.Send(std::string(len, 'x'));
        const bool closes = len > TOR_MAX_LINE_LENGTH;
        if (closes) {
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return disconnected == 1; }));
            EXPECT_TRUE(log.Contains("tor: Disconnecting because MAX_LINE_LENGTH exceeded\n"));
            // Closed: nothing can be sent, and the old handler is gone.
            EXPECT_FALSE(conn.SendCommand("X", nullptr));
        } else {
            // The line still ends and completes the queued reply: all of it was read on an open connection.
            server.Send("\r\n250 OK\r\n");
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return replies.size() == 1; }));
            // The first three characters are taken as the code and the fourth as the separator,
            // which leaves len - 4 as text. The fourth is no blank, so the reply goes on until
            // "250 OK".
            EXPECT_EQ(replies[0].lines, (std::vector<std::string>{std::string(len - 4, 'x'), "OK"}));
            EXPECT_EQ(disconnected, 0);
            EXPECT_FALSE(log.Contains("MAX_LINE_LENGTH"));
        }
    }
}

/** The controller against the scripted control port, in a regtest data directory of its own. */
class torcontrol_controller_tests : public ::testing::Test
{
protected:
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    LocalAddressesGuard locals;
    LogCategoriesGuard categories{RADuz::TOR};
    TempDir dir;
    EventBase eb;
    FakeTorControlServer server{eb.base, nullptr};
    // Where the onion service forwards to; it reappears as the second half of the Port argument of
    // ADD_ONION.
    const CService target = ParseNumericService("127.0.0.1:18445", 0);
    // Authentication methods the scripted server offers. Read when PROTOCOLINFO is answered, so a
    // test can change it between connections.
    std::string methods{"NULL"};
    //! What the controllers of Start() are handed besides the server's port.
    TorControlOptions tor_options;
    // Path announced to the controller; while empty, the COOKIEFILE field is left out of the
    // answer.
    std::string cookie_file;
    // The ServiceID plus ".onion" is the address Onion() expects, and the PrivateKey text is what
    // the key file should hold afterwards.
    std::string add_onion_reply{"250-ServiceID=aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead\r\n"
                                "250-PrivateKey=ED25519-V3:c2VjcmV0a2V5\r\n250 OK\r\n"};

    void SetUp() override
    {
        // Has to precede the directory lookup below, so that the key file lands in the temporary
        // directory.
        g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
        fs::create_directories(GetDataDirectory(true));
        // Answer() runs anew for each command, so a change to the fields above takes effect with
        // the next one.
        server.SetScript([this](const std::string& cmd) { return Answer(cmd); });
    }

    // Plays a cooperative control port: it accepts any form of AUTHENTICATE without checking it
    // and gives the prepared reply to ADD_ONION. AUTHCHALLENGE is unknown to it and gets 510, so a
    // test that needs the full cookie handshake installs its own script.
    std::string Answer(const std::string& cmd)
    {
        if (cmd == "PROTOCOLINFO 1") {
            std::string auth = "250-AUTH METHODS=" + methods;
            if (!cookie_file.empty()) auth += " COOKIEFILE=\"" + cookie_file + "\"";
            return "250-PROTOCOLINFO 1\r\n" + auth + "\r\n250-VERSION Tor=\"0.4.7.13\"\r\n250 OK\r\n";
        }
        if (cmd.rfind("AUTHENTICATE", 0) == 0) return "250 OK\r\n";
        if (cmd.rfind("ADD_ONION", 0) == 0) return add_onion_reply;
        return "510 Unrecognized command\r\n";
    }

    // Makes a controller for the current options and the server's present address. It acts only
    // while the test runs the event loop, and its destruction withdraws the published address.
    std::unique_ptr<TorController> Start()
    {
        tor_options.control_target = server.Target();
        return std::make_unique<TorController>(eb.base, tor_options, target);
    }
    bool WaitFor(const std::string& prefix)
    {
        return RunLoopUntil(eb.base, [&] { return server.LastCommandStartsWith(prefix); });
    }
    std::string KeyFileContent()
    {
        return ReadWholeFile(TorController::GetPrivateKeyFile()).second;
    }
    // Uses the port of the selected chain, so it depends on the chain guard above.
    CService Onion() { return ParseNumericService("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion", Params().GetDefaultPort()); }
};

TEST_F(torcontrol_controller_tests, PublishesCachesKeyAndWithdrawsOnLoss)
{
    {
        auto ctrl = Start();
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
        // One complete run is PROTOCOLINFO, AUTHENTICATE and ADD_ONION, in that order.
        ASSERT_EQ(server.Commands().size(), 3u);
        EXPECT_EQ(server.Commands()[1], "AUTHENTICATE");
        // NEW asks for a fresh key because no key file exists yet. The first port is the public
        // one, the address after the comma the local target.
        EXPECT_EQ(server.Commands()[2], strprintf("ADD_ONION NEW:ED25519-V3 Port=%d,127.0.0.1:18445", Params().GetDefaultPort()));
        EXPECT_EQ(ctrl->Service(), Onion());
        EXPECT_TRUE(IsOwnAddress(Onion()));
        EXPECT_EQ(KeyFileContent(), "ED25519-V3:c2VjcmV0a2V5");
        struct stat st;
        ASSERT_EQ(::stat(fs::PathToString(TorController::GetPrivateKeyFile()).c_str(), &st), 0);
        // The file holds the service's secret key, so only the owner may read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Tor closes the control connection: the address goes, a reconnection is armed.
        server.DropClient();
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return !ctrl->Service().IsWellFormed(); }));
        EXPECT_FALSE(IsOwnAddress(Onion()));
        // The loss multiplies the initial delay of 1 by 1.5; this is the wait for the attempt
        // after the one already armed.
        EXPECT_FLOAT_EQ(ctrl->NextReconnectDelay(), 1.5f);
        // The armed timer reconnects after 1 s and publishes the same service again with the cached key.
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
        // The second connection is the reconnection, not a new controller.
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(server.Commands().back(), strprintf("ADD_ONION ED25519-V3:c2VjcmV0a2V5 Port=%d,127.0.0.1:18445", Params().GetDefaultPort()));
        // Success puts the delay back to its start, so a later loss begins with a short wait
        // again.
        EXPECT_FLOAT_EQ(ctrl->NextReconnectDelay(), 1.0f);
    }
    // The controller's end withdraws the address; the next run reads the cached key.
    EXPECT_FALSE(IsOwnAddress(Onion()));
    auto ctrl = Start();
    ASSERT_TRUE(WaitFor("ADD_ONION"));
    EXPECT_EQ(server.Commands().back(), strprintf("ADD_ONION ED25519-V3:c2VjcmV0a2V5 Port=%d,127.0.0.1:18445", Params().GetDefaultPort()));
}

TEST_F(torcontrol_controller_tests, OnionProxyOnlyWhenOnionUnset)
{
    // -onion given (e.g. -noonion) leaves a proxy configured elsewhere and the reachability alone.
    const proxyType elsewhere(ParseNumericService("10.1.2.3:1234", 0), false);
    for (bool onion_set : {true, false}) {
        SCOPED_TRACE(onion_set);
        tor_options.onion_proxy_given = onion_set;
        // Set again in each round, since a controller that is free to configure the proxy replaces
        // it.
        ASSERT_TRUE(SetProxy(NET_ONION, elsewhere));
        SetNetworkReachable(NET_ONION, false);
        const size_t before = server.Commands().size();
        auto ctrl = Start();
        // The server and its command list outlive a round, and the previous round also ended in
        // ADD_ONION. Asking for a longer list as well keeps that old command from ending the wait.
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return server.Commands().size() > before && server.LastCommandStartsWith("ADD_ONION"); }));
        proxyType proxy;
        ASSERT_TRUE(GetProxy(NET_ONION, proxy));
        EXPECT_EQ(proxy.proxy.AddrPortText(), onion_set ? "10.1.2.3:1234" : "127.0.0.1:9050");
        // When the controller sets the proxy itself, it also turns on separate credentials and
        // marks the onion network reachable; otherwise the values from above remain.
        EXPECT_EQ(proxy.randomize_credentials, !onion_set);
        EXPECT_EQ(IsNetworkReachable(NET_ONION), !onion_set);
    }
}

TEST_F(torcontrol_controller_tests, AuthenticationMethodChoice)
{
    struct Case {
        std::string methods;
        std::string password;
        std::string command; // the command sent after PROTOCOLINFO, empty for none
        std::string log;     // a line that must be logged, empty for none
    };
    // A password takes precedence over NULL when HASHEDPASSWORD is offered, and without that offer
    // nothing is sent, even though NULL would work. Quotes and backslashes in a password are
    // escaped: a"b\c is sent as "a\"b\\c". Plain COOKIE is not supported, only SAFECOOKIE.
    const std::vector<Case> cases{
        {"NULL", "", "AUTHENTICATE", "tor: Using NULL authentication\n"},
        {"NULL,HASHEDPASSWORD", "pw", "AUTHENTICATE \"pw\"", "tor: Using HASHEDPASSWORD authentication\n"},
        {"HASHEDPASSWORD", "a\"b\\c", "AUTHENTICATE \"a\\\"b\\\\c\"", ""},
        {"HASHEDPASSWORD", "\\\"", "AUTHENTICATE \"\\\\\\\"\"", ""},
        {"NULL", "pw", "", "tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available\n"},
        {"COOKIE", "", "", "tor: No supported authentication method\n"},
        {"HASHEDPASSWORD", "", "", "tor: The only supported authentication mechanism left is password, but no password provided with -torpassword\n"},
        {"COOKIE,SAFECOOKIE", "", "AUTHCHALLENGE SAFECOOKIE ", ""},
    };
    const fs::path cookie = dir.path() / "cookie";
    // 32 bytes is the length the controller insists on; with another size the SAFECOOKIE case
    // would stop before sending its challenge.
    std::ofstream(cookie, std::ios::binary) << std::string(32, 'c');
    cookie_file = fs::PathToString(cookie);
    // Refusing the service ends each round after authentication, with no onion address to publish.
    add_onion_reply = "552 no\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methods + " / " + c.password);
        methods = c.methods;
        tor_options.password = c.password;
        LogCapture log;
        // Commands pile up over the rounds, so positions are relative: before is this round's
        // PROTOCOLINFO and before + 1 the command under test.
        const size_t before = server.Commands().size();
        auto ctrl = Start();
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return server.Commands().size() > before; }));
        if (c.command.empty()) {
            // The choice is logged when the reply to PROTOCOLINFO is handled; a command sent after
            // it on the same stream arrives behind anything that handler sent.
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return log.Contains(c.log); }));
            bool answered = false;
            // The script answers this with 510, which is enough: what counts is that a reply came,
            // so everything sent earlier has arrived too.
            ASSERT_TRUE(ctrl->Connection().SendCommand("GETINFO version", [&](TorControlConnection&, const TorControlReply&) { answered = true; }));
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return answered; }));
            // Two commands, PROTOCOLINFO and the probe, prove that the controller sent nothing of
            // its own in between.
            ASSERT_EQ(server.Commands().size(), before + 2);
            EXPECT_EQ(server.Commands()[before + 1], "GETINFO version");
        } else {
            ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return server.Commands().size() > before + 1; }));
            // Compared by prefix because AUTHCHALLENGE continues with a nonce that differs from
            // run to run.
            EXPECT_EQ(server.Commands()[before + 1].substr(0, c.command.size()), c.command);
            if (!c.log.empty()) { EXPECT_TRUE(log.Contains(c.log)); }
        }
    }
}

TEST_F(torcontrol_controller_tests, SafeCookieHandshake)
{
    const std::vector<uint8_t> cookie_bytes(32, 0x5c);
    const fs::path cookie = dir.path() / "control_auth_cookie";
    std::ofstream(cookie, std::ios::binary).write(reinterpret_cast<const char*>(cookie_bytes.data()), 32);
    cookie_file = fs::PathToString(cookie);
    methods = "COOKIE,SAFECOOKIE";

    // server nonce size, whether the server proves the cookie, the expected outcome log line
    struct Case {
        size_t nonce_size;
        bool honest;
        std::string log;
    };
    // One good handshake and two that the controller must break off: a nonce one byte short, and a
    // server hash made without knowing the cookie.
    const std::vector<Case> cases{
        {32, true, "tor: Authentication successful\n"},
        {31, true, "tor: ServerNonce is not 32 bytes, as required by spec\n"},
        {32, false, "tor: ServerHash "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const std::vector<uint8_t> server_nonce(c.nonce_size, 0x11);
        std::string client_hash_expected;
        // Replaces the fixture's script for the round; commands outside the cookie handshake still
        // go to Answer().
        server.SetScript([&](const std::string& cmd) -> std::string {
            const std::string challenge = "AUTHCHALLENGE SAFECOOKIE ";
            if (cmd.rfind(challenge, 0) == 0) {
                // The client's nonce follows the challenge text in hex and enters both proofs, so
                // it is decoded before either can be computed.
                const auto client_nonce = DecodeHexString(cmd.substr(challenge.size()));
                // A server that does not know the cookie is played by hashing with a different
                // one, which gives a well-formed but wrong proof.
                auto hash = SafeCookieHmac(TOR_SAFECOOKIE_SERVER_KEY, c.honest ? cookie_bytes : std::vector<uint8_t>(32, 0), client_nonce, server_nonce);
                // Kept for the AUTHENTICATE command that follows. It is made from the true cookie,
                // so the controller's answer must match it exactly.
                client_hash_expected = Hex(SafeCookieHmac(TOR_SAFECOOKIE_CLIENT_KEY, cookie_bytes, client_nonce, server_nonce));
                return "250 AUTHCHALLENGE SERVERHASH=" + BytesToHex(hash) + " SERVERNONCE=" + BytesToHex(server_nonce) + "\r\n";
            }
            if (cmd.rfind("AUTHENTICATE ", 0) == 0) {
                return cmd == "AUTHENTICATE " + client_hash_expected ? "250 OK\r\n" : "515 Authentication failed\r\n";
            }
            return Answer(cmd);
        });
        LogCapture log;
        auto ctrl = Start();
        // Lines are matched by their beginning, as the one about the server hash goes on with
        // values that change with the nonce.
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] {
            for (const auto& l : log.Lines()) {
                if (l.rfind(c.log, 0) == 0) return true;
            }
            return false;
        }));
        if (c.nonce_size == 32 && c.honest) {
            EXPECT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
        } else {
            // After a failed check the controller must keep its own proof to itself, so the
            // challenge remains the last command.
            EXPECT_FALSE(server.LastCommandStartsWith("AUTHENTICATE"));
        }
    }
}

TEST_F(torcontrol_controller_tests, CookieFileMustHoldExactly32Bytes)
{
    methods = "SAFECOOKIE";
    // The size of the cookie file and the end of the expected message; -1 stands for a file that
    // is never created.
    const std::vector<std::pair<int, std::string>> cases{
        {31, "is not exactly 32 bytes, as is required by the spec\n"},
        {33, "is not exactly 32 bytes, as is required by the spec\n"},
        {-1, "could not be opened (check permissions)\n"},
    };
    for (const auto& [size, tail] : cases) {
        SCOPED_TRACE(size);
        // A separate name for each size keeps the missing-file case free of files written in
        // earlier rounds.
        const fs::path cookie = dir.path() / ("cookie" + std::to_string(size));
        if (size >= 0) std::ofstream(cookie, std::ios::binary) << std::string(size, 'c');
        cookie_file = fs::PathToString(cookie);
        LogCapture log;
        auto ctrl = Start();
        const std::string expected = "tor: Authentication cookie " + cookie_file + " " + tail;
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return log.Contains(expected); }));
    }
}

TEST_F(torcontrol_controller_tests, ReconnectDropsHandlersOfTheLostConnection)
{
    // Tor goes away while the challenge is unanswered; on the new connection the first
    // reply (to PROTOCOLINFO) must reach the protocol-info handler, not the stale challenge handler.
    const fs::path cookie = dir.path() / "cookie";
    std::ofstream(cookie, std::ios::binary) << std::string(32, 'c');
    cookie_file = fs::PathToString(cookie);
    methods = "SAFECOOKIE";
    bool dropped = false;
    // On the first challenge the script switches to NULL before dropping the client, so the new
    // connection authenticates without a challenge. The flag limits this to one loss, and the
    // empty return leaves the challenge unanswered.
    server.SetScript([&](const std::string& cmd) -> std::string {
        if (cmd.rfind("AUTHCHALLENGE", 0) == 0 && !dropped) {
            dropped = true;
            methods = "NULL";
            server.DropClient();
            return "";
        }
        return Answer(cmd);
    });
    LogCapture log;
    auto ctrl = Start();
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
    EXPECT_EQ(server.Connections(), 2);
    // Either message would mean that the old challenge handler had been given a reply from the new
    // connection.
    EXPECT_FALSE(log.Contains("tor: Invalid reply to AUTHCHALLENGE\n"));
    EXPECT_FALSE(log.Contains("tor: SAFECOOKIE authentication challenge successful\n"));
    // ADD_ONION comes last, so the one before it shows the bare command of the NULL method.
    EXPECT_EQ(server.Commands()[server.Commands().size() - 2], "AUTHENTICATE");
}

TEST_F(torcontrol_controller_tests, OverLongLineWithdrawsAndReconnects)
{
    auto ctrl = Start();
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
    // One character over the limit makes the controller's side close the connection, with the
    // server still running and ready to accept it again.
    server.Send(std::string(TOR_MAX_LINE_LENGTH + 1, 'x'));
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return !ctrl->Service().IsWellFormed(); }));
    EXPECT_FALSE(IsOwnAddress(Onion()));
    // The reconnection comes and publishes again.
    ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(torcontrol_controller_tests, FailedKeyWriteKeepsTheOldKey)
{
    {
        // A normal run that leaves the old key on disk; its controller is destroyed before the
        // failing runs start.
        auto ctrl = Start();
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
    }
    ASSERT_EQ(KeyFileContent(), "ED25519-V3:c2VjcmV0a2V5");
    // A different key in the reply makes a successful save visible, since the file would then no
    // longer hold the old text.
    add_onion_reply = "250-ServiceID=aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead\r\n"
                      "250-PrivateKey=ED25519-V3:bmV3a2V5\r\n250 OK\r\n";
    // The three steps of saving a file. Whichever one fails, the old content must survive, so the
    // new key may not be written over it in place.
    for (auto op : {FaultInjectingFileOps::Op::WRITE, FaultInjectingFileOps::Op::SYNC, FaultInjectingFileOps::Op::RENAME}) {
        FaultInjectingFileOps ops;
        // Declared after ops, so the replacement is lifted before the object it points to is
        // destroyed; the controller below goes even earlier.
        util::ScopedFileOps use(ops);
        ops.FailCall(op, 1);
        LogCapture log;
        auto ctrl = Start();
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return ctrl->Service().IsWellFormed(); }));
        EXPECT_TRUE(log.Contains("tor: Error writing service private key to " + fs::PathToString(TorController::GetPrivateKeyFile()) + "\n"));
        EXPECT_EQ(KeyFileContent(), "ED25519-V3:c2VjcmV0a2V5");
        EXPECT_TRUE(IsOwnAddress(Onion())); // advertised anyway
    }
}

TEST_F(torcontrol_controller_tests, ReconnectDelaysGrowAndAreCapped)
{
    // A port nobody listens on: every attempt fails with an error event.
    std::string closed_target;
    {
        // Started only to obtain a free port; its end at the closing brace leaves an address that
        // refuses connections.
        FakeTorControlServer gone{eb.base, nullptr};
        closed_target = gone.Target();
    }
    LogCapture log;
    TorControlOptions options;
    options.control_target = closed_target;
    TorController ctrl(eb.base, options, target);
    std::vector<float> delays{ctrl.NextReconnectDelay()};
    int failures = 0;
    // Counts failed attempts by their log lines. Comparing with the last count makes each wait end
    // on a new failure rather than an old one.
    auto failed = [&] {
        int n = 0;
        for (const auto& l : log.Lines()) n += l.rfind("tor: Not connected to Tor control port", 0) == 0;
        return n;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return failed() > failures; }));
        failures = failed();
        delays.push_back(ctrl.NextReconnectDelay());
        ctrl.Reconnect(); // rather than wait for the armed timer
    }
    // Each failure multiplies the delay by 1.5: 1, 1.5, 2.25, 3.375. These values are exact in
    // binary, so plain equality is fine.
    EXPECT_EQ(delays, (std::vector<float>{1.0f, 1.5f, 2.25f, 3.375f}));
    // 1.5 to the power of 16 is about 657, so the cap of 600 is reached 13 failures after the
    // first three; 20 go well past it.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(RunLoopUntil(eb.base, [&] { return failed() > failures; }));
        failures = failed();
        ctrl.Reconnect();
    }
    EXPECT_FLOAT_EQ(ctrl.NextReconnectDelay(), 600.0f);
}

TEST(torcontrol_tests, UnparsableTargetStaysIdle)
{
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    TempDir dir;
    g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
    EventBase eb;
    LogCapture log;
    TorControlOptions tor_options;
    tor_options.control_target = "not-an-address";
    // The constructor tries to connect at once, so both messages are in the log although the event
    // loop never runs.
    TorController ctrl(eb.base, tor_options, CService());
    EXPECT_TRUE(log.Contains("tor: Error parsing socket address not-an-address\n"));
    EXPECT_TRUE(log.Contains("tor: Initiating connection to Tor control port not-an-address failed\n"));
}

} // namespace

namespace {

TEST(torcontrol_tests, ThreadStopsOnInterrupt)
{
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    LocalAddressesGuard locals;
    LogCategoriesGuard categories{RADuz::TOR};
    TempDir dir;
    g_option_manager.OverrideOption("-datadir", fs::PathToString(dir.path()));
    // A port nobody listens on keeps the loop alive with reconnection timers.
    std::string closed_target;
    {
        // Declared before the server so that it is freed after it; the control thread started
        // below does not use this base.
        EventBase eb;
        FakeTorControlServer gone{eb.base, nullptr};
        closed_target = gone.Target();
    }
    TorControlOptions tor_options;
    tor_options.control_target = closed_target;
    // In place before the thread starts, so that its messages cannot be missed.
    LogCapture log;
    StartTorControl(DefaultOnionTarget(), tor_options);
    InterruptTorController(); // runs on the loop's thread whenever its loop starts
    // Its return is part of the test: if the interrupt did not end the loop, the test would hang
    // here.
    StopTorController();      // returns only when the loop was broken
    EXPECT_TRUE(log.Contains("tor: Thread interrupt\n"));
    // The default target is the loopback address with the onion service port of the selected
    // chain, here regtest.
    EXPECT_EQ(DefaultOnionTarget().AddrPortText(), "127.0.0.1:" + std::to_string(BaseParams().OnionServicePort()));
}

} // namespace
