// Answers the message boxes that a dialog under test runs modally and keeps
// what each one showed.
#ifndef VORN_QT_TEST_MESSAGEBOXWATCHER_H
#define VORN_QT_TEST_MESSAGEBOXWATCHER_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

namespace qt_test {

/** What one message box showed. */
struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
};

/**
 * While it lives, every message box that becomes the active modal widget is
 * recorded and answered: with the next queued answer, else with OK (or, for
 * a box without OK, its escape button).
 */
class MessageBoxWatcher
{
public:
    MessageBoxWatcher()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    void queueAnswer(QMessageBox::StandardButton button) { m_answers.push_back(button); }

    const std::vector<SeenBox>& seen() const { return m_seen; }
    void forget() { m_seen.clear(); }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_last) return;
        m_last = box;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        if (box->defaultButton()) default_button = box->standardButton(box->defaultButton());
        m_seen.push_back({box->icon(), box->windowTitle(), box->text(), box->standardButtons(), default_button});
        QAbstractButton* button = nullptr;
        if (!m_answers.empty()) {
            button = box->button(m_answers.front());
            m_answers.pop_front();
        }
        if (!button) button = box->button(QMessageBox::Ok);
        if (!button) button = box->escapeButton();
        if (button) button->click();
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_last;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_seen;
};

} // namespace qt_test

#endif // VORN_QT_TEST_MESSAGEBOXWATCHER_H
