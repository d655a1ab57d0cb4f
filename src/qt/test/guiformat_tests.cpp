// Text formatters and font helpers.
#include <protocol.h>
#include <qt/guiutil.h>
#include <qt/test/util.h>

#include <QDate>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns a QString into UTF-8 bytes, so that the tables below can hold plain C string literals and
// a mismatch prints as readable text.
std::string S(const QString& text)
{
    return text.toStdString();
}

TEST(QtFormatters, PingOffsetAndSizes)
{
    // The formatter runs while the table is being built, so a failing row shows the two texts but
    // not the number that was passed in.
    struct Row {
        QString text;
        const char* expected;
    };
    // Pings come in microseconds and are cut, not rounded: 1999 / 1000 gives 1 and 999 gives 0.
    // Exactly 0 and the int64 maximum stand for no measurement. Byte counts are cut too, with a
    // step of 1024: 1048575 / 1024 is just under 1024 and reads 1023 KB. GB is the last unit, so
    // the uint64 maximum becomes 2^34 - 1 of them.
    const std::vector<Row> rows{
        {GUIUtil::pingMsText(0), "N/A"},
        {GUIUtil::pingMsText(std::numeric_limits<int64_t>::max()), "N/A"},
        {GUIUtil::pingMsText(1999), "1 ms"},
        {GUIUtil::pingMsText(999), "0 ms"},
        {GUIUtil::pingMsText(2500000), "2500 ms"},
        {GUIUtil::offsetSecondsText(-3), "-3 s"},
        {GUIUtil::offsetSecondsText(0), "0 s"},
        {GUIUtil::byteCountText(0), "0 B"},
        {GUIUtil::byteCountText(1023), "1023 B"},
        {GUIUtil::byteCountText(1024), "1 KB"},
        {GUIUtil::byteCountText(1048575), "1023 KB"},
        {GUIUtil::byteCountText(1048576), "1 MB"},
        {GUIUtil::byteCountText(1073741823), "1023 MB"},
        {GUIUtil::byteCountText(5ULL * 1073741824), "5 GB"},
        {GUIUtil::byteCountText(std::numeric_limits<uint64_t>::max()), "17179869183 GB"},
    };
    for (const Row& r : rows) EXPECT_EQ(S(r.text), r.expected);
}

TEST(QtFormatters, Durations)
{
    // 365.2425 days of 86400 seconds, the mean Gregorian year, so a year is not a whole number of
    // weeks.
    constexpr int64_t YEAR = 31556952;
    constexpr int64_t WEEK = 604800;
    struct Row {
        int64_t seconds;
        const char* rough;
    };
    // Minutes start at 60 seconds, but hours, days and weeks wait until there are two of them:
    // 7199 / 60 is 119 minutes, and 7200 turns into 2 hours. Weeks then run up to the year, where
    // YEAR - 1 holds 52 full ones. From one year on, the remainder is given in weeks even when it
    // is 0.
    const std::vector<Row> rough{
        {0, "0 second(s)"},
        {59, "59 second(s)"},
        {60, "1 minute(s)"},
        {7199, "119 minute(s)"},
        {7200, "2 hour(s)"},
        {172799, "47 hour(s)"},
        {172800, "2 day(s)"},
        {1209599, "13 day(s)"},
        {1209600, "2 week(s)"},
        {YEAR - 1, "52 week(s)"},
        {YEAR, "1 year(s) and 0 week(s)"},
        {2 * YEAR + 2 * WEEK, "2 year(s) and 2 week(s)"},
    };
    for (const Row& r : rough) EXPECT_EQ(S(GUIUtil::roughDurationText(r.seconds)), r.rough) << r.seconds;

    struct Uptime {
        int seconds;
        const char* text;
    };
    // Parts that are zero are left out, wherever they stand: 2 * 86400 + 120 has no hours and no
    // seconds and gives "2 d 2 m". A total of 0 still needs some text, so it keeps its seconds.
    const std::vector<Uptime> uptimes{
        {0, "0 s"},
        {59, "59 s"},
        {60, "1 m"},
        {3600, "1 h"},
        {3661, "1 h 1 m 1 s"},
        {86400, "1 d"},
        {86401, "1 d 1 s"},
        {86400 + 3600 + 60 + 1, "1 d 1 h 1 m 1 s"},
        {2 * 86400 + 120, "2 d 2 m"},
    };
    for (const Uptime& u : uptimes) EXPECT_EQ(S(GUIUtil::uptimeText(u.seconds)), u.text) << u.seconds;
}

