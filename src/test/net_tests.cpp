// The connection manager over real 127.0.0.1 sockets: the socket thread's
// flow control and timeouts, start-up and shutdown with the peer files,
// inbound acceptance, and the node object, own addresses and upload target.
#include <net.h>

#include <addrdb.h>
#include <banman.h>
#include <node/ui_interface.h>
#include <test/util/connman.h>
#include <test/util/loopback.h>
#include <test/util/net.h>
#include <test/util/wait.h>
#include <test/util/wire_peer.h>
#include <tinyformat.h>
#include <util/string.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The flow-control cases start the manager and speak to it over a real socket. The inactivity and
// receive-time cases need no socket and no waiting: they build bare nodes and call the check
// directly with times of their choosing.
class net_socket_tests : public ConnmanTestBase
{
protected:
    WirePeer Connect() { return WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService()); }
    // The byte count is read under cs_processQueue because other threads change it while the
    // manager runs. It counts whole frames, so a message with 100 payload bytes adds 124.
    size_t QueuedBytes(NodeId id)
    {
        CNode* node = WaitForNode(id);
        return WITH_LOCK(node->cs_processQueue, return node->nProcessQueueBytes);
    }
    /**
     * Returns once the socket thread went through a whole pass that began after everything sent so far had
     * arrived, so that whatever it would read then has been read: a witness connection's second message is
     * sent once its first was read, and can only be read in a later pass.
     */
    void WaitForAFullSocketPass(WirePeer& witness)
    {
        for (unsigned char i = 0; i < 2; i++) {
            const uint64_t before = connman->BytesReceivedTotal();
            witness.SendMessage("inv", {i});
            // One witness message is 24 header bytes plus 1 payload byte, hence 25. The test is
            // "at least", since the total covers all peers and others may be read meanwhile. A
            // failed ASSERT here leaves only this helper, and the calling test goes on.
            ASSERT_TRUE(WaitUntil([&] { return connman->BytesReceivedTotal() >= before + 25; }, 60s));
        }
    }
};

TEST_F(net_socket_tests, MessagesFlowBothWays)
{
    // Set before the manager starts, because its threads call the handler from then on and a later
    // assignment would race with them.
    events.on_message = [&](CNode* pnode, const ReceivedMessage& msg) {
        if (msg.type == "ping") connman->QueueMessage(pnode, CSerializedMessage{"pong", msg.payload});
    };
    StartConnman();
    WirePeer peer = Connect();
    peer.SendMessage("ping", {1, 2, 3, 4, 5, 6, 7, 8});
    const std::optional<WireMessage> reply = peer.ReadMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, "pong");
    EXPECT_EQ(reply->payload, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The first connection has id 0. The node is declared after the peer, and locals are destroyed
    // in reverse order, so the reference goes first.
    const HeldNode node = HoldNode(0); // released before the peer closes
    EXPECT_TRUE(node->IsInbound());
    // 24 header bytes and 8 payload bytes make 32.
    EXPECT_EQ(WITH_LOCK(node->cs_sendQueue, return uint64_t{node->mapSendBytesPerMsgCmd.at("pong")}), 32u);
    // The totals are polled, not read once, because the manager's threads are still running. One
    // 32-byte frame went each way.
    EXPECT_TRUE(WaitUntil([&] { return connman->BytesReceivedTotal() == 32 && connman->BytesSentTotal() == 32; }));
}

// The peer reads nothing at first, so eight frames of 4,000,024 bytes overfill the socket buffers
// and a write stops partway. While that output waits, the node must not read from this peer. A
// second connection proves that the socket thread is still working.
TEST_F(net_socket_tests, QueuedOutputIsWrittenBeforeAnythingIsReadAndResumesAfterPartialWrites)
{
    StartConnman();
    WirePeer peer = Connect();
    CNode* node = WaitForNode(0);
    WirePeer witness = Connect();
    WaitForNode(1);
    std::vector<unsigned char> payload(4000000);
    // The pattern repeats every 251 bytes, which divides no power of two. A piece of usual buffer
    // size sent twice or left out when writing resumes would therefore shift the pattern and fail
    // the comparison below.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<unsigned char>(i % 251);
    constexpr int MESSAGES = 8;
    for (int i = 0; i < MESSAGES; i++) connman->QueueMessage(node, CSerializedMessage{"block", payload});
    {
        // The queue, the offset and the size belong together and change under this lock. The
        // emptiness check must come before front(), which is undefined on an empty queue.
        LOCK(node->cs_sendQueue);
        ASSERT_FALSE(node->vSendQueue.empty());
        // The kernel took part of a vector: the rest waits at the offset.
        EXPECT_GT(node->nSendOffset, 0u);
        // An offset equal to the size would mean a finished vector still at the front of the
        // queue.
        EXPECT_LT(node->nSendOffset, node->vSendQueue.front().size());
        EXPECT_TRUE(node->fSendPaused);
    }
    // Sent while output is still queued. Nothing drains that output until the peer starts reading
    // in the loop below.
    peer.SendMessage("ping", {9, 9, 9, 9, 9, 9, 9, 9});
    // Counts the pings that reached the message handler, not those merely received. The other
    // connection's "inv" messages are left out by the type test.
    const auto pings = [&] {
        const std::vector<ReceivedMessage> messages = events.Messages();
        return std::count_if(messages.begin(), messages.end(), [](const ReceivedMessage& m) { return m.type == "ping"; });
    };
    WaitForAFullSocketPass(witness);
    // This check and the next belong together: an unhandled ping would show in the queue's bytes,
    // a handled one in the recorded messages. Both at zero mean that it is still in the kernel's
    // buffer.
    EXPECT_EQ(QueuedBytes(0), 0u) << "read while output was queued";
    EXPECT_EQ(pings(), 0) << "read while output was queued";

    // Each read makes room in the socket, so the node continues from its saved offset. Comparing
    // whole payloads in order shows that no byte was lost, repeated or swapped between messages.
    for (int i = 0; i < MESSAGES; i++) {
        const std::optional<WireMessage> msg = peer.ReadMessage(30s);
        ASSERT_TRUE(msg) << i;
        EXPECT_EQ(msg->type, "block");
        // The comparison is wrapped in EXPECT_TRUE so that a failure prints the index and not two
        // payloads of four million bytes.
        EXPECT_TRUE(msg->payload == payload) << i;
    }
    // With the output gone, the ping that waited in the kernel's buffer is read without the peer
    // sending anything more.
    ASSERT_TRUE(WaitUntil([&] { return pings() == 1; }));
    LOCK(node->cs_sendQueue);
    EXPECT_EQ(node->nSendSize, 0u);
    EXPECT_EQ(node->nSendOffset, 0u);
    EXPECT_FALSE(node->fSendPaused);
    // 8 x (4,000,000 + 24) = 32,000,192 bytes, so each byte was counted once however many partial
    // writes it took.
    EXPECT_EQ(node->nBytesSent, uint64_t{MESSAGES} * (payload.size() + 24));
}

