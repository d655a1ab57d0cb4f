// The data-directory chooser: when start-up asks the user, what it stores and
// hands to the node, the checker's answers, and the free-space and prune texts.
#include <qt/guiutil.h>
#include <qt/intro.h>
#include <qt/test/util.h>

#include <chainparams.h>
#include <fs.h>
#include <util/settings.h>
#include <util/system.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QDir>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Decimal gigabyte, typed as qulonglong so that products such as 1000 * GB (a million million
// bytes) are computed in 64 bits and compare directly with byte counts.
constexpr qulonglong GB{1000000000};

/**
 * A case with an empty option manager and a settings store of its own; the
 * option manager and the regtest chain are put back afterwards.
 */
class QtIntro : public ::testing::Test
{
protected:
    // HOME and XDG_CONFIG_HOME must be set by now. The listener in main.cpp does that in
    // OnTestStart, which GoogleTest calls before it constructs the fixture, so these paths lie in
    // the case's own temporary folder.
    QtIntro()
    {
        const QString folder = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME"));
        // setPath affects only QSettings objects created later, so both formats are redirected
        // before the first QSettings() below. With the order reversed, clear() would empty the
        // store at the previous path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        QSettings().clear();
        // The whole settings object is copied and then emptied under one lock. Cases may therefore
        // change the option manager freely, and the destructor puts the copy back.
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) {
            m_saved = settings;
            settings = util::Settings{};
        });
        home = fs::PathFromString(std::getenv("HOME"));
    }
    // pickDataDirectory selects chain parameters from the options, so regtest has to be selected
    // again for the cases that follow. The settings are cleared while the temporary folder still
    // exists, since OnTestEnd comes after the fixture is destroyed.
    ~QtIntro() override
    {
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) { settings = m_saved; });
        SelectChainParams("regtest");
        QSettings().clear();
    }

    // Writes straight into the parsed command-line values, where names have no leading dash:
    // "datadir" here is "-datadir" for ReadStringOption. A second call with the same name appends
    // a value and does not replace the first.
    static void CommandLine(const std::string& name, const std::string& value)
    {
        g_option_manager.WithSettingsLocked(
            [&](util::Settings& settings) { settings.command_line_values[name].push_back(value); });
    }
    static std::string DataDirOption() { return g_option_manager.ReadStringOption("-datadir", ""); }

    /** Runs action on the modal widget of type T once one is up (it runs at most once). */
    template <typename T>
    static void WhenModal(const std::function<void(T*)>& action)
    {
        // The dialogs run a nested event loop inside the call under test, so the answer has to be
        // armed before that call and is fired by the dialog's own loop. The action is captured by
        // copy because WhenModal returns long before the timer runs.
        QTimer::singleShot(10, [action] {
            if (T* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
                action(widget);
            } else {
                // No modal widget of this type is up yet, or another type is in front, so the poll
                // is armed for another 10 ms. Nothing else ends the polling: arm it only where
                // such a widget will come, or it stays pending for a later dialog.
                WhenModal<T>(action);
            }
        });
    }

    /** Waits for the check of the dialog's current path, then presses OK or Cancel. */
    static void AnswerIntro(bool ok, const QString& path = QString())
    {
        // A null path leaves the dialog's text as it is, while an empty but non-null one would be
        // typed in. The path is set before the button is chosen, so a cancelled dialog has also
        // seen it.
        WhenModal<Intro>([ok, path](Intro* intro) {
            if (!path.isNull()) intro->findChild<QLineEdit*>("dataDirectory")->setText(path);
            auto* buttons = intro->findChild<QDialogButtonBox*>("buttonBox");
            if (!ok) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            // click() does nothing on a disabled button, so OK is pressed only after the checker
            // has enabled it. WaitFor keeps events running meanwhile, which lets the checker's
            // answer arrive.
            QPushButton* ok_button = buttons->button(QDialogButtonBox::Ok);
            EXPECT_TRUE(qt_test::WaitFor([&] { return ok_button->isEnabled(); }));
            ok_button->click();
        });
    }

    // The return value of pickDataDirectory together with its three output arguments.
    struct Outcome {
        bool result;
        bool shown;
        bool prune;
        int exit_code;
    };
    // Blocks while a dialog is up, so AnswerIntro or WhenModal must be called first where one is
    // expected. The exit code starts at -1, so a later comparison with 0 proves that the call
    // wrote it.
    static Outcome Pick()
    {
        Outcome outcome{false, false, false, -1};
        outcome.result = Intro::pickDataDirectory(g_option_manager, outcome.shown, outcome.prune, outcome.exit_code);
        return outcome;
    }

    fs::path home;

