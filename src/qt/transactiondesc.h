// The long description of one transaction-history row as rich text.
#ifndef VORN_QT_TRANSACTIONDESC_H
#define VORN_QT_TRANSACTIONDESC_H

#include <QObject>
#include <QString>

#include <string>

namespace interfaces {
class Node;
class Wallet;
struct WalletTx;
struct WalletTxRow;
struct WalletTxStatus;
} // namespace interfaces

/** Gives the texts of the description their translation context; all members are static. */
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    /** The document for the row; empty when the wallet no longer holds its transaction. */
    static QString describeHtml(interfaces::Node& node, interfaces::Wallet& wallet, const interfaces::WalletTxRow& rec,
                                int unit);
    /** The value of the "Status" line. */
    static QString statusText(const interfaces::WalletTx& wtx, const interfaces::WalletTxStatus& status, bool inMempool,
                              int numBlocks);

private:
    TransactionDesc() = default;
};

/** The merchant name of a stored payment request whose certificate names one. */
bool merchantFromPaymentRequest(const std::string& request, QString& merchant);

#endif // VORN_QT_TRANSACTIONDESC_H
