// The client model over the in-process regtest node: the tip caches, the
// block-tip throttle, the poll thread, notifications reaching the GUI
// thread, a node whose chain lock is busy, and the connection questions.
#include <interfaces/node.h>
#include <node/chain_lock.h>
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/peertablemodel.h>
#include <qt/test/peers.h>
#include <qt/test/util.h>
#include <sync.h>
#include <test/util/forwarding_node.h>
#include <util/system.h>
#include <util/threadnames.h>

#include <QDateTime>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using qt_test::RegtestNode;

// The throttle's clock: a test sets the time; every case starts far beyond the last.
std::atomic<int64_t> g_fake_ms{0};
int64_t FakeMillis()
{
    return g_fake_ms.load();
}

class FakeThrottleClock
{
public:
    FakeThrottleClock()
    {
        static int64_t base = int64_t{1} << 50;
        base += 1'000'000'000;
        m_base = base;
        g_fake_ms = m_base;
        ClientModel::setThrottleClock(&FakeMillis);
    }
    ~FakeThrottleClock() { ClientModel::setThrottleClock(nullptr); }
    /** Milliseconds after the case's start. */
    void Set(int64_t offset_ms) { g_fake_ms = m_base + offset_ms; }

private:
    int64_t m_base;
};

uint256 Hash(uint8_t byte)
{
    uint256 hash;
    *hash.begin() = byte;
    return hash;
}

/** Counts numBlocksChanged deliveries by kind. */
struct TipSignals {
    explicit TipSignals(ClientModel& model)
    {
        QObject::connect(&model, &ClientModel::numBlocksChanged, &receiver,
                         [this](int height, const QDateTime&, double, bool header, SynchronizationState) {
                             (header ? headers : blocks).push_back(height);
                         });
    }
    // Ends the connection with the counter.
    QObject receiver;
    std::vector<int> blocks;
    std::vector<int> headers;
};

void Deliver(ClientModel& model)
{
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
}

TEST(QtClientModel, HeaderCacheAsksTheNodeUntilAHeaderIsKnown)
{
    ForwardingNode node(RegtestNode::Get().node());
    bool header_known = false;
    node.header_tip_info = [&](int& height, int64_t& time) {
        if (!header_known) return false;
        height = 7;
        time = 1700;
        return true;
    };
    ClientModel model(node, nullptr);

    EXPECT_EQ(model.cachedHeaderHeight(), -1);
    EXPECT_EQ(model.cachedHeaderTime(), -1);
    EXPECT_EQ(node.header_tip_info_calls, 2);
    EXPECT_EQ(model.cachedHeaderHeight(), -1);
    EXPECT_EQ(node.header_tip_info_calls, 3);

    header_known = true;
    EXPECT_EQ(model.cachedHeaderHeight(), 7);
    EXPECT_EQ(model.cachedHeaderTime(), 1700);
    const int asked = node.header_tip_info_calls;

    // A header notification replaces the cache; the node is never asked again.
    BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{9, 1900, Hash(9)}, 0, /*header=*/true);
    EXPECT_EQ(model.cachedHeaderHeight(), 9);
    EXPECT_EQ(model.cachedHeaderTime(), 1900);
    EXPECT_EQ(node.header_tip_info_calls, asked);
}

TEST(QtClientModel, TipCachesFollowMinedBlocks)
{
    RegtestNode& regtest = RegtestNode::Get();
    ForwardingNode node(regtest.node());
    ClientModel model(node, nullptr);
    TipSignals tips(model);

    // The regtest node knows the genesis header at least: the cache fills from the node.
    EXPECT_EQ(model.cachedHeaderHeight(), regtest.Height());
    EXPECT_EQ(model.cachedTipHash(), regtest.node().tipBlockHash());
    EXPECT_EQ(node.tip_block_hash_calls, 1);

    regtest.Mine(3);
    const int height = regtest.Height();
    ASSERT_TRUE(qt_test::WaitFor([&] { return !tips.headers.empty() && tips.headers.back() == height; }));
    EXPECT_EQ(model.cachedHeaderHeight(), height);
    EXPECT_EQ(model.cachedTipHash(), regtest.node().tipBlockHash());
    // The notifications filled the caches: the node was not asked again.
    EXPECT_EQ(node.tip_block_hash_calls, 1);
    int header_height = 0;
    int64_t header_time = 0;
    ASSERT_TRUE(regtest.node().headerTipInfo(header_height, header_time));
    EXPECT_EQ(model.cachedHeaderTime(), header_time);
}

