// The debug window over the in-process regtest node: its form, the console
// (history, masking, replies, parse errors, font size), the information
// labels, the wallet selector and the tab shortcuts.
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/util.h>
#include <qt/trafficgraphwidget.h>
#include <qt/walletmodel.h>
#include <test/util/forwarding_node.h>
#include <ui_debugwindow.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;

// Runs an RPCConsole against the regtest node shared by the process and reads the results from its
// widgets. A line confirmed with return leaves the window as the cmdRequest signal, a worker runs
// it and the reply reaches the message view later, so tests that need a reply wait for its text.
// Tests that send lines call Attach() first, since the command line is disabled without a client
// model; others build a bare window. Widgets are looked up by object name, and a missing one is a
// non-fatal failure and a null pointer.
template <typename T>
T* Child(QWidget* window, const char* name)
{
    T* child = window->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Labels that read "N/A" until a client model is attached. berkeleyDBVersion is not among them,
// because the window fills it from the node on construction.
const char* const VALUE_LABELS[] = {
    "clientVersion", "clientUserAgent", "dataDir", "blocksDir", "startupTime", "networkName",
    "numberOfConnections", "numberOfBlocks", "lastBlockTime", "mempoolNumberTxs", "mempoolSize",
    "peerPermissions", "peerDirection", "peerVersion", "peerSubversion", "peerServices", "peerHeight",
    "peerSyncHeight", "peerCommonHeight", "peerConnTime", "peerLastSend", "peerLastRecv", "peerBytesSent",
    "peerBytesRecv", "peerPingTime", "peerPingWait", "peerMinPing", "timeoffset", "peerMappedAS",
};

class QtRpcConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        style.reset(PlatformStyle::forPlatform("other"));
        ASSERT_NE(style, nullptr);
    }
    void TearDown() override
    {
        // As at the GUI's shutdown: the client model and its poll thread go before the windows they feed,
        // so that no poll's queued signal is on its way to a window being destroyed.
        if (console) console->attachClientModel(nullptr);
        // Only the detaching above needs a check for null, for tests that have no window left;
        // reset() on an empty pointer does nothing.
        client.reset();
        console.reset();
    }

    interfaces::Node& node() { return RegtestNode::Get().node(); }

    /** A window with a client model attached, the state of a running GUI. */
    void Attach()
    {
        client = std::make_unique<ClientModel>(node(), nullptr);
        console = std::make_unique<RPCConsole>(node(), style.get());
        // Both are filled by reference from the node's header tip and handed over with the model,
        // so the window starts with the chain's present state.
        int height = 0;
        int64_t time = 0;
        node().headerTipInfo(height, time);
        console->attachClientModel(client.get(), height, time, 1.0);
    }

    // Looked up on each call and not stored, because a test may replace the console.
    QLineEdit* line() { return Child<QLineEdit>(console.get(), "lineEdit"); }
    QString output() { return Child<QTextEdit>(console.get(), "messagesWidget")->toPlainText(); }

    /** Types a line and presses return in the command line. */
    void Send(const QString& text)
    {
        // Replaces whatever the line held. The key press is handled before keyClick() returns,
        // including a modal box it may open.
        line()->setText(text);
        QTest::keyClick(line(), Qt::Key_Return);
    }
    /** Sends a line and waits until the output holds the expected text. */
    bool SendAndWait(const QString& text, const QString& expected)
    {
        Send(text);
        // The whole output is searched, so the expected text must not already stand there from an
        // earlier command, or the wait ends before the reply.
        return qt_test::WaitFor([&] { return output().contains(expected); });
    }

    // The windows keep a plain pointer to the style. Members are destroyed in reverse order, so
    // declared first it outlives them.
    std::unique_ptr<const PlatformStyle> style;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<RPCConsole> console;
};

