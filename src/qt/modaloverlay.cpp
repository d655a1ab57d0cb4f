#include <qt/modaloverlay.h>

#include <qt/guiutil.h>

#include <chainparams.h>

#include <ui_modaloverlay.h>

#include <QDebug>
#include <QEasingCurve>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr size_t MAX_SAMPLES{5000};
/** Progress per hour compares against the newest sample at least this old. */
constexpr qint64 SAMPLE_WINDOW_MS{500 * 1000};
/** Fewer headers than this left: the header chain counts as caught up. */
constexpr int HEADER_HEIGHT_DELTA_SYNC{24};
/** A tip at least this old counts as behind, as in the status bar. */
constexpr qint64 OLD_TIP_SECONDS{90 * 60};

} // namespace

ModalOverlay::ModalOverlay(bool enableWallet, QWidget* parent) : QWidget(parent), ui(new Ui::ModalOverlay)
{
    ui->setupUi(this);
    connect(ui->closeButton, &QPushButton::clicked, this, &ModalOverlay::closeClicked);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }
    // The sync state can take more than a line beside its label.
    ui->numberOfBlocksLeft->setWordWrap(true);
    progressSamples.clear();
    setVisible(false);
    if (!enableWallet) {
        ui->infoText->setVisible(false);
        ui->infoTextStrong->setText(tr("%1 is currently syncing.  It will download headers and blocks from peers and "
                                       "validate them until reaching the tip of the block chain.")
                                        .arg("Vorn Core"));
    }
    slideAnimation.setTargetObject(this);
    slideAnimation.setPropertyName("pos");
    slideAnimation.setDuration(300);
    slideAnimation.setEasingCurve(QEasingCurve::OutQuad);
}

ModalOverlay::~ModalOverlay()
{
    delete ui;
}

bool ModalOverlay::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == parent()) {
        if (ev->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(ev)->size();
            fitMargins(size);
            resize(size);
            if (!m_layer_shown) setGeometry(0, height(), width(), height());
            if (slideAnimation.endValue().toPoint().y() > 0) slideAnimation.setEndValue(QPoint(0, height()));
        } else if (ev->type() == QEvent::ChildAdded) {
            raise();
        }
    }
    return QWidget::eventFilter(obj, ev);
}

