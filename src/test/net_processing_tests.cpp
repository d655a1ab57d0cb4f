/*
 * Drives a peer manager over a regtest chain and checks what it sends, scores, disconnects and
 * remembers. Most peers are in-process nodes: Deliver and Send hand a message to the handler, Sent
 * takes out what has been queued for the peer since the last look, and SendMessagesTo runs the
 * send pass. Tests of the message loop call ProcessMessages, and one test near the middle goes
 * over a real loopback socket. Chain events are mostly raised by hand, and time is moved with a
 * mocked clock. A test that swaps the chain or the options must stop the peer manager and start it
 * anew.
 */
#include <net_processing.h>

#include <arith_uint256.h>
#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <node/blockimport.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <test/util/chain_events.h>
#include <test/util/chain_options.h>
#include <test/util/init_settings.h>
#include <test/util/mempool.h>
#include <test/util/peer_harness.h>
#include <test/util/state_guards.h>
#include <test/util/wire_peer.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace {

// Adds nothing to the base fixture; it gives the tests their suite name.
class net_processing_tests : public PeerManagerTestBase
{
};

// Decodes the first "headers" message among those sent and ignores the others. An empty result
// means either that there was no such message or that it held no header, so a test that cares
// about the difference has to look at the message types as well.
std::vector<CBlockHeader> HeadersOf(const std::vector<SentMessage>& msgs)
{
    for (const SentMessage& m : msgs) {
        if (m.type != NetMsgType::HEADERS) continue;
        CDataStream s(Span<const uint8_t>(m.payload.data(), m.payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        std::vector<CBlockHeader> out(ReadCompactSize(s));
        for (CBlockHeader& h : out) {
            s >> h;
            // On the wire each header is followed by a transaction count, which is zero in this
            // message. It has to be read even so, or the next header would start one byte too
            // early.
            EXPECT_EQ(ReadCompactSize(s), 0u);
        }
        return out;
    }
    return {};
}

// ----- the version message -----

TEST_F(net_processing_tests, VersionPayloadToRoutableIpv4AndOnionPeers)
{
    // The fixed part of the payload runs: version at 0, services at 4, time at 8 + 4 = 12,
    // receiver at 20, sender at 46, nonce at 72, user agent at 80. Each address takes 26 bytes: 8
    // of services, 16 of address, 2 of port. The time is left unchecked. Version 70017 is 0x11181,
    // which reads 81 11 01 00 in little-endian order.
    CNode* ipv4 = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY, Ipv4("8.8.4.4", 9333, NODE_NETWORK));
    auto sent = Sent(ipv4);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, "version");
    const std::vector<unsigned char>& p = sent[0].payload;
    // version 70017, our services, 8-byte time, then the receiver address.
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(p.data(), 4)), "81110100");
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(p.data() + 4, 8)), "0900000100000000");
    // The receiver's services are the ones its address was given, here NODE_NETWORK alone. The
    // IPv4 address sits in the last four of the 16 bytes after the ffff prefix, and the port is
    // big-endian, unlike the other numbers: 9333 is 0x2475.
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(p.data() + 20, 26)),
              "0100000000000000" "00000000000000000000ffff08080404" "2475");
    // sender address: our services, 16 zero bytes, port 0; then the nonce.
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(p.data() + 46, 26)),
              "0900000100000000" "00000000000000000000000000000000" "0000");
    // The nonce is 0xabc000 plus the node id, and this first peer has id 0. HandshakeRefusals
    // relies on the same sum to send our own nonce back to us.
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(p.data() + 72, 8)), "00c0ab0000000000");
    EXPECT_EQ(p.back(), 1); // relay

    // An onion address of this length carries a 32-byte key and cannot fit the 16-byte field. The
    // address and port are therefore sent as zeros, while the services in front of them are kept.
    CNetAddr onion;
    ASSERT_TRUE(onion.ParseOnionName("aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"));
    CNode* tor = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY, CAddress(CService(onion, 9333), NODE_NETWORK));
    sent = Sent(tor);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(BytesToHex(Span<const uint8_t>(sent[0].payload.data() + 20, 26)),
              "0100000000000000" "00000000000000000000000000000000" "0000");

    // A block-relay-only connection announces no transaction relay.
    CNode* block_relay = AddPeer(ConnectionType::BLOCK_RELAY);
    EXPECT_EQ(Sent(block_relay)[0].payload.back(), 0);
    // Inbound peers get no version until they send theirs.
    EXPECT_TRUE(Sent(AddPeer(ConnectionType::INBOUND)).empty());
}

// Our user agent and the relay flag of the version message are the peer manager's options.
TEST_F(net_processing_tests, VersionPayloadCarriesTheOptionsAgentAndRelayFlag)
{
    struct Case {
        PeerManagerOptions options;
        unsigned char relay;
    };
    const std::vector<Case> cases{{{"", true}, 1}, {{"/Vorn:0.21.2(test)/", true}, 1}, {{"/Vorn:0.21.2/", false}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.user_agent);
        // The options are handed over when the peer manager is created, so each case needs a new
        // one and a new peer.
        StopPeerManager();
        StartPeerManager(g_chainman, c.options);
        const auto sent = Sent(AddPeer(ConnectionType::OUTBOUND_FULL_RELAY));
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<unsigned char>& p = sent[0].payload;
        // After version, services, time, both addresses and the nonce: the agent, the start height, the relay flag.
        ASSERT_EQ(p.size(), 80 + 1 + c.options.user_agent.size() + 4 + 1);
        // One byte holds the agent's length because all agents here are shorter than 253
        // characters. With the 19-character one the text fills bytes 81 to 99, the start height
        // 100 to 103 and the relay flag byte 104, which makes 105 bytes in all.
        EXPECT_EQ(p[80], c.options.user_agent.size());
        EXPECT_EQ(std::string(p.begin() + 81, p.begin() + 81 + c.options.user_agent.size()), c.options.user_agent);
        EXPECT_EQ(p.back(), c.relay);
    }
}

// ----- handshake -----

struct HandshakeCase {
    // The protocol version the peer claims in its "version" message.
    int version;
    bool disconnected;
    // The message types expected in reply, without our own "version", which the test checks and
    // removes first. For a refused peer this is everything that was sent, so it is empty.
    std::vector<std::string> answer;
    // The negotiated version: the lower of the peer's and ours, so 70018 gives 70017. A peer
    // refused for its version keeps the starting value HANDSHAKE_SER_VERSION, since nothing was
    // negotiated.
    int common;
};

// The versions sit at the edges of the rules: 31799 is refused and 31800 accepted, the final alert
// goes to 70012 but no longer to 70015, and "wtxidrelay" and "sendaddrv2" appear from 70016 on.
// Both feature messages must come before "verack", which is why the order of the list counts.
TEST_F(net_processing_tests, HandshakeByPeerVersion)
{
    const std::vector<HandshakeCase> cases = {
        {31799, true, {}, HANDSHAKE_SER_VERSION},
        {31800, false, {"verack", "alert"}, 31800},
        {70012, false, {"verack", "alert"}, 70012},
        {70015, false, {"verack"}, 70015},
        {70016, false, {"wtxidrelay", "sendaddrv2", "verack"}, 70016},
        {70018, false, {"wtxidrelay", "sendaddrv2", "verack"}, 70017},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.version);
        CNode* node = AddPeer(ConnectionType::INBOUND);
        // The nonce differs from case to case and from the ones our own connections use, so that
        // no peer is mistaken for ourselves.
        Deliver(node, NetMsgType::VERSION, VersionPayload(c.version, TEST_OUR_SERVICES, 0x1234 + c.version));
        auto types = Types(Sent(node));
        EXPECT_EQ(node->fMarkedForDisconnect.load(), c.disconnected);
        EXPECT_EQ(node->nCommonVersion.load(), c.common);
        if (!c.disconnected) {
            ASSERT_FALSE(types.empty());
            // An inbound peer is sent our "version" only now, in answer to its own, and ahead of
            // all other replies.
            EXPECT_EQ(types[0], "version");
            types.erase(types.begin());
        }
        EXPECT_EQ(types, c.answer);
        if (c.disconnected) continue;
        Deliver(node, NetMsgType::VERACK, {});
        types = Types(Sent(node));
        std::vector<std::string> after;
        // What follows the peer's "verack" also depends on the negotiated version: nothing for
        // 31800, "sendheaders" alone for 70012, and "sendheaders" with three "sendcmpct" from
        // 70014 on.
        if (c.common >= 70012) after.push_back("sendheaders");
        if (c.common >= 70014) after.insert(after.end(), {"sendcmpct", "sendcmpct", "sendcmpct"});
        EXPECT_EQ(types, after);
        EXPECT_TRUE(node->fHandshakeDone);
    }
    // The final alert is the fixed 164-byte payload: CompactSize 92, the record, CompactSize 70, the signature.
    const std::vector<unsigned char> alert = FinalAlertPayload();
    // The lengths add up as 1 + 92 + 1 + 70 = 164, and the second length byte sits right behind
    // the record, at index 1 + 92 = 93.
    ASSERT_EQ(alert.size(), 164u);
    EXPECT_EQ(alert[0], 92);
    EXPECT_EQ(alert[93], 70);
}

// Goes through the ways a handshake ends early. Deliver lets an exception of the handler through
// to the test, while ProcessMessages would catch and log it, which is why the unreadable payloads
// are checked with EXPECT_THROW here.
TEST_F(net_processing_tests, HandshakeRefusals)
{
    // Truncated "version" and a 257-byte user agent throw while reading.
    CNode* node = AddPeer(ConnectionType::INBOUND);
    // Thirty bytes end inside the receiver's address, which starts at 20. The version number
    // itself could be read, yet the node's version must stay 0, because nothing is stored from a
    // message that does not parse to its end.
    std::vector<unsigned char> truncated = VersionPayload(70017, TEST_OUR_SERVICES);
    truncated.resize(30);
    EXPECT_THROW(Deliver(node, NetMsgType::VERSION, truncated), std::ios_base::failure);
    EXPECT_EQ(node->nPeerVersion.load(), 0);
    EXPECT_THROW(Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES, 9, 0, std::string(257, 'a'))),
                 std::ios_base::failure);
    // The same node can still complete this step because both failed attempts left its version at
    // 0; with a version already set, the message would count as a repeated one. It also shows 256
    // bytes to be the longest agent accepted.
    Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES, 9, 0, std::string(256, 'a')));
    EXPECT_EQ(node->nPeerVersion.load(), 70017);

    // Our own nonce on an inbound connection: connected to ourselves.
    CNode* out = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
    // The outbound connection has to exist first: the inbound peer is recognised by sending back
    // the nonce that we used on that other connection.
    CNode* self = AddPeer(ConnectionType::INBOUND);
    (void)out;
    {
        LogCapture log;
        // The sum gives the nonce of the outbound peer's "version", as the harness assigns it by
        // node id.
        Deliver(self, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES, 0xabc000 + out->nNodeId));
        EXPECT_TRUE(self->fMarkedForDisconnect);
    }

    // An outbound full-relay peer without witness does not offer the expected services.
    CNode* no_witness = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
    // The payload offers NODE_NETWORK only. The manual peer below sends the very same message, so
    // the connection type is the one thing that decides between the two.
    Deliver(no_witness, NetMsgType::VERSION, VersionPayload(70017, NODE_NETWORK));
    EXPECT_TRUE(no_witness->fMarkedForDisconnect);
    // A manual one is not checked.
    CNode* manual = AddPeer(ConnectionType::MANUAL);
    Deliver(manual, NetMsgType::VERSION, VersionPayload(70017, NODE_NETWORK));
    EXPECT_FALSE(manual->fMarkedForDisconnect);

    // A feeler is let go right after its version.
    CNode* feeler = AddPeer(ConnectionType::FEELER);
    // This peer offers everything we want, so the disconnect comes from the connection type and
    // not from its services.
    Deliver(feeler, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
    EXPECT_TRUE(feeler->fMarkedForDisconnect);
}

// Follows the score of one peer through the handshake: 1 for a message before "version", no change
// for one before "verack", 2 after a repeated "version". The feature messages are accepted between
// "version" and "verack" and nowhere else.
TEST_F(net_processing_tests, GatesAndLateFeatureMessages)
{
    CNode* node = AddPeer(ConnectionType::INBOUND);
    // Gate 1: before "version" every message scores 1.
    Deliver(node, NetMsgType::PING, Payload(PROTOCOL_VERSION, uint64_t(5)));
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 1);
    Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
    Sent(node);
    // Gate 2: before "verack" other messages are dropped without a score.
    Send(node, NetMsgType::PING, uint64_t(5));
    EXPECT_TRUE(Sent(node).empty());
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 1);
    // Sent at the right moment, between the peer's "version" and its "verack", the message takes
    // effect. The same message after "verack" is the one that disconnects further down.
    Deliver(node, NetMsgType::WTXIDRELAY, {});
    EXPECT_TRUE(peerman->GetNodeStateView(node->nNodeId).relays_wtxid);
    Deliver(node, NetMsgType::VERACK, {});
    Sent(node);
    // A repeated "version" scores 1 and is otherwise without effect: the peer stays connected, as
    // the check after the second "verack" shows.
    Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 2);
    // A second verack is ignored; late wtxidrelay or sendaddrv2 disconnect.
    Deliver(node, NetMsgType::VERACK, {});
    EXPECT_TRUE(Sent(node).empty());
    EXPECT_FALSE(node->fMarkedForDisconnect);
    Deliver(node, NetMsgType::WTXIDRELAY, {});
    EXPECT_TRUE(node->fMarkedForDisconnect);
    // The first peer is already marked for disconnect, so the second late message needs a fresh
    // one to prove anything.
    CNode* other = Connect(ConnectionType::INBOUND);
    Deliver(other, NetMsgType::SENDADDRV2, {});
    EXPECT_TRUE(other->fMarkedForDisconnect);
}

