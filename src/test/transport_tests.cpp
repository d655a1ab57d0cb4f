// Version-1 framing: the receive side against hand-framed bytes, the header
// the send side builds, and the per-type receive counters of a node.
#include <net.h>

#include <test/util/chain_guards.h>
#include <test/util/connman.h>
#include <test/util/state_guards.h>
#include <test/util/wire_peer.h>
#include <util/strencodings.h>

#include <malloc.h>

#include <gtest/gtest.h>

namespace {

// gtest builds a new fixture object for each test, so the chain guard is in place before a test
// body calls Params() and goes away after it. Bytes reach a node only through Feed, and results
// are read back from vRecvPending and Counter. Some tests skip the node and drive a
// V1TransportDeserializer directly when the return value or the memory use of one call matters.
class transport_tests : public ::testing::Test
{
protected:
    ChainParamsGuard chain{"regtest"};

    // The socket is INVALID_SOCKET, so the node receives nothing but what Feed hands it. The id
    // appears in log lines as peer=7, which the log test matches.
    static std::unique_ptr<CNode> MakeNode(NodeId id = 7)
    {
        return std::make_unique<CNode>(id, NODE_NONE, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "",
                                       ConnectionType::INBOUND, false);
    }
    // The two results are independent: the return value tells whether the node accepts more data,
    // while complete tells whether this read finished a message. Both can matter at once, as when
    // a good message comes before a bad header. Callers set complete to false first.
    static bool Feed(CNode& node, const std::vector<unsigned char>& bytes, bool& complete)
    {
        return node.ReceiveMsgBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), complete);
    }
    // Uses at(), which throws for an absent key, so an expected count of 0 also proves that the
    // type has an entry in the table. The lock is held only for the lookup.
    static uint64_t Counter(CNode& node, const std::string& type)
    {
        LOCK(node.cs_recvStats);
        return node.mapRecvBytesPerMsgCmd.at(type);
    }
    // Joins frames into one buffer so that a single Feed call sees several messages back to back.
    static std::vector<unsigned char> Concat(std::initializer_list<std::vector<unsigned char>> parts)
    {
        std::vector<unsigned char> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // The values run 3, 10, 17 and so on modulo 256. As 7 is odd, they repeat only after 256
    // bytes, so a payload shifted or reordered by less than that does not compare equal.
    static std::vector<unsigned char> Pattern(size_t n)
    {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 7 + 3);
        return v;
    }
};

// The frame is 24 header bytes plus 300 payload bytes, 324 in all. Step 5 makes the fifth read
// carry the last 4 header bytes and the first payload byte, step 24 ends a read exactly at the
// header, and the last step delivers everything at once.
TEST_F(transport_tests, HeaderSplitToSingleBytesParsesAsOneRead)
{
    const std::vector<unsigned char> payload = Pattern(300);
    const std::vector<unsigned char> wire = WirePeer::Frame("ping", payload);
    for (const size_t step : {size_t{1}, size_t{5}, size_t{24}, wire.size()}) {
        auto node = MakeNode();
        bool any_complete = false;
        for (size_t pos = 0; pos < wire.size(); pos += step) {
            // The minimum clips the last read: with step 5 it starts at 320 and holds 4 bytes.
            std::vector<unsigned char> part(wire.begin() + pos, wire.begin() + std::min(wire.size(), pos + step));
            bool complete = false;
            ASSERT_TRUE(Feed(*node, part, complete));
            // Only the read that brings the last byte reports completion, so the flags of all
            // reads are combined.
            any_complete |= complete;
        }
        ASSERT_TRUE(any_complete) << step;
        ASSERT_EQ(node->vRecvPending.size(), 1u);
        const CNetMessage& msg = node->vRecvPending.front();
        EXPECT_EQ(msg.m_message_type, "ping");
        EXPECT_EQ(msg.m_payload_size, 300u);
        EXPECT_EQ(msg.m_wire_size, 324u);
        EXPECT_EQ(std::vector<unsigned char>(msg.m_payload.begin(), msg.m_payload.end()), payload);
        // The counter includes the header, hence 324 and not 300.
        EXPECT_EQ(Counter(*node, "ping"), 324u);
    }
}

