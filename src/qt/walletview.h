// One loaded wallet in the main window: a stack of the overview, history,
// receive and send pages, the wallet's address books and its dialogs.
#ifndef VORN_QT_WALLETVIEW_H
#define VORN_QT_WALLETVIEW_H

#include <amount.h>

#include <QSizePolicy>
#include <QStackedWidget>

#include <utility>
#include <vector>

class AddressBookPage;
class ClientModel;
class OverviewPage;
class PlatformStyle;
class ReceiveCoinsDialog;
class SendCoinsDialog;
class SendCoinsRecipient;
class TransactionView;
class WalletModel;

QT_BEGIN_NAMESPACE
class QModelIndex;
class QProgressDialog;
QT_END_NAMESPACE

class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    //! Page indexes of the stack.
    enum Page {
        OverviewPageIndex = 0,
        HistoryPageIndex = 1,
        ReceivePageIndex = 2,
        SendPageIndex = 3,
    };

    WalletView(const PlatformStyle* platform_style, QWidget* parent);
    ~WalletView() override;

    void attachClientModel(ClientModel* client_model);
    /** Null detaches the pages. */
    void attachWalletModel(WalletModel* wallet_model);
    WalletModel* ownModel() const { return m_wallet_model; }

    bool acceptPaymentRequest(const SendCoinsRecipient& recipient);
    void setSyncWarningVisible(bool visible);

Q_SIGNALS:
    void setPrivacy(bool privacy);
    void transactionClicked();
    void coinsSent();
    void message(const QString& title, const QString& message, unsigned int style);
    void encryptionStatusChanged();
    void hdEnabledStatusChanged();
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    /** From the clipboard's base64 text, or from a file the user picks. */
    void gotoLoadPSBT(bool from_clipboard = false);

    /** Announces the first of the inserted rows of the transaction table. */
    void processNewTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();
    void updateEncryptionStatus();
    /** 0 opens the progress dialog, 100 closes it; Cancel asks the wallet to stop its rescan. */
    void showProgress(const QString& title, int nProgress);
    void requestedSyncWarningInfo();

private:
    /** Only the page shown asks for its width: another, wider page leaves it unscrolled. */
    void fitWidthToCurrentPage();

    ClientModel* m_client_model{nullptr};
    WalletModel* m_wallet_model{nullptr};

    OverviewPage* m_overview_page;
    QWidget* m_history_page;
    ReceiveCoinsDialog* m_receive_page;
    SendCoinsDialog* m_send_page;
    AddressBookPage* m_used_sending_addresses;
    AddressBookPage* m_used_receiving_addresses;
    TransactionView* m_transaction_view;

    QProgressDialog* m_progress_dialog{nullptr};
    //! The node said it left its initial sync, which it never enters again: not asked again (the question waits for
    //! its chain lock, which each block of a flood holds a while).
    bool m_initial_sync_done{false};
    const PlatformStyle* const m_platform_style;
    //! Each page's own horizontal size policy, given back while it shows.
    std::vector<std::pair<QWidget*, QSizePolicy::Policy>> m_page_width_policies;
};

#endif // VORN_QT_WALLETVIEW_H
