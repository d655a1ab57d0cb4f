#include <qt/splashscreen.h>

#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/walletmodel.h>

#include <clientversion.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <util/check.h>
#include <util/system.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

#include <utility>

namespace {

/** The copyright lines under the version. */
const char* const COPYRIGHT_PREFIX = "\xc2\xa9 2026 ";

std::string CoreText(const char* text)
{
    return G_TRANSLATION_FUN ? G_TRANSLATION_FUN(text) : std::string(text);
}

} // namespace

SplashScreen::SplashScreen(Qt::WindowFlags flags, const NetworkStyle* networkStyle) : QWidget(nullptr, flags)
{
    const float ratio = static_cast<float>(qApp->devicePixelRatio());
    const QString title = "Vorn Core";
    const QString version = QString("Version %1").arg(GUIUtil::versionText());
    const QString copyright = QString::fromStdString(FormatCopyrightLines(COPYRIGHT_PREFIX));
    const QString suffix = networkStyle->titleSuffix();
    const QString font_description = QApplication::font().toString();

    m_background = QPixmap(static_cast<int>(480 * ratio), static_cast<int>(320 * ratio));
    m_background.setDevicePixelRatio(ratio);
    const float width = static_cast<float>(m_background.width()) / ratio;

    QPainter painter(&m_background);
    painter.setPen(QColor(100, 100, 100));

    QRadialGradient gradient(QPoint(0, 0), width);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, QColor(247, 247, 247));
    painter.fillRect(QRect(QPoint(0, 0), m_background.size()), gradient);

    const QPixmap icon = networkStyle->applicationIcon().pixmap(QSize(1024, 1024));
    // The icon is smaller than its place: scaled smoothly, its edges stay clean.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(-70, -30), QSize(300, 300)), icon);

    // Shrink the fonts together when the title does not fit its room.
    painter.setFont(QFont(font_description, 33));
    float factor = 1.0f;
    const int first_width = GUIUtil::measureTextWidth(painter.fontMetrics(), title);
    if (first_width > 176) factor = 176.0f / first_width;
    painter.setFont(QFont(font_description, static_cast<int>(33 * factor)));
    const int title_width = GUIUtil::measureTextWidth(painter.fontMetrics(), title);
    const float title_x = width - title_width - 75;
    painter.drawText(static_cast<int>(title_x), 110, title);

    painter.setFont(QFont(font_description, static_cast<int>(13 * factor)));
    int version_y = 127;
    if (GUIUtil::measureTextWidth(painter.fontMetrics(), version) >= title_width + 66) {
        painter.setFont(QFont(font_description, static_cast<int>(12 * factor)));
        version_y = 122;
    }
    painter.drawText(static_cast<int>(title_x + 2), version_y, version);

    painter.setFont(QFont(font_description, static_cast<int>(13 * factor)));
    // The box ends at the picture's logical edges, so the lines wrap inside it at every pixel ratio.
    const QRect copyright_rect(QPoint(static_cast<int>(title_x), 150),
                               QPoint(static_cast<int>(width) - 1, static_cast<int>(m_background.height() / ratio) - 1));
    painter.drawText(copyright_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, copyright);

    if (!suffix.isEmpty()) {
        QFont bold(font_description, static_cast<int>(13 * factor));
        bold.setWeight(75);
        painter.setFont(bold);
        const int suffix_width = GUIUtil::measureTextWidth(painter.fontMetrics(), suffix);
        painter.drawText(static_cast<int>(width - suffix_width - 10), 15, suffix);
    }
    painter.end();

    setWindowTitle(title + " " + suffix);
    const QSize size(static_cast<int>(m_background.width() / ratio), static_cast<int>(m_background.height() / ratio));
    resize(size);
    setFixedSize(size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        move((geometry.left() + geometry.right()) / 2 - (size.width() - 1) / 2,
             (geometry.top() + geometry.bottom()) / 2 - (size.height() - 1) / 2);
    }

    installEventFilter(this);
    GUIUtil::addCloseKeyShortcut(this);
}

SplashScreen::~SplashScreen()
{
    // No wallet may be announced to a splash that is going away.
    m_wallet_loaded_handler.reset();
    if (m_node) disconnectAllHandlers();
}

void SplashScreen::setNode(interfaces::Node& node)
{
    Assert(!m_node);
    m_node = &node;
    connectNodeHandlers();
    if (m_shutdown_requested) m_node->requestStop();
}

void SplashScreen::connectNodeHandlers()
{
    m_init_message_handler = m_node->onInitMessage([this](const std::string& message) { InitMessage(this, message); });
    m_progress_handler = m_node->onProgress([this](const std::string& title, int progress, bool resume_possible) {
        splashProgressHandler(this, title, progress, resume_possible);
    });
}

void SplashScreen::handleLoadWallet()
{
    if (!WalletModel::walletsAllowed()) return;
    m_wallet_loaded_handler = m_node->walletClient().handleWalletLoaded(
        [this](std::unique_ptr<interfaces::Wallet> wallet) { addWallet(std::move(wallet)); });
}

void SplashScreen::addWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    LOCK(m_wallets_mutex);
    m_wallet_progress_handlers.push_back(wallet->handleProgress(
        [this](const std::string& title, int progress) { splashProgressHandler(this, title, progress, false); }));
    m_wallets.push_back(std::move(wallet));
}

void SplashScreen::disconnectAllHandlers()
{
    if (m_init_message_handler) m_init_message_handler->disconnect();
    if (m_progress_handler) m_progress_handler->disconnect();
    LOCK(m_wallets_mutex);
    for (const auto& handler : m_wallet_progress_handlers) handler->disconnect();
    m_wallet_progress_handlers.clear();
    m_wallets.clear();
}

void SplashScreen::finish()
{
    // A minimised window ignores hide().
    if (isMinimized()) showNormal();
    hide();
    deleteLater();
}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color)
{
    m_message = message;
    m_message_alignment = alignment;
    m_message_color = color;
    update();
}

bool SplashScreen::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Q) askNodeToStop();
    return QObject::eventFilter(obj, ev);
}

void SplashScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    const QRect text_rect = rect().adjusted(5, 5, -5, -5);
    painter.setPen(m_message_color);
    painter.drawText(text_rect, m_message_alignment, m_message);
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    askNodeToStop();
    event->ignore();
}

void SplashScreen::askNodeToStop()
{
    m_shutdown_requested = true;
    if (m_node) m_node->requestStop();
}

void InitMessage(SplashScreen* splash, const std::string& message)
{
    const bool invoked = QMetaObject::invokeMethod(splash, "showMessage", Qt::QueuedConnection,
                                                   Q_ARG(QString, QString::fromStdString(message)),
                                                   Q_ARG(int, Qt::AlignBottom | Qt::AlignHCenter),
                                                   Q_ARG(QColor, QColor(55, 55, 55)));
    Assert(invoked);
}

void splashProgressHandler(SplashScreen* splash, const std::string& title, int progress, bool resume_possible)
{
    const std::string hint = resume_possible ? CoreText("(press q to shutdown and continue later)")
                                             : CoreText("press q to shutdown");
    InitMessage(splash, title + std::string("\n") + hint + strprintf("\n%d", progress) + "%");
}
