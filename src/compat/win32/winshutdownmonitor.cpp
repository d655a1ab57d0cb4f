#include <compat/win32/winshutdownmonitor.h>

#include <compat/win32/session.h>

#include <QDebug>

bool WinShutdownMonitor::nativeEventFilter(const QByteArray& eventType, void* pMessage, long* pnResult)
{
    Q_UNUSED(eventType);
    return HandleSessionMessage(*static_cast<MSG*>(pMessage), pnResult);
}

void WinShutdownMonitor::registerShutdownBlockReason(const QString& strReason, const HWND& mainWinId)
{
    typedef BOOL(WINAPI * PSHUTDOWNBRCREATE)(HWND, LPCWSTR);
    PSHUTDOWNBRCREATE shutdownBRCreate =
        reinterpret_cast<PSHUTDOWNBRCREATE>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("User32.dll"), "ShutdownBlockReasonCreate")));
    if (shutdownBRCreate == nullptr) {
        qWarning() << "registerShutdownBlockReason: GetProcAddress for ShutdownBlockReasonCreate failed";
        return;
    }

    if (shutdownBRCreate(mainWinId, strReason.toStdWString().c_str())) {
        qInfo() << QString("registerShutdownBlockReason: Successfully registered: ") + strReason;
    } else {
        qWarning() << QString("registerShutdownBlockReason: Failed to register: ") + strReason;
    }
}
