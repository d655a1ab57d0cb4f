/*
 * Checks how a node answers the compact block filter requests getcfilters, getcfheaders and
 * getcfcheckpt. The fixture mines a chain, builds a basic filter index over it and connects
 * handshaken peers; a test then sends a request and compares the captured replies, the disconnect
 * flag and the log with values taken from the index. One test covers served ranges and their
 * length limits, the other the requests that are turned down. Indexing runs on a background
 * thread, so setup and teardown keep a fixed order.
 */
#include <net_filter_serving.h>

#include <blockfilter.h>
#include <chain.h>
#include <index/blockfilterindex.h>
#include <test/util/chain_events.h>
#include <test/util/peer_harness.h>
#include <validationinterface.h>

#include <hash.h>

#include <gtest/gtest.h>

namespace {

constexpr size_t CACHE_BYTES = 1 << 20;

class net_cfilter_serving_tests : public PeerManagerTestBase
{
protected:
    // Optional so that it can be created after the base fixture is set up and destroyed before the
    // base is torn down.
    std::optional<ValidationEventsThread> events;

    void SetUp() override
    {
        PeerManagerTestBase::SetUp();
        events.emplace();
    }
    void TearDown() override
    {
        // The sync threads are joined and the queued validation callbacks drained before the
        // indexes go away, so that no callback reaches a destroyed index. The events object has to
        // outlive the drain.
        VisitFilterIndexes([](BlockFilterIndex& index) { index.JoinSyncThread(); });
        SyncWithValidationInterfaceQueue();
        DestroyFilterIndexes();
        events.reset();
        PeerManagerTestBase::TearDown();
    }

    /** Mines to the height and starts a synced basic filter index. */
    BlockFilterIndex& IndexedChain(int height)
    {
        chain->MineTo(height);
        LeaveIbd();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void
        // and this one returns a reference.
        EXPECT_TRUE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
        BlockFilterIndex* index = FindBlockFilterIndex(BlockFilterType::BASIC);
        index->Start(g_chainman);
        // Waits for the sync to finish; without it a test could ask for a height whose filter is
        // not written yet.
        index->JoinSyncThread();
        return *index;
    }

    /** A peer offered COMPACT_FILTERS unless told otherwise. */
    CNode* Peer(ServiceFlags ours = ServiceFlags(TEST_OUR_SERVICES | NODE_COMPACT_FILTERS))
    {
        CNode* node = AddPeer(ConnectionType::INBOUND, Ipv4("8.8.8.8"), ours);
        Deliver(node, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, ServiceFlags(NODE_NETWORK | NODE_WITNESS)));
        Deliver(node, NetMsgType::VERACK, {});
        // Discards what the handshake produced, so the next Sent call in a test returns replies to
        // its own request alone.
        Sent(node);
        return node;
    }

};

const CBlockIndex* At(int height) { return WITH_LOCK(g_chain_mutex, return ChainActive()[height]); }

uint256 HeaderOf(BlockFilterIndex& index, int height)
{
    uint256 header;
    EXPECT_TRUE(index.FindFilterHeader(At(height), header));
    return header;
}

} // namespace

