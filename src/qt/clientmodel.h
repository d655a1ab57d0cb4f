// The GUI's view of the running node: node signals turned into Qt signals on
// the GUI thread, a 250 ms mempool and traffic poll on a thread of its own,
// cached tip values, and the peer and ban table models.
#ifndef VORN_QT_CLIENTMODEL_H
#define VORN_QT_CLIENTMODEL_H

#include <interfaces/node.h>
#include <sync.h>
#include <uint256.h>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class BanTableModel;
class OptionsModel;
class PeerTableModel;

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace interfaces {
class Handler;
}

Q_DECLARE_METATYPE(SynchronizationState)

class ClientModel : public QObject
{
    Q_OBJECT

public:
    ClientModel(interfaces::Node& node, OptionsModel* options, QObject* parent = nullptr);
    ~ClientModel() override;

    interfaces::Node& nodeInterface() const { return m_node; }
    OptionsModel* settingsModel() const { return m_options; }
    PeerTableModel* peerModel() const { return m_peer_table; }
    BanTableModel* banModel() const { return m_ban_table; }

    /** Connections of a direction: 1 inbound, 2 outbound, 3 both; any other value asks for none (0). */
    int connectionCount(unsigned int flags) const;
    /** Height of the best header, -1 while the node knows none. */
    int cachedHeaderHeight() const;
    /** Time of the best header, -1 while the node knows none. */
    int64_t cachedHeaderTime() const;
    uint256 cachedTipHash() const;
    /** The height of the block when it is the cached tip (known from the tip's notification), else -1. */
    int cachedTipHeightOf(const uint256& block_hash) const;
    /** 1 reindexing, 2 importing blocks from disk, 3 connected to peers, 0 otherwise. */
    int blockSourceKind() const;
    QString warningsText() const;
    /** The IPv4 proxy's address and port, when proxies for both IPv4 and IPv6 are set. */
    bool activeProxyAddress(QString& out) const;

    QString fullVersionText() const;
    QString userAgentText() const;
    QString startupTimeText() const;
    QString dataDirectoryText() const;
    QString blocksDirectoryText() const;

    /** The milliseconds clock of the block-tip throttle and the delivery interval; nullptr puts the wall clock back. */
    using MillisClock = int64_t (*)();
    static void setThrottleClock(MillisClock clock);

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, const QDateTime& blockDate, double nVerificationProgress, bool header,
                          SynchronizationState sync_state);
    void mempoolSizeChanged(long count, size_t mempoolSizeInBytes);
    void networkActiveChanged(bool networkActive);
    void alertsChanged(const QString& warnings);
    void bytesChanged(qulonglong totalBytesIn, qulonglong totalBytesOut);
    void message(const QString& title, const QString& message, unsigned int style);
    void showProgress(const QString& title, int nProgress);

public Q_SLOTS:
    void updateNumConnections(int numConnections);
    void updateNetworkActive(bool networkActive);
    void updateAlert();
    void updateBanlist();

private:
    friend void BlockTipChanged(ClientModel* model, SynchronizationState sync_state, interfaces::BlockTip tip,
                                double verification_progress, bool header);

    void subscribeToNode();
    void unsubscribeFromNode();
    void pollNode();
    /**
     * Emits numBlocksChanged for the newest tip of the kind that waits (GUI thread); within the delivery
     * interval after the kind's last one, it tries again when the interval is over.
     */
    void deliverPendingTip(bool header);
    //! When each kind was last delivered, on the throttle's clock (GUI thread only).
    std::optional<int64_t> m_last_block_delivery_ms;
    std::optional<int64_t> m_last_header_delivery_ms;

    //! A tip that waits for the GUI thread; a newer one of its kind replaces it.
    struct PendingTip {
        int height;
        int64_t time;
        double verification_progress;
        SynchronizationState sync_state;
        //! Throttled: not delivered before this time on the throttle's clock (0: at once).
        int64_t not_before_ms;
    };
    Mutex m_pending_tip_mutex;
    std::optional<PendingTip> m_pending_block_tip GUARDED_BY(m_pending_tip_mutex);
    std::optional<PendingTip> m_pending_header_tip GUARDED_BY(m_pending_tip_mutex);

    mutable std::atomic<int> m_cached_header_height{-1};
    mutable std::atomic<int64_t> m_cached_header_time{-1};
    mutable Mutex m_tip_hash_mutex;
    mutable uint256 m_cached_tip_hash GUARDED_BY(m_tip_hash_mutex);
    //! The cached tip's height; -1 when the hash was read from the node, without it.
    int m_cached_tip_height GUARDED_BY(m_tip_hash_mutex){-1};

    interfaces::Node& m_node;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_peer_count;
    std::unique_ptr<interfaces::Handler> m_handler_network_active;
    std::unique_ptr<interfaces::Handler> m_handler_warnings;
    std::unique_ptr<interfaces::Handler> m_handler_ban_list;
    std::unique_ptr<interfaces::Handler> m_handler_block_tip;
    std::unique_ptr<interfaces::Handler> m_handler_header_tip;
    OptionsModel* m_options;
    PeerTableModel* m_peer_table{nullptr};
    BanTableModel* m_ban_table{nullptr};
    QThread* m_poll_thread{nullptr};
};

/**
 * The block-tip and header-tip handler, run on the node thread that raised the
 * notification. It updates the caches, then passes the tip on: block tips while
 * synchronising and both kinds while reindexing pass at most once per 250 ms;
 * one that comes sooner waits until 250 ms after the last passed one (a newer
 * one replaces it), so the last tip is never lost. A tip waits for the GUI
 * thread, which emits numBlocksChanged for the newest one of its kind: at most
 * one delivery per kind is queued, and at most one per kind is made each
 * 100 ms, whatever the block rate.
 */
void BlockTipChanged(ClientModel* model, SynchronizationState sync_state, interfaces::BlockTip tip,
                     double verification_progress, bool header);

#endif // VORN_QT_CLIENTMODEL_H
