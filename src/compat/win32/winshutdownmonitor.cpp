/*
 * Passes native messages from Qt and the shutdown block reason on to the session functions, and
 * logs how the registration went.
 */
#include <compat/win32/winshutdownmonitor.h>

#include <compat/win32/session.h>

#include <QDebug>

bool WinShutdownMonitor::nativeEventFilter(const QByteArray& eventType, void* pMessage, long* pnResult)
{
    Q_UNUSED(eventType);
    // The event type is not checked, so pMessage must point to a MSG.
    return HandleSessionMessage(*static_cast<MSG*>(pMessage), pnResult);
}

void WinShutdownMonitor::registerShutdownBlockReason(const QString& strReason, const HWND& mainWinId)
{
    // The outcome is only logged; the caller does not learn of a failure.
    switch (RegisterShutdownBlockReason(mainWinId, strReason.toStdWString())) {
    case BlockReasonResult::Unavailable:
        qWarning() << "registerShutdownBlockReason: GetProcAddress for ShutdownBlockReasonCreate failed";
        break;
    case BlockReasonResult::Registered:
        qInfo() << QString("registerShutdownBlockReason: Successfully registered: ") + strReason;
        break;
    case BlockReasonResult::Failed:
        qWarning() << QString("registerShutdownBlockReason: Failed to register: ") + strReason;
        break;
    }
}
