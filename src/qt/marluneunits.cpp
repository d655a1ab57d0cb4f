/*
 * Converts amounts held as integer counts of the smallest unit into display text and back, using
 * integer arithmetic throughout so no rounding occurs. The per-unit tables of factor and decimal
 * places drive both directions, and formatAmount is the base on which the named, HTML and privacy
 * variants build. parseAmount accepts the grouping that formatAmount produces. The same units also
 * form a flat, fixed list model whose rows follow unitList.
 */
#include <qt/marluneunits.h>

#include <QCoreApplication>
#include <QStringList>

#include <cassert>
#include <cstdint>

namespace {

// Shared by formatAmount, which inserts it, formatAmountHtml, which searches for it, and
// parseAmount, which strips it; the three must agree on the character.
const QChar THIN_SPACE(0x2009);

// Longest text parseAmount converts: at most 18 decimal digits (and a sign)
// stay inside the signed 64-bit range.
constexpr int MAX_DIGITS = 18;

/** Strict base-10 reading: an optional sign, then one or more ASCII digits. */
bool ParseDecimalInteger(const QString& text, int64_t& out)
{
    int pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Rejects both an empty text and a lone sign.
    if (pos == text.size()) return false;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0'); // cannot overflow: the caller allows at most 18 characters
    }
    out = negative ? -value : value;
    return true;
}

} // namespace

MarluneUnits::MarluneUnits(QObject* parent) : QAbstractListModel(parent), m_units(unitList()) {}

QList<MarluneUnits::Unit> MarluneUnits::unitList()
{
    return {WholeCoin, MilliCoin, MicroCoin, BaseUnit};
}

bool MarluneUnits::isValidUnit(int unit)
{
    // The cast turns a negative id into a huge value, so one comparison checks both ends. It
    // relies on the ids running from 0 to 3 without gaps.
    return static_cast<unsigned int>(unit) < 4;
}

QString MarluneUnits::unitLongLabel(int unit)
{
    switch (unit) {
    case WholeCoin: return QStringLiteral("VN");
    case MilliCoin: return QStringLiteral("mVN");
    case MicroCoin: return QString::fromUtf8("\xC2\xB5VN");
    case BaseUnit: return QStringLiteral("VNs");
    default: return QStringLiteral("???");
    }
}

QString MarluneUnits::unitShortLabel(int unit)
{
    switch (unit) {
    case WholeCoin: return QStringLiteral("VN");
    case MilliCoin: return QStringLiteral("mVN");
    case MicroCoin: return QStringLiteral("bits");
    case BaseUnit: return QStringLiteral("tov");
    default: return QStringLiteral("???");
    }
}

QString MarluneUnits::unitDescription(int unit)
{
    switch (unit) {
    case WholeCoin: return QStringLiteral("Vorns");
    // The literal is split because a hex escape takes in every hex digit that follows; joined, the
    // zeros would become part of the escape.
    case MilliCoin: return QString::fromUtf8("Milli-Vorns (1 / 1\xE2\x80\x89" "000)");
    case MicroCoin: return QString::fromUtf8("Micro-Vorns (1 / 1\xE2\x80\x89" "000\xE2\x80\x89" "000)");
    case BaseUnit: return QString::fromUtf8("VNs (tov) (1 / 100\xE2\x80\x89" "000\xE2\x80\x89" "000)");
    default: return QStringLiteral("???");
    }
}

// For a valid unit this must equal 10 to the power of unitDecimals, since formatAmount divides by
// one and pads to the other.
qint64 MarluneUnits::unitFactor(int unit)
{
    switch (unit) {
    case WholeCoin: return 100000000;
    case MilliCoin: return 100000;
    case MicroCoin: return 100;
    case BaseUnit: return 1;
    default: return 100000000;
    }
}

int MarluneUnits::unitDecimals(int unit)
{
    switch (unit) {
    case WholeCoin: return 8;
    case MilliCoin: return 5;
    case MicroCoin: return 2;
    case BaseUnit: return 0;
    default: return 0;
    }
}