TEST_F(QtRpcConsole, FormStartsWithPlaceholdersAndDisabledInput)
{
    console = std::make_unique<RPCConsole>(node(), style.get());
    EXPECT_EQ(console->objectName(), "RPCConsole");
    EXPECT_EQ(console->windowTitle(), "Node window");
    for (const char* name : VALUE_LABELS) {
        // A missing label has been reported by Child() already; the check lets the loop go on to
        // the other names.
        if (QLabel* label = Child<QLabel>(console.get(), name)) {
            EXPECT_EQ(label->text(), "N/A") << name;
        }
    }
    for (const char* name : {"lblBytesIn", "lblBytesOut", "label_alerts"}) {
        if (QLabel* label = Child<QLabel>(console.get(), name)) {
            EXPECT_TRUE(label->text().isEmpty()) << name;
        }
    }
    QComboBox* selector = Child<QComboBox>(console.get(), "WalletSelector");
    ASSERT_EQ(selector->count(), 1);
    EXPECT_EQ(selector->itemText(0), "(none)");
    // isHidden() and not isVisible(): the window itself is never shown here, so isVisible() would
    // be false for every widget in it.
    EXPECT_TRUE(selector->isHidden());
    EXPECT_TRUE(Child<QLabel>(console.get(), "label_alerts")->isHidden());
    EXPECT_FALSE(line()->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(console.get(), "promptIcon")->isEnabled());
    EXPECT_EQ(Child<QTabWidget>(console.get(), "tabWidget")->currentIndex(), 0);
    // The graph range label follows the initial 30 minutes; the welcome text is shown.
    EXPECT_EQ(Child<QLabel>(console.get(), "lblGraphRange")->text(), "30 m");
    EXPECT_TRUE(output().contains("Welcome to the Vorn Core RPC console."));
    // 0x2011 is the non-breaking hyphen, which the tooltip has in front of the option name; a
    // search with a plain "-" would not match.
    EXPECT_TRUE(Child<QLabel>(console.get(), "dataDir")->toolTip().contains(QString(QChar(0x2011)) + "datadir"));

    // The form keeps the name of a window that has one.
    QWidget named;
    named.setObjectName("kept");
    Ui::RPCConsole form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), "kept");
    EXPECT_EQ(form.tabWidget->count(), 4);
}

TEST_F(QtRpcConsole, AttachingFillsTheInformationTabAndEnablesTheCommandLine)
{
    Attach();
    EXPECT_TRUE(line()->isEnabled());
    EXPECT_EQ(Child<QLabel>(console.get(), "networkName")->text(), "regtest");
    EXPECT_EQ(Child<QLabel>(console.get(), "numberOfBlocks")->text(), QString::number(RegtestNode::Get().Height()));
    EXPECT_EQ(Child<QLabel>(console.get(), "numberOfConnections")->text(), "0 (In: 0 / Out: 0)");
    EXPECT_EQ(Child<QLabel>(console.get(), "clientVersion")->text(), client->fullVersionText());
    EXPECT_FALSE(Child<QLabel>(console.get(), "dataDir")->text().isEmpty());
    EXPECT_FALSE(Child<QLabel>(console.get(), "lblBytesIn")->text().isEmpty());

    // Header updates leave the block count alone.
    console->setNumBlocks(7777, QDateTime::currentDateTime(), 1.0, true);
    // The last argument of the call marks it as a header update, so 7777 must not get into the
    // label.
    EXPECT_NE(Child<QLabel>(console.get(), "numberOfBlocks")->text(), "7777");

    console->setTabFocus(RPCConsole::TabTypes::InfoTab);
    console->resize(740, 430);
    qt_test::SaveScreenshot(console.get(), "rpcconsole_information");
    console->setTabFocus(RPCConsole::TabTypes::TrafficTab);
    qt_test::SaveScreenshot(console.get(), "rpcconsole_traffic");
}

TEST_F(QtRpcConsole, BerkeleyVersionRowShowsTheLinkedLibraryOrStaysNA)
{
    // Without a wallet client (-disablewallet) the node reports no version text.
    const std::string real = node().berkeleyVersionText();
    // rfind() with position 0 can match only at the start, so this is a prefix test. It is an
    // ASSERT because with an empty text the two cases below would no longer differ in what the
    // node reports.
    ASSERT_EQ(real.rfind("Berkeley DB ", 0), 0u) << real;
    struct Case {
        const char* name;
        bool wallet_client;
        QString shown;
    };
    for (const Case& c : {Case{"with a wallet client", true, QString::fromStdString(real)},
                          Case{"without one", false, "N/A"}}) {
        SCOPED_TRACE(c.name);
        ForwardingNode forwarding(node());
        // Replaces this one answer; the window and the model otherwise get those of the real node.
        if (!c.wallet_client) forwarding.berkeley_version_text = [] { return std::string(); };
        RPCConsole window(forwarding, style.get());
        EXPECT_EQ(Child<QLabel>(&window, "berkeleyDBVersion")->text(), c.shown);
        ClientModel model(forwarding, nullptr);
        window.attachClientModel(&model, 0, 0, 1.0);
        // Checked again because attaching fills other labels and must leave this one as the
        // constructor set it.
        EXPECT_EQ(Child<QLabel>(&window, "berkeleyDBVersion")->text(), c.shown);
        // The model is declared after the window and so is destroyed before it; detaching keeps
        // the window from holding a pointer to a model that is gone.
        window.attachClientModel(nullptr);
    }
}

