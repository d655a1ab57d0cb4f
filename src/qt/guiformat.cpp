// GUIUtil: short display texts of times, durations, sizes, pings and service
// bits, and the font helpers.
#include <qt/guiutil.h>

#include <protocol.h>

#include <QDateTime>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QStringList>

#include <limits>

namespace GUIUtil {

QString dateTimeText(const QDateTime& date)
{
    return QLocale::system().toString(date.date(), QLocale::ShortFormat) + QString(" ") +
           date.toString(QString("hh:mm"));
}

QString timestampText(int64_t time)
{
    return dateTimeText(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(time)));
}

QFont monospaceFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A platform without a font theme (offscreen) reports its proportional
    // default; the font matcher's monospace family is what is meant then.
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamily(QString("monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    return font;
}

QString escapeForHtml(const QString& text, bool multi_line)
{
    QString escaped = text.toHtmlEscaped();
    if (multi_line) escaped.replace(QString("\n"), QString("<br>\n"));
    return escaped;
}

QString escapeForHtml(const std::string& text, bool multi_line)
{
    return escapeForHtml(QString::fromStdString(text), multi_line);
}

QString pingMsText(int64_t ping_usec)
{
    if (ping_usec == 0 || ping_usec == std::numeric_limits<int64_t>::max()) return QObject::tr("N/A");
    return QObject::tr("%1 ms").arg(QString::number(static_cast<int>(ping_usec / 1000), 10));
}

QString offsetSecondsText(int64_t offset)
{
    return QObject::tr("%1 s").arg(QString::number(static_cast<int>(offset), 10));
}

QString roughDurationText(int64_t seconds)
{
    constexpr int64_t MINUTE = 60;
    constexpr int64_t HOUR = 3600;
    constexpr int64_t DAY = 86400;
    constexpr int64_t WEEK = 604800;
    constexpr int64_t YEAR = 31556952; // 365.2425 days

    if (seconds < MINUTE) return QObject::tr("%n second(s)", nullptr, static_cast<int>(seconds));
    if (seconds < 2 * HOUR) return QObject::tr("%n minute(s)", nullptr, static_cast<int>(seconds / MINUTE));
    if (seconds < 2 * DAY) return QObject::tr("%n hour(s)", nullptr, static_cast<int>(seconds / HOUR));
    if (seconds < 2 * WEEK) return QObject::tr("%n day(s)", nullptr, static_cast<int>(seconds / DAY));
    if (seconds < YEAR) return QObject::tr("%n week(s)", nullptr, static_cast<int>(seconds / WEEK));
    const QString years = QObject::tr("%n year(s)", nullptr, static_cast<int>(seconds / YEAR));
    const QString weeks = QObject::tr("%n week(s)", nullptr, static_cast<int>((seconds % YEAR) / WEEK));
    return QObject::tr("%1 and %2").arg(years, weeks);
}

QString byteCountText(uint64_t bytes)
{
    if (bytes < 1024) return QObject::tr("%1 B").arg(bytes);
    if (bytes < 1024 * 1024) return QObject::tr("%1 KB").arg(bytes / 1024);
    if (bytes < 1024 * 1024 * 1024) return QObject::tr("%1 MB").arg(bytes / 1024 / 1024);
    return QObject::tr("%1 GB").arg(bytes / 1024 / 1024 / 1024);
}

QString uptimeText(int seconds)
{
    QStringList parts;
    const int days = seconds / 86400;
    const int hours = (seconds % 86400) / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int secs = seconds % 60;
    if (days) parts << QObject::tr("%1 d").arg(days);
    if (hours) parts << QObject::tr("%1 h").arg(hours);
    if (minutes) parts << QObject::tr("%1 m").arg(minutes);
    if (secs || (!days && !hours && !minutes)) parts << QObject::tr("%1 s").arg(secs);
    return parts.join(QString(" "));
}

QString serviceFlagsText(uint64_t mask)
{
    QStringList names;
    for (const std::string& name : ServiceBitNames(mask)) names.append(QString::fromStdString(name));
    if (names.isEmpty()) return QObject::tr("None");
    return names.join(QString(" & "));
}

int measureTextWidth(const QFontMetrics& metrics, const QString& text)
{
    return metrics.horizontalAdvance(text);
}

qreal shrinkFontToFit(int width, const QString& text, QFont font, qreal min_point_size, qreal start_point_size)
{
    qreal size = start_point_size;
    while (size >= min_point_size) {
        font.setPointSizeF(size);
        if (measureTextWidth(QFontMetrics(font), text) < width) break;
        size -= 0.5;
    }
    return size;
}

} // namespace GUIUtil
