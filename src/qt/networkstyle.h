// The look of the program per network: Qt application name (and with it the
// GUI settings store), icons and the window-title suffix.
#ifndef VORN_QT_NETWORKSTYLE_H
#define VORN_QT_NETWORKSTYLE_H

#include <QIcon>
#include <QString>

#include <string>

class NetworkStyle
{
public:
    /** A new style for the network name as the chain parameters report it; null for an unknown name. */
    static const NetworkStyle* forNetwork(const std::string& network_name);

    const QString& applicationName() const { return m_application_name; }
    const QIcon& applicationIcon() const { return m_application_icon; }
    const QIcon& windowIcon() const { return m_window_icon; }
    const QString& titleSuffix() const { return m_title_suffix; }

private:
    NetworkStyle(const QString& application_name, int hue_shift, int saturation_reduction, const char* suffix_text);

    QString m_application_name;
    QIcon m_application_icon;
    QIcon m_window_icon;
    QString m_title_suffix;
};

#endif // VORN_QT_NETWORKSTYLE_H