// The limit is compared strictly. 248 queued bytes do not exceed a limit of 248 and reading goes
// on; they exceed 247 and the node pauses. The two rounds differ by that single byte.
TEST_F(net_socket_tests, ReceivePausesOnlyAboveTheLimit)
{
    // Two messages of 100 payload bytes are 248 bytes on the wire.
    struct Case {
        unsigned int limit;
        bool paused;
    };
    for (const Case& c : {Case{248, false}, Case{247, true}}) {
        connman = std::make_unique<CConnman>(1, 2);
        // With processing off, messages stay in the queue and its size can only grow, which makes
        // the exact counts below stable. It is set before the start so that no message slips
        // through.
        events.process = false;
        CConnman::Options opts = Options();
        opts.nRecvQueueLimit = c.limit;
        StartConnman(opts);
        WirePeer peer = Connect();
        ASSERT_TRUE(WaitUntil([&] { return !ConnmanInspector(*connman).Nodes().empty(); }));
        // The id is taken from the node list and not assumed, since this loop builds a new manager
        // for each round.
        const NodeId node_id = ConnmanInspector(*connman).Nodes()[0]->nNodeId;
        peer.SendMessage("inv", std::vector<unsigned char>(100, 1));
        peer.SendMessage("inv", std::vector<unsigned char>(100, 2));
        ASSERT_TRUE(WaitUntil([&] { return QueuedBytes(node_id) == 248; }));
        CNode* node = WaitForNode(node_id);
        EXPECT_EQ(bool(node->fRecvPaused), c.paused) << c.limit;
        // The third message would bring the queue from 248 to 372 bytes, if it is read at all.
        peer.SendMessage("inv", std::vector<unsigned char>(100, 3));
        if (c.paused) {
            // A whole pass of the socket thread after the message arrived leaves the paused socket unread.
            WirePeer witness = Connect();
            // The second connection must be a listed node before its traffic can serve as proof of
            // a pass.
            ASSERT_TRUE(WaitUntil([&] { return ConnmanInspector(*connman).Nodes().size() == 2; }));
            WaitForAFullSocketPass(witness);
            EXPECT_EQ(QueuedBytes(node_id), 248u) << c.limit;
        } else {
            EXPECT_TRUE(WaitUntil([&] { return QueuedBytes(node_id) == 372; })) << c.limit;
        }
        // Processing empties the queue and lifts the pause. In the paused round the third message
        // can then be read as well, but its 124 bytes are below the limit of 247 and cannot pause
        // the node again.
        events.process = true;
        ASSERT_TRUE(WaitUntil([&] { return QueuedBytes(node_id) == 0; }));
        EXPECT_FALSE(node->fRecvPaused);
        // Destroying the manager ends the life of its nodes, so the raw node pointer must not be
        // used after this. The next round starts from a new manager.
        connman.reset();
    }
}

// Two ways for a connection to end, both of which must lead to the node being finalized: the peer
// closes its socket, or it sends bytes that are not a valid frame. Ids follow the order of
// connection, 0 and then 1.
TEST_F(net_socket_tests, PeerCloseAndFramingErrorsDisconnect)
{
    StartConnman();
    {
        WirePeer peer = Connect();
        // The node has to exist before the peer closes at the end of this block, or the test could
        // watch a connection that was never taken on.
        ASSERT_TRUE(WaitUntil([&] { return connman->CountNodes(CConnman::CONNECTIONS_IN) == 1; }));
    }
    EXPECT_TRUE(events.WaitFor([&] { return events.FinalizedLocked(0); }));
    WirePeer peer = Connect();
    std::vector<unsigned char> bad = WirePeer::Frame("ping", {});
    // XOR with 0xff changes every bit, so the byte differs from the expected one whatever its
    // value is.
    bad[0] ^= 0xff;
    peer.SendRaw(bad);
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(events.WaitFor([&] { return events.FinalizedLocked(1); }));
}

/** A node built for the inactivity rows, connected at its construction time. */
std::unique_ptr<CNode> IdleNode()
{
    // With INVALID_SOCKET there is nothing to send on or to close, so the node serves only as a
    // holder of times and flags. The caller owns it; it is never added to a manager.
    return std::make_unique<CNode>(3, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "",
                                   ConnectionType::OUTBOUND_FULL_RELAY, false);
}

// Rows come in pairs around a limit, one at it and one just past it, because each limit is
// exclusive: 60 s is still fine and 61 s is not, and likewise 1200 and 1201, or 5400 and 5401. The
// checks run without threads or real waiting.
TEST_F(net_socket_tests, InactivityRows)
{
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options()); // handshake timeout 60 s
    struct Case {
        const char* name;
        int64_t age;       //!< seconds since the connection
        int64_t recv_ago;  //!< -1: nothing received
        int64_t send_ago;  //!< -1: nothing sent
        // Decides how long silence from the peer is allowed: 1200 s for versions above 60000, and
        // 5400 s for 60000 and below.
        int version;
        int64_t ping_age_micros; //!< -1: no ping outstanding
        bool handshake;
        bool disconnect;
    };
    // After the first 60 seconds a node needs three things to stay: something received, something
    // sent and a finished handshake. The rows "received only" and "handshake unfinished" each lack
    // just one of them. The later rows have all three and test only the age of the last traffic or
    // of a ping.
    const Case cases[] = {
        {"not examined at the timeout", 60, -1, -1, 70017, -1, false, false},
        {"silent one second later", 61, -1, -1, 70017, -1, false, true},
        {"received only", 61, 1, -1, 70017, -1, true, true},
        {"healthy", 5000, 10, 10, 70017, -1, true, false},
        {"send 1200 s ago", 5000, 10, 1200, 70017, -1, true, false},
        {"send 1201 s ago", 5000, 10, 1201, 70017, -1, true, true},
        {"recv 1201 s ago, version 60001", 5000, 1201, 10, 60001, -1, true, true},
        {"recv 1201 s ago, version 60000", 5000, 1201, 10, 60000, -1, true, false},
        {"recv 5400 s ago, version 60000", 9000, 5400, 10, 60000, -1, true, false},
        {"recv 5401 s ago, version 60000", 9000, 5401, 10, 60000, -1, true, true},
        {"ping 1200 s", 5000, 10, 10, 70017, 1200000000, true, false},
        {"ping 1200 s and 1 us", 5000, 10, 10, 70017, 1200000001, true, true},
        {"handshake unfinished", 61, 1, 1, 70017, -1, false, true},
    };
    // In microseconds and unrelated to the "now" of the loop, which is in seconds. Ping age is
    // measured against this clock and send and receive ages against the other, so a mix-up of the
    // two would give absurd ages and fail the rows.
    const int64_t mock_now = 1700000000000000;
    for (const Case& c : cases) {
        auto node = IdleNode();
        // Derived from the node's own connection time, so the age is exactly the row's value
        // however slowly the test runs.
        const int64_t now = node->nConnectedAt + c.age;
        // Zero stands for "never", which is why -1 in the table is turned into 0 and not
        // subtracted.
        node->nLastRecvTime = c.recv_ago < 0 ? 0 : now - c.recv_ago;
        node->nLastSendTime = c.send_ago < 0 ? 0 : now - c.send_ago;
        node->nCommonVersion = c.version;
        // Rows with -1 leave both ping fields as the constructor set them. The others set nonce
        // and send time together, so 1200000001 becomes a ping sent 1200.000001 s before mock_now.
        if (c.ping_age_micros >= 0) {
            node->nPingNonce = 42;
            node->m_ping_sent_at = mock_now - c.ping_age_micros;
        }
        node->fHandshakeDone = c.handshake;
        EXPECT_EQ(inspector.InactivityCheck(*node, now, mock_now), c.disconnect) << c.name;
    }
}

// Two clocks are in play. The node's last receive time follows the wall clock and is used for the
// inactivity check, while each message is stamped with the mockable clock. Moving the mock clock a
// day back and a day ahead must affect only the message's stamp.
TEST_F(net_socket_tests, ReceiveTimeIsWallClockWhateverTheMockTime)
{
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options());
    for (const int64_t shift : {int64_t{-86400}, int64_t{86400}}) {
        MockTimeGuard mock(GetWallClockSeconds() + shift);
        auto node = IdleNode();
        const std::vector<unsigned char> wire = WirePeer::Frame("ping", std::vector<unsigned char>(8, 0));
        bool complete = false;
        ASSERT_TRUE(node->ReceiveMsgBytes(reinterpret_cast<const char*>(wire.data()), wire.size(), complete));
        // Five seconds allow for a slow run and are far too few to hide a shift of 86400.
        EXPECT_NEAR(node->nLastRecvTime, GetWallClockSeconds(), 5) << shift;
        // The message stamp is in microseconds and is cut to whole seconds for the comparison.
        EXPECT_EQ(node->vRecvPending.front().m_receive_time / 1000000, GetMockableSeconds());
        // The fields that the receive call does not fill are set here, so that neither a missing
        // send nor an unfinished handshake can cause a disconnect.
        node->nLastSendTime = GetWallClockSeconds();
        node->fHandshakeDone = true;
        node->nCommonVersion = 70017;
        // Two minutes later on the wall clock: neither dropped (mock time back) nor kept forever (ahead).
        EXPECT_FALSE(inspector.InactivityCheck(*node, node->nConnectedAt + 120, GetMockableMicros())) << shift;
        // At this version silence may last 1200 s, so 1300 s after the connection both the send
        // and the receive time are too old.
        EXPECT_TRUE(inspector.InactivityCheck(*node, node->nConnectedAt + 1300, GetMockableMicros())) << shift;
    }
}

