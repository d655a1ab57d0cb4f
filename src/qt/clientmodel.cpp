#include <qt/clientmodel.h>

#include <clientversion.h>
#include <interfaces/handler.h>
#include <qt/bantablemodel.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>

#include <QDebug>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>

namespace {

constexpr int UPDATE_PERIOD_MS = 250;
//! The least time between two deliveries of a kind of tip to the GUI thread.
constexpr int64_t TIP_DELIVERY_INTERVAL_MS = 100;

// When the last block and header notification was passed on (milliseconds),
// shared by every client model and written from whatever thread notifies.
std::atomic<int64_t> g_last_block_tip_passed_ms{0};
std::atomic<int64_t> g_last_header_tip_passed_ms{0};
std::atomic<ClientModel::MillisClock> g_throttle_clock{nullptr};

int64_t ThrottleNow()
{
    const ClientModel::MillisClock clock = g_throttle_clock.load();
    return clock ? clock() : GetTimeMillis();
}

void ShowProgress(ClientModel* model, const std::string& title, int progress)
{
    const bool posted = QMetaObject::invokeMethod(model, "showProgress", Qt::QueuedConnection,
                                                  Q_ARG(QString, QString::fromStdString(title)), Q_ARG(int, progress));
    assert(posted);
}

void NotifyNumConnectionsChanged(ClientModel* model, int count)
{
    const bool posted = QMetaObject::invokeMethod(model, "updateNumConnections", Qt::QueuedConnection, Q_ARG(int, count));
    assert(posted);
}

void NotifyNetworkActiveChanged(ClientModel* model, bool active)
{
    const bool posted = QMetaObject::invokeMethod(model, "updateNetworkActive", Qt::QueuedConnection, Q_ARG(bool, active));
    assert(posted);
}

void NotifyAlertChanged(ClientModel* model)
{
    qDebug() << "NotifyAlertChanged";
    const bool posted = QMetaObject::invokeMethod(model, "updateAlert", Qt::QueuedConnection);
    assert(posted);
}

void BannedListChanged(ClientModel* model)
{
    qDebug() << QString("%1: Requesting update for peer banlist").arg("BannedListChanged");
    const bool posted = QMetaObject::invokeMethod(model, "updateBanlist", Qt::QueuedConnection);
    assert(posted);
}

} // namespace

void BlockTipChanged(ClientModel* model, SynchronizationState sync_state, interfaces::BlockTip tip,
                     double verification_progress, bool header)
{
    if (header) {
        model->m_cached_header_height = tip.block_height;
        model->m_cached_header_time = tip.block_time;
    } else {
        LOCK(model->m_tip_hash_mutex);
        model->m_cached_tip_hash = tip.block_hash;
        model->m_cached_tip_height = tip.block_height;
    }

    const bool throttle = (sync_state != SynchronizationState::SYNC_DONE && !header) ||
                          sync_state == SynchronizationState::SYNC_REINDEX;
    std::atomic<int64_t>& last_passed = header ? g_last_header_tip_passed_ms : g_last_block_tip_passed_ms;
    int64_t now = 0;
    // A tip inside the throttle's period is held back, not lost: it waits until the period is over, and a newer
    // one replaces it meanwhile, so the last tip of a burst always reaches the GUI. The stamp of a held-back tip
    // is the end of its wait, so that the next period starts from there.
    int64_t not_before = 0;
    if (throttle) {
        now = ThrottleNow();
        const int64_t stamp = last_passed.load();
        if (now <= stamp) {
            not_before = stamp; // joins the tip that waits for that time
        } else if (now < stamp + UPDATE_PERIOD_MS) {
            not_before = stamp + UPDATE_PERIOD_MS;
            last_passed = not_before;
        }
    }

    bool post;
    {
        LOCK(model->m_pending_tip_mutex);
        std::optional<ClientModel::PendingTip>& pending = header ? model->m_pending_header_tip : model->m_pending_block_tip;
        // A tip due sooner than the one it replaces needs a delivery of its own.
        post = !pending || pending->not_before_ms > not_before;
        pending = ClientModel::PendingTip{tip.block_height, tip.block_time, verification_progress, sync_state, not_before};
    }
    if (post) {
        const bool posted = QMetaObject::invokeMethod(
            model, [model, header] { model->deliverPendingTip(header); }, Qt::QueuedConnection);
        assert(posted);
    }
    if (!not_before) last_passed = now;
}

