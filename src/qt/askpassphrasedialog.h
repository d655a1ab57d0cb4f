// The modal dialog in which wallet passphrases are typed: encrypt, unlock,
// change and decrypt. The typed text leaves the fields for locked memory at
// once and the fields are wiped before the wallet is called.
#ifndef VORN_QT_ASKPASSPHRASEDIALOG_H
#define VORN_QT_ASKPASSPHRASEDIALOG_H

#include <support/allocators/secure.h>

#include <QDialog>

class QLineEdit;
class WalletModel;

namespace Ui {
class AskPassphraseDialog;
}

/** Overwrites the field's text with spaces, then empties it, leaving nothing to undo. */
void SecureClearLineEdit(QLineEdit* edit);

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt = 0,    //!< a new passphrase for an unencrypted wallet, typed twice
        Unlock = 1,     //!< the current passphrase, to unlock
        ChangePass = 2, //!< old passphrase, new one, repeated
        Decrypt = 3,    //!< the current passphrase, to decrypt
    };

    /**
     * With an output target (encrypt mode only), an accepted dialog leaves the
     * new passphrase there and touches no wallet.
     */
    explicit AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out = nullptr);
    ~AskPassphraseDialog() override;

    void attachWalletModel(WalletModel* model);

    Mode mode() const { return m_mode; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void textChanged();
    void secureClearPassFields();
    void toggleShowPassword(bool show);

private:
    void acceptEncrypt(const SecureString& new1, const SecureString& new2);
    void acceptUnlock(const SecureString& old_passphrase);
    void acceptChange(const SecureString& old_passphrase, const SecureString& new1, const SecureString& new2);
    void acceptDecrypt(const SecureString& old_passphrase);
    void showCapsState();

    Ui::AskPassphraseDialog* const ui;
    const Mode m_mode;
    WalletModel* m_model{nullptr};
    bool m_caps_lock{false};
    SecureString* const m_passphrase_out;
};

#endif // VORN_QT_ASKPASSPHRASEDIALOG_H