// ----- start-up and shutdown -----

class net_lifecycle_tests : public ConnmanTestBase
{
protected:
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test
    // that does not search the rest. The true or false result is added as 1 or 0.
    static size_t CountLines(const LogCapture& log, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : log.Lines()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Returns the number of lines when the line is absent, so a caller must compare the result
    // with that number before trusting it as a position. The whole line has to match, newline
    // included.
    static size_t IndexOf(const LogCapture& log, const std::string& line)
    {
        const auto& lines = log.Lines();
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    }
};

// A peers file that cannot be used must not stop the start. The manager writes an empty one in its
// place, and does so before the socket thread runs.
TEST_F(net_lifecycle_tests, MissingOrDamagedPeersDatIsRecreatedEmptyBeforeThreadsStart)
{
    struct Case {
        const char* name;
        std::optional<std::string> contents;
    };
    // No value means that there is no file, while an empty string means a file of zero bytes.
    // These are separate cases for the reader.
    const Case cases[] = {{"missing", std::nullopt}, {"damaged", std::string("not a peers file at all")}, {"empty", std::string()}};
    for (const Case& c : cases) {
        connman = std::make_unique<CConnman>(1, 2);
        // An earlier round leaves a valid file in the same directory, which would hide the case
        // under test.
        fs::remove(datadir / "peers.dat");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the manager opens the file.
        if (c.contents) std::ofstream(fs::PathToString(datadir / "peers.dat"), std::ios::binary) << *c.contents;
        LogCapture log;
        StartConnman();
        const size_t recreated = IndexOf(log, "Invalid or missing peers.dat; recreating\n");
        // Asserted first, because a missing line would give a position past the end and make the
        // order check meaningless.
        ASSERT_LT(recreated, log.Lines().size()) << c.name;
        EXPECT_LT(recreated, IndexOf(log, "net thread start\n")) << c.name;
        CAddrMan reread;
        // Read while the manager is still alive, which shows that the file was rewritten during
        // the start and not by the shutdown.
        EXPECT_TRUE(CPeersFile().Read(reread)) << c.name;
        EXPECT_EQ(reread.EntryCount(), 0u);
        // Shutting down also writes peers.dat, so it has to be over before the next round prepares
        // its own file.
        connman.reset();
    }
}

// Only two of the five stored anchors are taken, and the file is used up by the start.
TEST_F(net_lifecycle_tests, AnchorsFileOfFiveGivesTwoAndIsGone)
{
    std::vector<CAddress> anchors;
    for (int i = 1; i <= 5; i++) {
        anchors.emplace_back(CService(AddrFromText("10.0.0." + std::to_string(i)), 19444), DesirableServices(NODE_NONE));
    }
    DumpAnchors(datadir / "anchors.dat", anchors);
    ASSERT_TRUE(fs::exists(datadir / "anchors.dat"));
    connman = std::make_unique<CConnman>(1, 2, /*network_active=*/false); // no connection attempts
    LogCapture log;
    CConnman::Options opts = Options();
    opts.fAutoOutbound = true;
    StartConnman(opts);
    EXPECT_TRUE(log.Contains("2 block-relay-only anchors will be tried for connections.\n"));
    // The manager is still running here, so the file was removed at start-up and not on the way
    // out.
    EXPECT_FALSE(fs::exists(datadir / "anchors.dat"));
}

// The explicit shutdown and the destructor both come by the place where peers.dat is written. One
// "Flushed" line from the two together shows that the second does not write again.
TEST_F(net_lifecycle_tests, PeersDatWrittenOnceByShutdownAndDestructor)
{
    LogCategoriesGuard categories(RADuz::NET);
    StartConnman();
    // Capturing begins after the start, so a line about the file created at start-up cannot be
    // mistaken for the one at shutdown.
    LogCapture log;
    connman->m_addr_manager.Insert({CAddress(CService(AddrFromText("1.2.3.4"), 19444), NODE_NETWORK)},
                                   AddrFromText("5.6.7.8"));
    // The order matters: the threads are told to stop, then waited for, and only then are the
    // nodes they might be using taken down.
    connman->InterruptAll();
    connman->JoinNetThreads();
    connman->ShutdownNodes();
    connman.reset();
    EXPECT_EQ(CountLines(log, "Flushed "), 1u);
    // The time in the line depends on the machine, so any duration is accepted as long as the
    // count of addresses is 1.
    EXPECT_TRUE(log.Contains("Flushed 1 addresses to peers.dat  0ms\n") || CountLines(log, "Flushed 1 addresses") == 1);
    CAddrMan reread;
    ASSERT_TRUE(CPeersFile().Read(reread));
    EXPECT_EQ(reread.EntryCount(), 1u);
}

// A manager that was never started has loaded nothing. Writing its empty state on destruction
// would replace good files with empty ones.
TEST_F(net_lifecycle_tests, NeverStartedWritesNothing)
{
    connman = std::make_unique<CConnman>(1, 2);
    connman.reset();
    EXPECT_FALSE(fs::exists(datadir / "peers.dat"));
    EXPECT_FALSE(fs::exists(datadir / "anchors.dat"));
}

TEST_F(net_lifecycle_tests, StartFailures)
{
    std::vector<std::string> boxes;
    // The scoped connection detaches the handler when the test ends. The handler refers to the
    // local list of boxes, so it must not outlive it.
    boost::signals2::scoped_connection conn = g_node_ui.ConnectMessageBox(
        [&](const bilingual_str& msg, const std::string&, unsigned int style) {
            EXPECT_EQ(style, 0x10000402u);
            boxes.push_back(msg.original);
            return false;
        });
    // Keeps its port occupied for the whole loop, which makes the bind in the first row fail.
    LoopbackSocket taken;
    struct Case {
        const char* name;
        bool listen;
        bool bind_taken;
        std::vector<std::string> connect_only;
        bool started;
        std::vector<std::string> expected_boxes;
    };
    // Built from the address the socket really has, so the expected text fits whichever port that
    // is.
    const std::string in_use = "Unable to bind to " + taken.Service().AsString() +
                               " on this computer. Vorn Core is probably already running.";
    // The first two rows bind the same occupied port and differ only in the listen switch: without
    // listening the port is not touched and the start succeeds. The first row expects two boxes in
    // order, the failed bind and then the general failure.
    const Case cases[] = {
        {"port in use", true, true, {}, false, {in_use, "Failed to listen on any port. Use -listen=0 if you want this."}},
        {"listen off binds nothing", false, true, {}, true, {}},
        {"connect with automatic outbound", false, false, {"127.0.0.1:1"}, false,
         {"Cannot provide specific connections and have addrman find outgoing connections at the same."}},
    };
    for (const Case& c : cases) {
        boxes.clear();
        connman = std::make_unique<CConnman>(1, 2);
        // A process-wide switch, so each round sets it anew and does not inherit the value of the
        // one before.
        g_listen = c.listen;
        CConnman::Options opts = Options();
        opts.pUiSignals = &g_node_ui;
        if (c.bind_taken) opts.m_binds = {taken.Service()};
        opts.vConnectOnly = c.connect_only;
        // Only the row with specific connections turns automatic outbound on, which is the
        // combination that must be refused. In the other rows it stays off.
        opts.fAutoOutbound = !c.connect_only.empty();
        EXPECT_EQ(connman->Start(scheduler, opts), c.started) << c.name;
        EXPECT_EQ(boxes, c.expected_boxes) << c.name;
        if (!c.listen) { EXPECT_TRUE(ConnmanInspector(*connman).ListenSockets().empty()); }
        connman.reset();
    }
}

// Logging and signalling follow different rules. Off, off, on gives three log lines but two
// signals, because the second "off" changes nothing.
TEST_F(net_lifecycle_tests, NetworkActiveSwitchLogsEveryCallAndSignalsChanges)
{
    std::vector<bool> signals;
    boost::signals2::scoped_connection conn =
        g_node_ui.ConnectP2PActiveChanged([&](bool active) { signals.push_back(active); });
    CConnman::Options opts = Options();
    opts.pUiSignals = &g_node_ui;
    // Hands the signals to the manager without starting it; the switch needs no running threads.
    ConnmanInspector(*connman).ApplyOptions(opts);
    LogCapture log;
    connman->SetNetworkActive(false);
    connman->SetNetworkActive(false);
    connman->SetNetworkActive(true);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"SetNetworkActive: 0\n", "SetNetworkActive: 0\n", "SetNetworkActive: 1\n"}));
    EXPECT_EQ(signals, (std::vector<bool>{false, true}));
}

