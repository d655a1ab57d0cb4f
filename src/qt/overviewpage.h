// The first page of a wallet: balances (with a watch-only column), the five
// newest transactions, the node's warnings and the out-of-sync buttons.
#ifndef VORN_QT_OVERVIEWPAGE_H
#define VORN_QT_OVERVIEWPAGE_H

#include <interfaces/wallet.h>
#include <qt/walletmodel.h>

#include <QAbstractItemDelegate>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QMap>
#include <QModelIndex>
#include <QWidget>

#include <memory>

class ClientModel;
class PlatformStyle;
class TransactionFilterProxy;
class WalletModel;

namespace Ui {
class OverviewPage;
}

/** Paints one row of the recent transactions: type icon, date, amount and address. */
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    TxViewDelegate(const PlatformStyle* platform_style, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /** The least width of the row: its date and amount side by side, after the icon. */
    int leastWidth(const QFontMetrics& metrics, const QModelIndex& index) const;

    int displayUnit{0};

Q_SIGNALS:
    //! A row's painted width changed; the view lays it out again.
    void width_changed(const QModelIndex& index) const;

private:
    /** The amount as the row shows it: in brackets while unconfirmed. */
    QString amountText(const QModelIndex& index) const;

    const PlatformStyle* m_platform_style;
    mutable QMap<int, int> minimumWidths;
    //! The tinted form of each row icon, by the untinted icon's cache key.
    mutable QHash<qint64, QIcon> m_tinted_icons;
};

/** The list of recent transactions, as wide as its widest painted row. */
class TransactionOverviewWidget : public QListView
{
    Q_OBJECT

public:
    explicit TransactionOverviewWidget(QWidget* parent = nullptr) : QListView(parent) {}

    QSize sizeHint() const override;
    /** No narrower than a row's date and amount side by side: the page scrolls sideways instead. */
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
};

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RECENT_ROW_COUNT = 5;
    static constexpr int ROW_ICON_SIZE = 54;

    OverviewPage(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~OverviewPage() override;

    void attachClientModel(ClientModel* client_model);
    void attachWalletModel(WalletModel* wallet_model);
    void setSyncWarningVisible(bool visible);

Q_SIGNALS:
    //! An index of the transaction table model, not of the page's proxy.
    void transactionClicked(const QModelIndex& index);
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void setBalance(const interfaces::WalletBalances& balances);
    void setPrivacy(bool privacy);

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);
    void updateWatchOnlyLabels(bool showWatchOnly);
    void handleOutOfSyncWarningClicks();

private:
    Ui::OverviewPage* ui;
    ClientModel* m_client_model{nullptr};
    WalletModel* m_wallet_model{nullptr};
    interfaces::WalletBalances m_balances;
    bool m_privacy{false};
    TxViewDelegate* m_delegate;
    std::unique_ptr<TransactionFilterProxy> m_proxy;
};

#endif // VORN_QT_OVERVIEWPAGE_H