TEST_F(QtRpcConsole, WindowDestroyedWhileAttachedEndsItsWorker)
{
    Attach();
    // A request still queued when the window goes.
    Send("getblockcount");
    // No wait for the reply, and the client model is still attached, so the destructor has to end
    // the worker by itself. TearDown() then finds no console and only releases the client.
    console.reset();
}

TEST_F(QtRpcConsole, MempoolLabelSwitchesToMegabytesAtOneMillionBytes)
{
    console = std::make_unique<RPCConsole>(node(), style.get());
    // The unit follows the byte count, not the rounded figure: 999999 / 1000 = 999.999 is shown as
    // 1000.00 but stays in KB, while one byte more gives 1.00 MB. 2345678 / 1000000 = 2.345678
    // rounds to 2.35.
    const struct {
        size_t bytes;
        const char* text;
    } cases[] = {{0, "0.00 KB"}, {999999, "1000.00 KB"}, {1000000, "1.00 MB"}, {2345678, "2.35 MB"}};
    for (const auto& c : cases) {
        console->setMempoolSize(3, c.bytes);
        EXPECT_EQ(Child<QLabel>(console.get(), "mempoolSize")->text(), c.text) << c.bytes;
    }
    EXPECT_EQ(Child<QLabel>(console.get(), "mempoolNumberTxs")->text(), "3");
}

TEST_F(QtRpcConsole, TabsHaveTheirShortcutsAndCaptions)
{
    console = std::make_unique<RPCConsole>(node(), style.get());
    const struct {
        RPCConsole::TabTypes tab;
        const char* shortcut;
        const char* caption;
    } tabs[] = {
        {RPCConsole::TabTypes::InfoTab, "Ctrl+I", "&Information"},
        {RPCConsole::TabTypes::ConsoleTab, "Ctrl+T", "&Console"},
        {RPCConsole::TabTypes::TrafficTab, "Ctrl+N", "&Network Traffic"},
        {RPCConsole::TabTypes::PeersTab, "Ctrl+P", "&Peers"},
    };
    QTabWidget* tab_widget = Child<QTabWidget>(console.get(), "tabWidget");
    for (const auto& t : tabs) {
        EXPECT_EQ(console->tabShortcut(t.tab), QKeySequence(t.shortcut)) << t.caption;
        EXPECT_EQ(console->tabCaption(t.tab), t.caption);
        console->setTabFocus(t.tab);
        // The enumerators double as tab indexes, so their order has to match the order of the tabs
        // in the form.
        EXPECT_EQ(tab_widget->currentIndex(), int(t.tab));
    }
}

TEST_F(QtRpcConsole, HistoryKeepsFiftyDistinctLinesAndBrowses)
{
    Attach();
    // The same line twice is one entry, moved to the end.
    Send("getblockcount");
    Send("getbestblockhash");
    Send("getblockcount");
    EXPECT_EQ(console->commandHistory(), QStringList({"getbestblockhash", "getblockcount"}));

    // With the two entries from above this makes 52 lines; the limit of 50 drops the two oldest,
    // which leaves "getblockhash 0" as the first.
    for (int i = 0; i < 50; ++i) Send(QString("getblockhash %1").arg(i));
    const QStringList& history = console->commandHistory();
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.first(), "getblockhash 0");
    EXPECT_EQ(history.last(), "getblockhash 49");

    // Up past the first entry stays on it; down past the last restores the typed text.
    line()->setText("half typed");
    QTest::keyClick(line(), Qt::Key_Up);
    EXPECT_EQ(line()->text(), "getblockhash 49");
    // More presses than there are entries, to run against the upper end.
    for (int i = 0; i < 60; ++i) QTest::keyClick(line(), Qt::Key_Up);
    EXPECT_EQ(line()->text(), "getblockhash 0");
    QTest::keyClick(line(), Qt::Key_Down);
    EXPECT_EQ(line()->text(), "getblockhash 1");
    // From entry 1, 48 presses reach entry 49 and the next one brings the typed text back; the
    // remaining 11 change nothing.
    for (int i = 0; i < 60; ++i) QTest::keyClick(line(), Qt::Key_Down);
    EXPECT_EQ(line()->text(), "half typed");

    // The clear button empties the output but keeps the history.
    QTest::mouseClick(Child<QPushButton>(console.get(), "clearButton"), Qt::LeftButton);
    EXPECT_EQ(console->commandHistory().size(), 50);
    EXPECT_FALSE(output().contains("getblockhash 49"));
}