TEST(QtClientModel, TipHashNotificationDuringTheNodesAnswerWins)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel* model_ptr = nullptr;
    node.tip_block_hash = [&] {
        // A block arrives while the node answers with the tip it saw before.
        BlockTipChanged(model_ptr, SynchronizationState::SYNC_DONE, interfaces::BlockTip{5, 0, Hash(0xbb)}, 1, false);
        return Hash(0xaa);
    };
    ClientModel model(node, nullptr);
    model_ptr = &model;
    EXPECT_EQ(model.cachedTipHash(), Hash(0xbb));
    EXPECT_EQ(model.cachedTipHash(), Hash(0xbb));
    EXPECT_EQ(node.tip_block_hash_calls, 1);
}

TEST(QtClientModel, ThrottleByStateAndKind)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel model(node, nullptr);

    struct Row {
        SynchronizationState state;
        bool header;
        bool throttled;
    };
    const std::vector<Row> rows{
        {SynchronizationState::SYNC_REINDEX, false, true},
        {SynchronizationState::SYNC_REINDEX, true, true},
        {SynchronizationState::SYNC_INITIAL_DOWNLOAD, false, true},
        {SynchronizationState::SYNC_INITIAL_DOWNLOAD, true, false},
        {SynchronizationState::SYNC_DONE, false, false},
        {SynchronizationState::SYNC_DONE, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(r.state) << (r.header ? " header" : " block"));
        FakeThrottleClock clock;
        TipSignals tips(model);
        std::vector<int>& passed = r.header ? tips.headers : tips.blocks;
        const auto notify = [&](int64_t at_ms, int height) {
            clock.Set(at_ms);
            BlockTipChanged(&model, r.state, interfaces::BlockTip{height, 1000 + height, Hash(height)}, 0.5, r.header);
            Deliver(model);
        };

        notify(0, 1);   // the stamp is old: passes
        notify(120, 2); // 120 ms later: waits for the end of the period
        notify(249, 3); // replaces it
        notify(250, 4); // 250 ms after the stamp: the newest of the period
        if (r.throttled) {
            EXPECT_TRUE(qt_test::WaitFor([&] { return passed.size() == 2; }));
            EXPECT_EQ(passed, (std::vector<int>{1, 4}));
        } else {
            // 4 passed too, but comes within the delivery interval after 3: it waits.
            EXPECT_EQ(passed, (std::vector<int>{1, 2, 3}));
        }

        // A held-back notification updates the caches at once, and is the last one: it reaches the GUI when
        // the period that started with the last delivery is over.
        notify(300, 5);
        if (r.throttled) {
            EXPECT_EQ(passed.back(), 4);
            clock.Set(500);
            EXPECT_TRUE(qt_test::WaitFor([&] { return passed.size() == 3; }));
            EXPECT_EQ(passed, (std::vector<int>{1, 4, 5}));
        } else {
            // The waiting tip is the newest one, delivered once the interval is over.
            EXPECT_EQ(passed, (std::vector<int>{1, 2, 3}));
            clock.Set(350);
            EXPECT_TRUE(qt_test::WaitFor([&] { return passed.size() == 4; }));
            EXPECT_EQ(passed, (std::vector<int>{1, 2, 3, 5}));
        }
        if (r.header) {
            EXPECT_EQ(model.cachedHeaderHeight(), 5);
            EXPECT_EQ(model.cachedHeaderTime(), 1005);
        } else {
            EXPECT_EQ(model.cachedTipHash(), Hash(5));
        }
    }
}

TEST(QtClientModel, ThrottleKindsKeepTheirOwnStamps)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel model(node, nullptr);
    FakeThrottleClock clock;
    TipSignals tips(model);
    const auto notify = [&](int64_t at_ms, SynchronizationState state, bool header, int height) {
        clock.Set(at_ms);
        BlockTipChanged(&model, state, interfaces::BlockTip{height, 0, Hash(height)}, 0, header);
        Deliver(model);
    };
    // While reindexing, a passed block does not hold back the next header, nor the other way round.
    notify(0, SynchronizationState::SYNC_REINDEX, false, 1);
    notify(10, SynchronizationState::SYNC_REINDEX, true, 2);
    notify(20, SynchronizationState::SYNC_REINDEX, false, 3);
    notify(30, SynchronizationState::SYNC_REINDEX, true, 4);
    EXPECT_EQ(tips.blocks, (std::vector<int>{1}));
    EXPECT_EQ(tips.headers, (std::vector<int>{2}));

    // A synchronised notification resets its kind's stamp: back in initial download, the next one passes at once.
    // (Each a delivery interval after the last.)
    notify(1000, SynchronizationState::SYNC_INITIAL_DOWNLOAD, false, 5);
    notify(1100, SynchronizationState::SYNC_DONE, false, 6);
    notify(1200, SynchronizationState::SYNC_INITIAL_DOWNLOAD, false, 7);
    notify(1300, SynchronizationState::SYNC_INITIAL_DOWNLOAD, false, 8);
    EXPECT_EQ(tips.blocks, (std::vector<int>{1, 5, 6, 7}));
}

