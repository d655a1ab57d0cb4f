// The window that shows one payment request: its QR code, the payment URI
// and the request's fields, with buttons to copy them and save the code.
#ifndef VORN_QT_RECEIVEREQUESTDIALOG_H
#define VORN_QT_RECEIVEREQUESTDIALOG_H

#include <qt/sendcoinsrecipient.h>

#include <QDialog>

class WalletModel;

namespace Ui {
class ReceiveRequestDialog;
}

class ReceiveRequestDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveRequestDialog(QWidget* parent = nullptr);
    ~ReceiveRequestDialog() override;

    void attachWalletModel(WalletModel* model);
    /** Shows the request; the wallet model is attached first. */
    void presentRequest(const SendCoinsRecipient& info);

private Q_SLOTS:
    void on_btnCopyURI_clicked();
    void on_btnCopyAddress_clicked();
    void updateDisplayUnit();

private:
    /** On a screen too short for the code above the fields, the code goes beside them. */
    void arrangeForScreen();
    /** Shows the wallet's name, elided to the fields' width when it is longer. */
    void fitWalletName(const QString& name);

    Ui::ReceiveRequestDialog* ui;
    WalletModel* m_model{nullptr};
    SendCoinsRecipient m_info;
};

#endif // VORN_QT_RECEIVEREQUESTDIALOG_H
