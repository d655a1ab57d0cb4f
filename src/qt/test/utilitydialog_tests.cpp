// The about box and the option reference (content, tables, plain text for the
// console) and the shutdown notice that cannot be closed.
#include <qt/guiutil.h>
#include <qt/utilitydialog.h>
#include <qt/test/util.h>

#include <clientversion.h>
#include <util/string.h>
#include <util/system.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/** The version text is built at start-up, after static initialisation. */
QString VersionLine()
{
    const QString line = "Vorn Core version " + GUIUtil::versionText();
    EXPECT_FALSE(line.endsWith("-g")) << "an empty commit suffix";
    return line;
}

/** Options of two categories of their own, one with a description of several lines. */
void RegisterOptions()
{
    if (g_option_manager.LookupOptionFlags("-helpcasealpha")) return;
    g_option_manager.AddArg("-helpcasealpha=<n>",
                            "Keep at most <n> unconnectable transactions in memory, a description long enough to be "
                            "wrapped over more than one line of the option reference (default: 100)",
                            ArgsManager::OPTION_INT, OptionsCategory::Zmq);
    g_option_manager.AddArg("-helpcasebeta", "Short help", ArgsManager::OPTION_NEGATABLE, OptionsCategory::Zmq);
    g_option_manager.AddArg("-helpcasegamma=<ip>", "Another category", ArgsManager::OPTION_STRING,
                            OptionsCategory::Gui);
}

/** Every table of the document, nested ones included, in document order. */
void CollectTables(QTextFrame* frame, std::vector<QTextTable*>& tables)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) tables.push_back(table);
        CollectTables(child, tables);
    }
}

/** The table and row whose first cell holds the text; null when none does. */
QTextTable* FindRow(const std::vector<QTextTable*>& tables, const QString& name, int& row_out)
{
    for (QTextTable* table : tables) {
        for (int row = 0; row < table->rows(); ++row) {
            const QTextTableCell cell = table->cellAt(row, 0);
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            if (cursor.selectedText() == name) {
                row_out = row;
                return table;
            }
        }
    }
    return nullptr;
}

