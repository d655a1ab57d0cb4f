// The options dialog over a real options model: the proxy address check and
// the OK state, restart warnings, leaving without saving, forms without tray
// or wallet, the default-proxy indicators, reset, a settings store that cannot
// be written, and screenshots of every page.
#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>

#include <interfaces/node.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/context.h>
#include <util/system.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using options_test::OptionsStoreTest;

/** Answers the first message box that shows with the button and keeps its title and text. */
class MessageBoxAnswer
{
public:
    // A message box blocks the code that opened it, so the answer has to be set up beforehand and
    // come from a timer that ticks inside the box's event loop. The object must live until the box
    // is closed.
    explicit MessageBoxAnswer(QMessageBox::StandardButton button)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                // A box without the wanted button is passed over. Two answers can therefore wait
                // side by side: one for Yes takes the confirmation and one for Ok takes the error
                // that follows.
                if (!box || !box->isVisible() || !box->button(button)) continue;
                title = box->windowTitle();
                text = box->text();
                // Title and text are copied and the timer stopped before the click. The click may
                // destroy the box, or lead to a further box that this object must leave alone.
                m_timer.stop();
                box->button(button)->click();
                return;
            }
        });
        m_timer.start();
    }

    QString title;
    QString text;

private:
    QTimer m_timer;
};

