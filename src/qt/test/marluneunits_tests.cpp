// Display units: labels, formatting in every unit, the privacy mask, parsing
// limits, and the list model.
#include <qt/marluneunits.h>
#include <qt/test/util.h>

#include <random.h>

#include <QModelIndex>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Test texts write a digit group gap as "_"; the units write THIN SPACE (U+2009).
QString T(const char* text)
{
    // The swap runs on the decoded text, so a multi-byte sequence such as \xC2\xB5 is already one
    // character. Every underscore becomes a gap, which means an expected text can't hold a literal
    // underscore.
    return QString::fromUtf8(text).replace('_', QChar(0x2009));
}

// Comparing as std::string lets a failed check print readable UTF-8. A null and an empty QString
// both turn into "", so a test that needs null has to ask isNull() on the QString itself.
std::string S(const QString& text)
{
    return text.toStdString();
}

constexpr CAmount COIN_AMOUNT = 100000000;

TEST(QtUnits, LabelsFactorsAndValidity)
{
    // The unit is a plain int so that the table can also hold ids outside the enum.
    struct Row {
        int unit;
        const char* long_label;
        const char* short_label;
        const char* description;
        qint64 factor;
        int decimals;
    };
    const std::vector<Row> rows{
        {MarluneUnits::WholeCoin, "VN", "VN", "Vorns", 100000000, 8},
        {MarluneUnits::MilliCoin, "mVN", "mVN", "Milli-Vorns (1 / 1_000)", 100000, 5},
        {MarluneUnits::MicroCoin, "\xC2\xB5VN", "bits", "Micro-Vorns (1 / 1_000_000)", 100, 2},
        {MarluneUnits::BaseUnit, "VNs", "tov", "VNs (tov) (1 / 100_000_000)", 1, 0},
        {4, "???", "???", "???", 100000000, 0},
        {-1, "???", "???", "???", 100000000, 0},
        {std::numeric_limits<int>::min(), "???", "???", "???", 100000000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.unit);
        // The expected validity follows from the id alone, so a fifth unit would need this bound
        // changed along with the rows for id 4 here and in the parsing test.
        EXPECT_EQ(MarluneUnits::isValidUnit(r.unit), r.unit >= 0 && r.unit < 4);
        EXPECT_EQ(MarluneUnits::unitLongLabel(r.unit), QString::fromUtf8(r.long_label));
        EXPECT_EQ(MarluneUnits::unitShortLabel(r.unit), QString::fromUtf8(r.short_label));
        EXPECT_EQ(MarluneUnits::unitDescription(r.unit), T(r.description));
        EXPECT_EQ(MarluneUnits::unitFactor(r.unit), r.factor);
        EXPECT_EQ(MarluneUnits::unitDecimals(r.unit), r.decimals);
    }
    // The long label of the micro unit is MICRO SIGN, not GREEK SMALL LETTER MU.
    EXPECT_EQ(MarluneUnits::unitLongLabel(MarluneUnits::MicroCoin).at(0).unicode(), 0x00B5);
    // The order counts: the list model test below expects row 2 to be the micro unit and row 3 the
    // base unit. The extra parentheses keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ(MarluneUnits::unitList(), (QList<MarluneUnits::Unit>{MarluneUnits::WholeCoin, MarluneUnits::MilliCoin,
                                                                  MarluneUnits::MicroCoin, MarluneUnits::BaseUnit}));
    // In base units: 120,000,000 whole coins times 100,000,000.
    EXPECT_EQ(MarluneUnits::moneyCeiling(), CAmount{12000000000000000});
}

