// The traffic graph over a node whose byte totals the test sets: the sampling
// period per range, the bounded history, and the picture with its scale.
#include <qt/clientmodel.h>
#include <qt/test/util.h>
#include <qt/trafficgraphwidget.h>
#include <test/util/forwarding_node.h>

#include <QColor>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace {

// At the 30-minute range a tick lasts 2250 ms: 2304 bytes per tick make 1 KB/s.
constexpr int RANGE_MINS = 30;
constexpr double BYTES_PER_KBS = 2304;

/** A graph of 800 x 500 plot pixels over a node whose totals the test advances. */
struct GraphFixture {
    GraphFixture()
    {
        node.received_bytes_total = [this] { return received.load(); };
        node.sent_bytes_total = [this] { return sent.load(); };
        graph.resize(820, 520);
        graph.setGraphRangeMins(RANGE_MINS);
        graph.attachClientModel(&model);
    }

    /** One tick that measured these rates in KB/s (multiples of 1/2304 KB/s are exact). */
    void tick(double received_kbs, double sent_kbs)
    {
        received += static_cast<int64_t>(received_kbs * BYTES_PER_KBS + 0.5);
        sent += static_cast<int64_t>(sent_kbs * BYTES_PER_KBS + 0.5);
        graph.updateRates();
    }

    QImage picture() { return graph.grab().toImage(); }

    std::atomic<int64_t> received{5'000'000};
    std::atomic<int64_t> sent{7'000'000};
    ForwardingNode node{qt_test::RegtestNode::Get().node()};
    ClientModel model{node, nullptr};
    TrafficGraphWidget graph;
};

/** Rows of column x whose pixel has exactly this colour. */
int RowsOfColour(const QImage& image, int x, QColor colour)
{
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == colour) ++rows;
    }
    return rows;
}

} // namespace

TEST(QtTrafficGraph, SamplingPeriodFollowsTheRange)
{
    TrafficGraphWidget graph;
    auto* timer = graph.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    struct {
        int mins;
        int interval;
    } const cases[]{{30, 2250}, {5, 375}, {1440, 108000}};
    for (const auto& c : cases) {
        graph.setGraphRangeMins(c.mins);
        EXPECT_EQ(timer->interval(), c.interval) << c.mins;
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
    }
}

TEST(QtTrafficGraph, ScaleLinesForTheLargestSample)
{
    const QColor gray(Qt::gray);
    const QColor dark = QColor(Qt::gray).darker(200);
    struct {
        double largest_kbs;
        int gray_rows; // major lines and the base line
        int dark_rows; // minor lines
    } const cases[]{
        // 25 minor candidates at 0.1, 0.2, ...; the 10th and 20th lie on the major lines at 1 and 2
        {2.5, 3, 23},
        {50, 5, 0},   // majors at 10..40
        {0.5, 5, 0},  // majors at 0.1..0.4
        {100, 1, 9},  // no major line below the maximum, minors at 10..90
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.largest_kbs);
        GraphFixture fixture;
        fixture.tick(c.largest_kbs, 0);
        const QImage image = fixture.picture();
        // A column away from the scale texts and from the curves at the right edge.
        const int x = 400;
        EXPECT_EQ(RowsOfColour(image, x, gray), c.gray_rows);
        EXPECT_EQ(RowsOfColour(image, x, dark), c.dark_rows);
    }
}

TEST(QtTrafficGraph, IdleGraphIsABlackField)
{
    GraphFixture fixture;
    fixture.tick(0, 0);
    fixture.tick(0, 0);
    const QImage image = fixture.picture();
    for (int x : {5, 400, 815}) EXPECT_EQ(RowsOfColour(image, x, Qt::black), image.height()) << x;
}

TEST(QtTrafficGraph, HistoryKeepsTheNewest800Samples)
{
    GraphFixture fixture;
    // The oldest sample is the peak; the 799 after it are a fifth of it.
    fixture.tick(25, 0);
    for (int i = 1; i < 800; ++i) fixture.tick(5, 0);
    const int x = 400;
    const QColor black(Qt::black);
    // With the peak the plateau lies at 10 + 500 - 100; the top is black.
    EXPECT_EQ(fixture.picture().pixelColor(x, 15), black);

    fixture.tick(5, 0); // the 801st drops the peak: the plateau is the new maximum at the top
    EXPECT_NE(fixture.picture().pixelColor(x, 15), black);
    // and the curve still reaches the left edge of the plot.
    EXPECT_NE(fixture.picture().pixelColor(12, 100), black);
}

TEST(QtTrafficGraph, AttachingMeasuresOnlyLaterTraffic)
{
    GraphFixture fixture;
    // Traffic before a new attachment must not show as a spike.
    fixture.received += 1'000'000'000;
    fixture.graph.attachClientModel(&fixture.model);
    fixture.tick(2.5, 0);
    fixture.tick(1, 0);
    const QImage image = fixture.picture();
    // A maximum of 2.5: two major lines, the base line and 23 minor lines.
    EXPECT_EQ(RowsOfColour(image, 400, QColor(Qt::gray)), 3);
    EXPECT_EQ(RowsOfColour(image, 400, QColor(Qt::gray).darker(200)), 23);
}

TEST(QtTrafficGraph, Screenshot)
{
    GraphFixture fixture;
    for (int i = 0; i < 500; ++i) {
        const double wave = (i % 50) < 25 ? (i % 25) : (25 - i % 25);
        fixture.tick(1.5 + wave * 0.05, 0.4 + (i % 7) * 0.05);
    }
    EXPECT_FALSE(qt_test::SaveScreenshot(&fixture.graph, "trafficgraph").isEmpty());
}
