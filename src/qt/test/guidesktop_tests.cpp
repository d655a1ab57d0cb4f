// Desktop integration: the autostart entry (a path with blanks and quotes, a
// path too long for the buffer), file dialogs and their suffixes, opening the
// configuration and log files, paths and the display-environment log.
#include <qt/guiutil.h>
#include <qt/test/util.h>
#include <logging.h>
#include <test/util/tempdir.h>
#include <util/settings.h>
#include <util/system.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

/** The option manager's values for the scope: only -chain, forced. Every value is put back on exit. */
class ChainOptionGuard
{
public:
    explicit ChainOptionGuard(const std::string& chain)
    {
        // Saving and replacing happen in one locked step. The copy must come before the reset, or
        // the destructor would put back empty settings.
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) {
            m_saved = settings;
            settings = util::Settings{};
            settings.forced_values["chain"] = chain;
        });
    }
    ~ChainOptionGuard()
    {
        // Puts back the whole copy, so options overridden during the scope vanish too. Guards may
        // be nested: the inner one is destroyed first and restores what the outer one had set.
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) { settings = m_saved; });
    }

private:
    util::Settings m_saved;
};

/** An environment variable set (or unset, with no value) for the scope. */
class EnvGuard
{
public:
    // Only the pointer to name is kept, so the text must outlive the guard, as string literals do.
    EnvGuard(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // Copied before Set runs, because setenv may invalidate what getenv returned. A variable
        // that was set but empty is saved as an empty string, not as unset.
        if (const char* old = std::getenv(name)) m_saved = old;
        Set(value);
    }
    ~EnvGuard() { Set(m_saved); }

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    const char* m_name;
    std::optional<std::string> m_saved;
};