class QtOptionsDialog : public OptionsStoreTest
{
protected:
    /** A model over the current store, then a shown dialog attached to it. */
    void Open(bool wallet = true)
    {
        // The old dialog goes first, because it is attached to the old model that the next line
        // destroys. Calling Open again thus gives a fresh model and dialog over whatever the store
        // holds now.
        dialog.reset();
        model = std::make_unique<OptionsModel>(g_option_manager);
        model->setNode(node.get());
        dialog = std::make_unique<OptionsDialog>(nullptr, wallet, model->mwebFeaturesOffered());
        dialog->attachOptionsModel(model.get());
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        // A fatal failure here only leaves Open, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    // The search covers the whole widget tree, so controls on pages that are not showing are found
    // too. A wrong name is reported with the name itself.
    template <typename T>
    T* Find(const char* name)
    {
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Status() { return Find<QLabel>("statusLabel")->text(); }
    bool OkEnabled() { return Find<QPushButton>("okButton")->isEnabled(); }

    /** Replaces a field's text as typed, then leaves the field so that its check runs. */
    void Type(const char* name, const QString& text)
    {
        QLineEdit* edit = Find<QLineEdit>(name);
        edit->setFocus();
        // Selecting everything and pressing Backspace clears the field by keyboard. With empty
        // text nothing more is typed, which is how a test leaves the port blank. The field's page
        // must be showing, or it cannot take the focus and no focus-out follows.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        Find<QPushButton>("resetButton")->setFocus(); // focus out
        QApplication::processEvents();
    }

    // The order of these members matters: node is made from the address of context, and the dialog
    // uses the model. Members are destroyed in reverse, so each user goes before what it uses.
    NodeContext context;
    std::unique_ptr<interfaces::Node> node{interfaces::MakeNodeInterface(&context)};
    std::unique_ptr<OptionsModel> model;
    std::unique_ptr<OptionsDialog> dialog;
};

TEST(QtOptionsProxyValidator, NumericAddressesOnly)
{
    ProxyAddressValidator validator(nullptr);
    const std::map<QString, QValidator::State> cases{
        {"127.0.0.1", QValidator::Acceptable},      {"::1", QValidator::Acceptable},
        {"127.0.0.1:9050", QValidator::Acceptable}, {"[::1]:9050", QValidator::Acceptable},
        {"localhost", QValidator::Invalid},         {"0.0.0.0", QValidator::Invalid},
        {"255.255.255.255", QValidator::Invalid},   {"", QValidator::Invalid},
        {"::", QValidator::Invalid},                {"127.0.0.1 ", QValidator::Invalid},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        // validate() takes its text and position by non-const reference, so it gets a copy and not
        // the map's constant key.
        QString input = text;
        int pos = 0;
        EXPECT_EQ(validator.validate(input, pos), expected);
    }
}

TEST_F(QtOptionsDialog, FormAsBuilt)
{
    Open();
    EXPECT_EQ(dialog->windowTitle(), QString("Options"));
    EXPECT_TRUE(dialog->isModal());
    auto* tabs = Find<QTabWidget>("tabWidget");
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->currentIndex(), 0);
    const char* titles[] = {"&Main", "W&allet", "&Network", "&Window", "&Display"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->tabText(i), QString(titles[i]));
    EXPECT_TRUE(Find<QPushButton>("okButton")->isDefault());
    EXPECT_EQ(Find<QCheckBox>("marluneAtStartup")->text(), QString("&Start Vorn Core on system login"));
    EXPECT_EQ(Find<QLabel>("overriddenByCommandLineLabel")->text(), QString("none"));
    // Stored values are loaded, without any warning.
    EXPECT_EQ(Find<QSpinBox>("databaseCache")->value(), 450);
    EXPECT_EQ(Find<QLineEdit>("proxyIp")->text(), QString("127.0.0.1"));
    EXPECT_EQ(Find<QLineEdit>("proxyPort")->text(), QString("9050"));
    // Filling the widgets changes their values just as a user would. An empty status line shows
    // that loading did not count as a change that needs a restart.
    EXPECT_EQ(Status(), QString());
    for (const char* name : {"proxyReachIPv4", "proxyReachIPv6", "proxyReachTor"}) {
        EXPECT_FALSE(Find<QCheckBox>(name)->isEnabled()) << name;
    }
    // Alt and the underlined letter of a label focus its field.
    QTest::keyClick(dialog.get(), Qt::Key_V, Qt::AltModifier);
    // Alt+V belongs to a label on the first page, which is the one showing. The focus may arrive
    // only after further events, hence the wait.
    EXPECT_TRUE(qt_test::WaitFor([&] { return Find<QSpinBox>("threadsScriptVerif")->hasFocus(); }));
}

using tab_walk::MnemonicLetter;

TEST_F(QtOptionsDialog, EveryPageHasDistinctAltLetters)
{
    Open();
    auto* tabs = Find<QTabWidget>("tabWidget");
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QApplication::processEvents();
        SCOPED_TRACE(tabs->tabText(page).toStdString());
        // The tab titles and the buttons under the pages answer on every page.
        std::map<QChar, QString> claimed;
        // Records a text under its Alt letter and ignores texts without one. emplace() does not
        // replace an existing entry, so on a clash the map still holds the earlier text and the
        // message can name both.
        auto claim = [&](const QString& text) {
            const QChar letter = MnemonicLetter(text);
            if (letter.isNull()) return;
            const auto [it, fresh] = claimed.emplace(letter, text);
            EXPECT_TRUE(fresh) << "Alt+" << QString(letter).toStdString() << ": \"" << it->second.toStdString()
                               << "\" and \"" << text.toStdString() << "\"";
        };
        for (int i = 0; i < tabs->count(); ++i) claim(tabs->tabText(i));
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            // isVisible() is false for widgets on the other pages, so what counts here is the
            // current page plus the shared buttons. Two pages may therefore use the same letter.
            if (button->isVisible()) claim(button->text());
        }
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // A label passes its Alt letter on to its buddy; without a buddy the letter does
            // nothing and cannot clash.
            if (label->isVisible() && label->buddy()) claim(label->text());
        }
    }
}

