#include <qt/askpassphrasedialog.h>

#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <support/cleanse.h>

#include <ui_askpassphrasedialog.h>

#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int MAX_PASSPHRASE_CHARS = 1024;
constexpr size_t PASSPHRASE_RESERVE = 1024;

/** The text as UTF-8 up to its first NUL; the UTF-8 copy made on the way is wiped. */
void CopyIntoSecure(const QString& text, SecureString& out)
{
    QByteArray utf8 = text.toUtf8();
    const int nul = utf8.indexOf('\0');
    const int length = nul < 0 ? utf8.size() : nul;
    out.assign(utf8.constData(), static_cast<size_t>(length));
    if (!utf8.isEmpty()) memory_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
}

/** Wipes a text buffer that no one else shares any more (a field's former text), then drops it. */
void WipeText(QString& text)
{
    if (!text.isEmpty() && text.isDetached()) {
        memory_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

} // namespace

void SecureClearLineEdit(QLineEdit* edit)
{
    QString former = edit->text();
    // setText, unlike clear(), also drops the undo history of what was typed.
    edit->setText(QString(" ").repeated(former.size()));
    edit->setText(QString());
    WipeText(former);
}

AskPassphraseDialog::AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), m_mode(mode), m_passphrase_out(passphrase_out)
{
    ui->setupUi(this);

    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        edit->setMinimumSize(edit->sizeHint());
        edit->setMaxLength(MAX_PASSPHRASE_CHARS);
        edit->installEventFilter(this);
    }

    switch (m_mode) {
    case Encrypt:
        ui->warningLabel->setText(tr("Enter the new passphrase for the wallet.<br/>Please use a passphrase of "
                                     "<b>ten or more random characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case Unlock:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock wallet"));
        break;
    case ChangePass:
        ui->warningLabel->setText(tr("Enter the old passphrase and new passphrase for the wallet."));
        setWindowTitle(tr("Change passphrase"));
        break;
    case Decrypt:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Decrypt wallet"));
        break;
    }
    // Hidden rows of a form layout still take their spacing: take them out of it.
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        if (edit->isHidden()) {
            const QFormLayout::TakeRowResult row = ui->formLayout->takeRow(edit);
            delete row.labelItem;
            delete row.fieldItem;
        }
    }
    // Room for the wrapped warning at the form's width.
    resize(width(), std::max(height(), layout()->heightForWidth(width())));
    textChanged();

    connect(ui->toggleShowPasswordButton, &QCheckBox::toggled, this, &AskPassphraseDialog::toggleShowPassword);
    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        connect(edit, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    }

    GUIUtil::addCloseKeyShortcut(this);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    secureClearPassFields();
    delete ui;
}

void AskPassphraseDialog::attachWalletModel(WalletModel* model)
{
    m_model = model;
}

void AskPassphraseDialog::accept()
{
    // Without a model only the hand-back of a new passphrase can work.
    if (!m_model && !(m_mode == Encrypt && m_passphrase_out)) return;

    SecureString old_passphrase;
    SecureString new1;
    SecureString new2;
    old_passphrase.reserve(PASSPHRASE_RESERVE);
    new1.reserve(PASSPHRASE_RESERVE);
    new2.reserve(PASSPHRASE_RESERVE);

    QString text1 = ui->passEdit1->text();
    QString text2 = ui->passEdit2->text();
    QString text3 = ui->passEdit3->text();
    CopyIntoSecure(text1, old_passphrase);
    CopyIntoSecure(text2, new1);
    CopyIntoSecure(text3, new2);
    // Let go of the shared texts, so that the clearing can wipe them as the fields' last holder.
    text1.clear();
    text2.clear();
    text3.clear();
    secureClearPassFields();

    switch (m_mode) {
    case Encrypt:
        acceptEncrypt(new1, new2);
        break;
    case Unlock:
        acceptUnlock(old_passphrase);
        break;
    case ChangePass:
        acceptChange(old_passphrase, new1, new2);
        break;
    case Decrypt:
        acceptDecrypt(old_passphrase);
        break;
    }
}