TEST_F(QtRpcConsole, NestedCallsRunOnTheWorkerAndSensitiveArgumentsAreMasked)
{
    Attach();
    QStringList requests;
    // The lambda writes to a local by reference and stays connected until the console goes in
    // TearDown(), after that local; no line may be sent in between.
    QObject::connect(console.get(), &RPCConsole::cmdRequest,
                     [&](const QString& command, const WalletModel*) { requests << command; });
    UniValue params(UniValue::VARR);
    params.push_back(0);
    const QString hash = QString::fromStdString(RegtestNode::Get().Rpc("getblockhash", params).get_str());
    // The inner call's result becomes the argument of getblock, and [hash] picks that field from
    // its reply. The output must therefore end up with the same hash the node gave directly.
    EXPECT_TRUE(SendAndWait("getblock(getblockhash(0))[hash]", hash));

    // The masked text reaches output and history, the full text the executor.
    Send("walletpassphrase \"secret words\" 60");
    // The echo of the line appears before the reply. Waiting for the error code in the reply makes
    // the checks below cover both.
    ASSERT_TRUE(qt_test::WaitFor([&] { return output().contains("(code"); }));
    EXPECT_FALSE(output().contains("secret words"));
    // All arguments are replaced by one ellipsis, the harmless 60 included.
    EXPECT_TRUE(output().contains("walletpassphrase(…)"));
    EXPECT_EQ(console->commandHistory().last(), "walletpassphrase(…)");
    // The first request is the nested getblock line, the second the one with the passphrase.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(1), "walletpassphrase \"secret words\" 60");

    console->setTabFocus(RPCConsole::TabTypes::ConsoleTab);
    console->resize(740, 430);
    qt_test::SaveScreenshot(console.get(), "rpcconsole_console");
}

TEST_F(QtRpcConsole, TimeColumnKeepsTheTimeOnOneLine)
{
    console = std::make_unique<RPCConsole>(node(), style.get());
    console->setTabFocus(RPCConsole::TabTypes::ConsoleTab);
    console->resize(740, 430);
    console->show();
    QTextEdit* view = Child<QTextEdit>(console.get(), "messagesWidget");
    // The size is stored in the settings and would carry over to later windows, so it is put back
    // at the end.
    const int kept = console->consoleFontSize();
    // Picks out the blocks that hold a time, such as 9:05:07 or 19:05:07, and passes over the
    // message texts.
    const QRegularExpression time("^\\d{1,2}:\\d{2}:\\d{2}");
    // The default size, and sizes where the time is far wider than the column's nominal width.
    for (const int size : {kept, 4, 14, 24, 40}) {
        console->setFontSize(size);
        // Adds a row at the new size, so that each round also checks a time written after the
        // change.
        console->message(RPCConsole::CMD_REPLY, "reply");
        QTextDocument* document = view->document();
        int times = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (!time.match(block.text()).hasMatch()) continue;
            ++times;
            // Called for its effect, not its result: the document is laid out lazily, and asking
            // for the rectangle makes sure this block has its lines before they are counted.
            document->documentLayout()->blockBoundingRect(block);
            ASSERT_NE(block.layout(), nullptr);
            EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString() << " at " << size << "pt";
        }
        // One time belongs to the reply just added, another to the text that stood there before.
        // Without this count a pattern that matches nothing would let the loop pass unchecked.
        EXPECT_GE(times, 2) << size << "pt";
    }
    console->setFontSize(kept);
}

TEST_F(QtRpcConsole, UnparsableLineStaysForCorrection)
{
    Attach();
    int requests = 0;
    QObject::connect(console.get(), &RPCConsole::cmdRequest, [&] { ++requests; });
    QString box_text;
    // The error box is modal: read and close it from the event loop it runs.
    QTimer closer;
    // Send() does not return while the box is open, so the closing has to come from a timer
    // started beforehand. Ticks without an active message box do nothing.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text();
            box->close();
        }
    });
    closer.start(20);
    // The first line ends inside an open quote, the second has a character after its last closing
    // parenthesis; each kind has its own message.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {{"getblockhash \"0", "Error: Invalid command line"}, {"getblock(getblockhash(0) 1)x", "Error: Invalid Syntax"}};
    for (const auto& c : cases) {
        // Emptied for each case, so that a box that fails to appear is not hidden by the text of
        // the one before.
        box_text.clear();
        Send(c.line);
        EXPECT_EQ(box_text, c.error) << c.line;
        EXPECT_EQ(line()->text(), c.line);
    }
    // A line that does not parse neither reaches the executor nor enters the history.
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(console->commandHistory().isEmpty());
}