// On each page Tab goes from the tab bar through the page's enabled controls in reading order, then the buttons
// under the pages, and comes back.
TEST_F(QtOptionsDialog, TabVisitsEveryControlOnceInReadingOrder)
{
    Open();
    auto* tabs = Find<QTabWidget>("tabWidget");
    // Pruning on, so that its size is a stop; the proxy fields wait for their check boxes. The MWEB choice and
    // the tray's are there only where they are offered.
    Find<QCheckBox>("prune")->setChecked(true);
    // Open() gave the dialog this same value, so the expected list and the form agree on whether
    // the MWEB check box exists.
    const bool mweb = model->mwebFeaturesOffered();
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    struct Case {
        const char* page;
        std::vector<std::string> controls;
    };
    // The rows follow the tab order, as the row index is also the page index. Disabled controls
    // are left out because Tab skips them: the network page lists the two proxy check boxes but
    // not their address and port fields.
    const std::vector<Case> cases{
        {"tabMain", {"marluneAtStartup", "prune", "pruneSize", "databaseCache", "threadsScriptVerif"}},
        {"tabWallet", mweb ? std::vector<std::string>{"coinControlFeatures", "mwebFeatures", "spendZeroConfChange"}
                           : std::vector<std::string>{"coinControlFeatures", "spendZeroConfChange"}},
        {"tabNetwork", {"mapPortUpnp", "allowIncoming", "connectSocks", "connectSocksTor"}},
        {"tabWindow", tray ? std::vector<std::string>{"hideTrayIcon", "minimizeToTray", "minimizeOnClose"}
                           : std::vector<std::string>{"minimizeOnClose"}},
        {"tabDisplay", {"lang", "unit", "thirdPartyTxUrls"}},
    };
    ASSERT_EQ(tabs->count(), static_cast<int>(cases.size()));
    for (int page = 0; page < tabs->count(); ++page) {
        const Case& c = cases[page];
        SCOPED_TRACE(c.page);
        // Confirms that the row belongs to this page, so a moved tab is reported as such and not
        // as a puzzling difference in the Tab order.
        ASSERT_EQ(tabs->widget(page)->objectName().toStdString(), c.page);
        tabs->setCurrentIndex(page);
        // The full loop is the tab bar, the page's own controls and the four shared buttons. For
        // the main page that makes 1 + 5 + 4 = 10 stops before the focus is back at the tab bar.
        std::vector<std::string> order{"qt_tabwidget_tabbar"};
        order.insert(order.end(), c.controls.begin(), c.controls.end());
        for (const char* button : {"openMarluneConfButton", "resetButton", "okButton", "cancelButton"}) order.push_back(button);
        ASSERT_TRUE(tab_walk::Begin(dialog.get(), tabs->tabBar()));
        tab_walk::ExpectLoop(order);
    }
}

TEST_F(QtOptionsDialog, BadProxyAddressesKeepOkDisabled)
{
    const QString invalid("The supplied proxy address is invalid.");
    Open();
    // The network page has to be showing, since Type() gives its fields the focus. Both proxies
    // are then switched on, because a field is only checked for OK while its proxy is in use.
    dialog->openTab(OptionsDialog::NetworkTab);
    Find<QCheckBox>("connectSocks")->click();
    Find<QCheckBox>("connectSocksTor")->click();
    // Both clicks raised transient restart warnings: start from an empty line.
    Find<QLabel>("statusLabel")->clear();

    // A bad Tor address disables OK and says nothing.
    Type("proxyIpTor", "localhost");
    EXPECT_FALSE(OkEnabled());
    EXPECT_EQ(Status(), QString());
    Type("proxyIpTor", "127.0.0.1");
    EXPECT_TRUE(OkEnabled());

    // A bad default address disables OK with a message.
    Type("proxyIp", "0.0.0.0");
    EXPECT_FALSE(OkEnabled());
    EXPECT_EQ(Status(), invalid);
    Type("proxyIp", "::1");
    EXPECT_TRUE(OkEnabled());
    EXPECT_EQ(Status(), QString());

    // An empty port counts while its proxy is on, and not after switching it off.
    Type("proxyPort", "");
    EXPECT_FALSE(OkEnabled());
    EXPECT_EQ(Status(), invalid);
    Find<QCheckBox>("connectSocks")->click();
    // The port is still empty here. Switching its proxy off is enough to enable OK again.
    EXPECT_TRUE(OkEnabled());
}