bool ModalOverlay::event(QEvent* ev)
{
    if (ev->type() == QEvent::ParentAboutToChange) {
        if (parent()) parent()->removeEventFilter(this);
    } else if (ev->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(ev);
}

void ModalOverlay::fitMargins(const QSize& size)
{
    // The box keeps wide margins where there is room and gives them up on a
    // small window, so that its last line and the Hide button stay inside.
    constexpr int WIDE = 60;
    constexpr int NARROW = 8;
    const int side = std::clamp((size.width() - 560) / 2, NARROW, WIDE);
    QLayout* content = ui->contentWidget->layout();
    const int width = size.width() - 2 * side;
    const int need = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
    const int top = std::clamp((size.height() - need) / 2, NARROW, WIDE);
    ui->verticalLayoutMain->setContentsMargins(side, top, side, top);
}

int ModalOverlay::headersLeft() const
{
    const qint64 spacing = Params().GetConsensus().nTargetSpacing;
    return static_cast<int>(knownHeaderTime.secsTo(now()) / spacing);
}

void ModalOverlay::updateProgress(int count, const QDateTime& blockTime, double progress)
{
    showProgress(count, blockTime, progress);
    logFigures();
}

void ModalOverlay::showProgress(int count, const QDateTime& blockTime, double nodeProgress)
{
    m_tip_height = count;
    m_tip_time = blockTime;
    m_tip_progress = nodeProgress;
    // The samples hold the figure that is shown, so that the rate and the time left agree with it.
    const double progress = shownProgress();
    const qint64 now_ms = now().toMSecsSinceEpoch();
    progressSamples.emplace_front(now_ms, progress);

    if (progressSamples.size() >= 2) {
        const double remaining = 1.0 - progress;
        // The samples are newest first, so the first one older than the window is found by bisection;
        // without one the oldest sample is used.
        auto older = std::partition_point(progressSamples.begin() + 1, progressSamples.end(), [&](const auto& s) {
            return s.first >= now_ms - SAMPLE_WINDOW_MS;
        });
        if (older == progressSamples.end()) --older;
        const std::pair<qint64, double>& sample = *older;
        const double progress_delta = progressSamples[0].second - sample.second;
        const double time_delta = static_cast<double>(progressSamples[0].first - sample.first);
        const double per_hour = progress_delta / time_delta * 1000 * 3600;
        const qint64 remaining_ms = progress_delta > 0 && time_delta > 0 ? static_cast<qint64>(remaining / progress_delta * time_delta) : -1;

        // Two samples of one instant tell no rate; progress that went back (a reorg, new headers) counts as none.
        if (time_delta > 0 && std::isfinite(per_hour)) {
            ui->progressIncreasePerH->setText(QString::number(std::max(0.0, per_hour) * 100, 'f', 2) + "%");
        }
        if (remaining_ms >= 0) {
            ui->expectedTimeLeft->setText(GUIUtil::roughDurationText(remaining_ms / 1000));
        } else {
            ui->expectedTimeLeft->setText(QObject::tr("unknown"));
        }
        if (progressSamples.size() > MAX_SAMPLES) progressSamples.resize(MAX_SAMPLES);
    }

    ui->newestBlockDate->setText(blockTime.toString(Qt::TextDate));
    if (count == 0) {
        // Only the genesis block: the estimate says "all of nothing", which
        // is no progress to show.
        ui->percentageProgress->setText(tr("No blocks yet"));
        ui->progressBar->setValue(0);
    } else {
        showProgressFigure();
    }

    if (m_connections >= 0) {
        showPeerState();
        return;
    }
    if (!knownHeaderTime.isValid()) return;
    if (headersLeft() < HEADER_HEIGHT_DELTA_SYNC && knownHeaderHeight >= count) {
        ui->numberOfBlocksLeft->setText(QString::number(knownHeaderHeight - count));
    } else {
        showHeaderSyncEstimate();
        ui->expectedTimeLeft->setText(tr("Unknown..."));
    }
}

void ModalOverlay::noteBestHeader(int count, const QDateTime& headerTime)
{
    if (count <= knownHeaderHeight) return;
    knownHeaderHeight = count;
    knownHeaderTime = headerTime;
    if (m_connections >= 0) {
        showPeerState();
    } else {
        if (m_tip_height > 0) showProgressFigure();
        showHeaderSyncEstimate();
    }
    logFigures();
}

int ModalOverlay::blocksLeft() const
{
    if (m_tip_height < 0 || !knownHeaderTime.isValid()) return -1;
    return std::max(0, knownHeaderHeight - m_tip_height);
}

double ModalOverlay::shownProgress() const
{
    // The node's figure is an estimate from the transaction counts of the chain data it was built with (on a
    // test chain without them it is 1 from the first block on); while blocks are known to be missing it is
    // at most the share of the known chain that is connected, and it never reads as done.
    // The genesis block alone is no progress, whatever the estimate says (it would be the first sample).
    if (m_tip_height == 0) return 0;
    int target = knownHeaderTime.isValid() ? knownHeaderHeight : 0;
    if (m_connections > 0) target = std::max(target, m_peers_best_header);
    if (m_tip_height < 0 || target <= m_tip_height) return m_tip_progress;
    return std::min({m_tip_progress, static_cast<double>(std::max(0, m_tip_height)) / target, 0.9999});
}

void ModalOverlay::showProgressFigure()
{
    const double percent = shownProgress() * 100;
    ui->percentageProgress->setText(QString::number(percent, 'f', 2) + "%");
    ui->progressBar->setValue(static_cast<int>(percent));
}

void ModalOverlay::logFigures()
{
    // One line per change of what the overlay says, for whoever follows the GUI's log.
    const QString figures = QString("blocks left \"%1\", last block time \"%2\", progress \"%3\", "
                                    "increase per hour \"%4\", time left \"%5\"")
                                .arg(ui->numberOfBlocksLeft->text(), ui->newestBlockDate->text(),
                                     ui->percentageProgress->text(), ui->progressIncreasePerH->text(),
                                     ui->expectedTimeLeft->text());
    if (figures == m_logged_figures) return;
    m_logged_figures = figures;
    qDebug().noquote() << "Sync overlay:" << figures;
}

void ModalOverlay::setPeerState(int connections, int peersBestHeader)
{
    m_connections = std::max(0, connections);
    m_peers_best_header = peersBestHeader;
    showPeerState();
    logFigures();
}

bool ModalOverlay::headersCaughtUpWithPeers() const
{
    return m_connections > 0 && m_peers_best_header >= 0 && m_peers_best_header <= knownHeaderHeight;
}

void ModalOverlay::showPeerState()
{
    const bool was_waiting = std::exchange(m_waiting_for_blocks, false);
    const int left = blocksLeft();
    if (m_tip_height > 0) showProgressFigure();
    if (m_connections == 0) {
        ui->numberOfBlocksLeft->setText(left < 0 ? tr("Waiting for peers...")
                                                 : tr("Waiting for peers... (%1 headers known, %2 blocks left)")
                                                       .arg(knownHeaderHeight)
                                                       .arg(left));
        ui->expectedTimeLeft->setText(tr("Unknown..."));
        return;
    }
    if (m_peers_best_header < 0) {
        // Connected, but no peer has told its height yet: the age of the best header is all there is.
        if (knownHeaderTime.isValid() && (headersLeft() >= HEADER_HEIGHT_DELTA_SYNC || left < 0)) {
            showHeaderSyncEstimate();
            ui->expectedTimeLeft->setText(tr("Unknown..."));
        } else if (left >= 0) {
            ui->numberOfBlocksLeft->setText(QString::number(left));
        }
        return;
    }
    if (m_peers_best_header > knownHeaderHeight) {
        // Rounded down, so that it reads 100% only once every header is in.
        const double percent = std::floor(1000.0 * knownHeaderHeight / m_peers_best_header) / 10;
        ui->numberOfBlocksLeft->setText(tr("Unknown. Syncing Headers (%1, %2%)...")
                                            .arg(knownHeaderHeight)
                                            .arg(QString::number(percent, 'f', 1)));
        ui->expectedTimeLeft->setText(tr("Unknown..."));
        return;
    }
    if (left < 0) return;
    if (left > 0) {
        ui->numberOfBlocksLeft->setText(QString::number(left));
        if (was_waiting) ui->expectedTimeLeft->setText(tr("calculating..."));
        return;
    }
    const qint64 age = m_tip_time.isValid() ? m_tip_time.secsTo(now()) : 0;
    if (age < OLD_TIP_SECONDS) {
        ui->numberOfBlocksLeft->setText(QString::number(0));
        return;
    }
    // Every block the peers have is connected; the chain itself is old.
    ui->numberOfBlocksLeft->setText(
        tr("0: up to date with the peers, whose chain is %1 old").arg(GUIUtil::roughDurationText(age)));
    ui->percentageProgress->setText(QString::number(100.0, 'f', 2) + "%");
    ui->progressBar->setValue(100);
    // The node's estimate may still creep up; there is nothing left to gain.
    ui->progressIncreasePerH->setText(QString::number(0.0, 'f', 2) + "%");
    ui->expectedTimeLeft->setText(tr("Waiting for new blocks"));
    m_waiting_for_blocks = true;
}

void ModalOverlay::showHeaderSyncEstimate()
{
    const int left = headersLeft();
    const double percent = 100.0 / (knownHeaderHeight + left) * knownHeaderHeight;
    ui->numberOfBlocksLeft->setText(tr("Unknown. Syncing Headers (%1, %2%)...")
                                        .arg(knownHeaderHeight)
                                        .arg(QString::number(percent, 'f', 1)));
}

void ModalOverlay::toggleVisibility()
{
    slideLayer(m_layer_shown, true);
    if (!m_layer_shown) closedByUser = true;
}

void ModalOverlay::closeClicked()
{
    slideLayer(true);
    closedByUser = true;
}

void ModalOverlay::slideLayer(bool hide, bool userRequested)
{
    if ((m_layer_shown && !hide) || (!m_layer_shown && hide) || (!hide && closedByUser && !userRequested)) return;
    Q_EMIT triggered(hide);
    if (!hide && !isVisible()) setVisible(true);
    slideAnimation.setStartValue(QPoint(0, hide ? 0 : height()));
    slideAnimation.setEndValue(QPoint(0, hide ? height() : 0));
    slideAnimation.start(QAbstractAnimation::KeepWhenStopped);
    m_layer_shown = !hide;
}
