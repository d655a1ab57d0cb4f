/*
 * Holds the single definition of the hook that TranslateText tests before calling.
 */
#include <util/translation.h>

std::function<std::string(const char*)> G_TRANSLATION_FUN{nullptr};