// Each row is split by the unit's decimals: 123456789012 with 8 decimals gives 1234 and 56789012,
// and only the integer part is ever grouped.
TEST(QtUnits, FormatAmountInEveryUnit)
{
    const auto A = SeparatorStyle::Auto;
    const auto F = SeparatorStyle::Force;
    const auto O = SeparatorStyle::Omit;
    struct Row {
        int unit;
        CAmount amount;
        bool plus;
        SeparatorStyle sep;
        bool justify;
        const char* expected;
    };
    // In the justified rows the padding counts towards the grouping threshold. With 8 decimals the
    // integer part is padded to 16 - 8 = 8 characters, so even the single digit of 1.5 coins is
    // grouped under Auto, as 2 + 3 + 3 characters with two gaps. The sign is not part of that
    // width, so a signed text is one character longer.
    const std::vector<Row> rows{
        // zero never has a sign; all decimals are shown
        {MarluneUnits::WholeCoin, 0, true, A, false, "0.00000000"},
        {MarluneUnits::WholeCoin, 5, false, O, false, "0.00000005"},
        {MarluneUnits::WholeCoin, -150000000, false, A, false, "-1.50000000"},
        {MarluneUnits::WholeCoin, 150000000, true, A, false, "+1.50000000"},
        // Auto groups an integer part only from five characters on, Force from four
        {MarluneUnits::WholeCoin, 123456789012, false, A, false, "1234.56789012"},
        {MarluneUnits::WholeCoin, 123456789012, false, F, false, "1_234.56789012"},
        {MarluneUnits::WholeCoin, 1234567890123, false, A, false, "12_345.67890123"},
        {MarluneUnits::WholeCoin, 123456 * COIN_AMOUNT, false, O, false, "123456.00000000"},
        {MarluneUnits::WholeCoin, 999 * COIN_AMOUNT, false, F, false, "999.00000000"},
        {MarluneUnits::WholeCoin, 12000000000000000, false, A, false, "120_000_000.00000000"},
        {MarluneUnits::MilliCoin, 123456789, false, A, false, "1234.56789"},
        {MarluneUnits::MilliCoin, 123456789, false, F, false, "1_234.56789"},
        {MarluneUnits::MilliCoin, -1, false, A, false, "-0.00001"},
        {MarluneUnits::MicroCoin, 123456, false, F, false, "1_234.56"},
        {MarluneUnits::MicroCoin, 100, false, A, false, "1.00"},
        {MarluneUnits::BaseUnit, 1234567, false, A, false, "1_234_567"},
        {MarluneUnits::BaseUnit, 1234, false, A, false, "1234"},
        {MarluneUnits::BaseUnit, 5, true, A, false, "+5"},
        {MarluneUnits::BaseUnit, -5, true, A, false, "-5"},
        // justified: padded to 16 - decimals, groups run through the padding, the sign goes in front
        {MarluneUnits::WholeCoin, 0, false, O, true, "       0.00000000"},
        {MarluneUnits::WholeCoin, 150000000, false, A, true, "  _   _  1.50000000"},
        {MarluneUnits::WholeCoin, -150000000, false, O, true, "-       1.50000000"},
        {MarluneUnits::MilliCoin, 100000, false, O, true, "          1.00000"},
        {MarluneUnits::MicroCoin, 100, false, O, true, "             1.00"},
        {MarluneUnits::BaseUnit, 1, false, O, true, "               1"},
        {MarluneUnits::BaseUnit, 1234567, false, F, true, " _   _   _  1_234_567"},
        // a longer number than the width is not cut
        {MarluneUnits::WholeCoin, 123456789 * COIN_AMOUNT, false, O, true, "123456789.00000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.unit) + " " + std::to_string(r.amount));
        EXPECT_EQ(S(MarluneUnits::formatAmount(r.unit, r.amount, r.plus, r.sep, r.justify)), S(T(r.expected)));
    }
    // isNull() is needed here because QString treats a null and an empty string as equal.
    EXPECT_TRUE(MarluneUnits::formatAmount(4, 1).isNull());
    EXPECT_TRUE(MarluneUnits::formatAmount(-1, 1).isNull());
}

// Negating the lowest 64-bit value as a signed number is undefined behaviour; its magnitude,
// 9223372036854775808, fits only an unsigned type. These amounts lie far beyond the money ceiling,
// so formatting must neither clamp nor reject them.
TEST(QtUnits, ExtremeAmountsFormatWithoutOverflow)
{
    // The most negative amount has no positive counterpart in 64 bits.
    EXPECT_EQ(S(MarluneUnits::formatAmount(MarluneUnits::BaseUnit, std::numeric_limits<int64_t>::min(), false,
                                           SeparatorStyle::Omit)),
              "-9223372036854775808");
    // The magnitude splits at 8 decimals into 92233720368 and 54775808.
    EXPECT_EQ(S(MarluneUnits::formatAmount(MarluneUnits::WholeCoin, std::numeric_limits<int64_t>::min(), false,
                                           SeparatorStyle::Omit)),
              "-92233720368.54775808");
    EXPECT_EQ(S(MarluneUnits::formatAmount(MarluneUnits::WholeCoin, std::numeric_limits<int64_t>::max(), false,
                                           SeparatorStyle::Omit)),
              "92233720368.54775807");
}

TEST(QtUnits, NamesHtmlAndColumnHeaders)
{
    // The name appended is the short label, hence "bits" and not the long label with the micro
    // sign.
    EXPECT_EQ(S(MarluneUnits::formatAmountWithName(MarluneUnits::MicroCoin, 100)), "1.00 bits");
    EXPECT_EQ(S(MarluneUnits::formatAmountWithName(MarluneUnits::BaseUnit, 5, true)), "+5 tov");
    EXPECT_EQ(S(MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, 1234567890123)), S(T("12_345.67890123 VN")));
    // An unknown unit formats to a null string, so only the joining space and the fallback label
    // remain.
    EXPECT_EQ(S(MarluneUnits::formatAmountWithName(7, 5)), " ???");

    const QString html = MarluneUnits::formatAmountHtml(MarluneUnits::BaseUnit, 1234);
    EXPECT_EQ(S(html), "<span style='white-space: nowrap;'>1234 tov</span>");
    // Five digits are the fewest that get a gap without a forced style. In HTML that gap is an
    // ordinary space in a small font, wrapped in its own span.
    const QString grouped = MarluneUnits::formatAmountHtml(MarluneUnits::BaseUnit, 12345);
    EXPECT_EQ(S(grouped), "<span style='white-space: nowrap;'>12<span style='white-space: nowrap; font-size: 6pt'> "
                          "</span>345 tov</span>");
    EXPECT_FALSE(grouped.contains(QChar(0x2009)));

    EXPECT_EQ(S(MarluneUnits::amountColumnHeader(MarluneUnits::MicroCoin)), "Amount (bits)");
    EXPECT_EQ(S(MarluneUnits::amountColumnHeader(MarluneUnits::BaseUnit)), "Amount (tov)");
    EXPECT_EQ(S(MarluneUnits::amountColumnHeader(7)), "Amount");
}

