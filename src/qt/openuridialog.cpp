/*
 * Asks for a payment URI and, on accept, closes only if it parses; otherwise the field is marked
 * invalid and the dialog stays open.
 */
#include <qt/openuridialog.h>

#include <qt/guiutil.h>
#include <qt/sendcoinsrecipient.h>

#include <ui_openuridialog.h>

OpenURIDialog::OpenURIDialog(QWidget* parent) : QDialog(parent), ui(new Ui::OpenURIDialog)
{
    ui->setupUi(this);
    GUIUtil::addCloseKeyShortcut(this);
}

OpenURIDialog::~OpenURIDialog()
{
    delete ui;
}

QString OpenURIDialog::enteredUri() const
{
    return ui->uriEdit->text();
}

void OpenURIDialog::accept()
{
    // Only the parse result counts; the recipient is dropped.
    SendCoinsRecipient recipient;
    if (GUIUtil::parsePaymentUri(enteredUri(), &recipient)) {
        QDialog::accept();
    } else {
        ui->uriEdit->setValid(false);
    }
}