private:
    util::Settings m_saved;
};

TEST_F(QtIntro, WhenTheDialogIsShown)
{
    // One start-up situation: prepare runs on a cleaned home and empty settings, and shown tells
    // whether the user has to be asked.
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> prepare;
        bool shown;
    };
    const std::vector<Case> cases{
        {"default directory exists", [](const fs::path& h) { fs::create_directories(h / ".vorn"); }, false},
        {"remembered default directory",
         [](const fs::path& h) {
             fs::create_directories(h / ".vorn");
             QSettings().setValue("strDataDir", GUIUtil::defaultDataDirText());
         },
         false},
        {"default directory missing", [](const fs::path&) {}, true},
        {"remembered directory missing",
         [](const fs::path& h) {
             fs::create_directories(h / ".vorn");
             QSettings().setValue("strDataDir", GUIUtil::pathToText(h / "gone"));
         },
         true},
        {"-choosedatadir",
         [](const fs::path& h) {
             fs::create_directories(h / ".vorn");
             CommandLine("choosedatadir", "1");
         },
         true},
        {"fReset",
         [](const fs::path& h) {
             fs::create_directories(h / ".vorn");
             QSettings().setValue("fReset", true);
         },
         true},
        {"-resetguisettings",
         [](const fs::path& h) {
             fs::create_directories(h / ".vorn");
             CommandLine("resetguisettings", "1");
         },
         true},
        {"-datadir wins over -choosedatadir",
         [](const fs::path& h) {
             CommandLine("datadir", fs::PathToString(h / "given"));
             CommandLine("choosedatadir", "1");
             QSettings().setValue("fReset", true);
         },
         false},
    };
    // The rows share one fixture and one home, so each pass first removes what the previous one
    // left: the default directory, the stored settings and the options.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / ".vorn");
        QSettings().clear();
        g_option_manager.WithSettingsLocked([](util::Settings& settings) { settings = util::Settings{}; });
        c.prepare(home);
        // These three values are taken after prepare and before Pick, because Pick may create the
        // directory and is checked for leaving -datadir untouched.
        const bool had_datadir = !DataDirOption().empty();
        const bool existed = fs::exists(home / ".vorn");
        const std::string datadir_before = DataDirOption();
        // The answer is armed only for rows that expect a dialog. In other rows its poll would
        // find nothing and would still be pending when a later row opens its dialog.
        if (c.shown) AnswerIntro(/*ok=*/true, GUIUtil::defaultDataDirText());
        const Outcome outcome = Pick();
        EXPECT_TRUE(outcome.result);
        EXPECT_EQ(outcome.shown, c.shown);
        EXPECT_EQ(outcome.exit_code, 0);
        if (c.shown) {
            EXPECT_EQ(QSettings().value("strDataDir").toString(), GUIUtil::defaultDataDirText());
            // A missing key would read as an empty string, so this shows that the flag was written
            // back as false, including in the row that had set it to true.
            EXPECT_EQ(QSettings().value("fReset").toString(), QString("false"));
            // "wallets" comes only with a directory made here.
            EXPECT_TRUE(fs::is_directory(home / ".vorn"));
            // With the default directory missing, existed is false and "wallets" must appear. With
            // -choosedatadir the directory was there before, so existed is true and "wallets" must
            // be absent.
            EXPECT_EQ(fs::exists(home / ".vorn" / "wallets"), !existed);
        }
        // The default directory never reaches -datadir; a given one is left alone.
        EXPECT_EQ(DataDirOption(), datadir_before);
        // A directory given by -datadir holds for this start only: it must not become the
        // remembered one.
        if (had_datadir) {
            EXPECT_FALSE(QSettings().contains("strDataDir"));
        }
    }
}

