// The darkened layer that slides over the main window while the node catches
// up: blocks left, newest block time, progress, progress per hour and the
// estimated time left from a history of progress samples.
#ifndef VORN_QT_MODALOVERLAY_H
#define VORN_QT_MODALOVERLAY_H

#include <QDateTime>
#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <utility>

namespace Ui {
class ModalOverlay;
}

class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit ModalOverlay(bool enableWallet, QWidget* parent);
    ~ModalOverlay() override;

    void updateProgress(int count, const QDateTime& blockTime, double progress);
    void noteBestHeader(int count, const QDateTime& headerTime);
    void slideLayer(bool hide, bool userRequested = false);
    /** What the peers tell: how many are connected and the highest header height any of
     *  them is known to have (-1 when none is known yet). Until this is first called the
     *  header estimate comes from the age of the best header alone. */
    void setPeerState(int connections, int peersBestHeader);
    /** Peers are connected and none of them is known to have a header above the best one. */
    bool headersCaughtUpWithPeers() const;
    bool layerShown() const { return m_layer_shown; }
    /** The number of progress samples kept. */
    size_t sampleCount() const { return progressSamples.size(); }

Q_SIGNALS:
    void triggered(bool hidden);

public Q_SLOTS:
    void toggleVisibility();
    void closeClicked();

protected:
    bool event(QEvent* ev) override;
    /** The time of a new sample and of the header estimate. */
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void showHeaderSyncEstimate();
    /** The figures from the peer state, once it is known. */
    void showPeerState();
    /** Blocks between the tip and the best header, -1 before both are known. */
    int blocksLeft() const;
    void showProgress(int count, const QDateTime& blockTime, double nodeProgress);
    /** The progress to show: the node's estimate, below 100% and at most the connected share of the chain
     *  while blocks are known to be missing. */
    double shownProgress() const;
    /** The progress label and bar. */
    void showProgressFigure();
    /** Logs the figures (debug category qt) when they changed since the last time. */
    void logFigures();
    int headersLeft() const;
    /** Narrows the margins around the box to what the overlay of that size has room for. */
    void fitMargins(const QSize& size);

    Ui::ModalOverlay* ui;
    int knownHeaderHeight{0};
    QDateTime knownHeaderTime;
    /** (milliseconds since the epoch, verification progress), newest first. */
    std::deque<std::pair<qint64, double>> progressSamples;
    int m_tip_height{-1};
    QDateTime m_tip_time;
    double m_tip_progress{0};
    /** -1 until the main window reports the peers. */
    int m_connections{-1};
    int m_peers_best_header{-1};
    bool m_layer_shown{false};
    bool closedByUser{false};
    /** The time left says that the peers have no more blocks. */
    bool m_waiting_for_blocks{false};
    QString m_logged_figures;
    QPropertyAnimation slideAnimation;
};

#endif // VORN_QT_MODALOVERLAY_H