TEST_F(net_processing_tests, DropMessagesTest)
{
    // The handshake is finished before dropping is switched on, so in the loop the ping is the
    // only message that could be lost.
    CNode* node = Connect();
    LogCapture log;
    // Zero and negative values switch dropping off and the ping is answered; with 1 the message is
    // dropped. The value 1 comes last, so that the log line looked for afterwards has been written
    // by then.
    for (int n : {0, -5, 1}) {
        peerman->SetDropMessagesTest(n);
        Send(node, NetMsgType::PING, uint64_t(3));
        EXPECT_EQ(Sent(node).size(), n >= 1 ? 0u : 1u) << n;
    }
    EXPECT_TRUE(log.Contains("dropmessagestest DROPPING RECV MESSAGE\n"));

    // The value the options hand in at construction.
    StopPeerManager();
    PeerManagerOptions options;
    options.drop_messages_test = 1;
    StartPeerManager(g_chainman, options);
    node = Connect();
    Send(node, NetMsgType::PING, uint64_t(4));
    EXPECT_TRUE(Sent(node).empty());
}

TEST_F(net_processing_tests, PingPong)
{
    // Covers both directions: a ping from the peer is answered with the same nonce, and our own
    // ping is closed by a pong that repeats ours.
    CNode* node = Connect();
    Send(node, NetMsgType::PING, uint64_t(0x77));
    auto sent = Sent(node);
    ASSERT_EQ(Types(sent), std::vector<std::string>{"pong"});
    EXPECT_EQ(Decode<uint64_t>(sent[0]), 0x77u);

    // The send pass pings; a matching pong finishes it; a mismatch leaves it outstanding.
    SendMessagesTo(node);
    sent = Sent(node);
    const auto ping = Find(sent, "ping");
    ASSERT_TRUE(ping);
    const uint64_t nonce = Decode<uint64_t>(*ping);
    // The outstanding nonce is kept on the node, and zero means that no ping is waiting. That is
    // why the value returns to zero below, once the right pong has arrived.
    EXPECT_EQ(node->nPingNonce.load(), nonce);
    // A nonce off by one must not count as the answer, or a stray pong would end the wait and give
    // a wrong round-trip time.
    Send(node, NetMsgType::PONG, uint64_t(nonce + 1));
    EXPECT_EQ(node->nPingNonce.load(), nonce);
    Send(node, NetMsgType::PONG, nonce);
    EXPECT_EQ(node->nPingNonce.load(), 0u);
    EXPECT_GE(node->nLastPingUsec.load(), 0);
}

// ----- ownership -----

// Each peer manager keeps its peers' state: a second one over the same chain
// neither sees the first one's peers nor disturbs them, even for the same id.
TEST_F(net_processing_tests, SecondPeerManagerHasStateOfItsOwn)
{
    CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    peerman->Misbehaving(node->nNodeId, 20, "test");

    // The second manager gets a connection manager and a mempool of its own and shares only the
    // chainstate with the first.
    CConnman other_connman(0x3333, 0x4444);
    CTxMemPool other_pool;
    std::unique_ptr<PeerManager> other = PeerManager::Create(other_connman, nullptr, nullptr, g_chainman, other_pool);
    EXPECT_FALSE(other->GetNodeStateView(node->nNodeId).found);
    // For an unknown id the score is an empty optional, which is distinct from the 0 of a peer
    // that is known and has done nothing wrong.
    EXPECT_EQ(other->MisbehaviourScore(node->nNodeId), std::nullopt);

    // The twin takes over the first node's id on purpose: if the two managers shared one table of
    // peers, its entry would collide with the existing one and the scores would mix.
    CNode twin(node->nNodeId, TEST_OUR_SERVICES, 0, INVALID_SOCKET, Ipv4("9.9.9.9"), 0, 0xdef000, CAddress(), "",
               ConnectionType::INBOUND, false);
    other->InitializeNode(&twin);
    EXPECT_EQ(other->MisbehaviourScore(twin.nNodeId), 0);
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 20);
    // The two states differ although the ids are equal: the inbound twin is not preferred for
    // download, the outbound node is.
    EXPECT_FALSE(other->GetNodeStateView(twin.nNodeId).preferred_download);
    EXPECT_TRUE(peerman->GetNodeStateView(node->nNodeId).preferred_download);

    bool update_connection_time = false;
    // Finalizing removes the id from the second manager alone. The twin is a local object, so its
    // state is taken out while the node still exists.
    other->FinalizeNode(twin, update_connection_time);
    EXPECT_FALSE(other->GetNodeStateView(twin.nNodeId).found);
    EXPECT_TRUE(peerman->GetNodeStateView(node->nNodeId).found);
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 20);
}

// ----- misbehaviour -----

TEST_F(net_processing_tests, ScoresCrossTheThresholdOnce)
{
    // The log lines below name peer 0, so this has to be the first connection of the test.
    CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY);
    LogCapture log;
    // The score lines belong to the NET log category, which has to be on for the capture to see
    // them.
    LogCategoriesGuard net(RADuz::NET);
    // The scores run 0, 50, 100, 120. Only the step that goes from below 100 to 100 or more is
    // logged as crossing the threshold and flags the peer; the one from 100 to 120 is plain again.
    peerman->Misbehaving(node->nNodeId, 50, "");
    peerman->Misbehaving(node->nNodeId, 50, "bad");
    peerman->Misbehaving(node->nNodeId, 20, "");
    EXPECT_TRUE(log.Contains("Misbehaving: peer=0 (0 -> 50)\n"));
    EXPECT_TRUE(log.Contains("Misbehaving: peer=0 (50 -> 100) DISCOURAGE THRESHOLD EXCEEDED: bad\n"));
    EXPECT_TRUE(log.Contains("Misbehaving: peer=0 (100 -> 120)\n"));
    // The next send pass disconnects (every connection from the address).
    CNode* same_addr = Connect(ConnectionType::INBOUND);
    EXPECT_TRUE(peerman->ApplyPendingDiscouragement(*node));
    EXPECT_TRUE(node->fMarkedForDisconnect);
    EXPECT_TRUE(same_addr->fMarkedForDisconnect);
    // The first call consumed the pending flag, so a second one finds nothing to do although the
    // score is still 120.
    EXPECT_FALSE(peerman->ApplyPendingDiscouragement(*node));
}

// All three peers reach the threshold, but only the last is disconnected. The NoBan permission
// protects the first and the manual connection the second. A loopback address by itself is no
// protection from being disconnected.
TEST_F(net_processing_tests, ProtectedPeersAreNotPunished)
{
    struct Case {
        ConnectionType type;
        NetPermissionFlag perms;
        const char* ip;
        bool disconnected;
    };
    const std::vector<Case> cases = {
        {ConnectionType::INBOUND, NetPermissionFlag::NoBan, "8.8.1.1", false},
        {ConnectionType::MANUAL, NetPermissionFlag::None, "8.8.1.2", false},
        {ConnectionType::INBOUND, NetPermissionFlag::None, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        CNode* node = Connect(c.type, PROTOCOL_VERSION, TEST_OUR_SERVICES, c.perms, Ipv4(c.ip));
        peerman->Misbehaving(node->nNodeId, 100, "");
        // The send pass acts on the pending flag and clears it for protected peers too. The second
        // 100 then moves the score from 100 to 200, which does not cross the threshold again, so
        // nothing is pending afterwards.
        SendMessagesTo(node);
        EXPECT_EQ(node->fMarkedForDisconnect.load(), c.disconnected) << c.ip;
        // Crossing again later does not flag again.
        peerman->Misbehaving(node->nNodeId, 100, "");
        EXPECT_FALSE(peerman->ApplyPendingDiscouragement(*node));
    }
}

// Maps each validation result to a penalty. A block that breaks the rules costs 100 when sent in
// full and nothing as a compact block, since such blocks may be relayed before they are fully
// checked; a bad header costs 100 even then. A block already known to be invalid is held only
// against outbound peers that are not manual, and only when it came in full.
TEST_F(net_processing_tests, InvalidBlockScores)
{
    struct Case {
        BlockValidationResult result;
        // True if the block arrived as a compact block.
        bool compact;
        ConnectionType type;
        int score;
    };
    const std::vector<Case> cases = {
        {BlockValidationResult::BLOCK_CONSENSUS_RULE, false, ConnectionType::INBOUND, 100},
        {BlockValidationResult::BLOCK_CONSENSUS_RULE, true, ConnectionType::INBOUND, 0},
        {BlockValidationResult::BLOCK_CONTENT_MISMATCH, false, ConnectionType::INBOUND, 100},
        {BlockValidationResult::BLOCK_CONTENT_MISMATCH, true, ConnectionType::INBOUND, 0},
        {BlockValidationResult::BLOCK_KNOWN_INVALID, false, ConnectionType::OUTBOUND_FULL_RELAY, 100},
        {BlockValidationResult::BLOCK_KNOWN_INVALID, false, ConnectionType::INBOUND, 0},
        {BlockValidationResult::BLOCK_KNOWN_INVALID, false, ConnectionType::MANUAL, 0},
        {BlockValidationResult::BLOCK_KNOWN_INVALID, true, ConnectionType::OUTBOUND_FULL_RELAY, 0},
        {BlockValidationResult::BLOCK_HEADER_INVALID, true, ConnectionType::INBOUND, 100},
        {BlockValidationResult::BLOCK_PARENT_MISSING, false, ConnectionType::INBOUND, 10},
        {BlockValidationResult::BLOCK_PARENT_INVALID, false, ConnectionType::INBOUND, 100},
        {BlockValidationResult::BLOCK_TOO_FAR_AHEAD, false, ConnectionType::INBOUND, 0},
        {BlockValidationResult::BLOCK_BELOW_CHECKPOINT, false, ConnectionType::INBOUND, 100},
    };
    for (const Case& c : cases) {
        // A new peer for every row, so that its score starts at 0 and shows the penalty of this
        // one result.
        CNode* node = AddPeer(c.type);
        BlockValidationState state;
        state.MarkInvalid(c.result, "bad");
        // The return value says whether the peer was punished, so it must be true exactly when the
        // row's score is above zero.
        EXPECT_EQ(peerman->PunishForInvalidBlock(node->nNodeId, state, c.compact), c.score > 0);
        EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), c.score) << int(c.result) << " " << c.compact;
    }
    CNode* node = AddPeer(ConnectionType::INBOUND);
    TxValidationState tx_state;
    tx_state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad");
    EXPECT_TRUE(peerman->PunishForInvalidTx(node->nNodeId, tx_state));
    TxValidationState policy;
    policy.MarkInvalid(TxValidationResult::TX_INPUTS_NONSTANDARD, "bad");
    // A transaction that breaks only policy may be valid for other nodes, so it costs nothing. The
    // score of 100 below stems from the consensus failure alone.
    EXPECT_FALSE(peerman->PunishForInvalidTx(node->nNodeId, policy));
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 100);
}

// ----- message loop -----

TEST_F(net_processing_tests, LoopTakesOneMessagePerCallAndSurvivesThrowingHandlers)
{
    // Three pings are queued and each call takes one. The first call handles the malformed one,
    // the second answers nonce 9 and the third nonce 10.
    CNode* node = Connect();
    const auto queue = [&](const std::string& type, const std::vector<unsigned char>& payload) { QueueMessage(node, type, payload); };
    queue("ping", {1, 2, 3}); // too short: the handler throws
    queue("ping", Payload(PROTOCOL_VERSION, uint64_t(9)));
    queue("ping", Payload(PROTOCOL_VERSION, uint64_t(10)));
    LogCapture log;
    LogCategoriesGuard net(RADuz::NET);
    // The result tells the caller whether more work is waiting. It is true here even though the
    // handler threw, because two messages are still queued; the exception does not leave the call.
    EXPECT_TRUE(peerman->ProcessMessages(node, interrupt));
    EXPECT_TRUE(Sent(node).empty());
    bool thrown_logged = false;
    for (const std::string& line : log.Lines()) {
        // The test compares the start of the line only, since the text of the exception may go on
        // after these words.
        if (line.find("ProcessMessages(ping, 3 bytes): Exception 'CDataStream::read(): end of data") == 0) thrown_logged = true;
    }
    EXPECT_TRUE(thrown_logged);
    // A payload that does not parse is dropped without a penalty.
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 0);
    EXPECT_FALSE(node->fMarkedForDisconnect);
    EXPECT_TRUE(peerman->ProcessMessages(node, interrupt));
    EXPECT_EQ(Sent(node).size(), 1u);
    // The third call returns false because it emptied the queue, not because it did nothing: the
    // pong is sent, as the next line shows. The call after it finds no message at all.
    EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
    EXPECT_EQ(Sent(node).size(), 1u);
    EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));

    // A paused send queue stops the reading.
    queue("ping", Payload(PROTOCOL_VERSION, uint64_t(11)));
    node->fSendPaused = true;
    EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
    // The ping is still in the queue, so it was held back and not lost.
    EXPECT_EQ(WITH_LOCK(node->cs_processQueue, return node->vProcessQueue.size()), 1u);
}

