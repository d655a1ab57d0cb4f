// Process-wide pieces the GUI program installs before its application object
// exists: the compiled-in resource bundles and the core's translation hook.
#ifndef VORN_QT_GUIRESOURCES_H
#define VORN_QT_GUIRESOURCES_H

#include <string>

/** Registers the image bundle (":/icons/", ":/animation/") and the catalogue bundle (":/translations/"). */
void registerGuiResources();
/** Unregisters both bundles. */
void unregisterGuiResources();

/**
 * The value of G_TRANSLATION_FUN in the GUI program: the text translated in
 * the context "vorn-core" by the installed translators, as UTF-8 (the text
 * itself before any is installed).
 */
std::string translateForCore(const char* text);

#endif // VORN_QT_GUIRESOURCES_H
