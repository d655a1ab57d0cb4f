#ifndef VORN_UTIL_TRANSLATION_H
#define VORN_UTIL_TRANSLATION_H

#include <tinyformat.h>

#include <functional>
#include <string>

/** A user-facing message: the untranslated text (for the log) and the translated text (for the user). */
struct bilingual_str {
    std::string original;
    std::string translated;

    bilingual_str& operator+=(const bilingual_str& rhs)
    {
        original += rhs.original;
        translated += rhs.translated;
        return *this;
    }

    bool empty() const { return original.empty(); }

    void clear()
    {
        original.clear();
        translated.clear();
    }
};

inline bilingual_str operator+(bilingual_str lhs, const bilingual_str& rhs)
{
    lhs += rhs;
    return lhs;
}

/** A message that is not translated: both halves are the same text. */
inline bilingual_str PlainBilingual(const std::string& text) { return bilingual_str{text, text}; }

/** The translation hook: empty in the daemon and the command-line tools, set by the graphical program. */
extern std::function<std::string(const char*)> G_TRANSLATION_FUN;

/** A translated literal: the literal and its translation through the hook (the literal itself without one). */
inline bilingual_str TranslateText(const char* text)
{
    return bilingual_str{text, G_TRANSLATION_FUN ? G_TRANSLATION_FUN(text) : std::string(text)};
}

namespace tinyformat {
/** Format both halves of a bilingual format with the same arguments. */
template <typename... Args>
bilingual_str format(const bilingual_str& fmt, const Args&... args)
{
    return bilingual_str{format(fmt.original, args...), format(fmt.translated, args...)};
}
} // namespace tinyformat

#endif // VORN_UTIL_TRANSLATION_H