TEST_F(transport_tests, SeveralMessagesInOneReadComeOutInOrder)
{
    auto node = MakeNode();
    const auto wire = Concat({WirePeer::Frame("verack", {}), WirePeer::Frame("ping", Pattern(8)),
                              WirePeer::Frame("vornextra", Pattern(3)), WirePeer::Frame("pong", Pattern(8))});
    bool complete = false;
    ASSERT_TRUE(Feed(*node, wire, complete));
    EXPECT_TRUE(complete);
    std::vector<std::string> types;
    for (const CNetMessage& msg : node->vRecvPending) types.push_back(msg.m_message_type);
    EXPECT_EQ(types, (std::vector<std::string>{"verack", "ping", "vornextra", "pong"}));
    // Each count is 24 header bytes plus the payload: 24 + 0 here, 24 + 8 for ping and 24 + 3 for
    // the unlisted type.
    EXPECT_EQ(Counter(*node, "verack"), 24u);
    EXPECT_EQ(Counter(*node, "ping"), 32u);
    // A well-formed type outside the table is delivered and counted under the other bucket.
    EXPECT_EQ(Counter(*node, OTHER_MESSAGE_TYPE_BUCKET), 27u);
    // Taken after the last Counter call, which locks for itself. The total covers all four frames,
    // 24 + 32 + 27 + 32 = 115 bytes.
    LOCK(node->cs_recvStats);
    EXPECT_EQ(node->nBytesReceived, wire.size());
    // Asks with count() because at() would throw for the missing key. Peers must not be able to
    // add keys to the map by inventing types.
    EXPECT_EQ(node->mapRecvBytesPerMsgCmd.count("vornextra"), 0u);
}

TEST_F(transport_tests, AnnouncedLengthLimit)
{
    struct Case {
        uint32_t length;
        bool accepted;
    };
    // The limit is inclusive: 4000000 passes and one more fails. The largest 32-bit value would
    // turn negative if the length were handled as a signed int.
    for (const Case& c : {Case{0, true}, Case{4000000, true}, Case{4000001, false}, Case{0xffffffff, false}}) {
        V1TransportDeserializer des(Params(), 1, STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION);
        std::vector<unsigned char> header = WirePeer::Frame("block", {});
        // The length field sits at offset 16, after 4 magic and 12 type bytes, least significant
        // byte first. 4000000 is 0x3d0900 and is written as 00 09 3d 00.
        for (int i = 0; i < 4; i++) header[16 + i] = static_cast<unsigned char>(c.length >> (8 * i));
        const int ret = des.Feed(reinterpret_cast<const char*>(header.data()), header.size());
        if (c.accepted) {
            // An accepted header is consumed whole, but the message is complete at once only when
            // no payload is announced. The checksum still belongs to an empty payload, which has
            // no effect here because the message is never taken.
            EXPECT_EQ(ret, 24) << c.length;
            EXPECT_EQ(des.Complete(), c.length == 0);
        } else {
            EXPECT_EQ(ret, -1) << c.length;
            EXPECT_FALSE(des.Complete());
        }
    }
}

TEST_F(transport_tests, WrongMessageStartClosesAndDiscardsTheRest)
{
    auto node = MakeNode();
    std::array<uint8_t, 4> magic = Params().MessageStart();
    // Flipping all bits of one byte guarantees a mismatch whatever the chain's magic is.
    magic[3] ^= 0xff;
    const auto wire = Concat({WirePeer::Frame("ping", Pattern(8)), WirePeer::Frame(magic, "ping", Pattern(8)),
                              WirePeer::Frame("pong", Pattern(8))});
    bool complete = false;
    EXPECT_FALSE(Feed(*node, wire, complete));
    // The message before the bad header was delivered; nothing after it.
    EXPECT_TRUE(complete);
    ASSERT_EQ(node->vRecvPending.size(), 1u);
    EXPECT_EQ(node->vRecvPending.front().m_message_type, "ping");
    // The third frame is valid by itself, so a zero count shows that parsing stopped at the bad
    // header instead of looking for the next good one.
    EXPECT_EQ(Counter(*node, "pong"), 0u);
}

