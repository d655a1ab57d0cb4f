// A combo box whose selection is read and written as a value held in a role
// of the items' data.
#ifndef VORN_QT_QVALUECOMBOBOX_H
#define VORN_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    QVariant value() const;
    /** Selects the first item whose data equals the value exactly, or no item. */
    void setValue(const QVariant& value);
    void setValueRole(int role);

Q_SIGNALS:
    void valueChanged();

private Q_SLOTS:
    void handleSelectionChanged(int idx);

private:
    int m_role{Qt::UserRole};
};

#endif // VORN_QT_QVALUECOMBOBOX_H
