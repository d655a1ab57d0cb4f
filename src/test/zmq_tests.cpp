// ZeroMQ publications, received by a real libzmq subscriber over ipc
// endpoints in a temporary directory.
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqpublishnotifier.h>

#include <chain.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <init_options.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/context.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_options.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/zmq_subscriber.h>
#include <util/system.h>
#include <validationinterface.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zmq.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each n its own transaction: the input spends output n of the made-up transaction "aa" and
// the output pays 1000 * (n + 1), so n = 1 spends aa:1 and pays 2000. Different n therefore mean
// different hashes, which lets a test tell the messages apart.
CTransactionRef MakeTx(uint32_t n)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("aa"), n));
    mtx.vout.emplace_back(1000 * (n + 1), CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

// Turns a hash's in-memory byte order round into the order in which it is displayed, which is what
// the message bodies are compared with. The hash "01" has its 0x01 byte first in memory and last
// in the result.
Bytes Reversed(const uint256& hash)
{
    Bytes bytes(hash.begin(), hash.end());
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

/** A block-index entry with a hash and nothing stored behind it. */
struct FakeEntry {
    uint256 hash;
    CBlockIndex index;
    // The index points at this object's own hash, so the entry must stay where it is, and alive,
    // for as long as the index is used; a copy would still point at the first object's hash.
    explicit FakeEntry(const std::string& hex) : hash(uint256S(hex)) { index.phashBlock = &hash; }
};

// Reads the counter of the first active notifier of the type. The counter is the number the next
// message will carry, so 0 means that nothing has been published yet. If two notifiers share the
// type, the second is not seen.
uint32_t SequenceOf(const CZMQNotificationInterface& zmq, const std::string& type)
{
    for (const auto& notifier : zmq.ActiveNotifiers()) {
        if (notifier->GetType() == type) return dynamic_cast<const CZMQAbstractPublishNotifier&>(*notifier).Sequence();
    }
    throw std::logic_error("no notifier " + type);
}

/**
 * Raises trigger until the subscriber gets a message (the subscription has
 * reached the publisher), raises it once more, and receives until every
 * notifier at the endpoint has had its latest message delivered: from then
 * on the subscriber sees exactly what is published.
 */
void Settle(const CZMQNotificationInterface& zmq, ZmqSubscriber& sub, const std::string& endpoint, const std::function<void()>& trigger)
{
    bool reached = false;
    // A publisher drops messages for which it knows no subscriber, and subscribing takes effect
    // some time after connecting, so one raise is not enough. A thousand tries of 10 ms bound the
    // wait to about ten seconds.
    for (int i = 0; i < 1000 && !reached; ++i) {
        trigger();
        reached = sub.Receive(10).has_value();
    }
    ASSERT_TRUE(reached) << "no subscription at " << endpoint;
    // The message that ended the loop may have followed others lost before the subscription
    // arrived. This raise comes when the subscription is known to be in place, so its messages are
    // the ones the loop below can wait for.
    trigger();
    std::map<std::string, uint32_t> pending;
    for (const auto& notifier : zmq.ActiveNotifiers()) {
        const uint32_t sequence = dynamic_cast<const CZMQAbstractPublishNotifier&>(*notifier).Sequence();
        // The counter is one ahead of the last message sent, so 4 means waiting for number 3. A
        // counter of 0 has sent nothing and would never be satisfied. Dropping the first three
        // letters turns the type "pubrawtx" into the topic "rawtx".
        if (notifier->GetAddress() == endpoint && sequence > 0) pending[notifier->GetType().substr(3)] = sequence - 1;
    }
    while (!pending.empty()) {
        const std::optional<ZmqMessage> message = sub.Receive(10000);
        ASSERT_TRUE(message.has_value()) << "publications missing at " << endpoint;
        const auto it = pending.find(message->topic);
        // Only the latest number clears a topic; earlier warm-up messages are read and thrown
        // away. With 3 pending for rawtx, numbers 1 and 2 pass by and 3 removes the entry. The
        // loop ends when no topic is left, so no warm-up message remains to confuse the caller.
        if (it != pending.end() && it->second == message->sequence) pending.erase(it);
    }
}

// Gives each test its own directory for ipc endpoints, so short names such as "a" cannot clash
// between tests. A test builds an interface, connects a subscriber, calls Settle where it needs
// exact messages, and then compares what Next returns with the events it raised.
class ZmqNotifications : public ::testing::Test
{
protected:
    std::string Endpoint(const std::string& name) const { return "ipc://" + fs::PathToString(m_dir.path() / name); }

    /** The interface built from the options (registered and parsed); null when none is configured or set-up failed. */
    std::unique_ptr<CZMQNotificationInterface> FromArgs(const std::vector<std::string>& args)
    {
        // The options are registered on the first call only, so a test may call this twice to
        // build a second interface from other arguments.
        if (!m_node.args) SetupServerArgs(m_node);
        // The first entry stands where main() has the program name. The others point into the
        // strings of args, which outlive the parsing.
        std::vector<const char*> argv{"vornd"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::string error;
        EXPECT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        return CZMQNotificationInterface::FromOptions();
    }

    // Waits up to ten seconds for one message. On a timeout it records a failure and hands back an
    // empty message, so the caller's comparisons fail instead of reading an absent value; ASSERT
    // cannot be used in a function that returns a value.
    ZmqMessage Next(ZmqSubscriber& sub)
    {
        std::optional<ZmqMessage> message = sub.Receive(10000);
        EXPECT_TRUE(message.has_value());
        return message.value_or(ZmqMessage{});
    }

    // Declared first and so destroyed last, after the directory and the node context.
    OptionManagerGuard m_options;
    NodeContext m_node;
    TempDir m_dir;
};

TEST_F(ZmqNotifications, NoOptionNoInterface)
{
    EXPECT_EQ(FromArgs({}), nullptr);
    EXPECT_TRUE(g_publish_notifiers_by_address.empty());
}

// The list follows the notifier types, not the command line: rawtx is given first and listed last.
// Two addresses of one type keep the order in which they were given.
TEST_F(ZmqNotifications, NotifiersInTypeOrderWithTheirHighWaterMarks)
{
    const std::string a = Endpoint("a"), b = Endpoint("b"), c = Endpoint("c");
    auto zmq = FromArgs({"-zmqpubrawtx=" + a, "-zmqpubhashblock=" + b, "-zmqpubhashblock=" + c,
                         "-zmqpubhashblockhwm=-1", "-zmqpubrawtxhwm=5"});
    ASSERT_NE(zmq, nullptr);
    std::vector<std::tuple<std::string, std::string, int>> listed;
    for (const auto& n : zmq->ActiveNotifiers()) listed.emplace_back(n->GetType(), n->GetAddress(), n->GetOutboundMessageHighWaterMark());
    // The mark is set per type, so -1 reaches both hashblock notifiers, and it yields 1000 rather
    // than a negative mark. The 5 for rawtx is taken as given.
    EXPECT_EQ(listed, (std::vector<std::tuple<std::string, std::string, int>>{
                          {"pubhashblock", b, 1000}, {"pubhashblock", c, 1000}, {"pubrawtx", a, 5}}));
    EXPECT_EQ(g_publish_notifiers_by_address.size(), 3u);
    // The address map is global, so entries left behind by a destroyed interface would be found by
    // the next one built in this process.
    zmq.reset();
    EXPECT_TRUE(g_publish_notifiers_by_address.empty());
}

TEST_F(ZmqNotifications, SharedSocketNumbersEachTopicOnItsOwn)
{
    const std::string endpoint = Endpoint("shared");
    LogCategoriesGuard categories(RADuz::ZMQ);
    // Must exist before the interface is built, since the line about the reused socket is logged
    // during set-up.
    LogCapture log;
    auto zmq = FromArgs({"-zmqpubhashblock=" + endpoint, "-zmqpubrawtx=" + endpoint});
    ASSERT_NE(zmq, nullptr);
    EXPECT_TRUE(log.Contains("zmq: Reusing socket for address " + endpoint + "\n"));
    EXPECT_EQ(g_publish_notifiers_by_address.count(endpoint), 2u);

    ZmqSubscriber sub(endpoint);
    const CTransactionRef tx = MakeTx(1);
    // Only transactions are raised here, which leaves the hashblock counter at 0 for the checks
    // below.
    Settle(*zmq, sub, endpoint, [&] { zmq->TransactionAddedToMempool(tx, 0); });
    const uint32_t rawtx_next = SequenceOf(*zmq, "pubrawtx");
    ASSERT_GT(rawtx_next, 0u);

    // The block hash topic starts at 0 although the socket has carried other messages.
    FakeEntry tip("0102030405");
    // Without a fork entry the tip counts as new, so each of the two calls publishes it, the
    // repeated one too. The transaction between them shows that the messages arrive in the order
    // of the events.
    zmq->UpdatedBlockTip(&tip.index, nullptr, false);
    zmq->TransactionAddedToMempool(tx, 1);
    zmq->UpdatedBlockTip(&tip.index, nullptr, false);

    const ZmqMessage first = Next(sub);
    EXPECT_EQ(first.frames, 3);
    EXPECT_EQ(first.topic, "hashblock");
    EXPECT_EQ(first.body, Reversed(tip.hash));
    EXPECT_EQ(first.sequence, 0u);
    const ZmqMessage raw = Next(sub);
    EXPECT_EQ(raw.topic, "rawtx");
    EXPECT_EQ(raw.sequence, rawtx_next);
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << *tx;
    EXPECT_EQ(raw.body, Bytes(ss.begin(), ss.end()));
    const ZmqMessage second = Next(sub);
    EXPECT_EQ(second.topic, "hashblock");
    EXPECT_EQ(second.sequence, 1u);
}

// Both topics share one socket, so a single subscriber sees their messages in the order of
// publication, and each expectation below must be stated in that order.
TEST_F(ZmqNotifications, TransactionAndSequenceBodiesInEventOrder)
{
    const std::string endpoint = Endpoint("seq");
    auto zmq = FromArgs({"-zmqpubhashtx=" + endpoint, "-zmqpubsequence=" + endpoint});
    ASSERT_NE(zmq, nullptr);
    ZmqSubscriber sub(endpoint);
    const CTransactionRef warm = MakeTx(0);
    Settle(*zmq, sub, endpoint, [&] { zmq->TransactionAddedToMempool(warm, 0); });
    // The two counters run along with the expected messages, one step for each message checked, so
    // a lost or surplus message shows up as a wrong number.
    uint32_t hashtx_seq = SequenceOf(*zmq, "pubhashtx");
    uint32_t sequence_seq = SequenceOf(*zmq, "pubsequence");

    const auto expect_hashtx = [&](const CTransactionRef& tx) {
        const ZmqMessage m = Next(sub);
        EXPECT_EQ(m.topic, "hashtx");
        EXPECT_EQ(m.body, Reversed(tx->GetHash()));
        EXPECT_EQ(m.sequence, hashtx_seq++);
    };
    const auto expect_sequence = [&](const uint256& hash, char label, std::optional<uint64_t> mempool_sequence) {
        const ZmqMessage m = Next(sub);
        EXPECT_EQ(m.topic, "sequence");
        Bytes body = Reversed(hash);
        body.push_back(static_cast<uint8_t>(label));
        // Mempool events add their 8-byte little-endian sequence number after the 32 hash bytes
        // and the label, 41 bytes in all; block events stop at 33.
        if (mempool_sequence) {
            uint8_t le[8];
            WriteLE64(le, *mempool_sequence);
            body.insert(body.end(), le, le + 8);
        }
        EXPECT_EQ(m.body.size(), mempool_sequence ? 41u : 33u);
        EXPECT_EQ(m.body, body) << label;
        EXPECT_EQ(m.sequence, sequence_seq++);
    };

    const CTransactionRef tx = MakeTx(7);
    // Eight different bytes make a wrong byte order visible: the body must end in 08 07 06 05 04
    // 03 02 01.
    zmq->TransactionAddedToMempool(tx, 0x0102030405060708ULL);
    expect_hashtx(tx);
    expect_sequence(tx->GetHash(), 'A', 0x0102030405060708ULL);

    // A removal publishes on the sequence topic alone. A hashtx message here would be read by the
    // next expectation and fail its topic check.
    zmq->TransactionRemovedFromMempool(tx, MemPoolRemovalReason::Block, 78);
    expect_sequence(tx->GetHash(), 'R', 78);

    // Every transaction of a connected block goes out before the block's "C".
    auto block = std::make_shared<CBlock>();
    block->vtx = {MakeTx(1), MakeTx(2), MakeTx(3)};
    FakeEntry entry("77");
    zmq->BlockConnected(block, &entry.index);
    for (const CTransactionRef& btx : block->vtx) expect_hashtx(btx);
    expect_sequence(entry.hash, 'C', std::nullopt);

    // Disconnecting lists the transactions in the same forward order as connecting, again ahead of
    // the block's own label.
    zmq->BlockDisconnected(block, &entry.index);
    for (const CTransactionRef& btx : block->vtx) expect_hashtx(btx);
    expect_sequence(entry.hash, 'D', std::nullopt);
}

TEST_F(ZmqNotifications, NoTipAnnouncedInInitialDownloadOrForDisconnectionsOnly)
{
    const std::string endpoint = Endpoint("tip");
    auto zmq = FromArgs({"-zmqpubhashblock=" + endpoint, "-zmqpubhashtx=" + endpoint});
    ASSERT_NE(zmq, nullptr);
    FakeEntry tip("99"), fork("98");
    // The first call has a new tip but is in initial download; the second is out of it, but its
    // tip is the fork point itself, so no block was connected. The counters are read directly, and
    // no subscriber is needed.
    zmq->UpdatedBlockTip(&tip.index, &fork.index, /*fInitialDownload=*/true);
    zmq->UpdatedBlockTip(&fork.index, &fork.index, /*fInitialDownload=*/false);
    EXPECT_EQ(SequenceOf(*zmq, "pubhashblock"), 0u);

    // Transactions of connected blocks still go out meanwhile.
    auto block = std::make_shared<CBlock>();
    block->vtx = {MakeTx(1)};
    zmq->BlockConnected(block, &tip.index);
    EXPECT_EQ(SequenceOf(*zmq, "pubhashtx"), 1u);

    // The same tip and fork as in the first call, now outside initial download, are announced, so
    // it was the flag that held the first one back.
    zmq->UpdatedBlockTip(&tip.index, &fork.index, /*fInitialDownload=*/false);
    EXPECT_EQ(SequenceOf(*zmq, "pubhashblock"), 1u);
}

TEST_F(ZmqNotifications, SequenceWrapsAfterTwoToThe32)
{
    class WrappingNotifier : public CZMQPublishHashBlockNotifier
    {
    public:
        // Reaches the inherited counter, which saves sending 2^32 messages to get to the wrap.
        void SetSequence(uint32_t sequence) { m_sequence = sequence; }
    };
    void* context = zmq_ctx_new();
    const std::string endpoint = Endpoint("wrap");
    {
        WrappingNotifier notifier;
        notifier.SetType("pubhashblock");
        notifier.SetAddress(endpoint);
        ASSERT_TRUE(notifier.Initialize(context));
        ZmqSubscriber sub(endpoint);
        FakeEntry tip("01");
        std::optional<ZmqMessage> first;
        for (int i = 0; i < 1000 && !first; ++i) {
            // Every announcement moves the counter on, so it is put back before each try;
            // whichever try is received first then carries 0xFFFFFFFF.
            notifier.SetSequence(0xFFFFFFFF);
            ASSERT_TRUE(notifier.AnnounceTip(&tip.index));
            first = sub.Receive(10);
        }
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->sequence, 0xFFFFFFFFu);
        // The unsigned counter goes from 0xFFFFFFFF to 0, which is the number the next
        // announcement must carry.
        EXPECT_EQ(notifier.Sequence(), 0u);
        ASSERT_TRUE(notifier.AnnounceTip(&tip.index));
        // Warm-up sends whose receive timed out may still be queued ahead of it.
        ZmqMessage next = Next(sub);
        while (next.sequence == 0xFFFFFFFFu) next = Next(sub);
        EXPECT_EQ(next.sequence, 0u);
        notifier.Close();
    }
    // zmq_ctx_term blocks until every socket of the context is closed, so the notifier is closed
    // before this and the inner scope has ended.
    zmq_ctx_term(context);
}

TEST_F(ZmqNotifications, UnbindableAddressFailsTheWholeSetUp)
{
    LogCategoriesGuard categories(RADuz::ZMQ);
    LogCapture log;
    const std::string good = Endpoint("good");
    // 256 does not fit an IPv4 octet, so binding fails whatever ports are in use on the machine.
    const std::string bad = "tcp://256.1.1.1:1";
    // The hashblock notifier is set up first and succeeds, as the log lines show, so the later
    // failure of hashtx has to undo work already done.
    EXPECT_EQ(FromArgs({"-zmqpubhashblock=" + good, "-zmqpubhashtx=" + bad}), nullptr);
    EXPECT_TRUE(g_publish_notifiers_by_address.empty());
    EXPECT_TRUE(log.Contains("zmq: Notifier pubhashblock ready (address = " + good + ")\n"));
    EXPECT_TRUE(log.Contains("zmq: Notifier pubhashtx failed (address = " + bad + ")\n"));
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // A match at position 0 is a prefix test; the error number and its text after it differ
        // between platforms.
        return line.rfind("zmq: Error: Failed to bind address, errno=", 0) == 0;
    }));
    // The first notifier's socket was closed again: its endpoint can be bound anew.
    auto again = FromArgs({"-zmqpubhashblock=" + good});
    EXPECT_NE(again, nullptr);
}