// A remembered directory that exists is used without asking, and because it is not the default one
// it is passed on through -datadir. The space in its name checks that the path survives the trip
// through the settings.
TEST_F(QtIntro, RememberedDirectoryReachesTheNode)
{
    const fs::path chosen = home / "chain data";
    fs::create_directories(chosen);
    QSettings().setValue("strDataDir", GUIUtil::pathToText(chosen));
    Outcome outcome = Pick();
    EXPECT_TRUE(outcome.result);
    EXPECT_FALSE(outcome.shown);
    EXPECT_EQ(DataDirOption(), fs::PathToString(chosen));

    // An earlier value of -datadir is kept.
    g_option_manager.WithSettingsLocked([](util::Settings& settings) { settings = util::Settings{}; });
    // The settings still remember "chain data" from the first half, so the option and the
    // remembered directory now disagree and the option has to win.
    g_option_manager.OverrideOption("-datadir", "/elsewhere");
    outcome = Pick();
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(DataDirOption(), "/elsewhere");
}

TEST_F(QtIntro, ChosenCustomDirectoryIsCreatedAndStored)
{
    // Neither "a" nor "b" exists, so the missing parent has to be created as well.
    const fs::path chosen = home / "a" / "b";
    AnswerIntro(/*ok=*/true, GUIUtil::pathToText(chosen));
    const Outcome outcome = Pick();
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.shown);
    EXPECT_TRUE(fs::is_directory(chosen / "wallets"));
    EXPECT_EQ(QSettings().value("strDataDir").toString(), GUIUtil::pathToText(chosen));
    // Unlike the default directory, a custom one must reach -datadir, or the node would go on
    // using its default.
    EXPECT_EQ(DataDirOption(), fs::PathToString(chosen));
    // The main network needs 10 GB; the test's file system has more than 20 GB free or less.
    EXPECT_EQ(outcome.prune, fs::space(home).available < 20 * GB);
}

// A name typed without a folder is a directory under the working folder: it is
// checked, created and stored as an absolute path, so that a start from
// another folder finds it again.
TEST_F(QtIntro, RelativeDirectoryIsMadeAbsolute)
{
    // The working folder belongs to the whole process, so it is saved here and restored at the end
    // for the cases that follow.
    const QString before = QDir::currentPath();
    fs::create_directories(home / "work");
    ASSERT_TRUE(QDir::setCurrent(GUIUtil::pathToText(home / "work")));
    for (const char* typed : {"reldata", "./dotted", "up/../joined"}) {
        SCOPED_TRACE(typed);
        // Without this reset the directory stored by the previous pass would be found again and no
        // dialog would open, leaving the armed answer waiting.
        QSettings().clear();
        g_option_manager.WithSettingsLocked([](util::Settings& settings) { settings = util::Settings{}; });
        // The expected path is made absolute first and then normalised as text: "./dotted" becomes
        // work/dotted and "up/../joined" becomes work/joined, although "up" never exists.
        const fs::path expected = fs::absolute(home / "work" / fs::PathFromString(typed)).lexically_normal();
        AnswerIntro(/*ok=*/true, QString(typed));
        const Outcome outcome = Pick();
        EXPECT_TRUE(outcome.result);
        EXPECT_TRUE(fs::is_directory(expected / "wallets"));
        EXPECT_EQ(QSettings().value("strDataDir").toString(), GUIUtil::pathToText(expected));
        EXPECT_EQ(DataDirOption(), fs::PathToString(expected));
    }
    QDir::setCurrent(before);
}