/** Records the reason of each block check and hands the check on to the peer manager, as its registration would. */
class BlockCheckRecorder final : public CValidationInterface
{
public:
    // Keeps a reference only, so the recorder has to be deregistered before the peer manager goes
    // away.
    explicit BlockCheckRecorder(PeerManager& peerman) : m_peerman(peerman) {}
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        // The reason is noted before the check is passed on. The second step must not be left out:
        // it is what leads to the sender's score, which the test compares as well.
        reasons.push_back(state.IsValid() ? "valid" : state.GetRejectReason());
        m_peerman.BlockChecked(block, state);
    }
    // One entry per block check, in the order they came; the test clears it before each case.
    std::vector<std::string> reasons;

private:
    PeerManager& m_peerman;
};

// Block messages read and checked on the workers while queued end as those
// read in their turn: a block failing the proof of work or whose merkle root
// does not match its transactions is refused with the same reason and
// punishment (a block the workers marked checked would not be), an unreadable
// one is dropped with the same log, a valid one is connected.
TEST_F(net_processing_tests, BlocksReadAheadEndAsBlocksReadInTheirTurn)
{
    // The fixture's peer manager is replaced by one with two workers, which read and check queued
    // blocks ahead of their turn.
    StopPeerManager();
    PeerManagerOptions options;
    options.block_prep_threads = 2;
    StartPeerManager(g_chainman, options);
    ValidationEventsThread events;
    auto recorder = std::make_shared<BlockCheckRecorder>(*peerman);
    RegisterValidationInterfaceShared(recorder);
    const Consensus::Params& consensus = chain->Params().GetConsensus();

    // The nonce is moved on until the hash misses the target, which leaves the proof of work as
    // the only thing wrong with this block.
    CBlock bad_pow = chain->MakeBlock();
    while (CheckProofOfWorkBits(bad_pow.ComputeScryptHash(), bad_pow.nBits, consensus)) ++bad_pow.nNonce;
    // Adding 1 to the root makes it disagree with the transactions. The block is then mined again
    // with that root kept, so that the proof of work holds and the check gets as far as the merkle
    // root.
    CBlock bad_merkle = chain->MakeBlock();
    bad_merkle.hashMerkleRoot = ArithToUint256(BlobToArith(bad_merkle.hashMerkleRoot) + 1);
    chain->Remine(bad_merkle, /*update_merkle_root=*/false);
    std::vector<unsigned char> truncated = Payload(PROTOCOL_VERSION, chain->MakeBlock());
    // Three missing bytes at the end make the read fail only after nearly the whole block has been
    // parsed.
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* name;
        std::vector<unsigned char> payload;
        std::vector<std::string> reasons; // of the block checks it raises
        int score;
        bool logged_exception;
    };
    const std::vector<Case> cases{
        {"bad proof of work", Payload(PROTOCOL_VERSION, bad_pow), {"high-hash"}, 100, false},
        {"bad merkle root", Payload(PROTOCOL_VERSION, bad_merkle), {"bad-txnmrklroot"}, 100, false},
        {"unreadable", truncated, {}, 0, true},
    };
    // None of the bad blocks may move the tip, so one value taken here serves all rounds.
    const uint256 tip = regtest::ActiveChainCopy().Tip()->GetBlockHash();
    LogCategoriesGuard net(RADuz::NET);
    for (const Case& c : cases) {
        // Each payload is sent both ways and has to meet the same expectations; only the count of
        // prepared blocks may tell the two apart.
        for (const bool ahead : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ahead ? ", read ahead" : ", read in its turn"));
            recorder->reasons.clear();
            const uint64_t used = peerman->PreparedBlocksUsed();
            CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::None,
                                  Ipv4(strprintf("8.8.%d.%d", ahead, &c - cases.data() + 1).c_str()));
            LogCapture log;
            if (ahead) {
                // Taking the ping hands the block queued behind it to the workers.
                QueueMessage(node, NetMsgType::PING, Payload(PROTOCOL_VERSION, uint64_t(1)));
                QueueMessage(node, NetMsgType::BLOCK, c.payload);
                // The first call takes the ping and returns true because the block is still
                // queued. The second takes the block and leaves the queue empty. Without the ping
                // in front, the block would be taken at once and never be read ahead.
                EXPECT_TRUE(peerman->ProcessMessages(node, interrupt));
                EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
            } else {
                QueueMessage(node, NetMsgType::BLOCK, c.payload);
                EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
            }
            // The counter goes up by one only if a worker's result was used. The unreadable block
            // yields no result even when it was read ahead, so it is read again in its turn, where
            // the usual exception is logged.
            EXPECT_EQ(peerman->PreparedBlocksUsed(), used + (ahead && !c.logged_exception ? 1 : 0));
            EXPECT_EQ(recorder->reasons, c.reasons);
            EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), c.score);
            bool exception_logged = false;
            for (const std::string& line : log.Lines()) {
                // The line has to begin with the message type and the payload's full size, so an
                // exception from another message, such as the ping, would not count.
                if (line.find(strprintf("ProcessMessages(block, %u bytes): Exception 'CDataStream::read(): end of data", c.payload.size())) == 0) {
                    exception_logged = true;
                }
            }
            EXPECT_EQ(exception_logged, c.logged_exception);
            EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), tip);
        }
    }
    // The honest block under the mutated one's hash is still taken, read ahead too.
    CBlock honest = bad_merkle;
    honest.hashMerkleRoot = TxMerkleRootOfBlock(honest);
    chain->Remine(honest, /*update_merkle_root=*/false);
    CNode* node = Connect();
    recorder->reasons.clear();
    const uint64_t used = peerman->PreparedBlocksUsed();
    QueueMessage(node, NetMsgType::PING, Payload(PROTOCOL_VERSION, uint64_t(2)));
    QueueMessage(node, NetMsgType::BLOCK, Payload(PROTOCOL_VERSION, honest));
    EXPECT_TRUE(peerman->ProcessMessages(node, interrupt));
    EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
    // The count proves that the worker's result was used, so the checks below hold for the
    // read-ahead way and not just for the ordinary one.
    EXPECT_EQ(peerman->PreparedBlocksUsed(), used + 1);
    EXPECT_EQ(recorder->reasons, std::vector<std::string>{"valid"});
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), honest.GetHash());
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 0);
    // Taken out while the peer manager it refers to still exists, so that no later block check
    // reaches it.
    DeregisterValidationInterfaceShared(recorder);
}

// ----- the injected chainstate -----

/** A chainstate manager of the test's own: the regtest genesis and `length` headers above it, the tip active. */
struct OwnChain {
    ChainstateManager chainman;
    // The position is the height, with the genesis block at 0.
    std::vector<uint256> hashes; // by height

    // Writes the block index by hand, entry by entry, without validation, so the headers need no
    // proof of work and no block data exists. That is enough for answering header requests. The
    // lock is held throughout, as the index and the active chain are shared state.
    OwnChain(const CChainParams& params, int length)
    {
        LOCK(g_chain_mutex);
        CChainState& chainstate = chainman.CreateChainstate(nullptr);
        // At height 0 the genesis header is used as it is. For each later height the same object
        // is changed and hashed again, so version, bits and merkle root stay those of the genesis
        // block.
        CBlockHeader header = params.GenesisBlock().GetBlockHeader();
        CBlockIndex* prev = nullptr;
        for (int height = 0; height <= length; ++height) {
            if (height > 0) {
                header.hashPrevBlock = prev->GetBlockHash();
                header.nTime = prev->nTime + 600;
                header.nNonce = 0x5eed0000 + height; // distinct from any block the shared chain holds
            }
            const uint256 hash = header.GetHash();
            CBlockIndex& entry = chainman.m_blockman.m_block_index.try_emplace(hash, header).first->second;
            // The entry points at the hash stored as the map's key. The local variable would be
            // gone after this round and leave the pointer dangling.
            entry.phashBlock = &chainman.m_blockman.m_block_index.find(hash)->first;
            entry.pprev = prev;
            entry.nHeight = height;
            // Work adds up along the chain, and the genesis entry starts from zero since it has no
            // parent.
            entry.nChainWork = (prev ? prev->nChainWork : arith_uint256(0)) + ComputeBlockWork(entry);
            // The skip pointer is derived from the parent and the height, so both are filled in
            // before this call.
            entry.SetSkipPointer();
            entry.RaiseValidity(BLOCK_VALID_LINKED);
            hashes.push_back(hash);
            prev = &entry;
        }
        chainstate.m_chain.MoveTipTo(prev);
    }
    ~OwnChain()
    {
        // Empties the index under the lock. The peer manager that was given this chainstate must
        // be stopped by then, since its peers' states hold pointers to these entries.
        LOCK(g_chain_mutex);
        chainman.UnloadAll();
    }
};

struct OwnChainCase {
    const char* name;
    bool with_locator; // a locator of the genesis block, else an empty one with a stop hash
    int stop_height;   // -1: no stop hash
    // The heights of the headers expected in the reply, in the order they are sent.
    std::vector<int> answer_heights;
};

TEST_F(net_processing_tests, AnswersFromTheChainstateItIsGiven)
{
    // The shared chain gets three blocks and the own one six, so an answer taken from the wrong
    // chain would differ in length as well as in hashes.
    chain->Mine(3);
    OwnChain own(chain->Params(), 6);
    {
        LOCK(g_chain_mutex);
        // Without this check the test could pass by accident, with the peer manager finding the
        // blocks in the shared index.
        ASSERT_EQ(FindBlockIndex(own.hashes[1]), nullptr) << "the shared index must not know the own chain";
    }
    StopPeerManager();
    StartPeerManager(own.chainman);

    const std::vector<OwnChainCase> cases = {
        {"locator", true, -1, {1, 2, 3, 4, 5, 6}},
        {"locator with stop", true, 3, {1, 2, 3}},
        {"stop hash only", false, 4, {4}},
    };
    for (const OwnChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The own chain is young in time only if the clock says so: the Download permission answers during IBD.
        CNode* node = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::Download);
        CBlockLocator locator;
        // The locator holds the genesis hash only, so the reply starts at height 1 and goes on to
        // the tip at 6, or to 3 if that is the stop hash. With an empty locator the stop hash
        // alone names the one header wanted.
        if (c.with_locator) locator.vHave = {own.hashes[0]};
        const uint256 stop = c.stop_height < 0 ? uint256() : own.hashes[c.stop_height];
        Send(node, NetMsgType::GETHEADERS, locator, stop);
        std::vector<uint256> got;
        for (const CBlockHeader& h : HeadersOf(Sent(node))) got.push_back(h.GetHash());
        std::vector<uint256> want;
        for (int height : c.answer_heights) want.push_back(own.hashes[height]);
        EXPECT_EQ(got, want);
        LOCK(g_chain_mutex);
        // The peer's state must point at the entry in the own index for the last header sent. In
        // the stop-hash case that is height 4, not the tip.
        EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).best_header_sent, own.chainman.m_blockman.Lookup(want.back()));
    }
    // The peers go before the chainstate they point into.
    StopPeerManager();
}

// ----- header messages and sync -----

TEST_F(net_processing_tests, GetHeadersAnswers)
{
    chain->Mine(20);
    // Outside of initial download, as header requests from a peer without special permission are
    // not answered before that.
    LeaveIbd();
    CNode* node = Connect();
    const CIndexChain active = regtest::ActiveChainCopy();
    // The locator starts at height 5, so the reply holds heights 6 to 20, which makes 15 headers.
    // Sending them also moves the best header the peer is known to have up to our tip.
    Send(node, NetMsgType::GETHEADERS, regtest::ActiveChainCopy().BuildLocator(active[5]), uint256());
    auto headers = HeadersOf(Sent(node));
    ASSERT_EQ(headers.size(), 15u);
    EXPECT_EQ(headers.front().GetHash(), active[6]->GetBlockHash());
    EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).best_header_sent, active.Tip());

    // An empty locator with a known stop hash gives that one header; an unknown one nothing at all.
    Send(node, NetMsgType::GETHEADERS, CBlockLocator(), active[7]->GetBlockHash());
    headers = HeadersOf(Sent(node));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].GetHash(), active[7]->GetBlockHash());
    Send(node, NetMsgType::GETHEADERS, CBlockLocator(), uint256::ONE);
    EXPECT_TRUE(Sent(node).empty());

    // 101 locator hashes are accepted; 102 disconnect.
    Send(node, NetMsgType::GETHEADERS, CBlockLocator(std::vector<uint256>(101, uint256::ONE)), uint256());
    // None of the hashes is in our index. The limit counts the entries and does not ask whether
    // they are known.
    EXPECT_FALSE(node->fMarkedForDisconnect);
    Send(node, NetMsgType::GETHEADERS, CBlockLocator(std::vector<uint256>(102, uint256::ONE)), uint256());
    EXPECT_TRUE(node->fMarkedForDisconnect);
}