TEST_F(ZmqNotifications, FailedNotifierDroppedOthersGoOn)
{
    const std::string endpoint = Endpoint("drop");
    auto zmq = FromArgs({"-zmqpubhashblock=" + endpoint, "-zmqpubrawblock=" + endpoint});
    ASSERT_NE(zmq, nullptr);
    // An empty data directory, so that reading the block finds no file.
    TempDir datadir;
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir.path()));
    ChainParamsGuard chain(CBaseChainParams::REGTEST);
    // Holds on to both notifiers past the drop below, which lets the test look at the removed one
    // afterwards.
    const auto before = zmq->ActiveNotifiers();
    ASSERT_EQ(before.size(), 2u);

    LogCategoriesGuard categories(RADuz::ZMQ);
    LogCapture log;
    ZmqSubscriber sub(endpoint);
    FakeEntry missing("abcd"); // no block stored behind it: the raw block cannot be read
    // One event reaches both notifiers: the hash needs nothing from disk and goes out, while the
    // raw block cannot be read and its notifier is removed.
    zmq->UpdatedBlockTip(&missing.index, nullptr, false);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("zmq: Error: Can't read block from disk, errno=", 0) == 0;
    }));
    const auto after = zmq->ActiveNotifiers();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->GetType(), "pubhashblock");
    EXPECT_EQ(before[1]->GetType(), "pubrawblock"); // a copy taken before stays readable
    EXPECT_EQ(g_publish_notifiers_by_address.count(endpoint), 1u);

    // The shared socket stays open for the hash block notifier.
    Settle(*zmq, sub, endpoint, [&] { zmq->UpdatedBlockTip(&missing.index, nullptr, false); });
    const uint32_t next = SequenceOf(*zmq, "pubhashblock");
    zmq->UpdatedBlockTip(&missing.index, nullptr, false);
    const ZmqMessage m = Next(sub);
    EXPECT_EQ(m.topic, "hashblock");
    EXPECT_EQ(m.sequence, next);
    EXPECT_EQ(zmq->ActiveNotifiers().size(), 1u);
}

