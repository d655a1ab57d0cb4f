// The about box and the command-line option reference, and the notice that
// stays on screen while the node shuts down.
#ifndef VORN_QT_UTILITYDIALOG_H
#define VORN_QT_UTILITYDIALOG_H

#include <QDialog>
#include <QString>
#include <QWidget>

#include <string>

class QMainWindow;

namespace Ui {
class HelpMessageDialog;
}

class HelpMessageDialog : public QDialog
{
    Q_OBJECT

public:
    /** The about box, or the command-line reference over options_help (the option manager's help text). */
    HelpMessageDialog(QWidget* parent, bool about, const std::string& options_help = std::string());
    ~HelpMessageDialog() override;

    /** Writes the content as plain text, and a line feed, to standard output. */
    void writePlainText() const;
    /** At start-up: the plain text goes to standard output; the dialog is not shown. */
    void presentOrPrint() const;
    const QString& plainText() const { return m_plain_text; }

    /** The notice as rich text: every "<address>" a link to the address, line feeds as "<br>". */
    static QString noticeHtml(const QString& notice);

private Q_SLOTS:
    void on_okButton_accepted();

private:
    Ui::HelpMessageDialog* m_ui;
    QString m_plain_text;
};

/** Stays on screen while the node shuts down; it cannot be closed. */
class ShutdownWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ShutdownWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    /** A notice with the window's title, centred on it and shown; the caller owns it. */
    static QWidget* showShutdownWindow(QMainWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

#endif // VORN_QT_UTILITYDIALOG_H