// The score of one peer is followed through the whole test: 20 for the oversized message, 40 after
// ten announcements that do not connect, 60 after the list with a gap.
TEST_F(net_processing_tests, HeadersMessageLimitsAndUnconnectingAnnouncements)
{
    LeaveIbd();
    CNode* node = Connect();
    // 2001 headers score 20 before any is read.
    std::vector<unsigned char> big;
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, big, 0);
    {
        // Only the count is written and no header follows it. If the handler went on to read them
        // it would throw; a score of 20 instead shows that the count is refused first.
        CVectorWriter w(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, big, 0);
        WriteCompactSize(w, 2001);
    }
    Deliver(node, NetMsgType::HEADERS, big);
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 20);

    // Unconnecting announcements: a getheaders each, a score at every 10th.
    CBlockHeader orphan = chain->MakeBlock().GetBlockHeader();
    // No block has this parent, so the header cannot be connected and the peer is asked for what
    // lies in between.
    orphan.hashPrevBlock = uint256::ONE;
    for (int i = 1; i <= 10; i++) {
        Deliver(node, NetMsgType::HEADERS, HeadersPayload({orphan}));
        EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"getheaders"});
        // The count grows with every such message, and at 10 the penalty of 20 is added to the 20
        // already there. It is not reset by the penalty, only by a list that connects.
        EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).unconnecting_headers, i);
        EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), i < 10 ? 20 : 40);
    }
    // A connecting list resets the count.
    const CBlock next = chain->MakeBlock();
    Deliver(node, NetMsgType::HEADERS, HeadersPayload({next.GetBlockHeader()}));
    EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).unconnecting_headers, 0);
    // A non-continuous list scores 20.
    Deliver(node, NetMsgType::HEADERS, HeadersPayload({next.GetBlockHeader(), orphan}));
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 60);
}

TEST_F(net_processing_tests, FullHeadersMessageAsksForMore)
{
    // A message of 2000 headers is as long as the protocol allows, so the sender may well have
    // more. The test builds such a list on the tip and expects a further request that starts at
    // its last header.
    LeaveIbd();
    CNode* node = Connect();
    std::vector<CBlockHeader> headers;
    const CBlock base = chain->MakeBlock();
    uint256 prev = base.hashPrevBlock;
    for (int i = 0; i < 2000; i++) {
        CBlock b = base;
        b.hashPrevBlock = prev;
        // Times rise by a second per block, which keeps each header later than the median of the
        // ones before it. Every header is mined again after the change, since its hash covers the
        // time and the parent.
        b.nTime = base.nTime + i;
        chain->Remine(b, false);
        headers.push_back(b.GetBlockHeader());
        prev = b.GetHash();
    }
    Deliver(node, NetMsgType::HEADERS, HeadersPayload(headers));
    const auto getheaders = Find(Sent(node), "getheaders");
    ASSERT_TRUE(getheaders);
    CBlockLocator locator = Decode<CBlockLocator>(*getheaders);
    // The first locator entry is the last header received and not our active tip, so that the next
    // batch continues from there.
    EXPECT_EQ(locator.vHave.at(0), headers.back().GetHash());
    EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).best_known_block->GetBlockHash(), headers.back().GetHash());
    // The chain announced has at least as much work as ours, which earns this peer protection from
    // being replaced for lagging behind.
    EXPECT_TRUE(peerman->GetNodeStateView(node->nNodeId).is_protected);
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 0);
}

TEST_F(net_processing_tests, HeadersDroppedDuringAnImportRestartTheSync)
{
    LeaveIbd();
    // The order matters: the sync is started, its answer gets lost during the import, and the peer
    // must not be left waiting for headers that it has already sent.
    CNode* node = Connect();
    SendMessagesTo(node);
    ASSERT_TRUE(Find(Sent(node), "getheaders"));
    ASSERT_TRUE(peerman->GetNodeStateView(node->nNodeId).sync_started);
    // The answer comes while the import thread runs: it is dropped, and the peer is asked again once the import is over.
    const CBlock next = chain->MakeBlock();
    {
        // Marks an import as running until the end of this block. Within it neither the headers
        // are taken nor is the peer asked again.
        CImportingNow importing;
        Deliver(node, NetMsgType::HEADERS, HeadersPayload({next.GetBlockHeader()}));
        SendMessagesTo(node);
        EXPECT_FALSE(Find(Sent(node), "getheaders"));
    }
    // Nothing of the dropped message was kept, so the header has to be sent a second time below
    // before the peer's best block is known.
    EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).best_known_block, nullptr);
    SendMessagesTo(node);
    EXPECT_TRUE(Find(Sent(node), "getheaders"));
    Deliver(node, NetMsgType::HEADERS, HeadersPayload({next.GetBlockHeader()}));
    const CBlockIndex* known = peerman->GetNodeStateView(node->nNodeId).best_known_block;
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->GetBlockHash(), next.GetHash());
}

/** Serves a chain of stored blocks to the node under test, as a remote peer would. */
class ScriptedPeer
{
public:
    explicit ScriptedPeer(std::vector<CBlock> blocks) : m_blocks(std::move(blocks))
    {
        // Maps each hash to its position. The list starts with the block at height 1, so position
        // i belongs to height i + 1.
        for (size_t i = 0; i < m_blocks.size(); i++) m_index[m_blocks[i].GetHash()] = i;
    }
    /** Answers the requests among the messages; the replies as (type, payload). */
    std::vector<std::pair<std::string, std::vector<unsigned char>>> Answer(const std::vector<SentMessage>& msgs)
    {
        std::vector<std::pair<std::string, std::vector<unsigned char>>> out;
        for (const SentMessage& m : msgs) {
            CDataStream s(Span<const uint8_t>(m.payload.data(), m.payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            // Requests for headers and data are answered; other messages, such as pings, are
            // passed over. The stop hash is read but has no influence on the answer.
            if (m.type == "getheaders") {
                CBlockLocator locator;
                uint256 stop;
                s >> locator >> stop;
                size_t start = 0;
                // A locator lists the newest block first, so the first hash found is the highest
                // block both sides share, and the answer starts right behind it. With height 150
                // on top, position 149 is found and the reply begins at position 150, height 151.
                // If no hash is known, as with the genesis block alone, it begins at position 0.
                for (const uint256& h : locator.vHave) {
                    auto it = m_index.find(h);
                    if (it != m_index.end()) {
                        start = it->second + 1;
                        break;
                    }
                }
                std::vector<CBlockHeader> headers;
                // At most 2000 headers go into one message.
                for (size_t i = start; i < m_blocks.size() && headers.size() < 2000; i++) headers.push_back(m_blocks[i].GetBlockHeader());
                out.emplace_back("headers", HeadersPayload(headers));
            } else if (m.type == "getdata") {
                std::vector<CInv> inv;
                s >> inv;
                for (const CInv& i : inv) {
                    // The node has to ask for blocks in the form that includes the MWEB data. The
                    // hash must be one of this peer's, since the lookup throws for any other.
                    EXPECT_EQ(i.type, MSG_MWEB_BLOCK);
                    std::vector<unsigned char> payload;
                    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, payload, 0, m_blocks.at(m_index.at(i.hash)));
                    out.emplace_back("block", std::move(payload));
                    blocks_served++;
                }
            }
        }
        return out;
    }
    // Counts over the whole life of this object, so it includes blocks served twice because of a
    // restart.
    int blocks_served{0};

private:
    std::vector<CBlock> m_blocks;
    std::map<uint256, size_t> m_index;
};

TEST_F(net_processing_tests, SyncsAChainFromAPeerAcrossARestartAndServesItBack)
{
    // The remote chain: 300 blocks mined in a harness of their own.
    std::vector<CBlock> remote;
    {
        // The peer manager is stopped before its chain is destroyed, and the fixture's chain makes
        // way for the source harness, as the active chain read below is global. The source is gone
        // again at the end of this block and only the copied blocks remain.
        StopPeerManager();
        chain.reset();
        regtest::RegtestHarness source;
        source.Mine(300);
        LOCK(g_chain_mutex);
        for (int h = 1; h <= 300; h++) {
            CBlock b;
            ASSERT_TRUE(ReadBlockFromDisk(b, ChainActive()[h], source.Params().GetConsensus()));
            remote.push_back(b);
        }
    }
    ScriptedPeer server(remote);
    // The clock is set a little past the last remote block, so that no header lies in the future.
    SetMockTime(remote.back().GetBlockTime() + 100);

    TempDir datadir;
    // Opens the chain in the same directory each time and syncs until the wanted height is
    // reached. The second run therefore starts from what the first one flushed to disk, with a new
    // peer manager that knows nothing of earlier requests.
    auto run = [&](int stop_height) {
        chain = std::make_unique<regtest::RegtestHarness>(datadir.path());
        StartPeerManager();
        CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES,
                              NetPermissionFlag::None, Ipv4("8.8.8.9"));
        // The number of rounds is limited, so that a sync that stands still ends in a failed check
        // rather than an endless loop.
        for (int round = 0; round < 200 && regtest::ActiveChainCopy().Height() < stop_height; round++) {
            SendMessagesTo(node);
            for (auto& [type, payload] : server.Answer(Sent(node))) {
                Deliver(node, type, payload);
                // Stops in the middle of the replies. Blocks that were served but not delivered
                // are lost to the node and have to be requested again after the restart.
                if (regtest::ActiveChainCopy().Height() >= stop_height) break;
            }
        }
        chain->Flush();
    };
    run(150);
    EXPECT_GE(regtest::ActiveChainCopy().Height(), 150);
    StopPeerManager();
    // The peer manager is stopped and the chain closed before the directory is opened again.
    chain.reset();
    run(300);
    ASSERT_EQ(regtest::ActiveChainCopy().Height(), 300);
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), remote.back().GetHash());
    EXPECT_LT(server.blocks_served, 300 + 32); // the restart re-requests at most what was in flight

    // Serving it back: 0x60000002 gives the stored bytes; 2 and 0x40000002 strip witness and MWEB data.
    CNode* client = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::None, Ipv4("8.8.7.7"));
    const CBlockIndex* pindex = regtest::ActiveChainCopy()[120];
    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, pindex, chain->Params().MessageStart()));
    // The list begins at height 1, so position 119 holds the block at height 120.
    const CBlock& block = remote[119];
    for (uint32_t type : {uint32_t(MSG_MWEB_BLOCK), uint32_t(MSG_BLOCK), uint32_t(MSG_WITNESS_BLOCK)}) {
        Send(client, NetMsgType::GETDATA, std::vector<CInv>{CInv(type, pindex->GetBlockHash())});
        auto sent = Sent(client);
        ASSERT_EQ(Types(sent), std::vector<std::string>{"block"});
        if (type == MSG_MWEB_BLOCK) {
            // For the full form the stored bytes are sent as they are. For the two others the
            // block is serialized again from memory with parts left out, so the comparison goes
            // through the same flags.
            EXPECT_EQ(sent[0].payload, raw);
        } else {
            const int flags = type == MSG_BLOCK ? (SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB) : SERIALIZE_WITHOUT_MWEB;
            EXPECT_EQ(sent[0].payload, Payload(PROTOCOL_VERSION | flags, block));
        }
    }
    chain.reset();
    StopPeerManager();
}

TEST_F(net_processing_tests, DirectFetchIsCappedAtSixteen)
{
    LeaveIbd();
    // New headers on top of our tip, announced at once: 17 are walked and 16 requested; with 18
    // the walk does not reach our chain and nothing is fetched directly.
    for (int count : {17, 18}) {
        // A new peer manager has no blocks in flight; the 16 requested in the first round would
        // otherwise count in the second.
        StopPeerManager();
        StartPeerManager();
        CNode* node = Connect();
        std::vector<CBlockHeader> headers;
        const CBlock base = chain->MakeBlock();
        uint256 prev = base.hashPrevBlock;
        for (int i = 0; i < count; i++) {
            CBlock b = base;
            b.hashPrevBlock = prev;
            // The two rounds start 1700 and 1800 seconds after the base time, so the second list
            // shares no header with the first.
            b.nTime = base.nTime + i + 100 * count;
            chain->Remine(b, false);
            headers.push_back(b.GetBlockHeader());
            prev = b.GetHash();
        }
        // The clock follows the newest header, so that the headers are neither in the future nor
        // too old for a direct fetch.
        SetMockTime(headers.back().nTime);
        LogCapture log;
        LogCategoriesGuard net(RADuz::NET);
        Deliver(node, NetMsgType::HEADERS, HeadersPayload(headers));
        const auto getdata = Find(Sent(node), "getdata");
        if (count == 17) {
            ASSERT_TRUE(getdata);
            const auto inv = Decode<std::vector<CInv>>(*getdata);
            ASSERT_EQ(inv.size(), 16u);
            // The oldest missing block is requested first, because the later ones can only be
            // connected on top of it. With 17 new headers it is the newest that stays out of the
            // request.
            EXPECT_EQ(inv[0].hash, headers[0].GetHash());
            EXPECT_EQ(inv[0].type, MSG_MWEB_BLOCK);
            EXPECT_EQ(peerman->GetNodeStateView(node->nNodeId).in_flight, 16);
        } else {
            EXPECT_FALSE(getdata);
            EXPECT_TRUE(log.Contains(strprintf("Large reorg, won't direct fetch to %s (%d)\n", headers.back().GetHash().ToText(), count)));
        }
    }
}

