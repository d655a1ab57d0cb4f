// Short desktop notifications: over the session bus's notification service,
// as tray balloons, or (errors only) as a message box.
#ifndef VORN_QT_NOTIFICATOR_H
#define VORN_QT_NOTIFICATOR_H

#include <QByteArray>
#include <QIcon>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>

class QDBusArgument;
class QDBusInterface;
class QImage;
class QSystemTrayIcon;
class QWidget;

/** The "icon_data" hint of a desktop notification; on the bus (iiibiiay). */
struct FreedesktopImage {
    int32_t width{0};
    int32_t height{0};
    int32_t rowstride{0};
    bool has_alpha{false};
    int32_t channels{0};
    int32_t bits_per_sample{0};
    QByteArray pixels;

    FreedesktopImage() = default;
    explicit FreedesktopImage(const QImage& image);

    /** The meta-type id, with the bus operators registered for it. */
    static int registeredTypeId();
    static QVariant asVariant(const QImage& image);
};
Q_DECLARE_METATYPE(FreedesktopImage)

QDBusArgument& operator<<(QDBusArgument& a, const FreedesktopImage& i);
const QDBusArgument& operator>>(const QDBusArgument& a, FreedesktopImage& i);

class Notificator : public QObject
{
    Q_OBJECT

public:
    enum Class : int32_t {
        ClassInformation = 0,
        ClassWarning = 1,
        ClassCritical = 2,
    };

    enum Mode : int32_t {
        ModeNone = 0,
        ModeFreedesktop = 1,
        ModeSystemTray = 2,
    };

    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);
    ~Notificator() override;

public Q_SLOTS:
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(), int millisTimeout = 10000);

private:
    void notifyOverDBus(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout);
    void notifyInTray(Class cls, const QString& title, const QString& text, int millisTimeout);

    QWidget* m_parent;
    QString m_program_name;
    Mode m_mode{ModeNone};
    QSystemTrayIcon* m_tray_icon;
    QDBusInterface* m_dbus{nullptr};
};

#endif // VORN_QT_NOTIFICATOR_H
