#include <qt/guiresources.h>

#include <QCoreApplication>
#include <QtGlobal>

// The bundles are compiled into this static library, whose static
// initialisers the linker may drop: registration is explicit. (Debian's Qt is
// a shared build, so the xcb platform plug-in is loaded at run time and needs
// no static registration.)
void registerGuiResources()
{
    Q_INIT_RESOURCE(vorn_images);
    Q_INIT_RESOURCE(vorn_locale);
}

void unregisterGuiResources()
{
    Q_CLEANUP_RESOURCE(vorn_locale);
    Q_CLEANUP_RESOURCE(vorn_images);
}

std::string translateForCore(const char* text)
{
    return QCoreApplication::translate("vorn-core", text).toStdString();
}