QString CellText(QTextTable* table, int row, int column)
{
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

TEST(QtHelp, OptionReference)
{
    RegisterOptions();
    HelpMessageDialog dialog(nullptr, /*about=*/false, g_option_manager.BuildHelpText());
    const QString options = QString::fromStdString(g_option_manager.BuildHelpText());
    const QString header = "Usage:  vorn-qt [command-line options]                     \n";
    EXPECT_EQ(header.size(), 60);
    EXPECT_EQ(dialog.plainText(), VersionLine() + "\n\n" + header + "\n" + options);
    EXPECT_EQ(dialog.windowTitle(), QString("Command-line options"));
    EXPECT_FALSE(dialog.findChild<QScrollArea*>("scrollArea")->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.findChild<QLabel*>("aboutLogo")->isVisibleTo(&dialog));

    auto* edit = dialog.findChild<QTextEdit*>("helpMessage");
    QTextDocument* document = edit->document();
    EXPECT_EQ(document->firstBlock().text(), VersionLine());
    EXPECT_TRUE(document->toPlainText().contains("Usage:  vorn-qt [command-line options]"));

    // One table per category header, each header in bold.
    int headers = 0;
    for (const QString& line : options.split("\n")) {
        if (line.isEmpty() || line.startsWith("  -") || line.startsWith("   ")) continue;
        ++headers;
        const QTextCursor found = document->find(line);
        ASSERT_FALSE(found.isNull()) << line.toStdString();
        EXPECT_EQ(found.charFormat().fontWeight(), 75) << line.toStdString();
    }
    std::vector<QTextTable*> tables;
    CollectTables(document->rootFrame(), tables);
    EXPECT_EQ(static_cast<int>(tables.size()), headers);

    // The option name in the first cell, every description line in the second, each followed by a blank.
    int alpha_row = -1;
    int beta_row = -1;
    int gamma_row = -1;
    QTextTable* alpha = FindRow(tables, "-helpcasealpha=<n>", alpha_row);
    QTextTable* beta = FindRow(tables, "-helpcasebeta", beta_row);
    QTextTable* gamma = FindRow(tables, "-helpcasegamma=<ip>", gamma_row);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(alpha, beta);
    EXPECT_NE(alpha, gamma);
    const QStringList lines = options.split("\n");
    QString description;
    int description_lines = 0;
    for (int i = lines.indexOf(QRegularExpression("^  -helpcasealpha.*")) + 1; lines[i].startsWith("   "); ++i) {
        description += lines[i].trimmed() + " ";
        ++description_lines;
    }
    EXPECT_GE(description_lines, 2);
    EXPECT_EQ(CellText(alpha, alpha_row, 1), description);
    EXPECT_EQ(CellText(beta, beta_row, 1), QString("Short help "));

    QTextTableFormat format = alpha->format();
    EXPECT_EQ(format.border(), 0);
    EXPECT_EQ(format.cellPadding(), 2);
    ASSERT_EQ(format.columnWidthConstraints().size(), 2);
    EXPECT_EQ(format.columnWidthConstraints()[0].rawValue(), 35);
    EXPECT_EQ(format.columnWidthConstraints()[1].rawValue(), 65);

    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(qt_test::SaveScreenshot(&dialog, "help_options").isEmpty());
}

TEST(QtHelp, AboutBox)
{
    HelpMessageDialog dialog(nullptr, /*about=*/true);
    const std::string notice = AboutNoticeText();
    EXPECT_EQ(dialog.windowTitle(), QString("About Vorn Core"));
    EXPECT_EQ(dialog.plainText(), VersionLine() + "\n" + QString::fromStdString(WrapParagraph(notice, 79, 0)));
    auto* message = dialog.findChild<QLabel*>("aboutMessage");
    EXPECT_EQ(message->textFormat(), Qt::RichText);
    EXPECT_EQ(message->text(), VersionLine() + "<br><br>" + HelpMessageDialog::noticeHtml(QString::fromStdString(notice)));
    EXPECT_TRUE(message->text().contains(
        "<a href=\"https://opensource.org/licenses/MIT\">https://opensource.org/licenses/MIT</a>"));
    EXPECT_FALSE(dialog.findChild<QTextEdit*>("helpMessage")->isVisibleTo(&dialog));

    // What -version prints.
    ::testing::internal::CaptureStdout();
    dialog.presentOrPrint();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), (dialog.plainText() + "\n").toStdString());
    EXPECT_FALSE(dialog.isVisible());

    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(qt_test::SaveScreenshot(&dialog, "help_about").isEmpty());
    // OK only hides it; it can be shown again with the same content.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    dialog.show();
    EXPECT_EQ(message->text().left(VersionLine().size()), VersionLine());
}

TEST(QtHelp, NoticeLinks)
{
    struct Case {
        QString notice;
        QString html;
    };
    const std::vector<Case> cases{
        {"see <https://a.example/x> and <https://b.example>\nend",
         "see <a href=\"https://a.example/x\">https://a.example/x</a> and "
         "<a href=\"https://b.example\">https://b.example</a><br>end"},
        {"no links\n\nhere", "no links<br><br>here"},
        {"<x>", "<a href=\"x\">x</a>"},
    };
    for (const Case& c : cases) EXPECT_EQ(HelpMessageDialog::noticeHtml(c.notice), c.html);
}

TEST(QtHelp, ShutdownWindowStays)
{
    QMainWindow main_window;
    main_window.setWindowTitle("Vorn Core - Wallet [regtest]");
    main_window.setGeometry(100, 100, 800, 600);
    main_window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&main_window));
    std::unique_ptr<QWidget> notice{ShutdownWindow::showShutdownWindow(&main_window)};
    EXPECT_TRUE(QTest::qWaitForWindowExposed(notice.get()));
    EXPECT_EQ(notice->windowTitle(), main_window.windowTitle());
    const QPoint centre = main_window.mapToGlobal(main_window.rect().center());
    EXPECT_LE((notice->frameGeometry().center() - centre).manhattanLength(), notice->width());
    EXPECT_EQ(notice->findChild<QLabel*>()->text(),
              QString("Vorn Core is shutting down...<br /><br />Do not shut down the computer until this window "
                      "disappears."));

    EXPECT_FALSE(notice->close());
    EXPECT_TRUE(notice->isVisible());
    QApplication::setActiveWindow(notice.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(notice.get()));
    QTest::keyClick(notice.get(), Qt::Key_W, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(qt_test::SaveScreenshot(notice.get(), "shutdown_window").isEmpty());
}

} // namespace