TEST_F(QtIntro, CancelStoresNothing)
{
    // The default directory exists in this case, so the option is what brings up the dialog that
    // gets cancelled.
    CommandLine("choosedatadir", "1");
    fs::create_directories(home / ".vorn");
    AnswerIntro(/*ok=*/false, GUIUtil::pathToText(home / "other"));
    const Outcome outcome = Pick();
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.shown);
    // Cancelling is the user's choice and not an error: the result is false with exit code 0,
    // whereas a failed chain selection ends with 1.
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    EXPECT_TRUE(DataDirOption().empty());
    EXPECT_FALSE(fs::exists(home / "other"));
}

TEST_F(QtIntro, UncreatableDirectoryAsksAgain)
{
    const fs::path file = home / "file";
    std::ofstream(fs::PathToString(file)) << "x";
    QString box_text;
    // A path under a file passes the check, fails to be created, and the dialog comes back.
    AnswerIntro(/*ok=*/true, GUIUtil::pathToText(file / "sub"));
    // Both polls run at once: this one passes over the Intro dialog until the message box is in
    // front. The cancelling answer is armed only from inside the box, because one armed at the
    // start could have hit the first dialog. Its path is left null, so the typed text stays.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        box_text = box->windowTitle() + "|" + box->text();
        box->accept();
        AnswerIntro(/*ok=*/false);
    });
    const Outcome outcome = Pick();
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(box_text, "Vorn Core|Error: Specified data directory \"" + GUIUtil::pathToText(file / "sub") +
                            "\" cannot be created.");
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(QtIntro, FailedChainSelectionIsShownAndEndsWithOne)
{
    // Two chain options together make the chain selection fail before the chooser is reached, so
    // only a message box needs an answer and shown stays false.
    CommandLine("regtest", "1");
    CommandLine("testnet", "1");
    QString box_text;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        box_text = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    const Outcome outcome = Pick();
    EXPECT_FALSE(outcome.result);
    EXPECT_FALSE(outcome.shown);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(box_text, QString("Vorn Core|Error: Invalid combination of -regtest, -signet, -testnet and -chain. "
                                "Can use at most one."));
}

/** A dialog over the main network's sizes, waiting for answers of its checker. */
class QtIntroDialog : public QtIntro
{
protected:
    // Widgets are looked up by object name, so these strings must match the names in the dialog's
    // form. findChild gives null for an unknown name, and the callers use the result unchecked.
    QLabel* Label(const char* name) { return intro->findChild<QLabel*>(name); }
    QCheckBox* Prune() { return intro->findChild<QCheckBox*>("prune"); }
    QPushButton* Ok() { return intro->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok); }

    // A second call replaces the dialog and destroys the old one, so widget pointers fetched
    // earlier must be looked up again. The first two sizes are in GB, the prune target in MiB.
    void Make(int64_t chain_gb, int64_t state_gb, int64_t prune_mib = 0)
    {
        intro = std::make_unique<Intro>(nullptr, chain_gb, state_gb, prune_mib);
    }
    /** Presets the path and waits for the checker's answer to it. */
    QString Check(const QString& path)
    {
        // The marker text makes an answer visible even when it has the same wording as the one
        // before, as in neighbouring table rows that both report a new directory.
        Label("errorMessage")->setText("pending");
        intro->presetDirectory(path);
        EXPECT_TRUE(qt_test::WaitFor([&] { return Label("errorMessage")->text() != "pending"; }));
        return Label("errorMessage")->text();
    }

    // Destroyed before the base fixture's destructor runs, so the dialog is gone when the options
    // and chain are put back.
    std::unique_ptr<Intro> intro;
};