// Blocks faster than the GUI thread takes them: one delivery per kind waits, and it carries the newest tip, so
// the GUI's work follows its own pace, not the block rate, and no tip is lost; and a kind is delivered at most
// once per 100 ms, the newest tip of the interval at its end.
TEST(QtClientModel, TipsWaitingForTheGuiCoalesceNewestFirst)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel model(node, nullptr);
    FakeThrottleClock clock;
    TipSignals tips(model);
    for (int height = 1; height <= 500; ++height) {
        BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{height, 1000 + height, Hash(height)},
                        1.0, /*header=*/false);
        BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{height, 1000 + height, Hash(height)},
                        1.0, /*header=*/true);
    }
    Deliver(model);
    EXPECT_EQ(tips.blocks, (std::vector<int>{500}));
    EXPECT_EQ(tips.headers, (std::vector<int>{500}));
    // The next ones within 100 ms wait; the newest of them is delivered when the interval is over.
    for (int height = 501; height <= 600; ++height) {
        clock.Set(height - 501);
        BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{height, 1000 + height, Hash(1)},
                        1.0, false);
        Deliver(model);
    }
    EXPECT_EQ(tips.blocks, (std::vector<int>{500}));
    clock.Set(100);
    EXPECT_TRUE(qt_test::WaitFor([&] { return tips.blocks.size() == 2; }));
    EXPECT_EQ(tips.blocks, (std::vector<int>{500, 600}));
    EXPECT_EQ(tips.headers, (std::vector<int>{500}));
    // After a quiet interval the next one is delivered at once.
    clock.Set(300);
    BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{601, 1601, Hash(1)}, 1.0, false);
    Deliver(model);
    EXPECT_EQ(tips.blocks, (std::vector<int>{500, 600, 601}));
}

TEST(QtClientModel, NumBlocksChangedCarriesTheTip)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel model(node, nullptr);
    std::optional<std::tuple<int, QDateTime, double, bool, SynchronizationState>> got;
    QObject::connect(&model, &ClientModel::numBlocksChanged,
                     [&](int height, const QDateTime& date, double progress, bool header, SynchronizationState state) {
                         got.emplace(height, date, progress, header, state);
                     });
    // The time travels as the low 32 bits, unsigned.
    const int64_t time = (int64_t{1} << 32) + 1'600'000'000;
    BlockTipChanged(&model, SynchronizationState::SYNC_DONE, interfaces::BlockTip{42, time, Hash(42)}, 0.75, false);
    Deliver(model);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<0>(*got), 42);
    EXPECT_EQ(std::get<1>(*got).toSecsSinceEpoch(), 1'600'000'000);
    EXPECT_EQ(std::get<2>(*got), 0.75);
    EXPECT_FALSE(std::get<3>(*got));
    EXPECT_EQ(std::get<4>(*got), SynchronizationState::SYNC_DONE);
}

std::string OsThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

