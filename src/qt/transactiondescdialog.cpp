#include <qt/transactiondescdialog.h>

#include <qt/guiutil.h>
#include <qt/transactiontablemodel.h>

#include <ui_transactiondescdialog.h>

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& index, QWidget* parent)
    : QDialog(parent), ui(new Ui::TransactionDescDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Details for %1").arg(index.data(TransactionTableModel::TxIdRole).toString()));
    ui->detailText->setHtml(index.data(TransactionTableModel::DetailsHtmlRole).toString());
    GUIUtil::addCloseKeyShortcut(this);
}

TransactionDescDialog::~TransactionDescDialog()
{
    delete ui;
}