// Each case walks the clock up to a limit and then just past it. The time allowed for a block is
// one spacing plus half a spacing for every other peer with a validated download, so three others
// make 2.5 spacings.
TEST_F(net_processing_tests, StallingAndDownloadTimeouts)
{
    LeaveIbd();
    const int64_t spacing = chain->Params().GetConsensus().nTargetSpacing;
    struct Case {
        int other_downloaders;
        // Limits and timestamps are in microseconds, while the mocked clock takes whole seconds.
        int64_t limit_micros;
    };
    // One download peer: one spacing; three others with validated downloads: 2.5 spacings.
    for (const Case& c : {Case{0, spacing * 1000000}, Case{3, spacing * 2500000}}) {
        StopPeerManager();
        StartPeerManager();
        std::vector<CNode*> peers;
        for (int i = 0; i <= c.other_downloaders; i++) peers.push_back(Connect());
        // Each peer announces its own next block by header and gets it requested.
        CBlockIndex* prev = chain->Tip();
        for (CNode* p : peers) {
            CBlock b = chain->MakeBlock({}, prev);
            b.nTime += p->nNodeId + 1;
            chain->Remine(b);
            SetMockTime(b.nTime);
            Deliver(p, NetMsgType::HEADERS, HeadersPayload({b.GetBlockHeader()}));
            Sent(p);
        }
        CNode* node = peers[0];
        // Makes sure that the first peer really has a block on request, as without one there would
        // be no timeout to test.
        ASSERT_EQ(peerman->GetNodeStateView(node->nNodeId).in_flight, 1);
        const int64_t since = peerman->GetNodeStateView(node->nNodeId).downloading_since;
        // The division cuts off the fraction, so the clock stands at the limit or slightly before
        // it and the peer stays. One second more is beyond the limit in any case.
        SetMockTime((since + c.limit_micros) / 1000000);
        SendMessagesTo(node);
        EXPECT_FALSE(node->fMarkedForDisconnect) << c.other_downloaders;
        SetMockTime((since + c.limit_micros) / 1000000 + 1);
        SendMessagesTo(node);
        EXPECT_TRUE(node->fMarkedForDisconnect) << c.other_downloaders;
    }

    // Stalling: more than 2 seconds disconnects.
    CNode* staller = Connect();
    const int64_t now = GetMockableMicros();
    // The mocked clock stands still between the two checks. A stall of exactly 2,000,000
    // microseconds is tolerated and one more is too many, so the comparison is strict.
    peerman->SetDownloadTimesForTest(staller->nNodeId, now - 2000000, std::nullopt);
    SendMessagesTo(staller);
    EXPECT_FALSE(staller->fMarkedForDisconnect);
    peerman->SetDownloadTimesForTest(staller->nNodeId, now - 2000001, std::nullopt);
    SendMessagesTo(staller);
    EXPECT_TRUE(staller->fMarkedForDisconnect);
}

TEST_F(net_processing_tests, HeaderSyncTimeoutSparesNobanPeers)
{
    // In initial download with an old best header: one sync peer at a time.
    chain->Mine(5);
    // Thirty days after the tip our best header counts as old, and then only one peer at a time is
    // used for the header sync.
    SetMockTime(chain->Tip()->GetBlockTime() + 30 * 24 * 3600);
    for (NetPermissionFlag perms : {NetPermissionFlag::None, NetPermissionFlag::NoBan}) {
        StopPeerManager();
        StartPeerManager();
        LogCapture log;
        // This peer's send pass runs first, so it takes the only place, and the other peer is not
        // asked for headers yet.
        CNode* sync = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES, perms);
        CNode* other = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES,
                               NetPermissionFlag::None, Ipv4("8.8.3.3"));
        SendMessagesTo(sync);
        SendMessagesTo(other);
        EXPECT_TRUE(Find(Sent(sync), "getheaders"));
        EXPECT_FALSE(Find(Sent(other), "getheaders"));
        const int64_t deadline = peerman->GetNodeStateView(sync->nNodeId).headers_sync_timeout;
        // The deadline is in microseconds; dividing and adding one gives the first whole second
        // after it.
        SetMockTime(deadline / 1000000 + 1);
        SendMessagesTo(sync);
        if (perms == NetPermissionFlag::None) {
            EXPECT_TRUE(sync->fMarkedForDisconnect);
            EXPECT_TRUE(log.Contains(strprintf("Timeout downloading headers from peer=%d, disconnecting\n", sync->nNodeId)));
        } else {
            EXPECT_FALSE(sync->fMarkedForDisconnect);
            // A peer that may not be banned is kept, but its sync is given up. That frees the
            // place, without which the other peer would never be asked.
            EXPECT_FALSE(peerman->GetNodeStateView(sync->nNodeId).sync_started);
            // The next pass starts the sync with the other peer.
            SendMessagesTo(other);
            EXPECT_TRUE(Find(Sent(other), "getheaders"));
        }
        // The clock goes back to where the first round started, so that the second one works with
        // the same age of the tip.
        SetMockTime(chain->Tip()->GetBlockTime() + 30 * 24 * 3600);
    }
}

// ----- serving -----

TEST_F(net_processing_tests, GetDataQueueServesOneBlockPerCall)
{
    chain->Mine(5);
    LeaveIbd();
    CNode* node = Connect(ConnectionType::INBOUND);
    const CIndexChain active = regtest::ActiveChainCopy();
    // "tx" A, "tx" B, "block" C, "block" D, "block" E: the handler answers A and B (not found) and serves C.
    const std::vector<CInv> items = {
        CInv(MSG_TX, uint256::ONE), CInv(MSG_WTX, uint256::ONE), CInv(MSG_WITNESS_BLOCK, active[3]->GetBlockHash()),
        CInv(MSG_WITNESS_BLOCK, active[4]->GetBlockHash()), CInv(MSG_WITNESS_BLOCK, active[5]->GetBlockHash())};
    Send(node, NetMsgType::GETDATA, items);
    auto sent = Sent(node);
    // Missing items are collected and reported in one "notfound" after everything else of the call
    // has been sent, so it comes behind the block although the two transactions were asked for
    // first.
    ASSERT_EQ(Types(sent), (std::vector<std::string>{"block", "notfound"}));
    const auto not_found = Decode<std::vector<CInv>>(sent[1]);
    ASSERT_EQ(not_found.size(), 2u);
    EXPECT_EQ(not_found[0].type, MSG_TX);
    EXPECT_EQ(not_found[1].type, MSG_WTX);
    // A received message waits while requests are queued: D is served and the call reports more work.
    {
        std::vector<unsigned char> payload = Payload(PROTOCOL_VERSION, uint64_t(1));
        // The ping is put into the queue by hand and not delivered directly, because only
        // ProcessMessages weighs queued requests against waiting messages.
        CNetMessage msg(CDataStream(Span<const uint8_t>(payload.data(), payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION));
        msg.m_message_type = "ping";
        LOCK(node->cs_processQueue);
        node->vProcessQueue.push_back(std::move(msg));
    }
    // One block per call keeps a long request from holding up the other peers. The ping stays in
    // the queue until the last request is done, which keeps the replies in the order of the
    // requests.
    EXPECT_TRUE(peerman->ProcessMessages(node, interrupt));
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"block"});
    EXPECT_EQ(WITH_LOCK(node->cs_processQueue, return node->vProcessQueue.size()), 1u);
    // E is served, then the ping is taken.
    EXPECT_FALSE(peerman->ProcessMessages(node, interrupt));
    EXPECT_EQ(Types(Sent(node)), (std::vector<std::string>{"block", "pong"}));

    // An MWEB transaction without the witness bit belongs to no class: dropped without reply.
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(0x20000001, uint256::ONE), CInv(MSG_BLOCK, active[2]->GetBlockHash())});
    // The entry of no known class ends this call without a reply, and the block behind it is
    // served by the next one.
    EXPECT_TRUE(Sent(node).empty());
    peerman->ProcessMessages(node, interrupt);
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"block"});

    // A block-relay-only peer asking for a transaction gets neither "tx" nor "notfound".
    CNode* block_relay = Connect(ConnectionType::BLOCK_RELAY);
    Send(block_relay, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WTX, uint256::ONE)});
    EXPECT_TRUE(Sent(block_relay).empty());
}

TEST_F(net_processing_tests, MempoolTransactionsAreServedOnceOldEnough)
{
    LeaveIbd();
    CNode* node = Connect(ConnectionType::INBOUND);
    const int64_t now = GetTime();
    // The two transactions spend different outputs, so both fit into the pool. One entered 119
    // seconds ago and the other 120, which puts them on either side of the age from which a
    // transaction may be fetched without having been announced.
    const CTransactionRef young = mempool_test::MakeTx({mempool_test::ChainOutpoint(1)}, {1000});
    const CTransactionRef old = mempool_test::MakeTx({mempool_test::ChainOutpoint(2)}, {1000});
    {
        LOCK(mempool->m_pool_mutex);
        mempool->AddEntryWithAncestors(mempool_test::EntryMaker().Time(now - 119)(young));
        mempool->AddEntryWithAncestors(mempool_test::EntryMaker().Time(now - 120)(old));
    }
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WTX, young->GetWitnessTxid()), CInv(MSG_WTX, old->GetWitnessTxid())});
    const auto sent = Sent(node);
    ASSERT_EQ(Types(sent), (std::vector<std::string>{"tx", "notfound"}));
    // The young transaction is reported as missing although it is in the pool, so the peer does
    // not learn that we have it.
    EXPECT_EQ(Decode<std::vector<CInv>>(sent[1])[0].hash, young->GetWitnessTxid());

    // Serving an old child of the young transaction marks the parent as announced: it may be fetched next.
    const CTransactionRef child = mempool_test::MakeTx({COutPoint(young->GetHash(), 0)}, {900});
    {
        LOCK(mempool->m_pool_mutex);
        mempool->AddEntryWithAncestors(mempool_test::EntryMaker().Time(now - 200)(child));
    }
    // The child is 200 seconds old and is served. It cannot be used without its parent, so the
    // parent becomes available to this peer even though it is still only 119 seconds old.
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WTX, child->GetWitnessTxid())});
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"tx"});
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WTX, young->GetWitnessTxid())});
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"tx"});
}

TEST_F(net_processing_tests, HistoricalBlocksRespectTheUploadTarget)
{
    chain->Mine(3);
    LeaveIbd();
    // With 100,000,000 bytes already counted as sent, the target is exceeded. The assertion below
    // confirms that, so the test does not depend on how the target is worked out.
    connman->SetUploadTarget(1);
    connman->AddBytesSent(100 * 1000 * 1000);
    ASSERT_TRUE(connman->OutboundLimitReached(true));
    CNode* node = Connect(ConnectionType::INBOUND);
    // The second peer has the Download permission, which exempts it from the upload limit. Both
    // ask for the same filtered block, so the permission alone makes the difference.
    CNode* download = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::Download,
                              Ipv4("8.8.4.9"));
    // A recent block is still served; a filtered-block request is refused unless the peer may download.
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_BLOCK, regtest::ActiveChainCopy().Tip()->GetBlockHash())});
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"block"});
    Send(download, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_FILTERED_BLOCK, regtest::ActiveChainCopy().Tip()->GetBlockHash())});
    EXPECT_FALSE(download->fMarkedForDisconnect);
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_FILTERED_BLOCK, regtest::ActiveChainCopy().Tip()->GetBlockHash())});
    EXPECT_TRUE(node->fMarkedForDisconnect);
}

TEST_F(net_processing_tests, FilteredBlocksFollowTheLoadedFilter)
{
    chain->Mine(3);
    LeaveIbd();
    // The handshake is done step by step here because the connection has to offer NODE_BLOOM;
    // filter messages on a connection without it lead to a disconnect, as the last peer shows.
    CNode* node = AddPeer(ConnectionType::INBOUND, Ipv4("8.8.3.9"), ServiceFlags(TEST_OUR_SERVICES | NODE_BLOOM));
    Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
    Deliver(node, NetMsgType::VERACK, {});
    const uint256 tip = regtest::ActiveChainCopy().Tip()->GetBlockHash();
    // Without a filter nothing is sent.
    Sent(node);
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_FILTERED_BLOCK, tip)});
    EXPECT_TRUE(Sent(node).empty());
    // A filter matching the coinbase's txid: "merkleblock" and then that transaction.
    CPeerBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_NONE);
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, regtest::ActiveChainCopy().Tip(), chain->Params().GetConsensus()));
    // The block holds only its coinbase, so inserting that id makes the filter match the single
    // transaction. The peer then gets the proof first and the transaction itself after it.
    filter.InsertBytes(block.vtx[0]->GetHash());
    Send(node, NetMsgType::FILTERLOAD, filter);
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_FILTERED_BLOCK, tip)});
    EXPECT_EQ(Types(Sent(node)), (std::vector<std::string>{"merkleblock", "tx"}));
    // Too large a filter scores 100; filter messages without the bloom service disconnect.
    Send(node, NetMsgType::FILTERLOAD, std::vector<unsigned char>(36001), uint32_t(1), uint32_t(0), uint8_t(0));
    // A filter may hold at most 36,000 bytes, so 36,001 is one too many.
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 100);
    CNode* plain = Connect(ConnectionType::INBOUND);
    Send(plain, NetMsgType::FILTERCLEAR);
    EXPECT_TRUE(plain->fMarkedForDisconnect);
    // Using filters on a connection that does not offer them ends it, but adds nothing to the
    // score.
    EXPECT_EQ(peerman->MisbehaviourScore(plain->nNodeId), 0);
}