TEST(QtClientModel, PollRunsOnItsOwnThread)
{
    RegtestNode& regtest = RegtestNode::Get();
    ClientModel model(regtest.node(), nullptr);
    std::mutex mutex;
    std::vector<std::string> mempool_threads;
    std::vector<std::string> bytes_threads;
    std::vector<bool> on_gui_thread;
    QThread* const gui = QThread::currentThread();
    QObject::connect(
        &model, &ClientModel::mempoolSizeChanged, &model,
        [&](long, size_t) {
            std::lock_guard<std::mutex> lock(mutex);
            mempool_threads.push_back(GetThreadLogName() + " " + OsThreadName());
            on_gui_thread.push_back(QThread::currentThread() == gui);
        },
        Qt::DirectConnection);
    QObject::connect(
        &model, &ClientModel::bytesChanged, &model,
        [&](qulonglong, qulonglong) {
            std::lock_guard<std::mutex> lock(mutex);
            bytes_threads.push_back(GetThreadLogName() + " " + OsThreadName());
        },
        Qt::DirectConnection);
    ASSERT_TRUE(qt_test::WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return mempool_threads.size() >= 3 && bytes_threads.size() >= 3;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    // The first step may run before the thread's rename: the later ones carry the name.
    EXPECT_EQ(mempool_threads.back(), "qt-clientmodl b-qt-clientmodl");
    EXPECT_EQ(bytes_threads.back(), "qt-clientmodl b-qt-clientmodl");
    for (const bool gui_thread : on_gui_thread) EXPECT_FALSE(gui_thread);
}

TEST(QtClientModel, NodeNotificationsArriveOnTheGuiThread)
{
    RegtestNode& regtest = RegtestNode::Get();
    interfaces::Node& node = regtest.node();
    ClientModel model(node, nullptr);
    QThread* const gui = QThread::currentThread();
    std::vector<std::string> arrived;
    bool all_on_gui = true;
    const auto note = [&](const std::string& what) {
        all_on_gui = all_on_gui && QThread::currentThread() == gui;
        arrived.push_back(what);
    };
    QObject::connect(&model, &ClientModel::numBlocksChanged, [&] { note("blocks"); });
    QObject::connect(&model, &ClientModel::networkActiveChanged, [&](bool) { note("network"); });
    QObject::connect(model.banModel(), &QAbstractItemModel::layoutChanged, [&] { note("bans"); });

    // Raised on a thread of the node's, as its own threads raise them.
    std::thread node_thread([&] {
        RenameCurrentThread("test-notify");
        regtest.Mine(1);
        node.setP2PActive(false);
        node.setP2PActive(true);
        UniValue ban(UniValue::VARR);
        ban.push_back("10.20.0.0/16");
        ban.push_back("add");
        regtest.Rpc("setban", ban);
        UniValue unban(UniValue::VARR);
        unban.push_back("10.20.0.0/16");
        unban.push_back("remove");
        regtest.Rpc("setban", unban);
    });
    node_thread.join();
    const auto count = [&](const std::string& what) { return std::count(arrived.begin(), arrived.end(), what); };
    // The block's header notification is never throttled; its block notification may be.
    ASSERT_TRUE(qt_test::WaitFor([&] {
        return count("blocks") >= 1 && count("network") == 2 && count("bans") >= 2 && !model.banModel()->hasEntries();
    }));
    EXPECT_TRUE(all_on_gui);
}

TEST(QtClientModel, BusyChainLockLeavesTheGuiResponsive)
{
    RegtestNode& regtest = RegtestNode::Get();
    qt_test::VorndPeers peers(regtest);
    ASSERT_TRUE(peers.WaitConnected());
    ClientModel model(regtest.node(), nullptr);
    // Fill both tip caches while the lock is free.
    const int height = model.cachedHeaderHeight();
    const uint256 tip = model.cachedTipHash();
    ASSERT_GE(height, 0);

    std::mutex mutex;
    std::condition_variable cv;
    bool locked = false;
    bool release = false;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        LOCK(g_chain_mutex);
        std::unique_lock<std::mutex> lock(mutex);
        locked = true;
        cv.notify_all();
        // A GUI that waits for the lock fails the checks below instead of hanging.
        cv.wait_for(lock, std::chrono::seconds{30}, [&] { return release; });
        released = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return locked; });
    }

    int polls = 0;
    QObject::connect(&model, &ClientModel::bytesChanged, [&] { ++polls; });
    EXPECT_TRUE(qt_test::WaitFor([&] { return polls >= 2; }, std::chrono::seconds{10}));
    EXPECT_EQ(model.cachedHeaderHeight(), height);
    EXPECT_EQ(model.cachedTipHash(), tip);
    model.peerModel()->refresh();
    ASSERT_EQ(model.peerModel()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) EXPECT_FALSE(model.peerModel()->rowRecord(row)->fNodeStateStatsAvailable);
    EXPECT_FALSE(released);

    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    holder.join();
    // The node's own threads take the lock too: a refresh while one holds it reads no statistics either.
    EXPECT_TRUE(qt_test::WaitFor([&] {
        model.peerModel()->refresh();
        int available = 0;
        for (int row = 0; row < model.peerModel()->rowCount(); ++row) {
            available += model.peerModel()->rowRecord(row)->fNodeStateStatsAvailable;
        }
        return available == 4;
    }));
}

