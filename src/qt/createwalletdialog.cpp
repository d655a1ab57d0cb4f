/*
 * Holds the choices for a new wallet in the form's own widgets: the constructor wires the check
 * boxes so that ticking encryption or disabled private keys turns the other off, and the getters
 * read the widgets at the moment of the call. They must therefore be asked while the dialog still
 * exists.
 */
#include <qt/createwalletdialog.h>

#include <ui_createwalletdialog.h>

#include <QPushButton>

CreateWalletDialog::CreateWalletDialog(QWidget* parent) : QDialog(parent), ui(new Ui::CreateWalletDialog)
{
    ui->setupUi(this);
    QPushButton* create = ui->buttonBox->button(QDialogButtonBox::Ok);
    create->setText(tr("Create"));
    create->setEnabled(false);
    ui->wallet_name_line_edit->setFocus(Qt::ActiveWindowFocusReason);

    // textEdited reports typing, not text set by code. The test is for an empty string, so a name
    // of spaces also enables the button.
    connect(ui->wallet_name_line_edit, &QLineEdit::textEdited, this,
            [create](const QString& text) { create->setEnabled(!text.isEmpty()); });

    connect(ui->encrypt_wallet_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        // An encrypted wallet needs private keys to encrypt.
        ui->disable_privkeys_checkbox->setEnabled(!checked);
        if (!ui->disable_privkeys_checkbox->isEnabled()) ui->disable_privkeys_checkbox->setChecked(false);
    });

    connect(ui->disable_privkeys_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        // Without private keys there is nothing to encrypt, and no seed to start from.
        ui->encrypt_wallet_checkbox->setEnabled(!checked);
        if (checked) ui->blank_wallet_checkbox->setChecked(true);
        // Unticking a ticked box runs the handler above, which finds this box enabled and changes
        // nothing more, so the two do not call each other in a loop.
        if (!ui->encrypt_wallet_checkbox->isEnabled()) ui->encrypt_wallet_checkbox->setChecked(false);
    });

    ui->descriptor_checkbox->setToolTip(tr("Coming Soon"));
    ui->descriptor_checkbox->setEnabled(false);
    ui->descriptor_checkbox->setChecked(false);
}

CreateWalletDialog::~CreateWalletDialog()
{
    delete ui;
}

QString CreateWalletDialog::chosenWalletName() const
{
    return ui->wallet_name_line_edit->text();
}

bool CreateWalletDialog::encryptChecked() const
{
    return ui->encrypt_wallet_checkbox->isChecked();
}

bool CreateWalletDialog::noPrivateKeysChecked() const
{
    return ui->disable_privkeys_checkbox->isChecked();
}

bool CreateWalletDialog::blankChecked() const
{
    return ui->blank_wallet_checkbox->isChecked();
}

bool CreateWalletDialog::descriptorChecked() const
{
    return ui->descriptor_checkbox->isChecked();
}
