// Answers the message boxes that a dialog under test runs modally and keeps
// what each one showed.
#ifndef VORN_QT_TEST_MESSAGEBOXWATCHER_H
#define VORN_QT_TEST_MESSAGEBOXWATCHER_H

#include <qt/test/modalanswer.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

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
    MessageBoxWatcher() : m_answerer([this](QWidget* modal) { return answer(modal); }) {}

    void queueAnswer(QMessageBox::StandardButton button) { m_answers.push_back(button); }

    const std::vector<SeenBox>& seen() const { return m_seen; }
    void forget() { m_seen.clear(); }

private:
    bool answer(QWidget* modal)
    {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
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
        return true;
    }

    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenBox> m_seen;
    // Last: it starts answering once the queue and the records exist.
    ModalAnswerer m_answerer;
};

} // namespace qt_test

#endif // VORN_QT_TEST_MESSAGEBOXWATCHER_H
