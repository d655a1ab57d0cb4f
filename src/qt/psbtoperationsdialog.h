// The dialog in which the user signs, broadcasts, copies or saves one
// partially signed transaction, after seeing every output it pays.
#ifndef VORN_QT_PSBTOPERATIONSDIALOG_H
#define VORN_QT_PSBTOPERATIONSDIALOG_H

#include <psbt.h>

#include <QDialog>
#include <QString>

class ClientModel;
class QPushButton;
class WalletModel;

namespace Ui {
class PSBTOperationsDialog;
}

class PSBTOperationsDialog : public QDialog
{
    Q_OBJECT

public:
    PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model);
    ~PSBTOperationsDialog() override;

    /** Takes the transaction and sets buttons, summary and status from what the wallet says of it. */
    void loadPartialTransaction(PartiallySignedTransaction psbt);

    /** The fee ceiling of a broadcast, in tovranis. */
    static constexpr CAmount BROADCAST_FEE_CEILING = 10000000;

public Q_SLOTS:
    void signTransaction();
    void broadcastTransaction();
    void copyToClipboard();
    void saveTransaction();

private:
    enum StatusLevel { INFO = 0, WARN = 1, ERR = 2 };

    void setStatus(const QString& text, int level);
    void refreshView();
    void focusDefaultButton();
    /** Makes the button the default one and gives it the focus. */
    void focusButton(QPushButton* button);
    QString summaryHtml(const PartiallySignedTransaction& psbt) const;
    void reportSignatureState(const PartiallySignedTransaction& psbt);
    size_t signableInputCount();
    /** The held transaction in the binary PSBT format. */
    std::string serializedTransaction() const;
    int walletDisplayUnit() const;
    int clientDisplayUnit() const;

    Ui::PSBTOperationsDialog* const m_ui;
    PartiallySignedTransaction m_transaction;
    WalletModel* const m_wallet_model;
    ClientModel* const m_client_model;
};

#endif // VORN_QT_PSBTOPERATIONSDIALOG_H
