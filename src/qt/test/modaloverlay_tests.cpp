// The synchronisation overlay: its estimates from the progress samples and
// the known header, its bound on the samples, and when it slides in and out.
#include <qt/guiutil.h>
#include <qt/modaloverlay.h>
#include <qt/test/util.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const QDateTime START = QDateTime::fromSecsSinceEpoch(1'800'000'000);

/** An overlay whose clock the test moves. */
class ClockedOverlay : public ModalOverlay
{
public:
    using ModalOverlay::ModalOverlay;
    QDateTime clock{START};

protected:
    QDateTime now() const override { return clock; }
};

class QtOverlay : public ::testing::Test
{
protected:
    QtOverlay()
    {
        parent.resize(800, 500);
        overlay = new ClockedOverlay(/*enableWallet=*/true, &parent);
    }

    QString Text(const char* name) const { return overlay->findChild<QLabel*>(name)->text(); }
    /** An update at the given offset from the start. */
    void Update(qint64 ms, double progress, int count = 1)
    {
        overlay->clock = START.addMSecs(ms);
        overlay->updateProgress(count, START, progress);
    }

    QWidget parent;
    ClockedOverlay* overlay;
};

TEST_F(QtOverlay, EstimatesFromTwoSamples)
{
    struct Case {
        const char* name;
        qint64 gap_ms;
        double first;
        double second;
        QString per_hour;
        QString time_left;
    };
    const std::vector<Case> cases{
        {"one second, 0.10 to 0.11", 1000, 0.10, 0.11, "3600.00%", GUIUtil::roughDurationText(89)},
        // A rate that is not positive reads as none; two samples of one instant tell no rate.
        {"no progress", 1000, 0.5, 0.5, "0.00%", "unknown"},
        {"progress going back", 60'000, 0.5, 0.4, "0.00%", "unknown"},
        {"two samples of one instant", 0, 0.1, 0.2, "calculating...", "unknown"},
        {"an hour for half of it", 3'600'000, 0.0, 0.5, "50.00%", GUIUtil::roughDurationText(3600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        ClockedOverlay fresh(true, &host);
        fresh.clock = START;
        fresh.updateProgress(10, START, c.first);
        // A single sample leaves the estimates alone.
        EXPECT_EQ(fresh.findChild<QLabel*>("progressIncreasePerH")->text(), QString("calculating..."));
        EXPECT_EQ(fresh.findChild<QLabel*>("expectedTimeLeft")->text(), QString("calculating..."));
        fresh.clock = START.addMSecs(c.gap_ms);
        fresh.updateProgress(11, START.addSecs(120), c.second);
        EXPECT_EQ(fresh.findChild<QLabel*>("progressIncreasePerH")->text(), c.per_hour);
        EXPECT_EQ(fresh.findChild<QLabel*>("expectedTimeLeft")->text(), c.time_left);
        EXPECT_EQ(fresh.findChild<QLabel*>("percentageProgress")->text(),
                  QString::number(c.second * 100, 'f', 2) + "%");
        EXPECT_EQ(fresh.findChild<QProgressBar*>("progressBar")->value(), static_cast<int>(c.second * 100));
        EXPECT_EQ(fresh.findChild<QLabel*>("newestBlockDate")->text(), START.addSecs(120).toString(Qt::TextDate));
    }
}

TEST_F(QtOverlay, ComparesWithTheNewestSampleOlderThan500Seconds)
{
    // One sample a minute for 20 minutes, progress growing with the square of the minute.
    for (int minute = 0; minute <= 20; ++minute) Update(minute * 60'000, minute * minute * 0.001);
    // Against minute 11 (540 s back): (0.400 - 0.121) / 540 s * 3600 s = 1.86; the oldest would give 1.20.
    EXPECT_EQ(Text("progressIncreasePerH"), QString("186.00%"));
    EXPECT_EQ(Text("expectedTimeLeft"), GUIUtil::roughDurationText(static_cast<int64_t>(0.6 / 0.279 * 540)));
}

// The node's estimate reads done from the first block (a chain without transaction data): the progress, its
// rate and the time left come from the blocks connected out of the known headers, and they agree.
TEST_F(QtOverlay, FiguresFollowTheBlocksWhenTheEstimateSaysDone)
{
    const QDateTime old = START.addDays(-20);
    const auto tip = [&](qint64 ms, int height) {
        overlay->clock = START.addMSecs(ms);
        overlay->updateProgress(height, old, 1.0);
    };
    // The genesis block alone, then the peer and its headers.
    tip(0, 0);
    overlay->setPeerState(1, 12000);
    overlay->noteBestHeader(12000, old);
    // A twelfth of the chain per second from the genesis block on: 1/12 * 3600 per hour.
    tip(1000, 1000);
    EXPECT_EQ(Text("percentageProgress"), QString("8.33%"));
    EXPECT_EQ(Text("numberOfBlocksLeft"), QString("11000"));
    EXPECT_EQ(Text("progressIncreasePerH"), QString("30000.00%"));
    // Ten seconds for the remaining ten twelfths.
    tip(2000, 2000);
    EXPECT_EQ(Text("percentageProgress"), QString("16.67%"));
    EXPECT_EQ(Text("progressIncreasePerH"), QString("30000.00%"));
    EXPECT_EQ(Text("expectedTimeLeft"), GUIUtil::roughDurationText(10));
    // The last block: done.
    tip(3000, 12000);
    EXPECT_EQ(Text("numberOfBlocksLeft"),
              "0: up to date with the peers, whose chain is " + GUIUtil::roughDurationText(20 * 86400 + 3) + " old");
    EXPECT_EQ(Text("percentageProgress"), QString("100.00%"));
    EXPECT_EQ(overlay->findChild<QProgressBar*>("progressBar")->value(), 100);
    EXPECT_EQ(Text("progressIncreasePerH"), QString("0.00%"));
    EXPECT_EQ(Text("expectedTimeLeft"), QString("Waiting for new blocks"));
    // A new header: one block left again, and nothing says the peers have none.
    overlay->noteBestHeader(12001, START);
    EXPECT_EQ(Text("numberOfBlocksLeft"), QString("1"));
    EXPECT_EQ(Text("percentageProgress"), QString("99.99%"));
    EXPECT_EQ(Text("expectedTimeLeft"), QString("calculating..."));
}

TEST_F(QtOverlay, KeepsTheNewest5000Samples)
{
    // All within the 500-second window, so each update compares with the oldest sample kept.
    Update(0, 0.0);
    for (int i = 1; i <= 5000; ++i) Update(i * 10, 0.1);
    EXPECT_EQ(overlay->sampleCount(), 5000u);
    EXPECT_EQ(Text("progressIncreasePerH"), QString::number(0.1 / 50'000 * 3'600'000 * 100, 'f', 2) + "%");
    // The first sample is gone: the next update compares with the second one (0.1), not with 0.0.
    Update(5001 * 10, 0.1001);
    EXPECT_EQ(overlay->sampleCount(), 5000u);
    EXPECT_EQ(Text("progressIncreasePerH"), QString("0.72%"));
}

TEST_F(QtOverlay, HeaderEstimateAndBlocksLeft)
{
    struct Case {
        const char* name;
        int header;
        qint64 header_age_s;
        int tip;
        QString blocks_left;
        bool time_unknown;
    };
    const std::vector<Case> cases{
        {"headers 2 hours behind", 1000, 7200, 990, "Unknown. Syncing Headers (1000, 94.3%)...", true},
        {"headers 10 minutes behind", 1000, 600, 990, "10", false},
        {"tip above the header", 1000, 600, 1005, "Unknown. Syncing Headers (1000, 99.5%)...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        ClockedOverlay fresh(true, &host);
        fresh.clock = START;
        fresh.noteBestHeader(c.header, START.addSecs(-c.header_age_s));
        fresh.updateProgress(c.tip, START, 0.5);
        fresh.clock = START.addSecs(1);
        fresh.updateProgress(c.tip, START, 0.6);
        EXPECT_EQ(fresh.findChild<QLabel*>("numberOfBlocksLeft")->text(), c.blocks_left);
        EXPECT_EQ(fresh.findChild<QLabel*>("expectedTimeLeft")->text() == QString("Unknown..."), c.time_unknown);
    }
}

/** The figures shown once the peers are known, and that they agree with each other. */
TEST_F(QtOverlay, SaysWhatIsHappeningFromThePeers)
{
    constexpr qint64 DAY = 86400;
    struct Case {
        const char* name;
        int connections;
        int peers_best; // -1: no peer has told its height
        int header;
        qint64 header_age_s;
        int tip;
        qint64 tip_age_s;
        double progress; // the node's estimate
        QString blocks_left;
        QString percent;
        QString time_left; // empty: not checked
        bool done;         // nothing left to fetch
    };
    const QString old_chain = GUIUtil::roughDurationText(14 * DAY);
    const std::vector<Case> cases{
        {"no peers", 0, -1, 1000, 14 * DAY, 990, 14 * DAY, 1.0,
         "Waiting for peers... (1000 headers known, 10 blocks left)", "99.00%", "Unknown...", false},
        {"no peers, nothing known of the headers", 0, -1, 0, 0, -1, 0, 0, "Waiting for peers...", "~", "Unknown...", false},
        {"headers behind", 3, 1200, 1000, 14 * DAY, 1000, 14 * DAY, 1.0,
         "Unknown. Syncing Headers (1000, 83.3%)...", "83.33%", "Unknown...", false},
        {"one header behind reads below 100%", 3, 100000, 99999, 14 * DAY, 99999, 14 * DAY, 1.0,
         "Unknown. Syncing Headers (99999, 99.9%)...", "99.99%", "Unknown...", false},
        // The node's estimate says done (a chain without transaction data): the connected share is shown.
        {"blocks behind", 3, 1000, 1000, 14 * DAY, 990, 14 * DAY, 1.0, "10", "99.00%", "", false},
        {"most blocks behind", 3, 12000, 12000, 20 * DAY, 65, 20 * DAY, 1.0, "11935", "0.54%", "", false},
        {"blocks behind, the estimate below", 3, 1000, 1000, 600, 500, 3 * DAY, 0.25, "500", "25.00%", "", false},
        {"caught up with the peers, old tip", 3, 1000, 1000, 14 * DAY, 1000, 14 * DAY, 0.96,
         "0: up to date with the peers, whose chain is " + old_chain + " old", "100.00%", "Waiting for new blocks", true},
        {"peers that announced less than we have", 3, 900, 1000, 14 * DAY, 1000, 14 * DAY, 0.96,
         "0: up to date with the peers, whose chain is " + old_chain + " old", "100.00%", "Waiting for new blocks", true},
        {"up to date", 8, 1000, 1000, 60, 1000, 60, 1.0, "0", "100.00%", "", true},
        // Connected, heights not told yet: the age of the header is all there is.
        {"peers without heights", 2, -1, 1000, 7200, 990, 7200, 0.5,
         "Unknown. Syncing Headers (1000, 94.3%)...", "50.00%", "Unknown...", false},
    };
    for (const Case& c : cases) {
        // The same figures whichever report comes first.
        for (const bool peers_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (peers_first ? ", peers first" : ", peers last"));
            QWidget host;
            ClockedOverlay fresh(true, &host);
            fresh.clock = START;
            if (peers_first) fresh.setPeerState(c.connections, c.peers_best);
            if (c.header > 0) fresh.noteBestHeader(c.header, START.addSecs(-c.header_age_s));
            if (c.tip >= 0) {
                fresh.clock = START.addSecs(-1);
                fresh.updateProgress(c.tip, START.addSecs(-c.tip_age_s), c.progress - 0.01);
                fresh.clock = START;
                fresh.updateProgress(c.tip, START.addSecs(-c.tip_age_s), c.progress);
            }
            if (!peers_first) fresh.setPeerState(c.connections, c.peers_best);

            const QString left = fresh.findChild<QLabel*>("numberOfBlocksLeft")->text();
            const QString percent = fresh.findChild<QLabel*>("percentageProgress")->text();
            const int bar = fresh.findChild<QProgressBar*>("progressBar")->value();
            EXPECT_EQ(left, c.blocks_left);
            EXPECT_EQ(percent, c.percent);
            if (!c.time_left.isEmpty()) {
                EXPECT_EQ(fresh.findChild<QLabel*>("expectedTimeLeft")->text(), c.time_left);
            }
            // The figures agree: 100% exactly when nothing is left, and the bar with the label.
            if (c.tip > 0) {
                EXPECT_EQ(percent == "100.00%", c.done);
                EXPECT_EQ(bar == 100, c.done);
            }
            EXPECT_EQ(fresh.headersCaughtUpWithPeers(), c.connections > 0 && c.peers_best >= 0 && c.peers_best <= c.header);
        }
    }
}

TEST_F(QtOverlay, AChainOfTheGenesisBlockAloneShowsNoProgress)
{
    // The node's estimate for a chain without blocks is 1.0 (nothing known
    // to verify); the overlay says what is true instead.
    const QDateTime genesis = START.addSecs(-11 * 7 * 86400);
    overlay->updateProgress(0, genesis, 1.0);
    EXPECT_EQ(Text("percentageProgress"), QString("No blocks yet"));
    EXPECT_EQ(overlay->findChild<QProgressBar*>("progressBar")->value(), 0);
    EXPECT_EQ(Text("newestBlockDate"), genesis.toString(Qt::TextDate));
    overlay->updateProgress(1, START, 1.0);
    EXPECT_EQ(Text("percentageProgress"), QString("100.00%"));
    EXPECT_EQ(overlay->findChild<QProgressBar*>("progressBar")->value(), 100);
}

TEST_F(QtOverlay, HeaderNotAboveTheKnownOneChangesNothing)
{
    // Before any header the figure stays as the form has it.
    Update(0, 0.5, 10);
    EXPECT_EQ(Text("numberOfBlocksLeft"), QString("Unknown..."));
    overlay->noteBestHeader(1000, START.addSecs(-7200));
    const QString shown = Text("numberOfBlocksLeft");
    overlay->noteBestHeader(1000, START);
    overlay->noteBestHeader(999, START);
    EXPECT_EQ(Text("numberOfBlocksLeft"), shown);
    // The stored header time is still the old one: 60 headers left.
    Update(1000, 0.5, 990);
    EXPECT_EQ(Text("numberOfBlocksLeft"), shown);
}

TEST_F(QtOverlay, ClosedByTheUserStaysAwayUntilAsked)
{
    QSignalSpy triggered(overlay, &ModalOverlay::triggered);
    overlay->slideLayer(false);
    EXPECT_TRUE(overlay->layerShown());
    EXPECT_TRUE(overlay->isVisibleTo(&parent));
    overlay->slideLayer(false); // already shown
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_FALSE(triggered.at(0).at(0).toBool());

    overlay->findChild<QPushButton*>("closeButton")->click();
    EXPECT_FALSE(overlay->layerShown());
    ASSERT_EQ(triggered.count(), 2);
    EXPECT_TRUE(triggered.at(1).at(0).toBool());

    overlay->slideLayer(false);
    EXPECT_FALSE(overlay->layerShown());
    EXPECT_EQ(triggered.count(), 2);

    overlay->toggleVisibility();
    EXPECT_TRUE(overlay->layerShown());
    overlay->toggleVisibility();
    EXPECT_FALSE(overlay->layerShown());
    overlay->slideLayer(false);
    EXPECT_FALSE(overlay->layerShown());
    EXPECT_EQ(triggered.count(), 4);
}

TEST_F(QtOverlay, ToggledAwayCountsAsClosedByTheUser)
{
    overlay->slideLayer(false);
    overlay->toggleVisibility();
    EXPECT_FALSE(overlay->layerShown());
    overlay->slideLayer(false);
    EXPECT_FALSE(overlay->layerShown());
}

TEST_F(QtOverlay, FollowsTheParentsSize)
{
    parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    overlay->slideLayer(false);
    overlay->slideLayer(true);
    parent.resize(700, 420);
    EXPECT_TRUE(qt_test::WaitFor([&] { return overlay->size() == QSize(700, 420); }));
    // Parked just below the visible area once the slide out ends.
    EXPECT_TRUE(qt_test::WaitFor([&] { return overlay->pos() == QPoint(0, 420); }));
    parent.resize(640, 400);
    EXPECT_TRUE(qt_test::WaitFor([&] { return overlay->geometry() == QRect(0, 400, 640, 400); }));
    // A new sibling goes below the overlay.
    auto* sibling = new QWidget(&parent);
    sibling->show();
    EXPECT_TRUE(qt_test::WaitFor([&] { return parent.children().last() == overlay; }));
}

TEST_F(QtOverlay, WithoutWalletSupport)
{
    QWidget host;
    ModalOverlay plain(/*enableWallet=*/false, &host);
    EXPECT_FALSE(plain.findChild<QLabel*>("infoText")->isVisibleTo(&plain));
    EXPECT_EQ(plain.findChild<QLabel*>("infoTextStrong")->text(),
              QString("Vorn Core is currently syncing.  It will download headers and blocks from peers and validate them "
                      "until reaching the tip of the block chain."));
}

TEST_F(QtOverlay, Screenshot)
{
    parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    overlay->resize(parent.size());
    overlay->noteBestHeader(1000, START.addSecs(-600));
    Update(0, 0.10, 990);
    Update(1000, 0.11, 990);
    overlay->slideLayer(false);
    EXPECT_TRUE(qt_test::WaitFor([&] { return overlay->pos() == QPoint(0, 0); }));
    EXPECT_EQ(Text("numberOfBlocksLeft"), QString("10"));
    EXPECT_FALSE(qt_test::SaveScreenshot(&parent, "modal_overlay").isEmpty());
}

TEST_F(QtOverlay, ScreenshotUpToDateWithOldPeers)
{
    parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    overlay->resize(parent.size());
    const QDateTime old_tip = START.addSecs(-14 * 86400);
    overlay->setPeerState(3, 1000);
    overlay->noteBestHeader(1000, old_tip);
    overlay->clock = START.addSecs(-1);
    overlay->updateProgress(1000, old_tip, 0.95);
    overlay->clock = START;
    overlay->updateProgress(1000, old_tip, 0.96);
    overlay->slideLayer(false);
    EXPECT_TRUE(qt_test::WaitFor([&] { return overlay->pos() == QPoint(0, 0); }));
    EXPECT_TRUE(Text("numberOfBlocksLeft").startsWith("0: up to date with the peers"));
    EXPECT_FALSE(qt_test::SaveScreenshot(&parent, "modal_overlay_old_chain").isEmpty());
}

} // namespace
