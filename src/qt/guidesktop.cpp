// GUIUtil: file dialogs, the XDG autostart entry (the Startup folder's link on
// Windows), opening files with the
// desktop, path and text conversions, and the display environment log.
#include <qt/guiutil.h>

#ifdef WIN32
#include <compat/win32/autostart.h>
#endif
#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#ifndef WIN32
#include <unistd.h>
#endif

namespace GUIUtil {

namespace {

/**
 * The suffix of a filter such as "Comma separated file (*.csv)", or empty.
 * Of a filter with several patterns, "Text (*.txt *.text)", the first.
 */
QString FilterSuffix(const QString& filter)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QString(".* \\(\\*\\.([^ )]*)[ \\)].*")));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

/** Where a file dialog opens: dir, else the documents folder where there is one, else the home folder. */
QString StartFolder(const QString& dir)
{
    if (!dir.isEmpty()) return dir;
    // A folder that does not exist would be offered as the file's name.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

#ifndef WIN32
// Largest executable path read from /proc/self/exe; a longer one is refused
// rather than written cut short.
constexpr size_t MAX_EXE_PATH = 1024;

bool ReadExecutablePath(std::string& path)
{
    char buffer[MAX_EXE_PATH];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) return false;
    path.assign(buffer, static_cast<size_t>(length));
    return true;
}
#endif

} // namespace

QString askSaveFilePath(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    QString path = QDir::toNativeSeparators(
        QFileDialog::getSaveFileName(parent, caption, StartFolder(dir), filter, &selected_filter));
    const QString suffix = FilterSuffix(selected_filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty() && !suffix.isEmpty()) {
        if (!path.endsWith('.')) path.append('.');
        path.append(suffix);
    }
    if (selected_suffix_out) *selected_suffix_out = suffix;
    return path;
}

QString askOpenFilePath(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    const QString path = QDir::toNativeSeparators(
        QFileDialog::getOpenFileName(parent, caption, StartFolder(dir), filter, &selected_filter));
    if (selected_suffix_out) *selected_suffix_out = FilterSuffix(selected_filter);
    return path;
}

#ifdef WIN32
fs::path autostartDirectory()
{
    return StartupLinkLocation("main").parent_path();
}

fs::path autostartFilePath(const std::string& chain)
{
    return StartupLinkLocation(chain);
}

bool readAutostartEntry(const std::string& chain)
{
    return ReadStartupLink(chain);
}
#else
fs::path autostartDirectory()
{
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME")) return fs::PathFromString(config_home) / "autostart";
    if (const char* home = std::getenv("HOME")) return fs::PathFromString(home) / ".config" / "autostart";
    return fs::path();
}

fs::path autostartFilePath(const std::string& chain)
{
    const std::string name = chain == "main" ? std::string("vorn.desktop") : strprintf("vorn-%s.desktop", chain);
    return autostartDirectory() / name;
}

bool readAutostartEntry(const std::string& chain)
{
    std::ifstream file(autostartFilePath(chain));
    if (!file.good()) return false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("Hidden") != std::string::npos && line.find("true") != std::string::npos) return false;
    }
    return true;
}
#endif

std::string desktopExecArgument(const std::string& path)
{
    // Exec rules: a "%" is written "%%"; an argument with a reserved character
    // is put in double quotes with '"', '`', '$' and '\' escaped by a
    // backslash. Then the string rules of every value: a backslash is written
    // "\\" and the control characters "\n", "\t", "\r" (the file is line-based).
    static const std::string RESERVED = " \t\n\r\"'\\><~|&;$*?#()`";
    std::string arg;
    bool quote = false;
    for (const char c : path) {
        if (RESERVED.find(c) != std::string::npos) quote = true;
        if (c == '%') {
            arg += "%%";
        } else {
            arg += c;
        }
    }
    if (quote) {
        std::string quoted = "\"";
        for (const char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        arg = quoted + "\"";
    }
    std::string value;
    for (const char c : arg) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

bool writeAutostartEntry(bool on, const std::string& chain)
{
#ifdef WIN32
    return WriteStartupLink(chain, on);
#else
    std::error_code ec;
    const fs::path entry = autostartFilePath(chain);
    if (!on) {
        // No entry (or no folder that could hold one) is not an error.
        fs::remove(entry, ec);
        return !ec || ec == std::errc::not_a_directory;
    }

    std::string executable;
    if (!ReadExecutablePath(executable)) return false;
    fs::create_directories(autostartDirectory(), ec);
    if (ec) return false;

    std::ofstream file(entry, std::ios_base::out | std::ios_base::trunc);
    if (!file.good()) return false;
    file << "[Desktop Entry]\n";
    file << "Type=Application\n";
    file << (chain == "main" ? std::string("Name=Vorn\n") : strprintf("Name=Vorn (%s)\n", chain));
    file << "Exec=" << desktopExecArgument(executable) << strprintf(" -min -chain=%s\n", chain);
    file << "Terminal=false\n";
    file << "Hidden=false\n";
    file.close();
    return !file.fail();
#endif
}

void openLogFileExternally()
{
    const fs::path log = GetDataDirectory() / "debug.log";
    std::error_code ec;
    if (fs::exists(log, ec)) QDesktopServices::openUrl(QUrl::fromLocalFile(pathToText(log)));
}

bool openConfigFileExternally(const std::string& conf_option)
{
    const fs::path config = ConfigFilePath(conf_option);
    fsbridge::ofstream file(config, std::ios_base::out | std::ios_base::app);
    if (!file.good()) return false;
    file.close();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(pathToText(config)));
}

fs::path textToPath(const QString& text)
{
    return fs::PathFromString(text.toStdString());
}

bool writeFileBytes(const QString& path, const std::string& bytes)
{
    std::FILE* file = fsbridge::OpenPathFile(textToPath(path), "wb");
    if (!file) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

QString pathToText(const fs::path& path)
{
    return QString::fromStdString(fs::PathToString(path));
}

QString defaultDataDirText()
{
    return pathToText(DefaultDataDirectory());
}

void logDisplayEnvironment()
{
    // Debian's Qt is a shared build: the toolkit and its platform plug-in are loaded at run time.
#ifdef QT_STATIC
    const char* const linkage = "static";
#else
    const char* const linkage = "dynamic";
#endif
    LogFormatted("Qt %s (%s), plugin=%s (%s)\n", qVersion(), linkage, QGuiApplication::platformName().toStdString(),
                 linkage);
    LogFormatted("System: %s, %s\n", QSysInfo::prettyProductName().toStdString(), QSysInfo::buildAbi().toStdString());
    for (const QScreen* screen : QGuiApplication::screens()) {
        LogFormatted("Screen: %s %dx%d, pixel ratio=%.1f\n", screen->name().toStdString(), screen->size().width(),
                     screen->size().height(), screen->devicePixelRatio());
    }
}

} // namespace GUIUtil
