/*
 * Samples the node's byte totals on a timer, turns the differences into KB/s and draws both
 * histories as filled curves with the newest sample at the right. updateRates puts one rate per
 * direction at the front of its queue, recomputes the shared maximum and asks for a repaint;
 * paintEvent and samplePath scale everything by that maximum. The timer is started in clear(),
 * which setGraphRangeMins calls once the period is set, so a range has to be chosen before
 * sampling begins.
 */
#include <qt/trafficgraphwidget.h>

#include <interfaces/node.h>
#include <qt/clientmodel.h>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MARGIN = 10;
constexpr int SAMPLE_COUNT = 800;

} // namespace

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
}

// With a null model the timer may keep running: updateRates returns early and the collected
// samples stay as they are.
void TrafficGraphWidget::attachClientModel(ClientModel* model)
{
    m_client_model = model;
    if (model) {
        m_last_received = static_cast<uint64_t>(model->nodeInterface().receivedBytesTotal());
        m_last_sent = static_cast<uint64_t>(model->nodeInterface().sentBytesTotal());
    }
}

// Needs m_largest_sample above zero, which paintEvent checks first. The path begins on the base
// line, runs from the newest sample to the oldest and drops back to the base line, so it can be
// filled as an area.
void TrafficGraphWidget::samplePath(QPainterPath& path, const QQueue<float>& samples) const
{
    const int n = samples.size();
    if (n == 0) return;
    const int h = height() - MARGIN * 2;
    const int w = width() - MARGIN * 2;
    int x = MARGIN + w;
    path.moveTo(x, MARGIN + h);
    for (int i = 0; i < n; ++i) {
        // The divisor is the full capacity, not n, so a queue that is still filling covers only
        // the right part: with w = 400, sample 400 lies 200 pixels left of the newest.
        x = MARGIN + w - w * i / SAMPLE_COUNT;
        const int y = MARGIN + h - static_cast<int>(static_cast<float>(h) * samples.at(i) / m_largest_sample);
        path.lineTo(x, y);
    }
    path.lineTo(x, MARGIN + h);
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_largest_sample <= 0.0f) return;

    const int h = height() - MARGIN * 2;
    const float plot_h = static_cast<float>(h);
    QColor scale_colour(Qt::gray);
    painter.setPen(scale_colour);
    painter.drawLine(MARGIN, MARGIN + h, width() - MARGIN, MARGIN + h);

    // A maximum of 250 KB/s gives base 2 and step 100, so major lines lie at 100 and 200. As 250 /
    // 100 is not above 3, darker lines every 10 follow.
    const int base = static_cast<int>(std::floor(std::log10(m_largest_sample)));
    float step = static_cast<float>(std::pow(10.0, base));
    const QString unit = tr("KB/s");
    // Reads step by reference, so the second call labels the finer step.
    auto draw_scale_text = [&] {
        const int y = static_cast<int>(MARGIN + plot_h - plot_h * step / m_largest_sample - 2);
        painter.drawText(QPointF(MARGIN, y), QStringLiteral("%1 %2").arg(step).arg(unit));
    };
    auto line_y = [&](float value) { return static_cast<int>(MARGIN + plot_h - plot_h * value / m_largest_sample); };

    draw_scale_text();
    for (float y = step; y < m_largest_sample; y += step) {
        const int line = line_y(y);
        painter.drawLine(MARGIN, line, width() - MARGIN, line);
    }
    if (m_largest_sample / step <= 3) {
        scale_colour = scale_colour.darker(200);
        painter.setPen(scale_colour);
        step = static_cast<float>(std::pow(10.0, base - 1));
        draw_scale_text();
        int count = 1;
        for (float y = step; y < m_largest_sample; y += step, ++count) {
            // every tenth line lies on a major one
            if (count % 10 == 0) continue;
            const int line = line_y(y);
            painter.drawLine(MARGIN, line, width() - MARGIN, line);
        }
    }

    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_received.isEmpty()) {
        QPainterPath path;
        samplePath(path, m_received);
        painter.fillPath(path, QColor(0, 255, 0, 128));
        painter.setPen(Qt::green);
        painter.drawPath(path);
    }
    if (!m_sent.isEmpty()) {
        QPainterPath path;
        samplePath(path, m_sent);
        painter.fillPath(path, QColor(255, 0, 0, 128));
        painter.setPen(Qt::red);
        painter.drawPath(path);
    }
}

void TrafficGraphWidget::updateRates()
{
    if (!m_client_model) return;
    const uint64_t received = static_cast<uint64_t>(m_client_model->nodeInterface().receivedBytesTotal());
    const uint64_t sent = static_cast<uint64_t>(m_client_model->nodeInterface().sentBytesTotal());
    const float interval = static_cast<float>(m_timer->interval());
    // At an interval of 375 ms, 38400 new bytes are 37.5 KB, which makes 100 KB/s.
    const float received_rate = static_cast<float>(received - m_last_received) * (1.0f / 1024) * 1000 / interval;
    const float sent_rate = static_cast<float>(sent - m_last_sent) * (1.0f / 1024) * 1000 / interval;
    m_received.push_front(received_rate);
    m_sent.push_front(sent_rate);
    m_last_received = received;
    m_last_sent = sent;
    while (m_received.size() > SAMPLE_COUNT) m_received.pop_back();
    while (m_sent.size() > SAMPLE_COUNT) m_sent.pop_back();

    // Searching both queues afresh lets the scale shrink again once a peak has dropped out.
    float largest = 0;
    for (float sample : m_received) {
        if (sample > largest) largest = sample;
    }
    for (float sample : m_sent) {
        if (sample > largest) largest = sample;
    }
    m_largest_sample = largest;
    update();
}

void TrafficGraphWidget::setGraphRangeMins(int mins)
{
    m_range_mins = mins;
    m_timer->stop();
    // Five minutes give 300000 / 800 = 375 ms. The old samples must go because their positions
    // assume one common period.
    m_timer->setInterval(mins * 60000 / SAMPLE_COUNT);
    clear();
}

void TrafficGraphWidget::clear()
{
    m_timer->stop();
    m_received.clear();
    m_sent.clear();
    m_largest_sample = 0;
    // Without new starting totals the first sample would also count the bytes from before the
    // reset.
    if (m_client_model) {
        m_last_received = static_cast<uint64_t>(m_client_model->nodeInterface().receivedBytesTotal());
        m_last_sent = static_cast<uint64_t>(m_client_model->nodeInterface().sentBytesTotal());
    }
    m_timer->start();
}