TEST_F(net_lifecycle_tests, SwitchingNetworkOffDropsEveryPeer)
{
    StartConnman();
    WirePeer a = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
    WirePeer b = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
    // Both connections must be counted before the switch is turned, or one could arrive afterwards
    // and be refused instead of dropped.
    ASSERT_TRUE(WaitUntil([&] { return connman->CountNodes(CConnman::CONNECTIONS_ALL) == 2; }));
    connman->SetNetworkActive(false);
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return events.Finalized().size() == 2; }));
    // New connections are accepted by the system and closed at once.
    WirePeer c = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
    EXPECT_TRUE(c.WaitClosed());
    // Still two: the third connection was closed without a node ever being made known to the
    // message handler.
    EXPECT_EQ(events.Initialized().size(), 2u);
}

// ----- inbound acceptance -----

class net_inbound_tests : public ConnmanTestBase
{
};

TEST_F(net_inbound_tests, AcceptanceTable)
{
    struct Case {
        const char* name;
        int max_peers;
        std::string whitelist; //!< a -whitelist entry, or empty
        bool force_relay;
        bool banned;
        bool discouraged;
        int peers;             //!< connections made one after the other
        int accepted;          //!< how many of them are kept
        NetPermissionFlag permissions;
        bool legacy;
    };
    const NetPermissionFlag implicit = NetPermissionFlag::Relay | NetPermissionFlag::Mempool | NetPermissionFlag::NoBan;
    // A discouraged address is turned away once it would take the last slot. With two slots the
    // first connection leaves one free and is kept, and the second is refused although the node is
    // not full. The noban permission lifts both this rule and a ban.
    const Case cases[] = {
        {"plain", 125, "", false, false, false, 1, 1, NetPermissionFlag::None, false},
        {"implicit whitelist", 125, "127.0.0.1", false, false, false, 1, 1, implicit, true},
        {"implicit whitelist, force relay", 125, "127.0.0.1", true, false, false, 1, 1,
         implicit | NetPermissionFlag::ForceRelay, true},
        {"banned", 125, "", false, true, false, 1, 0, NetPermissionFlag::None, false},
        {"banned with noban", 125, "noban@127.0.0.1", false, true, false, 1, 1, NetPermissionFlag::NoBan, false},
        {"discouraged below count+1", 2, "", false, false, true, 2, 1, NetPermissionFlag::None, false},
        {"discouraged with noban", 2, "noban@127.0.0.1", false, false, true, 2, 2, NetPermissionFlag::NoBan, false},
        {"full, nothing to evict", 1, "", false, false, false, 2, 1, NetPermissionFlag::None, false},
    };
    for (const Case& c : cases) {
        connman = std::make_unique<CConnman>(1, 2);
        // The manager gets raw pointers to this recorder and to the ban list, which die at the end
        // of the round. It is therefore reset explicitly before the loop body ends.
        RecordingNetEvents local_events;
        BanMan banman(datadir / "banlist.dat", nullptr, 86400);
        // The rounds share one banlist.dat, so entries left by an earlier row are removed first.
        banman.ClearAll();
        if (c.banned) banman.BanAddress(AddrFromText("127.0.0.1"), 3600);
        if (c.discouraged) banman.MarkDiscouraged(AddrFromText("127.0.0.1"));
        CConnman::Options opts = Options();
        opts.m_whitelist_force_relay = c.force_relay;
        opts.pMessageHandler = &local_events;
        opts.pBanList = &banman;
        opts.nMaxPeers = c.max_peers;
        // No slots are kept for outbound connections, so the row's maximum is available to inbound
        // peers in full.
        opts.nMaxFullRelayOut = opts.nMaxBlockRelayOut = opts.nMaxFeelerOut = 0;
        if (!c.whitelist.empty()) {
            NetWhitelistRule rule;
            bilingual_str error;
            ASSERT_TRUE(NetWhitelistRule::TryParse(c.whitelist, rule, error)) << error.original;
            opts.vWhitelistRanges = {rule};
        }
        ASSERT_TRUE(connman->Start(scheduler, opts)) << c.name;
        std::vector<WirePeer> peers;
        int kept = 0;
        for (int i = 0; i < c.peers; i++) {
            // Taken before connecting, so that a larger number afterwards can only come from this
            // connection.
            const size_t initialized = local_events.Initialized().size();
            peers.push_back(WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService()));
            // Each connection is either taken on (the node is initialized) or closed.
            bool closed = false;
            // The predicate also records its result. It tries for 10 ms to see the socket closed
            // and otherwise looks for a new node, and it repeats until one of the two has
            // happened. Going on earlier would make the next peer's slot count uncertain.
            ASSERT_TRUE(WaitUntil([&] { return (closed = peers.back().WaitClosed(10ms)) || local_events.Initialized().size() > initialized; },
                                  std::chrono::seconds{60})) << c.name << " " << i;
            if (!closed) kept++;
        }
        EXPECT_EQ(kept, c.accepted) << c.name;
        // The same number seen from the manager's side. The count above comes from the peers'
        // sockets, so a node that was set up and then closed would make the two differ.
        EXPECT_EQ(static_cast<int>(local_events.Initialized().size()), c.accepted) << c.name;
        const std::vector<CNode*> nodes = ConnmanInspector(*connman).Nodes();
        ASSERT_EQ(static_cast<int>(nodes.size()), c.accepted) << c.name;
        // The banned row keeps nobody, so there is no first node to look at.
        if (!nodes.empty()) {
            EXPECT_EQ(nodes[0]->m_permissions, c.permissions) << c.name;
            EXPECT_EQ(nodes[0]->fLegacyWhitelist, c.legacy) << c.name;
            // The mark follows the discouraged state even when the noban permission let the peer
            // in.
            EXPECT_EQ(nodes[0]->fEvictFirst, c.discouraged) << c.name;
        }
        // Must come before the recorder and the ban list go out of scope, as the manager still
        // uses them while shutting down.
        connman.reset();
    }
}

