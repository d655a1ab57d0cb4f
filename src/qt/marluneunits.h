// Display units of amounts: the one place where the GUI turns a CAmount into
// text and back. Amount text never depends on the locale: "." is the decimal
// mark and THIN SPACE (U+2009) separates digit groups.
#ifndef VORN_QT_MARLUNEUNITS_H
#define VORN_QT_MARLUNEUNITS_H

#include <amount.h>

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <cstdint>

/** When digit groups of the integer part are separated. */
enum class SeparatorStyle {
    Omit = 0,  //!< never
    Auto = 1,  //!< when the integer part is longer than four characters
    Force = 2, //!< whenever it is longer than three
};

/** The four display units, and a list model of them for unit choosers. */
class MarluneUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit MarluneUnits(QObject* parent = nullptr);

    /** Unit ids, as the settings store keeps them. */
    enum Unit {
        WholeCoin = 0,
        MilliCoin = 1,
        MicroCoin = 2,
        BaseUnit = 3,
    };

    enum RoleIndex {
        UnitIdRole = Qt::UserRole,
    };

    static QList<Unit> unitList();
    static bool isValidUnit(int unit);
    static QString unitLongLabel(int unit);
    static QString unitShortLabel(int unit);
    static QString unitDescription(int unit);
    static qint64 unitFactor(int unit);
    static int unitDecimals(int unit);

    /** The number alone; a null text for an invalid unit. */
    static QString formatAmount(int unit, CAmount amount, bool plus_sign = false,
                                SeparatorStyle separators = SeparatorStyle::Auto, bool justify = false);
    /** formatAmount (not justified), a blank and the short label. */
    static QString formatAmountWithName(int unit, CAmount amount, bool plus_sign = false,
                                        SeparatorStyle separators = SeparatorStyle::Auto);
    /** formatAmountWithName as rich text that does not wrap inside the number. */
    static QString formatAmountHtml(int unit, CAmount amount, bool plus_sign = false,
                                    SeparatorStyle separators = SeparatorStyle::Auto);
    /** The justified amount and the short label, or a mask of the same shape when privacy is on. */
    // REQUIRES: amount >= 0.
    static QString formatWithPrivacy(int unit, CAmount amount, SeparatorStyle separators, bool privacy);
    /** Reads an amount typed in the unit; the value is written through amount_out when given. No range check. */
    [[nodiscard]] static bool parseAmount(int unit, const QString& text, CAmount* amount_out);
    static QString amountColumnHeader(int unit);
    static CAmount moneyCeiling();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<Unit> m_units;
};

#endif // VORN_QT_MARLUNEUNITS_H