void ClientModel::deliverPendingTip(bool header)
{
    // However fast the blocks come, the GUI's pages see at most one tip of a kind per interval: sooner, the
    // waiting tip (replaced by newer ones meanwhile) is delivered when the interval is over.
    std::optional<int64_t>& last = header ? m_last_header_delivery_ms : m_last_block_delivery_ms;
    const int64_t now = ThrottleNow();
    int64_t due = now;
    if (last && now >= *last) due = std::max(due, *last + TIP_DELIVERY_INTERVAL_MS);
    std::optional<PendingTip> tip;
    {
        LOCK(m_pending_tip_mutex);
        std::optional<PendingTip>& pending = header ? m_pending_header_tip : m_pending_block_tip;
        if (!pending) return;
        // A throttled tip waits for the end of the throttle's period (a clock that went back waits no longer).
        if (pending->not_before_ms <= now + UPDATE_PERIOD_MS) due = std::max(due, pending->not_before_ms);
        if (due <= now) std::swap(tip, pending);
    }
    if (!tip) {
        QTimer::singleShot(static_cast<int>(due - now), this, [this, header] { deliverPendingTip(header); });
        return;
    }
    last = now;
    Q_EMIT numBlocksChanged(tip->height, QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(tip->time)),
                            tip->verification_progress, header, tip->sync_state);
}

ClientModel::ClientModel(interfaces::Node& node, OptionsModel* options, QObject* parent)
    : QObject(parent), m_node(node), m_options(options)
{
    m_poll_thread = new QThread(this);

    m_peer_table = new PeerTableModel(m_node, this);
    m_ban_table = new BanTableModel(m_node, this);

    QTimer* timer = new QTimer();
    timer->setInterval(UPDATE_PERIOD_MS);
    connect(timer, &QTimer::timeout, timer, [this] { pollNode(); }, Qt::DirectConnection);
    connect(m_poll_thread, &QThread::finished, timer, &QObject::deleteLater);
    connect(m_poll_thread, &QThread::started, timer, [timer] { timer->start(); }, Qt::DirectConnection);
    timer->moveToThread(m_poll_thread);
    m_poll_thread->start();
    QTimer::singleShot(0, timer, [] { RenameCurrentThread("qt-clientmodl"); });

    subscribeToNode();
}

ClientModel::~ClientModel()
{
    unsubscribeFromNode();
    m_poll_thread->quit();
    m_poll_thread->wait();
    m_handler_header_tip.reset();
    m_handler_block_tip.reset();
    m_handler_ban_list.reset();
    m_handler_warnings.reset();
    m_handler_network_active.reset();
    m_handler_peer_count.reset();
    m_handler_show_progress.reset();
}

void ClientModel::pollNode()
{
    Q_EMIT mempoolSizeChanged(static_cast<long>(m_node.mempoolTxCount()), m_node.mempoolMemoryUsage());
    Q_EMIT bytesChanged(static_cast<qulonglong>(m_node.receivedBytesTotal()),
                        static_cast<qulonglong>(m_node.sentBytesTotal()));
}

int ClientModel::connectionCount(unsigned int flags) const
{
    if (flags != 1 && flags != 2 && flags != 3) flags = 0;
    return static_cast<int>(m_node.peerCount(flags));
}

int ClientModel::cachedHeaderHeight() const
{
    if (m_cached_header_height == -1) {
        int height;
        int64_t block_time;
        if (m_node.headerTipInfo(height, block_time)) {
            m_cached_header_height = height;
            m_cached_header_time = block_time;
        }
    }
    return m_cached_header_height;
}