TEST_F(net_inbound_tests, OutOfDescriptorsTheListenerRestsInsteadOfSpinning)
{
    // In a child whose descriptors run out while a peer waits to be accepted: "<accepted>|<CPU seconds while out of
    // descriptors>|<accept-failure lines>".
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Forked before any manager thread is started, because a child gets only the thread that
    // called fork. The lowered descriptor limit stays in the child, and the child leaves through
    // _exit so that it does not run the rest of the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // Contains no separator, so if the start fails the parent finds one field instead of three
        // and prints this text.
        std::string result = "start failed";
        {
            // A low limit is quickly used up by the loop below. It applies to this child process
            // alone.
            struct rlimit low {256, 256};
            ::setrlimit(RLIMIT_NOFILE, &low);
            LogCapture log;
            CConnman::Options opts = Options();
            events.SetRecvFloodLimit(opts.nRecvQueueLimit);
            if (connman->Start(scheduler, opts)) {
                // Every thread is running, and a peer was taken in, before the descriptors run out
                // (a sanitizer's first look at a new thread needs descriptors of its own).
                const auto started = [&](const std::string& name) {
                    // Compares whole lines, so a thread whose name merely ends in the one asked
                    // for is not taken for it.
                    for (const std::string& line : log.Lines()) {
                        if (line == name + " thread start\n") return true;
                    }
                    return false;
                };
                WirePeer first = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
                if (!WaitUntil([&] { return started("net") && started("addcon") && started("msghand") &&
                                            connman->CountNodes(CConnman::CONNECTIONS_IN) == 1; })) {
                    ::_exit(1);
                }
                // A sanitizer's first run-time type check of a class reads the object's memory through a pipe of
                // its own, and reports a false error without descriptors: the message thread's first wait, should it
                // come late, would be such a check. A wait of this thread's checks that class first.
                {
                    std::mutex mutex;
                    std::condition_variable_any wake;
                    std::unique_lock<std::mutex> lock(mutex);
                    wake.wait_for(lock, 0ms);
                }
                std::vector<int> taken;
                // Opens until the call fails, which leaves the process without a free descriptor.
                // One is then given back for the client end of the next connection, so the
                // listener has none for its own end.
                for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
                ::close(taken.back()); // the one descriptor of the peer below
                taken.pop_back();
                // The connect succeeds although nobody can accept it, because the kernel completes
                // the connection and keeps it waiting in the listener's queue.
                WirePeer waiting = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
                struct rusage before, after;
                ::getrusage(RUSAGE_SELF, &before);
                std::this_thread::sleep_for(1500ms); // the window over which CPU use is measured
                ::getrusage(RUSAGE_SELF, &after);
                // User and system time of all threads together. The microsecond part may be
                // negative and still comes out right: from 1.9 s to 2.1 s is 1 + (-800000 / 1e6) =
                // 0.2 s. The sleeping test thread adds next to nothing, so the figure is the
                // manager's own.
                const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                                   ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
                // Accepting the peer takes one descriptor; the others are spare for whatever else
                // the process opens.
                for (int i = 0; i < 8; ++i) {
                    ::close(taken.back());
                    taken.pop_back();
                }
                // No new connection is made here, so the listener has to come back by itself to
                // the one that is waiting.
                const bool accepted = WaitUntil([&] { return connman->CountNodes(CConnman::CONNECTIONS_IN) == 2; });
                int lines = 0;
                for (const std::string& line : log.Lines()) lines += line.find("socket error accept failed: ") != std::string::npos;
                result = strprintf("%d|%.2f|%d", accepted, cpu, lines);
                // Stops the manager's threads while the log capture and the options are still
                // alive.
                connman.reset();
                for (int fd : taken) ::close(fd);
            }
        }
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // The parent closed its own copy of the write end just before. While a copy is open, read
    // would not report the end of the data and the loop would wait forever.
    std::string result;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof(buf))) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    // Waited for only after the pipe is drained, so that the child cannot block on its write while
    // the parent blocks on its exit.
    int status = 0;
    ::waitpid(pid, &status, 0);

    const std::vector<std::string> fields = SplitAtAny(result, "|");
    // A child that gave up early sends fewer fields, and the check stops the test before they are
    // indexed.
    ASSERT_EQ(fields.size(), 3u) << result;
    EXPECT_EQ(fields[0], "1");             // accepted once descriptors were free again
    EXPECT_LT(std::stod(fields[1]), 0.75); // a retrying listener uses the whole 1.5 s
    EXPECT_EQ(fields[2], "1");             // one line, not one per attempt
}

// Thirty fake inbound nodes fill all thirty slots. With so many, one is left that may be evicted,
// unlike in the one-slot row of the table above, where the newcomer is refused.
TEST_F(net_inbound_tests, FullWithACandidateMarksItAndTakesTheNewPeer)
{
    CConnman::Options opts = Options();
    opts.nMaxPeers = 30;
    opts.nMaxFullRelayOut = opts.nMaxBlockRelayOut = opts.nMaxFeelerOut = 0;
    ConnmanInspector inspector(*connman);
    std::vector<CNode*> fakes;
    for (int i = 0; i < 30; i++) {
        // Ids from 1000 up keep the fakes apart from the real peer, which gets id 0.
        CNode* node = new CNode(1000 + i, NODE_NONE, 0, INVALID_SOCKET, CAddress(), uint64_t(i), 0, CAddress(), "",
                                ConnectionType::INBOUND, false);
        node->fHandshakeDone = true;
        // Added before the manager starts, so no thread walks the list while it is being filled.
        // From here on the manager owns the node.
        inspector.AddNode(node);
        fakes.push_back(node);
    }
    StartConnman(opts);
    WirePeer peer = WirePeer::ConnectTo(inspector.ListenService());
    ASSERT_TRUE(events.WaitFor([&] { return events.InitializedLocked(0); }));
    // Exactly one fake was marked; the socket thread dropped and deleted it, and kept the new peer.
    EXPECT_TRUE(WaitUntil([&] { return events.Finalized().size() == 1; }));
    const std::set<NodeId> finalized = events.Finalized();
    // An id of 1000 or more shows that a fake was dropped and not the newcomer.
    EXPECT_GE(*finalized.begin(), 1000);
    // 30 - 1 + 1: the limit is kept after the exchange.
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_IN), 30u);
    // Held by a reference of its own: the socket thread deletes the nodes it drops.
    CNode* newcomer = inspector.FindNode(0, /*add_ref=*/true);
    ASSERT_NE(newcomer, nullptr);
    EXPECT_FALSE(newcomer->fMarkedForDisconnect);
    // Gives the reference back; while it is held, the manager cannot delete the node.
    newcomer->Release();
}

// The permission widens what this one peer is offered and leaves the node's own service flags as
// they were.
TEST_F(net_inbound_tests, BloomPermissionOffersTheBloomService)
{
    NetWhitelistRule rule;
    bilingual_str error;
    ASSERT_TRUE(NetWhitelistRule::TryParse("bloomfilter@127.0.0.1", rule, error));
    CConnman::Options opts = Options();
    opts.nOurServices = NODE_NETWORK;
    opts.vWhitelistRanges = {rule};
    StartConnman(opts);
    WirePeer peer = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
    const HeldNode node = HoldNode(0); // released before the peer closes
    ASSERT_TRUE(node);
    EXPECT_EQ(node->nServicesOffered, NODE_NETWORK | NODE_BLOOM);
    EXPECT_EQ(connman->LocalServiceFlags(), NODE_NETWORK);
}

// ----- the node object -----

class net_tests : public ConnmanTestBase
{
protected:
    // The fixed id 1 appears in the log line expected below. The node is not added to a manager,
    // so the returned pointer is its only owner.
    static std::unique_ptr<CNode> Node(ConnectionType type, const CAddress& addr = CAddress(), const std::string& name = "")
    {
        return std::make_unique<CNode>(1, NODE_NONE, 0, INVALID_SOCKET, addr, 0, 0, CAddress(), name, type, false);
    }
};