// The mask equals a justified zero with its digits shown as #.
TEST(QtUnits, PrivacyMaskKeepsTheShapeNotTheAmount)
{
    struct Row {
        int unit;
        SeparatorStyle sep;
        const char* mask;
    };
    const std::vector<Row> rows{
        {MarluneUnits::WholeCoin, SeparatorStyle::Omit, "       #.######## VN"},
        {MarluneUnits::WholeCoin, SeparatorStyle::Auto, "  _   _  #.######## VN"},
        {MarluneUnits::BaseUnit, SeparatorStyle::Omit, "               # tov"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.unit);
        // The largest amount has nine integer digits, one more than the padded width of 8, so a
        // mask built from the real digits would come out longer and fail here.
        for (const CAmount amount : {CAmount{0}, CAmount{123}, CAmount{12000000000000000}}) {
            EXPECT_EQ(S(MarluneUnits::formatWithPrivacy(r.unit, amount, r.sep, true)), S(T(r.mask)));
        }
    }
    // With privacy off the real digits appear, still justified and followed by the short label.
    EXPECT_EQ(S(MarluneUnits::formatWithPrivacy(MarluneUnits::WholeCoin, 123, SeparatorStyle::Omit, false)),
              "       0.00000123 VN");
}

TEST(QtUnits, ParseAmountAcceptsAndRefuses)
{
    struct Row {
        int unit;
        const char* text;
        bool ok;
        CAmount amount;
    };
    // Missing decimals are filled with zeros before the length is checked: 1234567890123.1 in the
    // milli unit is 13 + 5 = 18 characters. Eighteen digits always fit 64 bits, while
    // 9223372036854775807 is refused for its 19 although it would fit. Too many decimals are
    // refused, not rounded. The money ceiling is not applied: 999999999999999999 parses, so a
    // caller that needs that limit must check it separately.
    const std::vector<Row> rows{
        {MarluneUnits::WholeCoin, "1.5", true, 150000000},
        {MarluneUnits::WholeCoin, "1.", true, 100000000},
        {MarluneUnits::WholeCoin, ".5", true, 50000000},
        {MarluneUnits::WholeCoin, "1 000", true, 1000 * COIN_AMOUNT},
        {MarluneUnits::WholeCoin, "1_000", true, 1000 * COIN_AMOUNT},
        {MarluneUnits::WholeCoin, " 1 2 ", true, 12 * COIN_AMOUNT},
        {MarluneUnits::WholeCoin, "-0.5", true, -50000000},
        {MarluneUnits::WholeCoin, "+2", true, 2 * COIN_AMOUNT},
        {MarluneUnits::WholeCoin, "0.12345678", true, 12345678},
        {MarluneUnits::WholeCoin, "0.123456789", false, 0},
        {MarluneUnits::WholeCoin, "1.2.3", false, 0},
        {MarluneUnits::WholeCoin, "1,5", false, 0},
        {MarluneUnits::WholeCoin, "", false, 0},
        {MarluneUnits::WholeCoin, "abc", false, 0},
        {MarluneUnits::WholeCoin, "1e3", false, 0},
        {MarluneUnits::WholeCoin, "--1", false, 0},
        {MarluneUnits::WholeCoin, "1-", false, 0},
        {MarluneUnits::WholeCoin, "1\t", false, 0},
        {MarluneUnits::WholeCoin, "\xD9\xA1", false, 0}, // ARABIC-INDIC DIGIT ONE
        {MarluneUnits::WholeCoin, "0x10", false, 0},
        // 18 characters after padding pass, 19 do not; the sign counts
        {MarluneUnits::MilliCoin, "1234567890123.1", true, 123456789012310000},
        {MarluneUnits::MilliCoin, "12345678901234.1", false, 0},
        {MarluneUnits::MilliCoin, "-123456789012.1", true, -12345678901210000},
        {MarluneUnits::MilliCoin, "-1234567890123.1", false, 0},
        {MarluneUnits::WholeCoin, "9999999999.99999999", true, 999999999999999999},
        {MarluneUnits::WholeCoin, "99999999999", false, 0},
        {MarluneUnits::MicroCoin, "1.23", true, 123},
        {MarluneUnits::MicroCoin, "1.234", false, 0},
        {MarluneUnits::BaseUnit, "2.5", false, 0},
        {MarluneUnits::BaseUnit, "25", true, 25},
        {MarluneUnits::BaseUnit, "999999999999999999", true, 999999999999999999},
        {MarluneUnits::BaseUnit, "9223372036854775807", false, 0},
        {4, "1", false, 0},
        {-1, "1", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " in unit " + std::to_string(r.unit));
        // No row expects -42, so an accepted text that leaves the output unwritten fails the
        // comparison below.
        CAmount amount = -42;
        EXPECT_EQ(MarluneUnits::parseAmount(r.unit, T(r.text), &amount), r.ok);
        // For refused texts nothing is checked about the output value, so callers should go by the
        // return value alone.
        if (r.ok) {
            EXPECT_EQ(amount, r.amount);
        }
        // A null output pointer must work too: the text is then only validated, with the same
        // verdict.
        EXPECT_EQ(MarluneUnits::parseAmount(r.unit, T(r.text), nullptr), r.ok);
    }
}