int64_t ClientModel::cachedHeaderTime() const
{
    if (m_cached_header_time == -1) {
        int height;
        int64_t block_time;
        if (m_node.headerTipInfo(height, block_time)) {
            m_cached_header_height = height;
            m_cached_header_time = block_time;
        }
    }
    return m_cached_header_time;
}

int ClientModel::cachedTipHeightOf(const uint256& block_hash) const
{
    LOCK(m_tip_hash_mutex);
    return !block_hash.IsNull() && block_hash == m_cached_tip_hash ? m_cached_tip_height : -1;
}

uint256 ClientModel::cachedTipHash() const
{
    {
        LOCK(m_tip_hash_mutex);
        if (!m_cached_tip_hash.IsNull()) return m_cached_tip_hash;
    }
    // The node's chain lock is taken without holding the cache's mutex.
    const uint256 tip_hash = m_node.tipBlockHash();
    LOCK(m_tip_hash_mutex);
    if (m_cached_tip_hash.IsNull()) m_cached_tip_hash = tip_hash;
    return m_cached_tip_hash;
}

int ClientModel::blockSourceKind() const
{
    if (m_node.isReindexRunning()) return 1;
    if (m_node.isImportRunning()) return 2;
    if (connectionCount(3) > 0) return 3;
    return 0;
}

QString ClientModel::warningsText() const
{
    return QString::fromStdString(m_node.currentWarnings().translated);
}

bool ClientModel::activeProxyAddress(QString& out) const
{
    proxyType ipv4;
    proxyType ipv6;
    if (m_node.proxyFor(NET_IPV4, ipv4) && m_node.proxyFor(NET_IPV6, ipv6)) {
        out = QString::fromStdString(ipv4.proxy.AddrPortText());
        return true;
    }
    return false;
}

QString ClientModel::fullVersionText() const
{
    return GUIUtil::versionText();
}

QString ClientModel::userAgentText() const
{
    return QString::fromStdString(m_node.announcedUserAgent());
}

QString ClientModel::startupTimeText() const
{
    return QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(GetProcessStartTime())).toString();
}

QString ClientModel::dataDirectoryText() const
{
    return GUIUtil::pathToText(GetDataDirectory());
}

QString ClientModel::blocksDirectoryText() const
{
    return GUIUtil::pathToText(GetBlocksDirectory());
}

void ClientModel::setThrottleClock(MillisClock clock)
{
    g_throttle_clock = clock;
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

void ClientModel::updateNetworkActive(bool networkActive)
{
    Q_EMIT networkActiveChanged(networkActive);
}

void ClientModel::updateAlert()
{
    Q_EMIT alertsChanged(warningsText());
}

void ClientModel::updateBanlist()
{
    m_ban_table->refresh();
}

void ClientModel::subscribeToNode()
{
    m_handler_show_progress = m_node.onProgress(
        [this](const std::string& title, int progress, bool) { ShowProgress(this, title, progress); });
    m_handler_peer_count = m_node.onPeerCountChanged([this](int count) { NotifyNumConnectionsChanged(this, count); });
    m_handler_network_active =
        m_node.onP2PActiveChanged([this](bool active) { NotifyNetworkActiveChanged(this, active); });
    m_handler_warnings = m_node.onWarningsChanged([this] { NotifyAlertChanged(this); });
    m_handler_ban_list = m_node.onBanListChanged([this] { BannedListChanged(this); });
    m_handler_block_tip = m_node.handleNotifyBlockTip(
        [this](SynchronizationState state, interfaces::BlockTip tip, double progress) {
            BlockTipChanged(this, state, tip, progress, /*header=*/false);
        });
    m_handler_header_tip = m_node.handleNotifyHeaderTip(
        [this](SynchronizationState state, interfaces::BlockTip tip, double progress) {
            BlockTipChanged(this, state, tip, progress, /*header=*/true);
        });
}

void ClientModel::unsubscribeFromNode()
{
    m_handler_show_progress->disconnect();
    m_handler_peer_count->disconnect();
    m_handler_network_active->disconnect();
    m_handler_warnings->disconnect();
    m_handler_ban_list->disconnect();
    m_handler_block_tip->disconnect();
    m_handler_header_tip->disconnect();
}