TEST_F(net_tests, ConnectionTypes)
{
    struct Case {
        ConnectionType type;
        const char* text;
        bool outbound_or_block_relay;
        bool expect_services;
        bool relay_state;
    };
    const Case cases[] = {
        {ConnectionType::INBOUND, "inbound", false, false, true},
        {ConnectionType::OUTBOUND_FULL_RELAY, "outbound-full-relay", true, true, true},
        {ConnectionType::MANUAL, "manual", false, false, true},
        {ConnectionType::FEELER, "feeler", false, false, true},
        {ConnectionType::BLOCK_RELAY, "block-relay-only", true, true, false},
        {ConnectionType::ADDR_FETCH, "addr-fetch", false, true, true},
    };
    for (const Case& c : cases) {
        auto node = Node(c.type);
        EXPECT_EQ(node->ConnectionTypeAsString(), c.text);
        EXPECT_EQ(node->IsOutboundOrBlockRelayConn(), c.outbound_or_block_relay) << c.text;
        EXPECT_EQ(node->ExpectServicesFromConn(), c.expect_services) << c.text;
        // A block-relay-only node has neither transaction nor address state, and both pointers are
        // null. Code that goes over nodes of mixed types has to check them before use.
        EXPECT_EQ(node->m_txrelay != nullptr, c.relay_state) << c.text;
        EXPECT_EQ(node->m_addr_known != nullptr, c.relay_state) << c.text;
        EXPECT_EQ(node->RelaysAddresses(), c.relay_state) << c.text;
    }
}

TEST_F(net_tests, FreshNodeState)
{
    const CAddress addr(CService(AddrFromText("1.2.3.4"), 8333), NODE_NONE);
    auto node = Node(ConnectionType::INBOUND, addr);
    {
        LOCK(node->cs_recvStats);
        // The receive counters are all created in advance at zero, one for each known message type
        // and one more. The send counters start with no entries at all.
        EXPECT_EQ(node->mapRecvBytesPerMsgCmd.size(), AllMessageTypes().size() + 1);
        for (const auto& [type, bytes] : node->mapRecvBytesPerMsgCmd) EXPECT_EQ(bytes, 0u) << type;
    }
    EXPECT_TRUE(WITH_LOCK(node->cs_sendQueue, return node->mapSendBytesPerMsgCmd.empty()));
    // Starting at the largest value lets the first measured ping become the minimum without a
    // special case.
    EXPECT_EQ(node->nBestPingUsec, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(node->nCommonVersion, 209);
    EXPECT_EQ(node->PeerAddrName(), "1.2.3.4:8333");
    // The constructor made a name from the address, so this call has nothing to fill in.
    node->SetPeerNameIfEmpty("other");
    EXPECT_EQ(node->PeerAddrName(), "1.2.3.4:8333");

    LogCapture log;
    // The first address reported stays. A second, different one is refused and logged, and does
    // not replace it.
    node->SetLocalAddrAsSeen(CService(AddrFromText("5.6.7.8"), 1));
    node->SetLocalAddrAsSeen(CService(AddrFromText("9.9.9.9"), 2));
    EXPECT_EQ(node->SeenLocalAddr(), CService(AddrFromText("5.6.7.8"), 1));
    EXPECT_TRUE(log.Contains("ERROR: Addr local already set for node: 1. Refusing to change from 5.6.7.8:1 to 9.9.9.9:2\n"));
}

TEST_F(net_tests, PushAddress)
{
    auto node = Node(ConnectionType::INBOUND);
    FastRandomContext rng;
    const CAddress v1(CService(AddrFromText("1.2.3.4"), 8333), NODE_NETWORK);
    const CAddress known(CService(AddrFromText("1.2.3.5"), 8333), NODE_NETWORK);
    const CAddress torv3(CService(AddrFromBIP155(CNetAddr::TORV3, std::vector<uint8_t>(32, 7)), 8333), NODE_NETWORK);
    // Marked as known beforehand, so pushing it later must be ignored as something the peer
    // already has.
    node->AddAddressKnown(known);
    node->PushAddress(v1, rng);
    node->PushAddress(known, rng);
    node->PushAddress(CAddress(), rng);
    node->PushAddress(torv3, rng); // needs addrv2
    // Of four pushes only the first one stays. The known address, the invalid default address and
    // the Tor v3 address for a peer without addrv2 are all dropped.
    ASSERT_EQ(node->vAddrQueue.size(), 1u);
    node->fWantsAddrV2 = true;
    node->PushAddress(torv3, rng);
    EXPECT_EQ(node->vAddrQueue.size(), 2u);
    // A full queue has a random entry replaced.
    for (int i = 0; node->vAddrQueue.size() < MAX_ADDR_TO_SEND; i++) {
        node->PushAddress(CAddress(CService(AddrFromText("2.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)), 1), NODE_NETWORK), rng);
    }
    node->PushAddress(CAddress(CService(AddrFromText("3.3.3.3"), 1), NODE_NETWORK), rng);
    // The size stays at the maximum while the new address is present once, so it took the place of
    // an older entry.
    EXPECT_EQ(node->vAddrQueue.size(), MAX_ADDR_TO_SEND);
    EXPECT_EQ(std::count(node->vAddrQueue.begin(), node->vAddrQueue.end(),
                         CAddress(CService(AddrFromText("3.3.3.3"), 1), NODE_NETWORK)), 1);
}

TEST_F(net_tests, ServicesOverListedNodes)
{
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options());
    const CAddress a(CService(AddrFromText("1.2.3.4"), 1), NODE_NONE);
    const CAddress b(CService(AddrFromText("1.2.4.4"), 1), NODE_NONE);
    CNode* in = new CNode(1, NODE_NONE, 0, INVALID_SOCKET, a, 0, 0, CAddress(), "", ConnectionType::INBOUND, false);
    // The 77 is this connection's local nonce, which the nonce checks below rely on.
    CNode* out = new CNode(2, NODE_NONE, 0, INVALID_SOCKET, b, 0, 77, CAddress(), "name", ConnectionType::OUTBOUND_FULL_RELAY, false);
    // The manager takes both nodes over and deletes them when they are dropped. The raw pointers
    // are valid only until then.
    inspector.AddNode(in);
    inspector.AddNode(out);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_IN), 1u);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_OUT), 1u);
    // Only fully connected nodes are visited.
    EXPECT_FALSE(connman->ForPeer(2, [](CNode*) { return true; }));
    out->fHandshakeDone = true;
    EXPECT_TRUE(connman->ForPeer(2, [](CNode*) { return true; }));
    int visited = 0;
    connman->ForEachPeer([&](CNode*) { visited++; });
    // The inbound node has not finished its handshake, so only the outbound one is visited.
    EXPECT_EQ(visited, 1);
    // A nonce of an own outbound connection still in its handshake is not fresh.
    EXPECT_TRUE(connman->NonceIsFresh(77));
    // With the handshake open again, hearing 77 from an inbound peer would mean that the node has
    // connected to itself.
    out->fHandshakeDone = false;
    EXPECT_FALSE(connman->NonceIsFresh(77));
    EXPECT_TRUE(connman->DisconnectSubnet(CSubNet(AddrFromText("1.2.0.0"), 16)));
    EXPECT_TRUE(in->fMarkedForDisconnect && out->fMarkedForDisconnect);
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 2u); // marked nodes still count
    EXPECT_FALSE(connman->DisconnectById(9));
    // Disconnecting only sets a mark. This step takes the nodes off the list, reports them as
    // finalized and deletes them, after which neither pointer may be used.
    inspector.DropDisconnectedNodes();
    EXPECT_EQ(connman->CountNodes(CConnman::CONNECTIONS_ALL), 0u);
    EXPECT_EQ(events.Finalized(), (std::set<NodeId>{1, 2}));
}

// A node leaves the list as soon as it is marked, but is finalized and deleted only when no one
// refers to it any more. In between it waits in a separate list, which each later pass looks
// through again.
TEST_F(net_tests, DroppedNodeStillReferencedIsDeletedLater)
{
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options());
    CNode* node = new CNode(1, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "", ConnectionType::INBOUND, false);
    inspector.AddNode(node);
    node->AddRef(); // a pass of the message thread
    node->fMarkedForDisconnect = true;
    inspector.DropDisconnectedNodes();
    EXPECT_EQ(inspector.DisconnectedCount(), 1u);
    EXPECT_TRUE(events.Finalized().empty());
    node->Release();
    // This pass finds the reference gone and deletes the node, so the pointer must not be used
    // below.
    inspector.DropDisconnectedNodes();
    EXPECT_EQ(inspector.DisconnectedCount(), 0u);
    EXPECT_EQ(events.Finalized(), std::set<NodeId>{1});
}

