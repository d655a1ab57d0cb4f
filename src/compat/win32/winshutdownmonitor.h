// The GUI's native event filter for the end of the Windows session, and the
// block reason Windows shows while the program still runs at log-off. Needs
// Qt: built with the Windows GUI only.
#ifndef VORN_COMPAT_WIN32_WINSHUTDOWNMONITOR_H
#define VORN_COMPAT_WIN32_WINSHUTDOWNMONITOR_H

#include <compat/win32/winapi.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QString>

class WinShutdownMonitor : public QAbstractNativeEventFilter
{
public:
    /** Handles the session messages (HandleSessionMessage); the event type is not examined. */
    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, long* pnResult) override;

    /** Registers the reason Windows shows for the window at log-off; only warns on a system without the call. */
    static void registerShutdownBlockReason(const QString& strReason, const HWND& mainWinId);
};

#endif // VORN_COMPAT_WIN32_WINSHUTDOWNMONITOR_H
