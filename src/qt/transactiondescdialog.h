// A window with the full description of one transaction row.
#ifndef VORN_QT_TRANSACTIONDESCDIALOG_H
#define VORN_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

QT_BEGIN_NAMESPACE
class QModelIndex;
QT_END_NAMESPACE

namespace Ui {
class TransactionDescDialog;
}

/** Shows the row's description as it was when the dialog was made. */
class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& index, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

private:
    Ui::TransactionDescDialog* ui;
};

#endif // VORN_QT_TRANSACTIONDESCDIALOG_H