TEST_F(net_tests, ShutdownFinalizesPeersWithoutHoldingThePeerList)
{
    // The protocol logic takes g_chain_mutex while a node is finalized, and
    // threads holding g_chain_mutex reach the peer list; so another thread must
    // be able to read the list meanwhile, or the two wait for each other.
    ConnmanInspector inspector(*connman);
    inspector.ApplyOptions(Options());
    inspector.AddNode(new CNode(1, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "", ConnectionType::INBOUND, false));
    inspector.AddNode(new CNode(2, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "", ConnectionType::OUTBOUND_FULL_RELAY, false));
    std::vector<std::optional<size_t>> counted;
    std::vector<std::thread> readers;
    // Runs inside ShutdownNodes, once for each node. The list is read from another thread because
    // only that shows whether the shutting-down thread still holds its lock.
    events.on_finalize = [&](const CNode&) {
        std::promise<size_t> count;
        std::future<size_t> result = count.get_future();
        // The promise is moved into the thread, since it cannot be copied, and the lambda is
        // mutable because setting the value changes it.
        readers.emplace_back([&, count = std::move(count)]() mutable { count.set_value(connman->CountNodes(CConnman::CONNECTIONS_ALL)); });
        // A blocked reader gives an empty value after 30 s instead of hanging the test, and the
        // comparison at the end then fails.
        counted.push_back(result.wait_for(30s) == std::future_status::ready ? std::optional<size_t>(result.get()) : std::nullopt);
    };
    connman->ShutdownNodes();
    // Joined only after the shutdown has returned. A reader that was blocked by its lock can
    // finish now, while joining it inside the callback could wait forever.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(events.Finalized(), (std::set<NodeId>{1, 2}));
    // Zero for both nodes: the list was already empty when the first of them was finalized.
    EXPECT_EQ(counted, (std::vector<std::optional<size_t>>{0u, 0u}));
}

// Inbound peers share one send time. It is drawn once and handed out unchanged up to and including
// that moment, and a new one is drawn only when it lies in the past.
TEST_F(net_tests, NextInboundInvTimeIsSharedUntilItPasses)
{
    const int64_t now = 1000000000;
    const int64_t first = connman->NextInboundInvTime(now, 5);
    EXPECT_GE(first, now);
    EXPECT_EQ(connman->NextInboundInvTime(now + 1, 5), first);
    EXPECT_EQ(connman->NextInboundInvTime(first, 5), first);
    EXPECT_GE(connman->NextInboundInvTime(first + 1, 5), first + 1);
}

TEST_F(net_tests, PoissonMeanDelay)
{
    double sum = 0;
    constexpr int DRAWS = 20000;
    for (int i = 0; i < DRAWS; i++) sum += static_cast<double>(PoissonSendTime(0, 120));
    // The interval is given in seconds and the result is in microseconds, hence 120e6. Delays of
    // this kind spread about as widely as their mean, so the average of 20000 draws varies by
    // about 0.85e6. The 5% margin is 6e6, some seven times that.
    EXPECT_NEAR(sum / DRAWS, 120e6, 120e6 * 0.05);
}

// ----- own addresses -----

TEST_F(net_tests, AddLocalScores)
{
    const CService a(AddrFromText("1.2.3.4"), 19444);
    struct Step {
        CService addr;
        int score;
        bool discover;
        bool accepted;
        int stored; //!< score in the table afterwards, 0 when absent
    };
    // The steps build on each other. A repeated address whose score is at least the stored one is
    // stored with that score plus one: 1 over 1 gives 2, 4 over 2 gives 5. A lower score changes
    // nothing, so 1 leaves 5 as it is. With discovery off, a score of 3 is refused and 4 is
    // accepted.
    const Step steps[] = {
        {a, 1, true, true, 1},
        {a, 1, true, true, 2},
        {a, 4, true, true, 5},
        {a, 1, true, true, 5},
        {CService(AddrFromText("10.0.0.1"), 1), 4, true, false, 0}, // private
        {CService(AddrFromText("5.5.5.5"), 3), 3, false, false, 0},
        {CService(AddrFromText("5.5.5.5"), 3), 4, false, true, 4},
    };
    for (const Step& s : steps) {
        g_discover = s.discover;
        EXPECT_EQ(AddLocal(s.addr, s.score), s.accepted) << s.addr.AsString() << " " << s.score;
        // Taken only after AddLocal has returned, for reading the table; it is released at the end
        // of each step.
        LOCK(g_local_addrs_mutex);
        const auto it = g_local_addrs.find(s.addr);
        EXPECT_EQ(it == g_local_addrs.end() ? 0 : it->second.score, s.stored) << s.addr.AsString();
    }
    // A network marked unreachable takes nothing, whatever the score.
    SetNetworkReachable(NET_IPV6, false);
    // A score of 4 was accepted even with discovery off, so the refusal here is due to the network
    // alone.
    EXPECT_FALSE(AddLocal(CService(AddrFromText("2a00::1"), 1), 4));
    // Unroutable and internal stay reachable.
    SetNetworkReachable(NET_INTERNAL, false);
    EXPECT_TRUE(IsNetworkReachable(NET_INTERNAL));
    // An address that was never added is not created by being seen.
    EXPECT_FALSE(MarkLocalSeen(CService(AddrFromText("7.7.7.7"), 1)));
    EXPECT_TRUE(MarkLocalSeen(a));
    // The question is asked without a port, so the address alone decides.
    EXPECT_TRUE(IsOwnAddress(AddrFromText("1.2.3.4")));
    RemoveLocal(a);
    EXPECT_FALSE(IsOwnAddress(AddrFromText("1.2.3.4")));
}

TEST_F(net_tests, PickingTheAddressToShow)
{
    g_discover = true;
    ASSERT_TRUE(AddLocal(CService(AddrFromText("9.9.9.9"), 1111), 2));
    ASSERT_TRUE(AddLocal(CService(AddrFromText("8.8.8.8"), 2222), 2));
    const CNetAddr peer = AddrFromText("1.1.1.1");
    CService picked;
    ASSERT_TRUE(PickLocalAddress(picked, peer));
    // Equal reachability and score: the first in address order.
    EXPECT_EQ(picked, CService(AddrFromText("8.8.8.8"), 2222));
    const CAddress shown = LocalAddressFor(peer, NODE_NETWORK);
    EXPECT_EQ(static_cast<const CService&>(shown), picked);
    EXPECT_EQ(shown.nServices, NODE_NETWORK);
    g_listen = false;
    EXPECT_FALSE(PickLocalAddress(picked, peer));
    const CAddress none = LocalAddressFor(peer, NODE_NETWORK);
    // Compares the address part only, because the port and the time are filled in even when there
    // is no address to show.
    EXPECT_EQ(static_cast<const CNetAddr&>(none), CNetAddr());
    EXPECT_EQ(none.PortNumber(), ListenPort());
    EXPECT_EQ(int64_t{none.nTime}, NetworkAdjustedTime());
}