TEST_F(QtRpcConsole, FontSizeStaysWithinBoundsAndIsKept)
{
    console = std::make_unique<RPCConsole>(node(), style.get());
    QPushButton* bigger = Child<QPushButton>(console.get(), "fontBiggerButton");
    QPushButton* smaller = Child<QPushButton>(console.get(), "fontSmallerButton");
    // The sizes run from 4 to 40, at most 36 steps, so 60 clicks are sure to reach either end.
    for (int i = 0; i < 60; ++i) QTest::mouseClick(bigger, Qt::LeftButton);
    EXPECT_EQ(console->consoleFontSize(), 40);
    EXPECT_TRUE(Child<QTextEdit>(console.get(), "messagesWidget")->toHtml().contains("font-size:40pt"));
    for (int i = 0; i < 60; ++i) QTest::mouseClick(smaller, Qt::LeftButton);
    EXPECT_EQ(console->consoleFontSize(), 4);
    console->setFontSize(41);
    console->setFontSize(3);
    EXPECT_EQ(console->consoleFontSize(), 4);
    console->setFontSize(17);
    // setFontSize() stores the size itself, with no need to close the window first.
    EXPECT_EQ(QSettings().value("consoleFontSize").toInt(), 17);

    // A new window starts with the stored size.
    console.reset();
    console = std::make_unique<RPCConsole>(node(), style.get());
    EXPECT_EQ(console->consoleFontSize(), 17);
}

TEST_F(QtRpcConsole, TypingIntoTheOutputGoesToTheCommandLine)
{
    Attach();
    console->setTabFocus(RPCConsole::TabTypes::ConsoleTab);
    QTextEdit* messages = Child<QTextEdit>(console.get(), "messagesWidget");
    QTest::keyClick(messages, Qt::Key_G);
    // The key is passed on to the command line through the event loop, hence the wait.
    ASSERT_TRUE(qt_test::WaitFor([&] { return line()->text() == "g"; }));
    // Shift with a letter is not redirected.
    QTest::keyClick(messages, Qt::Key_H, Qt::ShiftModifier);
    // Gives a redirected key the chance to arrive; without this the check below would hold even if
    // one were on its way.
    QCoreApplication::processEvents();
    EXPECT_EQ(line()->text(), "g");
}

TEST_F(QtRpcConsole, WalletSelectorFollowsLoadedWallets)
{
    Attach();
    QComboBox* selector = Child<QComboBox>(console.get(), "WalletSelector");
    RegtestNode& regtest = RegtestNode::Get();
    // A blank in the name reaches the node percent-encoded in the wallet URI.
    WalletModel first(regtest.CreateWallet("console alpha"), *client, style.get());
    WalletModel second(regtest.CreateWallet("console beta"), *client, style.get());
    std::vector<const WalletModel*> sent_with;
    QObject::connect(console.get(), &RPCConsole::cmdRequest,
                     [&](const QString&, const WalletModel* wallet) { sent_with.push_back(wallet); });

    // One wallet: the selector stays hidden and that wallet is used.
    console->registerWalletChoice(&first);
    EXPECT_TRUE(selector->isHidden());
    // Entry 0 is "(none)", so the first wallet gets index 1, and registering it also selects it.
    EXPECT_EQ(selector->currentIndex(), 1);
    EXPECT_TRUE(SendAndWait("getwalletinfo", "\"walletname\": \"console alpha\""));
    EXPECT_TRUE(output().contains("Executing command using \"console alpha\" wallet"));

    // The same wallet again prints no note.
    Send("getwalletinfo");
    // Counts replies: one is there from the first call, so the second has come when there are two.
    ASSERT_TRUE(qt_test::WaitFor([&] { return output().count("\"walletname\"") == 2; }));
    // The note is printed when the wallet differs from that of the previous command, not for each
    // command.
    EXPECT_EQ(output().count("Executing command"), 1);

    // Two wallets: the selector is shown; "(none)" runs without wallet.
    console->registerWalletChoice(&second);
    EXPECT_FALSE(selector->isHidden());
    EXPECT_EQ(selector->count(), 3);
    selector->setCurrentIndex(0);
    EXPECT_TRUE(SendAndWait("getblockcount", "Executing command without any wallet"));
    // One entry for each of the three lines sent: twice the first wallet, then null for "(none)".
    EXPECT_EQ(sent_with, (std::vector<const WalletModel*>{&first, &first, nullptr}));

    console->unregisterWalletChoice(&second);
    EXPECT_TRUE(selector->isHidden());
    EXPECT_EQ(selector->count(), 2);
    // Both wallets are taken out before the test ends, because the models are locals and are
    // destroyed before the console that lists them.
    console->unregisterWalletChoice(&first);
    EXPECT_EQ(selector->count(), 1);
}

} // namespace
