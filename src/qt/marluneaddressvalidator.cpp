#include <qt/marluneaddressvalidator.h>

#include <key_io.h>

namespace {

/** White space of any kind and the two zero-width characters. */
bool IsRemovedCharacter(QChar c)
{
    // isSpace covers U+0009..U+000D, U+0085 and the space, line and paragraph
    // separators (U+0020, U+00A0, U+2009, ...).
    return c.isSpace() || c.unicode() == 0x200B || c.unicode() == 0xFEFF;
}

/** ASCII digits and letters, without the capitals I and O (lower-case i, l, o and the digit 0 pass). */
bool IsAddressCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z' && u != 'I' && u != 'O');
}

} // namespace

MarluneAddressEntryValidator::MarluneAddressEntryValidator(QObject* parent) : QValidator(parent) {}

QValidator::State MarluneAddressEntryValidator::validate(QString& input, int&) const
{
    if (input.isEmpty()) return QValidator::Intermediate;

    for (int idx = 0; idx < input.size();) {
        if (IsRemovedCharacter(input.at(idx))) {
            input.remove(idx, 1);
        } else {
            ++idx;
        }
    }

    State state = QValidator::Acceptable;
    for (const QChar c : input) {
        if (!IsAddressCharacter(c)) state = QValidator::Invalid;
    }
    return state;
}

MarluneAddressCheckValidator::MarluneAddressCheckValidator(QObject* parent) : QValidator(parent) {}

QValidator::State MarluneAddressCheckValidator::validate(QString& input, int&) const
{
    return AddressStringIsValid(input.toStdString()) ? QValidator::Acceptable : QValidator::Invalid;
}
