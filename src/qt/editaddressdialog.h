// The small dialog that adds a sending address to the address book or changes
// an entry (the label of a receiving address, label and address of a sending
// one), with the address table model's refusals shown as message boxes.
#ifndef VORN_QT_EDITADDRESSDIALOG_H
#define VORN_QT_EDITADDRESSDIALOG_H

#include <qt/addresstablemodel.h>

#include <QDialog>
#include <QString>

QT_BEGIN_NAMESPACE
class QDataWidgetMapper;
QT_END_NAMESPACE

namespace Ui {
class EditAddressDialog;
}

class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum AddressEditKind {
        AddSendEntry = 0,
        ChangeReceiveEntry = 1,
        ChangeSendEntry = 2,
    };

    explicit EditAddressDialog(AddressEditKind kind, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    void attachTableModel(AddressTableModel* model);
    /** Fills both fields from the row of the address table model. */
    void loadRow(int row);
    /** The address is shown and is the result until something else is saved. */
    void presetAddress(const QString& address);
    QString resultAddress() const { return m_address; }

public Q_SLOTS:
    void accept() override;

private:
    /** Whether a resulting address exists after saving. */
    bool commitEntry();
    QString duplicateWarningText() const;

    Ui::EditAddressDialog* const ui;
    QDataWidgetMapper* m_mapper;
    const AddressEditKind m_kind;
    AddressTableModel* m_model{nullptr};
    QString m_address;
    //! The first refusal among the row writes of the last saving, else EditOk.
    AddressTableModel::EditOutcome m_outcome{AddressTableModel::EditOk};
};

using AddressEditKind = EditAddressDialog::AddressEditKind;

#endif // VORN_QT_EDITADDRESSDIALOG_H
