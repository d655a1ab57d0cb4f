#include <qt/walletframe.h>

#include <qt/marlunegui.h>
#include <qt/walletcontroller.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

WalletFrame::WalletFrame(const PlatformStyle* platform_style, MarluneGUI* parent)
    : QFrame(parent), m_wallet_stack(nullptr), m_gui(parent), m_platform_style(platform_style), m_size_hint(800, 550)
{
    auto* layout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    m_wallet_stack = new QStackedWidget(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wallet_stack);

    m_no_wallet_page = new QGroupBox(m_wallet_stack);
    auto* page_layout = new QVBoxLayout(m_no_wallet_page);
    auto* label = new QLabel(tr("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -"));
    label->setAlignment(Qt::AlignCenter);
    page_layout->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignBottom);
    m_create_button = new QPushButton(tr("Create a new wallet"));
    connect(m_create_button, &QPushButton::clicked, this, &WalletFrame::createWallet);
    page_layout->addWidget(m_create_button, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_wallet_stack->addWidget(m_no_wallet_page);
}

WalletFrame::~WalletFrame() = default;

void WalletFrame::createWallet()
{
    WalletController* controller = m_gui ? m_gui->walletController() : nullptr;
    if (!controller) return;
}

void WalletFrame::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
}

bool WalletFrame::insertWallet(WalletModel* wallet_model)
{
    if (!m_gui || !m_client_model || !wallet_model || m_views.contains(wallet_model)) return false;
    return false;
}

void WalletFrame::setCurrentWallet(WalletModel*) {}
void WalletFrame::dropWallet(WalletModel*) {}
void WalletFrame::dropAllWallets() { m_views.clear(); }
bool WalletFrame::forwardPaymentRequest(const SendCoinsRecipient&) { return false; }
void WalletFrame::setOutOfSyncNotice(bool visible) { m_out_of_sync = visible; }
WalletView* WalletFrame::activeWalletView() const { return nullptr; }
WalletModel* WalletFrame::activeWalletModel() const { return nullptr; }
void WalletFrame::gotoOverviewPage() {}
void WalletFrame::gotoHistoryPage() {}
void WalletFrame::gotoReceiveCoinsPage() {}
void WalletFrame::gotoSendCoinsPage(QString) {}
void WalletFrame::gotoSignMessageTab(QString) {}
void WalletFrame::gotoVerifyMessageTab(QString) {}
void WalletFrame::gotoLoadPSBT(bool) {}
void WalletFrame::encryptWallet(bool) {}
void WalletFrame::backupWallet() {}
void WalletFrame::changePassphrase() {}
void WalletFrame::unlockWallet() {}
void WalletFrame::usedSendingAddresses() {}
void WalletFrame::usedReceivingAddresses() {}
void WalletFrame::outOfSyncWarningClicked() { Q_EMIT requestedSyncWarningInfo(); }
