// The wallet side of the main window's centre: one wallet view per loaded
// wallet in a stack, one of them shown, and a page for "no wallet loaded".
#ifndef VORN_QT_WALLETFRAME_H
#define VORN_QT_WALLETFRAME_H

#include <amount.h>

#include <QFrame>
#include <QGroupBox>
#include <QMap>
#include <QSize>

class ClientModel;
class PlatformStyle;
class SendCoinsRecipient;
class WalletModel;
class WalletFrameHost;
class WalletView;

class QGroupBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;

class WalletFrame : public QFrame
{
    Q_OBJECT
public:
    /** The host answers the frame's questions; the frame's signals carry what its views report. */
    WalletFrame(const PlatformStyle* platform_style, WalletFrameHost* host, QWidget* parent);
    ~WalletFrame() override;

    void attachClientModel(ClientModel* client_model);
    bool insertWallet(WalletModel* wallet_model);
    /** Builds a wallet view's pages ahead, while there is time (the node starting): the next insertWallet takes them.
     * Nothing when a view is built ahead already or a wallet is in. */
    void prebuildView();
    void setCurrentWallet(WalletModel* wallet_model);
    void dropWallet(WalletModel* wallet_model);
    void dropAllWallets();
    bool forwardPaymentRequest(const SendCoinsRecipient& recipient);
    void setOutOfSyncNotice(bool visible);
    WalletView* activeWalletView() const;
    WalletModel* activeWalletModel() const;
    QSize sizeHint() const override { return m_size_hint; }
    /**
     * The most height the pages may ask of the window, so that it stays on a
     * short screen; a page that needs more scrolls. 0: as much as they need.
     */
    void setPageHeightCap(int height);

    // What the tests read.
    QStackedWidget* walletStack() const { return m_wallet_stack; }
    QScrollArea* pageArea() const { return m_page_area; }
    QWidget* noWalletPage() const { return m_no_wallet_page; }
    QPushButton* createWalletButton() const { return m_create_button; }
    int viewCount() const { return m_views.size(); }
    WalletView* viewOf(WalletModel* wallet_model) const { return m_views.value(wallet_model, nullptr); }

Q_SIGNALS:
    void requestedSyncWarningInfo();
    // Passed on from the wallet views.
    void transactionClicked();
    void coinsSent();
    void message(const QString& title, const QString& message, unsigned int style);
    void walletStatusChanged();
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);
    /** Passed on to every wallet view. */
    void setPrivacy(bool privacy);

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void gotoLoadPSBT(bool from_clipboard = false);
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();
    void outOfSyncWarningClicked();

private:
    void createWallet();
    /** Scrolls the pages to their top left corner. */
    void showPageStart();

    QScrollArea* m_page_area;
    QStackedWidget* m_wallet_stack;
    WalletFrameHost* const m_host;
    ClientModel* m_client_model{nullptr};
    QMap<WalletModel*, WalletView*> m_views;
    //! Built by prebuildView, hidden, for the next insertWallet.
    WalletView* m_spare_view{nullptr};
    bool m_out_of_sync{false};
    const PlatformStyle* const m_platform_style;
    QSize m_size_hint;
    QGroupBox* m_no_wallet_page{nullptr};
    QPushButton* m_create_button{nullptr};
};

#endif // VORN_QT_WALLETFRAME_H
