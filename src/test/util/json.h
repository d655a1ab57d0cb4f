// JSON values written as text in tests.
#ifndef VORN_TEST_UTIL_JSON_H
#define VORN_TEST_UTIL_JSON_H

#include <univalue.h>

#include <stdexcept>
#include <string>

/** Parses JSON text (any value); throws on bad text. */
inline UniValue JsonValue(const std::string& text)
{
    UniValue v;
    if (!v.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return v;
}

#endif // VORN_TEST_UTIL_JSON_H