TEST_F(net_cfilter_serving_tests, RangesAndCheckpoints)
{
    BlockFilterIndex& index = IndexedChain(2500);
    LogCapture log;
    LogCategoriesGuard net(RADuz::NET);

    // "getcfilters": one filter per block from the start to the stop block.
    struct FilterCase {
        uint32_t start;
        int stop;
        size_t count; // 0: refused as too long
    };
    // The range is inclusive, so its length is stop - start + 1: 0 to 999 is 1000 and just fits, 0
    // to 1000 is 1001 and is refused with a disconnect.
    for (const FilterCase& c : std::vector<FilterCase>{{5, 5, 1}, {0, 999, 1000}, {1500, 2499, 1000}, {0, 1000, 0}}) {
        SCOPED_TRACE(c.start);
        // Each case gets a peer of its own, since a refusal marks the peer for disconnect; the new
        // id also keeps the log check from matching an earlier case.
        CNode* peer = Peer();
        Send(peer, NetMsgType::GETCFILTERS, uint8_t(0), c.start, At(c.stop)->GetBlockHash());
        const auto sent = Sent(peer);
        ASSERT_EQ(sent.size(), c.count);
        EXPECT_EQ(peer->fMarkedForDisconnect, c.count == 0);
        if (c.count == 0) {
            EXPECT_TRUE(log.Contains(strprintf("peer %d requested too many cfilters/cfheaders: 1001 / 1000\n", peer->nNodeId)));
            continue;
        }
        for (size_t i = 0; i < sent.size(); i++) {
            BlockFilter filter;
            ASSERT_TRUE(index.FindFilter(At(c.start + i), filter));
            // Builds the expected bytes by hand: the filter type 0, the block hash, then the
            // encoded filter with its length prefix as the serializer writes it.
            std::vector<unsigned char> expected{0};
            expected.insert(expected.end(), filter.GetBlockHash().begin(), filter.GetBlockHash().end());
            const std::vector<unsigned char> encoded = Payload(PROTOCOL_VERSION, filter.GetEncodedFilter());
            expected.insert(expected.end(), encoded.begin(), encoded.end());
            ASSERT_EQ(sent[i].type, "cfilter");
            ASSERT_EQ(sent[i].payload, expected) << i;
        }
    }

    // "getcfheaders": the previous header (zero from height 0) and the filter hashes.
    struct HeaderCase {
        uint32_t start;
        int stop;
        bool served;
    };
    // The limit for headers is twice that for filters: 501 to 2500 is 2000 and is served, 500 to
    // 2500 is 2001 and is refused.
    for (const HeaderCase& c : std::vector<HeaderCase>{{0, 1999, true}, {501, 2500, true}, {500, 2500, false}}) {
        SCOPED_TRACE(c.start);
        CNode* peer = Peer();
        Send(peer, NetMsgType::GETCFHEADERS, uint8_t(0), c.start, At(c.stop)->GetBlockHash());
        const auto sent = Sent(peer);
        EXPECT_EQ(peer->fMarkedForDisconnect, !c.served);
        if (!c.served) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.Contains(strprintf("peer %d requested too many cfilters/cfheaders: 2001 / 2000\n", peer->nNodeId)));
            continue;
        }
        ASSERT_EQ(Types(sent), std::vector<std::string>{"cfheaders"});
        CDataStream s(Span<const uint8_t>(sent[0].payload.data(), sent[0].payload.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        uint8_t type;
        uint256 stop, prev;
        std::vector<uint256> hashes;
        s >> type >> stop >> prev >> hashes;
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(type, 0);
        EXPECT_EQ(stop, At(c.stop)->GetBlockHash());
        EXPECT_EQ(prev, c.start == 0 ? uint256() : HeaderOf(index, c.start - 1));
        ASSERT_EQ(hashes.size(), 2000u);
        // The hashes chain from the previous header to the stop block's header.
        uint256 header = prev;
        for (const uint256& hash : hashes) {
            // A filter header is the hash of the filter hash followed by the previous header;
            // swapping the two would give a different chain.
            std::vector<unsigned char> joined(hash.begin(), hash.end());
            joined.insert(joined.end(), header.begin(), header.end());
            header = Hash(joined);
        }
        EXPECT_EQ(header, HeaderOf(index, c.stop));
    }

    // "getcfcheckpt": the headers at every multiple of 1000 up to the stop block.
    for (const int stop : {999, 1000, 2500}) {
        SCOPED_TRACE(stop);
        CNode* peer = Peer();
        Send(peer, NetMsgType::GETCFCHECKPT, uint8_t(0), At(stop)->GetBlockHash());
        const auto sent = Sent(peer);
        ASSERT_EQ(Types(sent), std::vector<std::string>{"cfcheckpt"});
        std::vector<uint256> expected;
        // Stop 999 gives no header, 1000 gives one and 2500 gives those of heights 1000 and 2000;
        // an empty list is still sent as a reply.
        for (int h = 1000; h <= stop; h += 1000) expected.push_back(HeaderOf(index, h));
        EXPECT_EQ(sent[0].payload, Payload(PROTOCOL_VERSION, uint8_t(0), At(stop)->GetBlockHash(), expected));
        EXPECT_FALSE(peer->fMarkedForDisconnect);
    }
}

TEST_F(net_cfilter_serving_tests, Refusals)
{
    IndexedChain(20);
    LogCapture log;
    LogCategoriesGuard net(RADuz::NET);
    const uint256 tip = chain->Tip()->GetBlockHash();
    struct Case {
        const char* name;
        ServiceFlags ours;
        std::string type;
        std::vector<unsigned char> payload;
        std::string log_line; // %d: the peer id
    };
    const ServiceFlags with_filters = ServiceFlags(TEST_OUR_SERVICES | NODE_COMPACT_FILTERS);
    // Each request breaks one rule and is otherwise valid. A node that does not offer the filter
    // service answers type 0 just as it answers an unknown type, and start 21 is one above the tip
    // at 20.
    const std::vector<Case> cases{
        {"type 1", with_filters, NetMsgType::GETCFILTERS, Payload(PROTOCOL_VERSION, uint8_t(1), uint32_t(0), tip),
         "peer %d requested unsupported block filter type: 1\n"},
        {"not offered", TEST_OUR_SERVICES, NetMsgType::GETCFCHECKPT, Payload(PROTOCOL_VERSION, uint8_t(0), tip),
         "peer %d requested unsupported block filter type: 0\n"},
        {"unknown stop", with_filters, NetMsgType::GETCFHEADERS, Payload(PROTOCOL_VERSION, uint8_t(0), uint32_t(0), uint256::ONE),
         "peer %d requested invalid block hash: " + uint256::ONE.ToText() + "\n"},
        {"start above stop", with_filters, NetMsgType::GETCFILTERS, Payload(PROTOCOL_VERSION, uint8_t(0), uint32_t(21), tip),
         "peer %d sent invalid getcfilters/getcfheaders with start height 21 and stop height 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNode* peer = Peer(c.ours);
        Deliver(peer, c.type, c.payload);
        EXPECT_TRUE(Sent(peer).empty());
        EXPECT_TRUE(peer->fMarkedForDisconnect);
        EXPECT_TRUE(log.Contains(strprintf(c.log_line, peer->nNodeId)));
    }

    // Without a running index the request is only logged.
    VisitFilterIndexes([](BlockFilterIndex& index) { index.JoinSyncThread(); });
    SyncWithValidationInterfaceQueue();
    DestroyFilterIndexes();
    // This peer was offered the filter service, so the request passes the type check and fails at
    // the index lookup; the peer did nothing wrong and stays connected.
    CNode* peer = Peer();
    Send(peer, NetMsgType::GETCFILTERS, uint8_t(0), uint32_t(0), tip);
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_FALSE(peer->fMarkedForDisconnect);
    EXPECT_TRUE(log.Contains("Filter index for supported type basic not found\n"));
}