TEST_F(net_processing_tests, BlockInventoryAsksForHeadersUpToTheAnnouncedBlock)
{
    LeaveIbd();
    CNode* node = Connect();
    // Both hashes are unknown to us. A single request is sent for the two of them, with the last
    // one as its stop hash, as blocks are announced in chain order.
    std::vector<CInv> inv = {CInv(MSG_BLOCK, uint256::ONE), CInv(MSG_BLOCK, uint256S(std::string(64, '2')))};
    Send(node, NetMsgType::INV, inv);
    const auto getheaders = Find(Sent(node), "getheaders");
    ASSERT_TRUE(getheaders);
    CDataStream s(Span<const uint8_t>(getheaders->payload.data(), getheaders->payload.size()), STREAM_TYPE_NETWORK,
                  PROTOCOL_VERSION);
    CBlockLocator locator;
    uint256 stop;
    // The locator is read only to get to the stop hash behind it.
    s >> locator >> stop;
    EXPECT_EQ(stop, inv[1].hash);
    // 50,001 entries score 20 and nothing is read further.
    Send(node, NetMsgType::INV, std::vector<CInv>(50001, inv[0]));
    // The whole list repeats one entry, which shows that the plain count is what matters.
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 20);
    // A transaction announcement on a block-relay-only connection disconnects.
    CNode* block_relay = Connect(ConnectionType::BLOCK_RELAY);
    Send(block_relay, NetMsgType::INV, std::vector<CInv>{CInv(MSG_WTX, uint256::ONE)}); // skipped: no wtxid relay
    EXPECT_FALSE(block_relay->fMarkedForDisconnect);
    Send(block_relay, NetMsgType::INV, std::vector<CInv>{CInv(MSG_TX, uint256::ONE)});
    // The peer has not negotiated wtxid relay, so the first announcement was of a kind that is
    // skipped. The one by txid is understood, and this connection was opened without transaction
    // relay.
    EXPECT_TRUE(block_relay->fMarkedForDisconnect);
}

TEST_F(net_processing_tests, LimitedAndCompactServingDepths)
{
    chain->Mine(300);
    LeaveIbd();
    const CIndexChain active = regtest::ActiveChainCopy();
    // With the tip at 300, the depths 290 and 291 stand for the blocks at heights 10 and 9.
    const int tip = active.Height();
    // A node offering only network-limited service serves 290 deep, not 291.
    for (int depth : {290, 291}) {
        // A new connection for each depth, since the deeper request ends it. It offers
        // NODE_NETWORK_LIMITED without NODE_NETWORK, which is what brings the limit into force.
        CNode* node = AddPeer(ConnectionType::INBOUND, Ipv4("8.8.2.2"), ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS));
        Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
        Deliver(node, NetMsgType::VERACK, {});
        Sent(node);
        Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_BLOCK, active[tip - depth]->GetBlockHash())});
        EXPECT_EQ(node->fMarkedForDisconnect.load(), depth == 291);
        EXPECT_EQ(Find(Sent(node), "block").has_value(), depth == 290);
    }
    // Compact blocks: 5 deep answered compactly, 6 deep with the full block.
    CNode* node = Connect(ConnectionType::INBOUND);
    // The peer has to state a compact block version before it can be served in that form. The
    // first value is false, so it does not ask to have new blocks pushed to it.
    Send(node, NetMsgType::SENDCMPCT, false, uint64_t(3));
    for (int depth : {5, 6}) {
        Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_CMPCT_BLOCK, active[tip - depth]->GetBlockHash())});
        EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{depth == 5 ? "cmpctblock" : "block"});
    }
    // getblocktxn: 10 deep answered with blocktxn, 11 deep with the block through the queue; a position
    // equal to the transaction count scores 100.
    for (int depth : {10, 11}) {
        BlockTxnRequest req{active[tip - depth]->GetBlockHash(), {0}};
        Send(node, NetMsgType::GETBLOCKTXN, req);
        // At 11 deep the request is turned into one for the full block and put in the queue, so
        // the reply comes with the next call and not from the handler.
        if (depth == 11) peerman->ProcessMessages(node, interrupt);
        EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{depth == 10 ? "blocktxn" : "block"});
    }
    // The block has one transaction, so position 0 is the only valid one and position 1 lies just
    // past the end.
    Send(node, NetMsgType::GETBLOCKTXN, BlockTxnRequest{active[tip - 1]->GetBlockHash(), {1}});
    EXPECT_TRUE(Sent(node).empty());
    EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 100);
}

TEST_F(net_processing_tests, GetBlocksContinuationAnnouncesTheTip)
{
    chain->Mine(600);
    LeaveIbd();
    CNode* node = Connect(ConnectionType::INBOUND);
    const CIndexChain active = regtest::ActiveChainCopy();
    Send(node, NetMsgType::GETBLOCKS, active.BuildLocator(active[50]), uint256());
    // A reply lists at most 500 blocks, here heights 51 to 550 of 600. The last of them is
    // remembered, so that a request for it can be taken as a sign that the peer has worked through
    // the list.
    EXPECT_EQ(node->hashGetBlocksContinue, active[550]->GetBlockHash());
    SendMessagesTo(node);
    const auto inv = Find(Sent(node), "inv");
    ASSERT_TRUE(inv);
    EXPECT_EQ(Decode<std::vector<CInv>>(*inv).size(), 500u);
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WITNESS_BLOCK, active[550]->GetBlockHash())});
    auto sent = Sent(node);
    // Fetching the remembered block brings an announcement of our tip with it, from which the peer
    // sees that there is more to ask for.
    ASSERT_EQ(Types(sent), (std::vector<std::string>{"block", "inv"}));
    EXPECT_EQ(Decode<std::vector<CInv>>(sent[1])[0].hash, active.Tip()->GetBlockHash());
    Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WITNESS_BLOCK, active[550]->GetBlockHash())});
    // The mark was cleared by the first request, so the same block now comes without an
    // announcement.
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"block"});
}

TEST_F(net_processing_tests, UnreadableStoredBlockIsSkippedNotFatal)
{
    chain->Mine(10);
    // The blocks must be on disk before the file is cut, or the test would cut away less than it
    // means to.
    chain->Flush();
    LeaveIbd();
    CNode* node = Connect(ConnectionType::INBOUND);
    Send(node, NetMsgType::SENDCMPCT, false, uint64_t(3));
    const CBlockIndex* last = regtest::ActiveChainCopy().Tip();
    const CBlockIndex* earlier = regtest::ActiveChainCopy()[3];
    // Cut the block file in the middle of the last block.
    const fs::path blk = chain->DataDir() / "regtest" / "blocks" / "blk00000.dat";
    const fs::path alt = chain->DataDir() / "blocks" / "blk00000.dat";
    const fs::path file = fs::exists(blk) ? blk : alt;
    ASSERT_TRUE(fs::exists(file));
    // Forty bytes are less than the 80 of a block header, so not even the header of the last block
    // can be read. All earlier blocks in the file stay whole.
    std::filesystem::resize_file(file, last->nBlockDataPos + 40);

    LogCapture log;
    for (uint32_t type : {uint32_t(MSG_BLOCK), uint32_t(MSG_MWEB_BLOCK)}) {
        Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(type, last->GetBlockHash()), CInv(type, earlier->GetBlockHash())});
        // The unreadable block takes up this call and gets no reply; the request behind it stays
        // queued and is served by the next call. The peer is neither disconnected nor left stuck.
        EXPECT_TRUE(Sent(node).empty());
        peerman->ProcessMessages(node, interrupt);
        EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"block"}); // the earlier one is still served
    }
    Send(node, NetMsgType::GETBLOCKTXN, BlockTxnRequest{last->GetBlockHash(), {0}});
    EXPECT_TRUE(Sent(node).empty());
    size_t errors = 0;
    for (const std::string& line : log.Lines()) errors += line.find("from disk for peer=") != std::string::npos;
    // The two rounds of requests and the one for single transactions each log one failed read: 2 +
    // 1 = 3.
    EXPECT_EQ(errors, 3u);

    // An announcement that would be a compact block goes out by inventory instead.
    Send(node, NetMsgType::SENDCMPCT, true, uint64_t(3));
    Send(node, NetMsgType::SENDHEADERS);
    // The hash is queued by hand, in place of the chain event that would put it there.
    WITH_LOCK(node->cs_announce, node->vBlockHeaderAnnounce.push_back(last->GetBlockHash()));
    // The locator is two below the last block and the stop hash one below it, so exactly the
    // parent's header is sent. The peer is then known to have the parent, without which the last
    // block would not connect for it and would go out by inventory for that other reason.
    Send(node, NetMsgType::GETHEADERS, regtest::ActiveChainCopy().BuildLocator(last->pprev->pprev), last->pprev->GetBlockHash());
    Sent(node);
    SendMessagesTo(node);
    const auto inv = Find(Sent(node), "inv");
    ASSERT_TRUE(inv);
    EXPECT_EQ(Decode<std::vector<CInv>>(*inv)[0].hash, last->GetBlockHash());
}

// ----- chain events and announcements -----

TEST_F(net_processing_tests, TipAnnouncementsByHeadersAndInventory)
{
    chain->Mine(3);
    LeaveIbd();
    CNode* headers_peer = Connect();
    Send(headers_peer, NetMsgType::SENDHEADERS);
    CNode* inv_peer = Connect(ConnectionType::INBOUND);
    const CBlockIndex* fork = regtest::ActiveChainCopy().Tip();
    chain->Mine(2);
    // Called directly in place of the event for the two new blocks. It queues their hashes for
    // both peers and sets the height; the messages follow only with the send pass.
    peerman->UpdatedBlockTip(regtest::ActiveChainCopy().Tip(), fork, false);
    EXPECT_EQ(connman->ChainHeight(), regtest::ActiveChainCopy().Height());
    // The headers peer was sent the fork point's header, so the two new headers connect for it.
    Send(headers_peer, NetMsgType::GETHEADERS, regtest::ActiveChainCopy().BuildLocator(fork->pprev), fork->GetBlockHash());
    Sent(headers_peer);
    SendMessagesTo(headers_peer);
    auto sent = Sent(headers_peer);
    // The peer that sent "sendheaders" gets the headers of both new blocks. The other one gets an
    // inventory entry for the tip alone.
    EXPECT_EQ(HeadersOf(sent).size(), 2u);
    SendMessagesTo(inv_peer);
    const auto inv = Find(Sent(inv_peer), "inv");
    ASSERT_TRUE(inv);
    const auto entries = Decode<std::vector<CInv>>(*inv);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hash, regtest::ActiveChainCopy().Tip()->GetBlockHash());

    // During initial download nothing is queued, but the height is stored.
    peerman->UpdatedBlockTip(regtest::ActiveChainCopy()[2], regtest::ActiveChainCopy()[1], true);
    // The height stored is the one passed in, even though it is lower than the value before.
    EXPECT_EQ(connman->ChainHeight(), 2);
    EXPECT_TRUE(WITH_LOCK(inv_peer->cs_announce, return inv_peer->vBlockHeaderAnnounce.empty()));
}

TEST_F(net_processing_tests, TipEventsQueueAtMostEightHashesForPeersNotFarAhead)
{
    chain->Mine(14);
    LeaveIbd();
    CNode* near = Connect();
    CNode* far_ahead = Connect(ConnectionType::INBOUND);
    const CIndexChain active = regtest::ActiveChainCopy();
    // A peer that announced a start height 2,000 or more above the new tip is still syncing from us.
    far_ahead->nPeerStartHeight = active.Height() + 2000;
    peerman->UpdatedBlockTip(active.Tip(), active[2], false); // 12 blocks since the fork point
    // Copied under the lock, so that it can be looked at afterwards without holding it.
    const auto queued = WITH_LOCK(near->cs_announce, return near->vBlockHeaderAnnounce);
    ASSERT_EQ(queued.size(), 8u);
    // Of the 12 new blocks only the newest 8 are queued, heights 7 to 14, with the oldest of them
    // in front.
    EXPECT_EQ(queued.front(), active[active.Height() - 7]->GetBlockHash());
    EXPECT_EQ(queued.back(), active.Tip()->GetBlockHash());
    EXPECT_TRUE(WITH_LOCK(far_ahead->cs_announce, return far_ahead->vBlockHeaderAnnounce.empty()));
    // The limit is strict: with the tip at 14 a start height of 2014 gets nothing, while 2013
    // still gets the announcement.
    far_ahead->nPeerStartHeight = active.Height() + 1999;
    peerman->UpdatedBlockTip(active.Tip(), active.Tip()->pprev, false);
    EXPECT_EQ(WITH_LOCK(far_ahead->cs_announce, return far_ahead->vBlockHeaderAnnounce.size()), 1u);
    // More than 8 queued hashes go out as one inventory entry for the last.
    Send(near, NetMsgType::SENDHEADERS);
    // The second event has added the tip to this peer's queue as well, so with this entry there
    // are 10, which is above the limit of 8.
    WITH_LOCK(near->cs_announce, near->vBlockHeaderAnnounce.push_back(active.Tip()->GetBlockHash()));
    SendMessagesTo(near);
    const auto sent = Sent(near);
    EXPECT_FALSE(Find(sent, "headers"));
    const auto inv = Find(sent, "inv");
    ASSERT_TRUE(inv);
    EXPECT_EQ(Decode<std::vector<CInv>>(*inv).size(), 1u);
}