TEST(QtFormatters, ServiceFlagsAndHtml)
{
    EXPECT_EQ(S(GUIUtil::serviceFlagsText(0)), "None");
    // The names follow the bits from the lowest up, whatever the order in the expression. A set
    // bit without a name is shown by its power of two, as in the next check.
    EXPECT_EQ(S(GUIUtil::serviceFlagsText(NODE_WITNESS | NODE_NETWORK)), "NETWORK & WITNESS");
    EXPECT_EQ(S(GUIUtil::serviceFlagsText(NODE_MWEB | (uint64_t{1} << 63))), "MWEB & UNKNOWN[2^63]");

    // With the flag set, the break tag is put in front of the newline and the newline itself
    // stays.
    EXPECT_EQ(S(GUIUtil::escapeForHtml(QString("a<b>\nc"), true)), "a&lt;b&gt;<br>\nc");
    EXPECT_EQ(S(GUIUtil::escapeForHtml(QString("a<b>\nc"), false)), "a&lt;b&gt;\nc");
    // Double quotes are escaped and single quotes are not, so the result fits an attribute value
    // in double quotes but not one in single quotes.
    EXPECT_EQ(S(GUIUtil::escapeForHtml(QString("\"Tom\" & 'Jerry'"))), "&quot;Tom&quot; &amp; 'Jerry'");
    // The std::string overload reads its input as UTF-8: the three-byte character comes back byte
    // for byte.
    EXPECT_EQ(S(GUIUtil::escapeForHtml(std::string("\xE2\x82\xAC <x>"), true)), "\xE2\x82\xAC &lt;x&gt;");
}

/** TZ set for the scope (the time functions read it again after tzset). */
class TimeZoneGuard
{
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid once the variable is changed.
    explicit TimeZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) m_saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores what the constructor found. The environment belongs to the whole process, so a zone
    // left behind would change the results of later tests.
    ~TimeZoneGuard()
    {
        // A variable that was not set must be removed again: an empty TZ is a different setting
        // from none.
        if (m_saved) {
            ::setenv("TZ", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Holds no value if TZ was not set at construction.
    std::optional<std::string> m_saved;
};

TEST(QtFormatters, TimestampsUseTheLow32Bits)
{
    // Has to exist before the first timestamp is formatted and lives until the test ends, since
    // the expected hours below are in UTC.
    TimeZoneGuard utc("UTC");
    // The expected dates go through the system locale as well, so the test passes whatever short
    // date format the machine uses.
    const QString epoch_date = QLocale::system().toString(QDate(1970, 1, 1), QLocale::ShortFormat);
    EXPECT_EQ(GUIUtil::timestampText(0), epoch_date + QString(" 00:00"));
    // The low 32 bits of 2^32 are all zero, so this is the same moment as 0.
    EXPECT_EQ(GUIUtil::timestampText(int64_t{1} << 32), epoch_date + QString(" 00:00"));
    // -1 is 4294967295: 2106-02-07 06:28:15.
    EXPECT_EQ(GUIUtil::timestampText(-1),
              QLocale::system().toString(QDate(2106, 2, 7), QLocale::ShortFormat) + QString(" 06:28"));
    // 90061 is 86400 + 3600 + 60 + 1: one day, one hour, one minute and a second that the text
    // drops.
    EXPECT_EQ(GUIUtil::timestampText(90061), QLocale::system().toString(QDate(1970, 1, 2), QLocale::ShortFormat) +
                                                   QString(" 01:01"));
}

TEST(QtFormatters, FontsAndShrinking)
{
    EXPECT_TRUE(qt_test::DrawsFixedPitch(GUIUtil::monospaceFont())) << QFontInfo(GUIUtil::monospaceFont()).family().toStdString();
    // The proportional default fails the same check, so it tells the two apart.
    EXPECT_FALSE(qt_test::DrawsFixedPitch(QFont()));

    QFont font;
    const QString text("A text that needs some room");
    font.setPointSizeF(12);
    // Taken at 12 points as the yardstick for the rooms below, so that no pixel width depends on
    // the font installed.
    const int width_at_12 = GUIUtil::measureTextWidth(QFontMetrics(font), text);
    ASSERT_GT(width_at_12, 0);
    EXPECT_EQ(width_at_12, QFontMetrics(font).horizontalAdvance(text));

    // Fits at the start: the start size comes back unchanged.
    EXPECT_EQ(GUIUtil::shrinkFontToFit(width_at_12 + 50, text, font, 4, 12), 12.0);
    // A narrower room gives a smaller size at which the text is narrower than the room.
    const qreal size = GUIUtil::shrinkFontToFit(width_at_12 / 2, text, font, 4, 12);
    EXPECT_LT(size, 12.0);
    EXPECT_GE(size, 4.0);
    QFont shrunk = font;
    shrunk.setPointSizeF(size);
    EXPECT_LT(GUIUtil::measureTextWidth(QFontMetrics(shrunk), text), width_at_12 / 2);
    // Half a point more no longer fits, so the result is the largest fitting size in steps of half
    // a point, not just some size that fits.
    shrunk.setPointSizeF(size + 0.5);
    EXPECT_GE(GUIUtil::measureTextWidth(QFontMetrics(shrunk), text), width_at_12 / 2);
    // Nothing fits: the first size below the smallest.
    EXPECT_EQ(GUIUtil::shrinkFontToFit(1, text, font, 4, 12), 3.5);
}

} // namespace