TEST_F(QtOptionsDialog, TransientAndPersistentRestartWarnings)
{
    const QString transient("This change would require a client restart.");
    const QString persistent("Client restart required to activate changes.");
    Open();
    EXPECT_EQ(Find<QLabel>("pruneWarning")->isVisible(), false);

    // The rows run in order, each on the state left by the one before. In this table a spin box
    // set to a non-zero value or a check box switched on gives the persistent text; zero,
    // switching off, the language and the URLs give the transient one.
    const struct {
        const char* what;
        std::function<void()> act;
        QString expected;
    } cases[] = {
        {"threads 2", [&] { Find<QSpinBox>("threadsScriptVerif")->setValue(2); }, persistent},
        {"threads 0", [&] { Find<QSpinBox>("threadsScriptVerif")->setValue(0); }, transient},
        {"database cache", [&] { Find<QSpinBox>("databaseCache")->setValue(500); }, persistent},
        {"prune on", [&] { Find<QCheckBox>("prune")->click(); }, persistent},
        {"prune size", [&] { Find<QSpinBox>("pruneSize")->setValue(7); }, persistent},
        {"prune off", [&] { Find<QCheckBox>("prune")->click(); }, transient},
        {"incoming off", [&] { Find<QCheckBox>("allowIncoming")->click(); }, transient},
        {"incoming on", [&] { Find<QCheckBox>("allowIncoming")->click(); }, persistent},
        {"language", [&] { Find<QValueComboBox>("lang")->setCurrentIndex(1); }, transient},
        {"urls", [&] { Find<QLineEdit>("thirdPartyTxUrls")->setText("https://x.example/tx/%s"); }, transient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without clearing, a row that raised no warning could pass on the text of the row before.
        Find<QLabel>("statusLabel")->clear();
        c.act();
        EXPECT_EQ(Status(), c.expected);
        EXPECT_EQ(Find<QLabel>("statusLabel")->styleSheet(), QString("QLabel { color: red; }"));
    }
    // Clicking prune twice showed and then hid its warning.
    EXPECT_FALSE(Find<QLabel>("pruneWarning")->isVisible());
    // The table clicked prune on and off again, so this third click leaves it on and its warning
    // must be back.
    Find<QCheckBox>("prune")->click();
    EXPECT_TRUE(Find<QLabel>("pruneWarning")->isVisible());

    // The last transient text goes away after 10 s; with a restart required
    // it turns into the persistent text.
    Find<QLineEdit>("thirdPartyTxUrls")->setText("https://y.example/tx/%s");
    EXPECT_EQ(Status(), transient);
    // The flag is set while the transient text is already showing, so the text that replaces it
    // depends on the flag at the time the text runs out. The limit of 60 seconds leaves ample room
    // for the 10 second delay on a slow machine.
    model->markRestartRequired(true);
    EXPECT_TRUE(qt_test::WaitFor([&] { return Status() == persistent; }, std::chrono::seconds{60}));

    // The opposite case: with the flag cleared the same kind of edit must end in an empty line,
    // not in the persistent text.
    model->markRestartRequired(false);
    Find<QLineEdit>("thirdPartyTxUrls")->setText("https://z.example/tx/%s");
    EXPECT_EQ(Status(), transient);
    EXPECT_TRUE(qt_test::WaitFor([&] { return Status().isEmpty(); }, std::chrono::seconds{60}));
}

TEST_F(QtOptionsDialog, OpeningWithARequiredRestartWarnsAtOnce)
{
    {
        // A first model stores a changed database cache and is gone before the next one loads. The
        // model built afterwards must start without a pending restart despite that stored change.
        OptionsModel earlier{g_option_manager};
        earlier.setNode(node.get());
        ASSERT_TRUE(earlier.setData(earlier.index(OptionsModel::DatabaseCache, 0), 600));
    }
    model = std::make_unique<OptionsModel>(g_option_manager); // loading clears the flag
    model->setNode(node.get());
    ASSERT_FALSE(model->restartRequired());
    model->markRestartRequired(true);
    // The dialog is built by hand because Open() would create another model, and that would clear
    // the flag just set. The warning is expected from attaching alone; the dialog is never shown.
    dialog = std::make_unique<OptionsDialog>(nullptr, true, g_option_manager.HasOption("-debug"));
    dialog->attachOptionsModel(model.get());
    EXPECT_EQ(Status(), QString("Client restart required to activate changes."));
}

TEST_F(QtOptionsDialog, LeavingWithoutOkWritesNothing)
{
    const struct {
        const char* how;
        std::function<void()> leave;
        bool written;
    } cases[] = {
        {"Cancel", [&] { Find<QPushButton>("cancelButton")->click(); }, false},
        {"Escape",
         [&] {
             // Escape is sent to a line edit and not to the dialog. The field does not use the
             // key, so it has to travel up to the dialog, as it does for a user who is typing.
             QLineEdit* urls = Find<QLineEdit>("thirdPartyTxUrls");
             urls->setFocus();
             QTest::keyClick(urls, Qt::Key_Escape);
         },
         false},
        {"Ctrl+W", [&] { QTest::keyClick(dialog.get(), Qt::Key_W, Qt::ControlModifier); },
         false},
        {"OK", [&] { Find<QPushButton>("okButton")->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QSettings().clear();
        Open();
        // Taken after Open(), so anything that loading the model writes to the store is already
        // part of it and does not look like a change made by the dialog.
        const auto before = StoreContent();
        dialog->openTab(OptionsDialog::NetworkTab);
        // The edits are spread over several pages, so a page that wrote its values immediately,
        // instead of waiting for OK, would be noticed after Cancel.
        Find<QCheckBox>("minimizeOnClose")->setChecked(true);
        Find<QSpinBox>("databaseCache")->setValue(1000);
        Find<QLineEdit>("thirdPartyTxUrls")->setText("https://x.example/tx/%s");
        Find<QValueComboBox>("unit")->setCurrentIndex(3);
        c.leave();
        EXPECT_TRUE(qt_test::WaitFor([&] { return !dialog->isVisible(); }));
        EXPECT_EQ(dialog->result(), c.written ? QDialog::Accepted : QDialog::Rejected);
        if (c.written) {
            // The expected store is the old one plus the four edited values and the restart flag.
            // Comparing the whole content also catches a key that was written without being
            // edited.
            auto after = before;
            after["fMinimizeOnClose"] = "true";
            after["nDatabaseCache"] = "1000";
            after["strThirdPartyTxUrls"] = "https://x.example/tx/%s";
            after["nDisplayUnit"] = "3";
            after["fRestartRequired"] = "true";
            EXPECT_EQ(StoreContent(), after);
            EXPECT_EQ(model->displayUnit(), 3);
        } else {
            EXPECT_EQ(StoreContent(), before);
            // Unit index 3 was chosen in the dialog, but the model must still report 0: leaving
            // without OK may not reach the model either.
            EXPECT_EQ(model->displayUnit(), 0);
        }
    }
}

TEST_F(QtOptionsDialog, FormsWithoutTrayOrWallet)
{
    {
        // The settings object ends with the block, which writes out what is pending before the
        // model reads the store. The tray values are the opposite of what the form shows without a
        // tray, so overwriting them would be noticed.
        QSettings settings;
        settings.setValue("fHideTrayIcon", false);
        settings.setValue("fMinimizeToTray", true);
        settings.setValue("strThirdPartyTxUrls", "https://a.example/tx/%s");
    }
    Open(/*wallet=*/false);
    auto* tabs = Find<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->count(), 4);
    // The wallet page still exists as a widget and is found by name; it is just no longer one of
    // the tabs, hence index -1.
    EXPECT_EQ(tabs->indexOf(Find<QWidget>("tabWallet")), -1);
    dialog->openTab(OptionsDialog::MainTab);
    // Widgets on a page that is not showing are never visible. The display page is therefore
    // brought up first, and the visible unit box below proves that the URL field is hidden for its
    // own sake.
    tabs->setCurrentWidget(Find<QWidget>("tabDisplay"));
    EXPECT_FALSE(Find<QLineEdit>("thirdPartyTxUrls")->isVisible());
    EXPECT_FALSE(Find<QLabel>("thirdPartyTxUrlsLabel")->isVisible());
    EXPECT_TRUE(Find<QValueComboBox>("unit")->isVisible());
    EXPECT_FALSE(qt_test::SaveScreenshot(dialog.get(), "options_dialog_no_wallet_display").isEmpty());

    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray) {
        auto* hide = Find<QCheckBox>("hideTrayIcon");
        auto* minimize = Find<QCheckBox>("minimizeToTray");
        // The store says false for hiding and true for minimizing. The form shows the reverse,
        // both disabled, because without a tray neither can be chosen.
        EXPECT_TRUE(hide->isChecked());
        EXPECT_FALSE(hide->isEnabled());
        EXPECT_FALSE(minimize->isChecked());
        EXPECT_FALSE(minimize->isEnabled());
    }
    Find<QPushButton>("okButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The hidden URL field is written back unchanged, and without a tray its rows are left alone.
    EXPECT_EQ(QSettings().value("strThirdPartyTxUrls").toString(), QString("https://a.example/tx/%s"));
    if (!tray) {
        EXPECT_EQ(QSettings().value("fHideTrayIcon").toString(), QString("false"));
        EXPECT_EQ(QSettings().value("fMinimizeToTray").toString(), QString("true"));
    }
}

TEST_F(QtOptionsDialog, IndicatorsShowWhereTheNodeUsesTheDefaultProxy)
{
    const char* indicators[] = {"proxyReachIPv4", "proxyReachIPv6", "proxyReachTor"};
    proxyType existing;
    // The proxy table belongs to the process and outlives a test, so a proxy may already be set
    // when this case starts. The check without a proxy runs only if none of the three networks has
    // one.
    const bool node_has_proxy =
        GetProxy(NET_IPV4, existing) || GetProxy(NET_IPV6, existing) || GetProxy(NET_ONION, existing);
    if (!node_has_proxy) {
        Open();
        for (const char* name : indicators) EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
    }

    // As after a start with -proxy=127.0.0.1:9050 (the proxy table is the process's own).
    const proxyType proxy(ParseNumericService("127.0.0.1:9050", 9050));
    for (Network net : {NET_IPV4, NET_IPV6, NET_ONION}) ASSERT_TRUE(SetProxy(net, proxy));
    Open();
    for (const char* name : indicators) EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    dialog->openTab(OptionsDialog::NetworkTab);
    EXPECT_FALSE(qt_test::SaveScreenshot(dialog.get(), "options_dialog_network_proxy").isEmpty());

    // Another port in the dialog: no indicator.
    QSettings().setValue("addrProxy", "127.0.0.1:9051");
    Open();
    for (const char* name : indicators) EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
}

TEST_F(QtOptionsDialog, ResetAsksAndQuitsOnlyWhenDone)
{
    const fs::path backup = GetDataDirectory(true) / "guisettings.ini.bak";
    // A backup left by an earlier run would make the later check that the file exists pass without
    // a reset.
    fs::remove(backup);
    Open();
    {
        // A value to follow through the test: it must survive Cancel and the failed backup, and be
        // gone after the confirmed reset.
        QSettings().setValue("nDatabaseCache", static_cast<qint64>(1000));
    }
    const auto before = StoreContent();

    {
        MessageBoxAnswer answer(QMessageBox::Cancel);
        // The click returns only after the confirmation was answered, so title, text and store can
        // be checked right away.
        Find<QPushButton>("resetButton")->click();
        EXPECT_EQ(answer.title, QString("Confirm options reset"));
        EXPECT_EQ(answer.text, QString("Client restart required to activate changes.<br><br>Client will be shut "
                                       "down. Do you want to proceed?"));
        EXPECT_EQ(StoreContent(), before);
        EXPECT_TRUE(dialog->isVisible());
    }

    // The backup cannot be written: an error, the options stay, the program goes on
    // (a quit would end the dialog's event loop before the error is seen).
    fs::create_directories(backup);
    {
        // The backup path is now a directory, so no file can be written there. The first answer
        // confirms the reset; the second ignores that question, which has no Ok button, and takes
        // the error box that follows.
        MessageBoxAnswer confirm(QMessageBox::Yes);
        MessageBoxAnswer error(QMessageBox::Ok);
        bool still_running = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Waits until the error was seen and its box is closed, and only then ends the dialog
            // with reject(). If the program had quit instead, exec() would return with
            // still_running false.
            if (error.title.isEmpty() || qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
            still_running = true;
            watch.stop();
            dialog->reject();
        });
        watch.start();
        // exec() blocks, so the click is queued first and is delivered once the dialog's event
        // loop runs.
        QTimer::singleShot(0, Find<QPushButton>("resetButton"), &QPushButton::click);
        dialog->exec();
        EXPECT_TRUE(still_running);
        EXPECT_EQ(error.title, QString("Error"));
        EXPECT_EQ(StoreContent(), before);
    }
    fs::remove(backup);

    // Confirmed: the store is reset and the application quits, which ends the dialog's event loop.
    Open();
    {
        MessageBoxAnswer confirm(QMessageBox::Yes);
        QTimer::singleShot(0, Find<QPushButton>("resetButton"), &QPushButton::click);
        // Nothing here closes the dialog, unlike the run above, so exec() can return only because
        // the reset ended it.
        dialog->exec();
        EXPECT_EQ(StoreContent().count("fReset"), 1u);
        EXPECT_EQ(StoreContent().count("nDatabaseCache"), 0u);
        EXPECT_TRUE(fs::exists(backup));
    }
    fs::remove(backup);
    // A quit leaves every later event loop ending at once until the application's
    // own loop has run: run it once so that later cases can open dialogs.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // Returns as soon as the queued quit is delivered; the quit has to be queued before this call,
    // or the loop would not end.
    QCoreApplication::exec();
}

TEST_F(QtOptionsDialog, UnwritableStoreKeepsTheDialogOpen)
{
    Open();
    Find<QCheckBox>("minimizeOnClose")->setChecked(true);
    // The settings file is replaced by a directory of the same name. Writing then fails for a user
    // with full rights too, which taking away the write permission would not achieve.
    ASSERT_TRUE(QFile::remove(StoreFile()));
    ASSERT_TRUE(QDir().mkpath(StoreFile()));
    MessageBoxAnswer error(QMessageBox::Ok);
    // Queued, because the error box would otherwise hold the test inside click(). The wait below
    // runs the events, and with them the click, the box and its answer.
    QTimer::singleShot(0, Find<QPushButton>("okButton"), &QPushButton::click);
    EXPECT_TRUE(qt_test::WaitFor([&] { return !error.title.isEmpty(); }));
    EXPECT_EQ(error.title, QString("Error"));
    EXPECT_EQ(error.text, QString("The options could not be saved to the settings file."));
    // After the error the dialog must still be there with the edit in it, so that the second OK
    // can save the same change without entering it again.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    // Writable again: OK saves and closes.
    ASSERT_TRUE(QDir().rmdir(StoreFile()));
    Find<QPushButton>("okButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(QSettings().value("fMinimizeOnClose").toString(), QString("true"));
}

TEST_F(QtOptionsDialog, ScreenshotsOfEveryPage)
{
    // Given before Open(), since the label that lists overridden options is filled while the model
    // and dialog are set up.
    GiveOnCommandLine("dbcache", "300");
    GiveOnCommandLine("listen", false);
    Open();
    auto* tabs = Find<QTabWidget>("tabWidget");
    const char* names[] = {"main", "wallet", "network", "window", "display"};
    ASSERT_EQ(tabs->count(), 5);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        // Every visible text of the page fits its widget.
        for (QWidget* widget : tabs->currentWidget()->findChildren<QWidget*>()) {
            // Only labels and buttons are measured, as their text is fixed by the form. Hidden
            // ones are skipped because the layout does not size them.
            if (!widget->isVisible() || !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))) {
                continue;
            }
            // The minimum size hint is the width the text needs in the current font and style; a
            // narrower widget would cut it off.
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << widget->objectName().toStdString();
        }
        EXPECT_FALSE(qt_test::SaveScreenshot(dialog.get(), QString("options_dialog_") + names[i]).isEmpty());
    }
    // A switch given as false is listed as 0, and a space follows each entry, the last one
    // included.
    EXPECT_EQ(Find<QLabel>("overriddenByCommandLineLabel")->text(), QString("-dbcache=300 -listen=0 "));
}

} // namespace