// The published bytes must follow the serialization version in force at each announcement, not the
// one at set-up, so one interface serves all three rounds.
TEST_F(ZmqNotifications, RawBlockFollowsTheRpcSerialVersion)
{
    regtest::RegtestHarness harness;
    SetBlockIndexCheck(false);
    CBlockIndex* tip = harness.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    const CBlock stored = chain_events::StoredBlock(tip);
    ASSERT_TRUE(stored.mweb_extension); // an MWEB block: the versions differ

    const std::string endpoint = Endpoint("raw");
    g_option_manager.OverrideOption("-zmqpubrawblock", endpoint);
    auto zmq = CZMQNotificationInterface::FromOptions();
    ASSERT_NE(zmq, nullptr);
    ZmqSubscriber sub(endpoint);
    Settle(*zmq, sub, endpoint, [&] { zmq->UpdatedBlockTip(tip, tip->pprev, false); });

    RpcServerOptionsGuard rpc_options;
    // Version 2 publishes the whole block, version 1 leaves out the MWEB data, and version 0
    // leaves out the witnesses as well.
    for (const auto& [version, flags] : std::vector<std::pair<int64_t, int>>{
             {2, 0}, {1, STREAM_FLAG_NO_MWEB}, {0, STREAM_FLAG_NO_WITNESS | STREAM_FLAG_NO_MWEB}}) {
        RpcServerOptions given;
        given.serialize_version = version;
        rpc_options.Set(given);
        zmq->UpdatedBlockTip(tip, tip->pprev, false);
        const ZmqMessage m = Next(sub);
        EXPECT_EQ(m.topic, "rawblock");
        CDataStream expected(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | flags);
        expected << stored;
        EXPECT_EQ(m.body, Bytes(expected.begin(), expected.end())) << version;
        CDataStream full(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        full << stored;
        // Only version 2 may match the full size. This guards against flags that strip nothing,
        // with which the comparison above would pass for every version.
        EXPECT_EQ(m.body.size() == full.size(), version == 2) << version;
    }
}

// Here the events come through the validation queue from a block really mined, where the other
// tests call the interface's methods themselves.
TEST_F(ZmqNotifications, ListenerOfTheValidationEvents)
{
    regtest::RegtestHarness harness;
    SetBlockIndexCheck(false);
    ValidationEventsThread events;
    const std::string endpoint = Endpoint("events");
    g_option_manager.OverrideOption("-zmqpubhashtx", endpoint);
    g_option_manager.OverrideOption("-zmqpubsequence", endpoint);
    auto zmq = CZMQNotificationInterface::FromOptions();
    ASSERT_NE(zmq, nullptr);
    ZmqSubscriber sub(endpoint);
    const CTransactionRef warm = MakeTx(0);
    Settle(*zmq, sub, endpoint, [&] { zmq->TransactionAddedToMempool(warm, 0); });

    // Registered only after Settle, so that the warm-up messages come from direct calls alone.
    RegisterValidationInterface(zmq.get());
    CBlockIndex* tip = chain_events::MineAndAnnounce(harness, 1);
    // Events are delivered from a queue, so it must run empty before the interface is
    // deregistered, or the block's events might not reach it. The second wait lets anything still
    // queued finish before zmq is destroyed.
    SyncWithValidationInterfaceQueue();
    DeregisterValidationInterface(zmq.get());
    SyncWithValidationInterfaceQueue();

    const CBlock block = chain_events::StoredBlock(tip);
    for (const CTransactionRef& tx : block.vtx) {
        const ZmqMessage m = Next(sub);
        EXPECT_EQ(m.topic, "hashtx");
        EXPECT_EQ(m.body, Reversed(tx->GetHash()));
    }
    const ZmqMessage connect = Next(sub);
    EXPECT_EQ(connect.topic, "sequence");
    Bytes body = Reversed(tip->GetBlockHash());
    // A connected block's body ends with the label; no mempool number follows.
    body.push_back('C');
    EXPECT_EQ(connect.body, body);
}

} // namespace
