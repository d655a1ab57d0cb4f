// Signing a text message with the key of one of the wallet's key-hash
// addresses, and checking such a signature against an address.
#ifndef VORN_QT_SIGNVERIFYMESSAGEDIALOG_H
#define VORN_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>
#include <QString>

#include <vector>

class PlatformStyle;
class WalletModel;

namespace Ui {
class SignVerifyMessageDialog;
}

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent);
    ~SignVerifyMessageDialog() override;

    void attachWalletModel(WalletModel* model);
    void presetSignAddress(const QString& address);
    void presetVerifyAddress(const QString& address);
    void openSignTab(bool show);
    void openVerifyTab(bool show);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();

private:
    void showStatus(class QLabel* label, bool success, const QString& text);
    /** The fields whose clicks and focus clear the status of their tab. */
    std::vector<QWidget*> filteredWidgets() const;

    Ui::SignVerifyMessageDialog* const m_ui;
    WalletModel* m_model{nullptr};
    const PlatformStyle* const m_platform_style;
};

#endif // VORN_QT_SIGNVERIFYMESSAGEDIALOG_H