// Without a routable address of its own the node advertises nothing, unless
// told to offer 127.0.0.1 at its listen port (the port set at start-up, else
// the chain's).
TEST_F(net_tests, LoopbackAdvertisedOnlyWhenAsked)
{
    // With no start-up port set, the chain's default applies; once one is set, it wins.
    g_listen_port.reset();
    EXPECT_EQ(ListenPort(), Params().GetDefaultPort());
    g_listen_port = 23456;
    EXPECT_EQ(ListenPort(), 23456);
    for (const bool loopback : {false, true}) {
        SCOPED_TRACE(loopback);
        g_advertise_loopback = loopback;
        const std::unique_ptr<CNode> node = Node(ConnectionType::OUTBOUND_FULL_RELAY, CAddress(CService(AddrFromText("1.1.1.1"), 8333), NODE_NONE));
        node->fHandshakeDone = true;
        AdvertiseLocal(node.get());
        // The table of own addresses is empty, so there is nothing to offer and the queue stays
        // empty.
        if (!loopback) {
            EXPECT_TRUE(node->vAddrQueue.empty());
            continue;
        }
        ASSERT_EQ(node->vAddrQueue.size(), 1u);
        // The port is the one set at start-up and not the chain's default.
        EXPECT_EQ(static_cast<const CService&>(node->vAddrQueue[0]), CService(AddrFromText("127.0.0.1"), 23456));
    }
}

// Six entries are offered and two survive. Left out are the loopback interface in spite of its
// public address, the interface that is down, the private address and the entry without an
// address.
TEST_F(net_tests, DiscoverReadsTheInterfaceList)
{
    auto entry = [](const std::string& name, bool up, const std::string& ip) {
        InterfaceAddress e;
        e.name = name;
        e.up = up;
        e.has_address = true;
        if (ip.find(':') == std::string::npos) {
            // The storage is generic and read according to its family field, so the family has to
            // be set along with the address.
            auto* s4 = reinterpret_cast<struct sockaddr_in*>(&e.address);
            s4->sin_family = AF_INET;
            inet_pton(AF_INET, ip.c_str(), &s4->sin_addr);
        } else {
            auto* s6 = reinterpret_cast<struct sockaddr_in6*>(&e.address);
            s6->sin6_family = AF_INET6;
            // The scope does not show up in the logged address, which is expected below as plain
            // 2a00::5.
            s6->sin6_scope_id = 3;
            inet_pton(AF_INET6, ip.c_str(), &s6->sin6_addr);
        }
        return e;
    };
    g_interface_lister = [&] {
        InterfaceAddress no_addr;
        no_addr.name = "eth9";
        no_addr.up = true;
        return std::vector<InterfaceAddress>{entry("lo", true, "1.1.1.1"),    entry("eth0", false, "2.2.2.2"),
                                             entry("eth1", true, "3.3.3.3"),  entry("eth1", true, "192.168.1.5"),
                                             entry("eth2", true, "2a00::5"), no_addr};
    };
    // Run first with discovery off: the same interfaces are there, but nothing may be added.
    g_discover = false;
    Discover();
    EXPECT_TRUE(WITH_LOCK(g_local_addrs_mutex, return g_local_addrs.empty()));
    g_discover = true;
    LogCapture log;
    Discover();
    EXPECT_TRUE(log.Contains("Discover: IPv4 eth1: 3.3.3.3\n"));
    EXPECT_TRUE(log.Contains("Discover: IPv6 eth2: 2a00::5\n"));
    // Locked after the discovery has finished, as adding addresses changes the same table.
    LOCK(g_local_addrs_mutex);
    ASSERT_EQ(g_local_addrs.size(), 2u);
    EXPECT_EQ(g_local_addrs.at(AddrFromText("3.3.3.3")).score, LocalScore::Interface);
    // An interface has no port of its own, so the listening port is used.
    EXPECT_EQ(g_local_addrs.at(AddrFromText("3.3.3.3")).port, ListenPort());
}

TEST_F(net_tests, BoundLoopbackIsNotAdvertised)
{
    g_discover = true;
    ConnmanInspector(*connman).ApplyOptions(Options());
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so the bind cannot clash with another program.
    EXPECT_TRUE(connman->BindAndAdvertise(CService(lo, 0), BindFlags::None, NetPermissionFlag::None));
    // Shows that the bind took place. The empty table below is then due to the loopback address
    // and not to a failed bind.
    EXPECT_EQ(ConnmanInspector(*connman).ListenSockets().size(), 1u);
    EXPECT_TRUE(WITH_LOCK(g_local_addrs_mutex, return g_local_addrs.empty()));
}

// ----- upload target -----

TEST_F(net_tests, UploadTarget)
{
    // All times below are set by hand, so the seconds left in a cycle are exact.
    MockTimeGuard mock(1700000000);
    ConnmanInspector inspector(*connman);
    CConnman::Options opts = Options();
    opts.nUploadCycleSecs = 86400;
    inspector.ApplyOptions(opts);
    // Without a target nothing is reached.
    EXPECT_FALSE(connman->OutboundLimitReached(false));
    EXPECT_FALSE(connman->OutboundLimitReached(true));
    // Zero is returned both without a target and with a target that is used up, so the value alone
    // does not tell the two apart.
    EXPECT_EQ(connman->OutboundBytesLeft(), 0u);
    EXPECT_EQ(connman->TimeLeftInCycle(), 0u);

    // 100 x 1,048,576 = 104,857,600 bytes.
    const uint64_t target = uint64_t{100} << 20;
    connman->SetUploadTarget(target);
    EXPECT_EQ(connman->TimeLeftInCycle(), 86400u); // no cycle yet
    // A full day left holds back 144 x 25,800,195 bytes, more than the target.
    EXPECT_EQ(144 * HISTORICAL_BLOCK_RESERVE, 3715228080u);
    // Historical blocks are held back as soon as the target minus the reserve is used up. Here the
    // reserve is larger than the whole target, so the limit is reached before a byte is sent,
    // while the ordinary limit is not.
    EXPECT_TRUE(connman->OutboundLimitReached(true));
    EXPECT_FALSE(connman->OutboundLimitReached(false));

    // The first send also starts the cycle, at the current mock time. One byte short of the target
    // is still within it; the next byte reaches it.
    connman->AddBytesSent(target - 1);
    EXPECT_EQ(connman->OutboundBytesLeft(), 1u);
    EXPECT_FALSE(connman->OutboundLimitReached(false));
    connman->AddBytesSent(1);
    EXPECT_TRUE(connman->OutboundLimitReached(false));
    EXPECT_EQ(connman->OutboundBytesLeft(), 0u);

    // 599 seconds left: no reserve, so the historical test is the ordinary one.
    SetMockTime(1700000000 + 86400 - 599);
    // The reserve counts whole steps of 600 seconds, and 599 / 600 is 0 in integer division.
    EXPECT_EQ(connman->TimeLeftInCycle(), 599u);
    EXPECT_TRUE(connman->OutboundLimitReached(true));
    // 600 seconds left: one reserve step.
    SetMockTime(1700000000 + 86400 - 600);
    // 600 / 600 gives one step of 25,800,195 bytes. The target is already used up, so the answer
    // is the same as without the reserve.
    EXPECT_TRUE(connman->OutboundLimitReached(true));

    // The first send after the cycle ran out starts a new one with its own count.
    SetMockTime(1700000000 + 86401);
    // The cycle is over, but running out does not clear anything by itself; that is left to the
    // next send.
    EXPECT_EQ(connman->TimeLeftInCycle(), 0u);
    connman->AddBytesSent(500);
    // Only the 500 new bytes count against the target, and the full 104,857,600 of the old cycle
    // are gone from this count.
    EXPECT_EQ(connman->OutboundBytesLeft(), target - 500);
    EXPECT_EQ(connman->TimeLeftInCycle(), 86400u);
    // The overall total is separate from the cycle's count and never starts again, so it holds
    // both sends.
    EXPECT_EQ(connman->BytesSentTotal(), target + 500);
    // Changing the cycle length restarts the cycle without clearing the count.
    connman->SetUploadCycle(3600);
    // The new length is counted from now and not from the start of the old cycle. The 500 bytes
    // already sent still count against the target.
    EXPECT_EQ(connman->TimeLeftInCycle(), 3600u);
    EXPECT_EQ(connman->OutboundBytesLeft(), target - 500);
}

} // namespace
