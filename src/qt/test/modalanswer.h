// Answers the modal windows that a call opens while it runs: each shown modal
// widget is handed to the handler until the handler answers true for it (it
// may answer false while it waits, for a countdown for instance).
#ifndef VORN_QT_TEST_MODALANSWER_H
#define VORN_QT_TEST_MODALANSWER_H

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace qt_test {

class ModalAnswerer
{
public:
    using Handler = std::function<bool(QWidget* modal)>;
    explicit ModalAnswerer(Handler handler) : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_done) return;
            if (m_handler(modal)) {
                m_done = modal;
                ++m_answered;
            }
        });
        m_timer.start();
    }
    int answered() const { return m_answered; }

private:
    Handler m_handler;
    QTimer m_timer;
    QPointer<QWidget> m_done;
    int m_answered{0};
};

} // namespace qt_test

#endif // VORN_QT_TEST_MODALANSWER_H
