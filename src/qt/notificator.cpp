/*
 * Shows a short notice through one channel chosen once, in the constructor: the session bus if its
 * notification service is available, else the tray icon if it can show messages, else a message
 * box for critical notices only. notify dispatches on that choice. On the bus path the icon
 * becomes a raw RGBA record, wrapped in a QVariant and marshalled by the stream operators, which
 * must be registered first.
 */
#include <qt/notificator.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
//! Icons are sent no larger than this, in pixels per side.
constexpr int FREEDESKTOP_NOTIFICATION_ICON_SIZE = 128;
} // namespace

FreedesktopImage::FreedesktopImage(const QImage& image)
    : width(image.width()),
      height(image.height()),
      rowstride(image.width() * 4),
      has_alpha(true),
      channels(4),
      bits_per_sample(8)
{
    // ARGB32 gives one QRgb per pixel without premultiplied alpha; the loop writes it out as the
    // bytes R, G, B, A with no row padding. A 128 x 128 icon thus has rowstride 512 and 65536
    // bytes.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    pixels.resize(width * height * 4);
    char* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            *out++ = static_cast<char>(qRed(p));
            *out++ = static_cast<char>(qGreen(p));
            *out++ = static_cast<char>(qBlue(p));
            *out++ = static_cast<char>(qAlpha(p));
        }
    }
}

QDBusArgument& operator<<(QDBusArgument& a, const FreedesktopImage& i)
{
    a.beginStructure();
    // The order is that of the bus signature, not of the struct: bits_per_sample goes before
    // channels. Both are int32, so the signature would not reveal a swap; operator>> must read in
    // the same order.
    a << i.width << i.height << i.rowstride << i.has_alpha << i.bits_per_sample << i.channels << i.pixels;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, FreedesktopImage& i)
{
    a.beginStructure();
    a >> i.width >> i.height >> i.rowstride >> i.has_alpha >> i.bits_per_sample >> i.channels >> i.pixels;
    a.endStructure();
    return a;
}

int FreedesktopImage::registeredTypeId()
{
    static const int id = qRegisterMetaType<FreedesktopImage>("FreedesktopImage");
    qDBusRegisterMetaType<FreedesktopImage>();
    return id;
}

QVariant FreedesktopImage::asVariant(const QImage& image)
{
    const FreedesktopImage record(image);
    // registeredTypeId runs before the QVariant exists, so the bus operators are known by the time
    // it is sent; the QVariant copies the local record.
    return QVariant(registeredTypeId(), &record);
}

Notificator::Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent)
    : QObject(parent), m_parent(parent), m_program_name(programName), m_tray_icon(trayIcon)
{
    // m_tray_icon may be null; ModeSystemTray is set only when it is not, which lets notifyInTray
    // use it unchecked.
    if (m_tray_icon && QSystemTrayIcon::supportsMessages()) {
        m_mode = ModeSystemTray;
    }
    // Made without a parent, so the destructor deletes it. A valid interface overrides the tray
    // mode set above.
    m_dbus = new QDBusInterface("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", QDBusConnection::sessionBus());
    if (m_dbus->isValid()) {
        m_mode = ModeFreedesktop;
    }
}

Notificator::~Notificator()
{
    delete m_dbus;
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    switch (m_mode) {
    case ModeFreedesktop:
        notifyOverDBus(cls, title, text, icon, millisTimeout);
        break;
    case ModeSystemTray:
        notifyInTray(cls, title, text, millisTimeout);
        break;
    case ModeNone:
        if (cls == ClassCritical) {
            QMessageBox::critical(m_parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
        }
        break;
    }
}

void Notificator::notifyOverDBus(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    QIcon shown = icon;
    if (shown.isNull()) {
        QStyle::StandardPixmap standard;
        switch (cls) {
        case ClassInformation: standard = QStyle::SP_MessageBoxInformation; break;
        case ClassWarning: standard = QStyle::SP_MessageBoxWarning; break;
        case ClassCritical: standard = QStyle::SP_MessageBoxCritical; break;
        default: standard = QStyle::SP_MessageBoxQuestion; break;
        }
        shown = QApplication::style()->standardIcon(standard);
    }
    const QImage image = shown.pixmap(FREEDESKTOP_NOTIFICATION_ICON_SIZE, QIcon::Normal, QIcon::Off).toImage();

    QVariantMap hints;
    hints["icon_data"] = FreedesktopImage::asVariant(image);

    // Notify takes its arguments by position and exact type: the 0 is made a uint because a plain
    // 0 would go out as a signed int. It means that no earlier notification is replaced.
    const QList<QVariant> args{
        m_program_name,
        QVariant::fromValue<uint>(0),
        QString(),
        title,
        text,
        QStringList(),
        hints,
        QVariant::fromValue<int>(millisTimeout),
    };
    // The reply, and any error, are of no use here.
    m_dbus->callWithArgumentList(QDBus::NoBlock, "Notify", args);
}

void Notificator::notifyInTray(Class cls, const QString& title, const QString& text, int millisTimeout)
{
    QSystemTrayIcon::MessageIcon icon;
    switch (cls) {
    case ClassInformation: icon = QSystemTrayIcon::Information; break;
    case ClassWarning: icon = QSystemTrayIcon::Warning; break;
    case ClassCritical: icon = QSystemTrayIcon::Critical; break;
    default: icon = QSystemTrayIcon::NoIcon; break;
    }
    m_tray_icon->showMessage(title, text, icon, millisTimeout);
}
