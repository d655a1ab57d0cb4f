// The form that names a new wallet and collects its creation choices; the
// wallet controller's activity reads them after acceptance.
#ifndef VORN_QT_CREATEWALLETDIALOG_H
#define VORN_QT_CREATEWALLETDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class CreateWalletDialog;
}

class CreateWalletDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateWalletDialog(QWidget* parent = nullptr);
    ~CreateWalletDialog() override;

    /** The name as typed, not trimmed. */
    QString chosenWalletName() const;
    bool encryptChecked() const;
    bool noPrivateKeysChecked() const;
    bool blankChecked() const;
    bool descriptorChecked() const;

private:
    Ui::CreateWalletDialog* ui;
};

#endif // VORN_QT_CREATEWALLETDIALOG_H
