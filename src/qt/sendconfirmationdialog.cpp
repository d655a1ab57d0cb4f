#include <qt/sendconfirmationdialog.h>

#include <QAbstractButton>
#include <QPushButton>

namespace {

/**
 * The text with a zero-width space after every 16 characters of each run
 * without blanks longer than 48 characters outside tags and entities (an
 * MWEB address), so that the box wraps it rather than cutting it off.
 * Address fields drop such spaces when the address is pasted.
 */
QString WithBreakPoints(const QString& text)
{
    constexpr int LONGEST_UNBROKEN = 48;
    constexpr int PIECE = 16;
    QString out;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == '<') {
            const int end = text.indexOf('>', i);
            const int stop = end < 0 ? text.size() : end + 1;
            out += text.mid(i, stop - i);
            i = stop;
            continue;
        }
        if (c.isSpace()) {
            out += c;
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != '<') ++end;
        const QString run = text.mid(i, end - i);
        if (run.size() <= LONGEST_UNBROKEN) {
            out += run;
        } else {
            int piece = 0;
            for (int k = 0; k < run.size(); ++k) {
                // An entity (&amp;) stays whole.
                if (run.at(k) == '&') {
                    const int semi = run.indexOf(';', k);
                    if (semi > k) {
                        out += run.mid(k, semi - k + 1);
                        piece += semi - k + 1;
                        k = semi;
                        continue;
                    }
                }
                if (piece >= PIECE) {
                    out += QChar(0x200B);
                    piece = 0;
                }
                out += run.at(k);
                ++piece;
            }
        }
        i = end;
    }
    return out;
}

} // namespace

SendConfirmationDialog::SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text,
                                               const QString& detailed_text, int delay_seconds,
                                               const QString& confirm_button_text, QWidget* parent)
    : QMessageBox(parent), m_countdown_timer(this), m_seconds_left(delay_seconds), m_confirm_text(confirm_button_text)
{
    setIcon(QMessageBox::Question);
    setWindowTitle(title);
    setText(WithBreakPoints(text));
    setInformativeText(WithBreakPoints(informative_text));
    setDetailedText(detailed_text);
    setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    setDefaultButton(QMessageBox::Cancel);
    m_yes_button = button(QMessageBox::Yes);
    if (m_confirm_text.isEmpty()) m_confirm_text = m_yes_button->text();
    updateYesButton();
    connect(&m_countdown_timer, &QTimer::timeout, this, &SendConfirmationDialog::countDown);
}

int SendConfirmationDialog::exec()
{
    updateYesButton();
    m_countdown_timer.start(1000);
    return QMessageBox::exec();
}

void SendConfirmationDialog::countDown()
{
    --m_seconds_left;
    updateYesButton();
    if (m_seconds_left <= 0) m_countdown_timer.stop();
}

void SendConfirmationDialog::updateYesButton()
{
    if (m_seconds_left > 0) {
        m_yes_button->setEnabled(false);
        m_yes_button->setText(m_confirm_text + QStringLiteral(" (") + QString::number(m_seconds_left) + QStringLiteral(")"));
    } else {
        m_yes_button->setEnabled(true);
        m_yes_button->setText(m_confirm_text);
    }
}
