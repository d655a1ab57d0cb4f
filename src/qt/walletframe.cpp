#include <qt/walletframe.h>

#include <qt/overviewpage.h>
#include <qt/walletcontroller.h>
#include <qt/walletframehost.h>
#include <qt/walletview.h>

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

/**
 * Holds the wallet pages: as tall as the tallest of them needs, up to a cap
 * that keeps the main window on a short screen; beyond it the pages scroll.
 */
class PageArea : public QScrollArea
{
public:
    explicit PageArea(QWidget* parent) : QScrollArea(parent)
    {
        setObjectName("walletPageArea");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // Pages wider than a narrow screen allows (a large font on 800 pixels) scroll
        // sideways instead of losing their right-hand part.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The pages' own widgets take the focus, not the area around them.
        setFocusPolicy(Qt::NoFocus);
    }

    /**
     * Tab and Backtab bring the widget they focus into view. Qt also moves the
     * focus this way away from a widget it hides (the page left on a page
     * change, a warning that went away); that move leaves the view where it is.
     */
    bool focusNextPrevChild(bool next) override
    {
        const QWidget* from = QApplication::focusWidget();
        if (!from || !from->isVisible()) return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }

    /** Shows the pages' top left corner. */
    void showStart()
    {
        horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    }

    void setHeightCap(int cap)
    {
        if (cap == m_cap) return;
        m_cap = cap;
        updateGeometry();
    }

    QSize minimumSizeHint() const override { return Capped(PagesMinimum()); }
    QSize sizeHint() const override
    {
        return Capped(widget() ? widget()->sizeHint().expandedTo(PagesMinimum()) : QSize(0, 0));
    }

private:
    QSize PagesMinimum() const
    {
        return widget() ? widget()->minimumSizeHint().expandedTo(widget()->minimumSize()) : QSize(0, 0);
    }

    /** No taller than the cap; capped, with room for the vertical scroll bar beside the pages. */
    QSize Capped(QSize size) const
    {
        if (m_cap > 0 && size.height() > m_cap) {
            size.setHeight(m_cap);
            size.rwidth() += verticalScrollBar()->sizeHint().width();
        }
        return size;
    }

    int m_cap{0};
};

} // namespace

WalletFrame::WalletFrame(const PlatformStyle* platform_style, WalletFrameHost* host, QWidget* parent)
    : QFrame(parent), m_wallet_stack(nullptr), m_host(host), m_platform_style(platform_style)
{
    // The frame asks for the room of an overview page even while no wallet shows.
    m_size_hint = OverviewPage(platform_style, nullptr).sizeHint();

    auto* layout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    m_page_area = new PageArea(this);
    m_wallet_stack = new QStackedWidget(m_page_area);
    m_page_area->setWidget(m_wallet_stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page_area);

    m_no_wallet_page = new QGroupBox(m_wallet_stack);
    auto* page_layout = new QVBoxLayout(m_no_wallet_page);
    auto* label = new QLabel(tr("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -"));
    label->setAlignment(Qt::AlignCenter);
    page_layout->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignBottom);
    m_create_button = new QPushButton(tr("Create a new wallet"));
    connect(m_create_button, &QPushButton::clicked, this, &WalletFrame::createWallet);
    page_layout->addWidget(m_create_button, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_wallet_stack->addWidget(m_no_wallet_page);
    // Another wallet's view, or another page of one, opens at its start whatever the last one showed.
    connect(m_wallet_stack, &QStackedWidget::currentChanged, this, &WalletFrame::showPageStart);
}

WalletFrame::~WalletFrame() = default;

void WalletFrame::setPageHeightCap(int height)
{
    static_cast<PageArea*>(m_page_area)->setHeightCap(height);
}

void WalletFrame::showPageStart()
{
    static_cast<PageArea*>(m_page_area)->showStart();
}

void WalletFrame::createWallet()
{
    auto* activity = new CreateWalletActivity(m_host->walletController(), this);
    connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);
    activity->start();
}

void WalletFrame::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    for (WalletView* view : m_views) view->attachClientModel(client_model);
}