TEST_F(transport_tests, BadChecksumIsDroppedAndTheNextMessageDelivered)
{
    auto node = MakeNode();
    std::vector<unsigned char> bad = WirePeer::Frame("ping", Pattern(8));
    // Offset 20 is the first checksum byte. The length field stays intact, so the receiver still
    // knows where the next header starts and the connection can go on.
    bad[20] ^= 0x01;
    bool complete = false;
    ASSERT_TRUE(Feed(*node, Concat({bad, WirePeer::Frame("pong", Pattern(8))}), complete));
    ASSERT_EQ(node->vRecvPending.size(), 1u);
    EXPECT_EQ(node->vRecvPending.front().m_message_type, "pong");
    // The dropped frame is still counted, 24 + 8 bytes, but not under the type it claimed.
    EXPECT_EQ(Counter(*node, OTHER_MESSAGE_TYPE_BUCKET), 32u);
    EXPECT_EQ(Counter(*node, "ping"), 0u);
}

TEST_F(transport_tests, MessageTypeValidity)
{
    struct Case {
        std::array<char, 12> type;
        bool delivered;
        uint64_t other_bytes; //!< counted under the other bucket
    };
    // A valid type is printable characters followed by zero padding only. The bad ones have a
    // letter after a zero or the unprintable 0x7f. Twelve letters with no terminator and an
    // all-zero field are both valid, but unlisted, so their 24 + 4 bytes go to the other bucket.
    const Case cases[] = {
        {{'p', 'i', 'n', 'g', 0, 0, 0, 0, 0, 0, 0, 0}, true, 0},
        {{'p', 'i', 'n', 'g', 0, 'x', 0, 0, 0, 0, 0, 0}, false, 28},
        {{'p', 'i', 'n', 0x7f, 0, 0, 0, 0, 0, 0, 0, 0}, false, 28},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, true, 28},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 28},
    };
    for (const Case& c : cases) {
        auto node = MakeNode();
        std::vector<unsigned char> wire = WirePeer::Frame("", Pattern(4));
        // Overwrites the type field at offset 4. The checksum covers only the payload, so it stays
        // correct and the type alone decides the outcome.
        std::memcpy(wire.data() + 4, c.type.data(), 12);
        bool complete = false;
        ASSERT_TRUE(Feed(*node, wire, complete));
        // The explicit length is needed because a full 12-byte type has no terminating zero.
        EXPECT_EQ(node->vRecvPending.size(), c.delivered ? 1u : 0u) << std::string(c.type.data(), 12);
        EXPECT_EQ(Counter(*node, OTHER_MESSAGE_TYPE_BUCKET), c.other_bytes);
    }
}

TEST_F(transport_tests, EmptyPayloadCompletesWithTheHeader)
{
    V1TransportDeserializer des(Params(), 1, STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION);
    const auto wire = WirePeer::Frame("verack", {});
    ASSERT_EQ(des.Feed(reinterpret_cast<const char*>(wire.data()), wire.size()), 24);
    ASSERT_TRUE(des.Complete());
    uint32_t dropped = 0;
    // The first argument is the receive time that the message must carry. Taking the message also
    // resets the deserializer, so Complete() is false again afterwards.
    const std::optional<CNetMessage> msg = des.TakeMessage(5, dropped);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->m_receive_time, 5);
    EXPECT_EQ(msg->m_wire_size, 24u);
    EXPECT_FALSE(des.Complete());
}

TEST_F(transport_tests, BuildHeaderOfVerack)
{
    V1TransportSerializer ser;
    std::vector<unsigned char> header;
    ser.BuildHeader(CSerializedMessage{"verack", {}}, header);
    std::vector<unsigned char> expected(Params().MessageStart().begin(), Params().MessageStart().end());
    for (char ch : std::string("verack")) expected.push_back(static_cast<unsigned char>(ch));
    // Four magic bytes and six letters make 10, and zero padding fills the type field up to offset
    // 16. The length and checksum follow.
    expected.resize(16, 0);
    expected.insert(expected.end(), {0, 0, 0, 0, 0x5d, 0xf6, 0xe0, 0xe2});
    EXPECT_EQ(header, expected);
    // The checksum is the first four bytes of the double SHA-256 of the payload.
    ser.BuildHeader(CSerializedMessage{"ping", {1, 2, 3}}, header);
    const std::vector<unsigned char> framed = WirePeer::Frame("ping", {1, 2, 3});
    // The header vector still held the verack header before the second call, so equality with
    // exactly 24 bytes also shows that BuildHeader replaces its contents and does not append.
    EXPECT_EQ(header, std::vector<unsigned char>(framed.begin(), framed.begin() + 24));
}