TEST(QtUnits, FormatThenParseGivesTheAmountBack)
{
    // The fixed seed makes a failing amount come up again on the next run.
    FastRandomContext rng(/*deterministic=*/true);
    for (int i = 0; i < 2000; ++i) {
        // Amounts of every magnitude up to the money ceiling, both signs.
        const int bits = 1 + static_cast<int>(rng.randrange(54));
        // Up to 54 bits are drawn because 2^53 is still below the ceiling of 12000000000000000 and
        // 2^54 is above it. The modulo by the ceiling plus one then keeps the result from 0 to the
        // ceiling inclusive.
        CAmount amount = static_cast<CAmount>(rng.DrawBits(bits)) % (MarluneUnits::moneyCeiling() + 1);
        if (rng.randbit()) amount = -amount;
        for (const MarluneUnits::Unit unit : MarluneUnits::unitList()) {
            for (const SeparatorStyle sep : {SeparatorStyle::Omit, SeparatorStyle::Auto, SeparatorStyle::Force}) {
                // Signs, gaps and padding all reach the parser, which must drop the spaces before
                // it counts characters. The ceiling has 17 digits in every unit, so with its sign
                // it just meets the parser's limit of 18.
                const QString text = MarluneUnits::formatAmount(unit, amount, true, sep, rng.randbit());
                CAmount parsed = 0;
                // ASSERT ends the test at the first mismatch, where EXPECT could repeat it over
                // 24,000 combinations.
                ASSERT_TRUE(MarluneUnits::parseAmount(unit, text, &parsed)) << S(text);
                ASSERT_EQ(parsed, amount) << S(text);
            }
        }
    }
}

TEST(QtUnits, ListModelServesTheFourUnits)
{
    MarluneUnits model;
    EXPECT_EQ(model.rowCount(), 4);
    // The row count ignores the parent, so a valid index reports four rows as well.
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 4);
    EXPECT_EQ(model.data(model.index(2, 0), Qt::DisplayRole).toString(), QString::fromUtf8("\xC2\xB5VN"));
    EXPECT_EQ(model.data(model.index(2, 0), Qt::EditRole).toString(), QString::fromUtf8("\xC2\xB5VN"));
    EXPECT_EQ(model.data(model.index(3, 0), Qt::ToolTipRole).toString(), T("VNs (tov) (1 / 100_000_000)"));
    EXPECT_EQ(model.data(model.index(1, 0), MarluneUnits::UnitIdRole).toInt(), 1);
    // This is the value of Qt::UserRole, the first role Qt leaves to applications, so it can't
    // collide with a built-in one.
    EXPECT_EQ(MarluneUnits::UnitIdRole, 256);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    // Index 4 is one past the last row; like the root index below, it must give an invalid
    // QVariant.
    EXPECT_FALSE(model.data(model.index(4, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    // The units stay read-only even though the model answers EditRole.
    EXPECT_FALSE(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsEditable));
}

} // namespace
