// The two validators of an address field: one filters what is typed, the
// other accepts only an address of the selected chain.
#ifndef VORN_QT_MARLUNEADDRESSVALIDATOR_H
#define VORN_QT_MARLUNEADDRESSVALIDATOR_H

#include <QValidator>

/**
 * The line edit's own validator: removes white space and invisible characters
 * and refuses characters no address holds. It never judges whether the text is
 * a whole address.
 */
class MarluneAddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit MarluneAddressEntryValidator(QObject* parent);
    State validate(QString& input, int& pos) const override;
};

/** The check validator: Acceptable only for a text that decodes to a destination of the selected chain. */
class MarluneAddressCheckValidator : public QValidator
{
    Q_OBJECT

public:
    explicit MarluneAddressCheckValidator(QObject* parent);
    State validate(QString& input, int& pos) const override;
};

#endif // VORN_QT_MARLUNEADDRESSVALIDATOR_H