bool WalletFrame::insertWallet(WalletModel* wallet_model)
{
    if (!m_host || !m_client_model || !wallet_model || m_views.contains(wallet_model)) return false;

    WalletView* view = m_spare_view ? std::exchange(m_spare_view, nullptr) : new WalletView(m_platform_style, this);
    view->attachClientModel(m_client_model);
    view->attachWalletModel(wallet_model);
    view->setSyncWarningVisible(m_out_of_sync);
    Q_EMIT view->setPrivacy(m_host->isPrivacyModeActivated());

    WalletView* current = activeWalletView();
    if (current) {
        view->setCurrentIndex(current->currentIndex());
    } else {
        view->gotoOverviewPage();
    }
    m_wallet_stack->addWidget(view);
    m_views.insert(wallet_model, view);

    connect(view, &QStackedWidget::currentChanged, this, [this, view] {
        if (view == activeWalletView()) showPageStart();
    });
    connect(view, &WalletView::outOfSyncWarningClicked, this, &WalletFrame::outOfSyncWarningClicked);
    connect(view, &WalletView::transactionClicked, this, &WalletFrame::transactionClicked);
    connect(view, &WalletView::coinsSent, this, &WalletFrame::coinsSent);
    connect(view, &WalletView::message, this, &WalletFrame::message);
    connect(view, &WalletView::encryptionStatusChanged, this, &WalletFrame::walletStatusChanged);
    connect(view, &WalletView::hdEnabledStatusChanged, this, &WalletFrame::walletStatusChanged);
    connect(view, &WalletView::incomingTransaction, this, &WalletFrame::incomingTransaction);
    connect(this, &WalletFrame::setPrivacy, view, &WalletView::setPrivacy);
    return true;
}

void WalletFrame::setCurrentWallet(WalletModel* wallet_model)
{
    WalletView* view = m_views.value(wallet_model, nullptr);
    if (!view) return;
    if (WalletView* current = activeWalletView()) {
        current->setSizePolicy(QSizePolicy::Ignored, current->sizePolicy().verticalPolicy());
    }
    view->setSizePolicy(QSizePolicy::Preferred, view->sizePolicy().verticalPolicy());
    view->updateGeometry();
    m_wallet_stack->setCurrentWidget(view);
    view->updateEncryptionStatus();
}

void WalletFrame::prebuildView()
{
    if (m_spare_view || !m_views.isEmpty()) return;
    m_spare_view = new WalletView(m_platform_style, this);
    m_spare_view->hide();
}

void WalletFrame::dropWallet(WalletModel* wallet_model)
{
    WalletView* view = m_views.take(wallet_model);
    if (!view) return;
    m_wallet_stack->removeWidget(view);
    delete view;
}

void WalletFrame::dropAllWallets()
{
    for (WalletView* view : m_views) m_wallet_stack->removeWidget(view);
    m_views.clear();
}

bool WalletFrame::forwardPaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* view = activeWalletView();
    return view && view->acceptPaymentRequest(recipient);
}

void WalletFrame::setOutOfSyncNotice(bool visible)
{
    m_out_of_sync = visible;
    for (WalletView* view : m_views) view->setSyncWarningVisible(visible);
}

WalletView* WalletFrame::activeWalletView() const
{
    return qobject_cast<WalletView*>(m_wallet_stack->currentWidget());
}

WalletModel* WalletFrame::activeWalletModel() const
{
    WalletView* view = activeWalletView();
    return view ? view->ownModel() : nullptr;
}

void WalletFrame::gotoOverviewPage()
{
    for (WalletView* view : m_views) view->gotoOverviewPage();
}

void WalletFrame::gotoHistoryPage()
{
    for (WalletView* view : m_views) view->gotoHistoryPage();
}

void WalletFrame::gotoReceiveCoinsPage()
{
    for (WalletView* view : m_views) view->gotoReceiveCoinsPage();
}

void WalletFrame::gotoSendCoinsPage(QString addr)
{
    for (WalletView* view : m_views) view->gotoSendCoinsPage(addr);
}

void WalletFrame::gotoSignMessageTab(QString addr)
{
    if (WalletView* view = activeWalletView()) view->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(QString addr)
{
    if (WalletView* view = activeWalletView()) view->gotoVerifyMessageTab(addr);
}

void WalletFrame::gotoLoadPSBT(bool from_clipboard)
{
    if (WalletView* view = activeWalletView()) view->gotoLoadPSBT(from_clipboard);
}

void WalletFrame::encryptWallet(bool status)
{
    if (WalletView* view = activeWalletView()) view->encryptWallet(status);
}

void WalletFrame::backupWallet()
{
    if (WalletView* view = activeWalletView()) view->backupWallet();
}

void WalletFrame::changePassphrase()
{
    if (WalletView* view = activeWalletView()) view->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    if (WalletView* view = activeWalletView()) view->unlockWallet();
}

void WalletFrame::usedSendingAddresses()
{
    if (WalletView* view = activeWalletView()) view->usedSendingAddresses();
}

void WalletFrame::usedReceivingAddresses()
{
    if (WalletView* view = activeWalletView()) view->usedReceivingAddresses();
}

void WalletFrame::outOfSyncWarningClicked()
{
    Q_EMIT requestedSyncWarningInfo();
}
