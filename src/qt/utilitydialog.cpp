/*
 * Builds a help dialog, showing either the about notice or the command-line options, and a window
 * that stays up during shutdown. The dialog's constructor fixes the mode and fills both the
 * widgets and a plain-text copy of the content, so printing to stdout works without the dialog
 * ever being shown. The shutdown window refuses close events, so it goes away only when code hides
 * or deletes it.
 */
#include <qt/utilitydialog.h>

#include <qt/guiutil.h>

#include <clientversion.h>
#include <util/check.h>
#include <util/string.h>
#include <util/system.h>

#include <ui_helpmessagedialog.h>

#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextTable>
#include <QVBoxLayout>

#include <cstdio>
#include <string>

HelpMessageDialog::HelpMessageDialog(QWidget* parent, bool about, const std::string& options_help) : QDialog(parent), m_ui(new Ui::HelpMessageDialog)
{
    m_ui->setupUi(this);
    const QString version = QString("Vorn Core") + " " + tr("version") + " " + GUIUtil::versionText();

    if (about) {
        setWindowTitle(tr("About %1").arg("Vorn Core"));
        const std::string notice = AboutNoticeText();
        const QString html = noticeHtml(QString::fromStdString(notice));
        m_ui->aboutMessage->setTextFormat(Qt::RichText);
        m_ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The copy for stdout is made from the raw notice, wrapped at 79 columns; the label gets
        // the HTML and wraps by its own width.
        m_plain_text = version + "\n" + QString::fromStdString(WrapParagraph(notice, 79, 0));
        m_ui->aboutMessage->setText(version + "<br><br>" + html);
        m_ui->aboutMessage->setWordWrap(true);
        m_ui->helpMessage->setVisible(false);
    } else {
        setWindowTitle(tr("Command-line options"));
        const QString header = "Usage:  vorn-qt [command-line options]                     \n";
        QTextCursor cursor(m_ui->helpMessage->document());
        cursor.insertText(version);
        cursor.insertBlock();
        cursor.insertText(header);
        cursor.insertBlock();

        const QString options = QString::fromStdString(options_help);
        m_plain_text = version + "\n\n" + header + "\n" + options;

        QTextTableFormat table_format;
        table_format.setBorder(0);
        table_format.setCellPadding(2);
        table_format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 35),
                                                QTextLength(QTextLength::PercentageLength, 65)});
        QTextCharFormat bold;
        bold.setFontWeight(75);

        // The indent tells the lines apart: "Wallet options:" starts a bold header and a new
        // table, "  -foo" a row with "-foo" on the left, and a deeper-indented line goes into the
        // cell on the right. An option line writes into the current table, so a header must come
        // before the first option.
        for (const QString& line : options.split("\n")) {
            if (line.startsWith("  -")) {
                // An option: a new row, its name in the first cell, the cursor in the description cell.
                QTextTable* table = cursor.currentTable();
                // The row is added first, as NextRow cannot move past the last row.
                table->appendRows(1);
                cursor.movePosition(QTextCursor::PreviousCell);
                cursor.movePosition(QTextCursor::NextRow);
                cursor.insertText(line.trimmed());
                cursor.movePosition(QTextCursor::NextCell);
            } else if (line.startsWith("   ")) {
                // The trailing space keeps the words of a description apart when it runs over
                // several lines.
                cursor.insertText(line.trimmed() + " ");
            } else if (!line.isEmpty()) {
                // A category header and the table of its options.
                if (QTextTable* table = cursor.currentTable()) table->appendRows(1);
                cursor.movePosition(QTextCursor::Down);
                cursor.insertText(line, bold);
                cursor.insertTable(1, 2, table_format);
            }
        }
        m_ui->helpMessage->moveCursor(QTextCursor::Start);
        m_ui->scrollArea->setVisible(false);
        m_ui->aboutLogo->setVisible(false);
    }

    GUIUtil::addCloseKeyShortcut(this);
}

HelpMessageDialog::~HelpMessageDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete m_ui;
}

QString HelpMessageDialog::noticeHtml(const QString& notice)
{
    QString html = notice;
    // Non-greedy, so two addresses on one line make two links.
    const QRegularExpression uri("<(.*?)>");
    html.replace(uri, "<a href=\"\\1\">\\1</a>");
    // Must follow the link step, whose pattern would also match the break tags inserted here.
    html.replace("\n", "<br>");
    return html;
}

void HelpMessageDialog::writePlainText() const
{
    std::fprintf(stdout, "%s\n", m_plain_text.toLocal8Bit().constData());
}

// Prints in every case and does not open the dialog.
void HelpMessageDialog::presentOrPrint() const
{
    writePlainText();
}

// Qt connects this slot by its name during setupUi, so renaming it or the okButton widget breaks
// the connection without a compile error.
void HelpMessageDialog::on_okButton_accepted()
{
    close();
}

ShutdownWindow::ShutdownWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    QVBoxLayout* layout = new QVBoxLayout();
    layout->addWidget(new QLabel(tr("%1 is shutting down...").arg("Vorn Core") + "<br /><br />" +
                                 tr("Do not shut down the computer until this window disappears.")));
    setLayout(layout);
    // The shortcut's close request meets closeEvent, which refuses it.
    GUIUtil::addCloseKeyShortcut(this);
}

// The window is created without a parent, so it does not go away with the main window and the
// caller has to dispose of it.
QWidget* ShutdownWindow::showShutdownWindow(QMainWindow* window)
{
    Assert(window != nullptr);
    QWidget* shutdown_window = new ShutdownWindow();
    shutdown_window->setWindowTitle(window->windowTitle());
    const QPoint global = window->mapToGlobal(window->rect().center());
    // Half the size is taken off the main window's centre: for a centre of (800, 500) and a size
    // of 400 by 100, the corner lands at (600, 450).
    shutdown_window->move(global.x() - shutdown_window->width() / 2, global.y() - shutdown_window->height() / 2);
    shutdown_window->show();
    return shutdown_window;
}

void ShutdownWindow::closeEvent(QCloseEvent* event)
{
    // An ignored close event leaves the window visible, and a close() call from code is refused
    // the same way.
    event->ignore();
}
