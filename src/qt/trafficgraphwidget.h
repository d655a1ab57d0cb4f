// The traffic tab's graph: received (green) and sent (red) rates in KB/s over
// a chosen range, on a black field with a logarithmic scale. The sampling
// period grows with the range so that 800 samples always span it.
#ifndef VORN_QT_TRAFFICGRAPHWIDGET_H
#define VORN_QT_TRAFFICGRAPHWIDGET_H

#include <QQueue>
#include <QWidget>

#include <cstdint>

class ClientModel;
class QPainterPath;
class QPaintEvent;
class QTimer;

class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TrafficGraphWidget(QWidget* parent = nullptr);

    /** Takes the node's current totals as the start, so the next sample measures only what follows. */
    void attachClientModel(ClientModel* model);

protected:
    void paintEvent(QPaintEvent* event) override;

public Q_SLOTS:
    void updateRates();
    void setGraphRangeMins(int mins);
    void clear();

private:
    void samplePath(QPainterPath& path, const QQueue<float>& samples) const;

    QTimer* m_timer;
    float m_largest_sample{0};
    int m_range_mins{0};
    QQueue<float> m_received;
    QQueue<float> m_sent;
    uint64_t m_last_received{0};
    uint64_t m_last_sent{0};
    ClientModel* m_client_model{nullptr};
};

#endif // VORN_QT_TRAFFICGRAPHWIDGET_H
