// Answers the modal windows that a call opens while it runs: each new modal
// widget is handed to the answer, which closes it.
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
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last) return;
            m_last = modal;
            ++m_answered;
            m_answer(modal);
        });
        m_timer.start();
    }
    int answered() const { return m_answered; }

private:
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    int m_answered{0};
};

} // namespace qt_test

#endif // VORN_QT_TEST_MODALANSWER_H