TEST_F(net_processing_tests, FourthHighBandwidthPeerDemotesTheOldestWithItsOwnVersion)
{
    LeaveIbd();
    // Three version-3 peers, then one that speaks version 2 only (witness, no MWEB offered to it).
    std::vector<CNode*> peers;
    for (int i = 0; i < 3; i++) {
        // The number in the address gives each of the three peers a different one.
        CNode* p = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::None,
                           Ipv4(strprintf("8.8.%d.1", i).c_str()));
        Send(p, NetMsgType::SENDCMPCT, false, uint64_t(3));
        peers.push_back(p);
    }
    // This connection offers witness but no MWEB, so version 2 is the best that can be agreed on
    // it. It is the last to be selected, which makes it possible to tell whose version the
    // demotion carries.
    CNode* v2 = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY, Ipv4("8.8.9.1"), ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    Deliver(v2, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
    Deliver(v2, NetMsgType::VERACK, {});
    Sent(v2);
    Send(v2, NetMsgType::SENDCMPCT, false, uint64_t(2));
    ASSERT_TRUE(peerman->GetNodeStateView(v2->nNodeId).cmpct_version_ok);
    peers.push_back(v2);

    // Each delivers a valid new block with nothing else in flight (the check event is raised by hand:
    // the harness delivers no validation events).
    auto sendcmpct_of = [](const std::vector<SentMessage>& sent) {
        // Lists the (announce, version) pairs of all "sendcmpct" messages, in order, and skips the
        // other types.
        std::vector<std::pair<bool, uint64_t>> out;
        for (const SentMessage& m : sent) {
            if (m.type != "sendcmpct") continue;
            CDataStream s(Span<const uint8_t>(m.payload.data(), m.payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
            bool announce;
            uint64_t version;
            s >> announce >> version;
            out.emplace_back(announce, version);
        }
        return out;
    };
    for (CNode* p : peers) {
        const CBlock block = chain->MakeBlock();
        Send(p, NetMsgType::BLOCK, block);
        // Each block has to become the tip, or the one made for the next peer would not build on
        // it.
        ASSERT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), block.GetHash());
        peerman->BlockChecked(block, BlockValidationState());
    }
    // At most three peers are on the list, the oldest in front. After the first three it held 0, 1
    // and 2; the fourth pushes out 0 and goes to the back.
    EXPECT_EQ(peerman->HighBandwidthCompactPeers(), (std::vector<NodeId>{peers[1]->nNodeId, peers[2]->nNodeId, v2->nNodeId}));
    using Flags = std::vector<std::pair<bool, uint64_t>>;
    // The first peer is told to stop in version 3, the one it was selected with, and not in
    // version 2 of the peer that took its place.
    EXPECT_EQ(sendcmpct_of(Sent(peers[0])), (Flags{{true, 3}, {false, 3}}));
    EXPECT_EQ(sendcmpct_of(Sent(peers[1])), (Flags{{true, 3}}));
    EXPECT_EQ(sendcmpct_of(Sent(v2)), (Flags{{true, 2}}));

    // Re-selecting a listed peer only moves it to the back.
    const CBlock block = chain->MakeBlock();
    Send(peers[1], NetMsgType::BLOCK, block);
    peerman->BlockChecked(block, BlockValidationState());
    // Peer 1 goes from the front to the back. It is already in this mode, so it gets no message.
    EXPECT_EQ(peerman->HighBandwidthCompactPeers(), (std::vector<NodeId>{peers[2]->nNodeId, v2->nNodeId, peers[1]->nNodeId}));
    EXPECT_TRUE(sendcmpct_of(Sent(peers[1])).empty());

    // An invalid block from a recorded source is punished (full block: 100).
    CBlock bad = chain->MakeBlock();
    bad.nVersion ^= 0x100;
    chain->Remine(bad, false);
    Send(peers[2], NetMsgType::BLOCK, bad);
    BlockValidationState invalid;
    invalid.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad");
    // The failed result is made up for this test. Sending the block beforehand is what records the
    // peer as its source, and without that record there would be no one to punish.
    peerman->BlockChecked(bad, invalid);
    EXPECT_EQ(peerman->MisbehaviourScore(peers[2]->nNodeId), 100);
}

// ----- compact-block messages -----

TEST_F(net_processing_tests, SendCmpctLocksInTheFirstUsableVersion)
{
    struct Case {
        ServiceFlags ours;
        std::vector<std::pair<bool, uint64_t>> messages;
        // What the state should show at the end. In these rows version_ok is true only if the
        // version locked in is the best one for the services we offer on the connection: 3 with
        // MWEB, 2 with witness alone. Version 1 therefore sets provides but not version_ok.
        bool provides, prefers, witness, mweb, version_ok;
    };
    const std::vector<Case> cases = {
        // Version 2 to a connection on which we do not offer witness, and version 4, are ignored.
        {ServiceFlags(NODE_NETWORK), {{true, 2}, {true, 4}}, false, false, false, false, false},
        // The first usable one locks in; a later one of another version does not change the choice.
        {TEST_OUR_SERVICES, {{false, 1}, {true, 2}}, true, false, false, false, false},
        {TEST_OUR_SERVICES, {{false, 3}, {true, 3}}, true, true, true, true, true},
        {ServiceFlags(NODE_NETWORK | NODE_WITNESS), {{true, 2}}, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        // Connected by hand, since each case needs its own set of services on our side.
        CNode* node = AddPeer(ConnectionType::INBOUND, Ipv4("8.8.6.6"), c.ours);
        Deliver(node, NetMsgType::VERSION, VersionPayload(70017, TEST_OUR_SERVICES));
        Deliver(node, NetMsgType::VERACK, {});
        // In the second case version 1 is locked in with announce false. The later message asks
        // for announcements but names version 2, so it is ignored whole and prefers stays false.
        for (const auto& [announce, version] : c.messages) Send(node, NetMsgType::SENDCMPCT, announce, version);
        const NodeStateView view = peerman->GetNodeStateView(node->nNodeId);
        EXPECT_EQ(view.provides_header_and_ids, c.provides);
        EXPECT_EQ(view.prefers_header_and_ids, c.prefers);
        EXPECT_EQ(view.cmpct_witness, c.witness);
        EXPECT_EQ(view.cmpct_mweb, c.mweb);
        EXPECT_EQ(view.cmpct_version_ok, c.version_ok);
    }
}

TEST_F(net_processing_tests, CompactBlockReconstructionPaths)
{
    // One block past the maturity, so that there is a coinbase that can be spent further down.
    chain->MineTo(regtest::COINBASE_MATURITY + 1);
    LeaveIbd();
    CNode* node = Connect();
    Send(node, NetMsgType::SENDCMPCT, false, uint64_t(3));
    CNode* other = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::None,
                           Ipv4("8.8.5.5"));
    Send(other, NetMsgType::SENDCMPCT, false, uint64_t(3));

    // A coinbase-only block needs nothing: completed at once, without "getblocktxn".
    CBlock block = chain->MakeBlock();
    // The clock is set to the block's time, so that the tip is recent and the compact form is
    // used.
    SetMockTime(block.nTime);
    Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, true));
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), block.GetHash());
    EXPECT_FALSE(Find(Sent(node), "getblocktxn"));

    // A block with a transaction we lack: "getblocktxn" for its position, then "blocktxn" completes it.
    regtest::BlockContents contents;
    contents.txs.push_back(chain->Spend(chain->TakeMatureCoinbase(), {CTxOut(COIN, chain->KeyScript())}));
    block = chain->MakeBlock(contents);
    contents.fees = 0;
    SetMockTime(block.nTime);
    Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, true));
    const auto request = Find(Sent(node), "getblocktxn");
    ASSERT_TRUE(request);
    // The coinbase at position 0 comes along with the compact block, so only position 1 is asked
    // for.
    EXPECT_EQ(Decode<BlockTxnRequest>(*request).indexes, std::vector<uint16_t>{1});
    EXPECT_EQ(peerman->BlocksInFlightCount(), 1u);
    // The same compact block again while waiting: already syncing, nothing sent.
    Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, true));
    EXPECT_TRUE(Sent(node).empty());
    // Transactions of it from another peer are unexpected and change nothing.
    Send(other, NetMsgType::BLOCKTXN, BlockTxnResponse{block.GetHash(), {block.vtx[1]}});
    // The block was requested from the first peer. An answer from another one must neither
    // complete it nor end the wait, or any peer could disturb a download under way.
    EXPECT_EQ(peerman->BlocksInFlightCount(), 1u);
    Send(node, NetMsgType::BLOCKTXN, BlockTxnResponse{block.GetHash(), {block.vtx[1]}});
    EXPECT_EQ(regtest::ActiveChainCopy().Tip()->GetBlockHash(), block.GetHash());
    // The missing transaction completes the block, which becomes the tip and is no longer counted
    // as in flight.
    EXPECT_EQ(peerman->BlocksInFlightCount(), 0u);

    // A compact block whose parent is unknown: only "getheaders".
    CBlock orphan = chain->MakeBlock();
    orphan.hashPrevBlock = uint256::ONE;
    chain->Remine(orphan);
    Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(orphan, true));
    EXPECT_EQ(Types(Sent(node)), std::vector<std::string>{"getheaders"});

    // An inconsistent compact block (a prefilled position past the last slot) scores 100.
    CBlockHeaderAndShortTxIDs bad(chain->MakeBlock(), true);
    // The block has a single transaction, so position 5 lies outside of it. That can be seen from
    // the message itself, without the block, which is why the sender is punished even for the
    // compact form.
    bad.m_prefilled[0].index = 5;
    Send(other, NetMsgType::CMPCTBLOCK, bad);
    EXPECT_EQ(peerman->MisbehaviourScore(other->nNodeId), 100);
    EXPECT_EQ(peerman->BlocksInFlightCount(), 0u);
}

TEST_F(net_processing_tests, NewBlocksArePushedToHighBandwidthPeersOnce)
{
    chain->Mine(2);
    LeaveIbd();
    // Passing true in "sendcmpct" asks for new blocks to be pushed at once, without a prior
    // announcement. Both peers ask for that, and only the protocol version sets them apart.
    CNode* hb = Connect();
    Send(hb, NetMsgType::SENDCMPCT, true, uint64_t(3));
    CNode* old = Connect(ConnectionType::OUTBOUND_FULL_RELAY, 70014, TEST_OUR_SERVICES, NetPermissionFlag::None, Ipv4("8.8.4.5"));
    Send(old, NetMsgType::SENDCMPCT, true, uint64_t(1));
    // Both know our tip (they were sent its header).
    for (CNode* p : {hb, old}) {
        Send(p, NetMsgType::GETHEADERS, regtest::ActiveChainCopy().BuildLocator(regtest::ActiveChainCopy().Tip()->pprev), uint256());
        Sent(p);
    }
    const CBlock block = chain->MakeBlock();
    BlockValidationState state;
    CBlockIndex* pindex = chain->ProcessBlock(block, state);
    ASSERT_NE(pindex, nullptr);
    // Stands in for the event raised as soon as a block's proof of work is known to be valid,
    // before the block has been connected.
    peerman->NewPoWValidBlock(pindex, std::make_shared<const CBlock>(block));
    const auto pushed = Find(Sent(hb), "cmpctblock");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(Decode<CBlockHeaderAndShortTxIDs>(*pushed).m_header.GetHash(), block.GetHash());
    // The push also counts as having sent the header. The later announcement pass relies on this
    // to see that the peer needs nothing more.
    EXPECT_EQ(peerman->GetNodeStateView(hb->nNodeId).best_header_sent, pindex);
    EXPECT_TRUE(Sent(old).empty()); // common version 70014
    // A competing block at the same height is not pushed.
    CBlock rival = chain->MakeBlock({}, pindex->pprev);
    rival.nTime += 1;
    chain->Remine(rival);
    CBlockIndex* rival_index = chain->AddHeader(rival);
    peerman->NewPoWValidBlock(rival_index, std::make_shared<const CBlock>(rival));
    EXPECT_TRUE(Sent(hb).empty());
    // The announcement pass then has nothing more to tell the high-bandwidth peer about this block.
    peerman->UpdatedBlockTip(pindex, pindex->pprev, false);
    // The tip event queues the block for announcement as usual; the send pass then finds that the
    // peer already has it.
    SendMessagesTo(hb);
    EXPECT_FALSE(Find(Sent(hb), "cmpctblock"));
}

// ----- over a socket -----

