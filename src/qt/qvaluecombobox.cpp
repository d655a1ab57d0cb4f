/*
 * Translates between the combo box's current index and the value its items hold under m_role, in
 * both directions, and reports each index change as valueChanged.
 */
#include <qt/qvaluecombobox.h>

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), m_role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    setCurrentIndex(findData(value, m_role, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QValueComboBox::setValueRole(int role)
{
    m_role = role;
}

void QValueComboBox::handleSelectionChanged(int)
{
    Q_EMIT valueChanged();
}