TEST(QtClientModel, ConnectionsByDirectionAndBlockSource)
{
    RegtestNode& regtest = RegtestNode::Get();
    ForwardingNode node(regtest.node());
    ClientModel model(node, nullptr);
    ASSERT_EQ(model.connectionCount(3), 0);
    EXPECT_EQ(model.blockSourceKind(), 0);

    qt_test::VorndPeers peers(regtest);
    ASSERT_TRUE(peers.WaitConnected());
    int inbound = 0;
    int outbound = 0;
    for (const auto& row : peers.List()) (std::get<0>(row).fInbound ? inbound : outbound)++;
    ASSERT_EQ(inbound, 3);
    ASSERT_EQ(outbound, 1);

    struct Row {
        unsigned int flags;
        int count;
    };
    for (const Row& r : std::vector<Row>{{1, 3}, {2, 1}, {3, 4}, {0, 0}, {5, 0}, {4, 0}}) {
        EXPECT_EQ(model.connectionCount(r.flags), r.count) << r.flags;
    }
    // Values other than 1, 2 and 3 reach the node as 0.
    std::vector<unsigned int> asked;
    node.peer_count = [&](unsigned int flags) {
        asked.push_back(flags);
        return size_t{0};
    };
    model.connectionCount(5);
    model.connectionCount(7);
    model.connectionCount(2);
    EXPECT_EQ(asked, (std::vector<unsigned int>{0, 0, 2}));
    node.peer_count = nullptr;

    EXPECT_EQ(model.blockSourceKind(), 3);
    bool importing = true;
    bool reindexing = true;
    node.import_running = [&] { return importing; };
    node.reindex_running = [&] { return reindexing; };
    // A reindex counts before an import, both before the peers.
    EXPECT_EQ(model.blockSourceKind(), 1);
    reindexing = false;
    EXPECT_EQ(model.blockSourceKind(), 2);
    importing = false;
    EXPECT_EQ(model.blockSourceKind(), 3);

    // The user agent the node announces is the one its peers of the same build announce.
    EXPECT_EQ(model.userAgentText().toStdString(), peers.VorndUserAgent());
}

TEST(QtClientModel, ProxyOnlyWhenBothNetworksHaveOne)
{
    ForwardingNode node(RegtestNode::Get().node());
    ClientModel model(node, nullptr);
    struct Row {
        bool ipv4;
        bool ipv6;
        bool result;
    };
    for (const Row& r : std::vector<Row>{{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}}) {
        std::vector<Network> asked;
        node.proxy_for = [&](Network net, proxyType& proxy) {
            asked.push_back(net);
            const bool set = net == NET_IPV4 ? r.ipv4 : r.ipv6;
            if (set) proxy = proxyType(net == NET_IPV4 ? ParseNumericService("127.0.0.1:9050", 0) : ParseNumericService("[::1]:9051", 0));
            return set;
        };
        QString out = "unchanged";
        EXPECT_EQ(model.activeProxyAddress(out), r.result);
        EXPECT_EQ(out, r.result ? QString("127.0.0.1:9050") : QString("unchanged"));
        // IPv6 is asked only when IPv4 has a proxy.
        EXPECT_EQ(asked.size(), r.ipv4 ? 2U : 1U);
    }
}

TEST(QtClientModel, DirectoryAndVersionTexts)
{
    RegtestNode& regtest = RegtestNode::Get();
    ClientModel model(regtest.node(), nullptr);
    const fs::path datadir = regtest.dataDir() / "regtest";
    EXPECT_EQ(fs::path(fs::PathFromString(model.dataDirectoryText().toStdString())), datadir);
    EXPECT_EQ(fs::path(fs::PathFromString(model.blocksDirectoryText().toStdString())), datadir / "blocks");
    EXPECT_FALSE(model.fullVersionText().isEmpty());
    // The node window shows both texts side by side: they name one version.
    const QRegularExpressionMatch shown =
        QRegularExpression("^v(\\d+\\.\\d+\\.\\d+)\\.(\\d+)(-g[0-9a-f]+)?$").match(model.fullVersionText());
    ASSERT_TRUE(shown.hasMatch()) << model.fullVersionText().toStdString();
    const QString build = shown.captured(2) == "0" ? QString() : "." + shown.captured(2);
    EXPECT_EQ(model.userAgentText(), "/VornCore:" + shown.captured(1) + build + "/");
    EXPECT_EQ(QDateTime::fromString(model.startupTimeText()).toSecsSinceEpoch(), GetProcessStartTime());
    EXPECT_EQ(model.settingsModel(), nullptr);
    EXPECT_EQ(&model.nodeInterface(), &regtest.node());
}

} // namespace