QString MarluneUnits::formatAmount(int unit, CAmount amount, bool plus_sign, SeparatorStyle separators, bool justify)
{
    if (!isValidUnit(unit)) return QString();
    const uint64_t factor = static_cast<uint64_t>(unitFactor(unit));
    const int decimals = unitDecimals(unit);
    // The magnitude in unsigned arithmetic, so that the most negative amount has one too.
    const uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    // Example: -150000000 in WholeCoin gives whole 1 and remainder 50000000, shown as
    // "-1.50000000".
    const uint64_t whole = magnitude / factor;
    const uint64_t remainder = magnitude % factor;

    QString text = QString::number(whole);
    // Pads to 8 places for WholeCoin and 16 for BaseUnit; longer numbers are not cut. The blanks
    // count in the length below, so they are grouped like digits and columns keep one width.
    if (justify) text = text.rightJustified(16 - decimals, ' ');
    const int length = text.size();
    if ((separators == SeparatorStyle::Force && length > 3) || (separators == SeparatorStyle::Auto && length > 4)) {
        // Works from the right using the length before any insertion, so earlier insertions do not
        // shift later positions: 1234567 is split at 4, then at 1.
        for (int i = 3; i < length; i += 3) text.insert(length - i, THIN_SPACE);
    }
    // The sign is added separately because the integer part may be 0, as in "-0.50000000". Zero
    // never gets a sign.
    if (amount < 0) {
        text.insert(0, '-');
    } else if (amount > 0 && plus_sign) {
        text.insert(0, '+');
    }
    if (decimals > 0) {
        // Leading zeros keep the place value: a remainder of 5 in WholeCoin becomes "00000005".
        return text + QString(".") + QString::number(remainder).rightJustified(decimals, '0');
    }
    return text;
}

QString MarluneUnits::formatAmountWithName(int unit, CAmount amount, bool plus_sign, SeparatorStyle separators)
{
    return formatAmount(unit, amount, plus_sign, separators) + QString(" ") + unitShortLabel(unit);
}

QString MarluneUnits::formatAmountHtml(int unit, CAmount amount, bool plus_sign, SeparatorStyle separators)
{
    QString text = formatAmountWithName(unit, amount, plus_sign, separators);
    text.replace(THIN_SPACE, QString("<span style='white-space: nowrap; font-size: 6pt'> </span>"));
    return QString("<span style='white-space: nowrap;'>%1</span>").arg(text);
}

QString MarluneUnits::formatWithPrivacy(int unit, CAmount amount, SeparatorStyle separators, bool privacy)
{
    assert(amount >= 0);
    QString value;
    if (privacy) {
        // Formats zero instead of the amount, so the mask reveals nothing about its size.
        value = formatAmount(unit, 0, false, separators, true).replace('0', '#');
    } else {
        value = formatAmount(unit, amount, false, separators, true);
    }
    return value + QString(" ") + unitShortLabel(unit);
}

bool MarluneUnits::parseAmount(int unit, const QString& text, CAmount* amount_out)
{
    if (!isValidUnit(unit) || text.isEmpty()) return false;
    const int decimals = unitDecimals(unit);

    QString cleaned = text;
    cleaned.remove(' ');
    cleaned.remove(THIN_SPACE);
    const QStringList parts = cleaned.split('.', Qt::KeepEmptyParts);
    if (parts.size() > 2) return false;
    const QString whole = parts[0];
    const QString fraction = parts.size() > 1 ? parts[1] : QString();
    // Surplus decimals are refused, not rounded, even if they are zeros.
    if (fraction.size() > decimals) return false;
    // Padding the fraction scales the number without arithmetic: "1.5" in MilliCoin becomes "1" +
    // "50000", or 150000.
    const QString digits = whole + fraction.leftJustified(decimals, '0');
    if (digits.size() > MAX_DIGITS) return false;

    int64_t value = 0;
    const bool ok = ParseDecimalInteger(digits, value);
    // Bad characters store 0, whereas the earlier returns leave the target untouched.
    if (amount_out) *amount_out = ok ? value : 0;
    return ok;
}

QString MarluneUnits::amountColumnHeader(int unit)
{
    QString header = QCoreApplication::translate("QObject", "Amount");
    if (isValidUnit(unit)) header += QString(" (") + unitShortLabel(unit) + QString(")");
    return header;
}

CAmount MarluneUnits::moneyCeiling()
{
    return MAX_MONEY;
}

int MarluneUnits::rowCount(const QModelIndex&) const
{
    return m_units.size();
}

QVariant MarluneUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // Also catches an invalid index, whose row is -1.
    if (row < 0 || row >= m_units.size()) return QVariant();
    const Unit unit = m_units.at(row);
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole:
        return unitLongLabel(unit);
    case Qt::ToolTipRole:
        return unitDescription(unit);
    case UnitIdRole:
        return static_cast<int>(unit);
    default:
        return QVariant();
    }
}