TEST_F(net_processing_tests, WirePeerShakesHandsAndSyncsHeadersOverLoopback)
{
    chain->Mine(20);
    LeaveIbd();
    // The fixture's peer manager is not tied to a running connection manager, so all three objects
    // are made anew. The order follows their dependence: the peer manager takes references to the
    // other two.
    StopPeerManager();
    connman = std::make_unique<CConnman>(0x1111, 0x2222);
    mempool = std::make_unique<CTxMemPool>();
    peerman = PeerManager::Create(*connman, nullptr, nullptr, g_chainman, *mempool);
    CScheduler scheduler;
    CConnman::Options opts;
    opts.nMaxPeers = 125;
    opts.nMaxFullRelayOut = 8;
    opts.nMaxManualOut = 8;
    // A plain pointer, so the peer manager must stay alive until the network threads have ended.
    opts.pMessageHandler = peerman.get();
    opts.nSendQueueLimit = 1000 * 1000;
    opts.nRecvQueueLimit = 5000 * 1000;
    opts.nOurServices = ServiceFlags(TEST_OUR_SERVICES | NODE_BLOOM);
    // No outgoing connections and no seed lookups: the test stays on the local machine and has
    // just the one peer.
    opts.fAutoOutbound = false;
    opts.m_dns_seed = false;
    g_listen = true;
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which is then read back from the listening socket.
    // Tests running side by side cannot get in each other's way like this.
    opts.m_binds = {CService(lo, 0)};
    ASSERT_TRUE(connman->Start(scheduler, opts));

    WirePeer peer = WirePeer::ConnectTo(ConnmanInspector(*connman).ListenService());
    peer.SendMessage("version", VersionPayload(70017, TEST_OUR_SERVICES, 0x4242));
    // Skips messages of other types, since pings or feature messages may come in between. It gives
    // up after 50 messages or as soon as none can be read, and returns nothing in either case.
    auto read_until = [&](const std::string& type) -> std::optional<WireMessage> {
        for (int i = 0; i < 50; i++) {
            std::optional<WireMessage> msg = peer.ReadMessage();
            if (!msg) return std::nullopt;
            if (msg->type == type) return msg;
        }
        return std::nullopt;
    };
    const auto version = read_until("version");
    ASSERT_TRUE(version);
    EXPECT_TRUE(read_until("verack"));
    peer.SendMessage("verack");
    // Inbound peers take no part in the initial header sync while another could; ask for the headers ourselves.
    peer.SendMessage("getheaders", Payload(PROTOCOL_VERSION, CBlockLocator({Params().GenesisBlock().GetHash()}),
                                          uint256()));
    const auto headers = read_until("headers");
    ASSERT_TRUE(headers);
    CDataStream stream(Span<const uint8_t>(headers->payload.data(), headers->payload.size()), STREAM_TYPE_NETWORK,
                       PROTOCOL_VERSION);
    // Counting from the genesis block, all 20 mined blocks have to be listed.
    EXPECT_EQ(ReadCompactSize(stream), 20u);
    // A message that scores 100 gets the peer disconnected by the send pass.
    peer.SendMessage("filterload", Payload(PROTOCOL_VERSION, std::vector<unsigned char>(36001), uint32_t(1), uint32_t(0),
                                           uint8_t(0)));
    EXPECT_TRUE(peer.WaitClosed());

    // The order matters: the threads are told to stop, then waited for, and only then is the peer
    // manager they call into destroyed.
    connman->InterruptAll();
    connman->JoinNetThreads();
    StopPeerManager();
}

} // namespace

namespace {

// Fixture for boundary cases. It holds a guard over the startup settings for the length of a test
// and can build branches of blocks that the chain does not know yet.
class net_processing_edge_tests : public PeerManagerTestBase
{
protected:
    StartupSettingsGuard settings;

    /** Headers of n new blocks on prev (mined, not processed), each one second apart from start_time. */
    std::vector<CBlock> Branch(const CBlockIndex* prev, int n, uint32_t start_time)
    {
        std::vector<CBlock> out;
        for (int i = 0; i < n; i++) {
            regtest::BlockContents contents;
            contents.time = start_time + i;
            // Only the first block can be built on a given index entry. Its successors have
            // parents without one, so they are made on the default parent, pointed at the previous
            // block and mined again.
            CBlock block = i == 0 ? chain->MakeBlock(contents, prev) : chain->MakeBlock(contents, nullptr);
            if (i > 0) {
                block.hashPrevBlock = out.back().GetHash();
                chain->Remine(block, false);
            }
            out.push_back(block);
        }
        return out;
    }
};

TEST_F(net_processing_edge_tests, OnlyFourOutboundPeersAreProtected)
{
    // Five outbound peers announce our own tip, which is enough work to deserve protection. The
    // first four get it and the fifth does not, and an inbound peer never takes part.
    chain->Mine(2);
    std::vector<CNode*> peers;
    for (int i = 0; i < 5; i++) {
        peers.push_back(Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION,
                                ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB), NetPermissionFlag::None,
                                Ipv4(("8.8.7." + std::to_string(i + 1)).c_str())));
    }
    CNode* inbound = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                             NetPermissionFlag::None, Ipv4("8.8.6.1"));
    for (CNode* node : peers) Deliver(node, NetMsgType::HEADERS, HeadersPayload({chain->Tip()->GetBlockHeader()}));
    Deliver(inbound, NetMsgType::HEADERS, HeadersPayload({chain->Tip()->GetBlockHeader()}));
    for (int i = 0; i < 5; i++) {
        // Confirms that the headers were taken from every peer, so that the missing protection of
        // the fifth is due to the limit and not to an unknown best block.
        ASSERT_EQ(peerman->GetNodeStateView(peers[i]->nNodeId).best_known_block, chain->Tip());
        EXPECT_EQ(peerman->GetNodeStateView(peers[i]->nNodeId).is_protected, i < 4) << "peer " << i;
    }
    EXPECT_FALSE(peerman->GetNodeStateView(inbound->nNodeId).is_protected);
}

TEST_F(net_processing_edge_tests, GetBlocksStopsAtThePruneDepth)
{
    chain->Mine(300);
    LeaveIbd();
    const CIndexChain active = regtest::ActiveChainCopy();
    // 288 blocks kept minus an hour of 120 s blocks: with pruning, heights up to 300 - 258 = 42 are not offered.
    struct Case {
        bool prune;
        int fork_height;
        size_t offered;
    };
    // An hour has 30 blocks of 120 seconds, which gives 288 - 30 = 258. From 41 the first block to
    // offer would be 42, which is too deep, so the list ends before it begins. From 42 the heights
    // 43 to 300 make 258 entries, and without pruning 42 to 300 make 259.
    for (const Case& c : {Case{true, 41, 0}, Case{true, 42, 258}, Case{false, 41, 259}}) {
        EditBlockManagerOptions([&c](BlockManagerOptions& o) { o.prune.prune_mode = c.prune; });
        CNode* node = Connect(ConnectionType::INBOUND);
        Send(node, NetMsgType::GETBLOCKS, active.BuildLocator(active[c.fork_height]), uint256());
        // Read straight from the node's queue, before any send pass has turned it into messages.
        std::vector<uint256> queued = WITH_LOCK(node->cs_announce, return node->vBlockInvQueue);
        EXPECT_EQ(queued.size(), c.offered) << c.prune << " " << c.fork_height;
        if (!queued.empty()) {
            EXPECT_EQ(queued.front(), active[c.fork_height + 1]->GetBlockHash());
        }
    }
}

TEST_F(net_processing_edge_tests, InsufficientWorkHeadersDisconnectOutboundPeersInInitialDownload)
{
    // The rule applies during initial download only, so the test must not leave that state.
    ASSERT_TRUE(ChainstateActive().InInitialDownload());
    ChainOptionsGuard options;
    // A regtest block adds very little work, so a chain of a single new header stays far below
    // this value. The options guard above covers the change for the rest of the test.
    EditChainOptions([](ChainstateManagerOptions& o) { o.minimum_chain_work = arith_uint256(0xffffff); });
    struct Case {
        ConnectionType type;
        bool disconnect;
    };
    int i = 0;
    // Outbound peers use up one of our few slots, so those with too little work are let go.
    // Inbound and manual peers may stay with the same headers.
    for (const Case& c : {Case{ConnectionType::OUTBOUND_FULL_RELAY, true}, Case{ConnectionType::BLOCK_RELAY, true},
                          Case{ConnectionType::INBOUND, false}, Case{ConnectionType::MANUAL, false}}) {
        CNode* node = Connect(c.type, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                              NetPermissionFlag::None, Ipv4(("8.8.9." + std::to_string(++i)).c_str()));
        Deliver(node, NetMsgType::HEADERS, HeadersPayload({chain->MakeBlock().GetBlockHeader()}));
        EXPECT_EQ(node->fMarkedForDisconnect.load(), c.disconnect) << i;
    }
    // Enough work: the outbound peer stays.
    EditChainOptions([](ChainstateManagerOptions& o) { o.minimum_chain_work = 0; });
    CNode* node = Connect(ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_MWEB),
                          NetPermissionFlag::None, Ipv4("8.8.9.9"));
    Deliver(node, NetMsgType::HEADERS, HeadersPayload({chain->MakeBlock().GetBlockHeader()}));
    EXPECT_FALSE(node->fMarkedForDisconnect.load());
}

TEST_F(net_processing_edge_tests, CompactBlockThreeAboveTheTipIsTakenAsAHeader)
{
    // Mined far enough for the coinbases spent in the loop to be mature.
    chain->MineTo(regtest::COINBASE_MATURITY + 2);
    LeaveIbd();
    CNode* node = Connect();
    Send(node, NetMsgType::SENDCMPCT, false, uint64_t(3));
    const CBlockIndex* tip = chain->Tip();
    SetMockTime(tip->GetBlockTime() + 20);
    // Two sibling branches; in each the last block holds a transaction the node lacks and comes as a
    // compact block, the ones below it as headers. Two above the tip it is reconstructed (asking for
    // the transaction); three above only its header is taken.
    for (int above : {2, 3}) {
        // For 2 above the tip the branch is one header long and starts 11 seconds after the tip;
        // for 3 it is two long and starts after 16. The different times keep the branches apart,
        // and all of them lie before the clock, which stands at 20.
        std::vector<CBlock> branch = Branch(tip, above - 1, uint32_t(tip->GetBlockTime()) + 1 + 5 * above);
        Deliver(node, NetMsgType::HEADERS, HeadersPayload({branch.begin(), branch.end()}));
        Sent(node);
        const CBlockIndex* parent = WITH_LOCK(g_chain_mutex, return FindBlockIndex(branch.back().GetHash()));
        // The branch must have been accepted as headers, since the compact block needs its parent
        // in the index to be looked at any further.
        ASSERT_TRUE(parent);
        regtest::BlockContents contents;
        contents.txs.push_back(chain->Spend(chain->TakeMatureCoinbase(), {CTxOut(COIN, chain->KeyScript())}));
        const CBlock block = chain->MakeBlock(contents, parent);
        ASSERT_EQ(parent->nHeight + 1, tip->nHeight + above);
        Send(node, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, true));
        const auto sent = Sent(node);
        EXPECT_EQ(Find(sent, "getblocktxn").has_value(), above == 2) << above;
        // The header is taken in both rounds. Being too far above the tip stops only the
        // reconstruction, and it is not held against the peer.
        EXPECT_NE(WITH_LOCK(g_chain_mutex, return FindBlockIndex(block.GetHash())), nullptr);
        EXPECT_EQ(peerman->MisbehaviourScore(node->nNodeId), 0);
    }
}

TEST_F(net_processing_edge_tests, HistoricalAgeIsMoreThanAWeekBehindTheBestHeader)
{
    chain->Mine(1);
    // The age is measured from this block to our best header, so the block stays the same while
    // the chain grows above it.
    const CBlockIndex* old = chain->Tip();
    const int64_t week = 604800;
    connman->SetUploadTarget(1);
    connman->AddBytesSent(100 * 1000 * 1000);
    // The best header exactly a week after the block: still served. One second more: historical.
    for (int64_t gap : {week, week + 1}) {
        // Each round mines a block at a chosen time. The first lies 604,800 seconds after the old
        // block and the second, on top of it, one second later, which moves the best header just
        // over the limit.
        regtest::BlockContents contents;
        contents.time = uint32_t(old->GetBlockTime() + gap);
        SetMockTime(contents.time);
        chain->MineBlock(contents);
        // Checked anew in each round because the clock has moved. With the limit not reached, old
        // blocks would be served and the test would show nothing.
        ASSERT_TRUE(connman->OutboundLimitReached(true));
        CNode* node = Connect(ConnectionType::INBOUND, PROTOCOL_VERSION, TEST_OUR_SERVICES, NetPermissionFlag::None,
                              Ipv4(gap == week ? "8.8.3.1" : "8.8.3.2"));
        Send(node, NetMsgType::GETDATA, std::vector<CInv>{CInv(MSG_WITNESS_BLOCK, old->GetBlockHash())});
        // Over the upload target a historical block is not just refused: the peer is disconnected
        // and can fetch it elsewhere. Both rounds check the two sides, the connection and the
        // reply.
        EXPECT_EQ(node->fMarkedForDisconnect.load(), gap == week + 1) << gap;
        EXPECT_EQ(Find(Sent(node), "block").has_value(), gap == week) << gap;
    }
}

} // namespace