TEST_F(QtIntroDialog, CheckerAnswers)
{
    Make(5, 5);
    const fs::path file = home / "file";
    std::ofstream(fs::PathToString(file)) << "x";
    fs::create_directories(home / "existing");
    struct Case {
        fs::path path;
        QString message;
        bool ok_enabled;
    };
    const std::vector<Case> cases{
        {home / "new" / "deeper", "A new data directory will be created.", true},
        {home / "existing",
         "Directory already exists. Add <code>/name</code> if you intend to create a new directory here.", true},
        {file, "Error: Path already exists, and is not a directory.", false},
        {file / "sub", "A new data directory will be created.", true},
        {fs::path{}, "Error: Cannot create data directory here.", false},
        {fs::path{"plainname"}, "A new data directory will be created.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::PathToString(c.path));
        EXPECT_EQ(Check(GUIUtil::pathToText(c.path)), c.message);
        EXPECT_EQ(Ok()->isEnabled(), c.ok_enabled);
        // Byte counts come from the real file system here, so either free-space wording is
        // accepted. An error turns the message red and leaves the free-space line empty.
        if (c.ok_enabled) {
            EXPECT_EQ(Label("errorMessage")->styleSheet(), QString());
            EXPECT_TRUE(Label("freeSpace")->text().endsWith("GB of free space available.") ||
                        Label("freeSpace")->text().contains("needed"));
        } else {
            EXPECT_EQ(Label("errorMessage")->styleSheet(), QString("QLabel { color: #800000 }"));
            EXPECT_EQ(Label("freeSpace")->text(), QString());
        }
    }
    // Only the newest of several quick edits needs an answer to be right.
    auto* edit = intro->findChild<QLineEdit*>("dataDirectory");
    // The last table row left a different message on the label, so the wait below can only be
    // satisfied by the answer for the final path, not by old text.
    for (int i = 0; i < 20; ++i) edit->setText(GUIUtil::pathToText(home / ("n" + std::to_string(i))));
    edit->setText(GUIUtil::pathToText(file));
    EXPECT_TRUE(qt_test::WaitFor([&] { return Label("errorMessage")->text().contains("not a directory"); }));
    EXPECT_FALSE(Ok()->isEnabled());
}

TEST_F(QtIntroDialog, DefaultAndCustomChoice)
{
    Make(5, 5);
    auto* edit = intro->findChild<QLineEdit*>("dataDirectory");
    auto* browse = intro->findChild<QPushButton*>("ellipsisButton");
    intro->presetDirectory(GUIUtil::defaultDataDirText());
    EXPECT_TRUE(intro->findChild<QRadioButton*>("dataDirDefault")->isChecked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(browse->isEnabled());
    intro->presetDirectory(GUIUtil::pathToText(home / "x"));
    EXPECT_TRUE(intro->findChild<QRadioButton*>("dataDirCustom")->isChecked());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    // The custom path is still in the edit field at this point. Going back to the default button
    // has to override it in chosenDirectory.
    intro->findChild<QRadioButton*>("dataDirDefault")->click();
    EXPECT_EQ(intro->chosenDirectory(), GUIUtil::defaultDataDirText());
    EXPECT_FALSE(edit->isEnabled());
}

TEST_F(QtIntroDialog, FreeSpaceColoursAndAutomaticPrune)
{
    // 10 GB needed; the prune target (2 GB) is above the chain size, so pruning keeps the full need.
    Make(1, 9);
    struct Case {
        qulonglong free;
        QString text;
        QString style;
        bool pruned;
    };
    // The need is 10 GB and the limit for automatic pruning lies 10 GB above it: exactly 20 GB
    // leaves pruning off, 15 GB turns it on with a yellow text, and 9.5 GB is below the need and
    // red. The last is shown as 9 GB because the figure is rounded down.
    const std::vector<Case> cases{
        {100 * GB, "100 GB of free space available.", "", false},
        {20 * GB, "20 GB of free space available.", "", false},
        {15 * GB, "15 GB of free space available (10 GB needed for full chain).", "QLabel { color: #999900 }", true},
        {9 * GB + GB / 2, "9 GB of free space available (of 10 GB needed).", "QLabel { color: #800000 }", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // The answer is handed in directly, with status 0 for success, so that the byte count does
        // not depend on the disk.
        intro->setStatus(0, "", c.free);
        EXPECT_EQ(Label("freeSpace")->text(), c.text);
        EXPECT_EQ(Label("freeSpace")->styleSheet(), c.style);
        EXPECT_EQ(Prune()->isChecked(), c.pruned);
        // The dialog is never shown in this case, so isVisible() would be false throughout.
        // isVisibleTo tells whether the label would show once the dialog does.
        EXPECT_EQ(Label("lblExplanation3")->isVisibleTo(intro.get()), c.pruned);
        EXPECT_TRUE(Label("sizeWarningLabel")->text().contains("At least 10 GB"));
    }
    // The user's untick does not survive the next answer with too little room.
    Prune()->setChecked(false);
    intro->setStatus(0, "", 5 * GB);
    EXPECT_TRUE(Prune()->isChecked());
    // An error keeps the last byte count and empties the line.
    intro->setStatus(1, "bad", 100 * GB);
    EXPECT_EQ(Label("freeSpace")->text(), QString());
    EXPECT_TRUE(Prune()->isChecked());
}

// The -prune value is handed to the dialog: the option manager holds none.
TEST_F(QtIntroDialog, PruneTargetFromTheCommandLine)
{
    struct Case {
        const char* prune;
        QString text;
        bool locked;
        QString size_sentence;
    };
    // The target is converted from MiB to GB and rounded up: 2000 MiB is about 2.1 GB and gives 3,
    // so 3 + 5 GB of state makes 8. For 5000 MiB the 6 GB exceed the 5 GB chain, so the full 10 GB
    // remain. A value of 1 does not count as a usable target: the text falls back to 2 GB and the
    // box stays free.
    const std::vector<Case> cases{
        {"550", "except most recent 1 GB (prune)", true, "Approximately 6 GB of data"},
        {"2000", "except most recent 3 GB (prune)", true, "Approximately 8 GB of data"},
        {"5000", "except most recent 6 GB (prune)", true, "At least 10 GB of data"},
        {"1", "except most recent 2 GB (prune)", false, "At least 10 GB of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prune);
        g_option_manager.WithSettingsLocked([](util::Settings& settings) { settings = util::Settings{}; });
        Make(5, 5, std::stoll(c.prune));
        EXPECT_TRUE(Prune()->text().endsWith(c.text));
        EXPECT_EQ(Prune()->isChecked(), c.locked);
        EXPECT_EQ(Prune()->isEnabled(), !c.locked);
        EXPECT_TRUE(Label("sizeWarningLabel")->text().contains(c.size_sentence)) << Label("sizeWarningLabel")->text().toStdString();
        // A locked choice is not undone by plenty of room.
        intro->setStatus(0, "", 1000 * GB);
        EXPECT_EQ(Prune()->isChecked(), c.locked);
    }
}

TEST_F(QtIntroDialog, Screenshot)
{
    Make(5, 5);
    // Waiting for the real answer first keeps it from arriving later and overwriting the fixed 15
    // GB set next, which makes the picture the same on every disk.
    EXPECT_EQ(Check(GUIUtil::defaultDataDirText()), "A new data directory will be created.");
    intro->setStatus(0, "A new data directory will be created.", 15 * GB);
    intro->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(intro.get()));
    QApplication::processEvents();
    EXPECT_FALSE(qt_test::SaveScreenshot(intro.get(), "intro_dialog").isEmpty());
    EXPECT_EQ(intro->windowTitle(), QString("Welcome"));
    EXPECT_EQ(Label("welcomeLabel")->text(), QString("Welcome to Vorn Core."));
    EXPECT_EQ(Label("lblExplanation1")->text(),
              QString("When you click OK, Vorn Core will begin to download and process the full Vorn block chain (5GB) "
                      "starting with the earliest transactions in 2026 when Vorn initially launched."));
}

} // namespace