std::vector<std::string> ReadLines(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector. The newline after the last line adds no
    // further entry, so six written lines count as 6.
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

/**
 * The arguments of a desktop entry's Exec value, read by the desktop-entry
 * rules: string escapes first, then double-quoted arguments with their
 * backslash escapes, then "%%".
 */
std::vector<std::string> ExecArguments(const std::string& value)
{
    // The first pass covers the whole value. Where the file holds two backslashes and a $, one
    // backslash is left here, and the second pass then reads backslash and $ as a plain $.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            // Stepping past the escaped character keeps it from being read twice: two backslashes
            // and an n give a backslash and an n, not a newline.
            const char next = value[++i];
            unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string arg;
    // in_arg is kept apart from arg being empty: a pair of quotes with nothing between them is an
    // empty argument, while several blanks in a row make none.
    bool in_arg = false, quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so an escaped quote
            // does not end the argument.
            if (c == '\\' && i + 1 < unescaped.size()) {
                arg += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                arg += c;
            }
        } else if (c == '"') {
            quoted = in_arg = true;
        } else if (c == ' ') {
            if (in_arg) args.push_back(arg);
            arg.clear();
            in_arg = false;
        } else {
            arg += c;
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(arg);
    for (std::string& a : args) {
        std::string out;
        // Works within each argument: 100%% gives 100%, and a single % stays as it is.
        for (size_t i = 0; i < a.size(); ++i) {
            out += a[i];
            if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
        }
        a = out;
    }
    return args;
}

std::string ThisExecutable()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(QtDesktop, AutostartPathPerChainAndEnvironment)
{
    struct Row {
        const char* chain;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;
    };
    // The rows fix the order of choice: XDG_CONFIG_HOME, then .config under HOME, then a bare file
    // name when neither is set. Of these chains, main alone goes without a suffix.
    const std::vector<Row> rows{
        {"main", "/x", "/h", "/x/autostart/vorn.desktop"},
        {"regtest", std::nullopt, "/h", "/h/.config/autostart/vorn-regtest.desktop"},
        {"test", std::nullopt, std::nullopt, "vorn-test.desktop"},
        {"signet", "/x y", std::nullopt, "/x y/autostart/vorn-signet.desktop"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        ChainOptionGuard chain(r.chain);
        EnvGuard xdg("XDG_CONFIG_HOME", r.xdg);
        EnvGuard home("HOME", r.home);
        EXPECT_EQ(fs::PathToString(GUIUtil::autostartFilePath(g_option_manager.SelectedChainName())), r.expected);
    }
}

TEST(QtDesktop, AutostartEntryReadsHiddenLines)
{
    ChainOptionGuard chain("main");
    const fs::path entry = GUIUtil::autostartFilePath(g_option_manager.SelectedChainName());
    EXPECT_FALSE(GUIUtil::readAutostartEntry(g_option_manager.SelectedChainName())); // no file
    fs::create_directories(entry.parent_path());
    struct Row {
        const char* line;
        bool enabled;
    };
    // The rows pin a loose but case-sensitive match: X-Hidden or blanks around the equals sign
    // still disable the entry, while hidden in lower case or TRUE in capitals does not.
    for (const Row& r : std::vector<Row>{{"Hidden=true", false},
                                         {"X-Hidden=true", false},
                                         {"Hidden = true # yes", false},
                                         {"hidden=true", true},
                                         {"Hidden=false", true},
                                         {"Hidden=TRUE", true}}) {
        SCOPED_TRACE(r.line);
        // The unnamed stream is closed at the end of this statement, so the text is written before
        // it is read back. Opening truncates the file, which drops the previous row's line.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\n" << r.line << "\nTerminal=false\n";
        EXPECT_EQ(GUIUtil::readAutostartEntry(g_option_manager.SelectedChainName()), r.enabled);
    }
}

TEST(QtDesktop, AutostartEntryWrittenAndRemoved)
{
    ChainOptionGuard chain("regtest");
    const fs::path entry = GUIUtil::autostartFilePath(g_option_manager.SelectedChainName());
    // The folder is the same for each chain, so this needs a configuration folder in which no
    // entry has been written yet.
    ASSERT_FALSE(fs::exists(entry.parent_path())); // created on demand
    ASSERT_TRUE(GUIUtil::writeAutostartEntry(true, g_option_manager.SelectedChainName()));
    const std::vector<std::string> lines = ReadLines(entry);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[Desktop Entry]");
    EXPECT_EQ(lines[1], "Type=Application");
    EXPECT_EQ(lines[2], "Name=Vorn (regtest)");
    // rfind from position 0 can match only at the front, so this is a prefix test; substr(5) then
    // cuts off the five characters of Exec=.
    ASSERT_EQ(lines[3].rfind("Exec=", 0), 0u);
    EXPECT_EQ(ExecArguments(lines[3].substr(5)), (std::vector<std::string>{ThisExecutable(), "-min", "-chain=regtest"}));
    EXPECT_EQ(lines[4], "Terminal=false");
    EXPECT_EQ(lines[5], "Hidden=false");
    EXPECT_TRUE(GUIUtil::readAutostartEntry(g_option_manager.SelectedChainName()));

    // Writing again replaces the old content.
    std::ofstream(entry, std::ios_base::app) << "Hidden=true\n";
    ASSERT_TRUE(GUIUtil::writeAutostartEntry(true, g_option_manager.SelectedChainName()));
    // The appended line had made seven; 6 again shows that the file was replaced.
    EXPECT_EQ(ReadLines(entry).size(), 6u);

    EXPECT_TRUE(GUIUtil::writeAutostartEntry(false, g_option_manager.SelectedChainName()));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(GUIUtil::writeAutostartEntry(false, g_option_manager.SelectedChainName())); // no file: no error

    {
        // Takes the place of the regtest settings until the block ends; the calls after it use
        // regtest again.
        ChainOptionGuard main_chain("main");
        ASSERT_TRUE(GUIUtil::writeAutostartEntry(true, g_option_manager.SelectedChainName()));
        const std::vector<std::string> main_lines = ReadLines(GUIUtil::autostartFilePath(g_option_manager.SelectedChainName()));
        ASSERT_EQ(main_lines.size(), 6u);
        EXPECT_EQ(main_lines[2], "Name=Vorn");
        EXPECT_EQ(ExecArguments(main_lines[3].substr(5)).back(), "-chain=main");
    }

    // A folder that cannot be made is a failure, not an exception.
    const fs::path blocker = fs::PathFromString(std::getenv("HOME")) / "blocker";
    // With a plain file in place of the configuration folder, the autostart folder below it cannot
    // be created.
    std::ofstream(blocker) << "a file";
    EnvGuard xdg("XDG_CONFIG_HOME", fs::PathToString(blocker));
    EXPECT_FALSE(GUIUtil::writeAutostartEntry(true, g_option_manager.SelectedChainName()));
    EXPECT_TRUE(GUIUtil::writeAutostartEntry(false, g_option_manager.SelectedChainName()));
}

TEST(QtDesktop, ExecArgumentQuoting)
{
    struct Row {
        const char* path;
        const char* value;
    };
    // Two layers of escaping meet here, besides that of the C++ literals. A $ gets a backslash for
    // the quoting, which the string rule doubles, so the value holds two; a backslash itself
    // becomes four. A newline needs the string rule only, and a % is doubled without calling for
    // quotes.
    const std::vector<Row> rows{
        {"/usr/bin/vorn-qt", "/usr/bin/vorn-qt"},
        {"/opt/My Apps/vorn-qt", "\"/opt/My Apps/vorn-qt\""},
        {"/opt/a$b", "\"/opt/a\\\\$b\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/a`b", "\"/opt/a\\\\`b\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/new\nline", "\"/opt/new\\nline\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const std::string value = GUIUtil::desktopExecArgument(r.path);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(value.find('\n'), std::string::npos);
        EXPECT_EQ(ExecArguments(value), std::vector<std::string>{r.path});
    }
}

/** Runs a hard link of this test program at path in its helper mode; the exit code. */
int WriteEntryFrom(const fs::path& link, const fs::path& home)
{
    fs::create_directories(link.parent_path());
    std::error_code ec;
    // For a program started through a symbolic link, /proc/self/exe shows the target; a hard link
    // keeps its own path, which is what the entry has to name.
    fs::create_hard_link(ThisExecutable(), link, ec);
    // Hard links cannot cross file systems, so a copy is the fallback. It clears ec on success,
    // and the next check thus judges the last attempt.
    if (ec) fs::copy_file(ThisExecutable(), link, ec);
    // Negative results stand for failures of this helper; a Unix exit code lies in 0 to 255 and
    // cannot be mistaken for one.
    if (ec) return -2;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(fs::PathToString(home)));
    // If it were inherited, the child would write below that folder and not below home.
    env.remove("XDG_CONFIG_HOME");
    child.setProcessEnvironment(env);
    // Program and arguments go separately and without a shell, so blanks, quotes and $ in the path
    // need no escaping.
    child.start(QString::fromStdString(fs::PathToString(link)), {"--write-autostart-entry", "regtest"});
    if (!child.waitForFinished(120000)) return -3;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -4;
}

TEST(QtDesktop, AutostartOfAProgramUnderAPathWithBlanks)
{
    TempDir dir;
    const fs::path link = dir.path() / "Vorn Apps $HOME \"q\" 100%" / "vorn qt";
    const fs::path home = dir.path() / "home";
    ASSERT_EQ(WriteEntryFrom(link, home), 0);
    const std::vector<std::string> lines = ReadLines(home / ".config" / "autostart" / "vorn-regtest.desktop");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(ExecArguments(lines[3].substr(5)),
              (std::vector<std::string>{fs::PathToString(link), "-min", "-chain=regtest"}));
}

TEST(QtDesktop, AutostartRefusesAPathThatFillsTheBuffer)
{
    TempDir dir;
    // Grows by 201 characters a turn, slash included, as usual Linux file systems limit a single
    // name to 255. From a folder of 20 characters six turns give 1226, and the program name makes
    // it 1234, still below the 4096 that Linux allows for a path.
    fs::path link = dir.path();
    while (fs::PathToString(link).size() < 1100) link /= std::string(200, 'd');
    link /= "vorn-qt";
    const fs::path home = dir.path() / "home";
    EXPECT_EQ(WriteEntryFrom(link, home), 1);
    EXPECT_FALSE(fs::exists(home / ".config" / "autostart" / "vorn-regtest.desktop"));
}

/** Answers the next modal file dialog: picks a filter, types a name and accepts, or cancels. */
void AnswerFileDialog(const QString& filter, const QString& name, bool accept)
{
    // Must be queued before the dialog opens, since opening blocks the caller; the timer then
    // fires in the dialog's event loop. The arguments are captured by value because this function
    // has returned by then.
    QTimer::singleShot(0, [=] {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(qt_test::WaitFor([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        if (!dialog) return;
        if (!filter.isEmpty()) dialog->selectNameFilter(filter);
        if (!accept) {
            dialog->reject();
            return;
        }
        dialog->selectFile(name);
        // accept is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST(QtDesktop, SaveDialogAddsTheFiltersSuffix)
{
    TempDir dir;
    const QString folder = QString::fromStdString(fs::PathToString(dir.path()));
    const QString filters("Comma separated file (*.csv);;Text file (*.txt *.text)");
    struct Row {
        const char* filter;
        const char* typed;
        const char* expected_name;
        const char* suffix;
    };
    // A trailing dot is completed and not doubled, a typed suffix wins over the filter, and a
    // filter with two patterns lends its first. The third row still reports csv, as the reported
    // suffix follows the filter and not the name.
    const std::vector<Row> rows{
        {"Comma separated file (*.csv)", "report", "report.csv", "csv"},
        {"Comma separated file (*.csv)", "report.", "report.csv", "csv"},
        {"Comma separated file (*.csv)", "report.txt", "report.txt", "csv"},
        {"Text file (*.txt *.text)", "notes", "notes.txt", "txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        AnswerFileDialog(r.filter, r.typed, true);
        QString suffix;
        const QString path = GUIUtil::askSaveFilePath(nullptr, "Save", folder, filters, &suffix);
        EXPECT_EQ(path, folder + QString("/") + QString(r.expected_name));
        EXPECT_EQ(suffix, QString(r.suffix));
    }

    // Cancelled: no path, and the suffix is written empty.
    AnswerFileDialog("Comma separated file (*.csv)", "", false);
    // Starts non-empty so that a cleared suffix can be told from one never written.
    QString suffix("untouched");
    EXPECT_TRUE(GUIUtil::askSaveFilePath(nullptr, "Save", folder, filters, &suffix).isEmpty());
    EXPECT_TRUE(suffix.isEmpty());

    // Opening appends nothing.
    std::ofstream(dir.path() / "data") << "x";
    AnswerFileDialog("Comma separated file (*.csv)", "data", true);
    EXPECT_EQ(GUIUtil::askOpenFilePath(nullptr, "Open", folder, filters, &suffix), folder + QString("/data"));
    EXPECT_EQ(suffix, QString("csv"));
}

/** Receives the URLs that QDesktopServices is asked to open, in place of the desktop. */
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Qt finds the slot by its name, so open has to remain a slot taking a QUrl. The handler holds
    // for the whole process, one per scheme, and the destructor must remove it before the object
    // is gone.
    explicit UrlCatcher(const QString& scheme) : m_scheme(scheme) { QDesktopServices::setUrlHandler(scheme, this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    std::vector<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }

private:
    const QString m_scheme;
};

TEST(QtDesktop, ConfigFileIsCreatedThenOpened)
{
    TempDir dir;
    const fs::path config = dir.path() / "my vorn.conf";
    UrlCatcher catcher("file");
    {
        // Has to come before the -conf override, since it empties the settings; leaving the block
        // drops the override.
        ChainOptionGuard chain("regtest");
        g_option_manager.OverrideOption("-conf", fs::PathToString(config));
        EXPECT_TRUE(GUIUtil::openConfigFileExternally(g_option_manager.ReadStringOption("-conf", "vorn.conf")));
        ASSERT_EQ(catcher.urls.size(), 1u);
        EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(fs::PathToString(config))));
        ASSERT_TRUE(fs::exists(config));
        EXPECT_EQ(fs::file_size(config), 0u);

        // An existing file keeps its content.
        std::ofstream(config) << "server=1\n";
        EXPECT_TRUE(GUIUtil::openConfigFileExternally(g_option_manager.ReadStringOption("-conf", "vorn.conf")));
        EXPECT_EQ(ReadLines(config), std::vector<std::string>{"server=1"});

        // A file that cannot be created is not handed to the desktop.
        g_option_manager.OverrideOption("-conf", fs::PathToString(dir.path() / "missing" / "vorn.conf"));
        EXPECT_FALSE(GUIUtil::openConfigFileExternally(g_option_manager.ReadStringOption("-conf", "vorn.conf")));
        // Still the two URLs of the successful calls; the failed one added none.
        EXPECT_EQ(catcher.urls.size(), 2u);
    }
}

TEST(QtDesktop, LogFileOfTheRunningNodeIsOpened)
{
    qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
    UrlCatcher catcher("file");
    GUIUtil::openLogFileExternally();
    ASSERT_EQ(catcher.urls.size(), 1u);
    const fs::path log = node.dataDir() / "regtest" / "debug.log";
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(fs::PathToString(log))));
    EXPECT_TRUE(fs::exists(log));
}

TEST(QtDesktop, PathsAndDataDirectoryText)
{
    // The literal is split before the e because a hex escape takes in all hex digits that follow,
    // and e is one.
    const QString text = QString::fromUtf8("/tmp/Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC/x");
    const fs::path path = GUIUtil::textToPath(text);
    EXPECT_EQ(fs::PathToString(path), std::string("/tmp/Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC/x"));
    EXPECT_EQ(GUIUtil::pathToText(path), text);
    EXPECT_EQ(GUIUtil::defaultDataDirText(), QString::fromUtf8(std::getenv("HOME")) + QString("/.vorn"));
}

TEST(QtDesktop, DisplayEnvironmentIsLogged)
{
    // Into the running node's log, as the GUI program logs it after start-up.
    qt_test::RegtestNode::Get();
    std::vector<std::string> lines;
    RADuz::Logger& logger = GetProcessLogger();
    // The callback refers to the local vector, so it must be removed before the case ends.
    const auto callback = logger.PushBackCallback([&lines](const std::string& line) { lines.push_back(line); });
    GUIUtil::logDisplayEnvironment();
    logger.DeleteCallback(callback);

    // Each record is one line: the toolkit and plug-in, the system, then one per screen.
    const auto has = [&lines](const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    // A lower bound, with the checks searching for text instead of indexing, because the running
    // node may log lines of its own in between.
    ASSERT_GE(lines.size(), 2u + QGuiApplication::screens().size());
    EXPECT_TRUE(has(std::string("Qt ") + qVersion() + " (dynamic), plugin=" +
                    QGuiApplication::platformName().toStdString() + " (dynamic)\n"));
    EXPECT_TRUE(has("System: " + QSysInfo::prettyProductName().toStdString() + ", " + QSysInfo::buildAbi().toStdString() + "\n"));
    const QScreen* screen = QGuiApplication::screens().at(0);
    // A screen named S of 800 by 600 is expected as "Screen: S 800x600, pixel ratio=1.0"; the
    // fixed ratio needs a test platform without scaling.
    EXPECT_TRUE(has("Screen: " + screen->name().toStdString() + " " + std::to_string(screen->size().width()) + "x" +
                    std::to_string(screen->size().height()) + ", pixel ratio=1.0\n"));
}

} // namespace

#include "guidesktop_tests.moc"