// Adds the bytes in use inside malloc's arenas to those in separately mapped blocks. glibc serves
// large requests by mmap, so a big payload buffer could be missed if only the first number were
// read.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(transport_tests, PayloadMemoryFollowsTheData)
{
    struct Case {
        uint32_t announced;
        std::vector<size_t> reads;
    };
    // The first case announces far more than the 432082 bytes it sends, so a buffer sized from the
    // header would show up at once. The second completes its message exactly, 10 + 299990.
    const Case cases[] = {
        {4000000, {10, 65536, 65536, 300000, 1000}},
        {300000, {10, 299990}},
        {1000, {1000}},
    };
    for (const Case& c : cases) {
        V1TransportDeserializer des(Params(), 1, STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION);
        std::vector<unsigned char> header = WirePeer::Frame("block", {});
        for (int i = 0; i < 4; i++) header[16 + i] = static_cast<unsigned char>(c.announced >> (8 * i));
        ASSERT_EQ(des.Feed(reinterpret_cast<const char*>(header.data()), header.size()), 24);
        std::vector<std::vector<unsigned char>> parts;
        for (size_t n : c.reads) parts.push_back(Pattern(n));
        // Measured after the input parts are built, so that their own memory is not counted as
        // growth.
        const size_t base = HeapInUse();
        size_t fed = 0;
        for (const std::vector<unsigned char>& part : parts) {
            const size_t n = part.size();
            ASSERT_EQ(des.Feed(reinterpret_cast<const char*>(part.data()), part.size()), static_cast<int>(n));
            fed += n;
            // After 10 bytes of an announced 4000000 the bound is 10 + 262144 + 8192 = 270346. For
            // an announced 1000 it is 1000 + 8192 = 9192.
            const size_t grown = HeapInUse() - base;
            // Never past the announced length nor a 256 KiB step ahead of the data (plus allocator slack).
            EXPECT_LE(grown, std::min<size_t>(c.announced, fed + 256 * 1024) + 8192) << c.announced << " " << fed;
        }
    }
}

TEST_F(transport_tests, HeaderErrorLinesFilterThePeerText)
{
    LogCapture log;
    LogCategoriesGuard categories(RADuz::NET);
    struct Case {
        std::string type;
        bool bad_magic;
        uint32_t length;
        bool bad_checksum;
        std::string expected;
    };
    const std::string forged = "a\nb\x01";
    // Each header error must be reported with the line break and control byte removed from the
    // type, so "a\nb\x01" shows as "ab". The checksum case flips the lowest bit of 5d, giving 5c.
    const Case cases[] = {
        {forged, true, 0, false, "HEADER ERROR - MESSAGESTART (ab, 0 bytes), received "},
        {forged, false, 4000001, false, "HEADER ERROR - SIZE (ab, 4000001 bytes), peer=7\n"},
        {forged, false, 0, false, "HEADER ERROR - COMMAND (ab, 0 bytes), peer=7\n"},
        {"x\ny", false, 0, true, "CHECKSUM ERROR (xy, 0 bytes), expected 5df6e0e2 was 5cf6e0e2, peer=7\n"},
    };
    for (const Case& c : cases) {
        auto node = MakeNode(7);
        std::array<uint8_t, 4> magic = Params().MessageStart();
        if (c.bad_magic) magic = {0, 0, 0, 0};
        std::vector<unsigned char> wire = WirePeer::Frame(magic, c.type, {});
        for (int i = 0; i < 4; i++) wire[16 + i] = static_cast<unsigned char>(c.length >> (8 * i));
        if (c.bad_checksum) wire[20] ^= 0x01;
        bool complete = false;
        (void)Feed(*node, wire, complete);
        bool seen = false;
        for (const std::string& line : log.Lines()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test.
            if (line.rfind(c.expected, 0) == 0) seen = true;
            // The first line break must be the last character. A break copied from the peer's type
            // would let it start a log line of its own.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        }
        EXPECT_TRUE(seen) << c.expected;
    }
}

} // namespace