void AskPassphraseDialog::acceptEncrypt(const SecureString& new1, const SecureString& new2)
{
    if (new1.empty() || new2.empty()) return;

    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm wallet encryption"),
        tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR VORNS</b>!") +
            "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) {
        reject();
        return;
    }
    if (new1 != new2) {
        QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
        return;
    }

    const QString reminder = tr("Remember that encrypting your wallet cannot fully protect your vorns from being "
                                "stolen by malware infecting your computer.");
    if (m_passphrase_out) {
        m_passphrase_out->assign(new1);
        QMessageBox::warning(this, tr("Wallet to be encrypted"),
                             "<qt>" + tr("Your wallet is about to be encrypted. ") + reminder + "</b></qt>");
    } else if (m_model->encryptWithPassphrase(true, new1)) {
        QMessageBox::warning(
            this, tr("Wallet encrypted"),
            "<qt>" + tr("Your wallet is now encrypted. ") + reminder + "<br><br><b>" +
                tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the "
                   "newly generated, encrypted wallet file. For security reasons, previous backups of the "
                   "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                   "wallet.") +
                "</b></qt>");
    } else {
        QMessageBox::critical(this, tr("Wallet encryption failed"),
                              tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
    }
    QDialog::accept();
}

void AskPassphraseDialog::acceptUnlock(const SecureString& old_passphrase)
{
    try {
        if (m_model->setLockState(false, old_passphrase)) {
            QDialog::accept();
            return;
        }
        QMessageBox::critical(this, tr("Wallet unlock failed"),
                              tr("The passphrase entered for the wallet decryption was incorrect."));
    } catch (const std::runtime_error& e) {
        QMessageBox::critical(this, tr("Wallet unlock failed"), QString::fromStdString(e.what()));
    }
}

void AskPassphraseDialog::acceptChange(const SecureString& old_passphrase, const SecureString& new1,
                                       const SecureString& new2)
{
    if (new1 != new2) {
        QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
        return;
    }
    if (m_model->replacePassphrase(old_passphrase, new1)) {
        QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."));
        QDialog::accept();
        return;
    }
    QMessageBox::critical(this, tr("Wallet encryption failed"),
                          tr("The passphrase entered for the wallet decryption was incorrect."));
}

void AskPassphraseDialog::acceptDecrypt(const SecureString& old_passphrase)
{
    if (m_model->encryptWithPassphrase(false, old_passphrase)) {
        QDialog::accept();
        return;
    }
    QMessageBox::critical(this, tr("Wallet decryption failed"),
                          tr("The passphrase entered for the wallet decryption was incorrect."));
}

void AskPassphraseDialog::textChanged()
{
    bool enable = false;
    switch (m_mode) {
    case Encrypt:
        enable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case Unlock:
    case Decrypt:
        enable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangePass:
        enable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                 !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enable);
}

bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        if (key_event->key() == Qt::Key_CapsLock) m_caps_lock = !m_caps_lock;
        showCapsState();
    }
    return QDialog::event(event);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // Caps Lock cannot be read from the keyboard portably: it is inferred from the letters typed.
    if (event->type() == QEvent::KeyPress) {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        const QString text = key_event->text();
        if (!text.isEmpty()) {
            const QChar c = text.at(0);
            const bool shift = key_event->modifiers().testFlag(Qt::ShiftModifier);
            if ((shift && c >= 'a' && c <= 'z') || (!shift && c >= 'A' && c <= 'Z')) {
                m_caps_lock = true;
                showCapsState();
            } else if (c.isLetter()) {
                m_caps_lock = false;
                showCapsState();
            }
        }
    }
    return QDialog::eventFilter(object, event);
}

void AskPassphraseDialog::showCapsState()
{
    if (m_caps_lock) {
        ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
    } else {
        ui->capsLabel->clear();
    }
}

void AskPassphraseDialog::secureClearPassFields()
{
    SecureClearLineEdit(ui->passEdit1);
    SecureClearLineEdit(ui->passEdit2);
    SecureClearLineEdit(ui->passEdit3);
}

void AskPassphraseDialog::toggleShowPassword(bool show)
{
    ui->toggleShowPasswordButton->setDown(show);
    const QLineEdit::EchoMode mode = show ? QLineEdit::Normal : QLineEdit::Password;
    ui->passEdit1->setEchoMode(mode);
    ui->passEdit2->setEchoMode(mode);
    ui->passEdit3->setEchoMode(mode);
}
